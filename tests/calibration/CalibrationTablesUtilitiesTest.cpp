/*
 * Drives the static functions of CCalibrationTablesUtilities against real files and child
 * processes, and checks numeric result codes, folder contents, stderr text and what is left on
 * disk. The fixture builds an installation folder in the scratch area and points TOVARIX_PATH at
 * it, which decides where the archiver, the temporary folder and the default store are found.
 * Archive tests pack a small calibration with Compress or a directly started 7za, or read a
 * prepared archive, then hand the bytes to Decompress. The environment variable, the working
 * folder and the archive limits belong to the whole process, so the fixture sets the variable anew
 * for each test and a scope object restores the limits.
 */
#include <TovCommon/CalibrationTablesUtilities.h>

#include <boost/filesystem.hpp>
#include <gmock/gmock.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ScratchFolder.h"
#include "TestSources.h"

// POSIX leaves this variable for the program to declare itself. It is handed to the spawned child
// so that the child sees the same environment as the test.
extern char** environ;

using TovCommon::CCalibrationTablesUtilities;
namespace fs = boost::filesystem;

namespace {

// File names are appended directly to this string, so the slash at its end has to stay.
const std::string ARCHIVES = TovCommonTest::TestSourcePath("calibration/data/archives/");

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// vector instead of an error, because the stream iterator is at its end at once; a caller then
// fails later, at its own check of the bytes.
std::vector<char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a program found along PATH with an argument vector; its exit status, -1 when it did not run.
int RunProgram(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    // The spawn call wants pointers to writable, null-terminated strings, while the words passed
    // in are const. The copies supply that storage; the vector must not grow once pointers into it
    // have been taken, and it must live until the spawn call is done.
    std::vector<std::string> copies = words;
    for (std::string& word : copies) {
        argv.push_back(&word[0]);
    }
    // The argument vector has to end with a null pointer, as the spawn call has no other way to
    // find its end. The caller must pass at least the program's name, since the first word is what
    // is searched for along PATH.
    argv.push_back(nullptr);
    pid_t child = -1;
    // The call returns an error number directly and does not report through errno. POSIX also
    // allows a program that cannot be started to show up as a child with exit status 127, so
    // callers compare with 0 and not just with -1.
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal is reported
    // as -1 as well. Waiting here also makes sure that the archive is completely written before a
    // test reads it.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Shared fixture of the tests. mInstallation always names the folder that TOVARIX_PATH was last
// pointed at by Install, and TempFolder is derived from it, so a test that calls Install again
// moves both together.
class CCalibrationTablesUtilitiesTest : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        // The base fixture is set up first because Install gets its folder from PathOf.
        ScratchFolderTest::SetUp();
        Install(PathOf("install"));
    }

    // Lays out an installation folder whose bin/7za is the system's archiver and points TOVARIX_PATH at it.
    void Install(const std::string& installation) {
        mInstallation = installation;
        fs::create_directories(installation + "/bin");
        // The link is made whether or not the system has that archiver, so it may point nowhere.
        // Creating it throws if the name is already taken, so Install needs a folder that does not
        // have a bin/7za yet.
        fs::create_symlink("/usr/bin/7za", installation + "/bin/7za");
        ::setenv("TOVARIX_PATH", installation.c_str(), 1);
    }

    // Gives only the path and creates nothing. Tests that need the folder before the first
    // Compress or Decompress make it themselves.
    std::string TempFolder() const { return mInstallation + "/Tovarix"; }

    // A calibration folder with tables, a nested folder and two work folders that copies leave out.
    std::string MakeCalibration(const std::string& relative) {
        WriteFile(relative + "/SystemParameters.yml", "version: 1\n");
        // The length is passed explicitly because the first byte is a null: built from the bare
        // literal, the string would be empty and the binary content would never be tested.
        WriteFile(relative + "/table.bin", std::string("\x00\x01\x02\xff", 4));
        WriteFile(relative + "/sub/deep.bin", "deep");
        WriteFile(relative + "/Debug/junk.txt", "junk");
        WriteFile(relative + "/sub/Intermediate_data/junk.txt", "junk");
        // HW stays empty on purpose: it shows that a copy or an archive keeps folders that hold no
        // files.
        fs::create_directories(PathOf(relative + "/HW"));
        return PathOf(relative);
    }

    // Removes exact entries only, so a folder and each thing inside it must be named separately.
    // An entry that is not there is ignored, and the order of the rest is kept, which lets the
    // result be compared with a sorted listing.
    static std::vector<std::string> Without(std::vector<std::string> contents,
                                            const std::vector<std::string>& left) {
        for (const std::string& entry : left) {
            contents.erase(std::remove(contents.begin(), contents.end(), entry), contents.end());
        }
        return contents;
    }

    // What a copy of MakeCalibration's folder holds.
    static std::vector<std::string> CopiedCalibration() {
        // The order is that of GetFolderContents, by byte value: capitals come before small
        // letters, and a folder comes before its contents. Debug and sub/Intermediate_data are
        // missing because copies skip them, while sub itself stays.
        return {"HW", "SystemParameters.yml", "sub", "sub/deep.bin", "table.bin"};
    }

    std::string mInstallation;
};

// --- Metadata ---

TEST_F(CCalibrationTablesUtilitiesTest, SaveMetaDataIntoMissingFolderReturns18) {
    // The folder has to exist beforehand: saving reports 18 and does not create it as a side
    // effect.
    EXPECT_EQ(18, CCalibrationTablesUtilities::SaveMetaData(PathOf("missing"), "S1", 5, 1, 2));
    EXPECT_FALSE(fs::exists(PathOf("missing")));
}

TEST_F(CCalibrationTablesUtilitiesTest, SaveMetaDataReplacesOlderFileCompletely) {
    WriteFile("c/MetaData.txt", "SensorID=old\nSWRevision=1\nCCDVersion=1\nPCDVersion=1\nextra=line\nmore\n");
    // The numbers are the largest values of 64 and 32 unsigned bits, so a detour through a signed
    // or narrower type would change the text. The older file has two more lines than the new one,
    // which shows that nothing of it survives behind the new content.
    ASSERT_EQ(0, CCalibrationTablesUtilities::SaveMetaData(PathOf("c"), "S1", 18446744073709551615UL, 7,
                                                           4294967295U));
    EXPECT_EQ("SensorID=S1\nSWRevision=18446744073709551615\nCCDVersion=7\nPCDVersion=4294967295\n",
              ReadFile(PathOf("c/MetaData.txt")));
}

TEST_F(CCalibrationTablesUtilitiesTest, MetaDataRoundTripsAndChecksExpectedSensor) {
    fs::create_directories(PathOf("c"));
    ASSERT_EQ(0, CCalibrationTablesUtilities::SaveMetaData(PathOf("c"), "Sensor 7", 42, 3, 9));

    // The sensor id is both input and output. Empty, as here, it accepts whatever the file says
    // and receives it; filled, it is the id the file must carry.
    std::string sensorId;
    unsigned long revision = 0;
    unsigned int ccd = 0;
    unsigned int pcd = 0;
    ASSERT_EQ(0, CCalibrationTablesUtilities::LoadMetaData(PathOf("c"), sensorId, revision, ccd, pcd));
    EXPECT_EQ("Sensor 7", sensorId);
    EXPECT_EQ(42u, revision);
    EXPECT_EQ(3u, ccd);
    EXPECT_EQ(9u, pcd);

    std::string expected = "Sensor 8";
    // Reset to 0 so that a write would show: the file holds 42, and the check below still finds 0.
    // A mismatch therefore returns 23 before the caller's values are changed.
    revision = 0;
    EXPECT_EQ(23, CCalibrationTablesUtilities::LoadMetaData(PathOf("c"), expected, revision, ccd, pcd));
    EXPECT_EQ("Sensor 8", expected);
    EXPECT_EQ(0u, revision);
}

// One metadata file and what reading it must give. The name becomes the end of the test's name, so
// it has to be unique and made of letters, digits or underscores. The text is a std::string
// because some rows build theirs at run time.
struct MetaDataCase {
    const char* name;
    std::string text;
    int result;
    const char* sensorId;
    unsigned long revision;
    unsigned int ccd;
    unsigned int pcd;
};

class CCalibrationTablesUtilitiesMetaDataFileTest : public CCalibrationTablesUtilitiesTest,
                                                    public ::testing::WithParamInterface<MetaDataCase> {};

TEST_P(CCalibrationTablesUtilitiesMetaDataFileTest, LoadMetaDataReadsLines) {
    const MetaDataCase& c = GetParam();
    WriteFile("c/MetaData.txt", c.text);
    std::string sensorId;
    // None of the files in the table contains 99, so a 99 in the results means that the reader
    // never wrote that value.
    unsigned long revision = 99;
    unsigned int ccd = 99;
    unsigned int pcd = 99;
    EXPECT_EQ(c.result, CCalibrationTablesUtilities::LoadMetaData(PathOf("c"), sensorId, revision, ccd, pcd));
    EXPECT_EQ(c.sensorId, sensorId);
    EXPECT_EQ(c.revision, revision);
    EXPECT_EQ(c.ccd, ccd);
    EXPECT_EQ(c.pcd, pcd);
}

