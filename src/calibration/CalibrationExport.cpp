/*
 * Turns one calibrated camera, and where possible its stereo partner, into text for OpenCV, ROS,
 * Kalibr or JSON readers. Text first has CameraOf check the raw records and build a CCamera, then
 * asks StereoOf for a related second camera, and hands both to the writer of the chosen format.
 * The writers work from these checked copies and refuse what their format cannot express.
 * RosCamera takes the same route but returns a structure instead of text. Problems are reported by
 * exceptions that carry the component name, and Write produces the complete text before it touches
 * the file.
 */
#include <TovCommon/CalibrationExport.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"

namespace TovCommon {
namespace {

using CCameraData = CCalibrationData::COneSensorData::CCameraData;
using Matrix3 = std::array<std::array<double, 3>, 3>;
using Vector3 = std::array<double, 3>;

const char* const COMPONENT = "calibration export";

// The noreturn mark lets callers such as DistortionOf end a branch here without returning a value.
[[noreturn]] void Fail(int32_t sensor, const std::string& what) {
    throw std::runtime_error(std::string(COMPONENT) + ": sensor " + std::to_string(sensor) + ": " + what);
}

enum class EDistortion { eNone, eRadialTangential, eRational };

// A checked copy of one camera. A width or height of 0 means the size is unknown, and rotation and
// translation stay zero unless hasExtrinsic is set. The coefficient count is 0, 4, 5 or 8, as
// DistortionOf accepts no other.
struct CCamera {
    int32_t sensor = 0;
    std::string type;
    uint32_t width = 0;
    uint32_t height = 0;
    Matrix3 matrix{};
    EDistortion distortion = EDistortion::eNone;
    std::vector<double> coefficients;  // as in the calibration
    double skew = 0.0;
    bool hasExtrinsic = false;
    Matrix3 rotation{};
    Vector3 translation{};
};

// The second camera with the transform that takes a point from first-camera to second-camera
// coordinates: X2 = rotation * X1 + translation. Filled when StereoOf returns true.
struct CStereo {
    CCamera second;
    Matrix3 rotation{};
    Vector3 translation{};
};

void RequireFinite(int32_t sensor, double value, const std::string& what) {
    if (!std::isfinite(value)) {
        Fail(sensor, std::string(what) + " is not a finite number");
    }
}

void RequirePositive(int32_t sensor, double value, const std::string& what) {
    RequireFinite(sensor, value, what);
    // NaN and infinity have already been refused above, so this catches zero and negative values.
    if (!(value > 0.0)) {
        std::ostringstream text;
        text << what << " is " << value << ", not a positive number";
        Fail(sensor, text.str());
    }
}

// The model follows from the number of coefficients alone. Each value is checked before the count,
// so a NaN is reported with its index even when the count is wrong too.
EDistortion DistortionOf(int32_t sensor, const std::vector<double>& kc) {
    for (size_t i = 0; i < kc.size(); ++i) {
        RequireFinite(sensor, kc[i], "kc[" + std::to_string(i) + "] (a distortion coefficient)");
    }
    switch (kc.size()) {
        case 0:
            return EDistortion::eNone;
        case 4:
        case 5:
            return EDistortion::eRadialTangential;
        case 8:
            return EDistortion::eRational;
        default:
            Fail(sensor,
                 std::to_string(kc.size()) +
                     " distortion coefficients name no distortion model (4 or 5 are radial-tangential, "
                     "8 rational)");
    }
}

// Converts a rotation vector, whose direction is the axis and whose length is the angle in
// radians, into a matrix. For om = (0, 0, pi/2) the axis is (0, 0, 1), c is 0 and s is 1, which
// gives the rows (0, -1, 0), (1, 0, 0), (0, 0, 1).
Matrix3 Rodrigues(const double* om) {
    const double theta = std::sqrt(om[0] * om[0] + om[1] * om[1] + om[2] * om[2]);
    Matrix3 r{};
    // Dividing by a length near zero would give no usable axis. For such small angles the identity
    // plus the cross-product matrix of om is accurate enough, and a zero vector gives exactly the
    // identity.
    if (theta < 1e-15) {
        r = {{{1.0, -om[2], om[1]}, {om[2], 1.0, -om[0]}, {-om[1], om[0], 1.0}}};
        return r;
    }
    const double k[3] = {om[0] / theta, om[1] / theta, om[2] / theta};
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double cross[3][3] = {{0.0, -k[2], k[1]}, {k[2], 0.0, -k[0]}, {-k[1], k[0], 0.0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i][j] = (i == j ? c : 0.0) + (1.0 - c) * k[i] * k[j] + s * cross[i][j];
        }
    }
    return r;
}

// The gate through which calibration data enters the export: it throws on a missing sensor,
// invalid intrinsics or unusable numbers. It does not check the image size, because some formats
// can do without it.
CCamera CameraOf(const CCalibrationData& calibration, int32_t sensor) {
    const auto found = calibration.mSensors.find(sensor);
    if (found == calibration.mSensors.end()) {
        Fail(sensor, "the calibration has no such sensor");
    }
    const CCameraData& real = found->second.mReal;
    if (!real.mValid || !real.mIntrinsic.mValid) {
        Fail(sensor, "the real camera has no valid intrinsic parameters");
    }
    const auto& intrinsic = real.mIntrinsic;
    // A sensor read without "fc" has focal lengths of 0, which would export a camera matrix of zeros.
    RequirePositive(sensor, intrinsic.mFc[0], "fc[0] (the horizontal focal length)");
    RequirePositive(sensor, intrinsic.mFc[1], "fc[1] (the vertical focal length)");
    RequireFinite(sensor, intrinsic.mCc[0], "cc[0] (the horizontal optical centre)");
    RequireFinite(sensor, intrinsic.mCc[1], "cc[1] (the vertical optical centre)");
    RequireFinite(sensor, intrinsic.mAlphac, "alphac (the skew)");
    CCamera camera;
    camera.sensor = sensor;
    camera.type = found->second.mType;
    camera.width = real.mHorRes;
    camera.height = real.mVerRes;
    // alphac is relative to the horizontal focal length, while the matrix needs pixels: 0.01 with
    // a focal length of 600 gives a skew of 6.
    camera.skew = intrinsic.mAlphac * intrinsic.mFc[0];
    camera.matrix = {{{intrinsic.mFc[0], camera.skew, intrinsic.mCc[0]},
                      {0.0, intrinsic.mFc[1], intrinsic.mCc[1]},
                      {0.0, 0.0, 1.0}}};
    camera.coefficients = intrinsic.mKc;
    camera.distortion = DistortionOf(sensor, intrinsic.mKc);
    camera.hasExtrinsic = real.mExtrinsic.mValid;
    // The extrinsic is optional. When it is present, its components must pass the finite check
    // before Rodrigues runs, since a NaN there would spread through the whole matrix.
    if (camera.hasExtrinsic) {
        for (int i = 0; i < 3; ++i) {
            RequireFinite(sensor, real.mExtrinsic.mOm[i],
                          "om[" + std::to_string(i) + "] (a rotation component)");
            RequireFinite(sensor, real.mExtrinsic.mT[i],
                          "T[" + std::to_string(i) + "] (a translation component)");
            camera.translation[i] = real.mExtrinsic.mT[i];
        }
        camera.rotation = Rodrigues(real.mExtrinsic.mOm);
    }
    return camera;
}

// The partner of the first baseline naming the sensor, when both cameras can be related.
bool StereoOf(const CCalibrationData& calibration, const CCamera& first, CStereo& stereo) {
    // The first baseline that names the sensor decides. If its partner cannot be related the
    // answer is false, and later baselines are not tried.
    for (const auto& baseline : calibration.mBaselines) {
        const auto& key = baseline.first;
        if (key.first != first.sensor && key.second != first.sensor) {
            continue;
        }
        // The sensor may stand on either side of the key: for baseline (3, 5) and sensor 5 the
        // partner is 3.
        const int32_t partner = key.first == first.sensor ? key.second : key.first;
        const auto found = calibration.mSensors.find(partner);
        // These cases mean a single-camera export rather than an error. A baseline that names the
        // same sensor twice also ends here.
        if (!first.hasExtrinsic || partner == first.sensor || found == calibration.mSensors.end() ||
            !found->second.mReal.mValid || !found->second.mReal.mIntrinsic.mValid ||
            !found->second.mReal.mExtrinsic.mValid) {
            return false;
        }
        // This can still throw, for example on a partner with a focal length of 0, and that ends
        // the whole export.
        stereo.second = CameraOf(calibration, partner);
        const Matrix3& ra = first.rotation;
        const Matrix3& rb = stereo.second.rotation;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // Computes Rb * transpose(Ra), hence the swapped indices on ra. With Xa = Ra * X +
                // Ta and Xb = Rb * X + Tb, removing X leaves Xb = R * Xa + (Tb - R * Ta).
                stereo.rotation[i][j] = rb[i][0] * ra[j][0] + rb[i][1] * ra[j][1] + rb[i][2] * ra[j][2];
            }
        }
        // Needs the finished rotation, so it cannot be folded into the loop above. With both
        // rotations the identity, Ta = (10, 0, 0) and Tb = (-40, 0, 0) give (-50, 0, 0).
        for (int i = 0; i < 3; ++i) {
            stereo.translation[i] =
                stereo.second.translation[i] -
                (stereo.rotation[i][0] * first.translation[0] + stereo.rotation[i][1] * first.translation[1] +
                 stereo.rotation[i][2] * first.translation[2]);
        }
        return true;
    }
    return false;
}

