// Every command's --json output: one JSON document whose keys are snake_case.
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/FeaturesTrackingCiif.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "FilesTestSupport.h"
#include "RecordingTestSupport.h"
#include "ScratchFolder.h"
#include "ToolRunner.h"

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

// Keys that are not snake_case, with their path; the maps under `names` hold names taken from files
// (TIFF attribute names, store tables and keys), which are data, not keys of the output's shape.
void CollectBadKeys(const nlohmann::json& value, const std::string& path, std::vector<std::string>& bad) {
    // The whole key has to match, so "frame_2" passes while "frameCount", "_id", "a__b" and
    // "size_" do not. Being static, the pattern is compiled once and not again for each recursive
    // call.
    static const std::regex SNAKE("[a-z][a-z0-9]*(_[a-z0-9]+)*");
    static const std::vector<std::string> names = {"metadata", "tables"};
    // Array elements add their index to the path, so a bad key inside a list is reported as, for
    // example, ".frames[2].badKey". After the loop an array leaves through the object test below.
    if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i) {
            CollectBadKeys(value[i], path + "[" + std::to_string(i) + "]", bad);
        }
    }
    // Numbers, strings, booleans and null have no keys, so the recursion ends here.
    if (!value.is_object()) {
        return;
    }
    for (const auto& [key, item] : value.items()) {
        if (!std::regex_match(key, SNAKE)) {
            bad.push_back(path + "." + key);
        }
        // The exempt key is itself still checked above; only what lies beneath it is skipped, at
        // whatever depth the key occurs.
        if (std::find(names.begin(), names.end(), key) == names.end()) {
            CollectBadKeys(item, path + "." + key, bad);
        }
    }
}

// Prepares one scratch folder with an input for each command: a recording, two equal calibrations,
// an INI file, register scripts, a feature file and a calibration in JSON. The tests run the real
// tool on these, so a change to an input here can alter the counts that they expect.
class JsonOutputCommandTest : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        // Skipping in SetUp also keeps the test body from running, so a build without the tool
        // reports skipped tests and not failures.
        if (!TovCommonTest::ToolAvailable()) {
            GTEST_SKIP() << "the tovcommon tool is not built";
        }
        TovCommonTest::MakeRecording(PathOf("rec"), plan);
        TovCommonTest::SaveRecordingMetaData(PathOf("rec"), 30);
        boost::filesystem::remove(PathOf("rec/notes.tif"));  // a file that fails an export on purpose
        TovCommon::CCalibrationDataImp calibration;
        calibration.mVersion = "1.0";
        auto& camera = calibration.mSensors[0].mReal;
        // The camera and both of its parts carry separate valid flags, and all three are set here.
        // The resolution below is taken from the recording plan, so the calibration fits the
        // frames that undistort and align are given.
        camera.mValid = camera.mIntrinsic.mValid = camera.mExtrinsic.mValid = true;
        camera.mIntrinsic.mFc[0] = camera.mIntrinsic.mFc[1] = 20.0;
        camera.mHorRes = plan.width;
        camera.mVerRes = plan.height;
        // Both folders get the same calibration, which lets "calib validate" exit with 0 in the
        // first test. The second test adds a file to overlay to make them differ.
        for (const char* folder : {"base", "overlay"}) {
            boost::filesystem::create_directories(PathOf(folder));
            ASSERT_EQ(calibration.Save(PathOf(folder)), 0);
        }
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the tool opens it.
        std::ofstream(PathOf("settings.ini")) << "[Camera]\nGain=4\n";
        // One register record and one line that is not counted as a record: "ireg check" is
        // expected to report 1 for this script.
        std::ofstream(PathOf("script.ireg")) << "REG 0x108 0xFF00 = 0x120 2\n#*# Video Size 1280 800\n";
        boost::filesystem::create_directories(PathOf("registers"));
        boost::filesystem::copy_file(PathOf("script.ireg"), PathOf("registers/config.ireg"));
        ASSERT_TRUE(TovCommonTest::WriteThreePoints(PathOf("points.ciif"),
                                                    TovCommon::CFeaturesTrackingCiif::eBinary,
                                                    TovCommon::CFeaturesTrackingCiif::eRecordBothImages));
        // The tool makes its own input for the later "calib import", so a broken export stops the
        // test here, before any report is examined.
        ASSERT_EQ(
            RunTool({"calib", "export", PathOf("base"), "--format", "json", PathOf("camera.json")}).exitCode,
            0);
    }

    // Directory iteration has no guaranteed order, so the smallest path is kept; all paths share
    // the same folder, which leaves the file name to decide. The search for "depth" from position
    // 0 is a prefix test. The result is empty if no such file exists.
    std::string FirstDepthFrame() const {
        std::string first;
        for (const auto& entry : boost::filesystem::directory_iterator(PathOf("rec"))) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("depth", 0) == 0 && (first.empty() || entry.path().string() < first)) {
                first = entry.path().string();
            }
        }
        return first;
    }

    // The recording, the camera resolution and the expected picture sizes all come from this one
    // plan, so they cannot drift apart.
    TovCommonTest::RecordingPlan plan;
};