// Lines are expected in a fixed order and stored one by one, so a failure keeps what was read
// before it: NoDigits fails at CCDVersion=x with 22 and leaves 5, 99, 99. A line with a wrong key
// or an unusable number gives 22, an absent or empty one 21. Digits may be followed by letters, so
// 12abc reads as 12, but 18446744073709551616 is one more than 64 bits hold. The two oversized
// files give 0 with all outputs untouched, so 0 alone does not prove that values were read.
INSTANTIATE_TEST_SUITE_P(
    Files, CCalibrationTablesUtilitiesMetaDataFileTest,
    ::testing::Values(
        MetaDataCase{"Plain", "SensorID=S\nSWRevision=5\nCCDVersion=6\nPCDVersion=7\n", 0, "S", 5, 6, 7},
        MetaDataCase{"CarriageReturns", "SensorID=S\r\nSWRevision=5\r\nCCDVersion=6\r\nPCDVersion=7\r\n", 0,
                     "S", 5, 6, 7},
        MetaDataCase{"EmptySensorId", "SensorID=\nSWRevision=5\nCCDVersion=6\nPCDVersion=7\n", 0, "", 5, 6,
                     7},
        MetaDataCase{"TrailingLetters", "SensorID=S\nSWRevision=12abc\nCCDVersion=6\nPCDVersion=7", 0, "S",
                     12, 6, 7},
        MetaDataCase{"ExtraEqualsIgnored", "SensorID=S=x\nSWRevision==5\nCCDVersion=6\nPCDVersion=7\n", 0,
                     "S", 5, 6, 7},
        MetaDataCase{"OtherOrder", "SWRevision=5\nSensorID=S\nCCDVersion=6\nPCDVersion=7\n", 22, "", 99, 99,
                     99},
        MetaDataCase{"KeyCase", "SensorID=S\nswrevision=5\nCCDVersion=6\nPCDVersion=7\n", 22, "S", 99, 99,
                     99},
        MetaDataCase{"NoDigits", "SensorID=S\nSWRevision=5\nCCDVersion=x\nPCDVersion=7\n", 22, "S", 5, 99,
                     99},
        MetaDataCase{"Overflow", "SensorID=S\nSWRevision=18446744073709551616\n", 22, "S", 99, 99, 99},
        MetaDataCase{"VersionBeyond32Bits", "SensorID=S\nSWRevision=5\nCCDVersion=4294967296\nPCDVersion=7\n",
                     22, "S", 5, 99, 99},
        MetaDataCase{"MissingLine", "SensorID=S\nSWRevision=5\nCCDVersion=6\n", 21, "S", 5, 6, 99},
        MetaDataCase{"EmptyLine", "SensorID=S\n\nCCDVersion=6\nPCDVersion=7\n", 21, "S", 99, 99, 99},
        MetaDataCase{"EmptyFile", "", 21, "", 99, 99, 99},
        // Beyond the reader's bounds the file is refused like one that cannot be opened.
        MetaDataCase{
            "LineBeyond64KiB",
            "SensorID=" + std::string(64 << 10, 'x') + "\nSWRevision=5\nCCDVersion=6\nPCDVersion=7\n", 0, "",
            99, 99, 99},
        MetaDataCase{"FileBeyond1MiB",
                     "SensorID=S\nSWRevision=5\nCCDVersion=6\nPCDVersion=7\n" + std::string(1 << 20, '\n'), 0,
                     "", 99, 99, 99}),
    [](const ::testing::TestParamInfo<MetaDataCase>& caseInfo) { return std::string(caseInfo.param.name); });

// Without a MetaData.txt the call still succeeds: both versions become 1, the sensor id keeps the
// caller's value, and the revision is searched for in the other files of the folder. The line
// found there may have blanks around the equals sign.
TEST_F(CCalibrationTablesUtilitiesTest, LoadMetaDataWithoutFileTakesRevisionFromOlderFile) {
    // A file that holds no revision at all. It competes with z_revision.txt: when it is listed
    // last, it turns the result into 0.
    WriteFile("c/a_table.bin", std::string(10000, 'x'));
    WriteFile("c/z_revision.txt", "SWRevision = 77\n");
    std::string sensorId = "kept";
    unsigned long revision = 5;
    unsigned int ccd = 9;
    unsigned int pcd = 9;
    ASSERT_EQ(0, CCalibrationTablesUtilities::LoadMetaData(PathOf("c"), sensorId, revision, ccd, pcd));
    EXPECT_EQ("kept", sensorId);
    EXPECT_EQ(1u, ccd);
    EXPECT_EQ(1u, pcd);
    // The last readable file in listing order decides.
    std::string last;
    // Directory iteration follows the file system's own order, not the alphabet. The test walks
    // the folder itself to learn which file comes last, instead of assuming that z_revision.txt
    // does.
    for (fs::directory_iterator entry(PathOf("c")), end; entry != end; ++entry) {
        last = entry->path().filename().string();
    }
    EXPECT_EQ(last == "z_revision.txt" ? 77u : 0u, revision);

    // With the competing file gone only one candidate is left, so 77 is expected whatever the
    // listing order is.
    fs::remove(PathOf("c/a_table.bin"));
    ASSERT_EQ(0, CCalibrationTablesUtilities::LoadMetaData(PathOf("c"), sensorId, revision, ccd, pcd));
    EXPECT_EQ(77u, revision);
}

// --- Folders ---

TEST_F(CCalibrationTablesUtilitiesTest, CreateOrEmptyDirEmptiesOrCreates) {
    WriteFile("full/a/b.txt", "x");
    EXPECT_EQ(0, CCalibrationTablesUtilities::CreateOrEmptyDir(PathOf("full")));
    EXPECT_TRUE(fs::is_directory(PathOf("full")));
    EXPECT_TRUE(fs::is_empty(PathOf("full")));
    EXPECT_EQ(0, CCalibrationTablesUtilities::CreateOrEmptyDir(PathOf("new")));
    EXPECT_TRUE(fs::is_directory(PathOf("new")));
    // Only the last folder of the path is created. A missing parent gives 10, so a mistyped path
    // does not grow a whole new tree.
    EXPECT_EQ(10, CCalibrationTablesUtilities::CreateOrEmptyDir(PathOf("no/parent")));
}

TEST_F(CCalibrationTablesUtilitiesTest, CopyCalibrationDirLeavesOutWorkFolders) {
    const std::string source = MakeCalibration("calib");
    // Together with Debug and Intermediate_data from MakeCalibration this covers four names that
    // copies skip, both at the top and inside sub. The expected listing is therefore the same as
    // without these files.
    WriteFile("calib/Distortion_rectification/x", "x");
    WriteFile("calib/sub/Intensity_balance/x", "x");
    ASSERT_TRUE(CCalibrationTablesUtilities::CopyCalibrationDir(source, PathOf("copy")));
    EXPECT_EQ(CopiedCalibration(), CCalibrationTablesUtilities::GetFolderContents(PathOf("copy")));
    EXPECT_EQ(std::string("\x00\x01\x02\xff", 4), ReadFile(PathOf("copy/table.bin")));

    // When the source itself is a work folder the call reports success but creates no target. A
    // caller cannot conclude from true that the target exists.
    EXPECT_TRUE(CCalibrationTablesUtilities::CopyCalibrationDir(PathOf("calib/Debug"), PathOf("debugcopy")));
    EXPECT_FALSE(fs::exists(PathOf("debugcopy")));
}

TEST_F(CCalibrationTablesUtilitiesTest, CopyCalibrationDirRefusesExistingTargetAndMissingSource) {
    const std::string source = MakeCalibration("calib");
    WriteFile("target/keep.txt", "keep");
    // An existing target is neither merged into nor emptied: the call fails and the file already
    // there is the only content afterwards.
    EXPECT_FALSE(CCalibrationTablesUtilities::CopyCalibrationDir(source, PathOf("target")));
    EXPECT_EQ(std::vector<std::string>{"keep.txt"},
              CCalibrationTablesUtilities::GetFolderContents(PathOf("target")));
    EXPECT_FALSE(CCalibrationTablesUtilities::CopyCalibrationDir(PathOf("missing"), PathOf("t2")));
    EXPECT_FALSE(fs::exists(PathOf("t2")));
}

TEST_F(CCalibrationTablesUtilitiesTest, CopyCalibrationDirTakesOnlyFilesAndFolders) {
    WriteFile("outside/secret.txt", "secret");
    WriteFile("calib/real.txt", "real");
    // Three sorts of link are planted: to a file, to a folder and to nothing. Each is left out
    // without making the copy fail, so content from outside the calibration cannot enter the copy
    // through a link.
    fs::create_symlink(PathOf("outside/secret.txt"), PathOf("calib/file_link"));
    fs::create_directory_symlink(PathOf("outside"), PathOf("calib/folder_link"));
    fs::create_symlink(PathOf("nowhere"), PathOf("calib/dangling"));
    // Copying a pipe's content would wait for a writer forever.
    ASSERT_EQ(0, ::mkfifo(PathOf("calib/pipe").c_str(), 0600));
    ASSERT_TRUE(CCalibrationTablesUtilities::CopyCalibrationDir(PathOf("calib"), PathOf("copy")));
    EXPECT_EQ(std::vector<std::string>{"real.txt"},
              CCalibrationTablesUtilities::GetFolderContents(PathOf("copy")));
}