// Shortest text that reads back as the same double, always with a '.' so that YAML 1.1 readers take it
// for a float ("1.0e-05", not "1e-05", which they read as a string).
std::string Number(double value) {
    char text[40];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    // to_chars writes no terminating zero, so the end of the text comes from result.ptr.
    std::string number(text, result.ptr);
    if (number.find('.') == std::string::npos) {
        // The ".0" must go before an exponent, or at the end if there is none: 600 becomes
        // "600.0", and 100000, whose shortest form is "1e+05", becomes "1.0e+05".
        const size_t exponent = number.find('e');
        number.insert(exponent == std::string::npos ? number.size() : exponent, ".0");
    }
    return number;
}

// A YAML flow sequence; an empty vector gives "[]".
std::string List(const std::vector<double>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        text += (i == 0 ? "" : ", ") + Number(values[i]);
    }
    return text + "]";
}

// Row by row, the order in which the matrix writers below lay out their data.
std::vector<double> Flat(const Matrix3& m) {
    std::vector<double> values;
    for (const auto& row : m) {
        values.insert(values.end(), row.begin(), row.end());
    }
    return values;
}

// The coefficients padded to the five (or eight) that OpenCV and ROS expect.
std::vector<double> PaddedCoefficients(const CCamera& camera) {
    std::vector<double> values = camera.coefficients;
    // Never shortens the list, because DistortionOf admits 0, 4, 5 or 8 entries. Four coefficients
    // gain a zero k3, and a camera without distortion gets five zeros, which have no effect in the
    // model.
    values.resize(camera.distortion == EDistortion::eRational ? 8 : 5, 0.0);
    return values;
}

