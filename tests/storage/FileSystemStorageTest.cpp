/*
 * Tests a key/value text store against real files in a scratch folder. Init loads the store's own
 * file, SelectTable appends the text of a table file to it and SetString appends a record, so the
 * store holds one running text rather than separate tables. GetString and GetNextRecord read that
 * text through a shared read position, which makes the order of calls matter. Commit writes the
 * whole text to a single file, named after the table selected last or, without a selection, after
 * the store itself.
 */
#include <TovCommon/FileSystemStorage.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "ScratchFolder.h"

using TovCommon::CFileSystemStorage;

namespace {

class CFileSystemStorageTest : public TovCommonTest::ScratchFolderTest {
protected:
    // A store whose own file "Store" holds text, initialised.
    CFileSystemStorage& StoreWith(const std::string& text) {
        WriteFile("Store", text);
        // Replaces the store of an earlier call, so a reference returned before becomes dangling
        // and must not be used again.
        mStore.reset(new CFileSystemStorage(Scratch(), "Store"));
        EXPECT_TRUE(mStore->Init());
        return *mStore;
    }

    // Every record GetNextRecord delivers until it returns false.
    static std::vector<std::pair<std::string, std::string>> Records(CFileSystemStorage& store) {
        // Duplicate and empty keys stay in the list, in file order. Inside the fixture's tests
        // this method's name hides the Records alias declared below, since class scope is searched
        // first.
        std::vector<std::pair<std::string, std::string>> records;
        std::string key;
        std::string value;
        while (store.GetNextRecord(key, value)) {
            records.emplace_back(key, value);
        }
        return records;
    }

