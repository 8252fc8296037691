// Calibrations for the calibration tests: a full hand-made one, seeded random ones, the form a
// calibration takes after a save and load, and a member-by-member comparison that names the first
// difference.
#pragma once

#include <TovCommon/CalibrationData.h>
#include <TovCommon/CalibrationData2Yaml.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace TovCommonTest {

using TovCommon::CCalibrationData;
using CCameraData = CCalibrationData::COneSensorData::CCameraData;
using CImuData = CCalibrationData::CImuData;

// A calibration of five sensors with the IR and FE baselines and every IMU block.
inline CCalibrationData FullCalibration() {
    CCalibrationData data;
    data.mVersion = "4.2.1";
    // The index into this table is also the sensor's key in mSensors, so types and the baseline
    // pairs below have to agree on it: sensors 0 and 1 are the IR pair, 3 and 4 the FE pair.
    const char* const types[] = {"IR", "IR", "RGB", "FE", "FE"};
    for (int index = 0; index < 5; ++index) {
        CCalibrationData::COneSensorData& sensor = data.mSensors[index];
        sensor.mType = types[index];
        for (CCameraData* camera : {&sensor.mReal, &sensor.mVirtual}) {
            // Outer and inner flags are both set because AfterRoundTrip drops a block when its own
            // flag or the camera's flag is off.
            camera->mValid = true;
            camera->mIntrinsic.mValid = true;
            // The focal lengths shift with the index, so values landing on the wrong sensor show
            // up: mFc[0] runs from 700.5 for sensor 0 to 704.5 for sensor 4.
            camera->mIntrinsic.mFc[0] = 700.5 + index;
            camera->mIntrinsic.mFc[1] = 701.25 + index;
            camera->mIntrinsic.mCc[0] = 640.125;
            camera->mIntrinsic.mCc[1] = 400.0625;
            camera->mIntrinsic.mKc = {0.1, -0.01, 0.001, 0.0, 1e-05};
            camera->mIntrinsic.mAlphac = 0.0;
            camera->mIntrinsic.mModel = 3;
            camera->mIntrinsic.mRc = {0.5, 0.25};
            camera->mExtrinsic.mValid = true;
            camera->mExtrinsic.mT[0] = index == 1 ? -50.0 : 0.0;
            camera->mExtrinsic.mOm[2] = 0.002;
            camera->mHorRes = 1280;
            camera->mVerRes = 800;
            camera->mHorPixSize = 0.003;
            camera->mVerPixSize = 0.003;
        }
    }
    // Baselines are stated on their own, not computed from mT: the {3, 4} entry is 64.5 although
    // both of its sensors have a zero translation.
    data.mBaselines[{0, 1}] = 50.0;
    data.mBaselines[{3, 4}] = 64.5;
    for (CImuData::CIntrinsicData* block : {&data.mImu.mAccelerometer, &data.mImu.mGyroscope}) {
        block->mValid = true;
        for (int row = 0; row < 3; ++row) {
            // Only the diagonals of the two matrices are written; the other elements keep the
            // values a new CCalibrationData has.
            block->mMisalignment[row][row] = 1.0;
            block->mScale[row][row] = 1.01;
            block->mBias[row] = 0.02 * (row + 1);
            block->mNoise[row] = 0.0005;
        }
    }
    for (CImuData::CTemperatureData* block :
         {&data.mImu.mAccelerometerTemperature, &data.mImu.mGyroscopeTemperature}) {
        block->mValid = true;
        block->mReference = 35.5;
        block->mSlope[0] = 0.001;
    }
    data.mImu.mExtrinsicValid = true;
    for (int row = 0; row < 4; ++row) {
        data.mImu.mExtrinsic[row][row] = 1.0;
    }
    // An off-diagonal element makes the matrix asymmetric, so swapping rows and columns would move
    // 12.5 to [3][0] and be noticed.
    data.mImu.mExtrinsic[0][3] = 12.5;
    return data;
}

// Seeded random calibrations: every validity combination, numbers over the whole double range
// (including tiny, huge, negative zero, infinities and NaN), texts that need quoting.
class CRandomCalibration {
public:
    // The seed fixes the sequence of calibrations, but the standard distributions are
    // implementation-defined, so another standard library may give other values for the same seed.
    explicit CRandomCalibration(unsigned seed) : mRandom(seed) {}

