/*
 * Runs the command line tool's calibration export and import against a calibration saved in a
 * scratch folder, checking exit codes, both output streams and the files left behind. The fixture
 * builds the calibration in memory and saves it, the tool reads the saved copy, and expected text
 * comes from calling the export library on the in-memory one. The tests therefore also depend on
 * saving and loading without loss. Exit code 0 means done, 1 a command line the tool does not
 * accept, and 2 a well-formed command that could not be carried out.
 */
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/CalibrationExport.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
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
using TovCommonTest::RunToolWithInput;
using TovCommonTest::ToolResult;

class CalibExportCommandTest : public TovCommonTest::ScratchFolderTest {
protected:
    // The base SetUp runs first because PathOf is used right after it. A skip or a failed
    // assertion here also keeps the test body from running, so tests can rely on a saved
    // calibration.
    void SetUp() override {
        ScratchFolderTest::SetUp();
        if (!TovCommonTest::ToolAvailable()) {
            GTEST_SKIP() << "the tovcommon tool is not built";
        }
        boost::filesystem::create_directories(PathOf("calib"));
        // The cast assigns only the CCalibrationData part, which is what FullCalibration supplies;
        // the rest of the CCalibrationDataImp stays as constructed.
        static_cast<CCalibrationData&>(calibration) = TovCommonTest::FullCalibration();
        // Sensor 4 where its baseline puts it: a ROS export rectifies the pair, which needs a baseline.
        calibration.mSensors[4].mReal.mExtrinsic.mT[0] = -64.5;
        ASSERT_EQ(calibration.Save(PathOf("calib")), 0);
    }
    // The reference for expected text. It must match what was saved in "calib"; a test that edits
    // the saved document can no longer compare against it.
    CCalibrationDataImp calibration;
};

TEST_F(CalibExportCommandTest, WritesWhatTheLibraryExports) {
    for (const char* format : {"opencv", "ros", "json"}) {
        // Each format writes to the same path, so from the second pass on the export also has to
        // replace an existing file completely.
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
    // This export is given the document itself instead of its folder, so both ways of naming a
    // calibration are covered.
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
        // The "wrote" line moves to the error stream when the export itself goes to standard
        // output; otherwise it would end up inside the exported document.
        EXPECT_NE(result.error.find("wrote "), std::string::npos) << output;
    }
    // A relative path, so this looks in the test's working directory: "-" must not have been taken
    // as a file name.
    EXPECT_FALSE(boost::filesystem::exists("-"));
}

