/*
 * Tests the conversions between 16-bit depth units, 16-bit disparity units, float disparity pixels
 * and float metres, and how the scale they share is built. EveryValue feeds the round-trip tests
 * with the full 16-bit range, so values are converted out and back under each entry of SCALES and
 * compared with themselves. The other tests fix worked values, the zero result for input that has
 * no representation, the refusal of unusable scales, and scales taken from metadata or a
 * calibration.
 */
#include <TovCommon/DepthUnits.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "ProcessingFixtures.h"

using TovCommon::CDepthUnits;
using TovCommon::CTiffFile;
using Scale = TovCommon::CPointCloud::CProjection;

namespace {

Scale ScaleOf(double fx, double baselineMetres, double metresPerDepthUnit, double offset, double step) {
    Scale scale;
    scale.fx = fx;
    scale.baselineMetres = baselineMetres;
    scale.metresPerDepthUnit = metresPerDepthUnit;
    scale.disparityOffset = offset;
    scale.pixelsPerDisparityUnit = step;
    return scale;
}

// Every value a 16-bit frame holds, 0 (no measurement) included.
std::vector<uint16_t> EveryValue() {
    std::vector<uint16_t> values(65536);
    // The counter has to be wider than the values: a uint16_t would wrap from 65535 to 0 and the
    // loop would not end.
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = uint16_t(i);
    }
    return values;
}

// Depth units of 1 mm and 0.1 mm, disparity in whole, sixteenth and thirty-second pixels with and without
// an offset, short and long baselines.
const Scale SCALES[] = {ScaleOf(641.25, 0.0501, 0.001, 0.0, 1.0),
                        ScaleOf(383.7, 0.095, 0.0001, 0.0, 1.0 / 16),
                        ScaleOf(1387.5, 0.012, 0.00025, 3.0, 1.0 / 32), ScaleOf(5.0, 2.0, 0.01, 100.0, 0.5)};

}  // namespace

// An exact return is possible because float still separates neighbouring depths at the far end:
// with the first scale, 65535 and 65534 units give disparities near 0.49 pixels that lie about
// 7.5e-6 apart, against a float step of about 3e-8.
TEST(CDepthUnits, DepthThroughDisparityPixelsComesBackExactlyForEveryValue) {
    const std::vector<uint16_t> depth = EveryValue();
    for (const Scale& scale : SCALES) {
        std::vector<float> disparity(depth.size());
        // Filled with 1 so that entry 0 matches only if the conversion really writes a 0 there.
        std::vector<uint16_t> back(depth.size(), 1);
        CDepthUnits::DepthUnitsToDisparityPixels(depth.data(), depth.size(), scale, disparity.data());
        CDepthUnits::DisparityPixelsToDepthUnits(disparity.data(), disparity.size(), scale, back.data());
        EXPECT_EQ(back, depth) << scale.fx;
        EXPECT_EQ(disparity[0], 0.0f);
    }
}

TEST(CDepthUnits, DisparityUnitsThroughMetresComeBackExactlyForEveryValue) {
    const std::vector<uint16_t> disparity = EveryValue();
    for (const Scale& scale : SCALES) {
        std::vector<float> metres(disparity.size());
        std::vector<uint16_t> back(disparity.size(), 1);
        CDepthUnits::DisparityUnitsToMetres(disparity.data(), disparity.size(), scale, metres.data());
        CDepthUnits::MetresToDisparityUnits(metres.data(), metres.size(), scale, back.data());
        EXPECT_EQ(back, disparity) << scale.fx;
    }
}

// Rounding to the nearest unit can absorb the float error: near 65.5 m a float step is about
// 0.0000076 m, far below half of a 1 mm unit.
TEST(CDepthUnits, DepthUnitsThroughMetresComeBackExactlyForEveryValue) {
    const std::vector<uint16_t> depth = EveryValue();
    for (const Scale& scale : SCALES) {
        std::vector<float> metres(depth.size());
        std::vector<uint16_t> back(depth.size(), 1);
        CDepthUnits::DepthUnitsToMetres(depth.data(), depth.size(), scale, metres.data());
        CDepthUnits::MetresToDepthUnits(metres.data(), metres.size(), scale, back.data());
        EXPECT_EQ(back, depth) << scale.metresPerDepthUnit;
    }
}

