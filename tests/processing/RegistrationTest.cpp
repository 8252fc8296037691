#include <TovCommon/Registration.h>

#include <stdexcept>
#include <vector>

#include "ProcessingFixtures.h"

using TovCommon::CCameraModel;
using TovCommon::CDepthRegistration;
using TovCommon::CFrameBuffer;
using TovCommon::CRegistrationOptions;
using TovCommon::CStereoPose;
using TovCommon::CTiffFile;
using namespace TovCommonTest;

namespace {

// A colour camera 50 mm to the right of the depth camera, both pinhole with a focal length of 500: a
// point at z millimetres moves 25000 / z columns to the left, 10 columns at 2.5 m and 25 at 1 m.
CStereoPose RightOf(double millimetres) {
    CStereoPose pose;
    pose.translation[0] = -millimetres;
    return pose;
}

const CCameraModel CAMERA = Pinhole(200, 3, 500.0, 100.0, 1.0);

std::vector<uint16_t> Row(std::initializer_list<std::pair<uint32_t, uint16_t>> points) {
    std::vector<uint16_t> depth(200 * 3, 0);
    for (const auto& point : points) {
        depth[200 + point.first] = point.second;
    }
    return depth;
}

}  // namespace

TEST(CDepthRegistration, TheNearestSurfaceWinsInWhicheverOrderPointsArrive) {
    const CDepthRegistration registration(CAMERA, RightOf(50.0), CAMERA);
    std::vector<uint16_t> out(200 * 3);
    // Near (1 m) at column 140 and far (2.5 m) at column 125 both land on column 115; then mirrored so
    // that the far point comes first in scan order.
    registration.DepthToColour(Row({{140, 1000}, {125, 2500}}).data(), 0.001, out.data());
    EXPECT_EQ(out[200 + 115], 1000);
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](uint16_t v) { return v != 0; }), 1);
    registration.DepthToColour(Row({{125, 2500}, {140, 1000}}).data(), 0.001, out.data());
    EXPECT_EQ(out[200 + 115], 1000);
    // Alone, the far point is kept, at its own column.
    registration.DepthToColour(Row({{125, 2500}}).data(), 0.001, out.data());
    EXPECT_EQ(out[200 + 115], 2500);
}

TEST(CDepthRegistration, DepthUnitsScaleTheTranslation) {
    const CDepthRegistration registration(CAMERA, RightOf(50.0), CAMERA);
    std::vector<uint16_t> out(200 * 3);
    // 10000 units of 0.1 mm are 1 m: the same 25-column shift as 1000 millimetres.
    registration.DepthToColour(Row({{140, 10000}}).data(), 0.0001, out.data());
    EXPECT_EQ(out[200 + 115], 10000);
    EXPECT_THROW(registration.DepthToColour(Row({}).data(), 0.0, out.data()), std::invalid_argument);
}

TEST(CDepthRegistration, SplatCoversTheFourPixelsAroundThePointsPosition) {
    CCameraModel colour = CAMERA;
    colour.cx += 0.3;
    colour.cy += 0.7;
    const CDepthRegistration registration(CAMERA, CStereoPose(), colour);
    std::vector<uint16_t> out(200 * 3);
    // The point of column 50, row 1 lands at (50.3, 1.7).
    registration.DepthToColour(Row({{50, 1500}}).data(), 0.001, out.data());
    EXPECT_EQ(out[2 * 200 + 50], 1500);
    CRegistrationOptions splat;
    splat.splat = true;
    registration.DepthToColour(Row({{50, 1500}}).data(), 0.001, out.data(), splat);
    std::vector<size_t> filled;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != 0) {
            filled.push_back(i);
        }
    }
    EXPECT_EQ(filled, (std::vector<size_t>{200 + 50, 200 + 51, 400 + 50, 400 + 51}));
}

TEST(CDepthRegistration, ColourToDepthTakesTheColourWherePointsLand) {
    const CDepthRegistration registration(CAMERA, RightOf(50.0), CAMERA);
    std::vector<uint8_t> colour(200 * 3 * 3);
    for (size_t i = 0; i < 600; ++i) {
        colour[3 * i] = uint8_t(i % 200);
        colour[3 * i + 1] = uint8_t(i / 200);
        colour[3 * i + 2] = 7;
    }
    std::vector<uint8_t> coloured(600 * 3, 99);
    registration.ColourToDepth(Row({{140, 1000}, {10, 1000}}).data(), 0.001, colour.data(), 3,
                               coloured.data());
    EXPECT_EQ(std::vector<uint8_t>(coloured.begin() + 3 * 340, coloured.begin() + 3 * 341),
              (std::vector<uint8_t>{115, 1, 7}));
    // Column 10 lands at -15, outside the colour image; pixels without depth stay black.
    EXPECT_EQ(coloured[3 * 210], 0);
    EXPECT_EQ(coloured[3 * 341], 0);
}

TEST(CDepthRegistration, FrameFormsUseTheCalibrationAndReportTheColourCamera) {
    const TovCommon::CCalibrationData calibration = StereoCalibration();
    CFrameBuffer depth = DepthFrame(64, 40, 1200);
    depth.meta.DepthScale = 1000u;
    const CFrameBuffer registered =
        CDepthRegistration::DepthToColourFrame(calibration, 0, 2, depth, 32, 20, false);
    EXPECT_EQ(registered.width, 32u);
    EXPECT_EQ(registered.format, CTiffFile::eDepth);
    EXPECT_DOUBLE_EQ(registered.meta.OpticalFocalLenLeft.mValue.first, 610.0 / 20);
    // A flat wall 1.2 m away stays about 1.2 m away from a camera beside the first.
    const uint16_t centre =
        uint16_t(registered.pixels[2 * (10 * 32 + 16)] | registered.pixels[2 * (10 * 32 + 16) + 1] << 8);
    EXPECT_NEAR(centre, 1200, 2);

    CFrameBuffer colour;
    colour.width = 32;
    colour.height = 20;
    colour.format = CTiffFile::eRGB;
    colour.pixels.assign(32 * 20 * 3, 200);
    const CFrameBuffer coloured =
        CDepthRegistration::ColourToDepthFrame(calibration, 0, 2, depth, colour, false);
    EXPECT_EQ(coloured.format, CTiffFile::eRGB);
    EXPECT_EQ(coloured.pixels.size(), 64u * 40 * 3);

    depth.format = CTiffFile::eDisparity;
    ExpectThrowContaining<std::runtime_error>(
        [&] { CDepthRegistration::DepthToColourFrame(calibration, 0, 2, depth, 32, 20, false); },
        "not a depth format");
    depth.format = CTiffFile::eDepth;
    colour.format = CTiffFile::eBayerRGGB;
    ExpectThrowContaining<std::runtime_error>(
        [&] { CDepthRegistration::ColourToDepthFrame(calibration, 0, 2, depth, colour, false); },
        "RGB, BGR, RGBA, BGRA or Y8");
    depth.pixels.resize(10);
    ExpectThrowContaining<std::runtime_error>(
        [&] { CDepthRegistration::DepthToColourFrame(calibration, 0, 2, depth, 32, 20, false); },
        "10 bytes do not make 64 x 40 pixels");
    EXPECT_THROW(CDepthRegistration::Cached(calibration, 0, 2, 64, 40, 70000, 20, false),
                 std::invalid_argument);
}
