/*
 * Checks CIniFile, which keeps an INI document in memory and finds values by dotted keys such as
 * "Section.Key". Load takes over a document from a file, SetValue changes it in memory and Save
 * writes it out, so the tests load or set something and then look it up through ValueOf. Tables of
 * cases cover the splitting of text into tokens and the conversion of a value into an array of
 * numbers. A result of true does not by itself mean that a key was found or that a file was taken
 * over.
 */
#include <TovCommon/IniFile.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "ScratchFolder.h"

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

class CIniFile : public TovCommonTest::ScratchFolderTest {
protected:
    // Loads a document from the given text.
    TovCommon::CIniFile Loaded(const std::string& text) {
        TovCommon::CIniFile ini;
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. This form of
        // Load also returns true for text that does not parse, so tests see such a text through
        // its missing values.
        EXPECT_TRUE(ini.Load(WriteFile("loaded.ini", text)));
        return ini;
    }
};

std::string ValueOf(const TovCommon::CIniFile& ini, const std::string& key) {
    // The sentinel tells a GetValue that left the output alone from one that set it to the empty
    // string.
    std::string value = "sentinel";
    EXPECT_TRUE(ini.GetValue(key, value));
    return value;
}

}  // namespace

TEST_F(CIniFile, LoadFindsSectionKeysAndTopLevelKeys) {
    // A key ahead of the first section header is found by its bare name. Blanks around a value are
    // dropped and those inside it stay, so " spaced value " becomes "spaced value".
    const TovCommon::CIniFile ini =
        Loaded("top=1\n[Section]\nKey=7\nOther = spaced value \n[Second]\nKey=8\n");
    EXPECT_EQ(ValueOf(ini, "top"), "1");
    EXPECT_EQ(ValueOf(ini, "Section.Key"), "7");
    EXPECT_EQ(ValueOf(ini, "Section.Other"), "spaced value");
    EXPECT_EQ(ValueOf(ini, "Second.Key"), "8");
    std::string value;
    EXPECT_TRUE(ini.GetValue("Second", "Key", value));
    EXPECT_EQ(value, "8");
}

// A missing key, a missing section and a path that runs on below an existing key all end the same
// way.
TEST_F(CIniFile, MissingKeyGivesTrueAndClearsTheValue) {
    const TovCommon::CIniFile ini = Loaded("[Section]\nKey=7\n");
    EXPECT_EQ(ValueOf(ini, "Section.Absent"), "");
    EXPECT_EQ(ValueOf(ini, "Absent.Key"), "");
    EXPECT_EQ(ValueOf(ini, "Section.Key.Deeper"), "");
}

TEST_F(CIniFile, LoadOfMissingFileFailsAndKeepsTheDocument) {
    TovCommon::CIniFile ini = Loaded("[Section]\nKey=7\n");
    EXPECT_FALSE(ini.Load(PathOf("absent.ini")));
    EXPECT_EQ(ValueOf(ini, "Section.Key"), "7");
}

// The result is true although nothing was taken over. A caller that has to know needs the form of
// Load with a problem argument, which returns false for such a file.
TEST_F(CIniFile, LoadOfUnparsableFileSucceedsAndKeepsTheDocument) {
    TovCommon::CIniFile ini = Loaded("[Section]\nKey=7\n");
    // A line without '=' and a repeated key are both refused by the reader.
    EXPECT_TRUE(ini.Load(WriteFile("broken.ini", "[Other]\nno equals sign here\n")));
    EXPECT_EQ(ValueOf(ini, "Section.Key"), "7");
    EXPECT_EQ(ValueOf(ini, "Other.no equals sign here"), "");
    EXPECT_TRUE(ini.Load(WriteFile("duplicate.ini", "[A]\nk=1\nk=2\n")));
    EXPECT_EQ(ValueOf(ini, "Section.Key"), "7");
}

// The form with separate section and key takes each part as one name, and a dot would turn it into
// a deeper path. Such a call gives false and leaves the value, while a key that is merely missing
// gives true and clears it.
TEST_F(CIniFile, SectionFormRefusesDotsAndLeavesTheValue) {
    TovCommon::CIniFile ini = Loaded("[Section]\nKey=7\n");
    std::string value = "kept";
    EXPECT_FALSE(ini.GetValue("A.B", "Key", value));
    EXPECT_EQ(value, "kept");
    EXPECT_FALSE(ini.GetValue("Section", "K.ey", value));
    EXPECT_EQ(value, "kept");
    EXPECT_FALSE(ini.SetValue("A.B", "Key", "1"));
    EXPECT_FALSE(ini.SetValue("A", "K.ey", "1"));
    // Empty results here show that the refused SetValue calls added nothing to the document.
    EXPECT_EQ(ValueOf(ini, "A.B.Key"), "");
    EXPECT_EQ(ValueOf(ini, "A.K"), "");
}

