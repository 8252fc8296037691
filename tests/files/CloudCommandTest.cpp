/*
 * Runs the tool's cloud command and judges it by its exit code, its output and error text, and the
 * PLY files it leaves. The fixture first writes a small depth image and a colour image into a
 * scratch folder, and the tests feed these to the tool with differing options, calibrations or
 * metadata. The expected exit code is 1 when the command line itself is wrong and 2 when an input
 * cannot be used. Several refused runs are also checked for leaving no output behind.
 */
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingTestSupport.h"
#include "ScratchFolder.h"
#include "ToolRunner.h"

namespace {

using TovCommon::CTiffFile;
using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class CloudCommandTest : public TovCommonTest::ScratchFolderTest {
protected:
    // The base class is set up first because PathOf is needed for the images. A skip or a failed
    // ASSERT here keeps the test body from running, so the tests may rely on both images being
    // there.
    void SetUp() override {
        ScratchFolderTest::SetUp();
        if (!TovCommonTest::ToolAvailable()) {
            GTEST_SKIP() << "the tovcommon tool is not built";
        }
        const std::vector<unsigned char> depth = TovCommonTest::DepthPixels(plan, 0);
        ASSERT_EQ(CTiffFile::Write(PathOf("depth.tif"), depth.data(), plan.width, plan.height,
                                   CTiffFile::eDepth, TovCommonTest::DepthMeta(100, plan), 0, ""),
                  0);
        // Three bytes per pixel, all the same value: the tests look for colour properties, not for
        // particular colours. The image also serves as an input without depth.
        const std::vector<unsigned char> rgb(plan.width * plan.height * 3, 9);
        ASSERT_EQ(CTiffFile::Write(PathOf("colour.tif"), rgb.data(), plan.width, plan.height, CTiffFile::eRGB,
                                   CTiffFile::CMetaData(), 0, ""),
                  0);
    }

    // Gives the text in front of the end_header line. If that line is missing, find returns npos
    // and substr gives back the whole file.
    std::string Header(const std::string& path) const {
        const std::string text = ReadFile(path);
        return text.substr(0, text.find("end_header\n"));
    }

    TovCommonTest::RecordingPlan plan;
};

TEST_F(CloudCommandTest, WritesBinaryOrAsciiWithColours) {
    // 16 x 10 pixels less one column of 10 leaves 150 points.
    const size_t points = plan.width * plan.height - plan.height;  // the first column has no depth
    ToolResult result = RunTool({"cloud", PathOf("depth.tif"), PathOf("a.ply")});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    EXPECT_EQ(result.output, "wrote " + PathOf("a.ply") + ": " + std::to_string(points) +
                                 " points of 16 x 10 pixels, binary PLY\n");
    EXPECT_NE(Header(PathOf("a.ply")).find("binary_little_endian"), std::string::npos);

    result =
        RunTool({"cloud", PathOf("depth.tif"), PathOf("b.ply"), "--ascii", "--colour", PathOf("colour.tif")});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    const std::string header = Header(PathOf("b.ply"));
    EXPECT_NE(header.find("element vertex " + std::to_string(points) + "\n"), std::string::npos) << header;
    EXPECT_NE(header.find("format ascii 1.0\n"), std::string::npos);
    EXPECT_NE(header.find("property uchar red"), std::string::npos);
}

TEST_F(CloudCommandTest, OutputNameMustSayPlyUnlessFormatDoes) {
    // An unknown extension is a command-line mistake, refused without creating the output. With
    // --format the extension no longer matters, and an upper-case one counts as ply too.
    const ToolResult refused = RunTool({"cloud", PathOf("depth.tif"), PathOf("x.txt")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.error.find("name it ply (.ply), or give --format"), std::string::npos) << refused.error;
    EXPECT_FALSE(boost::filesystem::exists(PathOf("x.txt")));
    ASSERT_EQ(RunTool({"cloud", PathOf("depth.tif"), PathOf("x.txt"), "--format", "ply"}).exitCode, 0);
    EXPECT_EQ(ReadFile(PathOf("x.txt")).substr(0, 4), "ply\n");
    ASSERT_EQ(RunTool({"cloud", PathOf("depth.tif"), PathOf("X.PLY")}).exitCode, 0);
}

TEST_F(CloudCommandTest, CalibrationOfAnotherSizeIsScaledOrRefused) {
    // The frame is 16 x 10. A calibration made at 32 x 20 describes the same camera at twice the size.
    const auto save = [this](const std::string& folder, unsigned int width, unsigned int height, double focal,
                             double centreX, double centreY) {
        TovCommon::CCalibrationDataImp calibration;
        auto& camera = calibration.mSensors[0].mReal;
        camera.mValid = camera.mIntrinsic.mValid = true;
        camera.mIntrinsic.mFc[0] = camera.mIntrinsic.mFc[1] = focal;
        camera.mIntrinsic.mCc[0] = centreX;
        camera.mIntrinsic.mCc[1] = centreY;
        camera.mHorRes = width;
        camera.mVerRes = height;
        boost::filesystem::create_directories(PathOf(folder));
        ASSERT_EQ(calibration.Save(PathOf(folder)), 0);
    };
    save("native", 16, 10, 10.0, 7.5, 4.5);
    // Halved, this gives the native values: the focal length is 20 * 0.5 = 10, and the centre,
    // counted from pixel centres, is (15.5 + 0.5) * 0.5 - 0.5 = 7.5 and (9.5 + 0.5) * 0.5 - 0.5 =
    // 4.5.
    save("double", 32, 20, 20.0, 15.5, 9.5);
    // The width ratio 16 / 32 is 0.5 but the height ratio 10 / 18 is about 0.56, so no single
    // factor fits.
    save("wide", 32, 18, 20.0, 15.5, 9.5);
    ASSERT_EQ(
        RunTool({"cloud", PathOf("depth.tif"), PathOf("native.ply"), "--calib", PathOf("native")}).exitCode,
        0);
    const ToolResult scaled =
        RunTool({"cloud", PathOf("depth.tif"), PathOf("double.ply"), "--calib", PathOf("double")});
    ASSERT_EQ(scaled.exitCode, 0) << scaled.error;
    EXPECT_EQ(scaled.error,
              "note: sensor 0 of " + PathOf("double") +
                  " is calibrated at 32x20, the frame is 16x10: its focal lengths and optical centre "
                  "are scaled by 0.5\n");
    // The factor 0.5 and these values are exact in binary, so the scaled camera equals the native
    // one and the files can be compared byte for byte.
    EXPECT_EQ(ReadFile(PathOf("double.ply")), ReadFile(PathOf("native.ply")));
    const ToolResult refused =
        RunTool({"cloud", PathOf("depth.tif"), PathOf("wide.ply"), "--calib", PathOf("wide")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.error.find("is calibrated at 32x18, the frame is 16x10, another aspect ratio: pass the "
                                 "calibration made at 16x10, or leave out --calib"),
              std::string::npos)
        << refused.error;
    EXPECT_FALSE(boost::filesystem::exists(PathOf("wide.ply")));
}

TEST_F(CloudCommandTest, CalibrationSensorReplacesTheFrameCamera) {
    TovCommon::CCalibrationDataImp calibration;
    // Only sensor 2 is filled in, so the run below depends on --sensor being honoured.
    auto& camera = calibration.mSensors[2].mReal;
    camera.mValid = camera.mIntrinsic.mValid = true;
    camera.mIntrinsic.mFc[0] = camera.mIntrinsic.mFc[1] = 10.0;
    boost::filesystem::create_directories(PathOf("calib"));
    ASSERT_EQ(calibration.Save(PathOf("calib")), 0);
    ToolResult result = RunTool({"cloud", PathOf("depth.tif"), PathOf("c.ply"), "--calib", PathOf("calib"),
                                 "--sensor", "2", "--ascii"});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    // Pixel (1, 0) holds 510 mm; the calibration's centre is (0, 0): x = 1 * 0.51 / 10.
    const std::string text = ReadFile(PathOf("c.ply"));
    // The 11 skipped characters are end_header and its line end. Column 0 has no depth, so the
    // first vertex comes from pixel (1, 0).
    std::istringstream firstPoint(text.substr(text.find("end_header\n") + 11));
    double x = 0, y = 0, z = 0;
    ASSERT_TRUE(firstPoint >> x >> y >> z);
    EXPECT_NEAR(x, 0.051, 1e-7);
    EXPECT_EQ(y, 0.0);
    EXPECT_NEAR(z, 0.51, 1e-7);

    result =
        RunTool({"cloud", PathOf("depth.tif"), PathOf("d.ply"), "--calib", PathOf("calib"), "--sensor", "5"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.error.find("no sensor 5"), std::string::npos) << result.error;
    EXPECT_FALSE(boost::filesystem::exists(PathOf("d.ply")));
}

TEST_F(CloudCommandTest, FailuresWriteNothing) {
    ToolResult result = RunTool({"cloud", PathOf("colour.tif"), PathOf("e.ply")});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.error.find("neither depth nor disparity"), std::string::npos) << result.error;
    EXPECT_FALSE(boost::filesystem::exists(PathOf("e.ply")));
    // These two are command-line mistakes, a sensor without a calibration and a missing output
    // name, so they end with 1 rather than 2.
    EXPECT_EQ(RunTool({"cloud", PathOf("depth.tif"), PathOf("e.ply"), "--sensor", "1"}).exitCode, 1);
    EXPECT_EQ(RunTool({"cloud", PathOf("depth.tif")}).exitCode, 1);
}

TEST_F(CloudCommandTest, PointsBeyondTheFloatRangeAreRefused) {
    // Finite metadata whose focal length times baseline (1e39 pixel metres) over a disparity of 1
    // overflows every point.
    CTiffFile::CMetaData meta;
    meta.OpticalFocalLenLeft = CTiffFile::DoublePair(1e30, 1e30);
    meta.OpticalCenterLeft = CTiffFile::DoublePair(0.0, 0.0);
    // The baseline is in millimetres: 1e12 mm is 1e9 m, and times 1e30 that gives 1e39, above the
    // float maximum of about 3.4e38, while each input is still a finite double.
    meta.OpticalBaseline = 1e12;
    // Two bytes per pixel, low byte first: setting only the even bytes gives every pixel the
    // disparity 1.
    const std::vector<unsigned char> ones = [&] {
        std::vector<unsigned char> pixels(size_t(plan.width) * plan.height * 2, 0);
        for (size_t i = 0; i < pixels.size(); i += 2) {
            pixels[i] = 1;
        }
        return pixels;
    }();
    ASSERT_EQ(CTiffFile::Write(PathOf("far.tif"), ones.data(), plan.width, plan.height, CTiffFile::eDisparity,
                               meta, 0, ""),
              0);
    const ToolResult result = RunTool({"cloud", PathOf("far.tif"), PathOf("far.ply")});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.error.find("pixel (0, 0) with value 1 has z = inf"), std::string::npos) << result.error;
    // Every pixel overflows, yet the message is a single line that names the first one.
    EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 1) << result.error;
    EXPECT_FALSE(boost::filesystem::exists(PathOf("far.ply")));
}

}  // namespace
