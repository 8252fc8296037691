// The files the tool and the library write, read by other tools (Open3D, OpenCV, a YAML parser, Python's
// JSON reader)
// through tests/interop/interop.py; a check whose Python module is missing is skipped.
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/PngFile.h>
#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "RecordingTestSupport.h"
#include "ScratchFolder.h"
#include "TestSources.h"
#include "ToolRunner.h"

namespace {

using TovCommon::CTiffFile;
using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

const char* const PYTHON = "/usr/bin/python3";
const std::string SCRIPT = TovCommonTest::TestSourcePath("interop/interop.py");
// Exit status by which the script reports that a Python module is missing; it must stay equal to
// the one in interop.py.
const int SKIPPED = 77;

const unsigned int WIDTH = 1280;
const unsigned int HEIGHT = 800;

// interop.py recomputes both patterns; keep them in step.
uint16_t InteropDepth(unsigned int u, unsigned int v) {
    // About one pixel in eleven has no depth, the rest lie between 300 and 4299. For example u=1,
    // v=0 gives 307, and u=2, v=1 gives 0 because 6 + 5 is divisible by 11.
    return (u * 3 + v * 5) % 11 == 0 ? 0 : static_cast<uint16_t>(300 + (u * 7 + v * 13) % 4000);
}

// Calibration values of one camera. SaveCalibration stores them through the library and Fixture
// lists the same ones for the script, so both sides are compared against a single source.
struct Sensor {
    double fc[2];
    double cc[2];
    std::vector<double> kc;
    double om[3];
    double t[3];
};

const Sensor SENSORS[2] = {
    {{615.25, 614.5},
     {639.75, 401.25},
     {0.1, -0.05, 0.001, -0.002, 0.0},
     {0.01, -0.02, 0.005},
     {1.0, 2.0, 3.0}},
    {{616.5, 615.75},
     {641.5, 399.5},
     {0.09, -0.04, 0.002, 0.001, 0.0},
     {0.02, 0.1, -0.01},
     {-50.0, 0.5, 1.0}},
};

// One test case. The name is both the first argument of the script and the suffix of the test's
// name; prepare fills the folder with the files that the script then reads.
struct Check {
    const char* name;
    void (*prepare)(const std::string& folder);
};

// Runs the tool and records a wrong exit code without stopping, so the later steps of a prepare
// function still run; the test body stops before the script is started. Pass at least two words,
// since the failure message prints the first two.
void ExpectTool(const std::vector<std::string>& words, int exitCode = 0) {
    const ToolResult result = RunTool(words);
    EXPECT_EQ(result.exitCode, exitCode) << words[0] << " " << words[1] << ": " << result.error;
}

// Writes one depth and one colour picture of the same size, pixel for pixel in step, so that a
// coloured cloud can be checked point by point.
void WriteDepthAndColour(const std::string& folder) {
    std::vector<unsigned char> depth;
    std::vector<unsigned char> rgb;
    for (unsigned int v = 0; v < HEIGHT; ++v) {
        for (unsigned int u = 0; u < WIDTH; ++u) {
            const uint16_t value = InteropDepth(u, v);
            depth.insert(depth.end(),
                         {static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>(value >> 8)});
            // The casts keep the low eight bits, so the colours repeat: u = 100 gives 500, stored
            // as 244. The script has to wrap in the same way.
            rgb.insert(rgb.end(), {static_cast<unsigned char>(u * 5), static_cast<unsigned char>(v * 3),
                                   static_cast<unsigned char>(u + v)});
        }
    }
    CTiffFile::CMetaData meta;
    // These intrinsics and the depth scale appear again as numbers in Fixture; change both places
    // together.
    meta.OpticalFocalLenLeft = CTiffFile::DoublePair(612.5, 611.75);
    meta.OpticalCenterLeft = CTiffFile::DoublePair(640.25, 400.5);
    meta.DepthScale = 1000u;
    ASSERT_EQ(
        CTiffFile::Write(folder + "/depth.tif", depth.data(), WIDTH, HEIGHT, CTiffFile::eDepth, meta, 0, ""),
        0);
    ASSERT_EQ(CTiffFile::Write(folder + "/colour.tif", rgb.data(), WIDTH, HEIGHT, CTiffFile::eRGB,
                               CTiffFile::CMetaData(), 0, ""),
              0);
}

// Saves a two-camera calibration into the subfolder calib, which the tool's commands then take as
// their input.
void SaveCalibration(const std::string& folder) {
    TovCommon::CCalibrationDataImp calibration;
    for (int index = 0; index < 2; ++index) {
        auto& camera = calibration.mSensors[index].mReal;
        const Sensor& sensor = SENSORS[index];
        // The camera, its intrinsics and its extrinsics each carry a flag of their own, and all
        // three are set here.
        camera.mValid = camera.mIntrinsic.mValid = camera.mExtrinsic.mValid = true;
        std::copy(sensor.fc, sensor.fc + 2, camera.mIntrinsic.mFc);
        std::copy(sensor.cc, sensor.cc + 2, camera.mIntrinsic.mCc);
        camera.mIntrinsic.mKc = sensor.kc;
        std::copy(sensor.om, sensor.om + 3, camera.mExtrinsic.mOm);
        std::copy(sensor.t, sensor.t + 3, camera.mExtrinsic.mT);
        camera.mHorRes = WIDTH;
        camera.mVerRes = HEIGHT;
    }
    calibration.mBaselines[{0, 1}] = 50.0;
    boost::filesystem::create_directories(folder + "/calib");
    // ASSERT_EQ only returns from this helper, so the caller carries on after a failure; the
    // HasFailure check in the test body catches it.
    ASSERT_EQ(calibration.Save(folder + "/calib"), 0);
}

// Makes the same cloud in binary, ASCII and coloured form, then clouds exported from a recording.
// The file names must match those listed in Fixture.
void PrepareClouds(const std::string& folder) {
    WriteDepthAndColour(folder);
    ExpectTool({"cloud", folder + "/depth.tif", folder + "/binary.ply"});
    ExpectTool({"cloud", folder + "/depth.tif", folder + "/ascii.ply", "--ascii"});
    ExpectTool(
        {"cloud", folder + "/depth.tif", folder + "/coloured.ply", "--colour", folder + "/colour.tif"});
    TovCommonTest::MakeRecording(folder + "/rec", TovCommonTest::RecordingPlan());
    boost::filesystem::remove(folder + "/rec/notes.tif");
    // The range includes both ends: Fixture expects a cloud for frame 100 and one for frame 101.
    ExpectTool(
        {"rec", "export", folder + "/rec", "--to", "ply", "--range", "100:101", "--out", folder + "/export"});
}

// Both commands take sensor 0 of the same saved calibration, so the cloud and the OpenCV file
// describe one camera. Here the calibration is named on the command line, while PrepareClouds
// passes none.
void PrepareOpenCv(const std::string& folder) {
    WriteDepthAndColour(folder);
    SaveCalibration(folder);
    ExpectTool({"cloud", folder + "/depth.tif", folder + "/calibrated.ply", "--calib", folder + "/calib",
                "--sensor", "0"});
    ExpectTool({"calib", "export", folder + "/calib", "--format", "opencv", "--sensor", "0",
                folder + "/opencv.yaml"});
}

// Exports the one calibration in two YAML dialects; no sensor is named, unlike in the OpenCV
// export.
void PrepareYaml(const std::string& folder) {
    SaveCalibration(folder);
    ExpectTool({"calib", "export", folder + "/calib", "--format", "ros", folder + "/ros.yaml"});
    ExpectTool({"calib", "export", folder + "/calib", "--format", "kalibr", folder + "/kalibr.yaml"});
}

void PrepareRecInfo(const std::string& folder) {
    TovCommonTest::MakeRecording(folder + "/rec", TovCommonTest::RecordingPlan());
    // The rate of 30 must equal stated_fps in Fixture.
    TovCommonTest::SaveRecordingMetaData(folder + "/rec", 30);
    const ToolResult result = RunTool({"rec", "info", folder + "/rec", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the script opens it.
    std::ofstream(folder + "/recinfo.json") << result.output;
}

// Values whose two bytes differ, or of which one is zero, so that a swapped byte order shows; 3 x 4.
const std::vector<uint16_t> GREY16_TABLE = {0,      1,      255,   256,   65535, 0x1234,
                                            0xFF00, 0x00FF, 32768, 32767, 4095,  257};

// Covers two ways to a 16-bit PNG: the library's writer with a table of awkward values, and the
// tool's export of recorded depth frames.
void PreparePng16(const std::string& folder) {
    ASSERT_EQ(TovCommon::CPngFile::WriteGrey16(folder + "/table.png", GREY16_TABLE.data(), 3, 4), 0);
    TovCommonTest::MakeRecording(folder + "/rec", TovCommonTest::RecordingPlan());
    boost::filesystem::remove(folder + "/rec/notes.tif");
    ExpectTool({"rec", "export", folder + "/rec", "--to", "png16", "--stream", "depth-sensor/Depth",
                "--range", "100:101", "--out", folder + "/png16"});
}

// Describes to the script what the files should contain. Every run writes all the sections,
// whichever check it is for, so some entries name files that this run has not made.
nlohmann::json Fixture() {
    // A default plan, like the one the prepare functions pass to MakeRecording; its sizes and
    // frame numbers therefore hold for the recording on disk.
    const TovCommonTest::RecordingPlan plan;
    const nlohmann::json frame = {{"width", WIDTH}, {"height", HEIGHT},    {"fx", 612.5},
                                  {"fy", 611.75},   {"cx", 640.25},        {"cy", 400.5},
                                  {"scale", 1000},  {"pattern", "interop"}};
    nlohmann::json clouds = nlohmann::json::array();
    for (const char* name : {"binary.ply", "ascii.ply", "coloured.ply"}) {
        nlohmann::json item = frame;
        item["ply"] = name;
        // Compared as a string because == on two char pointers would compare addresses.
        item["colour"] = std::string(name) == "coloured.ply";
        clouds.push_back(item);
    }
    for (uint32_t index : {100u, 101u}) {
        clouds.push_back({{"ply", "export/depth_" + std::to_string(index) + ".ply"},
                          {"width", plan.width},
                          {"height", plan.height},
                          {"fx", 20.0},
                          {"fy", 20.0},
                          {"cx", 7.5},
                          {"cy", 4.5},
                          {"scale", 1000},
                          {"pattern", "recording"},
                          {"index", index}});
    }
    nlohmann::json sensors = nlohmann::json::array();
    for (const Sensor& sensor : SENSORS) {
        sensors.push_back({{"fc", sensor.fc},
                           {"cc", sensor.cc},
                           {"kc", sensor.kc},
                           {"om", sensor.om},
                           {"T", sensor.t},
                           {"width", WIDTH},
                           {"height", HEIGHT}});
    }
    // The outer braces make an array holding one object, so the recorded pictures can be appended
    // to it below.
    nlohmann::json pictures = {{{"png", "table.png"}, {"width", 3}, {"height", 4}, {"values", GREY16_TABLE}}};
    for (uint32_t index : {100u, 101u}) {
        pictures.push_back({{"png", "png16/depth_" + std::to_string(index) + ".png"},
                            {"width", plan.width},
                            {"height", plan.height},
                            {"pattern", "recording"},
                            {"index", index}});
    }
    return {{"clouds", clouds},
            {"grey16", pictures},
            {"calibration", {{"sensors", sensors}}},
            {"recording",
             {{"stated_fps", 30},
              {"first_index", plan.firstIndex},
              {"last_index", plan.lastIndex},
              {"dropped", plan.dropped},
              {"period_ticks", plan.periodTicks}}}};
}

// Names the check in test output instead of its bytes.
void PrintTo(const Check& check, std::ostream* out) { *out << check.name; }

class InteropTest : public TovCommonTest::ScratchFolderTest, public ::testing::WithParamInterface<Check> {};

TEST_P(InteropTest, OtherToolsReadWhatTheToolWrote) {
    if (!TovCommonTest::ToolAvailable()) {
        GTEST_SKIP() << "the tovcommon tool is not built";
    }
    if (!boost::filesystem::exists(PYTHON)) {
        GTEST_SKIP() << PYTHON << " is not installed";
    }
    const std::string folder = PathOf("interop");
    boost::filesystem::create_directories(folder);
    // Closed at the end of the statement as well, so the script finds a complete fixture.
    std::ofstream(folder + "/fixture.json") << Fixture().dump(1);
    GetParam().prepare(folder);
    // A fatal failure inside prepare leaves only the helper that raised it. Without this line the
    // script would run on incomplete files and hide the real cause.
    ASSERT_FALSE(HasFailure());

    const std::string log = folder + "/check.log";
    // Both output streams go to the log, so a Python traceback ends up in the failure or skip
    // message.
    const std::string command =
        std::string(PYTHON) + " " + SCRIPT + " " + GetParam().name + " " + folder + " > " + log + " 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code; WEXITSTATUS below has a meaning only
    // after a normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << command;
    if (WEXITSTATUS(status) == SKIPPED) {
        GTEST_SKIP() << ReadFile(log);
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(log);
}

INSTANTIATE_TEST_SUITE_P(Checks, InteropTest,
                         ::testing::Values(Check{"open3d", PrepareClouds}, Check{"opencv", PrepareOpenCv},
                                           Check{"yaml", PrepareYaml}, Check{"recinfo", PrepareRecInfo},
                                           Check{"png16", PreparePng16}),
                         [](const ::testing::TestParamInfo<Check>& parameter) {
                             // The name becomes part of the test's name, for which GoogleTest
                             // accepts only letters, digits and underscores; a new Check has to
                             // keep to that.
                             return std::string(parameter.param.name);
                         });

}  // namespace