    // Each draw advances mRandom, so the result depends on the seed and on the number of earlier
    // calls. Adding, removing or reordering a draw changes everything generated after it.
    CCalibrationData Next() {
        CCalibrationData data;
        data.mVersion = Text();
        // Gives 1 to 7 rounds, so there is at least one sensor.
        const int sensors = 1 + Uniform(0, 6);
        for (int i = 0; i < sensors; ++i) {
            // Indices may be negative, have gaps, or repeat. A repeated index fills the same entry
            // again, so mSensors can end up with fewer entries than rounds.
            CCalibrationData::COneSensorData& sensor = data.mSensors[Uniform(-3, 40)];
            sensor.mType = Text();
            FillCamera(sensor.mReal);
            FillCamera(sensor.mVirtual);
        }
        const int baselines = Uniform(0, 4);
        for (int i = 0; i < baselines; ++i) {
            // The two halves of a key are drawn independently, so a pair may come out reversed or
            // with both halves equal, and a repeated key overwrites the earlier value.
            data.mBaselines[{Uniform(-2, 9), Uniform(-2, 9)}] = Number();
        }
        FillImuIntrinsic(data.mImu.mAccelerometer);
        FillImuIntrinsic(data.mImu.mGyroscope);
        FillImuTemperature(data.mImu.mAccelerometerTemperature);
        FillImuTemperature(data.mImu.mGyroscopeTemperature);
        data.mImu.mExtrinsicValid = Chance();
        for (auto& row : data.mImu.mExtrinsic) {
            for (double& value : row) {
                value = Number();
            }
        }
        return data;
    }

private:
    // Both ends are inclusive, which the table lookup in Text and the case counts in Number and
    // FloatRangeNumber rely on.
    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(mRandom); }
    // True in three cases out of four, so most blocks carry data while flags that are off still
    // turn up often, in any combination.
    bool Chance() { return Uniform(0, 3) != 0; }

    double Number() {
        // Twelve equally likely outcomes: cases 0 to 6 take one each, and the default takes the
        // remaining five, so ordinary magnitudes are the most frequent.
        switch (Uniform(0, 11)) {
            case 0:
                return 0.0;
            case 1:
                return -0.0;
            case 2:
                // The exponent -1074 reaches the smallest subnormal double; at the other end 1000
                // * 2^-40 is about 9.1e-10. The results therefore lie on both sides of the 2^-53
                // that FloatRangeNumber treats as below the epsilon.
                return std::ldexp(static_cast<double>(Uniform(-1000, 1000)), Uniform(-1074, -40));  // tiny
            case 3:
                // The distribution requires that high minus low does not exceed the largest
                // double. Here the span is 2e300, whereas bounds of plus and minus the largest
                // double would break that rule.
                return std::uniform_real_distribution<double>(-1e300, 1e300)(mRandom);
            case 4:
                return Uniform(0, 1) ? std::numeric_limits<double>::infinity()
                                     : -std::numeric_limits<double>::infinity();
            case 5:
                return std::numeric_limits<double>::quiet_NaN();
            case 6:
                return static_cast<double>(Uniform(-100000, 100000));
            default:
                return std::uniform_real_distribution<double>(-2000.0, 2000.0)(mRandom);
        }
    }

    // Pixel sizes and temperature references are single precision in the document: values that a
    // float cannot hold are out of the format's range.
    double FloatRangeNumber() {
        // Half of the draws take the default case. Unlike Number, this never gives NaN, and its
        // only infinity is the positive one.
        switch (Uniform(0, 5)) {
            case 0:
                return 0.0;
            case 1:
                return std::ldexp(1.0, Uniform(-80, -53));  // below the epsilon: written as 0
            case 2:
                return std::numeric_limits<double>::infinity();
            default:
                // The magnitude stays within 1e6 * 1e12 = 1e18, well under the float limit of
                // about 3.4e38, so strtof in ThroughFloat does not overflow.
                return std::uniform_real_distribution<double>(-1e6, 1e6)(mRandom) *
                       std::pow(10.0, Uniform(-12, 12));
        }
    }

    std::string Text() {
        // Many entries would read as another YAML type or as syntax if written bare: "true",
        // "null", "~" and "0x1F" as scalars that are not strings, "- a", "a: b" and "[x]" as
        // structure. Leading and trailing blanks and the line break test that whitespace survives.
        static const char* const TEXTS[] = {"",      "IR",    "4.36.10", "1.0",  "true", "null",
                                            "~",     "-",     "- a",     "a: b", "#x",   "'q'",
                                            "\"d\"", " lead", "trail ",  "[x]",  "{y}",  "é ü",
                                            "0x1F",  "yes",   "1e5",     ".inf", "a\nb", "tab\there"};
        // The last index is computed from the array size, so entries can be added without touching
        // this line; with 24 entries it draws from 0 to 23.
        return TEXTS[Uniform(0, sizeof(TEXTS) / sizeof(TEXTS[0]) - 1)];
    }

    void FillCamera(CCameraData& camera) {
        // The three flags are independent and the values below are filled in regardless of them. A
        // block may thus hold numbers with its flag off, or be flagged valid inside an invalid
        // camera; AfterRoundTrip has to discard both.
        camera.mValid = Chance();
        camera.mIntrinsic.mValid = Chance();
        camera.mExtrinsic.mValid = Chance();
        for (double& value : camera.mIntrinsic.mFc) value = Number();
        for (double& value : camera.mIntrinsic.mCc) value = Number();
        // A length of 0 is possible, so empty sequences are covered as well as varying lengths.
        camera.mIntrinsic.mKc.resize(Uniform(0, 8));
        for (double& value : camera.mIntrinsic.mKc) value = Number();
        camera.mIntrinsic.mRc.resize(Uniform(0, 3));
        for (double& value : camera.mIntrinsic.mRc) value = Number();
        camera.mIntrinsic.mAlphac = Number();
        // The document's model number is read as an unsigned number truncated to 32 bits.
        camera.mIntrinsic.mModel = Uniform(-5, 100000);
        for (double& value : camera.mExtrinsic.mT) value = Number();
        for (double& value : camera.mExtrinsic.mOm) value = Number();
        // Uniform works on int, so multiplying by 3 as unsigned reaches values beyond the signed
        // range. The maximum is 3 * 2^30 = 3221225472, which still fits in 32 bits without
        // wrapping.
        camera.mHorRes = static_cast<uint32_t>(Uniform(0, 1 << 30)) * 3u;
        camera.mVerRes = static_cast<uint32_t>(Uniform(0, 5000));
        camera.mHorPixSize = FloatRangeNumber();
        camera.mVerPixSize = FloatRangeNumber();
    }

    void FillImuIntrinsic(CImuData::CIntrinsicData& block) {
        block.mValid = Chance();
        for (auto& row : block.mMisalignment)
            for (double& value : row) value = Number();
        for (auto& row : block.mScale)
            for (double& value : row) value = Number();
        for (double& value : block.mBias) value = Number();
        for (double& value : block.mNoise) value = Number();
    }

    void FillImuTemperature(CImuData::CTemperatureData& block) {
        block.mValid = Chance();
        for (double& value : block.mSlope) value = Number();
        // The reference must stay within float range because AfterRoundTrip passes it through
        // ThroughFloat, while the slopes keep double precision and may be any Number.
        block.mReference = FloatRangeNumber();
    }

    std::mt19937 mRandom;
};

