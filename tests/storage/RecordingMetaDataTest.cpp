/*
 * Tests how recording metadata moves between an object and a store. Save stamps date and time into
 * the object, writes the tables General, Calibration, OpticalData and Registers in that order and
 * then commits; Load fills an object and stops at the first value it misses. The tests run this
 * against XML and folder stores on disk, opening a new store for each pass so that values travel
 * through the file, and against a fake that records the order of the calls and where a failure
 * ends them.
 */
#include <TovCommon/RecordingMetaData.h>
#include <TovCommon/XmlStorage.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <stdexcept>
#include <vector>

#include "ScratchFolder.h"

using TovCommon::CRecordingMetaData;
using TovCommon::IStorage;

namespace {

// Turns local calendar fields into a time_t. std::tm counts years from 1900 and months from 0, so
// 5 March 2024 becomes tm_year 124, tm_mon 2, tm_mday 5.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies; a fixed value could shift the hour in
    // some time zones.
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

// Date and time stay unset because Save fills them in. The markup characters and the two-line
// mConfigIreg put the XML round trip to the test; a folder store cannot hold the line breaks.
CRecordingMetaData Sample() {
    CRecordingMetaData meta;
    meta.mSensorID = "SN-0042";
    meta.mSensorName = "Front <left> & right";
    meta.mSWVersion = "4.36.10";
    meta.mFPS = 30;
    meta.mRevision = 7;
    meta.mResolution = TovCommon::eFull;
    meta.mDeviceData = "fx=612.5 fy=611.9";
    meta.mConfigIreg = "# register script\nwrite 0x1000 0x01\n";
    return meta;
}

class CRecordingMetaDataTest : public TovCommonTest::ScratchFolderTest {
protected:
    std::shared_ptr<IStorage> XmlStore() {
        auto store = IStorage::CreateStorage(IStorage::eXmlStorage, Scratch(), "Recording");
        // The result is ignored because the file does not exist before the first save. The file is
        // Recording.xml in the scratch folder.
        store->Init();
        return store;
    }
    std::shared_ptr<IStorage> FolderStore() {
        auto store = IStorage::CreateStorage(IStorage::eFileSystemStorage, Scratch(), "");
        // Succeeds even in a folder without table files; a missing one shows up at SelectTable.
        EXPECT_TRUE(store->Init());
        return store;
    }
};

TEST_F(CRecordingMetaDataTest, SaveStampsLocalDateAndTimeWithLeadingZeros) {
    CRecordingMetaData meta = Sample();
    ASSERT_TRUE(meta.Save(XmlStore(), LocalTime(2024, 3, 5, 9, 7, 3)));
    EXPECT_EQ("05/03/2024", meta.mDate);
    EXPECT_EQ("09:07:03", meta.mTime);

    auto store = XmlStore();
    ASSERT_TRUE(store->SelectTable("General", false));
    std::string value;
    EXPECT_TRUE(store->GetString(value, "Date"));
    EXPECT_EQ("05/03/2024", value);
    EXPECT_TRUE(store->GetString(value, "Time"));
    EXPECT_EQ("09:07:03", value);
    EXPECT_TRUE(store->GetString(value, "FPS"));
    EXPECT_EQ("30", value);

    const std::string text = ReadFile(PathOf("Recording.xml"));
    const auto general = text.find("<General>");
    const auto calibration = text.find("<Calibration>");
    const auto optical = text.find("<OpticalData>");
    const auto registers = text.find("<Registers>");
    // Checking the last position is enough: npos is the largest value, so an earlier tag that is
    // missing fails one of the comparisons below.
    ASSERT_NE(std::string::npos, registers) << text;
    EXPECT_LT(general, calibration);
    EXPECT_LT(calibration, optical);
    EXPECT_LT(optical, registers);
}

TEST_F(CRecordingMetaDataTest, XmlStoreRoundTripsEveryValue) {
    CRecordingMetaData saved = Sample();
    ASSERT_TRUE(saved.Save(XmlStore()));
    // A second save updates the same records instead of adding tables.
    saved.mFPS = 60;
    ASSERT_TRUE(saved.Save(XmlStore()));
    const std::string text = ReadFile(PathOf("Recording.xml"));
    EXPECT_EQ(text.find("<General>"), text.rfind("<General>"));

    CRecordingMetaData loaded;
    ASSERT_TRUE(loaded.Load(XmlStore()));
    EXPECT_EQ(saved.mSensorID, loaded.mSensorID);
    EXPECT_EQ(saved.mSensorName, loaded.mSensorName);
    // No time was passed, so the expected stamp is whatever the second Save left in the object.
    EXPECT_EQ(saved.mDate, loaded.mDate);
    EXPECT_EQ(saved.mTime, loaded.mTime);
    EXPECT_EQ(saved.mSWVersion, loaded.mSWVersion);
    EXPECT_EQ(60u, loaded.mFPS);
    EXPECT_EQ(saved.mRevision, loaded.mRevision);
    EXPECT_EQ(TovCommon::eFull, loaded.mResolution);
    EXPECT_EQ(saved.mDeviceData, loaded.mDeviceData);
    EXPECT_EQ(saved.mConfigIreg, loaded.mConfigIreg);
}

TEST(CRecordingMetaData, ResolutionTexts) {
    using namespace TovCommon;
    // readBack differs from resolution where a value has no text of its own: eResolutionUnknown
    // and the out-of-range 42 are both written as "VerticalBinning" and therefore read as
    // eVerticalBinning.
    const struct {
        EResolution resolution;
        const char* text;
        EResolution readBack;
    } cases[] = {{eBinning, "Binning", eBinning},
                 {eFull, "Full", eFull},
                 {eAlternate, "Alternate", eAlternate},
                 {eVerticalBinning, "VerticalBinning", eVerticalBinning},
                 {eResolutionUnknown, "VerticalBinning", eVerticalBinning},
                 {static_cast<EResolution>(42), "VerticalBinning", eVerticalBinning}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, CRecordingMetaData::ResolutionToText(c.resolution));
        EXPECT_EQ(c.readBack,
                  CRecordingMetaData::ResolutionFromText(CRecordingMetaData::ResolutionToText(c.resolution)));
    }
    // Matching is case-sensitive, and a text that matches nothing gives the same fallback.
    EXPECT_EQ(eVerticalBinning, CRecordingMetaData::ResolutionFromText("full"));
    EXPECT_EQ(eVerticalBinning, CRecordingMetaData::ResolutionFromText(""));
}