TEST_F(CalibExportCommandTest, RefusalAndMisuse) {
    // The calibration's five coefficients include k3, which Kalibr's radtan has no place for.
    const ToolResult refused =
        RunTool({"calib", "export", PathOf("calib"), "--format", "kalibr", PathOf("k.yaml")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.error.find("k3"), std::string::npos) << refused.error;
    EXPECT_FALSE(boost::filesystem::exists(PathOf("k.yaml")));
    // No format at all and an unknown format are misuse, hence 1. The missing folder below comes
    // with a valid command line, hence 2.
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
    // remove returns false when the key is absent, so the assertion proves the document really had
    // an "fc" to lose. Nodes share their data, so removing through the chain changes root.
    ASSERT_TRUE(root["imagers"]["sensor_3"]["real"]["intrinsic"].remove("fc"));
    // The temporary stream is closed at the end of this statement, so the document is complete on
    // disk before the tool reads it.
    std::ofstream(document) << root;
    const ToolResult refused =
        RunTool({"calib", "export", PathOf("calib"), "--format", "json", "--sensor", "3", PathOf("j.json")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.error.find("sensor 3: fc[0] (the horizontal focal length) is 0"), std::string::npos)
        << refused.error;
    // Exactly one newline: the refusal is a single line, with no further messages after it.
    EXPECT_EQ(std::count(refused.error.begin(), refused.error.end(), '\n'), 1) << refused.error;
    EXPECT_FALSE(boost::filesystem::exists(PathOf("j.json")));
}

TEST_F(CalibExportCommandTest, ExportOptionsReachTheFile) {
    const ToolResult kalibr = RunTool({"calib", "export", PathOf("calib"), "--format", "kalibr", "--sensor",
                                       "3", "--drop-k3", "--topic", "/fe/right,/fe/left", PathOf("k.yaml")});
    ASSERT_EQ(kalibr.exitCode, 0) << kalibr.error;
    // Asking for sensor 3 also exports its partner, sensor 4, so there are two warnings and two
    // topics. The whole stream is compared, so any extra message fails the test.
    EXPECT_EQ(kalibr.error,
              "warning: sensor 3: k3 = 1.0e-05 dropped: Kalibr's radtan model has none\n"
              "warning: sensor 4: k3 = 1.0e-05 dropped: Kalibr's radtan model has none\n");
    const std::string text = ReadFile(PathOf("k.yaml"));
    EXPECT_NE(text.find("rostopic: /fe/right\n"), std::string::npos) << text;
    EXPECT_NE(text.find("rostopic: /fe/left\n"), std::string::npos) << text;
    ASSERT_EQ(RunTool({"calib", "export", PathOf("calib"), "--format", "ros", "--camera-name", "ir left",
                       PathOf("r.yaml")})
                  .exitCode,
              0);
    // The name contains a space and is written in quotes, unlike the plain sensor_0 of the default
    // name.
    EXPECT_NE(ReadFile(PathOf("r.yaml")).find("camera_name: \"ir left\"\n"), std::string::npos);
    // An option the format has no place for is misuse.
    for (const char* option : {"--drop-k3", "--topic=/x", "--camera-name=x"}) {
        EXPECT_EQ(RunTool({"calib", "export", PathOf("calib"), "--format", "opencv", option, PathOf("o.yml")})
                      .exitCode,
                  1)
            << option;
    }
}

TEST_F(CalibExportCommandTest, ImportReadsExportsBackIntoACalibrationFolder) {
    // A ROS file holds one camera: the pair comes in two files.
    for (const char* format : {"opencv", "json", "ros"}) {
        SCOPED_TRACE(format);
        const bool ros = std::string(format) == "ros";
        // Without this the second format would import into the folder left by the first, and the
        // "(new)" expected below would not hold.
        boost::filesystem::remove_all(PathOf("imported"));
        for (const char* sensor : {"3", "4"}) {
            ASSERT_EQ(RunTool({"calib", "export", PathOf("calib"), "--format", format, "--sensor", sensor,
                               PathOf(sensor)})
                          .exitCode,
                      0);
        }
        std::vector<std::string> words = {"calib",    "import", PathOf("3"), "--format",        format,
                                          "--sensor", "3,4",    "--out",     PathOf("imported")};
        if (ros) {
            // Position 3 is just after the first file, giving "calib import 3 4 --format ros ...".
            // The files follow the order of the indices in "3,4".
            words.insert(words.begin() + 3, PathOf("4"));
        }
        const ToolResult imported = RunTool(words);
        ASSERT_EQ(imported.exitCode, 0) << imported.error;
        const std::string document = PathOf("imported/SystemParameters.yml");
        EXPECT_EQ(imported.output, "imported sensors 3, 4 into " + document + " (new)\n");
        CCalibrationDataImp read;
        ASSERT_EQ(read.LoadFromYaml(document, false), 0);
        // Exporting the imported calibration must reproduce the file it came from, character for
        // character.
        EXPECT_EQ(CCalibrationExport::Text(read, 3, CCalibrationExport::FormatFromName(format)),
                  ReadFile(PathOf("3")));
        // Only the ROS import read file "4"; for the other formats file "3" alone supplied both
        // sensors.
        if (ros) {
            EXPECT_EQ(CCalibrationExport::Text(read, 4, CCalibrationExport::EFormat::eRos),
                      ReadFile(PathOf("4")));
        }
    }
    // Into the existing calibration: new indices are added, existing ones need --force.
    ASSERT_EQ(
        RunTool({"calib", "export", PathOf("calib"), "--format", "opencv", "--sensor", "3", PathOf("x")})
            .exitCode,
        0);
    // Without --sensor the indices come from the file, so they collide with the sensor 3 already
    // there.
    const ToolResult refused =
        RunTool({"calib", "import", PathOf("x"), "--format", "opencv", "--out", PathOf("calib")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.error,
              "tovcommon calib import: cannot import into " + PathOf("calib") +
                  ": it has a sensor 3 already; pass --force to replace it, or --sensor to import "
                  "under other indices\n");
    // The same file, now through standard input, with its pair 3, 4 renumbered to 7, 8.
    const ToolResult added = RunToolWithInput(
        {"calib", "import", "-", "--format", "opencv", "--sensor", "7,8", "--out", PathOf("calib"), "--json"},
        PathOf("x"));
    ASSERT_EQ(added.exitCode, 0) << added.error;
    const nlohmann::json report = nlohmann::json::parse(added.output);
    EXPECT_EQ(report["sensors"], nlohmann::json::array({7, 8}));
    EXPECT_EQ(report["created"], false);
    // The length is positive although the fixture sets mT[0] to -64.5: the distance survives
    // export and import, not the sign of the offset.
    EXPECT_EQ(report["baselines"], nlohmann::json::parse(R"([{"first": 7, "second": 8, "length": 64.5}])"));
    CCalibrationDataImp merged;
    ASSERT_EQ(merged.LoadFromYaml(PathOf("calib/SystemParameters.yml"), false), 0);
    // Five sensors were there before, and 7 and 8 make seven; the existing ones are kept.
    EXPECT_EQ(merged.mSensors.size(), 7u);
    EXPECT_EQ(merged.mBaselines.count({7, 8}), 1u);
    // The command refused above, with only --force added.
    EXPECT_EQ(
        RunTool({"calib", "import", PathOf("x"), "--format", "opencv", "--out", PathOf("calib"), "--force"})
            .exitCode,
        0);
}

TEST_F(CalibExportCommandTest, ImportRefusalAndMisuse) {
    std::ofstream(PathOf("bad.yml")) << "camera_matrix: [1, 2, 3]\n";
    const ToolResult bad =
        RunTool({"calib", "import", PathOf("bad.yml"), "--format", "opencv", "--out", PathOf("o")});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.error, "tovcommon calib import: calibration import: " + PathOf("bad.yml") +
                             ": camera_matrix is 1 x 3, not 3 x 3\n");
    // A refused import must not leave an output folder behind.
    EXPECT_FALSE(boost::filesystem::exists(PathOf("o")));
    boost::filesystem::create_directories(PathOf("busy"));
    // A folder with files but no calibration is refused, so an import does not mix its output with
    // unrelated files.
    std::ofstream(PathOf("busy/notes.txt")) << "x";
    ASSERT_EQ(RunTool({"calib", "export", PathOf("calib"), "--format", "opencv", PathOf("x")}).exitCode, 0);
    const ToolResult busy =
        RunTool({"calib", "import", PathOf("x"), "--format", "opencv", "--out", PathOf("busy")});
    EXPECT_EQ(busy.exitCode, 2);
    EXPECT_NE(busy.error.find("name an empty or new folder"), std::string::npos) << busy.error;
    // In order: no --out, no --format, two files for a format that takes one, three indices for a
    // pair, and a negative index.
    const std::vector<std::vector<std::string>> misuse = {
        {"calib", "import", PathOf("x"), "--format", "opencv"},
        {"calib", "import", PathOf("x"), "--out", PathOf("o")},
        {"calib", "import", PathOf("x"), PathOf("x"), "--format", "opencv", "--out", PathOf("o")},
        {"calib", "import", PathOf("x"), "--format", "opencv", "--sensor", "1,2,3", "--out", PathOf("o")},
        {"calib", "import", PathOf("x"), "--format", "opencv", "--sensor", "-1", "--out", PathOf("o")},
    };
    for (const auto& words : misuse) {
        EXPECT_EQ(RunTool(words).exitCode, 1) << words.back();
    }
}

}  // namespace