TEST_F(CCalibrationTablesUtilitiesTest, GetFolderContentsListsEverythingSorted) {
    WriteFile("f/b/z.txt", "");
    WriteFile("f/B.txt", "");
    WriteFile("f/a.txt", "");
    fs::create_directories(PathOf("f/empty"));
    // The order is by byte value, so B.txt comes before a.txt, and the folder b comes directly
    // before b/z.txt. The empty folder is listed too.
    const std::vector<std::string> expected{"B.txt", "a.txt", "b", "b/z.txt", "empty"};
    EXPECT_EQ(expected, CCalibrationTablesUtilities::GetFolderContents(PathOf("f")));
    // A plain file and a missing path both give an empty list, just like an empty folder, so
    // callers that must tell these apart have to check the path themselves.
    EXPECT_TRUE(CCalibrationTablesUtilities::GetFolderContents(PathOf("f/a.txt")).empty());
    EXPECT_TRUE(CCalibrationTablesUtilities::GetFolderContents(PathOf("missing")).empty());
}

TEST_F(CCalibrationTablesUtilitiesTest, ChangeAverageTemperatureRewritesOnlyTheActualLine) {
    // The other lines are near misses: one holds a 25 that must stay, the other differs from the
    // wanted key only in the word in brackets. The text ends without a line break, and the
    // rewritten file gains one.
    const std::string path =
        WriteFile("t.ini", "Name=T25\nAverage Temperature (Actual)=25\nAverage Temperature (Required)=30");
    ASSERT_EQ(0, CCalibrationTablesUtilities::ChangeAverageTemperature(path, 30));
    EXPECT_EQ("Name=T25\nAverage Temperature (Actual)=30\nAverage Temperature (Required)=30\n",
              ReadFile(path));
    // This call works on the file that the first one wrote. It shows that the result can be
    // changed again, that a negative number is written with its sign, and that no second line
    // break is added at the end.
    ASSERT_EQ(0, CCalibrationTablesUtilities::ChangeAverageTemperature(path, -4));
    EXPECT_EQ("Name=T25\nAverage Temperature (Actual)=-4\nAverage Temperature (Required)=30\n",
              ReadFile(path));
}

TEST_F(CCalibrationTablesUtilitiesTest, ChangeAverageTemperatureFailures) {
    // Three causes have three codes: 6 when the file is missing, 8 when it has no line for the
    // actual temperature, and 7 when it cannot be read as a normal file of bounded lines.
    EXPECT_EQ(6, CCalibrationTablesUtilities::ChangeAverageTemperature(PathOf("missing.ini"), 1));
    const std::string path = WriteFile("t.ini", "Name=x\r\nAverage Temperature (Required)=30\r\n");
    EXPECT_EQ(8, CCalibrationTablesUtilities::ChangeAverageTemperature(path, 1));
    // The carriage returns are still there, so a file without the wanted line is left alone and
    // not written back in another form.
    EXPECT_EQ("Name=x\r\nAverage Temperature (Required)=30\r\n", ReadFile(path));
    // Opening a pipe for reading normally blocks until a writer comes. The call has to return 7
    // instead of hanging.
    const std::string fifo = PathOf("fifo.ini");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    EXPECT_EQ(7, CCalibrationTablesUtilities::ChangeAverageTemperature(fifo, 1));
    // The wanted line comes first and is fine, but the second line has 1048577 characters, one
    // more than 1 MiB. The call fails for the file as a whole instead of rewriting the part it
    // could read.
    const std::string longLine =
        WriteFile("long.ini", "Average Temperature (Actual)=25\n" + std::string(1u << 20, '#') + "x\n");
    EXPECT_EQ(7, CCalibrationTablesUtilities::ChangeAverageTemperature(longLine, 1));
}

// --- Archives ---

TEST_F(CCalibrationTablesUtilitiesTest, CompressRefusesFoldersItCannotName) {
    std::vector<unsigned char> bytes;
    std::string archivePath;
    EXPECT_EQ(1, CCalibrationTablesUtilities::Compress("", bytes, archivePath));
    EXPECT_EQ(1, CCalibrationTablesUtilities::Compress(PathOf("missing"), bytes, archivePath));
    // The root has no name of its own: its work copy would be the temporary folder itself.
    EXPECT_EQ(1, CCalibrationTablesUtilities::Compress("/", bytes, archivePath));
    // After three refusals the outputs are still as they were declared, so a caller does not
    // receive a path to an archive that was never made.
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(archivePath.empty());
}

TEST_F(CCalibrationTablesUtilitiesTest, CompressNeverTakesItsSourceForTheWorkCopy) {
    // A folder in the temporary folder would be its own work copy; a folder holding the temporary
    // folder would be copied into itself.
    MakeCalibration("install/Tovarix/calib");
    std::vector<unsigned char> bytes;
    std::string archivePath;
    EXPECT_EQ(5, CCalibrationTablesUtilities::Compress(TempFolder() + "/calib", bytes, archivePath));
    // The source must survive the refusal. Its work folders are taken out of the listing first, so
    // what is left can be compared with the tables that a calibration copy holds.
    EXPECT_EQ(
        CopiedCalibration(),
        Without(CCalibrationTablesUtilities::GetFolderContents(TempFolder() + "/calib"),
                {"Debug", "Debug/junk.txt", "sub/Intermediate_data", "sub/Intermediate_data/junk.txt"}));
    // Here the source contains the temporary folder, so copying it would meet its own growing
    // copy. The refusal comes before the copy is begun, as no install folder appears there.
    EXPECT_EQ(5, CCalibrationTablesUtilities::Compress(mInstallation, bytes, archivePath));
    EXPECT_FALSE(fs::exists(TempFolder() + "/install"));
    // Through a link the folder is still recognised.
    fs::create_directory_symlink(TempFolder(), PathOf("link"));
    EXPECT_EQ(5, CCalibrationTablesUtilities::Compress(PathOf("link/calib"), bytes, archivePath));
    EXPECT_TRUE(fs::exists(TempFolder() + "/calib/table.bin"));
}

TEST_F(CCalibrationTablesUtilitiesTest, CompressWithAFailingArchiverReturns4) {
    const std::string source = MakeCalibration("calib");
    // At this point the name is a link to the system's archiver. Without removing it first, the
    // write on the next line would go through the link to /usr/bin/7za.
    fs::remove(mInstallation + "/bin/7za");
    WriteFile("install/bin/7za", "#!/bin/sh\nexit 1\n");
    // Gives the owner all rights and nobody else any. The script must be executable, and it must
    // not be writable by group or others, because Compress would then refuse it and the 4 would
    // have another cause.
    fs::permissions(mInstallation + "/bin/7za", fs::owner_all);
    std::vector<unsigned char> bytes;
    std::string archivePath;
    EXPECT_EQ(4, CCalibrationTablesUtilities::Compress(source, bytes, archivePath));
}

// The archiver's whole account is kept for the caller: bounded however much it writes, per thread, and
// per call.
TEST_F(CCalibrationTablesUtilitiesTest, LastArchiverOutputHoldsWhatTheArchiverWrote) {
    const std::string source = MakeCalibration("calib");
    fs::remove(mInstallation + "/bin/7za");
    WriteFile("install/bin/7za",
              "#!/bin/sh\nhead -c 1048576 /dev/zero | tr '\\0' x\necho 'ERROR: disk on fire' >&2\nexit 2\n");
    fs::permissions(mInstallation + "/bin/7za", fs::owner_all);
    std::vector<unsigned char> bytes;
    std::string archivePath;
    testing::internal::CaptureStderr();
    EXPECT_EQ(4, CCalibrationTablesUtilities::Compress(source, bytes, archivePath));
    // Only the line beginning with ERROR is passed on to the user; the flood of letters is not
    // printed.
    EXPECT_EQ("ERROR: disk on fire\n", testing::internal::GetCapturedStderr());
    const std::string output = CCalibrationTablesUtilities::LastArchiverOutput();
    EXPECT_EQ(0u, output.rfind("archiver run: " + mInstallation + "/bin/7za a -tzip ", 0))
        << output.substr(0, 200);
    // Of the 1048576 letters 65536 are kept, and the error line after them is still complete. A
    // cut that dropped the end of the account would lose the very line that explains the failure.
    EXPECT_THAT(output, testing::EndsWith(" -y (exit status 2)\n" + std::string(65536, 'x') +
                                          "\nERROR: disk on fire\n"));

    // The start text differs from the expected empty string, so the check also proves that the
    // thread ran and stored its answer. Joining before the comparison makes the read of the shared
    // string well ordered.
    std::string seenByAnotherThread = "not read";
    std::thread([&seenByAnotherThread] {
        seenByAnotherThread = CCalibrationTablesUtilities::LastArchiverOutput();
    }).join();
    EXPECT_EQ("", seenByAnotherThread);

    // A call that runs no archiver shows nothing of the call before.
    EXPECT_EQ(1, CCalibrationTablesUtilities::Compress(PathOf("missing"), bytes, archivePath));
    EXPECT_EQ("", CCalibrationTablesUtilities::LastArchiverOutput());
}