TEST_F(CRecordingMetaDataTest, UnknownResolutionIsSavedAsVerticalBinning) {
    CRecordingMetaData saved = Sample();
    saved.mResolution = TovCommon::eResolutionUnknown;
    ASSERT_TRUE(saved.Save(XmlStore()));
    CRecordingMetaData loaded;
    ASSERT_TRUE(loaded.Load(XmlStore()));
    EXPECT_EQ(TovCommon::eVerticalBinning, loaded.mResolution);
}

TEST_F(CRecordingMetaDataTest, FolderStoreLoadsHandWrittenTables) {
    WriteFile("General.txt",
              "# recording\nSensorID=SN-1\nSensorName=Front\nDate=01/02/2023\nTime=10:11:12\n"
              "SWVersion=1.2\nFPS=15\n");
    // This table exists as .csv with ',' as separator, beside the '=' tables, so one Load covers
    // both forms.
    WriteFile("Calibration.csv", "Revision,9\nResolution,Binning\n");
    WriteFile("OpticalData.txt", "DeviceData=f 1 2\n");
    WriteFile("Registers.txt", "ConfigIreg=write 0x1 0x2\r\n");
    CRecordingMetaData meta;
    ASSERT_TRUE(meta.Load(FolderStore()));
    EXPECT_EQ("SN-1", meta.mSensorID);
    EXPECT_EQ("10:11:12", meta.mTime);
    EXPECT_EQ(15u, meta.mFPS);
    EXPECT_EQ(9u, meta.mRevision);
    EXPECT_EQ(TovCommon::eBinning, meta.mResolution);
    EXPECT_EQ("f 1 2", meta.mDeviceData);
    EXPECT_EQ("write 0x1 0x2", meta.mConfigIreg);
}