// What a double becomes through the document: 16 significant digits, and for sequence elements and
// pixel sizes 0 below the epsilon; single precision where the reader uses it.
// printf's "%.16g" is the documented text of a number, independent of the writer's own code.
inline std::string Printed(double value) {
    // The longest "%.16g" result has a sign, 16 digits, a point and an exponent such as e-308, 23
    // characters in all, so the text is never cut off.
    char text[64];
    std::snprintf(text, sizeof(text), "%.16g", value);
    return text;
}
inline double ThroughText(double value) {
    if (!std::isfinite(value)) {
        return value;  // ".inf", "-.inf" and ".nan" read back as they were
    }
    return std::strtod(Printed(value).c_str(), nullptr);
}
// Replacing small values by 0.0 also drops their sign, so -0.0 becomes 0.0 here but stays -0.0 in
// ThroughText. NaN fails the comparison and passes through unchanged.
inline double ThroughSequence(double value) {
    return ThroughText(std::abs(value) < TovCommon::CCalibrationData2Yaml::EPSILON ? 0.0 : value);
}
// The cleaned argument says whether values below the epsilon become 0 first: true for pixel sizes,
// false for temperature references.
inline double ThroughFloat(double value, bool cleaned) {
    if (cleaned && std::abs(value) < TovCommon::CCalibrationData2Yaml::EPSILON) {
        value = 0.0;
    }
    if (!std::isfinite(value)) {
        return value;
    }
    // Parsing the text directly as float rounds once; going through double first could round
    // twice. Widening back is exact, so 0.003 is expected as about 0.003000000026, not as 0.003.
    return static_cast<double>(std::strtof(Printed(value).c_str(), nullptr));
}