TEST_F(CCalibrationTablesUtilitiesTest, CompressFallsBackToTheDistributionArchiver) {
    if (!fs::exists("/usr/bin/7za")) {
        GTEST_SKIP() << "no /usr/bin/7za on this machine";
    }
    const std::string source = MakeCalibration("calib");
    // Takes away the installation's archiver, so that success can only come from the second place,
    // /usr/bin/7za.
    fs::remove(mInstallation + "/bin/7za");
    std::vector<unsigned char> bytes;
    std::string archivePath;
    ASSERT_EQ(0, CCalibrationTablesUtilities::Compress(source, bytes, archivePath));
    EXPECT_EQ("PK", std::string(bytes.begin(), bytes.begin() + 2));
}

TEST_F(CCalibrationTablesUtilitiesTest, CompressedFolderUnpacksIntoSensorStore) {
    const std::string source = MakeCalibration("calib");
    std::vector<unsigned char> bytes;
    std::string archivePath;
    // A trailing separator still names the folder "calib".
    ASSERT_EQ(0, CCalibrationTablesUtilities::Compress(source + "/", bytes, archivePath));
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ("PK", std::string(bytes.begin(), bytes.begin() + 2));  // ZIP despite the name
    // The archive stays where callers look for it; the work copy went with the call's work folder.
    EXPECT_EQ(TempFolder() + "/Camera.7z", archivePath);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ReadFile(archivePath));
    // The published archive is the only thing left, which also proves that the work folder of the
    // call was removed.
    EXPECT_EQ(std::vector<std::string>{"Camera.7z"},
              CCalibrationTablesUtilities::GetFolderContents(TempFolder()));

    std::string result;
    // The target folder's name is made from the sensor id, an underscore and the folder name in
    // the archive: S1 and calib give S1_calib. The slash after the source above must not end up as
    // an empty name there.
    ASSERT_EQ(0, CCalibrationTablesUtilities::Decompress(result, reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<unsigned int>(bytes.size()), "S1", 314,
                                                         PathOf("store")));
    EXPECT_EQ(PathOf("store/S1_calib"), result);
    std::vector<std::string> expected = CopiedCalibration();
    // Position 1 is where the new file belongs in byte order, after HW and before
    // SystemParameters.yml. The archive had no metadata, so unpacking writes it.
    expected.insert(expected.begin() + 1, "MetaData.txt");
    EXPECT_EQ(expected, CCalibrationTablesUtilities::GetFolderContents(result));
    EXPECT_EQ(std::string("\x00\x01\x02\xff", 4), ReadFile(result + "/table.bin"));
    // The sensor id and the revision 314 come from the caller. The two versions fall back to 1, as
    // nothing in the archive states them.
    EXPECT_EQ("SensorID=S1\nSWRevision=314\nCCDVersion=1\nPCDVersion=1\n",
              ReadFile(result + "/MetaData.txt"));

    // Unpacking again replaces the earlier copy.
    WriteFile("store/S1_calib/stale.txt", "stale");
    // This form has no result path to fill and otherwise installs to the same place. The stale
    // file shows whether the folder is replaced or only written over: merging would keep it.
    ASSERT_EQ(0, CCalibrationTablesUtilities::Decompress(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<unsigned int>(bytes.size()), "S1", 315,
                                                         PathOf("store")));
    EXPECT_FALSE(fs::exists(PathOf("store/S1_calib/stale.txt")));
}

TEST_F(CCalibrationTablesUtilitiesTest, CompressReplacesWhateverLiesWhereTheArchiveGoes) {
    const std::string first = MakeCalibration("first");
    const std::string second = MakeCalibration("second");
    const std::string published = TempFolder() + "/Camera.7z";
    std::vector<unsigned char> bytes;
    std::string archivePath;
    // A link there is replaced, never written through.
    const std::string victim = WriteFile("victim.txt", "victim");
    fs::create_directories(TempFolder());
    fs::create_symlink(victim, published);
    ASSERT_EQ(0, CCalibrationTablesUtilities::Compress(first, bytes, archivePath));
    EXPECT_EQ("victim", ReadFile(victim));
    // The status is taken without following links. A plain check would also accept a link to a
    // regular file, which is the case that must not remain.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(published)));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ReadFile(published));

    // A later call's archive takes the place of the earlier one.
    std::vector<unsigned char> secondBytes;
    ASSERT_EQ(0, CCalibrationTablesUtilities::Compress(second, secondBytes, archivePath));
    EXPECT_EQ(std::string(secondBytes.begin(), secondBytes.end()), ReadFile(published));

    // A folder in its place cannot be replaced: the call fails with its outputs unchanged.
    fs::remove(published);
    // The folder is not empty, so neither a rename over it nor a simple removal can succeed.
    fs::create_directories(published + "/inside");
    // Both outputs start with recognisable values, so the checks below can tell an untouched
    // output from one that was cleared or filled before the failure.
    std::vector<unsigned char> untouched{'x'};
    std::string untouchedPath = "unchanged";
    testing::internal::CaptureStderr();
    EXPECT_EQ(9, CCalibrationTablesUtilities::Compress(first, untouched, untouchedPath));
    EXPECT_THAT(
        testing::internal::GetCapturedStderr(),
        testing::StartsWith("ERROR: Compress cannot put the archive in place at \"" + published + "\""));
    EXPECT_EQ(std::vector<unsigned char>{'x'}, untouched);
    EXPECT_EQ("unchanged", untouchedPath);
    // Exactly the blocking folder and its content remain: the failed call removed its own work
    // folder and the archive it could not publish.
    EXPECT_EQ((std::vector<std::string>{"Camera.7z", "Camera.7z/inside"}),
              CCalibrationTablesUtilities::GetFolderContents(TempFolder()));
}

// Packers running at once each get their own archive, and the published file, read right after a call,
// is always one whole archive that some call returned.
TEST_F(CCalibrationTablesUtilitiesTest, PackersAtOnceEachGetTheirOwnWholeArchive) {
    constexpr int ROUNDS = 8;
    // What one call returned, together with the published file as it was read directly afterwards.
    // The result starts at -1 so that a call that never completed cannot pass as success.
    struct Packed {
        int result = -1;
        std::vector<unsigned char> bytes;
        std::string archivePath;
        std::string readRightAfter;
    };
    const std::string names[2] = {"calA", "calB"};
    std::vector<Packed> packed[2];
    std::vector<std::thread> packers;
    for (int i = 0; i < 2; ++i) {
        const std::string source = MakeCalibration(names[i]);
        WriteFile(names[i] + "/large.bin", std::string(1u << 20, static_cast<char>('a' + i)));
        // Each thread appends only to its own element of the array, so no lock is needed. The
        // source path is captured by value because it ends with the loop pass, while the thread
        // goes on.
        packers.emplace_back([&packed, i, source] {
            for (int round = 0; round < ROUNDS; ++round) {
                Packed call;
                call.result = CCalibrationTablesUtilities::Compress(source, call.bytes, call.archivePath);
                std::ifstream in(call.archivePath, std::ios::binary);
                call.readRightAfter.assign(std::istreambuf_iterator<char>(in),
                                           std::istreambuf_iterator<char>());
                packed[i].push_back(std::move(call));
            }
        });
    }
    for (std::thread& packer : packers) {
        packer.join();
    }
    // Gathered only after both threads have ended. A file read after one thread's call may be the
    // other's archive, so the comparison needs the results of both.
    std::vector<std::string> returned;
    for (const auto& calls : packed) {
        for (const Packed& call : calls) {
            returned.emplace_back(call.bytes.begin(), call.bytes.end());
        }
    }
    for (int i = 0; i < 2; ++i) {
        for (const Packed& call : packed[i]) {
            ASSERT_EQ(0, call.result);
            const std::string bytes(call.bytes.begin(), call.bytes.end());
            // A ZIP stores entry names as plain text even when the contents are compressed, so a
            // search of the bytes shows whose files are inside. An archive that also holds the
            // other folder's name would mean that the two calls shared a work copy.
            EXPECT_NE(std::string::npos, bytes.find(names[i] + "/large.bin"));
            EXPECT_EQ(std::string::npos, bytes.find(names[1 - i] + "/"));
            EXPECT_EQ(TempFolder() + "/Camera.7z", call.archivePath);
            // The file need not equal this call's own bytes, since the other thread may have
            // published in between. It has to equal some returned archive completely; a
            // half-written or mixed file matches none of them.
            EXPECT_NE(returned.end(), std::find(returned.begin(), returned.end(), call.readRightAfter))
                << "the file read right after the call is not a whole archive of any call ("
                << call.readRightAfter.size() << " bytes)";
        }
    }
}

