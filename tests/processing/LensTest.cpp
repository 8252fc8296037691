/*
 * Tests the camera model built from a calibration and what follows from it: projecting and
 * deprojecting points, the pose between sensors, pixel remapping, the map cache and undistorted
 * frames. The remapping tests turn a camera into a CRemapMap and let Apply resample a small image
 * whose result can be worked out by hand. The last test covers a whole frame, pixels and metadata
 * together. The map cache is shared state, so its test clears it before and after counting
 * entries.
 */
#include <TovCommon/Lens.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "ProcessingFixtures.h"

using TovCommon::CCalibrationData;
using TovCommon::CCameraModel;
using TovCommon::CFrameBuffer;
using TovCommon::CLens;
using TovCommon::CMapOptions;
using TovCommon::CRemapMap;
using TovCommon::CTiffFile;
using TovCommon::EDistortionModel;
using TovCommon::EInterpolation;
using namespace TovCommonTest;

TEST(CLens, CameraFromCalibrationNamesTheModelOfEachCoefficientCount) {
    const struct {
        size_t count;
        EDistortionModel model;
    } cases[] = {{0, EDistortionModel::eNone},
                 {4, EDistortionModel::eRadialTangential},
                 {5, EDistortionModel::eRadialTangential},
                 {8, EDistortionModel::eRational}};
    for (const auto& c : cases) {
        CCalibrationData calibration;
        calibration.mSensors[0] = Sensor({600.0, 610.0}, {320.0, 240.0}, std::vector<double>(c.count, 0.01));
        const CCameraModel camera = CLens::CameraFromCalibration(calibration, 0);
        EXPECT_EQ(camera.distortion, c.model) << c.count;
        EXPECT_EQ(camera.width, 640u);
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(camera.k[i], i < c.count ? 0.01 : 0.0) << c.count << " " << i;
        }
    }
}

TEST(CLens, CameraFromCalibrationRefusesWhatNamesNoUsableCamera) {
    // The cases with a bad focal length have no distortion coefficients, which is an accepted
    // count, so the focal length is the only cause left for the refusal.
    const struct {
        double fx;
        std::vector<double> kc;
        const char* message;
    } cases[] = {{600.0, {0.1, 0.2, 0.3}, "3 distortion coefficients name no distortion model"},
                 {600.0, std::vector<double>(9, 0.0), "9 distortion coefficients"},
                 {600.0, {0.1, NAN, 0.0, 0.0}, "kc[1] (a distortion coefficient) is not a finite number"},
                 {0.0, {}, "fc[0] (the horizontal focal length) is 0"},
                 {INFINITY, {}, "fc[0] (the horizontal focal length) is not a finite number"}};
    for (const auto& c : cases) {
        CCalibrationData calibration;
        calibration.mSensors[3] = Sensor({c.fx, 600.0}, {320.0, 240.0}, c.kc);
        ExpectThrowContaining<std::runtime_error>([&] { CLens::CameraFromCalibration(calibration, 3); },
                                                  std::string("sensor 3: ") + c.message);
    }
    CCalibrationData calibration;
    ExpectThrowContaining<std::runtime_error>([&] { CLens::CameraFromCalibration(calibration, 5); },
                                              "no sensor 5");
}

