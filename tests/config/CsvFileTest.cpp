/*
 * Pins down how CCsvFile turns a text file into rows of fields and a revision string. One reading
 * keeps blanks and the other strips them; both run over the same table of texts, one after the
 * other on the same output variables. The outputs start out as "stale", so a reader that appended
 * to them or left them alone would be caught. Separate tests cover a missing file, a FIFO, and
 * lines or files that are too long.
 */
#include <TovCommon/CsvFile.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "ScratchFolder.h"

using Rows = std::vector<std::vector<std::string>>;

namespace {

// One text with the result expected of each reading. The plain and trimmed halves differ just
// where a blank or a carriage return is involved.
struct CsvCase {
    const char* name;
    const char* text;
    Rows plainRows;
    std::string plainRevision;
    Rows trimmedRows;
    std::string trimmedRevision;
};

class CCsvFile : public TovCommonTest::ScratchFolderTest {};

class CCsvFileReading : public TovCommonTest::ScratchFolderTest,
                        public testing::WithParamInterface<CsvCase> {};

}  // namespace

TEST_P(CCsvFileReading, PlainAndWithoutSpaces) {
    const CsvCase& testCase = GetParam();
    const std::string path = WriteFile("file.csv", testCase.text);
    Rows rows{{"stale"}};
    std::string revision = "stale";
    EXPECT_EQ(TovCommon::CCsvFile::Read(path, rows, revision), 0);
    EXPECT_EQ(rows, testCase.plainRows);
    EXPECT_EQ(revision, testCase.plainRevision);
    // The variables still hold the result of the first reading, so this call also shows that old
    // rows are replaced and not extended.
    EXPECT_EQ(TovCommon::CCsvFile::ReadWithoutSpaces(path, rows, revision), 0);
    EXPECT_EQ(rows, testCase.trimmedRows);
    EXPECT_EQ(revision, testCase.trimmedRevision);
}

// The trimmed reading recognises the revision name after blanks are gone: "#Revision ,1.2" is an
// ordinary row in the plain reading, but gives revision 1.2 and no row in the trimmed one. A lone
// "#Revision" has no second field to take and stays a row.
INSTANTIATE_TEST_SUITE_P(
    CCsvFile, CCsvFileReading,
    testing::Values(
        CsvCase{"Blanks", " a , b \n", {{" a ", " b "}}, "", {{"a", "b"}}, ""},
        CsvCase{"EmptyFields",
                "a,,b\na,\n,\n",
                {{"a", "", "b"}, {"a", ""}, {"", ""}},
                "",
                {{"a", "", "b"}, {"a", ""}, {"", ""}},
                ""},
        CsvCase{
            "QuotesDoNotProtectCommas", "\"x,y\",z\n", {{"\"x", "y\"", "z"}}, "", {{"\"x", "y\"", "z"}}, ""},
        CsvCase{"Revision", "#Revision,1.2\nv\n", {{"v"}}, "1.2", {{"v"}}, "1.2"},
        CsvCase{"RevisionWithBlank", "#Revision ,1.2\n", {{"#Revision ", "1.2"}}, "", {}, "1.2"},
        CsvCase{"RevisionAlone", "#Revision\n", {{"#Revision"}}, "", {{"#Revision"}}, ""},
        CsvCase{"RevisionLookalike", "#RevisionX,7\n", {{"#RevisionX", "7"}}, "", {{"#RevisionX", "7"}}, ""},
        CsvCase{"LaterRevisionWins", "#Revision,1\n#Revision,2,extra\n", {}, "2", {}, "2"},
        CsvCase{"CommentsAndEmptyLines", "# comment,with,commas\n\nx\n#\n", {{"x"}}, "", {{"x"}}, ""},
        CsvCase{"WindowsLineEnds", "a,b\r\nc\r\n", {{"a", "b\r"}, {"c\r"}}, "", {{"a", "b"}, {"c"}}, ""},
        CsvCase{"LastLineWithoutLineFeed", "a\nb,c", {{"a"}, {"b", "c"}}, "", {{"a"}, {"b", "c"}}, ""},
        CsvCase{"EmptyFile", "", {}, "", {}, ""}),
    [](const testing::TestParamInfo<CsvCase>& param) { return std::string(param.param.name); });

// A missing file looks the same to the caller as an empty one: the result is 0 and both outputs
// are cleared.
TEST_F(CCsvFile, MissingFileReadsAsEmpty) {
    Rows rows{{"stale"}};
    std::string revision = "stale";
    EXPECT_EQ(TovCommon::CCsvFile::Read(PathOf("absent.csv"), rows, false, revision), 0);
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(revision.empty());
}

TEST_F(CCsvFile, RevisionName) { EXPECT_EQ(TovCommon::CCsvFile::REVISION_NAME, "#Revision"); }

TEST_F(CCsvFile, FifoReadsAsAFileThatCannotBeOpened) {
    const std::string fifo = PathOf("fifo.csv");
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a reader
    // that opened it plainly would hang this test.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    Rows rows{{"stale"}};
    std::string revision = "stale";
    EXPECT_EQ(0, TovCommon::CCsvFile::Read(fifo, rows, false, revision));
    EXPECT_TRUE(rows.empty());
}

// The first file has a line of 1048577 bytes, the second holds 4194305 bytes. The good row "a,b"
// ahead of the long line must not be handed out either.
TEST_F(CCsvFile, OverLongLineOrFileGives2AndNoRows) {
    const std::string cases[] = {
        WriteFile("line.csv", "a,b\n" + std::string((1u << 20) + 1, 'x') + "\n"),
        WriteFile("large.csv", std::string((4u << 20) + 1, ',')),
    };
    for (const std::string& path : cases) {
        Rows rows{{"stale"}};
        std::string revision = "stale";
        EXPECT_EQ(2, TovCommon::CCsvFile::ReadWithoutSpaces(path, rows, revision)) << path;
        EXPECT_TRUE(rows.empty());
        EXPECT_TRUE(revision.empty());
    }
}
