#include <TovCommon/CalibrationData2Yaml.h>
#include <TovCommon/CalibrationDataImp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CalibrationTestSupport.h"
#include "ScratchFolder.h"
#include "ToolRunner.h"

namespace {

using TovCommon::CCalibrationData;
using TovCommon::CCalibrationDataImp;
using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class CalibCommandTest : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        if (!TovCommonTest::ToolAvailable()) {
            GTEST_SKIP() << "the tovcommon tool is not built";
        }
        boost::filesystem::create_directories(PathOf("calib"));
        CCalibrationDataImp calibration;
        static_cast<CCalibrationData&>(calibration) = TovCommonTest::FullCalibration();
        ASSERT_EQ(calibration.Save(PathOf("calib")), 0);
    }
};

TEST_F(CalibCommandTest, ShowSummarisesAFolderOrADocument) {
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

TEST_F(CalibCommandTest, ShowYamlPrintsTheSavedDocument) {
    const ToolResult result = RunTool({"calib", "show", PathOf("calib"), "--yaml"});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    CCalibrationDataImp calibration;
    ASSERT_EQ(calibration.Load(PathOf("calib"), TovCommon::CTiffFile::eHWTypeUnknown, nullptr, false), 0);
    std::ostringstream expected;
    ASSERT_TRUE(TovCommon::CCalibrationData2Yaml::Save(calibration, expected));
    EXPECT_EQ(result.output, expected.str() + "\n");
}

TEST_F(CalibCommandTest, ReindexSavesTheDeviceIndices) {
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
    EXPECT_EQ(indices, (std::vector<int>{5, 6, 7, 9}));
    EXPECT_EQ(calibration.mSensors.at(7).mType, "RGB");
    EXPECT_EQ(calibration.mBaselines.count({5, 6}), 1u);
    EXPECT_EQ(calibration.mBaselines.count({3, 4}), 1u);
}

// Every failure is one line on standard error with exit code 2; misuse exits with 1.
TEST_F(CalibCommandTest, ErrorsAreOneLine) {
    WriteFile("bad/index.yml", "version: 1\nimagers:\n  sensor_:\n    type: x\n");
    WriteFile("bad/syntax.yml", "version: [1\n");
    WriteFile("bad/range.yml",
              "version: 1\nimagers:\n  sensor_0:\n    real:\n      sensor:\n        hor_res: "
              "99999999999999999999999\n");
    WriteFile("bad/sequence.yml", "version: 1\nimagers: [a, b]\n");
    WriteFile("bad/deep.yml", "a: " + std::string(100000, '[') + "\n");
    WriteFile("bad/rejected.yml", "version: 1\nimagers:\n  nounderscore: {}\n");
    WriteFile("bad/conversion.yml",
              "version: 1\nimagers:\n  sensor_0:\n    real:\n      intrinsic:\n        alphac: [x]\n");
    for (const char* name :
         {"index", "syntax", "range", "sequence", "deep", "rejected", "conversion", "missing"}) {
        const ToolResult result = RunTool({"calib", "show", PathOf(std::string("bad/") + name + ".yml")});
        EXPECT_EQ(result.exitCode, 2) << name;
        EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 1)
            << name << ": " << result.error;
        EXPECT_EQ(result.error.rfind("tovcommon calib show: ", 0), 0u) << result.error;
        EXPECT_TRUE(result.output.empty()) << name;
    }
    boost::filesystem::create_directories(PathOf("empty"));
    const ToolResult empty = RunTool({"calib", "show", PathOf("empty")});
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_NE(empty.error.find("no SystemParameters.yml"), std::string::npos) << empty.error;
    EXPECT_EQ(RunTool({"calib", "reindex", PathOf("calib"), "--ir", "5", "--out", PathOf("x")}).exitCode, 1);
    EXPECT_EQ(RunTool({"calib", "reindex", PathOf("calib"), "--ir", "5,6"}).exitCode, 1);
}

}  // namespace