TEST_F(CRecordingMetaDataTest, LoadStopsAtTheFirstMissingValue) {
    WriteFile("General.txt", "SensorID=SN-1\nSensorName=Front\nDate=d\nTime=t\nSWVersion=v\nFPS=15\n");
    WriteFile("Calibration.txt", "Resolution=Full\n");
    CRecordingMetaData meta;
    // Preset to a value other than the default, and equal to the one in the file: ending at
    // eVerticalBinning shows that Load resets the field and never reaches Resolution, which comes
    // after the missing Revision.
    meta.mResolution = TovCommon::eFull;
    EXPECT_FALSE(meta.Load(FolderStore()));
    EXPECT_EQ("SN-1", meta.mSensorID);
    EXPECT_EQ(15u, meta.mFPS);
    EXPECT_EQ(0u, meta.mRevision);
    EXPECT_EQ(TovCommon::eVerticalBinning, meta.mResolution);

    WriteFile("General.txt", "SensorID=SN-2\nSensorName=Front\nDate=d\nTime=t\nSWVersion=v\nFPS=\n");
    CRecordingMetaData emptyFps;
    // "FPS=" has nothing after its separator, so it counts as missing, and the old 99 must give
    // way to 0.
    emptyFps.mFPS = 99;
    EXPECT_FALSE(emptyFps.Load(FolderStore()));
    EXPECT_EQ("SN-2", emptyFps.mSensorID);
    EXPECT_EQ(0u, emptyFps.mFPS);

    CRecordingMetaData noStore;
    EXPECT_FALSE(noStore.Load(nullptr));
    EXPECT_FALSE(noStore.Save(nullptr));
}

// A folder store cannot add tables: without the table files none of the values can be stored, and
// the save says so instead of committing an empty store.
TEST_F(CRecordingMetaDataTest, FolderStoreWithoutTablesReportsFailureAndWritesNothing) {
    CRecordingMetaData meta = Sample();
    EXPECT_FALSE(meta.Save(FolderStore()));
    // A commit after the failed selection would create a file "General" without extension, so its
    // absence shows that no commit took place.
    EXPECT_FALSE(boost::filesystem::exists(PathOf("General")));

    // With some of the tables, the save stops at the first missing one.
    WriteFile("General.txt", "");
    EXPECT_FALSE(meta.Save(FolderStore()));
    EXPECT_FALSE(boost::filesystem::exists(PathOf("General")));
    EXPECT_FALSE(boost::filesystem::exists(PathOf("Calibration")));

    auto unwritable = IStorage::CreateStorage(IStorage::eFileSystemStorage, PathOf("missing"), "");
    EXPECT_FALSE(meta.Save(unwritable));
}

TEST_F(CRecordingMetaDataTest, FolderStoreWithTableFilesReceivesEveryValue) {
    // The files must exist beforehand, since a folder store cannot add tables; empty ones are
    // enough.
    for (const char* table : {"General.txt", "Calibration.txt", "OpticalData.txt", "Registers.txt"}) {
        WriteFile(table, "");
    }
    CRecordingMetaData meta = Sample();
    meta.mConfigIreg = "one line";
    ASSERT_TRUE(meta.Save(FolderStore(), LocalTime(2024, 12, 31, 23, 59, 58)));
    // Commit writes the whole text to the table selected last, so the records of all four tables
    // land in a file "Registers" without extension, in the order they were set.
    EXPECT_EQ(
        "SensorID=SN-0042\nSensorName=Front <left> & right\nDate=31/12/2024\nTime=23:59:58\n"
        "SWVersion=4.36.10\nFPS=30\nRevision=7\nResolution=Full\nDeviceData=fx=612.5 fy=611.9\n"
        "ConfigIreg=one line\n",
        ReadFile(PathOf("Registers")));
}

