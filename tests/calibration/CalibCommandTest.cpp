#include <TovCommon/CalibrationData2Yaml.h>
#include <TovCommon/CalibrationDataImp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CalibrationTestSupport.h"
#include "ScratchFolder.h"

extern char** environ;

namespace {

using TovCommon::CCalibrationData;
using TovCommon::CCalibrationDataImp;

class CalibCommandTest : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        if (std::string(TOVCOMMON_TOOL_PATH).empty()) {
            GTEST_SKIP() << "the tovcommon tool is not built";
        }
        boost::filesystem::create_directories(PathOf("calib"));
        CCalibrationDataImp calibration;
        static_cast<CCalibrationData&>(calibration) = TovCommonTest::FullCalibration();
        ASSERT_EQ(calibration.Save(PathOf("calib")), 0);
    }

    // Runs the tool; standard output goes to mOut, standard error to mErr.
    int Run(std::vector<std::string> words) {
        words.insert(words.begin(), TOVCOMMON_TOOL_PATH);
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(&word[0]);
        }
        argv.push_back(nullptr);
        const std::string out = PathOf("out.txt");
        const std::string err = PathOf("err.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t child = -1;
        const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            return -1;
        }
        int status = 0;
        waitpid(child, &status, 0);
        mOut = ReadFile(out);
        mErr = ReadFile(err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string mOut;
    std::string mErr;
};

TEST_F(CalibCommandTest, ShowSummarisesAFolderOrADocument) {
    for (const std::string& path : {PathOf("calib"), PathOf("calib/SystemParameters.yml")}) {
        ASSERT_EQ(Run({"calib", "show", path}), 0) << mErr;
        EXPECT_NE(mOut.find("version: 4.2.1\n"), std::string::npos) << mOut;
        EXPECT_NE(mOut.find("sensors: 5\n"), std::string::npos) << mOut;
        EXPECT_NE(mOut.find("  sensor 2 type RGB\n"), std::string::npos) << mOut;
        EXPECT_NE(mOut.find("real: intrinsic valid, extrinsic valid, 1280x800, pixel 0.003 x 0.003\n"),
                  std::string::npos)
            << mOut;
        EXPECT_NE(mOut.find("  3 - 4: 64.5\n"), std::string::npos) << mOut;
        EXPECT_NE(
            mOut.find("imu: accelerometer, accelerometer temperature, gyroscope, gyroscope temperature, "
                      "extrinsic\n"),
            std::string::npos)
            << mOut;
    }
}

TEST_F(CalibCommandTest, ShowYamlPrintsTheSavedDocument) {
    ASSERT_EQ(Run({"calib", "show", PathOf("calib"), "--yaml"}), 0) << mErr;
    CCalibrationDataImp calibration;
    ASSERT_EQ(calibration.Load(PathOf("calib"), TovCommon::CTiffFile::eHWTypeUnknown, nullptr, false), 0);
    std::ostringstream expected;
    ASSERT_TRUE(TovCommon::CCalibrationData2Yaml::Save(calibration, expected));
    EXPECT_EQ(mOut, expected.str() + "\n");
}

TEST_F(CalibCommandTest, ReindexSavesTheDeviceIndices) {
    ASSERT_EQ(Run({"calib", "reindex", PathOf("calib"), "--ir", "5,6", "--fe", "-1,9", "--rgb", "7", "--out",
                   PathOf("device/cal")}),
              0)
        << mErr;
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
        EXPECT_EQ(Run({"calib", "show", PathOf(std::string("bad/") + name + ".yml")}), 2) << name;
        EXPECT_EQ(std::count(mErr.begin(), mErr.end(), '\n'), 1) << name << ": " << mErr;
        EXPECT_EQ(mErr.rfind("tovcommon calib show: ", 0), 0u) << mErr;
        EXPECT_TRUE(mOut.empty()) << name;
    }
    boost::filesystem::create_directories(PathOf("empty"));
    EXPECT_EQ(Run({"calib", "show", PathOf("empty")}), 2);
    EXPECT_NE(mErr.find("no SystemParameters.yml"), std::string::npos) << mErr;
    EXPECT_EQ(Run({"calib", "reindex", PathOf("calib"), "--ir", "5", "--out", PathOf("x")}), 1);
    EXPECT_EQ(Run({"calib", "reindex", PathOf("calib"), "--ir", "5,6"}), 1);
}

}  // namespace