TEST_F(CIniFile, SetValueSaveAndLoadRoundTrip) {
    TovCommon::CIniFile ini = Loaded("[Section]\nKey=7\n");
    EXPECT_TRUE(ini.SetValue("New.Key", "hello world"));
    EXPECT_TRUE(ini.SetValue("Section", "Key", "8"));
    // This key is added after sections already exist. Save still has to write it where it belongs
    // to no section, or it would not be found as "top" after loading.
    EXPECT_TRUE(ini.SetValue("top", "t"));
    const std::string saved = PathOf("saved.ini");
    ASSERT_TRUE(ini.Save(saved));

    // A second object is used so that the values can come only from the saved file.
    TovCommon::CIniFile fresh;
    ASSERT_TRUE(fresh.Load(saved));
    EXPECT_EQ(ValueOf(fresh, "New.Key"), "hello world");
    EXPECT_EQ(ValueOf(fresh, "Section.Key"), "8");
    EXPECT_EQ(ValueOf(fresh, "top"), "t");
}

TEST_F(CIniFile, SaveOfTooDeepDocumentFailsAndLeavesTheFile) {
    const std::string path = WriteFile("kept.ini", "[Section]\nKey=7\n");
    TovCommon::CIniFile ini;
    ASSERT_TRUE(ini.Load(path));
    // The document in memory accepts three levels, but the file format knows just sections and
    // keys. The refusal therefore comes from Save, which must not have touched the existing file
    // by then.
    EXPECT_TRUE(ini.SetValue("A.B.C", "deep"));
    EXPECT_FALSE(ini.Save(path));
    EXPECT_EQ(ReadFile(path), "[Section]\nKey=7\n");
}

TEST_F(CIniFile, SaveIntoMissingFolderFails) {
    TovCommon::CIniFile ini;
    ini.SetValue("A.B", "1");
    // Save does not create the folders leading to the file.
    EXPECT_FALSE(ini.Save(PathOf("no/such/folder/file.ini")));
}

struct TokenizerCase {
    const char* text;
    std::vector<std::string> tokens;
};

class CIniFileTokenizer : public testing::TestWithParam<TokenizerCase> {};

TEST_P(CIniFileTokenizer, KeepsEmptyTokensAndDoesNotTrim) {
    const TovCommon::CIniFile ini;
    std::vector<std::string> tokens;
    ASSERT_TRUE(ini.Tokenizer(tokens, GetParam().text, ", :;"));
    EXPECT_EQ(tokens, GetParam().tokens);
}

// Separators that follow each other are not merged, so n separators give n + 1 tokens: "," gives
// two empty tokens and ", " gives three. The empty text is the exception and gives none. A tab is
// not among the separators passed here, so it stays in its token.
INSTANTIATE_TEST_SUITE_P(CIniFile, CIniFileTokenizer,
                         testing::Values(TokenizerCase{"1,,2", {"1", "", "2"}},
                                         TokenizerCase{"1,2,", {"1", "2", ""}}, TokenizerCase{",", {"", ""}},
                                         TokenizerCase{"", {}},
                                         TokenizerCase{"a:b;c d", {"a", "b", "c", "d"}},
                                         TokenizerCase{"\tx\t", {"\tx\t"}},
                                         TokenizerCase{", ", {"", "", ""}}));

TEST_F(CIniFile, TokenizerAppendsWithoutClearing) {
    const TovCommon::CIniFile ini;
    std::vector<std::string> tokens{"old"};
    ASSERT_TRUE(ini.Tokenizer(tokens, "a,b", ","));
    EXPECT_THAT(tokens, ElementsAre("old", "a", "b"));
    // Without separators the whole text is appended as a single token.
    ASSERT_TRUE(ini.Tokenizer(tokens, "a,b", ""));
    EXPECT_THAT(tokens, ElementsAre("old", "a", "b", "a,b"));
}

// One value of the key List and what its conversion leaves behind. The capacity goes in through
// the count argument, and the same argument carries the number of items back.
struct ListCase {
    const char* value;
    int capacity;
    bool result;
    int count;                           // count after the call
    std::vector<unsigned int> elements;  // leading array elements after the call
};

class CIniFileListValue : public TovCommonTest::ScratchFolderTest,
                          public testing::WithParamInterface<ListCase> {};

TEST_P(CIniFileListValue, ConvertsOrRefuses) {
    const ListCase& testCase = GetParam();
    TovCommon::CIniFile ini;
    ASSERT_TRUE(ini.Load(WriteFile("list.ini", std::string("[S]\nList=") + testCase.value + "\n")));
    // The marker 0xABCD shows which elements the conversion did not write.
    std::vector<unsigned int> array(8, 0xABCDu);
    int count = testCase.capacity;
    EXPECT_EQ(ini.GetValue<unsigned int>("S.List", array.data(), count), testCase.result);
    EXPECT_EQ(count, testCase.count);
    const std::vector<unsigned int> leading(array.begin(), array.begin() + testCase.elements.size());
    EXPECT_THAT(leading, ElementsAreArray(testCase.elements));
}