// A camera without distortion is also named plumb_bob, which matches the five zeros from
// PaddedCoefficients.
std::string RosModelName(const CCamera& camera) {
    return camera.distortion == EDistortion::eRational ? "rational_polynomial" : "plumb_bob";
}

// Called by the ROS and Kalibr writers. The OpenCV and JSON writers leave the size out instead.
void RequireSize(const CCamera& camera, const char* format) {
    if (camera.width == 0 || camera.height == 0) {
        Fail(camera.sensor,
             std::string(format) + " needs the image size, which the calibration does not hold");
    }
}

// OpenCV recognises a matrix by this tag, and "dt: d" declares its elements as doubles. The data
// must hold rows * columns values in row order.
std::string OpenCvMatrix(const std::string& name, size_t rows, size_t columns,
                         const std::vector<double>& data) {
    return name + ": !!opencv-matrix\n   rows: " + std::to_string(rows) +
           "\n   cols: " + std::to_string(columns) + "\n   dt: d\n   data: " + List(data) + "\n";
}

// The prefix keeps the keys of two cameras apart, since both are written at the top level of the
// same document.
std::string OpenCvCamera(const CCamera& camera, const std::string& prefix) {
    std::string text = prefix + "sensor: " + std::to_string(camera.sensor) + "\n";
    if (camera.width != 0 && camera.height != 0) {
        text += prefix + "image_width: " + std::to_string(camera.width) + "\n" + prefix +
                "image_height: " + std::to_string(camera.height) + "\n";
    }
    const std::vector<double> coefficients = PaddedCoefficients(camera);
    return text + OpenCvMatrix(prefix + "camera_matrix", 3, 3, Flat(camera.matrix)) +
           OpenCvMatrix(prefix + "distortion_coefficients", 1, coefficients.size(), coefficients);
}

std::string OpenCvText(const CCamera& camera, const CStereo* stereo) {
    // OpenCV's own spelling of the YAML header, with a colon before the version. The first camera
    // has no prefix, so its keys are the same with or without a partner.
    std::string text = "%YAML:1.0\n---\n" + OpenCvCamera(camera, "");
    if (stereo != nullptr) {
        text += OpenCvCamera(stereo->second, "second_") + OpenCvMatrix("R", 3, 3, Flat(stereo->rotation)) +
                OpenCvMatrix("T", 3, 1, {stereo->translation.begin(), stereo->translation.end()});
    }
    return text;
}