    std::unique_ptr<CFileSystemStorage> mStore;
};

using Records = std::vector<std::pair<std::string, std::string>>;

struct LineCase {
    const char* text;
    Records expected;
};

// Adds the parameter through WithParamInterface because the base fixture already brings in
// testing::Test; TestWithParam would bring it in a second time.
class CFileSystemStorageLines : public CFileSystemStorageTest,
                                public ::testing::WithParamInterface<LineCase> {};

TEST_P(CFileSystemStorageLines, SplitsRecordLines) {
    EXPECT_EQ(GetParam().expected, Records(StoreWith(GetParam().text))) << GetParam().text;
}

// An '=' with text after it wins over ',' and space: "Gain=1,5" gives the value "1,5" and "a b=x"
// gives the key "a b". The first '=' splits, so "x=y=z" yields "y=z". A single space after the
// separator counts as a value, as "k= " shows.
INSTANTIATE_TEST_SUITE_P(
    Texts, CFileSystemStorageLines,
    ::testing::Values(LineCase{"#header\n\nName=abc\n", {{"Name", "abc"}}},
                      LineCase{"Gain=1,5\nGain,5\nGain 5\na b=x\n",
                               {{"Gain", "1,5"}, {"Gain", "5"}, {"Gain", "5"}, {"a b", "x"}}},
                      LineCase{"x=y=z\n=v\nk= \n", {{"x", "y=z"}, {"", "v"}, {"k", " "}}},
                      LineCase{"A=1\r\n\r\n#c\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
                      LineCase{"A=1\nLast=no line end", {{"A", "1"}, {"Last", "no line end"}}},
                      // '=' ends the line, so ',' is the separator.
                      LineCase{"A=1\nGain,5=\n", {{"A", "1"}, {"Gain", "5="}}},
                      // No usable separator: reading stops there.
                      LineCase{"A=1\nFlag=\nB=2\n", {{"A", "1"}}}, LineCase{"Lonely\nB=2\n", {}},
                      LineCase{"", {}}, LineCase{"#only a comment\n\n", {}}));

TEST_F(CFileSystemStorageTest, GetStringFindsKeysAfterCommentsAndBlankLines) {
    CFileSystemStorage& store = StoreWith("#header\n\nName=abc\n");
    std::string value = "stale";
    EXPECT_TRUE(store.GetString(value, "Name"));
    EXPECT_EQ("abc", value);
    // Keys are case-sensitive, and a failed lookup empties the output instead of leaving the old
    // text.
    EXPECT_FALSE(store.GetString(value, "name"));
    EXPECT_EQ("", value);
}

TEST_F(CFileSystemStorageTest, LineWithoutUsableSeparatorHidesLaterRecords) {
    CFileSystemStorage& store = StoreWith("A=1\nFlag=\nFPS=30\n");
    std::string value;
    EXPECT_FALSE(store.GetString(value, "FPS"));
    unsigned int fps = 0;
    // The default is stored although the call returns false; starting from 0 proves that 25 came
    // from the call.
    EXPECT_FALSE(store.GetValue(fps, "FPS", 25u));
    EXPECT_EQ(25u, fps);
    EXPECT_TRUE(store.GetString(value, "A"));
}

TEST_F(CFileSystemStorageTest, LookupsInStoredOrderContinueFromTheLastRecord) {
    CFileSystemStorage& store = StoreWith("K1=a\nK2=b\nK3=c\n");
    std::string value;
    std::string key;
    ASSERT_TRUE(store.GetString(value, "K1"));
    // The read position stays right after K1: the next record read is K2, no rescan happened.
    ASSERT_TRUE(store.GetNextRecord(key, value));
    EXPECT_EQ("K2", key);
    ASSERT_TRUE(store.GetString(value, "K3"));
    EXPECT_EQ("c", value);
    EXPECT_FALSE(store.GetNextRecord(key, value));
}

TEST_F(CFileSystemStorageTest, LookupsOutOfOrderRescanFromTheStart) {
    CFileSystemStorage& store = StoreWith("K1=a\nK2=b\nK3=c\n");
    std::string value;
    EXPECT_TRUE(store.GetString(value, "K3"));
    EXPECT_EQ("c", value);
    // K1 lies before the position left by the K3 lookup, so it is found only by going back to the
    // start.
    EXPECT_TRUE(store.GetString(value, "K1"));
    EXPECT_EQ("a", value);
    EXPECT_TRUE(store.GetString(value, "K3"));
    EXPECT_FALSE(store.GetString(value, "K4"));
    // A failed lookup leaves the position at the start.
    std::string key;
    ASSERT_TRUE(store.GetNextRecord(key, value));
    EXPECT_EQ("K1", key);
}

TEST_F(CFileSystemStorageTest, OverlongLineIsCutAndStopsReading) {
    const std::string longest(CFileSystemStorage::LINE_BUFFER_SIZE - 1 - 2, 'v');  // "L=" + value = 4095
    const std::string tooLong(5000, 'w');
    CFileSystemStorage& store = StoreWith("A=1\nL=" + longest + "\nW=" + tooLong + "\nB=2\n");
    std::string value;
    EXPECT_TRUE(store.GetString(value, "L"));
    EXPECT_EQ(longest, value);
    // The W line has 5002 characters and is cut to 4095, which leaves 4093 of the 5000 value
    // characters after "W=".
    EXPECT_TRUE(store.GetString(value, "W"));
    EXPECT_EQ(CFileSystemStorage::LINE_BUFFER_SIZE - 1 - 2, value.size());
    // Reading ends at the cut line, so B behind it is out of reach while A before it is still
    // found.
    EXPECT_FALSE(store.GetString(value, "B"));
    EXPECT_TRUE(store.GetString(value, "A"));
}

TEST_F(CFileSystemStorageTest, SelectTablePrefersTxtOverCsv) {
    WriteFile("General.txt", "From=txt\n");
    WriteFile("General.csv", "From=csv\n");
    WriteFile("Calibration.csv", "Revision=3\n");
    CFileSystemStorage store(Scratch(), "");
    ASSERT_TRUE(store.Init());
    std::string value;
    ASSERT_TRUE(store.SelectTable("General", false));
    EXPECT_TRUE(store.GetString(value, "From"));
    EXPECT_EQ("txt", value);
    ASSERT_TRUE(store.SelectTable("Calibration", true));
    EXPECT_TRUE(store.GetString(value, "Revision"));
    EXPECT_EQ("3", value);
    EXPECT_FALSE(store.SelectTable("Missing", false));
}

TEST_F(CFileSystemStorageTest, CommitWritesEverythingToTheTableSelectedLast) {
    WriteFile("Store", "Own=1\n");
    WriteFile("General.txt", "SensorID=S1\n");
    CFileSystemStorage store(Scratch(), "Store");
    ASSERT_TRUE(store.Init());
    ASSERT_TRUE(store.SelectTable("General", false));
    // A failed selection still changes the commit target: the text goes to a file "Missing",
    // without extension, while General.txt keeps its content.
    EXPECT_FALSE(store.SelectTable("Missing", false));
    ASSERT_TRUE(store.SetString("FPS", "30"));
    ASSERT_TRUE(store.Commit());
    EXPECT_EQ("Own=1\nSensorID=S1\nFPS=30\n", ReadFile(PathOf("Missing")));
    EXPECT_EQ("SensorID=S1\n", ReadFile(PathOf("General.txt")));

    CFileSystemStorage unselected(Scratch(), "Fresh");
    // Init fails because the file does not exist yet, but the store still takes records and Commit
    // creates the file.
    EXPECT_FALSE(unselected.Init());
    ASSERT_TRUE(unselected.SetString("Key", "value"));
    ASSERT_TRUE(unselected.Commit());
    EXPECT_EQ("Key=value\n", ReadFile(PathOf("Fresh")));
}

TEST_F(CFileSystemStorageTest, InitOfAFolderLoadsNothing) {
    boost::filesystem::create_directories(PathOf("folder"));
    WriteFile("folder/Key", "not=loaded\n");
    CFileSystemStorage store(Scratch(), "folder");
    // A folder of that name counts as success with no records; a name that does not exist is a
    // failure.
    EXPECT_TRUE(store.Init());
    std::string value;
    EXPECT_FALSE(store.GetString(value, "not"));
    CFileSystemStorage missing(Scratch(), "absent");
    EXPECT_FALSE(missing.Init());
}

TEST_F(CFileSystemStorageTest, FilesWithoutFinalLineEndDoNotMergeWithWhatFollows) {
    // Neither file ends in a line break. The store has to put one between the pieces, or "A=1" and
    // "B=2" would join into the single record "A=1B=2".
    WriteFile("Store", "A=1");
    WriteFile("General.txt", "B=2");
    CFileSystemStorage store(Scratch(), "Store");
    ASSERT_TRUE(store.Init());
    ASSERT_TRUE(store.SelectTable("General", false));
    ASSERT_TRUE(store.SetString("C", "3"));
    std::string value;
    EXPECT_TRUE(store.GetString(value, "A"));
    EXPECT_EQ("1", value);
    EXPECT_TRUE(store.GetString(value, "B"));
    EXPECT_EQ("2", value);
    ASSERT_TRUE(store.Commit());
    EXPECT_EQ("A=1\nB=2\nC=3\n", ReadFile(PathOf("General")));
}

TEST_F(CFileSystemStorageTest, RecordsCanBeAddedAfterReadingReachedTheEnd) {
    CFileSystemStorage& store = StoreWith("A=1");
    std::string key;
    std::string value;
    ASSERT_TRUE(store.GetNextRecord(key, value));
    ASSERT_FALSE(store.GetNextRecord(key, value));
    ASSERT_TRUE(store.SetString("B", "2"));
    // The position stayed at the old end, so the appended record comes next rather than A again.
    ASSERT_TRUE(store.GetNextRecord(key, value));
    EXPECT_EQ("B", key);
    EXPECT_EQ("2", value);
    // An empty file loads as an empty text that still accepts records.
    CFileSystemStorage& empty = StoreWith("");
    EXPECT_TRUE(empty.SetString("K", "v"));
    EXPECT_TRUE(empty.GetString(value, "K"));
}

TEST_F(CFileSystemStorageTest, ValuesRoundTripThroughCommitAndInit) {
    // Outer spaces, quotes, markup characters and UTF-8 bytes must come back byte for byte. A line
    // break is left out because a record is one line.
    const std::string value = "  <a & \"b\"> 'c' \xC3\xA4\xE2\x82\xAC  ";
    CFileSystemStorage store(Scratch(), "Store");
    ASSERT_TRUE(store.SetString("Key", value));
    ASSERT_TRUE(store.Commit());
    CFileSystemStorage loaded(Scratch(), "Store");
    ASSERT_TRUE(loaded.Init());
    std::string read;
    ASSERT_TRUE(loaded.GetString(read, "Key"));
    EXPECT_EQ(value, read);
}

TEST_F(CFileSystemStorageTest, CommitReportsFilesThatCannotBeWritten) {
    CFileSystemStorage noFolder(PathOf("missing/folder"), "Store");
    ASSERT_TRUE(noFolder.SetString("A", "1"));
    EXPECT_FALSE(noFolder.Commit());
    // The device accepts the open and fails the write, as a full disk would.
    CFileSystemStorage full("/dev", "full");
    ASSERT_TRUE(full.SetString("A", std::string(100000, 'x')));
    EXPECT_FALSE(full.Commit());
}

TEST_F(CFileSystemStorageTest, TablesCannotBeAddedOrNested) {
    CFileSystemStorage store(Scratch(), "Store");
    EXPECT_FALSE(store.AddTable("General"));
    EXPECT_FALSE(store.SelectTableInsertion("General", "Sub", false));
    EXPECT_EQ(Scratch(), store.GetStorageDir());
}

}  // namespace

TEST_F(CFileSystemStorageTest, InitRefusesAFifoWithoutWaiting) {
    // Opening a FIFO for reading normally blocks until a writer appears, and here none does, so a
    // plain open in Init would hang the test.
    ASSERT_EQ(0, ::mkfifo(PathOf("Store").c_str(), 0600));
    CFileSystemStorage store(Scratch(), "Store");
    EXPECT_FALSE(store.Init());
}

// The huge file is refused from its size: reading it would not end within the test.
TEST_F(CFileSystemStorageTest, FilesOverTheLimitAreRefusedUnread) {
    // One byte over checks the boundary; 1 << 40 is 1 TiB, for which off_t needs 64 bits.
    for (const off_t size : {off_t(CFileSystemStorage::MAX_FILE_SIZE) + 1, off_t(1) << 40}) {
        WriteSparseFile("Store", "Gain=5\n", size);
        WriteSparseFile("General.txt", "Mode=2\n", size);
        CFileSystemStorage store(Scratch(), "Store");
        EXPECT_FALSE(store.Init()) << size;
        EXPECT_FALSE(store.SelectTable("General", false)) << size;
        std::string value;
        EXPECT_FALSE(store.GetString(value, "Gain")) << size;
    }
    // The limit is inclusive: a file of exactly MAX_FILE_SIZE bytes loads.
    WriteSparseFile("Store", "Gain=5\n", CFileSystemStorage::MAX_FILE_SIZE);
    CFileSystemStorage store(Scratch(), "Store");
    ASSERT_TRUE(store.Init());
    std::string value;
    EXPECT_TRUE(store.GetString(value, "Gain"));
    EXPECT_EQ("5", value);
}
