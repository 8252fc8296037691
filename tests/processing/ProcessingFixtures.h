// Cameras, calibrations and frames the processing tests share.
#pragma once

#include <TovCommon/CalibrationData.h>
#include <TovCommon/Lens.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace TovCommonTest {

// A const at namespace scope has internal linkage, so each source file that includes the header
// gets its own copy without clashing at link time.
const double IDENTITY[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};

// One focal length serves both axes; the fields not set here, such as any lens distortion, keep
// the defaults of CCameraModel.
inline TovCommon::CCameraModel Pinhole(uint32_t width, uint32_t height, double focal, double cx, double cy) {
    TovCommon::CCameraModel camera;
    camera.width = width;
    camera.height = height;
    camera.fx = camera.fy = focal;
    camera.cx = cx;
    camera.cy = cy;
    return camera;
}

// A sensor record of a 640 x 400 camera at the reference, shifted by t (millimetres).
inline TovCommon::CCalibrationData::COneSensorData Sensor(std::pair<double, double> fc,
                                                          std::pair<double, double> cc,
                                                          const std::vector<double>& kc,
                                                          std::vector<double> t = {0.0, 0.0, 0.0}) {
    TovCommon::CCalibrationData::COneSensorData sensor;
    auto& real = sensor.mReal;
    real.mValid = true;
    real.mIntrinsic.mValid = true;
    real.mIntrinsic.mFc[0] = fc.first;
    real.mIntrinsic.mFc[1] = fc.second;
    real.mIntrinsic.mCc[0] = cc.first;
    real.mIntrinsic.mCc[1] = cc.second;
    real.mIntrinsic.mKc = kc;
    real.mExtrinsic.mValid = true;
    // Reads exactly three elements, so t must hold at least three. Only the translation is
    // written; the rest of mExtrinsic keeps its defaults.
    for (int i = 0; i < 3; ++i) {
        real.mExtrinsic.mT[i] = t[i];
    }
    real.mHorRes = 640;
    real.mVerRes = 400;
    return sensor;
}

// Sensor 0 (depth, radial-tangential lens) and sensor 2 (colour, rational lens) 15 mm apart.
inline TovCommon::CCalibrationData StereoCalibration() {
    TovCommon::CCalibrationData calibration;
    calibration.mSensors[0] = Sensor({600.0, 602.0}, {320.0, 201.0}, {-0.1, 0.03, 0.001, -0.001, 0.0});
    calibration.mSensors[2] =
        Sensor({610.0, 611.0}, {318.0, 199.0}, {0.2, 0.05, 0.0, 0.0, 0.0, 0.3, 0.02, 0.0}, {-15.0, 0.0, 0.0});
    // The baseline is stored apart from the translations and has to agree with them: sensor 2 lies
    // at -15 on the x axis, 15 mm from sensor 0.
    calibration.mBaselines[{0, 2}] = 15.0;
    return calibration;
}

// A depth frame of width x height, every pixel value millimetres.
inline TovCommon::CFrameBuffer DepthFrame(uint32_t width, uint32_t height, uint16_t value) {
    TovCommon::CFrameBuffer frame;
    frame.width = width;
    frame.height = height;
    frame.format = TovCommon::CTiffFile::eDepth;
    // Pixels are stored low byte first: 1200 is 0x04B0 and becomes 0xB0, 0x04.
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        frame.pixels.push_back(uint8_t(value & 0xFF));
        frame.pixels.push_back(uint8_t(value >> 8));
    }
    return frame;
}

// Exception must be named by the caller, as it cannot be deduced. Derived exceptions match too;
// one of another type passes through to the test. Failures are non-fatal, so the test goes on.
template <typename Exception>
void ExpectThrowContaining(const std::function<void()>& call, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "no exception; expected one containing: " << text;
    } catch (const Exception& error) {
        EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
    }
}

}  // namespace TovCommonTest
