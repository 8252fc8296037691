/*
 * Pins down the plain data type that holds a calibration: the values of a fresh object, the values
 * of a sensor record created by indexing, the order of the baseline keys and the independence of
 * copies. Code that loads or fills calibrations can rely on these starting values.
 */
#include <TovCommon/CalibrationData.h>

#include <gtest/gtest.h>

#include "CalibrationTestSupport.h"

using TovCommon::CCalibrationData;
using TovCommonTest::CCalibrationComparison;

namespace {

TEST(CCalibrationData, DefaultIsEmpty) {
    const CCalibrationData data;
    EXPECT_TRUE(data.mVersion.empty());
    EXPECT_TRUE(data.mSensors.empty());
    EXPECT_TRUE(data.mBaselines.empty());
    EXPECT_FALSE(data.mImu.mAccelerometer.mValid);
    EXPECT_FALSE(data.mImu.mGyroscopeTemperature.mValid);
    EXPECT_FALSE(data.mImu.mExtrinsicValid);
    for (const auto& row : data.mImu.mExtrinsic) {
        for (const double value : row) {
            EXPECT_EQ(value, 0.0);
        }
    }
    EXPECT_EQ(data.mImu.mAccelerometerTemperature.mReference, 0.0);
    EXPECT_EQ(data.mImu.mGyroscope.mScale[2][2], 0.0);
}

TEST(CCalibrationData, NewSensorRecordHasPixelSizesMinusOne) {
    CCalibrationData data;
    // Indexing a missing sensor inserts a new record, which is how this test obtains one without
    // setting a field.
    const CCalibrationData::COneSensorData& sensor = data.mSensors[17];
    EXPECT_TRUE(sensor.mType.empty());
    for (const auto* camera : {&sensor.mReal, &sensor.mVirtual}) {
        EXPECT_FALSE(camera->mValid);
        EXPECT_EQ(camera->mHorPixSize, -1.0);
        EXPECT_EQ(camera->mVerPixSize, -1.0);
        EXPECT_EQ(camera->mHorRes, 0u);
        EXPECT_EQ(camera->mVerRes, 0u);
        EXPECT_FALSE(camera->mIntrinsic.mValid);
        EXPECT_FALSE(camera->mExtrinsic.mValid);
        EXPECT_TRUE(camera->mIntrinsic.mKc.empty());
        EXPECT_TRUE(camera->mIntrinsic.mRc.empty());
        EXPECT_EQ(camera->mIntrinsic.mFc[1], 0.0);
        EXPECT_EQ(camera->mIntrinsic.mCc[0], 0.0);
        EXPECT_EQ(camera->mIntrinsic.mAlphac, 0.0);
        EXPECT_EQ(camera->mIntrinsic.mModel, 0);
        EXPECT_EQ(camera->mExtrinsic.mT[2], 0.0);
        EXPECT_EQ(camera->mExtrinsic.mOm[0], 0.0);
    }
}

TEST(CCalibrationData, BaselinesAreOrderedPairs) {
    CCalibrationData data;
    data.mBaselines[{1, 0}] = 2.0;
    data.mBaselines[{0, 1}] = 1.0;
    data.mBaselines[{0, -1}] = 3.0;
    ASSERT_EQ(data.mBaselines.size(), 3u);
    auto it = data.mBaselines.begin();
    // Keys compare by the first index and then by the second, so -1 comes before 1 under the same
    // first index. (0, 1) and (1, 0) are separate entries.
    EXPECT_EQ(it->first, std::make_pair(0, -1));
    EXPECT_EQ((++it)->first, std::make_pair(0, 1));
    EXPECT_EQ((++it)->first, std::make_pair(1, 0));
}

TEST(CCalibrationData, CopiesAreIndependent) {
    const CCalibrationData original = TovCommonTest::FullCalibration();
    CCalibrationData copy = original;
    EXPECT_EQ(CCalibrationComparison::Difference(original, copy), "");

    // Changes one value at each nesting depth: a coefficient vector inside a sensor, a sensor's
    // type, a baseline and a matrix element. A copy that shared any of these would alter the
    // original.
    copy.mSensors[0].mReal.mIntrinsic.mKc[0] = 42.0;
    copy.mSensors[4].mType = "changed";
    copy.mBaselines[{0, 1}] = -1.0;
    copy.mImu.mExtrinsic[3][3] = 7.0;
    EXPECT_EQ(original.mSensors.at(0).mReal.mIntrinsic.mKc[0], 0.1);
    EXPECT_EQ(original.mSensors.at(4).mType, "FE");
    EXPECT_EQ(original.mBaselines.at({0, 1}), 50.0);
    EXPECT_EQ(original.mImu.mExtrinsic[3][3], 1.0);

    // Assignment to an existing object is checked apart from copy construction. Erasing a sensor
    // must also make Difference return a text.
    CCalibrationData assigned;
    assigned = original;
    assigned.mSensors.erase(2);
    EXPECT_EQ(original.mSensors.count(2), 1u);
    EXPECT_NE(CCalibrationComparison::Difference(original, assigned), "");
}

}  // namespace
