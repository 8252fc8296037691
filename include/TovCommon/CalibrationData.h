// The calibration model of one camera module: real and virtual camera of every image sensor, stereo
// baselines between sensors, and the inertial unit. Plain public data with value semantics; it is read
// and written by CCalibrationData2Yaml and loaded and saved by CCalibrationDataImp.
#pragma once

#include <TovCommon/Export.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace TovCommon {

// Sensor indices under which a freshly produced calibration stores each physical sensor, before
// CCalibrationDataImp::UpdateSensorsID moves the records to the indices of a particular device.
constexpr int DEFAULT_IR_RIGHT = 0;
constexpr int DEFAULT_IR_LEFT = 1;
constexpr int DEFAULT_RGB = 2;
constexpr int DEFAULT_FE_RIGHT = 3;
constexpr int DEFAULT_FE_LEFT = 4;

// A validity flag says whether its block carries data: writers emit a block only when its flag is set,
// readers set the flags. The library never computes with the numbers.
class TOVCOMMON_API CCalibrationData {
public:
    class COneSensorData {
    public:
        class CCameraData {
        public:
            // Pinhole parameters: focal lengths fc, principal point cc, distortion kc, skew alphac,
            // model number, rc coefficients.
            class CIntrinsicData {
            public:
                bool mValid = false;
                double mFc[2] = {0.0, 0.0};
                double mCc[2] = {0.0, 0.0};
                std::vector<double> mKc;
                double mAlphac = 0.0;
                int32_t mModel = 0;
                std::vector<double> mRc;
            };

            // Translation T and rotation vector om.
            class CExtrinsicData {
            public:
                bool mValid = false;
                double mT[3] = {0.0, 0.0, 0.0};
                double mOm[3] = {0.0, 0.0, 0.0};
            };

            bool mValid = false;  // the camera record is present
            CIntrinsicData mIntrinsic;
            CExtrinsicData mExtrinsic;
            uint32_t mHorRes = 0;
            uint32_t mVerRes = 0;
            // -1.0 marks a record created on demand that never had a "sensor" block.
            double mHorPixSize = -1.0;
            double mVerPixSize = -1.0;
        };

        std::string mType;  // free text naming the kind of sensor
        CCameraData mReal;
        CCameraData mVirtual;
    };

    class CImuData {
    public:
        class CIntrinsicData {
        public:
            bool mValid = false;
            double mMisalignment[3][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};  // row-major
            double mScale[3][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};         // row-major
            double mBias[3] = {0.0, 0.0, 0.0};
            double mNoise[3] = {0.0, 0.0, 0.0};
        };

        class CTemperatureData {
        public:
            bool mValid = false;
            double mSlope[3] = {0.0, 0.0, 0.0};
            double mReference = 0.0;
        };

        CIntrinsicData mAccelerometer;
        CTemperatureData mAccelerometerTemperature;
        CIntrinsicData mGyroscope;
        CTemperatureData mGyroscopeTemperature;
        bool mExtrinsicValid = false;
        double mExtrinsic[4][4] = {{0.0, 0.0, 0.0, 0.0},
                                   {0.0, 0.0, 0.0, 0.0},
                                   {0.0, 0.0, 0.0, 0.0},
                                   {0.0, 0.0, 0.0, 0.0}};  // row-major
    };

    CCalibrationData() = default;
    CCalibrationData(const CCalibrationData&) = default;
    CCalibrationData& operator=(const CCalibrationData&) = default;
    CCalibrationData(CCalibrationData&&) = default;
    CCalibrationData& operator=(CCalibrationData&&) = default;
    virtual ~CCalibrationData();

    std::string mVersion;  // copied to and from the document unchanged, never interpreted
    // Keyed by sensor index; iterated in ascending order.
    std::map<int32_t, COneSensorData> mSensors;
    // Keyed by (first sensor index, second sensor index). The IR stereo baseline is the one whose key
    // contains DEFAULT_IR_RIGHT; an index need not have a sensor record.
    std::map<std::pair<int32_t, int32_t>, double> mBaselines;
    CImuData mImu;
};

}  // namespace TovCommon