TEST_F(CCalibrationTablesUtilitiesTest, DecompressKeepsArchiveMetadataAndUsesCallersRevision) {
    // The folder name starts with the sensor id used below, which decides whether unpacking puts
    // the id in front again.
    const std::string source = MakeCalibration("S9_cal");
    ASSERT_EQ(0, CCalibrationTablesUtilities::SaveMetaData(source, "S9", 1, 4, 5));
    std::vector<unsigned char> bytes;
    std::string archivePath;
    ASSERT_EQ(0, CCalibrationTablesUtilities::Compress(source, bytes, archivePath));

    std::string result;
    ASSERT_EQ(0, CCalibrationTablesUtilities::Decompress(result, reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<unsigned int>(bytes.size()), "S9", 2,
                                                         PathOf("store")));
    // The folder name already begins with the sensor id, so it is kept.
    EXPECT_EQ(PathOf("store/S9_cal"), result);
    // The revision 1 saved in the archive gives way to the caller's 2, while the versions 4 and 5
    // are taken from the archive.
    EXPECT_EQ("SensorID=S9\nSWRevision=2\nCCDVersion=4\nPCDVersion=5\n", ReadFile(result + "/MetaData.txt"));

    // With no sensor id given, the archive's own id is kept.
    ASSERT_EQ(0, CCalibrationTablesUtilities::Decompress(result, reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<unsigned int>(bytes.size()), "", 3,
                                                         PathOf("store2")));
    EXPECT_EQ("SensorID=S9\nSWRevision=3\nCCDVersion=4\nPCDVersion=5\n", ReadFile(result + "/MetaData.txt"));
}

// Another user who owns the temporary folder could swap each new work folder for a link to a folder of
// his own, and so install his calibration. Neither call works there, nor leaves anything behind.
TEST_F(CCalibrationTablesUtilitiesTest, TemporaryFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give the temporary folder to another user";
    }
    const std::string source = MakeCalibration("S9_cal");
    ASSERT_EQ(0, CCalibrationTablesUtilities::SaveMetaData(source, "S9", 1, 4, 5));
    std::vector<unsigned char> bytes;
    std::string archivePath;
    // The archive is made while the temporary folder is still in order. Decompress then gets valid
    // bytes below, so its failure can only come from the folder.
    ASSERT_EQ(0, CCalibrationTablesUtilities::Compress(source, bytes, archivePath));
    fs::remove_all(TempFolder());
    fs::create_directory(TempFolder());
    // Writable by everyone with the sticky bit, as system temporary folders usually are. The
    // expected message names the owner as the reason, not the mode.
    ASSERT_EQ(0, ::chmod(TempFolder().c_str(), 01777));
    ASSERT_EQ(0, ::chown(TempFolder().c_str(), 65534, 65534));

    const std::string refusal = "the temporary folder is refused: " + TempFolder() +
                                " belongs to another user (uid 65534): another user could replace what is "
                                "created in it";
    std::string result;
    testing::internal::CaptureStderr();
    EXPECT_EQ(8, CCalibrationTablesUtilities::Decompress(result, reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<unsigned int>(bytes.size()), "S9", 2,
                                                         PathOf("store")));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("ERROR: Decompress: " + refusal));
    EXPECT_FALSE(fs::exists(PathOf("store")));

    testing::internal::CaptureStderr();
    EXPECT_EQ(8, CCalibrationTablesUtilities::Compress(source, bytes, archivePath));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("ERROR: Compress: " + refusal));
    // The refusal comes before a work folder or an archive is created, so the folder is still
    // empty after both calls.
    EXPECT_TRUE(fs::is_empty(TempFolder()));
}

TEST_F(CCalibrationTablesUtilitiesTest, DecompressRefusesSensorMismatchAndMissingSensor) {
    const std::string source = MakeCalibration("calib");
    ASSERT_EQ(0, CCalibrationTablesUtilities::SaveMetaData(source, "S2", 1, 1, 1));
    std::vector<unsigned char> withMeta;
    std::string archivePath;
    ASSERT_EQ(0, CCalibrationTablesUtilities::Compress(source, withMeta, archivePath));
    std::string result;
    // The archive says S2 and the caller says S1. Neither is preferred: the call returns 23 and
    // installs nothing.
    EXPECT_EQ(23, CCalibrationTablesUtilities::Decompress(
                      result, reinterpret_cast<const char*>(withMeta.data()),
                      static_cast<unsigned int>(withMeta.size()), "S1", 1, PathOf("store")));
    // A refused calibration is never installed, and its hidden build folder is gone.
    EXPECT_TRUE(result.empty());
    // The store itself does exist, since the emptiness check would throw for a missing path. Only
    // what was being built in it has been removed.
    EXPECT_TRUE(fs::is_empty(PathOf("store")));

    // Now neither the archive nor the caller names a sensor, so there is no id to install under.
    // The result is the same 23 as for a mismatch.
    fs::remove(source + "/MetaData.txt");
    std::vector<unsigned char> withoutMeta;
    ASSERT_EQ(0, CCalibrationTablesUtilities::Compress(source, withoutMeta, archivePath));
    result.clear();
    EXPECT_EQ(23, CCalibrationTablesUtilities::Decompress(
                      result, reinterpret_cast<const char*>(withoutMeta.data()),
                      static_cast<unsigned int>(withoutMeta.size()), "", 1, PathOf("store")));
    EXPECT_TRUE(result.empty());
    EXPECT_TRUE(fs::is_empty(PathOf("store")));
}

TEST_F(CCalibrationTablesUtilitiesTest, DecompressEarlyFailures) {
    // A real byte is passed so that the pointer is valid and the length of 0 is the only reason
    // for the refusal.
    const char byte = 'x';
    std::string result = "unchanged";
    fs::remove(mInstallation + "/bin/7za");
    // An empty buffer is refused before the archiver is looked for.
    EXPECT_EQ(6, CCalibrationTablesUtilities::Decompress(result, &byte, 0, "S", 1, PathOf("store")));
    EXPECT_EQ("unchanged", result);
    EXPECT_FALSE(fs::exists(PathOf("store")));
}

TEST_F(CCalibrationTablesUtilitiesTest, ArchiverIsLookedForAtFixedPlacesOnly) {
    // The order matters: the installation's archiver is listed before the system's. The extra
    // brackets keep the macro from splitting the list at its comma.
    EXPECT_EQ((std::vector<std::string>{mInstallation + "/bin/7za", "/usr/bin/7za"}),
              CCalibrationTablesUtilities::ArchiverPlaces());
    // Without an installation only the system's archiver: neither the working folder nor PATH.
    ::unsetenv("TOVARIX_PATH");
    ASSERT_EQ(0, ::chdir(Scratch().c_str()));
    EXPECT_EQ(std::vector<std::string>{"/usr/bin/7za"}, CCalibrationTablesUtilities::ArchiverPlaces());
}

TEST_F(CCalibrationTablesUtilitiesTest, ArchiverInTheWorkingFolderIsNeverRun) {
    // Whoever can write to the working folder must not choose the program that runs.
    WriteFile("7za", "#!/bin/sh\ntouch " + PathOf("PLANTED_RAN") + "\nexit 0\n");
    fs::permissions(PathOf("7za"), fs::owner_all);
    ::unsetenv("TOVARIX_PATH");
    ASSERT_EQ(0, ::chdir(Scratch().c_str()));
    const std::string garbage = "neither a zip nor a 7z archive";
    testing::internal::CaptureStderr();
    const int result = CCalibrationTablesUtilities::Decompress(
        garbage.data(), static_cast<unsigned int>(garbage.size()), "S", 1, PathOf("store"));
    // Ends the capture and drops the text, which depends on whether the machine has an archiver.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(PathOf("PLANTED_RAN")));
    // The system's archiver, when there is one, reads it and says it is no archive.
    EXPECT_EQ(fs::exists("/usr/bin/7za") ? 4 : 2, result);
}

