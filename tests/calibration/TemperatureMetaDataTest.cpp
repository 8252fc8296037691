/*
 * Checks how temperature records are written to and read from INI files, and how the folders below
 * a root are gathered into a map keyed by actual temperature. Record files are laid out in a
 * scratch folder, a call is made, and its integer result is checked before the fields are fetched
 * with GetStringVal or GetIntVal. Reading takes a folder and finds the .ini file inside it,
 * whereas writing takes the full path of the file. Some failures come back as codes and others as
 * exceptions, so both kinds are covered.
 */
#include <TovCommon/TemperatureMetaData.h>

#include <boost/filesystem.hpp>

#include <climits>
#include <map>
#include <stdexcept>
#include <string>

#include "ScratchFolder.h"

using TovCommon::CTemperatureMetaData;
namespace fs = boost::filesystem;

namespace {

class CTemperatureMetaDataTest : public TovCommonTest::ScratchFolderTest {
protected:
    // Writes a record file for a calibration folder below the scratch folder and returns the folder.
    std::string WriteRecord(const std::string& folder, const std::string& name, const std::string& actual,
                            const std::string& required = "30") {
        // Both temperatures are passed as text, so a caller can also store values that are not
        // numbers, such as "warm".
        WriteFile(folder + "/temperature_meta_data.ini",
                  "Name=" + name + "\nAverage Temperature (Actual)=" + actual +
                      "\nAverage Temperature (Required)=" + required + "\n");
        // The folder is returned rather than the file because Read expects a folder.
        return PathOf(folder);
    }
};

TEST_F(CTemperatureMetaDataTest, WriteProducesThreeKeyLinesInOrder) {
    const CTemperatureMetaData record("T25", 25, 30);
    const std::string path = PathOf("t.ini");
    ASSERT_EQ(0, record.Write(path));
    // The whole text is compared, which pins the spelling of the keys, the lack of spaces around
    // "=" and the final newline.
    EXPECT_EQ("Name=T25\nAverage Temperature (Actual)=25\nAverage Temperature (Required)=30\n",
              ReadFile(path));
}

TEST_F(CTemperatureMetaDataTest, WriteOfEmptyRecordThrowsAndCreatesNoFile) {
    const CTemperatureMetaData record;
    const std::string path = PathOf("empty.ini");
    // A default record holds no fields, and this is raised as an exception instead of a result
    // code. No file may be left behind by the failed attempt.
    EXPECT_THROW(record.Write(path), std::out_of_range);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(CTemperatureMetaDataTest, WriteIntoMissingFolderReturns2) {
    const CTemperatureMetaData record("T", 1, 2);
    // Write does not create the parent folder; it reports the failure by its return value.
    EXPECT_EQ(2, record.Write(PathOf("missing/t.ini")));
}

TEST_F(CTemperatureMetaDataTest, WrittenRecordReadsBackWithItsFolder) {
    const CTemperatureMetaData written("cold", -10, -5);
    // The folder has to exist before Write is called, as Write does not make it.
    fs::create_directories(PathOf("cold"));
    ASSERT_EQ(0, written.Write(PathOf("cold/temperature_meta_data.ini")));

    CTemperatureMetaData read;
    ASSERT_EQ(0, read.Read(PathOf("cold")));
    std::string text;
    int number = 0;
    EXPECT_EQ(0, read.GetStringVal(CTemperatureMetaData::eName, text));
    EXPECT_EQ("cold", text);
    // Negative values show that the sign survives the trip through text in both temperature
    // fields.
    EXPECT_EQ(0, read.GetIntVal(CTemperatureMetaData::eActualTemperature, number));
    EXPECT_EQ(-10, number);
    EXPECT_EQ(0, read.GetIntVal(CTemperatureMetaData::eRequiredTemperature, number));
    EXPECT_EQ(-5, number);
    // The folder is not one of the keys in the file. Read fills it from the path it was given.
    EXPECT_EQ(0, read.GetStringVal(CTemperatureMetaData::eFolder, text));
    EXPECT_EQ(PathOf("cold"), text);
}

TEST(CTemperatureMetaData, AbsentFieldsReturn5AndLeaveOutputs) {
    const CTemperatureMetaData empty;
    // The text starts with a marker, so a getter that cleared its output before returning 5 would
    // be noticed.
    std::string text = "unchanged";
    int number = 7;
    EXPECT_EQ(5, empty.GetStringVal(CTemperatureMetaData::eName, text));
    EXPECT_EQ("unchanged", text);
    EXPECT_EQ(5, empty.GetIntVal(CTemperatureMetaData::eActualTemperature, number));
    // A built record has no folder until it is read.
    const CTemperatureMetaData built("x", 1, 2);
    EXPECT_EQ(5, built.GetStringVal(CTemperatureMetaData::eFolder, text));
}

// One conversion: the text stored in the file, the expected result code, and the number expected
// when that code is 0. Failing cases carry 0 as a filler that is not compared.
struct IntCase {
    const char* text;
    int result;
    int value;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second Test base
// beside the one from the record fixture.
class CTemperatureMetaDataIntTest : public CTemperatureMetaDataTest,
                                    public ::testing::WithParamInterface<IntCase> {};

TEST_P(CTemperatureMetaDataIntTest, GetIntValConvertsLikeLexicalCast) {
    const IntCase& c = GetParam();
    const std::string folder = WriteRecord("c", "n", c.text);
    CTemperatureMetaData record;
    // Read has to succeed even for text such as "25a", because the number is converted only when
    // GetIntVal asks for it. So 2147483647 converts, while 2147483648, one above INT_MAX, reads
    // well and then gives 5.
    ASSERT_EQ(0, record.Read(folder));
    int value = 0;
    EXPECT_EQ(c.result, record.GetIntVal(CTemperatureMetaData::eActualTemperature, value)) << c.text;
    if (c.result == 0) {
        EXPECT_EQ(c.value, value) << c.text;
    }
}

// The INI reader trims the value, so white space is put inside the number to reach the converter.
INSTANTIATE_TEST_SUITE_P(Values, CTemperatureMetaDataIntTest,
                         ::testing::Values(IntCase{"25", 0, 25}, IntCase{"+25", 0, 25}, IntCase{"-7", 0, -7},
                                           IntCase{"2147483647", 0, INT_MAX}, IntCase{"2147483648", 5, 0},
                                           IntCase{"25a", 5, 0}, IntCase{"2 5", 5, 0}, IntCase{"", 5, 0},
                                           IntCase{"2.5", 5, 0}, IntCase{"0x10", 5, 0}));

TEST_F(CTemperatureMetaDataTest, ReadRequiresLowerCaseIniExtension) {
    // The content is complete, so the upper case extension is the only reason for Read to pass it
    // over. The result is the same 1 as for an empty folder.
    WriteFile("upper/record.INI",
              "Name=a\nAverage Temperature (Actual)=1\nAverage Temperature (Required)=2\n");
    WriteFile("upper/notes.txt", "Name=a\n");
    CTemperatureMetaData record;
    EXPECT_EQ(1, record.Read(PathOf("upper")));
    fs::create_directories(PathOf("empty"));
    EXPECT_EQ(1, record.Read(PathOf("empty")));
}

TEST_F(CTemperatureMetaDataTest, ReadIgnoresFolderNamedLikeIniFile) {
    // A directory listing has no fixed order, so the folder may be met before the real file and
    // must be skipped in either case.
    fs::create_directories(PathOf("c/sub.ini"));
    WriteRecord("c", "real", "40");
    CTemperatureMetaData record;
    ASSERT_EQ(0, record.Read(PathOf("c")));
    std::string name;
    record.GetStringVal(CTemperatureMetaData::eName, name);
    EXPECT_EQ("real", name);
}

TEST_F(CTemperatureMetaDataTest, ReadWithMissingKeyKeepsEarlierFieldsAndNoFolder) {
    WriteFile("partial/t.ini", "Name=half\nAverage Temperature (Actual)=12\n");
    // The record starts with old values to show what a failed read leaves behind: the name becomes
    // "half", while the required temperature stays at 2. A caller that gets 2 may therefore hold a
    // mix of both.
    CTemperatureMetaData record("old", 1, 2);
    EXPECT_EQ(2, record.Read(PathOf("partial")));
    std::string text;
    record.GetStringVal(CTemperatureMetaData::eName, text);
    EXPECT_EQ("half", text);
    record.GetStringVal(CTemperatureMetaData::eRequiredTemperature, text);
    EXPECT_EQ("2", text);
    // The folder is set only once the keys have been found.
    EXPECT_EQ(5, record.GetStringVal(CTemperatureMetaData::eFolder, text));
}

TEST_F(CTemperatureMetaDataTest, ReadOfMalformedIniReturns2) {
    WriteFile("bad/t.ini", "[unclosed\nName=x\n");
    CTemperatureMetaData record;
    EXPECT_EQ(2, record.Read(PathOf("bad")));
    // A repeated key is an error for the reader, not a case where the last value wins.
    WriteFile("dup/t.ini", "Name=x\nName=y\n");
    EXPECT_EQ(2, record.Read(PathOf("dup")));
}

TEST_F(CTemperatureMetaDataTest, ReadOfMissingFolderThrows) {
    CTemperatureMetaData record;
    // A missing folder raises the exception of the directory listing, so checking the result code
    // alone is not enough for callers.
    EXPECT_THROW(record.Read(PathOf("nowhere")), fs::filesystem_error);
}

TEST_F(CTemperatureMetaDataTest, GetAllMetaFilesOrdersByActualTemperature) {
    WriteRecord("root/a", "A45", "45");
    WriteRecord("root/b", "B25", "25");
    WriteRecord("root/c", "C25", "25");
    // This temperature does not convert to a number. Together with a folder without a record and a
    // record lying directly in the root, it must be left out without changing the result from 0.
    WriteRecord("root/bad", "bad", "warm");
    fs::create_directories(PathOf("root/noini"));
    WriteFile("root/plain.ini",
              "Name=x\nAverage Temperature (Actual)=99\nAverage Temperature (Required)=1\n");

    std::map<int, CTemperatureMetaData> all;
    // An entry from before the call shows that the map is emptied first; if it stayed, the size
    // below would be 3.
    all[1000] = CTemperatureMetaData("stale", 1000, 0);
    ASSERT_EQ(0, CTemperatureMetaData::GetAllMetaFiles(PathOf("root"), all));
    // Three usable records with temperatures 45, 25 and 25 give two keys.
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(25, all.begin()->first);
    EXPECT_EQ(45, all.rbegin()->first);

    // Of the two 25 entries the one listed last wins; the listing order is the directory's own.
    std::string lastListed;
    for (fs::directory_iterator entry(PathOf("root")), end; entry != end; ++entry) {
        const std::string name = entry->path().filename().string();
        if (name == "b" || name == "c") {
            lastListed = entry->path().string();
        }
    }
    std::string folder;
    ASSERT_EQ(0, all[25].GetStringVal(CTemperatureMetaData::eFolder, folder));
    EXPECT_EQ(lastListed, folder);
    std::string name;
    all[45].GetStringVal(CTemperatureMetaData::eName, name);
    EXPECT_EQ("A45", name);
}

TEST_F(CTemperatureMetaDataTest, GetAllMetaFilesOfMissingRootReturns4) {
    std::map<int, CTemperatureMetaData> all;
    all[1] = CTemperatureMetaData("stale", 1, 1);
    EXPECT_EQ(4, CTemperatureMetaData::GetAllMetaFiles(PathOf("missing"), all));
    // The map is emptied even when the root cannot be listed.
    EXPECT_TRUE(all.empty());
}

}  // namespace

TEST_F(CTemperatureMetaDataTest, OversizedRecordFileReturns2) {
    // The first file holds one line of 65541 characters, the second 1048577 line breaks, one byte
    // more than 2^20. Separate folders make sure that Read finds just the intended file.
    const std::string cases[] = {
        WriteFile("line/t.ini", "Name=" + std::string(64u << 10, 'n') + "\n"),
        WriteFile("large/t.ini", std::string((1u << 20) + 1, '\n')),
    };
    for (const std::string& file : cases) {
        TovCommon::CTemperatureMetaData record("kept", 1, 2);
        EXPECT_EQ(2, record.Read(boost::filesystem::path(file).parent_path())) << file;
        std::string name;
        EXPECT_EQ(0, record.GetStringVal(TovCommon::CTemperatureMetaData::eName, name));
        // The first file has a Name line, so "kept" would be gone if its value had been stored
        // before the refusal.
        EXPECT_EQ("kept", name);
    }
}
