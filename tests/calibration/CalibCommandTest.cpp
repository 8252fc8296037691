// The tovcommon calib commands, run as a user would run them.
#include <TovCommon/CalibrationData2Yaml.h>
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/TemperatureMetaData.h>

#include <boost/filesystem.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "CalibrationTestSupport.h"
#include "ToolRunner.h"

namespace {

namespace fs = boost::filesystem;
using TovCommon::CCalibrationData;
using TovCommon::CCalibrationDataImp;
using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

// Each test builds its input in the scratch folder with these helpers, runs the tool through
// RunTool and judges it by exit code, output, error text and the files left behind. PathOf gives
// the full path of a name in that folder.
class CalibCommand : public TovCommonTest::ToolCommandTest {
protected:
    // A full calibration saved into calib/.
    void SaveFullCalibration() {
        fs::create_directories(PathOf("calib"));
        CCalibrationDataImp calibration;
        // The assignment goes through the base class, so the plain calibration data replaces that
        // part of the object and Save of the derived class can then write it.
        static_cast<CCalibrationData&>(calibration) = TovCommonTest::FullCalibration();
        // A fatal assertion leaves only this helper, not the test that called it. Callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(calibration.Save(PathOf("calib")), 0);
    }

    // The system's archiver in the installation, and a calibration folder in calib/ with a table and a
    // work folder that packing leaves out.
    void WriteTablesFolder() {
        fs::create_directories(PathOf("install/bin"));
        // This is a link to the system's file, not a copy. A test that wants another archiver here
        // must remove the link first, because writing to this path would go through it to
        // /usr/bin/7za.
        fs::create_symlink("/usr/bin/7za", PathOf("install/bin/7za"));
        WriteFile("calib/SystemParameters.yml", "version: 1\n");
        WriteFile("calib/table.bin", "table");
        WriteFile("calib/Debug/trace.txt", "work file");
    }
};

TEST_F(CalibCommand, ShowSummarisesAFolderOrADocument) {
    ASSERT_NO_FATAL_FAILURE(SaveFullCalibration());
    // The folder and the document inside it must give the same summary, so both runs face the same
    // expectations.
    for (const std::string& path : {PathOf("calib"), PathOf("calib/SystemParameters.yml")}) {
        const ToolResult result = RunTool({"calib", "show", path});
        ASSERT_EQ(result.exitCode, 0) << result.error;
        const std::string& out = result.output;
        EXPECT_NE(out.find("version: 4.2.1\n"), std::string::npos) << out;
        EXPECT_NE(out.find("sensors: 5\n"), std::string::npos) << out;
        EXPECT_NE(out.find("  sensor 2 type RGB\n"), std::string::npos) << out;
        EXPECT_NE(out.find("real: intrinsic valid, extrinsic valid, 1280x800, pixel 0.003 x 0.003\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("  3 - 4: 64.5\n"), std::string::npos) << out;
        EXPECT_NE(out.find("imu: accelerometer, accelerometer temperature, gyroscope, gyroscope temperature, "
                           "extrinsic\n"),
                  std::string::npos)
            << out;
    }
}

TEST_F(CalibCommand, ShowYamlPrintsTheSavedDocument) {
    ASSERT_NO_FATAL_FAILURE(SaveFullCalibration());
    const ToolResult result = RunTool({"calib", "show", PathOf("calib"), "--yaml"});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    CCalibrationDataImp calibration;
    // The expected text is made from the calibration as loaded back from disk, so both sides have
    // gone through the reader and values changed by saving cannot cause a difference.
    ASSERT_EQ(calibration.Load(PathOf("calib"), TovCommon::CTiffFile::eHWTypeUnknown, nullptr, false), 0);
    std::ostringstream expected;
    ASSERT_TRUE(TovCommon::CCalibrationData2Yaml::Save(calibration, expected));
    // The tool ends its output with one line break that the YAML writer does not add.
    EXPECT_EQ(result.output, expected.str() + "\n");
}

TEST_F(CalibCommand, ReindexSavesTheDeviceIndices) {
    ASSERT_NO_FATAL_FAILURE(SaveFullCalibration());
    // The values of each option replace that type's sensors in order: IR 0 and 1 become 5 and 6,
    // RGB 2 becomes 7, and of the FE pair 3 and 4 the first is dropped by -1 and the second
    // becomes 9.
    const ToolResult result = RunTool({"calib", "reindex", PathOf("calib"), "--ir", "5,6", "--fe", "-1,9",
                                       "--rgb", "7", "--out", PathOf("device/cal")});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    CCalibrationDataImp calibration;
    ASSERT_EQ(calibration.Load(PathOf("device/cal"), TovCommon::CTiffFile::eHWTypeUnknown, nullptr, false),
              0);
    std::vector<int> indices;
    for (const auto& sensor : calibration.mSensors) {
        indices.push_back(sensor.first);
    }
    // Four of the five sensors remain.
    EXPECT_EQ(indices, (std::vector<int>{5, 6, 7, 9}));
    EXPECT_EQ(calibration.mSensors.at(7).mType, "RGB");
    // The baseline 0 - 1 follows its two sensors to their new indices.
    EXPECT_EQ(calibration.mBaselines.count({5, 6}), 1u);
    // The FE pair lost its sensor 3: its baseline is dropped, and the user is told.
    EXPECT_EQ(calibration.mBaselines.count({3, 4}), 0u);
    EXPECT_THAT(result.output, testing::HasSubstr("note: dropped the baseline 3 - 4 (64.5)"));
}

// The reader only says "rejected"; the tool names what it can see is wrong.
TEST_F(CalibCommand, ARejectedDocumentIsExplained) {
    // Both documents are valid YAML, so they get past parsing and are refused for their content.
    // The first has one entry in its root, and the second names an imager without an underscore
    // and an index.
    const struct {
        std::string document;
        std::string reason;
    } cases[] = {
        {"version: 1\n", "its root has 1 entry; a calibration has at least two"},
        {"version: 1\nimagers:\n  sensor:\n    type: x\n", "the imager \"sensor\" is not named TYPE_INDEX"},
    };
    for (const auto& entry : cases) {
        const std::string path = WriteFile("rejected.yml", entry.document);
        const ToolResult result = RunTool({"calib", "show", path});
        EXPECT_EQ(result.exitCode, 2) << entry.document;
        // The reason must come directly after the reader's refusal, so the search text joins the
        // two.
        EXPECT_THAT(result.error, testing::HasSubstr("rejected by the reader): " + entry.reason))
            << entry.document;
    }
}

TEST_F(CalibCommand, ShowPrintsEachCamerasParametersWithUnits) {
    ASSERT_NO_FATAL_FAILURE(SaveFullCalibration());
    const ToolResult result = RunTool({"calib", "show", PathOf("calib")});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    // The leading blanks and the line break are part of each search text, so a change of
    // indentation or anything added at the end of the line fails the test.
    for (const char* line : {"      fc [701.5, 702.25] px, cc [640.125, 400.0625] px, alphac 0, model 3\n",
                             "      kc [0.1, -0.01, 0.001, 0, 1e-05]\n", "      rc [0.5, 0.25]\n",
                             "      om [0, 0, 0.002] rad, T [-50, 0, 0]\n", "  0 - 1: 50\n"}) {
        EXPECT_THAT(result.output, testing::HasSubstr(line));
    }
}

TEST_F(CalibCommand, ShowJsonHoldsTheWholeSummary) {
    ASSERT_NO_FATAL_FAILURE(SaveFullCalibration());
    const ToolResult result = RunTool({"calib", "show", PathOf("calib"), "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    const nlohmann::json document = nlohmann::json::parse(result.output);
    EXPECT_EQ("4.2.1", document["version"]);
    ASSERT_EQ(5u, document["sensors"].size());
    // The array is addressed by position, which is not the sensor's index as such; the next check
    // makes sure that position 1 holds sensor 1.
    const nlohmann::json& second = document["sensors"][1];
    EXPECT_EQ(1, second["index"]);
    EXPECT_EQ("IR", second["type"]);
    // A braced list of plain numbers becomes a JSON array, while a list of pairs that start with a
    // string, as in the baseline check below, becomes an object.
    EXPECT_EQ((nlohmann::json{1280, 800}), second["real"]["resolution"]);
    EXPECT_EQ((nlohmann::json{701.5, 702.25}), second["real"]["intrinsic"]["fc"]);
    EXPECT_EQ((nlohmann::json{-50.0, 0.0, 0.0}), second["virtual"]["extrinsic"]["t"]);
    EXPECT_EQ((nlohmann::json{{"first", 3}, {"second", 4}, {"value", 64.5}}), document["baselines"][1]);
    EXPECT_EQ(true, document["imu"]["gyroscope"]);
    // The two output formats exclude each other, and asking for both is misuse, hence exit code 1
    // and not 2.
    EXPECT_EQ(1, RunTool({"calib", "show", PathOf("calib"), "--json", "--yaml"}).exitCode);
}

// Every failure is one line on standard error with exit code 2; misuse exits with 1.
TEST_F(CalibCommand, ErrorsAreOneLine) {
    ASSERT_NO_FATAL_FAILURE(SaveFullCalibration());
    WriteFile("bad/index.yml", "version: 1\nimagers:\n  sensor_:\n    type: x\n");
    WriteFile("bad/syntax.yml", "version: [1\n");
    // The number has 23 digits, far more than an integer type of 64 bits can hold, so reading it
    // must end in an error message.
    WriteFile("bad/range.yml",
              "version: 1\nimagers:\n  sensor_0:\n    real:\n      sensor:\n        hor_res: "
              "99999999999999999999999\n");
    WriteFile("bad/sequence.yml", "version: 1\nimagers: [a, b]\n");
    // The 100000 open brackets nest just as deep, so a reader that recurses without a bound would
    // exhaust the stack; the command must still end with its one line of error.
    WriteFile("bad/deep.yml", "a: " + std::string(100000, '[') + "\n");
    WriteFile("bad/rejected.yml", "version: 1\nimagers:\n  nounderscore: {}\n");
    WriteFile("bad/conversion.yml",
              "version: 1\nimagers:\n  sensor_0:\n    real:\n      intrinsic:\n        alphac: [x]\n");
    // No file is written for "missing", which covers a path that does not exist. The other names
    // each match a file written above.
    for (const char* name :
         {"index", "syntax", "range", "sequence", "deep", "rejected", "conversion", "missing"}) {
        const ToolResult result = RunTool({"calib", "show", PathOf(std::string("bad/") + name + ".yml")});
        EXPECT_EQ(result.exitCode, 2) << name;
        // Counting line breaks catches both a second line and a message that lacks its closing
        // line break.
        EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 1)
            << name << ": " << result.error;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(result.error.rfind("tovcommon calib show: ", 0), 0u) << result.error;
        EXPECT_TRUE(result.output.empty()) << name;
    }
    boost::filesystem::create_directories(PathOf("empty"));
    const ToolResult empty = RunTool({"calib", "show", PathOf("empty")});
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_NE(empty.error.find("no SystemParameters.yml"), std::string::npos) << empty.error;
    // These two are misuse and exit with 1, unlike the unreadable input above: one value for the
    // two IR sensors, then a call without --out.
    EXPECT_EQ(RunTool({"calib", "reindex", PathOf("calib"), "--ir", "5", "--out", PathOf("x")}).exitCode, 1);
    EXPECT_EQ(RunTool({"calib", "reindex", PathOf("calib"), "--ir", "5,6"}).exitCode, 1);
}

TEST_F(CalibCommand, PackThenUnpackIntoStore) {
    WriteTablesFolder();
    const ToolResult pack = RunTool({"calib", "pack", PathOf("calib"), PathOf("calib.zip")});
    ASSERT_EQ(0, pack.exitCode) << pack.output << pack.error;
    // A ZIP file begins with the letters "PK", so this shows the format without unpacking the
    // archive.
    EXPECT_EQ("PK", ReadFile(PathOf("calib.zip")).substr(0, 2));

    const ToolResult unpack = RunTool({"calib", "unpack", PathOf("calib.zip"), "--sensor", "S1", "--revision",
                                       "12", "--dest", PathOf("store")});
    ASSERT_EQ(0, unpack.exitCode) << unpack.output << unpack.error;
    // Standard output holds the new folder's path and nothing else, so a script can use it
    // directly. The folder is named after the sensor with "_calib" added.
    EXPECT_EQ(PathOf("store/S1_calib") + "\n", unpack.output);
    EXPECT_EQ("", unpack.error);
    EXPECT_EQ("table", ReadFile(PathOf("store/S1_calib/table.bin")));
    // Debug was in the packed folder, so its absence shows that the work folder was left out on
    // the way.
    EXPECT_FALSE(fs::exists(PathOf("store/S1_calib/Debug")));
    // The source folder has no MetaData.txt: unpack writes it and records the revision from the
    // command line.
    EXPECT_THAT(ReadFile(PathOf("store/S1_calib/MetaData.txt")), testing::HasSubstr("SWRevision=12\n"));
}

TEST_F(CalibCommand, UnpackMisuseAndFailures) {
    WriteTablesFolder();
    const ToolResult pack = RunTool({"calib", "pack", PathOf("calib"), PathOf("calib.zip")});
    ASSERT_EQ(0, pack.exitCode) << pack.output << pack.error;
    // A missing --sensor and a negative revision are misuse and exit with 1; the calls below are
    // well formed and fail in the work itself, with 2.
    EXPECT_EQ(1, RunTool({"calib", "unpack", PathOf("calib.zip"), "--revision", "1"}).exitCode);
    EXPECT_EQ(
        1, RunTool({"calib", "unpack", PathOf("calib.zip"), "--sensor", "S", "--revision", "-1"}).exitCode);
    // The sensor name becomes part of a folder name in the store, so one that contains "../" would
    // lead out of the store and is refused.
    const ToolResult unsafe = RunTool({"calib", "unpack", PathOf("calib.zip"), "--sensor", "../up",
                                       "--revision", "1", "--dest", PathOf("store")});
    EXPECT_EQ(2, unsafe.exitCode);
    EXPECT_THAT(unsafe.error, testing::HasSubstr("23"));
    EXPECT_EQ(
        2, RunTool({"calib", "unpack", PathOf("absent.zip"), "--sensor", "S", "--revision", "1"}).exitCode);
    EXPECT_EQ(2, RunTool({"calib", "pack", PathOf("absent"), PathOf("x.zip")}).exitCode);
}

// An archive that does not fit leaves no cut archive behind, and the command fails.
TEST_F(CalibCommand, PackOnAFullDiskLeavesNoArchive) {
    const std::string small = PathOf("small");
    fs::create_directories(small);
    // The mount is tried only when the test runs as root; if either condition fails, the test is
    // skipped rather than failed.
    if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "a small file system needs root";
    }
    WriteTablesFolder();
    // 200000 bytes are about three times the 65536 the file system holds. They must look random,
    // because a run of equal bytes would compress to almost nothing and fit.
    std::string noise(200000, '\0');
    uint32_t state = 12345;
    for (char& byte : noise) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods; the lowest one merely alternates, which would leave the data compressible.
        byte = static_cast<char>(state >> 24);
    }
    WriteFile("calib/noise.bin", noise);
    const ToolResult pack = RunTool({"calib", "pack", PathOf("calib"), small + "/calib.zip"});
    // The answer is taken before the unmount, after which the files on the small file system can
    // no longer be seen under this path. The assertions come after the unmount, so that a failing
    // one cannot leave the mount behind.
    const bool left = fs::exists(small + "/calib.zip");
    ::umount2(small.c_str(), MNT_DETACH);
    EXPECT_EQ(2, pack.exitCode) << pack.error;
    EXPECT_THAT(pack.error, testing::HasSubstr("No space left on device"));
    EXPECT_FALSE(left);
}

// On a machine with the distribution's archiver, packing works without one in the installation.
TEST_F(CalibCommand, PackFallsBackToTheDistributionArchiver) {
    if (!fs::exists("/usr/bin/7za")) {
        GTEST_SKIP() << "no /usr/bin/7za on this machine";
    }
    // WriteTablesFolder is not used here because it would put an archiver into the installation.
    WriteFile("calib/SystemParameters.yml", "version: 1\n");
    const ToolResult pack = RunTool({"calib", "pack", PathOf("calib"), PathOf("calib.zip")});
    ASSERT_EQ(0, pack.exitCode) << pack.output << pack.error;
    EXPECT_EQ("PK", ReadFile(PathOf("calib.zip")).substr(0, 2));
}

// A 7za planted in the working folder never runs, with or without an installation.
TEST_F(CalibCommand, ArchiverInTheWorkingFolderIsNeverRun) {
    WriteFile("calib/SystemParameters.yml", "version: 1\n");
    // It starts as a ZIP does, so that the tool hands it to the archiver, which cannot read it.
    WriteFile("calib.zip", "PK\x03\x04 not an archive");
    // The script does nothing but leave a marker file and report success, so the marker tells
    // whether it ran, whatever the command itself returns.
    WriteFile("7za", "#!/bin/sh\ntouch " + PathOf("PLANTED_RAN") + "\nexit 0\n");
    fs::permissions(PathOf("7za"), fs::owner_all);
    // The planted 7za now lies in the working folder, and the relative names in the commands below
    // resolve there too.
    ASSERT_EQ(0, ::chdir(Scratch().c_str()));
    ::unsetenv("TOVARIX_PATH");
    const std::vector<std::vector<std::string>> commands = {
        {"calib", "pack", "calib", "out.zip"},
        {"calib", "unpack", "calib.zip", "--sensor", "S", "--revision", "1", "--dest", "store"},
    };
    for (const auto& words : commands) {
        SCOPED_TRACE(words[1]);
        const ToolResult result = RunTool(words);
        // The exit code of pack is not checked, because it depends on whether the machine has an
        // archiver.
        EXPECT_FALSE(fs::exists(PathOf("PLANTED_RAN"))) << result.error;
        if (words[1] == "unpack") {
            // The system's archiver (or none) read it, and says so.
            EXPECT_EQ(2, result.exitCode);
            EXPECT_THAT(result.error,
                        testing::HasSubstr(fs::exists("/usr/bin/7za") ? "Decompress cannot read"
                                                                      : "no archiver at /usr/bin/7za"));
        }
    }
}

TEST_F(CalibCommand, ArchiverThatAnotherUserCanChangeIsRefused) {
    WriteTablesFolder();
    // This archive is packed while the archiver is still accepted, so that the later unpack has a
    // real ZIP to work on and can fail only because of the archiver.
    ASSERT_EQ(0, RunTool({"calib", "pack", PathOf("calib"), PathOf("calib.zip")}).exitCode);
    // The link has to go first, otherwise WriteFile would write through it into the system's
    // archiver.
    fs::remove(PathOf("install/bin/7za"));
    // The script leaves a marker and then does the real work, so a tool that ran it would succeed
    // and be caught by the checks below.
    WriteFile("install/bin/7za",
              "#!/bin/sh\ntouch " + PathOf("ARCHIVER_RAN") + "\nexec /usr/bin/7za \"$@\"\n");
    // chmod sets the mode exactly, whatever the umask is; a mode given at creation could lose the
    // write bits this test depends on.
    ASSERT_EQ(0, ::chmod(PathOf("install/bin/7za").c_str(), 0777));
    // Both commands end with the same refusal, which names the file, its mode and the remedy.
    // Comparing the whole error text also shows that nothing else was printed.
    const std::string refusal = "refused the archiver \"" + PathOf("install/bin/7za") +
                                "\": " + PathOf("install/bin/7za") +
                                " may be written by every user (mode 0777): another user could change what "
                                "runs; let only root or the running user own it and write to it (chown root, "
                                "chmod go-w)\n";
    const ToolResult pack = RunTool({"calib", "pack", PathOf("calib"), PathOf("again.zip")});
    EXPECT_EQ(2, pack.exitCode);
    EXPECT_EQ("tovcommon calib pack: cannot pack " + PathOf("calib") +
                  ": the archiver failed (status 4); Compress " + refusal,
              pack.error);
    const ToolResult unpack = RunTool({"calib", "unpack", PathOf("calib.zip"), "--sensor", "S", "--revision",
                                       "1", "--dest", PathOf("store")});
    EXPECT_EQ(2, unpack.exitCode);
    EXPECT_EQ("tovcommon calib unpack: cannot unpack " + PathOf("calib.zip") +
                  ": no archiver that is safe to run was found (status 2); Decompress " + refusal,
              unpack.error);
    // The refusal must come before any work: the archiver did not run, and neither an archive nor
    // a store folder is there afterwards.
    EXPECT_FALSE(fs::exists(PathOf("ARCHIVER_RAN")));
    EXPECT_FALSE(fs::exists(PathOf("again.zip")));
    EXPECT_FALSE(fs::exists(PathOf("store")));
}

TEST_F(CalibCommand, FailuresSayWhatToDo) {
    WriteTablesFolder();
    const ToolResult pack = RunTool({"calib", "pack", PathOf("calib"), PathOf("calib.zip")});
    ASSERT_EQ(0, pack.exitCode) << pack.output << pack.error;
    // No --dest and no configuration folder in the installation.
    const ToolResult unpack =
        RunTool({"calib", "unpack", PathOf("calib.zip"), "--sensor", "S1", "--revision", "3"});
    EXPECT_EQ(2, unpack.exitCode);
    EXPECT_THAT(unpack.error, testing::HasSubstr("the sensor store folder cannot be created (status 7): no "
                                                 "configuration folder at "));
    EXPECT_THAT(unpack.error, testing::HasSubstr("pass --dest DIR or set TOVARIX_PATH"));
    // The library's fallback "..//config" is named as the absolute folder it stands for.
    EXPECT_THAT(unpack.error,
                testing::HasSubstr("no configuration folder at " +
                                   (fs::current_path().parent_path() / "config").string() + ": "));

    // Only the base folder gets this file. A merge needs it from the overlay as well, and the
    // message must name the file and the folder to add it to.
    WriteFile("calib/zelkor_calibration_params.ini", "[S]\nK=1\n");
    WriteFile("overlay/SystemParameters.yml", "version: 2\n");
    const ToolResult merge =
        RunTool({"calib", "merge", PathOf("calib"), PathOf("overlay"), PathOf("merged")});
    EXPECT_EQ(2, merge.exitCode);
    EXPECT_THAT(merge.error, testing::HasSubstr("the overlay has no zelkor_calibration_params.ini"));
    EXPECT_THAT(merge.error, testing::HasSubstr("add one to " + PathOf("overlay")));

    // An archiver that fails is reported as such, with the folder.
    fs::remove(PathOf("install/bin/7za"));
    WriteFile("install/bin/7za", "#!/bin/sh\nexit 2\n");
    // Only the owner gets rights, so the archiver passes the ownership and mode check and the
    // failure reported below comes from its exit code.
    fs::permissions(PathOf("install/bin/7za"), fs::owner_all);
    const ToolResult failed = RunTool({"calib", "pack", PathOf("calib"), PathOf("again.zip")});
    EXPECT_EQ(2, failed.exitCode);
    EXPECT_THAT(failed.error,
                testing::HasSubstr("cannot pack " + PathOf("calib") + ": the archiver failed (status 4)"));
}

// A failed archive command is one line that quotes the library's first message as its cause; --verbose
// prints everything the archiver wrote and the library's messages before it.
TEST_F(CalibCommand, ArchiveFailuresAreOneLineUnlessVerbose) {
    WriteTablesFolder();
    fs::remove(PathOf("install/bin/7za"));
    // One text goes to standard output and one to standard error, so the test can tell which of
    // them is quoted as the cause and in what order --verbose prints them.
    WriteFile("install/bin/7za", "#!/bin/sh\necho chatter\necho 'ERROR: disk on fire' >&2\nexit 2\n");
    fs::permissions(PathOf("install/bin/7za"), fs::owner_all);
    // It starts as a ZIP does, so that the tool hands it to the archiver, which cannot read it.
    WriteFile("calib.zip", "PK\x03\x04 not an archive");
    struct Case {
        std::vector<std::string> words;
        std::string failure;         // how the one line starts
        std::string libraryMessage;  // the library's first message, as it printed it
    };
    // The failure text of pack quotes the archiver's line without its "ERROR: " prefix. The
    // library message of pack runs on into the start of the tool's own line, which shows that the
    // two follow each other directly.
    const Case cases[] = {
        {{"calib", "pack", PathOf("calib"), PathOf("out.zip")},
         "tovcommon calib pack: cannot pack " + PathOf("calib") +
             ": the archiver failed (status 4); disk on fire",
         "ERROR: disk on fire\ntovcommon calib pack: "},
        {{"calib", "unpack", PathOf("calib.zip"), "--sensor", "S1", "--revision", "1", "--dest",
          PathOf("store")},
         "tovcommon calib unpack: cannot unpack " + PathOf("calib.zip") +
             ": the archiver failed (is it a ZIP or 7z archive?) (status 4); Decompress cannot read \"",
         "ERROR: Decompress cannot read \""},
    };
    for (const Case& c : cases) {
        const ToolResult quiet = RunTool(c.words);
        EXPECT_EQ(2, quiet.exitCode) << c.words[1];
        // The failure must start the output here, while the verbose run below looks for it after a
        // line break, because the archiver's output and the library's messages come first there.
        EXPECT_EQ(0u, quiet.error.rfind(c.failure, 0)) << quiet.error;
        EXPECT_EQ(1, std::count(quiet.error.begin(), quiet.error.end(), '\n')) << quiet.error;

        // The case is const, so the words are copied before --verbose is added.
        std::vector<std::string> words = c.words;
        words.push_back("--verbose");
        const ToolResult verbose = RunTool(words);
        EXPECT_EQ(2, verbose.exitCode) << verbose.error;
        EXPECT_THAT(verbose.error, testing::HasSubstr("archiver run: " + PathOf("install/bin/7za") + " "));
        // The exit status comes first, then the archiver's standard output, then its standard
        // error.
        EXPECT_THAT(verbose.error, testing::HasSubstr("(exit status 2)\nchatter\nERROR: disk on fire\n"));
        EXPECT_THAT(verbose.error, testing::HasSubstr(c.libraryMessage));
        EXPECT_THAT(verbose.error, testing::HasSubstr("\n" + c.failure));
    }
}

// A killed merge leaves its hidden work folder beside the output; the next merge into that output
// removes those of processes that are gone and keeps that of a merge still running.
TEST_F(CalibCommand, MergeRemovesWorkFoldersOfKilledMerges) {
    WriteTablesFolder();
    WriteFile("overlay/SystemParameters.yml", "version: 2\n");
    WriteFile("overlay/table.bin", "new table");
    const std::string outside = WriteFile("outside/keep.txt", "keep");
    // The name of a work folder carries the id of the process that made it, and the next merge
    // judges by that id. One id belongs to a process that has ended, the other to this test, which
    // is still running during the merge.
    const std::string dead = PathOf(".merged.merge-" + std::to_string(ExitedProcessId()) + "-Ab12Cd");
    const std::string live = PathOf(".merged.merge-" + std::to_string(::getpid()) + "-Ab12Cd");
    fs::create_directories(dead + "/merged");
    // WriteFile takes a name relative to the scratch folder, so the folder's path and the slash
    // after it are cut off.
    WriteFile(dead.substr(Scratch().size() + 1) + "/merged/table.bin", "half");
    // The link leads out of the work folder. Removing the folder must delete the link itself and
    // not follow it, which the last check proves by reading the file outside.
    fs::create_symlink(PathOf("outside"), dead + "/merged/link");
    fs::create_directories(live);
    const ToolResult merge =
        RunTool({"calib", "merge", PathOf("calib"), PathOf("overlay"), PathOf("merged")});
    ASSERT_EQ(0, merge.exitCode) << merge.output << merge.error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dead)));
    EXPECT_TRUE(fs::is_directory(live));
    EXPECT_EQ("keep", ReadFile(outside));
}

