/*
 * Runs the undistort and align commands of the tovcommon tool on small frames in a scratch folder
 * and checks exit codes, messages and the TIFF files written. The fixture first saves a
 * calibration, a depth frame and a colour frame; the tests pass those paths to RunTool and load
 * written frames through Read. Exit code 1 is expected for a refused command line, 2 for work that
 * fails on a frame or its calibration. The expected focal lengths, scales and notes follow from
 * StereoCalibration and the frame sizes, so a change to either changes them.
 */
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>

#include <string>
#include <vector>

#include "ProcessingFixtures.h"
#include "ScratchFolder.h"
#include "ToolRunner.h"

namespace {

using TovCommon::CTiffFile;
using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

struct CReadFrame {
    int status = -1;
    unsigned int width = 0;
    unsigned int height = 0;
    CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
    CTiffFile::CMetaData meta;
    std::vector<unsigned char> pixels;
};

// The library's return value goes into status unchecked, which leaves the verdict to the calling
// test; when no buffer comes back, pixels stays empty.
CReadFrame Read(const std::string& path) {
    CReadFrame frame;
    unsigned char* buffer = nullptr;
    unsigned int bytesPerPixel = 0;
    frame.status =
        CTiffFile::Read(path, buffer, frame.width, frame.height, bytesPerPixel, frame.format, frame.meta);
    // The buffer is the caller's to free, so its width * height * bytesPerPixel bytes are copied
    // before delete[]. The size_t cast makes the whole product a size_t rather than an unsigned
    // int.
    if (buffer != nullptr) {
        frame.pixels.assign(buffer, buffer + size_t(frame.width) * frame.height * bytesPerPixel);
        delete[] buffer;
    }
    return frame;
}

// A calibration folder with a depth sensor 0 and a colour sensor 2 (640 x 400), a 64 x 40 depth frame of a
// wall 1.2 m away and a 64 x 40 colour frame.
class ProcessCommandsTest : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        // GTEST_SKIP returns from SetUp at once: without the tool no input files are made and the
        // test body does not run.
        if (!TovCommonTest::ToolAvailable()) {
            GTEST_SKIP() << "the tovcommon tool is not built";
        }
        TovCommon::CCalibrationDataImp calibration;
        // The cast assigns the base part alone; the object itself has to be a CCalibrationDataImp
        // because Save is called on it below.
        static_cast<TovCommon::CCalibrationData&>(calibration) = TovCommonTest::StereoCalibration();
        boost::filesystem::create_directories(PathOf("calib"));
        ASSERT_EQ(calibration.Save(PathOf("calib")), 0);
        const TovCommon::CFrameBuffer depth = TovCommonTest::DepthFrame(64, 40, 1200);
        CTiffFile::CMetaData meta;
        // An index other than 0, so that the undistort test can tell metadata carried over from a
        // default value.
        meta.FrameIndex = 5u;
        ASSERT_EQ(CTiffFile::Write(PathOf("depth.tif"), depth.pixels.data(), 64, 40, CTiffFile::eDepth, meta,
                                   0, ""),
                  0);
        // Every channel of every pixel is 77, so a colour taken from anywhere inside the image
        // reads 77, whatever the exact position.
        const std::vector<unsigned char> rgb(64 * 40 * 3, 77);
        ASSERT_EQ(CTiffFile::Write(PathOf("colour.tif"), rgb.data(), 64, 40, CTiffFile::eRGB, meta, 0, ""),
                  0);
    }
};

TEST_F(ProcessCommandsTest, UndistortWritesFramesWithTheirNewIntrinsics) {
    ToolResult result = RunTool({"undistort", PathOf("depth.tif"), PathOf("colour.tif"), "--calib",
                                 PathOf("calib"), "--size", "32x20", "--out", PathOf("out"), "--jobs", "2"});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    // rfind with start position 0 can match only at the beginning, so this is a prefix test;
    // whatever the tool prints after the folder is left open.
    EXPECT_EQ(result.output.rfind("undistorted 2 of 2 frames to " + PathOf("out"), 0), 0u) << result.output;
    const CReadFrame depth = Read(PathOf("out/depth.tif"));
    ASSERT_EQ(depth.status, 0);
    EXPECT_EQ(depth.width, 32u);
    EXPECT_EQ(depth.format, CTiffFile::eDepth);
    EXPECT_EQ(depth.meta.FrameIndex.mValue, 5u);
    // The focal length is scaled twice: 600 at 640 columns is 60 for the 64 column frame, and the
    // output of 32 columns halves that to 30.
    EXPECT_DOUBLE_EQ(depth.meta.OpticalFocalLenLeft.mValue.first, 30.0);
    // The middle of a flat wall keeps its depth: nearest sampling never blends.
    EXPECT_EQ(depth.pixels[2 * (10 * 32 + 16)] | depth.pixels[2 * (10 * 32 + 16) + 1] << 8, 1200);
    EXPECT_EQ(Read(PathOf("out/colour.tif")).format, CTiffFile::eRGB);

    // The baseline is the distance between the two sensors. Sensor 2 is shifted by (-15, 0, 0)
    // from sensor 0, which gives 15 mm; the tolerance allows for the calculation and the stored
    // form.
    result = RunTool({"undistort", PathOf("depth.tif"), "--calib", PathOf("calib"), "--sensor", "2",
                      "--rectify-with", "0", "--out", PathOf("rect")});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    EXPECT_NEAR(Read(PathOf("rect/depth.tif")).meta.OpticalBaseline.mValue, 15.0, 0.01);
}

