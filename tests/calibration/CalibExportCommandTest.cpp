#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/CalibrationExport.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "CalibrationTestSupport.h"
#include "ScratchFolder.h"
#include "ToolRunner.h"

namespace {

using TovCommon::CCalibrationData;
using TovCommon::CCalibrationDataImp;
using TovCommon::CCalibrationExport;
using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class CalibExportCommandTest : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        if (!TovCommonTest::ToolAvailable()) {
            GTEST_SKIP() << "the tovcommon tool is not built";
        }
        boost::filesystem::create_directories(PathOf("calib"));
        static_cast<CCalibrationData&>(calibration) = TovCommonTest::FullCalibration();
        ASSERT_EQ(calibration.Save(PathOf("calib")), 0);
    }
    CCalibrationDataImp calibration;
};

TEST_F(CalibExportCommandTest, WritesWhatTheLibraryExports) {
    for (const char* format : {"opencv", "ros", "json"}) {
        const ToolResult result =
            RunTool({"calib", "export", PathOf("calib"), "--format", format, "--sensor", "3", PathOf("out")});
        ASSERT_EQ(result.exitCode, 0) << format << ": " << result.error;
        EXPECT_EQ(result.output, "wrote " + PathOf("out") + ": sensor 3 as " + format + "\n");
        EXPECT_EQ(ReadFile(PathOf("out")),
                  CCalibrationExport::Text(calibration, 3, CCalibrationExport::FormatFromName(format)));
    }
    // Without --sensor: the first sensor of the first baseline.
    ASSERT_EQ(
        RunTool({"calib", "export", PathOf("calib/SystemParameters.yml"), "--format", "ros", PathOf("out")})
            .exitCode,
        0);
    EXPECT_NE(ReadFile(PathOf("out")).find("camera_name: sensor_0\n"), std::string::npos);
}

TEST_F(CalibExportCommandTest, StandardOutputAndStreamsAreWrittenStraight) {
    const std::string expected =
        CCalibrationExport::Text(calibration, 3, CCalibrationExport::EFormat::eOpenCv);
    for (const char* output : {"-", "/dev/stdout"}) {
        const ToolResult result =
            RunTool({"calib", "export", PathOf("calib"), "--format", "opencv", "--sensor", "3", output});
        ASSERT_EQ(result.exitCode, 0) << output << ": " << result.error;
        EXPECT_EQ(result.output, expected) << output;
        EXPECT_NE(result.error.find("wrote "), std::string::npos) << output;
    }
    EXPECT_FALSE(boost::filesystem::exists("-"));
}

TEST_F(CalibExportCommandTest, RefusalAndMisuse) {
    // The calibration's five coefficients include k3, which Kalibr's radtan has no place for.
    const ToolResult refused =
        RunTool({"calib", "export", PathOf("calib"), "--format", "kalibr", PathOf("k.yaml")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.error.find("k3"), std::string::npos) << refused.error;
    EXPECT_FALSE(boost::filesystem::exists(PathOf("k.yaml")));
    EXPECT_EQ(RunTool({"calib", "export", PathOf("calib"), PathOf("k.yaml")}).exitCode, 1);
    EXPECT_EQ(RunTool({"calib", "export", PathOf("calib"), "--format", "matlab", PathOf("k.yaml")}).exitCode,
              1);
    EXPECT_EQ(RunTool({"calib", "export", PathOf("nothing"), "--format", "ros", PathOf("k.yaml")}).exitCode,
              2);
}

TEST_F(CalibExportCommandTest, SensorWithoutFocalLengthIsRefused) {
    // The calibration loads without "fc" for sensor 3; its focal lengths are then 0.
    const std::string document = PathOf("calib/SystemParameters.yml");
    YAML::Node root = YAML::LoadFile(document);
    ASSERT_TRUE(root["imagers"]["sensor_3"]["real"]["intrinsic"].remove("fc"));
    std::ofstream(document) << root;
    const ToolResult refused =
        RunTool({"calib", "export", PathOf("calib"), "--format", "json", "--sensor", "3", PathOf("j.json")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.error.find("sensor 3: fc[0] (the horizontal focal length) is 0"), std::string::npos)
        << refused.error;
    EXPECT_EQ(std::count(refused.error.begin(), refused.error.end(), '\n'), 1) << refused.error;
    EXPECT_FALSE(boost::filesystem::exists(PathOf("j.json")));
}

}  // namespace