TEST(CLens, DeprojectionInvertsProjectionWithSkewAndEveryModel) {
    for (const std::vector<double>& kc :
         {std::vector<double>{}, std::vector<double>{-0.2, 0.05, 0.001, -0.002},
          std::vector<double>{0.5, 0.1, 0.0007, -0.0004, 0.005, 0.9, 0.2, 0.01},
          // Strong barrel distortion: at the last point, far off axis, cv::undistortPoints' fixed-point
          // iteration is still 0.2 pixels off after twenty steps.
          std::vector<double>{-0.32, 0.12, 0.0, 0.0, -0.02}}) {
        CCalibrationData calibration;
        calibration.mSensors[0] = Sensor({600.0, 610.0}, {320.0, 240.0}, kc);
        // The calibration stores skew relative to the horizontal focal length, the camera holds it
        // in pixels: 0.002 * 600 = 1.2.
        calibration.mSensors[0].mReal.mIntrinsic.mAlphac = 0.002;
        const CCameraModel camera = CLens::CameraFromCalibration(calibration, 0);
        EXPECT_DOUBLE_EQ(camera.skew, 1.2);
        // Five x, y, z triples. Deprojection cannot recover the depth, so the rays are compared
        // with x / z and y / z: the second point (-0.3, 0.25, 2.0) must come back as (-0.15,
        // 0.125).
        const std::vector<double> points = {0.1, -0.2, 1.0, -0.3, 0.25, 2.0,  0.0, 0.0,
                                            0.5, 0.4,  0.3, 1.1,  -1.3, -0.9, 1.0};
        std::vector<double> pixels(10);
        CLens::Project(camera, points.data(), 5, pixels.data());
        std::vector<double> rays(10);
        CLens::Deproject(camera, pixels.data(), 5, rays.data());
        for (size_t i = 0; i < 5; ++i) {
            // 1e-10 in ray units is about 6e-8 pixels at a focal length of 600, so an inverse that
            // stops iterating early fails here.
            EXPECT_NEAR(rays[2 * i], points[3 * i] / points[3 * i + 2], 1e-10) << kc.size() << " " << i;
            EXPECT_NEAR(rays[2 * i + 1], points[3 * i + 1] / points[3 * i + 2], 1e-10)
                << kc.size() << " " << i;
        }
    }
}

TEST(CLens, ProjectionOfPointsBehindTheCameraIsNotANumber) {
    const CCameraModel camera = Pinhole(100, 80, 90.0, 50.0, 40.0);
    // One point has z = 0 and one z = -1. Plain division would give the second an ordinary looking
    // pixel inside the image, at column -0.1 * 90 + 50 = 41, so NaN is what tells it apart.
    const double points[6] = {0.1, 0.1, 0.0, 0.1, 0.1, -1.0};
    double pixels[4] = {0.0, 0.0, 0.0, 0.0};
    CLens::Project(camera, points, 2, pixels);
    for (double pixel : pixels) {
        EXPECT_TRUE(std::isnan(pixel));
    }
}

TEST(CLens, PoseBetweenTwoSensorsAndBackIsTheIdentity) {
    const CCalibrationData calibration = StereoCalibration();
    const TovCommon::CStereoPose there = CLens::PoseBetween(calibration, 0, 2);
    const TovCommon::CStereoPose back = CLens::PoseBetween(calibration, 2, 0);
    const double point[3] = {120.0, -40.0, 900.0};
    double moved[3];
    double returned[3];
    for (int i = 0; i < 3; ++i) {
        moved[i] = there.rotation[i][0] * point[0] + there.rotation[i][1] * point[1] +
                   there.rotation[i][2] * point[2] + there.translation[i];
    }
    for (int i = 0; i < 3; ++i) {
        returned[i] = back.rotation[i][0] * moved[0] + back.rotation[i][1] * moved[1] +
                      back.rotation[i][2] * moved[2] + back.translation[i];
        EXPECT_NEAR(returned[i], point[i], 1e-9);
    }
    // Sensor 0 sits at the reference and sensor 2 15 mm to its right, where points appear 15 mm further left.
    EXPECT_NEAR(there.translation[0], -15.0, 1e-12);
    // The copy loses only its extrinsic flag; the pose must then be refused instead of falling
    // back on some default pose.
    CCalibrationData noExtrinsic = calibration;
    noExtrinsic.mSensors[2].mReal.mExtrinsic.mValid = false;
    ExpectThrowContaining<std::runtime_error>([&] { CLens::PoseBetween(noExtrinsic, 0, 2); },
                                              "sensor 2: the real camera has no valid extrinsic parameters");
}

TEST(CLens, ScaledCameraKeepsPixelCentresOnTheSameRays) {
    const CCameraModel camera = Pinhole(1280, 800, 640.0, 639.5, 399.5);
    const CCameraModel half = CLens::ScaledCamera(camera, 640, 400);
    EXPECT_DOUBLE_EQ(half.fx, 320.0);
    // The centre of the full image (639.5) is the centre of the half image (319.5).
    EXPECT_DOUBLE_EQ(half.cx, 319.5);
    // A centre c moves to (c + 0.5) * s - 0.5, here (399.5 + 0.5) / 2 - 0.5 = 199.5. Plain halving
    // would give 199.75 and shift the image by a quarter pixel.
    EXPECT_DOUBLE_EQ(half.cy, 199.5);
    EXPECT_THROW(CLens::ScaledCamera(camera, 0, 400), std::invalid_argument);
}