TEST(CDepthUnits, SixteenBitDisparityMatchesTheFormulaAndGoesBackWhereItIsFinerThanDepth) {
    // fx B = 32 pixel metres, disparity in sixteenths: 2 m is 16 pixels, 256 units.
    const Scale scale = ScaleOf(640.0, 0.05, 0.001, 0.0, 1.0 / 16);
    const uint16_t depth[3] = {2000, 1000, 0};
    uint16_t disparity[3] = {1, 1, 1};
    CDepthUnits::DepthUnitsToDisparityUnits(depth, 3, scale, disparity);
    EXPECT_EQ(disparity[0], 256);
    EXPECT_EQ(disparity[1], 512);
    EXPECT_EQ(disparity[2], 0);
    // From 8 mm (nearer is above 65535 sixteenths) to about 0.7 m, where one sixteenth of a pixel still
    // spans less than a millimetre (Z^2 / (fx B 16) < 1 mm), every depth comes back.
    for (uint16_t millimetres = 8; millimetres <= 700; ++millimetres) {
        uint16_t units = 0;
        uint16_t back = 0;
        // At 700 mm the disparity is 731.43 units, stored as 731, which is 700.4 mm and rounds
        // back to 700.
        CDepthUnits::DepthUnitsToDisparityUnits(&millimetres, 1, scale, &units);
        CDepthUnits::DisparityUnitsToDepthUnits(&units, 1, scale, &back);
        ASSERT_EQ(back, millimetres);
    }
}

TEST(CDepthUnits, InvalidAndUnrepresentableValuesBecomeZero) {
    const Scale scale = ScaleOf(640.0, 0.05, 0.001, 0.0, 1.0);
    // 70 m is 70000 units, beyond 65535, and becomes 0 instead of being clamped; 0.4 mm is less
    // than half a unit and rounds to 0.
    const float metres[6] = {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 70.0f, 0.0004f, 1.5f};
    uint16_t depth[6];
    CDepthUnits::MetresToDepthUnits(metres, 6, scale, depth);
    EXPECT_EQ(std::vector<uint16_t>(depth, depth + 6), (std::vector<uint16_t>{0, 0, 0, 0, 0, 1500}));
    // 0.1 mm is a disparity of 320000 pixels, which 16 bits cannot hold.
    const float near[2] = {0.0001f, 32.0f};
    uint16_t disparity[2];
    CDepthUnits::MetresToDisparityUnits(near, 2, scale, disparity);
    EXPECT_EQ(disparity[0], 0);
    EXPECT_EQ(disparity[1], 1);
}

TEST(CDepthUnits, ScalesWithoutTheFieldsAConversionNeedsAreRefused) {
    const uint16_t values[1] = {1000};
    float out[1];
    // Each case spoils one field and keeps the rest usable, so the expected message can only come
    // from that field.
    const struct {
        Scale scale;
        const char* message;
    } cases[] = {{ScaleOf(0.0, 0.05, 0.001, 0.0, 1.0), "the focal length fx is 0"},
                 {ScaleOf(640.0, -0.05, 0.001, 0.0, 1.0), "baselineMetres is -0.05"},
                 {ScaleOf(640.0, 0.05, 0.001, NAN, 1.0), "disparityOffset is not a finite number"},
                 {ScaleOf(640.0, 0.05, 0.001, 0.0, INFINITY), "pixelsPerDisparityUnit is inf"}};
    for (const auto& c : cases) {
        TovCommonTest::ExpectThrowContaining<std::invalid_argument>(
            [&] { CDepthUnits::DisparityUnitsToMetres(values, 1, c.scale, out); }, c.message);
    }
    // Focal length and baseline are 0 here as well, yet the message has to name the depth scale,
    // since depth to metres does not need the other two.
    TovCommonTest::ExpectThrowContaining<std::invalid_argument>(
        [&] { CDepthUnits::DepthUnitsToMetres(values, 1, ScaleOf(0, 0, 0.0, 0, 1), out); },
        "metresPerDepthUnit is 0");
}

TEST(CDepthUnits, ScaleOfADepthFrameTakesItsBaselineAndDepthScale) {
    CTiffFile::CMetaData meta;
    meta.OpticalFocalLenLeft = CTiffFile::DoublePair(640.0, 641.0);
    meta.OpticalCenterLeft = CTiffFile::DoublePair(320.0, 200.0);
    // The metadata baseline is in millimetres and DepthScale counts units per metre: 50 becomes
    // 0.05 and 10000 becomes 0.0001.
    meta.OpticalBaseline = 50.0;
    meta.DepthScale = 10000u;
    const Scale scale = CDepthUnits::FromMetaData(meta, CTiffFile::eDepth);
    EXPECT_DOUBLE_EQ(scale.baselineMetres, 0.05);
    EXPECT_DOUBLE_EQ(scale.metresPerDepthUnit, 0.0001);
    EXPECT_DOUBLE_EQ(scale.fx, 640.0);
    const TovCommon::CCalibrationData calibration = TovCommonTest::StereoCalibration();
    // The metadata still says 50 mm, but the 15 mm between the calibrated sensors takes its place.
    EXPECT_DOUBLE_EQ(CDepthUnits::FromCalibration(calibration, 2, meta, CTiffFile::eDepth).baselineMetres,
                     0.015);
}