// Compress and Decompress refuse an archiver that another user could change: it would run with the
// caller's rights.
TEST_F(CCalibrationTablesUtilitiesTest, ArchiverThatAnotherUserCanChangeIsRefused) {
    if (!fs::exists("/usr/bin/7za")) {
        GTEST_SKIP() << "no /usr/bin/7za on this machine";
    }
    const std::string source = MakeCalibration("calib");
    const std::string bin = mInstallation + "/bin";
    const std::string archiver = bin + "/7za";
    const std::string elsewhere = PathOf("elsewhere/7za");
    const std::string ran = PathOf("ARCHIVER_RAN");
    // The script leaves a mark and then turns into the real archiver with the same arguments. The
    // mark shows whether it was run at all, and accepted cases still produce a real archive.
    const std::string wrapper = "#!/bin/sh\ntouch " + ran + "\nexec /usr/bin/7za \"$@\"\n";
    WriteFile("elsewhere/7za", wrapper);
    // An ASSERT can only be used in a function that returns nothing, and it leaves just that
    // function. A failed chmod is therefore reported with its path, but the row goes on.
    const auto setMode = [](const std::string& path, mode_t mode) {
        ASSERT_EQ(0, ::chmod(path.c_str(), mode)) << path;
    };
    // Makes the archiver a link and sets the mode on the file behind it. The expected message
    // names that file, so the check has to look at the target and not at the link.
    const auto linkElsewhere = [&](mode_t mode) {
        fs::remove(archiver);
        fs::create_symlink(elsewhere, archiver);
        setMode(elsewhere, mode);
    };
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string problem;  // what the message says after the archiver; empty: the archiver is accepted
    };
    // The sticky bit separates two rows: mode 1777 is accepted on the installation folder but
    // refused on bin, the folder that holds the archiver. Rows with an empty problem guard against
    // a check that refuses too much, such as any link at all.
    const std::vector<Case> cases = {
        {"file writable by every user", [&] { setMode(archiver, 0777); },
         archiver + " may be written by every user (mode 0777)"},
        {"file writable by its group", [&] { setMode(archiver, 0775); },
         archiver + " may be written by its group (mode 0775)"},
        {"own folder writable by every user", [&] { setMode(bin, 0777); },
         bin + " may be written by every user (mode 0777)"},
        {"own folder sticky and writable by every user", [&] { setMode(bin, 01777); },
         bin + " may be written by every user (mode 1777)"},
        {"folder above writable by every user", [&] { setMode(mInstallation, 0777); },
         mInstallation + " may be written by every user (mode 0777)"},
        {"folder above sticky and writable by every user", [&] { setMode(mInstallation, 01777); }, ""},
        {"link to a file writable by every user", [&] { linkElsewhere(0777); },
         elsewhere + " may be written by every user (mode 0777)"},
        {"link to a safe file", [&] { linkElsewhere(0755); }, ""},
        // Only root can give a file away; otherwise the file stays the caller's and is accepted.
        {"file owned by another user",
         [&] {
             if (root) {
                 ASSERT_EQ(0, ::chown(archiver.c_str(), 65534, 65534));
             }
         },
         root ? archiver + " belongs to another user (uid 65534)" : ""},
    };
    const std::string garbage = "neither a zip nor a 7z archive";
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        // Each row starts from the same state, whatever the row before did. The archiver is
        // removed first because it may be a link by now, and writing to it would then change the
        // file elsewhere. The modes are set again for the same reason.
        fs::remove(archiver);
        WriteFile("install/bin/7za", wrapper);
        setMode(archiver, 0755);
        setMode(bin, 0755);
        setMode(mInstallation, 0755);
        // Removes the mark of an earlier accepted row, which would otherwise look like a run in
        // this one.
        fs::remove(ran);
        row.arrange();

        std::vector<unsigned char> bytes;
        std::string archivePath;
        testing::internal::CaptureStderr();
        const int packed = CCalibrationTablesUtilities::Compress(source, bytes, archivePath);
        const std::string packErrors = testing::internal::GetCapturedStderr();
        if (row.problem.empty()) {
            EXPECT_EQ(0, packed) << packErrors;
            EXPECT_TRUE(fs::exists(ran));
            continue;
        }
        // The system's archiver exists here, as checked at the start, yet the call fails. A
        // refused archiver is not quietly replaced by the next place in the list.
        EXPECT_EQ(4, packed);
        const std::string message =
            "refused the archiver \"" + archiver + "\": " + row.problem +
            ": another user could change what runs; let only root or the running user "
            "own it and write to it (chown root, chmod go-w)\n";
        EXPECT_EQ("ERROR: Compress " + message, packErrors);
        testing::internal::CaptureStderr();
        // Garbage is enough here: the 2 shows that the archiver is judged before the data is
        // looked at, since unreadable data gives 4.
        EXPECT_EQ(2, CCalibrationTablesUtilities::Decompress(
                         garbage.data(), static_cast<unsigned int>(garbage.size()), "S", 1, PathOf("store")));
        EXPECT_EQ("ERROR: Decompress " + message, testing::internal::GetCapturedStderr());
        EXPECT_FALSE(fs::exists(ran));
    }
}

TEST_F(CCalibrationTablesUtilitiesTest, DecompressOfGarbageReturns4) {
    const std::string garbage = "this is neither a zip nor a 7z archive";
    std::string result;
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        4, CCalibrationTablesUtilities::Decompress(
               result, garbage.data(), static_cast<unsigned int>(garbage.size()), "S", 1, PathOf("store")));
    // One line naming the cause, not the archiver's account of both attempts; the archive lies in the
    // call's own work folder.
    EXPECT_THAT(
        testing::internal::GetCapturedStderr(),
        testing::MatchesRegex("ERROR: Decompress cannot read \"" + TempFolder() +
                              "/calib-work-[0-9]+-[A-Za-z0-9]{6}/Camera.7z\" as a ZIP or 7z archive\n"));
    // The archiver's account of both listing attempts is kept for a caller that wants it.
    const std::string runs = CCalibrationTablesUtilities::LastArchiverOutput();
    // Data of unknown type is listed first as ZIP and then as 7z. Both attempts fail, so no
    // extraction command may appear in the account.
    EXPECT_THAT(runs, testing::HasSubstr("/bin/7za l -slt -tzip "));
    EXPECT_THAT(runs, testing::HasSubstr("/bin/7za l -slt -t7z "));
    EXPECT_THAT(runs, testing::Not(testing::HasSubstr("/bin/7za x ")));
    EXPECT_TRUE(result.empty());
    EXPECT_TRUE(fs::is_empty(TempFolder()));
}

TEST_F(CCalibrationTablesUtilitiesTest, FailedExtractionPrintsTheArchiversCauseInOneLine) {
    // A stored (uncompressed) entry with one byte changed: the listing reads, the extraction fails its CRC.
    const std::string text(400, 'c');
    WriteFile("made/calib/file.txt", text);
    ASSERT_EQ(0, ::chdir(PathOf("made").c_str()));
    // -mx0 stores the file without compression, and -bso0 silences the archiver's normal output.
    // The working folder is changed before so that the entry is named calib/file.txt.
    ASSERT_EQ(0, RunProgram({"7za", "a", "-tzip", "-mx0", "-bso0", PathOf("stored.zip"), "calib"}));
    std::vector<char> bytes = ReadBytes(PathOf("stored.zip"));
    // The stored text appears unchanged in the archive, so it can be found by a plain search.
    const auto content = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    ASSERT_NE(bytes.end(), content);
    // Replaces one letter in the middle and changes no length. All offsets and headers still fit,
    // and only the checksum of the content disagrees.
    content[200] = 'X';

    testing::internal::CaptureStderr();
    EXPECT_EQ(4, CCalibrationTablesUtilities::Decompress(
                     bytes.data(), static_cast<unsigned int>(bytes.size()), "S", 1, PathOf("store")));
    // The archive and the extraction folder lie in the call's own work folder.
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::MatchesRegex(
                    "ERROR: CRC Failed : calib/file.txt\nERROR: Decompress command failed " + mInstallation +
                    "/bin/7za x -tzip " + TempFolder() + "/calib-work-[0-9]+-[A-Za-z0-9]{6}/Camera.7z -o" +
                    TempFolder() + "/calib-work-[0-9]+-[A-Za-z0-9]{6}/Decompress/ -y\n"));
}

// Sets the process's archive limits for one test and restores the previous ones.
class ScopedArchiveLimits {
public:
    // The old limits are copied in the initialiser list, before the body sets the new ones; the
    // other way round the new limits would be saved as the old.
    explicit ScopedArchiveLimits(const CCalibrationTablesUtilities::CArchiveLimits& limits)
        : mSaved(CCalibrationTablesUtilities::GetArchiveLimits()) {
        CCalibrationTablesUtilities::SetArchiveLimits(limits);
    }
    // Runs also when a failed ASSERT leaves the test early, so tightened limits do not reach later
    // tests in the same process.
    ~ScopedArchiveLimits() { CCalibrationTablesUtilities::SetArchiveLimits(mSaved); }

private:
    CCalibrationTablesUtilities::CArchiveLimits mSaved;
};