// The commands run in the listed order in the same folder, and some need the output of an earlier
// one: unpack reads the base.zip that pack wrote, and "ciif import" reads the frame.ciif of "ciif
// export". Keep such pairs in order when adding entries.
TEST_F(JsonOutputCommandTest, EveryReportParsesWithSnakeCaseKeys) {
    const std::string frame = FirstDepthFrame();
    const std::vector<std::vector<std::string>> commands = {
        {"paths"},
        {"tiff", "info", frame},
        {"calib", "show", PathOf("base")},
        {"calib", "merge", PathOf("base"), PathOf("overlay"), PathOf("merged")},
        {"calib", "pack", PathOf("base"), PathOf("base.zip")},
        {"calib", "import", PathOf("camera.json"), "--format", "json", "--out", PathOf("imported")},
        {"meta", "show", PathOf("rec")},
        {"ireg", "show", PathOf("script.ireg")},
        {"ireg", "check", PathOf("script.ireg")},
        {"ini", "get", PathOf("settings.ini"), "Camera.Gain"},
        {"features", "show", PathOf("points.ciif")},
        {"rec", "info", PathOf("rec")},
        {"rec", "export", PathOf("rec"), "--to", "raw", "--out", PathOf("raw"), "--stream",
         "colour-sensor/RGB"},
        {"cloud", frame, PathOf("cloud.ply")},
        {"calib", "reindex", PathOf("base"), "--ir", "1,0", "--out", PathOf("reindexed")},
        {"calib", "validate", PathOf("base"), PathOf("overlay")},
        {"calib", "unpack", PathOf("base.zip"), "--sensor", "S1", "--revision", "3", "--dest",
         PathOf("store")},
        {"ciif", "export", frame, PathOf("frame.ciif")},
        {"ciif", "import", PathOf("frame.ciif"), PathOf("imported.tif")},
        {"tiff", "preview", frame, PathOf("preview.png")},
        {"rec", "sheet", PathOf("rec"), PathOf("sheet.png")},
        {"rec", "frame", PathOf("rec"), "--stream", "colour-sensor/RGB", "--position", "0",
         PathOf("one.tif")},
        {"undistort", frame, "--calib", PathOf("base"), "--out", PathOf("undistorted")},
        {"align", frame, "--calib", PathOf("base"), "--colour-sensor", "0", "--out", PathOf("aligned")},
        {"regs", "load", PathOf("registers"), "--hw", "6", "--version", "4.05"},
        {"meta", "set", PathOf("rec/RecordingMetaData.xml"), "General", "FPS", "30"},
        {"proc", "find", "tovcommon"},
        {"rec", "compress", PathOf("rec"), "--method", "deflate"},
    };
    // Taken by value, because --json is appended to the words.
    for (std::vector<std::string> words : commands) {
        words.push_back("--json");
        const std::string command = words[0] + (words.size() > 1 ? " " + words[1] : "");
        SCOPED_TRACE(command);
        const ToolResult result = RunTool(words);
        // Fatal, since later commands may depend on the files this one should have written.
        ASSERT_EQ(result.exitCode, 0) << result.error;
        nlohmann::json document;
        // The parser rejects text after the first complete value, so this also proves that
        // standard output holds a single document and no stray messages.
        ASSERT_NO_THROW(document = nlohmann::json::parse(result.output)) << result.output;
        std::vector<std::string> bad;
        CollectBadKeys(document, "", bad);
        // Not fatal, so one run lists the bad keys of every command that gets this far.
        EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
    }
}

