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
    void SetUp() override {
        ScratchFolderTest::SetUp();
        if (!TovCommonTest::ToolAvailable()) {
            GTEST_SKIP() << "the tovcommon tool is not built";
        }
        const std::vector<unsigned char> depth = TovCommonTest::DepthPixels(plan, 0);
        ASSERT_EQ(CTiffFile::Write(PathOf("depth.tif"), depth.data(), plan.width, plan.height,
                                   CTiffFile::eDepth, TovCommonTest::DepthMeta(100, plan), 0, ""),
                  0);
        const std::vector<unsigned char> rgb(plan.width * plan.height * 3, 9);
        ASSERT_EQ(CTiffFile::Write(PathOf("colour.tif"), rgb.data(), plan.width, plan.height, CTiffFile::eRGB,
                                   CTiffFile::CMetaData(), 0, ""),
                  0);
    }

    std::string Header(const std::string& path) const {
        const std::string text = ReadFile(path);
        return text.substr(0, text.find("end_header\n"));
    }

    TovCommonTest::RecordingPlan plan;
};

TEST_F(CloudCommandTest, WritesBinaryOrAsciiWithColours) {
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

TEST_F(CloudCommandTest, CalibrationSensorReplacesTheFrameCamera) {
    TovCommon::CCalibrationDataImp calibration;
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
    EXPECT_EQ(RunTool({"cloud", PathOf("depth.tif"), PathOf("e.ply"), "--sensor", "1"}).exitCode, 1);
    EXPECT_EQ(RunTool({"cloud", PathOf("depth.tif")}).exitCode, 1);
}

TEST_F(CloudCommandTest, PointsBeyondTheFloatRangeAreRefused) {
    // Finite metadata whose focal length times baseline (1e39 pixel metres) over a disparity of 1
    // overflows every point.
    CTiffFile::CMetaData meta;
    meta.OpticalFocalLenLeft = CTiffFile::DoublePair(1e30, 1e30);
    meta.OpticalCenterLeft = CTiffFile::DoublePair(0.0, 0.0);
    meta.OpticalBaseline = 1e12;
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
    EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 1) << result.error;
    EXPECT_FALSE(boost::filesystem::exists(PathOf("far.ply")));
}

}  // namespace