TEST(CLens, UndistortionOfADistortionFreeCameraLeavesTheImageAlone) {
    const CCameraModel camera = Pinhole(7, 5, 6.0, 3.0, 2.0);
    const CRemapMap map = CLens::UndistortionMap(camera, CMapOptions());
    std::vector<uint16_t> image(35);
    for (size_t i = 0; i < image.size(); ++i) {
        // Each pixel gets its own value, 1000 to 1034, so a shift by even one pixel shows.
        image[i] = uint16_t(1000 + i);
    }
    for (EInterpolation interpolation : {EInterpolation::eNearest, EInterpolation::eBilinear}) {
        std::vector<uint16_t> out(35, 7);
        map.Apply(image.data(), 7, 5, 1, 2, interpolation, out.data());
        EXPECT_EQ(out, image);
    }
}

TEST(CLens, PixelsMappedFromOutsideTheSourceAreZero) {
    // A camera shifted by two columns: the output's first two columns see nothing of the source.
    CCameraModel camera = Pinhole(6, 2, 6.0, 2.5, 0.5);
    // Output column u reads source column u - 4.5 + 2.5 = u - 2: columns 0 and 1 fall at -2 and
    // -1, and column 5 reads source column 3, which is 4 in the first row.
    CRemapMap map = CLens::RectificationMap(camera, IDENTITY, Pinhole(6, 2, 6.0, 4.5, 0.5));
    const std::vector<uint8_t> image = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<uint8_t> out(12, 99);
    map.Apply(image.data(), 6, 2, 1, 1, EInterpolation::eNearest, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 1, 2, 3, 4, 0, 0, 7, 8, 9, 10}));
    std::fill(out.begin(), out.end(), 99);
    map.Apply(image.data(), 6, 2, 1, 1, EInterpolation::eBilinear, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 1, 2, 3, 4, 0, 0, 7, 8, 9, 10}));
}

TEST(CLens, ApplyRefusesImagesTheMapWasNotBuiltFor) {
    const CRemapMap map = CLens::UndistortionMap(Pinhole(8, 4, 8.0, 3.5, 1.5), CMapOptions());
    // The buffers hold 256 bytes, more than the refused image layouts below describe; the largest,
    // 5 channels of 32 pixels, takes 160.
    std::vector<uint8_t> image(8 * 4 * 8);
    std::vector<uint8_t> out(image.size());
    ExpectThrowContaining<std::invalid_argument>(
        [&] { map.Apply(image.data(), 4, 8, 1, 1, EInterpolation::eNearest, out.data()); },
        "the image is 4 x 8 pixels, the map was built for 8 x 4");
    ExpectThrowContaining<std::invalid_argument>(
        [&] { map.Apply(image.data(), 8, 4, 5, 1, EInterpolation::eNearest, out.data()); },
        "5 channels of 1 bytes");
    ExpectThrowContaining<std::invalid_argument>(
        [&] { map.Apply(image.data(), 8, 4, 1, 4, EInterpolation::eNearest, out.data()); },
        "1 channels of 4 bytes");
    EXPECT_THROW(CRemapMap().Apply(image.data(), 8, 4, 1, 1, EInterpolation::eNearest, out.data()),
                 std::logic_error);
    ExpectThrowContaining<std::invalid_argument>(
        [&] {
            CLens::UndistortionMap(Pinhole(8, 4, 8.0, 3.5, 1.5), CMapOptions{70000, 4});
        },
        "70000 x 4 pixels is empty or larger than an image may be");
}