// The calibration a save and a load of data give: blocks without their flag fall back to defaults.
inline CCalibrationData AfterRoundTrip(const CCalibrationData& data) {
    // Starting from a default calibration and copying only flagged blocks is what leaves the
    // defaults in place for all the others.
    CCalibrationData result;
    result.mVersion = data.mVersion;
    for (const auto& entry : data.mSensors) {
        CCalibrationData::COneSensorData& sensor = result.mSensors[entry.first];
        // The sensor entry and its type are kept even if both of its cameras are invalid.
        sensor.mType = entry.second.mType;
        const CCameraData* sources[] = {&entry.second.mReal, &entry.second.mVirtual};
        CCameraData* targets[] = {&sensor.mReal, &sensor.mVirtual};
        for (int i = 0; i < 2; ++i) {
            const CCameraData& from = *sources[i];
            CCameraData& to = *targets[i];
            // An invalid camera loses everything, including its resolution, pixel sizes and any
            // inner block flagged as valid.
            if (!from.mValid) {
                continue;
            }
            to.mValid = true;
            if (from.mIntrinsic.mValid) {
                // Copying the whole block first carries over the flag, the model number and the
                // sequence lengths; the lines below then adjust just the floating-point members.
                to.mIntrinsic = from.mIntrinsic;
                for (double& value : to.mIntrinsic.mFc) value = ThroughSequence(value);
                for (double& value : to.mIntrinsic.mCc) value = ThroughSequence(value);
                for (double& value : to.mIntrinsic.mKc) value = ThroughSequence(value);
                for (double& value : to.mIntrinsic.mRc) value = ThroughSequence(value);
                to.mIntrinsic.mAlphac = ThroughSequence(to.mIntrinsic.mAlphac);
            }
            if (from.mExtrinsic.mValid) {
                to.mExtrinsic = from.mExtrinsic;
                for (double& value : to.mExtrinsic.mT) value = ThroughSequence(value);
                for (double& value : to.mExtrinsic.mOm) value = ThroughSequence(value);
            }
            // Resolution and pixel sizes depend on the camera's flag alone, so they are kept even
            // when the intrinsic and extrinsic blocks are dropped.
            to.mHorRes = from.mHorRes;
            to.mVerRes = from.mVerRes;
            to.mHorPixSize = ThroughFloat(from.mHorPixSize, true);
            to.mVerPixSize = ThroughFloat(from.mVerPixSize, true);
        }
    }
    for (const auto& baseline : data.mBaselines) {
        // Baselines are not cleaned: 1e-20 stays 1e-20 here, whereas in mT it would become 0.
        result.mBaselines[baseline.first] = ThroughText(baseline.second);
    }
    const CImuData& imu = data.mImu;
    const auto intrinsic = [](const CImuData::CIntrinsicData& from, CImuData::CIntrinsicData& to) {
        // Returning early leaves the target at its defaults, flag included, because it belongs to
        // the fresh result.
        if (!from.mValid) return;
        to = from;
        for (auto& row : to.mMisalignment)
            for (double& value : row) value = ThroughSequence(value);
        for (auto& row : to.mScale)
            for (double& value : row) value = ThroughSequence(value);
        for (double& value : to.mBias) value = ThroughSequence(value);
        for (double& value : to.mNoise) value = ThroughSequence(value);
    };
    const auto temperature = [](const CImuData::CTemperatureData& from, CImuData::CTemperatureData& to) {
        if (!from.mValid) return;
        to = from;
        for (double& value : to.mSlope) value = ThroughSequence(value);
        to.mReference = ThroughFloat(from.mReference, false);
    };
    intrinsic(imu.mAccelerometer, result.mImu.mAccelerometer);
    intrinsic(imu.mGyroscope, result.mImu.mGyroscope);
    temperature(imu.mAccelerometerTemperature, result.mImu.mAccelerometerTemperature);
    temperature(imu.mGyroscopeTemperature, result.mImu.mGyroscopeTemperature);
    if (imu.mExtrinsicValid) {
        result.mImu.mExtrinsicValid = true;
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                result.mImu.mExtrinsic[row][column] = ThroughSequence(imu.mExtrinsic[row][column]);
    }
    return result;
}