TEST_F(CalibCommand, MergeAndValidate) {
    WriteTablesFolder();
    WriteFile("overlay/SystemParameters.yml", "version: 2\n");
    WriteFile("overlay/table.bin", "new table");
    WriteFile("overlay/extra.bin", "extra");
    const ToolResult merge =
        RunTool({"calib", "merge", PathOf("calib"), PathOf("overlay"), PathOf("merged")});
    ASSERT_EQ(0, merge.exitCode) << merge.output << merge.error;
    EXPECT_EQ("new table", ReadFile(PathOf("merged/table.bin")));
    // Without --ccd the overlay replaces files that the base has but adds none, so extra.bin is
    // missing here and present in the --ccd result below.
    EXPECT_FALSE(fs::exists(PathOf("merged/extra.bin")));
    const ToolResult ccd =
        RunTool({"calib", "merge", PathOf("calib"), PathOf("overlay"), PathOf("ccd"), "--ccd"});
    ASSERT_EQ(0, ccd.exitCode) << ccd.output << ccd.error;
    EXPECT_EQ("extra", ReadFile(PathOf("ccd/extra.bin")));
    // Merging again into the same output would overwrite: refused with the remedy, or replaced with --force.
    const ToolResult again =
        RunTool({"calib", "merge", PathOf("calib"), PathOf("overlay"), PathOf("merged")});
    EXPECT_EQ(2, again.exitCode);
    EXPECT_EQ("tovcommon calib merge: cannot merge into " + PathOf("merged") +
                  ": it exists and is not an empty folder; pass --force to replace it with the merged "
                  "calibration, or name a new folder\n",
              again.error);
    // A file that neither input has: it can vanish only if --force replaces the whole folder
    // instead of writing over it.
    std::ofstream(PathOf("merged/stale.txt")) << "old";
    const ToolResult forced =
        RunTool({"calib", "merge", PathOf("calib"), PathOf("overlay"), PathOf("merged"), "--force"});
    ASSERT_EQ(0, forced.exitCode) << forced.error;
    EXPECT_FALSE(fs::exists(PathOf("merged/stale.txt")));
    EXPECT_EQ("new table", ReadFile(PathOf("merged/table.bin")));

    // The two folders have different contents in table.bin, "table" and "new table", and still
    // validate as equal: a changed table is no difference, whereas the additional file in ccd is
    // one.
    const ToolResult same = RunTool({"calib", "validate", PathOf("calib"), PathOf("merged")});
    EXPECT_EQ(0, same.exitCode) << same.output << same.error;
    const ToolResult different = RunTool({"calib", "validate", PathOf("calib"), PathOf("ccd")});
    EXPECT_EQ(2, different.exitCode);
    EXPECT_THAT(different.output, testing::HasSubstr("only in " + PathOf("ccd") + ": extra.bin"));
    // A folder that does not exist gives the same exit code as a difference.
    EXPECT_EQ(2, RunTool({"calib", "validate", PathOf("calib"), PathOf("absent")}).exitCode);
}