// Records the calls a Save makes, failing the write of one key and, if asked, the commit.
class FailingStore : public IStorage {
public:
    // With a key that Save does not write, each SetString succeeds.
    FailingStore(std::string failingKey, bool commits)
        : mFailingKey(std::move(failingKey)), mCommits(commits) {}
    bool Init() override { return true; }
    bool Commit() override {
        mCalls.push_back("Commit");
        return mCommits;
    }
    bool SelectTable(const std::string& table, bool) override {
        mCalls.push_back("Select " + table);
        return true;
    }
    bool SelectTableInsertion(const std::string&, const std::string&, bool) override { return false; }
    bool AddTable(const std::string&) override { return false; }
    bool GetNextRecord(std::string&, std::string&) override { return false; }
    const std::string& GetStorageDir() const override { return mFailingKey; }
    bool GetString(std::string& value, const std::string&) override {
        value.clear();
        return false;
    }
    bool SetString(const std::string& key, const std::string&) override {
        mCalls.push_back("Set " + key);
        // The call was recorded first, so the failing key is the last entry when the save stops.
        return key != mFailingKey;
    }

    std::vector<std::string> mCalls;

private:
    std::string mFailingKey;
    bool mCommits;
};

struct SaveCase {
    const char* failingKey;
    bool commits;
    bool saved;
    // The calls after "Select Calibration", "Set Revision" (which come after the General table).
    std::vector<std::string> lastCalls;
};

// A failed write stops the save before the commit; the result is true only when everything was
// written and committed.
TEST(CRecordingMetaData, SaveCommitsOnlyWhenEveryValueWasWritten) {
    const std::vector<std::string> allWritten = {"Set Resolution", "Select OpticalData", "Set DeviceData",
                                                 "Select Registers", "Set ConfigIreg"};
    std::vector<std::string> committed = allWritten;
    committed.push_back("Commit");
    // With Revision failing nothing follows the common calls, so lastCalls is empty. ConfigIreg is
    // the last write: all the calls up to it are made, but no Commit. A failing commit is still
    // called and turns the result to false.
    const SaveCase cases[] = {
        {"", true, true, committed},
        {"", false, false, committed},
        {"Revision", true, false, {}},
        {"ConfigIreg", true, false, allWritten},
    };
    for (const SaveCase& c : cases) {
        // Held as FailingStore so that mCalls can be read after Save has used it as an IStorage.
        auto store = std::make_shared<FailingStore>(c.failingKey, c.commits);
        CRecordingMetaData meta = Sample();
        EXPECT_EQ(c.saved, meta.Save(store)) << c.failingKey << " " << c.commits;
        std::vector<std::string> expected = {"Select General", "Set SensorID",       "Set SensorName",
                                             "Set Date",       "Set Time",           "Set SWVersion",
                                             "Set FPS",        "Select Calibration", "Set Revision"};
        expected.insert(expected.end(), c.lastCalls.begin(), c.lastCalls.end());
        EXPECT_EQ(expected, store->mCalls) << c.failingKey << " " << c.commits;
    }
}

TEST_F(CRecordingMetaDataTest, SaveRefusesATimeWithoutLocalForm) {
    CRecordingMetaData meta = Sample();
    try {
        // With a 64-bit time_t the year of this time does not fit into the int tm_year, so the
        // conversion fails. Save throws here instead of returning false.
        meta.Save(XmlStore(), std::numeric_limits<std::time_t>::max());
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("could not convert calendar time to local time", error.what());
    }
}

}  // namespace