// Both frames fail for different reasons, a refused interpolation and an absent file. Finding both
// messages shows that the first failure did not end the run, and the summary still counts 0 of 2.
TEST_F(ProcessCommandsTest, UndistortNamesEachFrameThatFailsAndGoesOn) {
    ToolResult result = RunTool({"undistort", PathOf("depth.tif"), PathOf("missing.tif"), "--calib",
                                 PathOf("calib"), "--interpolation", "bilinear", "--out", PathOf("out")});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.error.find("undistort: " + PathOf("depth.tif") +
                                ": lens map: depth and disparity frames are "
                                "remapped with nearest sampling only"),
              std::string::npos)
        << result.error;
    EXPECT_NE(result.error.find("undistort: " + PathOf("missing.tif") + ": "), std::string::npos);
    EXPECT_NE(result.output.find("undistorted 0 of 2 frames"), std::string::npos);

    result = RunTool({"undistort", PathOf("depth.tif"), "--out", PathOf("out")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.error.find("--calib CALIB is required"), std::string::npos) << result.error;
    // A width of 0 is refused as a bad command line, hence exit code 1 and not 2.
    result = RunTool(
        {"undistort", PathOf("depth.tif"), "--calib", PathOf("calib"), "--size", "0x4", "--out", "o"});
    EXPECT_EQ(result.exitCode, 1);
    // Sensor 9 is well formed as an option and turns out to be wrong only against the loaded
    // calibration, hence exit code 2.
    result = RunTool({"undistort", PathOf("depth.tif"), "--calib", PathOf("calib"), "--sensor", "9", "--out",
                      PathOf("out")});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.error.find("the calibration has no sensor 9"), std::string::npos) << result.error;
}

TEST_F(ProcessCommandsTest, AlignRegistersDepthToTheColourSensorAndColourToDepth) {
    ToolResult result = RunTool({"align", PathOf("depth.tif"), "--calib", PathOf("calib"), "--colour-sensor",
                                 "2", "--colour-size", "32x20", "--splat", "--out", PathOf("aligned")});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    const CReadFrame aligned = Read(PathOf("aligned/depth.tif"));
    ASSERT_EQ(aligned.status, 0);
    EXPECT_EQ(aligned.width, 32u);
    // The aligned frame carries the colour camera's focal length: 610 at 640 columns, divided by
    // 640 / 32 = 20, is 30.5.
    EXPECT_DOUBLE_EQ(aligned.meta.OpticalFocalLenLeft.mValue.first, 610.0 / 20);
    // Column 16, row 10 starts at byte 2 * (10 * 32 + 16) = 672, low byte first. The shift binds
    // tighter than the |, so no brackets are needed. Registration recomputes the depth as seen
    // from the colour camera, so 2 mm of play is allowed.
    EXPECT_NEAR(aligned.pixels[2 * (10 * 32 + 16)] | aligned.pixels[2 * (10 * 32 + 16) + 1] << 8, 1200, 2);

    // Without a size the calibration's (640 x 400) is taken.
    result = RunTool({"align", PathOf("depth.tif"), "--calib", PathOf("calib"), "--colour-sensor", "2",
                      "--out", PathOf("full")});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    EXPECT_EQ(Read(PathOf("full/depth.tif")).width, 640u);

    result = RunTool({"align", PathOf("depth.tif"), "--colour", PathOf("colour.tif"), "--colour-to-depth",
                      "--calib", PathOf("calib"), "--colour-sensor", "2", "--out", PathOf("coloured")});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    const CReadFrame coloured = Read(PathOf("coloured/colour.tif"));
    EXPECT_EQ(coloured.format, CTiffFile::eRGB);
    // The result has the depth frame's size, because each depth pixel looks up its colour.
    EXPECT_EQ(coloured.width, 64u);
    // The centre pixel has depth, so it must show the colour image's 77; a pixel that found no
    // colour would be black.
    EXPECT_EQ(coloured.pixels[3 * (20 * 64 + 32)], 77);

    // Leaving out --colour-sensor is a command line error, while an RGB file in place of the depth
    // frame is noticed only when the frame is processed.
    result = RunTool({"align", PathOf("depth.tif"), "--calib", PathOf("calib"), "--out", PathOf("x")});
    EXPECT_EQ(result.exitCode, 1);
    result = RunTool({"align", PathOf("colour.tif"), "--calib", PathOf("calib"), "--colour-sensor", "2",
                      "--out", PathOf("x")});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.error.find("not a depth format"), std::string::npos) << result.error;
}