TEST_F(CCalibrationTablesUtilitiesTest, ArchivesBeyondTheLimitsAreRefusedBeforeUnpacking) {
    // 64 MiB of zeros packs into some tens of kilobytes; 300 tiny files make a listing of 301 entries.
    WriteFile("zeros/calib/zeros.bin", std::string(64u << 20, '\0'));
    for (int i = 0; i < 300; ++i) {
        WriteFile("many/calib/f" + std::to_string(i), "x");
    }
    ASSERT_EQ(0, ::chdir(PathOf("zeros").c_str()));
    ASSERT_EQ(0, RunProgram({"7za", "a", "-tzip", "-bso0", PathOf("zeros.zip"), "calib"}));
    ASSERT_EQ(0, ::chdir(PathOf("many").c_str()));
    ASSERT_EQ(0, RunProgram({"7za", "a", "-tzip", "-bso0", PathOf("many.zip"), "calib"}));

    // Each of the three objects tightens one limit and leaves the others at their defaults, so
    // that the message in the row below belongs to that limit.
    CCalibrationTablesUtilities::CArchiveLimits unpackedSize;
    // 32 MiB is 33554432 bytes, half of the 67108864 that the zeros unpack to.
    unpackedSize.maxUnpackedBytes = 32u << 20;
    CCalibrationTablesUtilities::CArchiveLimits ratio;
    // At 100 to 1, the 67108864 bytes would need an archive of at least 671089 bytes. The zeros
    // pack into far less, so the ratio is exceeded.
    ratio.maxCompressionRatio = 100;
    CCalibrationTablesUtilities::CArchiveLimits entries;
    // The folder calib counts as an entry too: 300 files and the folder make 301, one above the
    // limit.
    entries.maxEntries = 300;
    struct Case {
        const char* archive;
        CCalibrationTablesUtilities::CArchiveLimits limits;
        const char* message;
    };
    const Case cases[] = {
        {"zeros.zip", unpackedSize, "it unpacks to 67108864, more than the limit in bytes of 33554432"},
        {"zeros.zip", ratio, "a ratio above the limit of 100"},
        {"many.zip", entries, "it holds 301, more than the limit of files and folders of 300"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.archive);
        const ScopedArchiveLimits limits(row.limits);
        const std::vector<char> bytes = ReadBytes(PathOf(row.archive));
        std::string result;
        testing::internal::CaptureStderr();
        EXPECT_EQ(
            CCalibrationTablesUtilities::ARCHIVE_REFUSED,
            CCalibrationTablesUtilities::Decompress(
                result, bytes.data(), static_cast<unsigned int>(bytes.size()), "S", 1, PathOf("store")));
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_THAT(errors, testing::StartsWith("ERROR: Decompress refused the archive: "));
        EXPECT_THAT(errors, testing::HasSubstr(row.message));
        // A single line break means a single line: the cause is reported once, without the
        // archiver's own output.
        EXPECT_EQ(1, std::count(errors.begin(), errors.end(), '\n')) << errors;
        EXPECT_TRUE(result.empty());
        // Nothing unpacked, nothing stored, and the refused archive not left behind.
        EXPECT_FALSE(fs::exists(TempFolder() + "/Camera.7z"));
        EXPECT_TRUE(!fs::exists(TempFolder() + "/Decompress") || fs::is_empty(TempFolder() + "/Decompress"));
        EXPECT_FALSE(fs::exists(PathOf("store")));
    }

    // Within the default limits the same archives unpack.
    const std::vector<char> bytes = ReadBytes(PathOf("many.zip"));
    // The scope object of the last row is gone, so the earlier limits apply again. The same
    // archive now unpacks, which shows that the limit and not the archive caused the refusal.
    EXPECT_EQ(0, CCalibrationTablesUtilities::Decompress(
                     bytes.data(), static_cast<unsigned int>(bytes.size()), "S", 1, PathOf("store")));
    EXPECT_TRUE(fs::exists(PathOf("store/S_calib/f299")));
}

