// The tovcommon calib commands, run as a user would run them.
#include <TovCommon/CalibrationData2Yaml.h>
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/TemperatureMetaData.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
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

class CalibCommand : public TovCommonTest::ToolCommandTest {
protected:
    // A full calibration saved into calib/.
    void SaveFullCalibration() {
        fs::create_directories(PathOf("calib"));
        CCalibrationDataImp calibration;
        static_cast<CCalibrationData&>(calibration) = TovCommonTest::FullCalibration();
        ASSERT_EQ(calibration.Save(PathOf("calib")), 0);
    }

    // The system's archiver in the installation, and a calibration folder in calib/ with a table and a
    // work folder that packing leaves out.
    void WriteTablesFolder() {
        fs::create_directories(PathOf("install/bin"));
        fs::create_symlink("/usr/bin/7za", PathOf("install/bin/7za"));
        WriteFile("calib/SystemParameters.yml", "version: 1\n");
        WriteFile("calib/table.bin", "table");
        WriteFile("calib/Debug/trace.txt", "work file");
    }
};

TEST_F(CalibCommand, ShowSummarisesAFolderOrADocument) {
    ASSERT_NO_FATAL_FAILURE(SaveFullCalibration());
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
    ASSERT_EQ(calibration.Load(PathOf("calib"), TovCommon::CTiffFile::eHWTypeUnknown, nullptr, false), 0);
    std::ostringstream expected;
    ASSERT_TRUE(TovCommon::CCalibrationData2Yaml::Save(calibration, expected));
    EXPECT_EQ(result.output, expected.str() + "\n");
}

TEST_F(CalibCommand, ReindexSavesTheDeviceIndices) {
    ASSERT_NO_FATAL_FAILURE(SaveFullCalibration());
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
TEST_F(CalibCommand, ErrorsAreOneLine) {
    ASSERT_NO_FATAL_FAILURE(SaveFullCalibration());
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

TEST_F(CalibCommand, PackThenUnpackIntoStore) {
    WriteTablesFolder();
    const ToolResult pack = RunTool({"calib", "pack", PathOf("calib"), PathOf("calib.zip")});
    ASSERT_EQ(0, pack.exitCode) << pack.output << pack.error;
    EXPECT_EQ("PK", ReadFile(PathOf("calib.zip")).substr(0, 2));

    const ToolResult unpack = RunTool({"calib", "unpack", PathOf("calib.zip"), "--sensor", "S1", "--revision",
                                       "12", "--dest", PathOf("store")});
    ASSERT_EQ(0, unpack.exitCode) << unpack.output << unpack.error;
    EXPECT_EQ(PathOf("store/S1_calib") + "\n", unpack.output);
    EXPECT_EQ("", unpack.error);
    EXPECT_EQ("table", ReadFile(PathOf("store/S1_calib/table.bin")));
    EXPECT_FALSE(fs::exists(PathOf("store/S1_calib/Debug")));
    EXPECT_THAT(ReadFile(PathOf("store/S1_calib/MetaData.txt")), testing::HasSubstr("SWRevision=12\n"));
}

TEST_F(CalibCommand, UnpackMisuseAndFailures) {
    WriteTablesFolder();
    const ToolResult pack = RunTool({"calib", "pack", PathOf("calib"), PathOf("calib.zip")});
    ASSERT_EQ(0, pack.exitCode) << pack.output << pack.error;
    EXPECT_EQ(1, RunTool({"calib", "unpack", PathOf("calib.zip"), "--revision", "1"}).exitCode);
    EXPECT_EQ(
        1, RunTool({"calib", "unpack", PathOf("calib.zip"), "--sensor", "S", "--revision", "-1"}).exitCode);
    const ToolResult unsafe = RunTool({"calib", "unpack", PathOf("calib.zip"), "--sensor", "../up",
                                       "--revision", "1", "--dest", PathOf("store")});
    EXPECT_EQ(2, unsafe.exitCode);
    EXPECT_THAT(unsafe.error, testing::HasSubstr("23"));
    EXPECT_EQ(
        2, RunTool({"calib", "unpack", PathOf("absent.zip"), "--sensor", "S", "--revision", "1"}).exitCode);
    EXPECT_EQ(2, RunTool({"calib", "pack", PathOf("absent"), PathOf("x.zip")}).exitCode);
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
    EXPECT_FALSE(fs::exists(PathOf("merged/extra.bin")));
    const ToolResult ccd =
        RunTool({"calib", "merge", PathOf("calib"), PathOf("overlay"), PathOf("ccd"), "--ccd"});
    ASSERT_EQ(0, ccd.exitCode) << ccd.output << ccd.error;
    EXPECT_EQ("extra", ReadFile(PathOf("ccd/extra.bin")));
    // Merging again into the same output would overwrite: refused.
    EXPECT_EQ(2, RunTool({"calib", "merge", PathOf("calib"), PathOf("overlay"), PathOf("merged")}).exitCode);

    const ToolResult same = RunTool({"calib", "validate", PathOf("calib"), PathOf("merged")});
    EXPECT_EQ(0, same.exitCode) << same.output << same.error;
    const ToolResult different = RunTool({"calib", "validate", PathOf("calib"), PathOf("ccd")});
    EXPECT_EQ(2, different.exitCode);
    EXPECT_THAT(different.output, testing::HasSubstr("only in " + PathOf("ccd") + ": extra.bin"));
    EXPECT_EQ(2, RunTool({"calib", "validate", PathOf("calib"), PathOf("absent")}).exitCode);
}

TEST_F(CalibCommand, TempsListsByActualTemperature) {
    WriteTablesFolder();
    fs::create_directories(PathOf("temps/a"));
    fs::create_directories(PathOf("temps/b"));
    ASSERT_EQ(0, TovCommon::CTemperatureMetaData("warm", 40, 45).Write(PathOf("temps/a/t.ini")));
    ASSERT_EQ(0, TovCommon::CTemperatureMetaData("cold", -5, 0).Write(PathOf("temps/b/t.ini")));
    const ToolResult temps = RunTool({"calib", "temps", PathOf("temps")});
    ASSERT_EQ(0, temps.exitCode) << temps.output << temps.error;
    EXPECT_THAT(temps.output, testing::ContainsRegex("-5 +0 +cold +" + PathOf("temps/b") +
                                                     "\n +40 +45 +warm +" + PathOf("temps/a")));
    EXPECT_EQ(2, RunTool({"calib", "temps", PathOf("absent")}).exitCode);
}

}  // namespace