TEST_F(ProcessCommandsTest, CalibrationOfAnotherSizeIsScaledWithANoteOrRefused) {
    // The frames are 64 x 40; "calib" was made at 640 x 400 (the same cameras ten times the size), "wide" at
    // 640 x 480 (another aspect ratio).
    TovCommon::CCalibrationDataImp wide;
    static_cast<TovCommon::CCalibrationData&>(wide) = TovCommonTest::StereoCalibration();
    // Only the height changes, so the horizontal scale is 64 / 640 = 0.1 and the vertical one 40 /
    // 480 = 0.083. No single factor fits both, which is what makes the tool refuse.
    for (auto& sensor : wide.mSensors) {
        sensor.second.mReal.mVerRes = 480;
    }
    boost::filesystem::create_directories(PathOf("wide"));
    ASSERT_EQ(wide.Save(PathOf("wide")), 0);
    const std::string scaledNote = "note: sensor 0 of " + PathOf("calib") +
                                   " is calibrated at 640x400, the frame is 64x40: its focal lengths and "
                                   "optical centre are scaled by 0.1\n";
    // Starts after the sensor number, since the commands below do not all have to name the same
    // sensor first.
    const std::string refusal =
        " of " + PathOf("wide") +
        " is calibrated at 640x480, the frame is 64x40, another aspect ratio: pass the "
        "calibration made at 64x40";
    // The four ways a command uses a calibration: plain undistortion, rectification against a
    // second sensor, depth to colour and colour to depth. --calib is left out here because the
    // loop adds it, once for each calibration.
    const std::vector<std::vector<std::string>> commands = {
        {"undistort", PathOf("depth.tif"), "--out", PathOf("u")},
        {"undistort", PathOf("depth.tif"), "--sensor", "2", "--rectify-with", "0", "--out", PathOf("r")},
        {"align", PathOf("depth.tif"), "--colour-sensor", "2", "--colour-size", "32x20", "--out",
         PathOf("a")},
        {"align", PathOf("depth.tif"), "--colour", PathOf("colour.tif"), "--colour-to-depth",
         "--colour-sensor", "2", "--out", PathOf("c")},
    };
    for (const std::vector<std::string>& words : commands) {
        // Adds the command's words to any failure message inside the loop, which would otherwise
        // not tell which command failed.
        SCOPED_TRACE(::testing::PrintToString(words));
        std::vector<std::string> fitting = words;
        fitting.insert(fitting.end(), {"--calib", PathOf("calib")});
        ToolResult result = RunTool(fitting);
        ASSERT_EQ(result.exitCode, 0) << result.error;
        // Said once however many sensors and threads meet it.
        EXPECT_NE(result.error.find(scaledNote), std::string::npos) << result.error;
        // Equal first and last positions mean a single occurrence. Both would also be equal for a
        // note that is absent, so the check above is needed too.
        EXPECT_EQ(result.error.find(scaledNote), result.error.rfind(scaledNote)) << result.error;

        std::vector<std::string> refused = words;
        refused.insert(refused.end(), {"--calib", PathOf("wide")});
        result = RunTool(refused);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.error.find(refusal), std::string::npos) << result.error;
        // Each command names one depth frame, so a refusal leaves 0 of 1.
        EXPECT_NE(result.output.find("0 of 1 frames"), std::string::npos) << result.output;
    }
    // The colour sensor is checked against the colour image's size as well.
    const ToolResult result =
        RunTool({"align", PathOf("depth.tif"), "--calib", PathOf("calib"), "--colour-sensor", "2",
                 "--colour-size", "32x24", "--out", PathOf("x")});
    // 32 / 640 is 0.05 but 24 / 400 is 0.06, so sensor 2 is refused although sensor 0 fits the
    // depth frame.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.error.find("sensor 2 of " + PathOf("calib") +
                                " is calibrated at 640x400, the frame is 32x24, another aspect ratio"),
              std::string::npos)
        << result.error;
}

}  // namespace