TEST_F(CalibCommand, TempsListsByActualTemperature) {
    WriteTablesFolder();
    fs::create_directories(PathOf("temps/a"));
    fs::create_directories(PathOf("temps/b"));
    // The arguments are the name, the actual and the required temperature, as the JSON check below
    // shows. The warm one lies in folder a, so a listing in folder order would put it first and
    // fail.
    ASSERT_EQ(0, TovCommon::CTemperatureMetaData("warm", 40, 45).Write(PathOf("temps/a/t.ini")));
    ASSERT_EQ(0, TovCommon::CTemperatureMetaData("cold", -5, 0).Write(PathOf("temps/b/t.ini")));
    const ToolResult temps = RunTool({"calib", "temps", PathOf("temps")});
    ASSERT_EQ(0, temps.exitCode) << temps.output << temps.error;
    // The blanks between columns are matched as one or more, so the padding may change. The single
    // line break in the pattern requires the cold line to come directly before the warm one.
    EXPECT_THAT(temps.output, testing::ContainsRegex("-5 +0 +cold +" + PathOf("temps/b") +
                                                     "\n +40 +45 +warm +" + PathOf("temps/a")));
    EXPECT_EQ(2, RunTool({"calib", "temps", PathOf("absent")}).exitCode);

    const ToolResult json = RunTool({"calib", "temps", PathOf("temps"), "--json"});
    ASSERT_EQ(0, json.exitCode) << json.error;
    // Comparing whole arrays checks the order too. The actual temperature is a number, but the
    // required one is a string.
    EXPECT_EQ(nlohmann::json::parse(json.output),
              (nlohmann::json{
                  {{"actual", -5}, {"required", "0"}, {"name", "cold"}, {"folder", PathOf("temps/b")}},
                  {{"actual", 40}, {"required", "45"}, {"name", "warm"}, {"folder", PathOf("temps/a")}}}));
}

}  // namespace