// A 7z of zeros with a small ZIP appended lists as the ZIP, whose extraction fails its CRC; the 7z that
// is then extracted must be held to the limits as a 7z.
TEST_F(CCalibrationTablesUtilitiesTest, EachExtractionIsCheckedAsTheTypeItUnpacks) {
    WriteFile("zeros/calib/zeros.bin", std::string(2u << 20, '\0'));
    ASSERT_EQ(0, ::chdir(PathOf("zeros").c_str()));
    ASSERT_EQ(0, RunProgram({"7za", "a", "-t7z", "-bso0", PathOf("zeros.7z"), "calib"}));
    const std::string text = "hello world";
    WriteFile("small/calib/file.txt", text);
    ASSERT_EQ(0, ::chdir(PathOf("small").c_str()));
    // Stored without compression so that the text can be found and damaged below. Turning the h of
    // hello into J keeps the length and breaks only the checksum.
    ASSERT_EQ(0, RunProgram({"7za", "a", "-tzip", "-mx0", "-bso0", PathOf("small.zip"), "calib"}));
    std::vector<char> zip = ReadBytes(PathOf("small.zip"));
    const auto content = std::search(zip.begin(), zip.end(), text.begin(), text.end());
    ASSERT_NE(zip.end(), content);
    *content = 'J';
    // A 7z is recognised by its beginning, while the directory of a ZIP is found from the end of
    // the file. Put one after the other, the bytes can be read as either type.
    std::vector<char> polyglot = ReadBytes(PathOf("zeros.7z"));
    polyglot.insert(polyglot.end(), zip.begin(), zip.end());

    // The 7z unpacks to 2097152 bytes, twice this limit of 1048576, while the ZIP holds only 11.
    // The ratio is raised in both objects because zeros pack so tightly that the default could
    // refuse the archive first.
    CCalibrationTablesUtilities::CArchiveLimits small;
    small.maxUnpackedBytes = 1u << 20;
    small.maxCompressionRatio = 1000000;
    CCalibrationTablesUtilities::CArchiveLimits roomy;
    roomy.maxCompressionRatio = 1000000;
    struct Case {
        const char* what;
        CCalibrationTablesUtilities::CArchiveLimits limits;
        int result;
        std::vector<std::string> installed;  // what the calibration holds when it is installed
    };
    const Case cases[] = {
        {"the 7z passes a limit", small, CCalibrationTablesUtilities::ARCHIVE_REFUSED, {}},
        // Within the limits the 7z is installed without what the failed ZIP extraction left.
        {"the 7z is within the limits", roomy, 0, {"MetaData.txt", "zeros.bin"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const ScopedArchiveLimits limits(row.limits);
        std::string result;
        testing::internal::CaptureStderr();
        EXPECT_EQ(row.result, CCalibrationTablesUtilities::Decompress(
                                  result, polyglot.data(), static_cast<unsigned int>(polyglot.size()), "S", 1,
                                  PathOf("store")));
        const std::string errors = testing::internal::GetCapturedStderr();
        if (row.result != 0) {
            EXPECT_EQ(
                "ERROR: Decompress refused the archive: it unpacks to 2097152, more than the limit in "
                "bytes of 1048576 (listed as 7z)\n",
                errors);
            EXPECT_FALSE(fs::exists(PathOf("store")));
        } else {
            // file.txt is absent from the expected listing: what the failed ZIP attempt wrote must
            // be gone before the 7z is unpacked, or both would be installed together.
            EXPECT_EQ(row.installed, CCalibrationTablesUtilities::GetFolderContents(result));
        }
        EXPECT_TRUE(fs::is_empty(TempFolder()));
    }
}

TEST_F(CCalibrationTablesUtilitiesTest, DecompressOfArchiveWithoutFolderReturns1) {
    WriteFile("loose/file.txt", "x");
    // Given the path of a single file, the archiver stores only its name, so the archive has no
    // folder at the top. Unpacking takes the calibration's name from that folder and returns 1
    // without one.
    ASSERT_EQ(0, RunProgram({"7za", "a", "-tzip", "-bso0", PathOf("loose.zip"), PathOf("loose/file.txt")}));
    const std::vector<char> bytes = ReadBytes(PathOf("loose.zip"));
    EXPECT_EQ(1, CCalibrationTablesUtilities::Decompress(
                     bytes.data(), static_cast<unsigned int>(bytes.size()), "S", 1, PathOf("store")));
}

TEST_F(CCalibrationTablesUtilitiesTest, DecompressFallsBackTo7zFormat) {
    MakeCalibration("made/calib");
    // An archive made outside the library, in 7z format, from the folder's parent.
    ASSERT_EQ(0, ::chdir(PathOf("made").c_str()));
    ASSERT_EQ(0, RunProgram({"7za", "a", "-t7z", "-bso0", PathOf("outside.7z"), "calib"}));
    const std::vector<char> bytes = ReadBytes(PathOf("outside.7z"));
    // These are the first two characters of the 7z signature. The check makes sure that the test
    // really exercises the second type and not a ZIP under another name.
    ASSERT_EQ("7z", std::string(bytes.begin(), bytes.begin() + 2));

    std::string result;
    // The failed first guess (ZIP) is not reported.
    testing::internal::CaptureStderr();
    // The result is kept in a variable until the capture has ended. An ASSERT around the call
    // could leave the test with stderr still captured.
    const int decompressed = CCalibrationTablesUtilities::Decompress(
        result, bytes.data(), static_cast<unsigned int>(bytes.size()), "S3", 8, PathOf("store"));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    ASSERT_EQ(0, decompressed);
    EXPECT_EQ(PathOf("store/S3_calib"), result);
    EXPECT_EQ("deep", ReadFile(result + "/sub/deep.bin"));
    // Work folders in an archive are not taken into the store.
    EXPECT_FALSE(fs::exists(result + "/Debug"));
}

TEST_F(CCalibrationTablesUtilitiesTest, DecompressDefaultsToSensorStoreInConfigFolder) {
    // Only config is made here. The TovSensors folder below it is created by unpacking, which
    // happens when the store argument is empty.
    fs::create_directories(mInstallation + "/config");
    const std::string source = MakeCalibration("calib");
    std::vector<unsigned char> bytes;
    std::string archivePath;
    ASSERT_EQ(0, CCalibrationTablesUtilities::Compress(source, bytes, archivePath));
    std::string result;
    ASSERT_EQ(0,
              CCalibrationTablesUtilities::Decompress(result, reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<unsigned int>(bytes.size()), "S1", 1, ""));
    EXPECT_EQ(mInstallation + "/config/TovSensors/S1_calib", result);
    EXPECT_TRUE(fs::is_regular_file(result + "/MetaData.txt"));
}

TEST_F(CCalibrationTablesUtilitiesTest, DecompressRefusesSensorIdThatIsNotAPlainName) {
    const std::string source = MakeCalibration("calib");
    std::vector<unsigned char> bytes;
    std::string archivePath;
    ASSERT_EQ(0, CCalibrationTablesUtilities::Compress(source, bytes, archivePath));
    fs::create_directories(PathOf("store"));
    // The last id has a null character inside and is built with its length. Code that treats it as
    // a C string would see just S and accept it, while the full id also holds a slash.
    for (const std::string& sensorId :
         std::vector<std::string>{"../evil", "a/b", ".", "..", std::string("S\0/x", 4)}) {
        std::string result;
        EXPECT_EQ(23, CCalibrationTablesUtilities::Decompress(
                          result, reinterpret_cast<const char*>(bytes.data()),
                          static_cast<unsigned int>(bytes.size()), sensorId, 1, PathOf("store")))
            << sensorId;
        EXPECT_TRUE(result.empty());
    }
    EXPECT_TRUE(fs::is_empty(PathOf("store")));
    // This is where ../evil joined with _calib would lead from the store: one level up, beside it.
    EXPECT_FALSE(fs::exists(PathOf("evil_calib")));
    EXPECT_FALSE(fs::exists(TempFolder() + "/Decompress"));
}

TEST_F(CCalibrationTablesUtilitiesTest, PathsWithShellCharactersAreJustNames) {
    // No shell reads these paths: a quote, a blank or "$(...)" must neither break nor run anything.
    const std::string installation = PathOf("in stall $(touch INJECTED) 'q");
    // The fixture has already made an installation; this second call moves TOVARIX_PATH, and with
    // it the archiver and the temporary folder, to the awkward name.
    Install(installation);
    const std::string source = MakeCalibration("cal;touch INJECTED2");
    // A touch run by a shell would create its file in the working folder. Making that the scratch
    // folder puts it exactly where the last two checks look.
    ASSERT_EQ(0, ::chdir(Scratch().c_str()));
    std::vector<unsigned char> bytes;
    std::string archivePath;
    ASSERT_EQ(0, CCalibrationTablesUtilities::Compress(source, bytes, archivePath));
    std::string result;
    ASSERT_EQ(0, CCalibrationTablesUtilities::Decompress(result, reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<unsigned int>(bytes.size()), "S 1", 1,
                                                         PathOf("store $(x)")));
    EXPECT_EQ(PathOf("store $(x)/S 1_cal;touch INJECTED2"), result);
    EXPECT_FALSE(fs::exists(PathOf("INJECTED")));
    EXPECT_FALSE(fs::exists(PathOf("INJECTED2")));
}

TEST_F(CCalibrationTablesUtilitiesTest, LinksInArchiveDoNotReachTheStore) {
    const std::vector<char> bytes = ReadBytes(ARCHIVES + "links.zip");
    std::string result;
    ASSERT_EQ(0,
              CCalibrationTablesUtilities::Decompress(
                  result, bytes.data(), static_cast<unsigned int>(bytes.size()), "S1", 1, PathOf("store")));
    // ok.txt is the only entry of the archive that may arrive; MetaData.txt is added by the
    // unpacking itself. The links are dropped without failing the call.
    const std::vector<std::string> expected{"MetaData.txt", "ok.txt"};
    EXPECT_EQ(expected, CCalibrationTablesUtilities::GetFolderContents(result));
}

TEST_F(CCalibrationTablesUtilitiesTest, ArchiveEntriesCannotLeaveTheExtractionFolder) {
    // "calib/../../../escape.txt" would land in the installation folder if it were followed.
    const std::vector<char> climbing = ReadBytes(ARCHIVES + "dotdot.zip");
    std::string result;
    // The call succeeds: an entry with a climbing name does not spoil the rest of the archive, it
    // only must not land outside. The checks below look in the installation folder, the temporary
    // folder and the scratch folder.
    ASSERT_EQ(0, CCalibrationTablesUtilities::Decompress(result, climbing.data(),
                                                         static_cast<unsigned int>(climbing.size()), "S1", 1,
                                                         PathOf("store")));
    EXPECT_FALSE(fs::exists(mInstallation + "/escape.txt"));
    EXPECT_FALSE(fs::exists(TempFolder() + "/escape.txt"));
    EXPECT_FALSE(fs::exists(PathOf("escape.txt")));

    // A link that climbs out is refused by the archiver, so nothing is unpacked.
    const std::vector<char> link = ReadBytes(ARCHIVES + "climbing_link.zip");
    EXPECT_EQ(4, CCalibrationTablesUtilities::Decompress(link.data(), static_cast<unsigned int>(link.size()),
                                                         "S2", 1, PathOf("store")));
    EXPECT_FALSE(fs::exists(PathOf("store/S2_calib")));
}

TEST_F(CCalibrationTablesUtilitiesTest, EncryptedArchiveFailsWithoutWaitingForAPassword) {
    const std::vector<char> bytes = ReadBytes(ARCHIVES + "encrypted.7z");
    // A prompt would leave the archiver waiting for input and the test hanging, so coming back at
    // all is part of what is checked.
    EXPECT_EQ(4, CCalibrationTablesUtilities::Decompress(
                     bytes.data(), static_cast<unsigned int>(bytes.size()), "S1", 1, PathOf("store")));
}

TEST_F(CCalibrationTablesUtilitiesTest, BuildDecompressCommandText) {
    fs::path archiver("/opt/x/bin/7za");
    fs::path archive("/tmp/Tovarix/Camera.7z");
    fs::path output("/tmp/Tovarix/Decompress/");
    // The -o switch and the folder form one word with no blank between them, as 7za requires.
    EXPECT_EQ("/opt/x/bin/7za x -tzip /tmp/Tovarix/Camera.7z -o/tmp/Tovarix/Decompress/ -y",
              CCalibrationTablesUtilities::BuildDecompressCommand(archiver, archive, output, "zip"));
}

}  // namespace

// A killed unpack leaves its work folder in the temporary folder and its staging folder in the store;
// the next unpack removes those of processes that are gone, without following links in them, and
// leaves those of a process that still runs.
TEST_F(CCalibrationTablesUtilitiesTest, UnpackRemovesLeftoversOfKilledRunsOnly) {
    std::vector<unsigned char> bytes;
    std::string archivePath;
    // Packed before the leftovers are planted, since Compress clears old work folders as well and
    // would remove what Decompress is meant to find.
    ASSERT_EQ(0, CCalibrationTablesUtilities::Compress(MakeCalibration("calib"), bytes, archivePath));
    const std::string dead = std::to_string(ExitedProcessId());
    // The test's own process is certain to be running, so folders that carry its number must be
    // kept.
    const std::string live = std::to_string(::getpid());
    const std::string outside = WriteFile("outside/keep.txt", "keep");
    // The number between the fixed part of the name and the last six characters is the process
    // that made the folder. Only that number tells a leftover from a folder in use.
    const std::vector<std::string> deadOnes = {TempFolder() + "/calib-work-" + dead + "-a1B2c3",
                                               PathOf("store/.S1_calib.new-" + dead + "-a1B2c3")};
    // The third name begins like a dead leftover of S1_calib, but its last .new- part carries the
    // running process. Judging by the first number alone would delete it.
    const std::vector<std::string> liveOnes = {
        TempFolder() + "/calib-work-" + live + "-a1B2c3", PathOf("store/.S1_calib.new-" + live + "-a1B2c3"),
        // Another sensor's staging folder is not this one's.
        PathOf("store/.S1_calib.new-" + dead + "-x.new-" + live + "-a")};
    for (const std::string& folder : deadOnes) {
        fs::create_directories(folder + "/Decompress/calib");
        std::ofstream(folder + "/Decompress/calib/table.bin") << "table";
        // Removal must delete these links and not what they point to. One leads to a folder and
        // one to a file, and the last check of the test confirms that keep.txt still has its
        // content.
        fs::create_symlink(PathOf("outside"), folder + "/link");
        fs::create_symlink(outside, folder + "/Decompress/file-link");
    }
    for (const std::string& folder : liveOnes) {
        fs::create_directories(folder);
    }
    std::string result;
    ASSERT_EQ(0, CCalibrationTablesUtilities::Decompress(result, reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<unsigned int>(bytes.size()), "S1", 1,
                                                         PathOf("store")));
    for (const std::string& folder : deadOnes) {
        // The status is taken without following links, so even a link left under that name would
        // count as something remaining.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder))) << folder;
    }
    for (const std::string& folder : liveOnes) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    }
    EXPECT_EQ("keep", ReadFile(outside));
}

// Compress shares the temporary folder's work folders with Decompress and cleans them the same way.
TEST_F(CCalibrationTablesUtilitiesTest, CompressRemovesWorkFoldersOfKilledRuns) {
    // The two names differ only in the process number, so nothing else can explain why one folder
    // goes and the other stays. The dead one also has content, so removing it takes more than
    // deleting an empty folder.
    const std::string dead = TempFolder() + "/calib-work-" + std::to_string(ExitedProcessId()) + "-Zz9Yy8";
    const std::string live = TempFolder() + "/calib-work-" + std::to_string(::getpid()) + "-Zz9Yy8";
    fs::create_directories(dead + "/calib");
    fs::create_directories(live);
    std::vector<unsigned char> bytes;
    std::string archivePath;
    ASSERT_EQ(0, CCalibrationTablesUtilities::Compress(MakeCalibration("calib"), bytes, archivePath));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::is_directory(live));
}