std::string RosMatrix(const std::string& name, size_t rows, size_t columns, const std::vector<double>& data) {
    return name + ":\n  rows: " + std::to_string(rows) + "\n  cols: " + std::to_string(columns) +
           "\n  data: " + List(data) + "\n";
}

// Does not check the image size, so RosCamera can return a width or height of 0; RosText makes
// that check itself.
CCalibrationExport::CRosCamera RosCameraOf(const CCamera& camera) {
    CCalibrationExport::CRosCamera ros;
    ros.sensor = camera.sensor;
    ros.width = camera.width;
    ros.height = camera.height;
    ros.distortionModel = RosModelName(camera);
    ros.d = PaddedCoefficients(camera);
    const Matrix3& k = camera.matrix;
    ros.k = {k[0][0], k[0][1], k[0][2], k[1][0], k[1][1], k[1][2], k[2][0], k[2][1], k[2][2]};
    // Each camera is described on its own, without stereo rectification. The rectification is
    // therefore the identity, and the projection is the camera matrix with a fourth column of
    // zeros.
    ros.r = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    ros.p = {k[0][0], k[0][1], k[0][2], 0.0, 0.0, k[1][1], k[1][2], 0.0, 0.0, 0.0, 1.0, 0.0};
    ros.hasExtrinsic = camera.hasExtrinsic;
    if (camera.hasExtrinsic) {
        const std::vector<double> rotation = Flat(camera.rotation);
        // Copies nine values into storage that must already have room for them. Without an
        // extrinsic, rotation and translation keep their initial values.
        std::copy(rotation.begin(), rotation.end(), ros.rotation.begin());
        ros.translation = camera.translation;
    }
    return ros;
}

std::string RosText(const CCamera& camera) {
    RequireSize(camera, "ROS camera_info");
    const CCalibrationExport::CRosCamera ros = RosCameraOf(camera);
    return "image_width: " + std::to_string(ros.width) + "\nimage_height: " + std::to_string(ros.height) +
           "\ncamera_name: sensor_" + std::to_string(ros.sensor) + "\n" +
           RosMatrix("camera_matrix", 3, 3, {ros.k.begin(), ros.k.end()}) +
           "distortion_model: " + ros.distortionModel + "\n" +
           RosMatrix("distortion_coefficients", 1, ros.d.size(), ros.d) +
           RosMatrix("rectification_matrix", 3, 3, {ros.r.begin(), ros.r.end()}) +
           RosMatrix("projection_matrix", 3, 4, {ros.p.begin(), ros.p.end()});
}

// Throws rather than dropping a parameter, since a file that lacked k3 or the skew would describe
// a different camera.
std::string KalibrCamera(const CCamera& camera, const std::string& name) {
    RequireSize(camera, "Kalibr");
    if (camera.distortion == EDistortion::eRational) {
        Fail(camera.sensor, "Kalibr has no distortion model for eight coefficients");
    }
    if (camera.coefficients.size() == 5 && camera.coefficients[4] != 0.0) {
        Fail(camera.sensor, "Kalibr's radtan model has no third radial coefficient (k3 is not 0)");
    }
    if (camera.skew != 0.0) {
        Fail(camera.sensor, "Kalibr's pinhole model has no skew (alphac is not 0)");
    }
    std::vector<double> coefficients = camera.coefficients;
    // After the checks above there are 0, 4 or 5 coefficients left. None become four zeros, and
    // from five only a k3 of 0 is cut off.
    coefficients.resize(4, 0.0);
    const Matrix3& k = camera.matrix;
    // Kalibr expects the intrinsics as both focal lengths followed by both optical centres, not in
    // matrix order.
    return name + ":\n  camera_model: pinhole\n  intrinsics: " + List({k[0][0], k[1][1], k[0][2], k[1][2]}) +
           "\n  distortion_model: radtan\n  distortion_coeffs: " + List(coefficients) + "\n  resolution: [" +
           std::to_string(camera.width) + ", " + std::to_string(camera.height) + "]\n  rostopic: /sensor_" +
           std::to_string(camera.sensor) + "/image_raw\n";
}

std::string KalibrText(const CCamera& camera, const CStereo* stereo) {
    std::string text = KalibrCamera(camera, "cam0");
    if (stereo != nullptr) {
        // The two-space indent makes the transform part of cam1, where Kalibr looks for the step
        // from the previous camera to this one.
        text += KalibrCamera(stereo->second, "cam1") + "  T_cn_cnm1:\n";
        for (int i = 0; i < 3; ++i) {
            const auto& r = stereo->rotation[i];
            // Kalibr takes metres, so the millimetres of the calibration are divided by 1000: -50
            // becomes -0.05. The other formats write the translation unscaled.
            text += "  - " + List({r[0], r[1], r[2], stereo->translation[i] / 1000.0}) + "\n";
        }
        text += "  - [0.0, 0.0, 0.0, 1.0]\n";
    }
    return text;
}