// Checks the values in the reports, including those of commands that fail wholly or in part: these
// exit with 2 and still have to print a document that parses.
TEST_F(JsonOutputCommandTest, ReportsHoldWhatTheTextSays) {
    ToolResult result = RunTool({"ini", "get", PathOf("settings.ini"), "Camera.Gain", "--json"});
    // Comparing whole documents also catches additional keys. The INI value is expected as the
    // string "4", not as a number.
    EXPECT_EQ(nlohmann::json::parse(result.output),
              (nlohmann::json{{"path", PathOf("settings.ini")}, {"key", "Camera.Gain"}, {"value", "4"}}));
    result = RunTool({"ireg", "check", PathOf("script.ireg"), "--json"});
    EXPECT_EQ(nlohmann::json::parse(result.output),
              (nlohmann::json{
                  {"path", PathOf("script.ireg")}, {"records", 1}, {"problems", nlohmann::json::array()}}));
    // The first line is valid and "zz" on the second is not a register number, so exactly one
    // problem is expected and its text has to start with the file's path and ":2: ".
    std::ofstream(PathOf("bad.ireg")) << "reg 0x10 = 5\nreg zz = 1\n";
    result = RunTool({"ireg", "check", PathOf("bad.ireg"), "--json"});
    EXPECT_EQ(result.exitCode, 2);
    const nlohmann::json problems = nlohmann::json::parse(result.output);
    // A script with problems has no record count: the key stays, with null as its value.
    EXPECT_TRUE(problems["records"].is_null());
    ASSERT_EQ(problems["problems"].size(), 1u) << result.output;
    EXPECT_EQ(problems["problems"][0].get<std::string>().rfind(PathOf("bad.ireg") + ":2: ", 0), 0u);

    result = RunTool({"rec", "export", PathOf("rec"), "--to", "raw", "--out", PathOf("raw"), "--stream",
                      "colour-sensor/RGB", "--json"});
    const nlohmann::json exported = nlohmann::json::parse(result.output);
    // Three is the number of frames the recording has for this stream, and each of them has to be
    // written.
    EXPECT_EQ(exported["written"], 3);
    EXPECT_EQ(exported["selected"], 3);
    EXPECT_EQ(exported["failed"], nlohmann::json::array());
    EXPECT_EQ(exported["out"], PathOf("raw"));

    // The additional file exists only in the second folder, so it has to appear under only_in_b
    // while only_in_a stays an empty array.
    std::ofstream(PathOf("overlay/extra.bin")) << "x";
    result = RunTool({"calib", "validate", PathOf("base"), PathOf("overlay"), "--json"});
    EXPECT_EQ(result.exitCode, 2);
    const nlohmann::json validated = nlohmann::json::parse(result.output);
    EXPECT_EQ(validated["same_structure"], false);
    EXPECT_EQ(validated["only_in_a"], nlohmann::json::array());
    EXPECT_EQ(validated["only_in_b"].size(), 1u) << result.output;

    // One good frame and one missing file: the good one is still written, the other is listed as
    // "path: reason", and the exit code tells of the partial failure.
    result = RunTool({"undistort", FirstDepthFrame(), PathOf("missing.tif"), "--calib", PathOf("base"),
                      "--out", PathOf("u"), "--json"});
    EXPECT_EQ(result.exitCode, 2);
    const nlohmann::json undistorted = nlohmann::json::parse(result.output);
    EXPECT_EQ(undistorted["written"], 1);
    EXPECT_EQ(undistorted["frames"], 2);
    ASSERT_EQ(undistorted["failed"].size(), 1u);
    EXPECT_EQ(undistorted["failed"][0].get<std::string>().rfind(PathOf("missing.tif") + ": ", 0), 0u);

    // A picture on standard output leaves standard error to the report.
    result = RunTool({"tiff", "preview", FirstDepthFrame(), "-", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    // The PNG signature's first four bytes. The hex escape ends at "P", which is not a hex digit.
    EXPECT_EQ(result.output.rfind("\x89PNG", 0), 0u);
    const nlohmann::json preview = nlohmann::json::parse(result.error);
    EXPECT_EQ(preview["path"], "standard output");
    EXPECT_EQ(preview["width"], plan.width);
    EXPECT_TRUE(preview["colour_mapped"].get<bool>());
    EXPECT_EQ(preview["range"].size(), 2u);

    result = RunTool({"cloud", FirstDepthFrame(), "-", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    const nlohmann::json cloud = nlohmann::json::parse(result.error);
    // One point fewer than the width in each row: a picture of 8 x 6 would give 48 - 6 = 42
    // points.
    EXPECT_EQ(cloud["points"], plan.width * plan.height - plan.height);
    EXPECT_EQ(cloud["path"], "standard output");
    EXPECT_EQ(result.output.rfind("ply\n", 0), 0u);
}

}  // namespace