TEST(CLens, CachedMapsAreBuiltOncePerCameraSizeAndOptions) {
    // Maps cached earlier in the same process would be counted too, so the sizes below hold only
    // from an empty start.
    CLens::ClearMapCache();
    const CCalibrationData calibration = StereoCalibration();
    const CRemapMap first = CLens::CachedUndistortionMap(calibration, 0, 64, 40, CMapOptions());
    const CRemapMap again = CLens::CachedUndistortionMap(calibration, 0, 64, 40, CMapOptions());
    // Equal data addresses mean that both maps share one set of coordinates, so the second call
    // did not build its own.
    EXPECT_EQ(first.MapX().data(), again.MapX().data());
    const CRemapMap other = CLens::CachedUndistortionMap(calibration, 0, 64, 40, CMapOptions{32, 20});
    EXPECT_NE(first.MapX().data(), other.MapX().data());
    EXPECT_EQ(other.Width(), 32u);
    CCalibrationData changed = calibration;
    // Sensor index and sizes stay the same and one coefficient rises by 0.01: the cache has to
    // tell cameras apart by their values, or a recalibrated sensor would get the old map. Sensor 0
    // needs at least one coefficient for this.
    changed.mSensors[0].mReal.mIntrinsic.mKc[0] += 0.01;
    EXPECT_NE(CLens::CachedUndistortionMap(changed, 0, 64, 40, CMapOptions()).MapX().data(),
              first.MapX().data());
    // Three entries: the map with default options, its 32 x 20 variant and the one for the changed
    // camera. The repeated request added none.
    EXPECT_EQ(CLens::MapCacheSize(), 3u);
    // These are five more distinct widths than the cache can hold, so entries must be dropped for
    // the size to stay at the limit.
    for (uint32_t width = 10; width < 10 + CLens::MAP_CACHE_CAPACITY + 5; ++width) {
        CLens::CachedUndistortionMap(calibration, 0, 64, 40, CMapOptions{width, 10});
    }
    EXPECT_EQ(CLens::MapCacheSize(), CLens::MAP_CACHE_CAPACITY);
    CLens::ClearMapCache();
    EXPECT_EQ(CLens::MapCacheSize(), 0u);
}

TEST(CLens, UndistortFrameWritesTheNewIntrinsicsIntoTheMetadata) {
    const CCalibrationData calibration = StereoCalibration();
    CFrameBuffer frame = DepthFrame(64, 40, 1200);
    frame.meta.FrameIndex = 17;
    const CFrameBuffer undistorted =
        CLens::UndistortFrame(calibration, 0, -1, frame, EInterpolation::eNearest, CMapOptions{32, 20});
    EXPECT_EQ(undistorted.width, 32u);
    EXPECT_EQ(undistorted.pixels.size(), 32u * 20 * 2);
    EXPECT_EQ(undistorted.meta.FrameIndex.mValue, 17u);
    // The calibration's camera is for 640 x 400: scaled to the 64 x 40 frame, then to the 32 x 20 output.
    EXPECT_DOUBLE_EQ(undistorted.meta.OpticalFocalLenLeft.mValue.first, 600.0 / 20);
    // From 640 to 64 to 32 columns is a factor of 20 in all. The centre goes from 320 to 31.55 to
    // 15.525, the same as in one step.
    EXPECT_DOUBLE_EQ(undistorted.meta.OpticalCenterLeft.mValue.first, (320.0 + 0.5) / 20 - 0.5);
    // With -1 in place of a second sensor there is no partner view, hence no baseline.
    EXPECT_FALSE(undistorted.meta.OpticalBaseline.IsSet());

    const CFrameBuffer rectified =
        CLens::UndistortFrame(calibration, 2, 0, frame, EInterpolation::eNearest, CMapOptions());
    EXPECT_NEAR(rectified.meta.OpticalBaseline.mValue, 15.0, 0.01);
    EXPECT_TRUE(rectified.meta.OpticalFocalLenRight.IsSet());
    // Rectified views share one focal length, so the left and right entries must be equal.
    EXPECT_EQ(rectified.meta.OpticalFocalLenRight.mValue, rectified.meta.OpticalFocalLenLeft.mValue);

    // Blending depths across an edge would make up a distance that nothing in the scene has, and
    // would mix in zeros that stand for no measurement.
    ExpectThrowContaining<std::invalid_argument>(
        [&] { CLens::UndistortFrame(calibration, 0, -1, frame, EInterpolation::eBilinear, CMapOptions()); },
        "nearest sampling only");
    frame.format = CTiffFile::eBayerGRBG;
    ExpectThrowContaining<std::runtime_error>(
        [&] { CLens::UndistortFrame(calibration, 0, -1, frame, EInterpolation::eNearest, CMapOptions()); },
        "cannot be remapped");
    // The format is restored first, so that the missing byte is what gets refused: 64 * 40 * 2 =
    // 5120, less one is 5119.
    frame.format = CTiffFile::eDepth;
    frame.pixels.pop_back();
    ExpectThrowContaining<std::invalid_argument>(
        [&] { CLens::UndistortFrame(calibration, 0, -1, frame, EInterpolation::eNearest, CMapOptions()); },
        "5119 bytes do not make 64 x 40 pixels");
}