nlohmann::json JsonMatrix(const Matrix3& m) {
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& row : m) {
        // The braces make each row an array of its own, so the result is nested, unlike the flat
        // lists of the YAML formats.
        rows.push_back({row[0], row[1], row[2]});
    }
    return rows;
}

nlohmann::json JsonCamera(const CCamera& camera) {
    nlohmann::json json;
    json["sensor"] = camera.sensor;
    json["type"] = camera.type;
    if (camera.width != 0 && camera.height != 0) {
        json["image_width"] = camera.width;
        json["image_height"] = camera.height;
    }
    json["camera_matrix"] = JsonMatrix(camera.matrix);
    // Only JSON can say "none". The coefficients below are still padded, so such a camera carries
    // five zeros.
    json["distortion_model"] = camera.distortion == EDistortion::eNone ? "none" : RosModelName(camera);
    json["distortion_coefficients"] = PaddedCoefficients(camera);
    return json;
}

std::string JsonText(const CCamera& camera, const CStereo* stereo) {
    nlohmann::json json = JsonCamera(camera);
    if (stereo != nullptr) {
        json["second"] = JsonCamera(stereo->second);
        json["R"] = JsonMatrix(stereo->rotation);
        json["T"] = stereo->translation;
    }
    // dump throws if the sensor type is not valid UTF-8. Keys come out sorted by name, not in the
    // order they were set.
    return json.dump(2) + "\n";
}

}  // namespace

CCalibrationExport::CRosCamera CCalibrationExport::RosCamera(const CCalibrationData& calibration,
                                                             int32_t sensor) {
    return RosCameraOf(CameraOf(calibration, sensor));
}

// Names must match exactly, including case. An unknown name raises invalid_argument, whereas bad
// calibration data raises runtime_error.
CCalibrationExport::EFormat CCalibrationExport::FormatFromName(const std::string& name) {
    if (name == "opencv") return EFormat::eOpenCv;
    if (name == "ros") return EFormat::eRos;
    if (name == "kalibr") return EFormat::eKalibr;
    if (name == "json") return EFormat::eJson;
    throw std::invalid_argument(std::string(COMPONENT) + ": unknown format \"" + name +
                                "\" (opencv, ros, kalibr or json)");
}

// Prefers a camera that belongs to a pair, so that Text has a partner to look for. A baseline (4,
// 5) is passed over when sensor 5 has no record. Extrinsics are not examined, so the export may
// still contain one camera.
int32_t CCalibrationExport::DefaultSensor(const CCalibrationData& calibration) {
    for (const auto& baseline : calibration.mBaselines) {
        if (calibration.mSensors.count(baseline.first.first) != 0 &&
            calibration.mSensors.count(baseline.first.second) != 0) {
            return baseline.first.first;
        }
    }
    if (calibration.mSensors.empty()) {
        throw std::runtime_error(std::string(COMPONENT) + ": the calibration has no sensors");
    }
    // No complete pair was found, so the lowest sensor id is used.
    return calibration.mSensors.begin()->first;
}

std::string CCalibrationExport::Text(const CCalibrationData& calibration, int32_t sensor, EFormat format) {
    const CCamera camera = CameraOf(calibration, sensor);
    CStereo stereo;
    // related points at the local stereo, which must therefore live until the writer returns. The
    // partner is looked up for each format, even for ROS, which does not write it.
    const CStereo* related = StereoOf(calibration, camera, stereo) ? &stereo : nullptr;
    switch (format) {
        case EFormat::eOpenCv:
            return OpenCvText(camera, related);
        case EFormat::eRos:
            return RosText(camera);
        case EFormat::eKalibr:
            return KalibrText(camera, related);
        case EFormat::eJson:
            return JsonText(camera, related);
    }
    // Reached when format holds a value outside the enumerators, for example after a cast from an
    // integer.
    throw std::invalid_argument(std::string(COMPONENT) + ": unknown format");
}

void CCalibrationExport::Write(const std::string& path, const CCalibrationData& calibration, int32_t sensor,
                               EFormat format) {
    // An export that fails here throws before the file is replaced, so an existing file keeps its
    // content. The string is not const because iovec takes a pointer to writable memory.
    std::string text = Text(calibration, sensor, format);
    const iovec piece{&text[0], text.size()};
    ReplaceFileOrThrow(path, &piece, 1, COMPONENT);
}

}  // namespace TovCommon