// With too small a capacity nothing is stored: "10,20,30" with room for 2 leaves both markers in
// place. An item that does not convert fails the call after the items before it were stored, so
// "1,x,3" leaves 1 in the array and a count of 3. A negative number wraps, which turns "-1" into
// 4294967295, but 4294967296 is refused and not cut.
INSTANTIATE_TEST_SUITE_P(
    CIniFile, CIniFileListValue,
    testing::Values(ListCase{"10,20,30", 3, true, 3, {10, 20, 30}},
                    ListCase{"10,20,30", 2, false, 2, {0xABCD, 0xABCD}},
                    // A comma followed by a blank leaves an empty item between them.
                    ListCase{"10, 20", 4, false, 3, {10, 0xABCD}}, ListCase{"7", 1, true, 1, {7}},
                    ListCase{"1:2;3 4", 4, true, 4, {1, 2, 3, 4}}, ListCase{"-1", 1, true, 1, {4294967295u}},
                    ListCase{"+5", 1, true, 1, {5}}, ListCase{"4294967295", 1, true, 1, {4294967295u}},
                    ListCase{"4294967296", 1, false, 1, {0xABCD}},
                    ListCase{"1,x,3", 3, false, 3, {1, 0xABCD}}, ListCase{"0x10", 1, false, 1, {0xABCD}},
                    ListCase{"1,", 2, false, 2, {1, 0xABCD}}));

// These refusals come before any item is converted, so count and array both keep their values.
TEST_F(CIniFile, ListValueRefusesMissingKeyAndBadCapacity) {
    const TovCommon::CIniFile ini = Loaded("[S]\nList=1\nEmpty=\n");
    unsigned int array[2] = {9, 9};
    for (int capacity : {0, -1}) {
        int count = capacity;
        EXPECT_FALSE(ini.GetValue<unsigned int>("S.List", array, count));
        EXPECT_EQ(count, capacity);
    }
    int count = 2;
    EXPECT_FALSE(ini.GetValue<unsigned int>("S.Absent", array, count));
    EXPECT_FALSE(ini.GetValue<unsigned int>("S.Empty", array, count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(array[0], 9u);
}

TEST_F(CIniFile, LoadWithProblemSaysWhyNothingWasRead) {
    const std::string fifo = PathOf("fifo.ini");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    struct Case {
        std::string path;
        std::string problem;
    };
    // The long line has "k=" and 1048576 characters, two more than the limit. The large file
    // consists of 17825792 line feeds, so no line in it is long and just the total size can be the
    // reason.
    const Case cases[] = {
        {fifo, "INI file " + fifo + " cannot be opened as a regular file"},
        {PathOf("missing.ini"), "INI file " + PathOf("missing.ini") + " cannot be opened as a regular file"},
        {WriteFile("long.ini", "k=" + std::string(1u << 20, 'v') + "\n"),
         "INI file " + PathOf("long.ini") + " has a line longer than 1048576 bytes"},
        {WriteFile("large.ini", std::string(17u << 20, '\n')),
         "INI file " + PathOf("large.ini") + " is larger than 16777216 bytes"},
        {WriteFile("bad.ini", "[Section]\nno equals sign\n"),
         "INI file " + PathOf("bad.ini") + " does not parse: '=' character not found in line (line 2)"},
    };
    for (const Case& row : cases) {
        // Each case starts with a fresh document holding "kept", which must still be there after
        // the failed Load.
        TovCommon::CIniFile ini = Loaded("kept=1\n");
        std::string problem;
        EXPECT_FALSE(ini.Load(row.path, problem)) << row.path;
        EXPECT_EQ(row.problem, problem);
        EXPECT_EQ("1", ValueOf(ini, "kept")) << row.path;
    }
    TovCommon::CIniFile ini;
    std::string problem;
    EXPECT_TRUE(ini.Load(WriteFile("good.ini", "[S]\nK=2\n"), problem)) << problem;
    EXPECT_EQ("2", ValueOf(ini, "S.K"));
}

TEST_F(CIniFile, LoadOfAFifoReturnsAtOnceAsAnUnreadableDocument) {
    const std::string fifo = PathOf("fifo.ini");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    TovCommon::CIniFile ini = Loaded("kept=1\n");
    // For this form a FIFO counts as a document that could not be read and gives true, unlike a
    // missing file, which gives false.
    EXPECT_TRUE(ini.Load(fifo));
    EXPECT_EQ("1", ValueOf(ini, "kept"));
}