// Member-by-member comparison; NaN equals NaN, and 0.0 differs from -0.0. Returns "" when equal,
// otherwise the path of the first difference.
class CCalibrationComparison {
public:
    // An empty string can stand for equality because each path handed to Note is non-empty.
    static std::string Difference(const CCalibrationData& a, const CCalibrationData& b) {
        CCalibrationComparison comparison;
        comparison.Compare(a, b);
        return comparison.mFirst;
    }

private:
    // Later differences are ignored, so the order of the calls decides which one is reported.
    void Note(bool same, const std::string& path) {
        if (!same && mFirst.empty()) {
            mFirst = path;
        }
    }
    void Number(double a, double b, const std::string& path) {
        // The comparison is exact, without a tolerance, so expected values must already have gone
        // through the rounding in AfterRoundTrip. The signbit test separates 0.0 from -0.0, which
        // == treats as equal.
        const bool same = (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
        // Once a difference is recorded Note would discard this one anyway, so the text is not
        // built.
        if (same || !mFirst.empty()) {
            return;
        }
        std::ostringstream text;
        // Seventeen digits tell any two different doubles apart; with 16, 0.3 and
        // 0.30000000000000004 would both print as 0.3.
        text.precision(17);
        text << path << ": " << a << " != " << b;
        Note(same, text.str());
    }
    template <size_t N>
    void Numbers(const double (&a)[N], const double (&b)[N], const std::string& path) {
        for (size_t i = 0; i < N; ++i) Number(a[i], b[i], path + "[" + std::to_string(i) + "]");
    }
    void Numbers(const std::vector<double>& a, const std::vector<double>& b, const std::string& path) {
        // Noting the length first makes it win over element differences, and the loop then stops
        // at the shorter vector so neither is read past its end.
        Note(a.size() == b.size(), path + " size");
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            Number(a[i], b[i], path + "[" + std::to_string(i) + "]");
    }
    void Camera(const CCameraData& a, const CCameraData& b, const std::string& path) {
        // Flags come first, so a lost block is reported as such and not as its first differing
        // number. The values are compared even when the flags are off, which means an invalid
        // block must hold the defaults to match.
        Note(a.mValid == b.mValid, path + ".mValid");
        Note(a.mIntrinsic.mValid == b.mIntrinsic.mValid, path + ".mIntrinsic.mValid");
        Numbers(a.mIntrinsic.mFc, b.mIntrinsic.mFc, path + ".mFc");
        Numbers(a.mIntrinsic.mCc, b.mIntrinsic.mCc, path + ".mCc");
        Numbers(a.mIntrinsic.mKc, b.mIntrinsic.mKc, path + ".mKc");
        Number(a.mIntrinsic.mAlphac, b.mIntrinsic.mAlphac, path + ".mAlphac");
        Note(a.mIntrinsic.mModel == b.mIntrinsic.mModel, path + ".mModel");
        Numbers(a.mIntrinsic.mRc, b.mIntrinsic.mRc, path + ".mRc");
        Note(a.mExtrinsic.mValid == b.mExtrinsic.mValid, path + ".mExtrinsic.mValid");
        Numbers(a.mExtrinsic.mT, b.mExtrinsic.mT, path + ".mT");
        Numbers(a.mExtrinsic.mOm, b.mExtrinsic.mOm, path + ".mOm");
        Note(a.mHorRes == b.mHorRes, path + ".mHorRes");
        Note(a.mVerRes == b.mVerRes, path + ".mVerRes");
        Number(a.mHorPixSize, b.mHorPixSize, path + ".mHorPixSize");
        Number(a.mVerPixSize, b.mVerPixSize, path + ".mVerPixSize");
    }
    void ImuIntrinsic(const CImuData::CIntrinsicData& a, const CImuData::CIntrinsicData& b,
                      const std::string& path) {
        Note(a.mValid == b.mValid, path + ".mValid");
        for (int row = 0; row < 3; ++row) {
            Numbers(a.mMisalignment[row], b.mMisalignment[row],
                    path + ".mMisalignment[" + std::to_string(row) + "]");
            Numbers(a.mScale[row], b.mScale[row], path + ".mScale[" + std::to_string(row) + "]");
        }
        Numbers(a.mBias, b.mBias, path + ".mBias");
        Numbers(a.mNoise, b.mNoise, path + ".mNoise");
    }
    void ImuTemperature(const CImuData::CTemperatureData& a, const CImuData::CTemperatureData& b,
                        const std::string& path) {
        Note(a.mValid == b.mValid, path + ".mValid");
        Numbers(a.mSlope, b.mSlope, path + ".mSlope");
        Number(a.mReference, b.mReference, path + ".mReference");
    }
    void Compare(const CCalibrationData& a, const CCalibrationData& b) {
        Note(a.mVersion == b.mVersion, "mVersion '" + a.mVersion + "' != '" + b.mVersion + "'");
        // The size is checked before the entries, so a missing or extra sensor is reported as a
        // size difference. The loop walks both containers in step and ends with the shorter one.
        Note(a.mSensors.size() == b.mSensors.size(), "mSensors size");
        for (auto ia = a.mSensors.begin(), ib = b.mSensors.begin();
             ia != a.mSensors.end() && ib != b.mSensors.end(); ++ia, ++ib) {
            const std::string path = "mSensors[" + std::to_string(ia->first) + "]";
            // With equal sizes but different keys, this names the index from a before any of the
            // mismatched sensors' contents are compared.
            Note(ia->first == ib->first, path + " index");
            Note(ia->second.mType == ib->second.mType, path + ".mType");
            Camera(ia->second.mReal, ib->second.mReal, path + ".mReal");
            Camera(ia->second.mVirtual, ib->second.mVirtual, path + ".mVirtual");
        }
        Note(a.mBaselines.size() == b.mBaselines.size(), "mBaselines size");
        for (auto ia = a.mBaselines.begin(), ib = b.mBaselines.begin();
             ia != a.mBaselines.end() && ib != b.mBaselines.end(); ++ia, ++ib) {
            Note(ia->first == ib->first, "mBaselines key");
            // The message gives the two values but not the key of the pair they belong to.
            Number(ia->second, ib->second, "mBaselines value");
        }
        ImuIntrinsic(a.mImu.mAccelerometer, b.mImu.mAccelerometer, "mAccelerometer");
        ImuIntrinsic(a.mImu.mGyroscope, b.mImu.mGyroscope, "mGyroscope");
        ImuTemperature(a.mImu.mAccelerometerTemperature, b.mImu.mAccelerometerTemperature,
                       "mAccelerometerTemperature");
        ImuTemperature(a.mImu.mGyroscopeTemperature, b.mImu.mGyroscopeTemperature, "mGyroscopeTemperature");
        Note(a.mImu.mExtrinsicValid == b.mImu.mExtrinsicValid, "mImu.mExtrinsicValid");
        for (int row = 0; row < 4; ++row) {
            Numbers(a.mImu.mExtrinsic[row], b.mImu.mExtrinsic[row],
                    "mImu.mExtrinsic[" + std::to_string(row) + "]");
        }
    }

    // Holds the first difference and also serves as the "already found" mark for Note and Number;
    // it is never cleared, so each comparison needs a new object, as Difference creates.
    std::string mFirst;
};

}  // namespace TovCommonTest
