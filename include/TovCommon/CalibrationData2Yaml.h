// The YAML document of a calibration ("SystemParameters.yml"): writing a CCalibrationData into it and
// reading it back, with the malformations that make reading fail and those it tolerates.
//
// Document: a map with "version", and when there are sensors "imagers" (entries "sensor_<index>"),
// "stereo" (entries "baseline_<k>", null without baselines) and "imu" (only when it has entries).
// Sequences are written in flow style, maps in block style. Doubles are written with 16 significant
// digits; sequence elements and pixel sizes whose magnitude is below 2^-52 are written as 0. Pixel sizes
// and "temp_reference" are read in single precision.
//
// Errors: the functions return false for the malformations the reader recognises (see Load) and let the
// errors of yaml-cpp (YAML::Exception and derived) and of the standard number conversions
// (std::invalid_argument, std::out_of_range) pass; none is caught here.
#pragma once

#include <TovCommon/CalibrationData.h>
#include <TovCommon/Export.h>

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstddef>
#include <iosfwd>
#include <string>

namespace TovCommon {

class TOVCOMMON_API CCalibrationData2Yaml {
public:
    using CCameraData = CCalibrationData::COneSensorData::CCameraData;

    // 2^-52, the double-precision machine epsilon: smaller magnitudes are written as 0.
    static constexpr double EPSILON = 2.220446049250313e-16;

    // Resets target to a default CCalibrationData, parses the stream as one YAML document (documents
    // nested deeper than CYamlUtilities::MAX_NESTING_DEPTH raise YAML::ParserException like any syntax
    // error) and returns LoadYaml's result.
    static bool Load(CCalibrationData& target, std::istream& input, bool lenient);

    // Fills target from a parsed document; returns whether it was accepted. False: a non-lenient root
    // with fewer than two entries; an imager name that is empty or has no "_" (lenient mode skips one
    // named "fer"); a camera block or baseline entry that fails; no sensor record at the end. Raises:
    // a "version" that is not a scalar (YAML::BadConversion); an "imagers", sensor or block value that is
    // a sequence where a map is walked (YAML::InvalidNode); a number that does not convert (YAML or
    // standard conversion errors). After false or an error, target keeps what was read before.
    static bool LoadYaml(CCalibrationData& target, YAML::Node& root, bool lenient);

    // Writes the document; true when the stream is in a good state afterwards.
    static bool Save(const CCalibrationData& data, std::ostream& output);

    // Reads a camera map ("extrinsic", "intrinsic", "sensor"); false when an extrinsic or intrinsic block
    // failed (entries after the failure are skipped). The camera's own mValid is left to the caller.
    static bool ReadCameraFromYaml(const YAML::Node& camera, CCameraData& data);

    // Reads the value of "stereo" into data.mBaselines; false for an entry that is not a map whose first
    // key is "imagers" (two sensor names) and whose second key is "val". Null or empty: true.
    static bool ReadBasline(const YAML::Node& stereo, CCalibrationData& data);

    // The text a double is written as: 16 significant digits in general notation ("0.1", "1e-05",
    // "700"); infinities and NaN as YAML writes them (".inf", "-.inf", ".nan").
    static std::string NumberText(double value);
};

}  // namespace TovCommon

// Free helpers of the document format (global namespace).

// Reads "accelerometer", "gyroscope" and "extrinsic" of an IMU map into imu.
TOVCOMMON_API void ImuFromYaml(const YAML::Node& node, TovCommon::CCalibrationData::CImuData& imu);
// "bias", "noise", "misalignment", "scale" of an inertial-sensor map; mValid: one read, none failed.
TOVCOMMON_API void ImuIntrinsicFromYaml(const YAML::Node& node,
                                        TovCommon::CCalibrationData::CImuData::CIntrinsicData& data);
// "temp_reference", "temp_slope" of an inertial-sensor map; mValid: one read, none failed.
TOVCOMMON_API void ImuTemperatureFromYaml(const YAML::Node& node,
                                          TovCommon::CCalibrationData::CImuData::CTemperatureData& data);
// The IMU map; it has no entries when no block is valid.
TOVCOMMON_API YAML::Node ImuToYaml(const TovCommon::CCalibrationData::CImuData& imu);
// Add their entries to map only when the block is valid.
TOVCOMMON_API void ImuIntrinsicToYaml(YAML::Node& map,
                                      const TovCommon::CCalibrationData::CImuData::CIntrinsicData& data);
TOVCOMMON_API void ImuTemperatureToYaml(YAML::Node& map,
                                        const TovCommon::CCalibrationData::CImuData::CTemperatureData& data);
// Camera map: "extrinsic" and "intrinsic" when valid, "sensor" always.
TOVCOMMON_API YAML::Node CameraToYaml(const TovCommon::CCalibrationData::COneSensorData::CCameraData& camera);
// Sensor map: "real" when valid, "type", "virtual" when valid.
TOVCOMMON_API YAML::Node OneSensorsToYaml(const TovCommon::CCalibrationData::COneSensorData& sensor);

namespace TovCommon {
namespace YamlText {

// A scalar node for a value of the document: doubles as CCalibrationData2Yaml::NumberText.
TOVCOMMON_API YAML::Node Scalar(double value);
template <typename T>
YAML::Node Scalar(const T& value) {
    return YAML::Node(value);
}

// Element conversion of ReadYamlSequence: a value that does not convert (null, a collection, text that
// is not a number) gives fallback.
template <typename T>
T Element(const YAML::Node& node, const T& fallback) {
    return node.as<T>(fallback);
}
inline std::string Element(const YAML::Node& node, const std::string& fallback) {
    return node.IsScalar() ? node.Scalar() : fallback;
}

}  // namespace YamlText
}  // namespace TovCommon

// Reads a sequence of exactly N values into out. False (out untouched) when node is not a sequence of
// N elements; an element that does not convert stores fallback.
template <typename T, std::size_t N>
bool ReadYamlSequence(const YAML::Node& node, T* out, T fallback) {
    if (!node.IsSequence() || node.size() != N) {
        return false;
    }
    std::size_t i = 0;
    for (YAML::const_iterator it = node.begin(); it != node.end() && i < N; ++it, ++i) {
        out[i] = TovCommon::YamlText::Element(YAML::Node(*it), fallback);
    }
    return true;
}

// Reads a sequence of R * C values into a row-major R x C matrix, row by row.
template <typename T, std::size_t R, std::size_t C>
bool ReadYamlSequence(const YAML::Node& node, T (*out)[C], T fallback) {
    if (!node.IsSequence() || node.size() != R * C) {
        return false;
    }
    std::size_t i = 0;
    for (YAML::const_iterator it = node.begin(); it != node.end() && i < R * C; ++it, ++i) {
        out[i / C][i % C] = TovCommon::YamlText::Element(YAML::Node(*it), fallback);
    }
    return true;
}

// Appends N values to the sequence parent[key] (created by the first append), each replaced by
// replacement when its magnitude is below epsilon.
template <typename T, std::size_t N>
void SaveYamlSequence(YAML::Node& parent, const std::string& key, const T* values, T replacement, T epsilon) {
    YAML::Node sequence = parent[key];
    for (std::size_t i = 0; i < N; ++i) {
        using std::abs;
        const T value = abs(values[i]) < epsilon ? replacement : values[i];
        sequence.push_back(TovCommon::YamlText::Scalar(value));
    }
}
