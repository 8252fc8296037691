#include <TovCommon/CalibrationExport.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration/CameraGeometry.h"
#include "platform/AtomicFile.h"

namespace TovCommon {
namespace {

using CCameraData = CCalibrationData::COneSensorData::CCameraData;
using CameraGeometry::Matrix3;
using CameraGeometry::Vector3;

const char* const COMPONENT = "calibration export";

[[noreturn]] void Fail(int32_t sensor, const std::string& what) {
    throw std::runtime_error(std::string(COMPONENT) + ": sensor " + std::to_string(sensor) + ": " + what);
}

enum class EDistortion { eNone, eRadialTangential, eRational };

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
    if (!(value > 0.0)) {
        std::ostringstream text;
        text << what << " is " << value << ", not a positive number";
        Fail(sensor, text.str());
    }
}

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
    camera.skew = intrinsic.mAlphac * intrinsic.mFc[0];
    camera.matrix = {{{intrinsic.mFc[0], camera.skew, intrinsic.mCc[0]},
                      {0.0, intrinsic.mFc[1], intrinsic.mCc[1]},
                      {0.0, 0.0, 1.0}}};
    camera.coefficients = intrinsic.mKc;
    camera.distortion = DistortionOf(sensor, intrinsic.mKc);
    camera.hasExtrinsic = real.mExtrinsic.mValid;
    if (camera.hasExtrinsic) {
        for (int i = 0; i < 3; ++i) {
            RequireFinite(sensor, real.mExtrinsic.mOm[i],
                          "om[" + std::to_string(i) + "] (a rotation component)");
            RequireFinite(sensor, real.mExtrinsic.mT[i],
                          "T[" + std::to_string(i) + "] (a translation component)");
            camera.translation[i] = real.mExtrinsic.mT[i];
        }
        camera.rotation = CameraGeometry::Rodrigues(
            {real.mExtrinsic.mOm[0], real.mExtrinsic.mOm[1], real.mExtrinsic.mOm[2]});
    }
    return camera;
}

// The partner of the first baseline naming the sensor, when both cameras can be related.
bool StereoOf(const CCalibrationData& calibration, const CCamera& first, CStereo& stereo) {
    for (const auto& baseline : calibration.mBaselines) {
        const auto& key = baseline.first;
        if (key.first != first.sensor && key.second != first.sensor) {
            continue;
        }
        const int32_t partner = key.first == first.sensor ? key.second : key.first;
        const auto found = calibration.mSensors.find(partner);
        if (!first.hasExtrinsic || partner == first.sensor || found == calibration.mSensors.end() ||
            !found->second.mReal.mValid || !found->second.mReal.mIntrinsic.mValid ||
            !found->second.mReal.mExtrinsic.mValid) {
            return false;
        }
        stereo.second = CameraOf(calibration, partner);
        const Matrix3& ra = first.rotation;
        const Matrix3& rb = stereo.second.rotation;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                stereo.rotation[i][j] = rb[i][0] * ra[j][0] + rb[i][1] * ra[j][1] + rb[i][2] * ra[j][2];
            }
        }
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
    std::string number(text, result.ptr);
    if (number.find('.') == std::string::npos) {
        const size_t exponent = number.find('e');
        number.insert(exponent == std::string::npos ? number.size() : exponent, ".0");
    }
    return number;
}

std::string List(const std::vector<double>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        text += (i == 0 ? "" : ", ") + Number(values[i]);
    }
    return text + "]";
}

// The text as a YAML scalar: plain for a name like sensor_0 or a topic like /sensor_0/image_raw (a '_' or
// '/' keeps it from reading as a number, a boolean or null), double-quoted otherwise: names and topics
// come from the user and may hold ':' or '#'.
std::string Quoted(const std::string& text) {
    const bool plain =
        !text.empty() && (text[0] == '/' || std::isalpha(static_cast<unsigned char>(text[0])) != 0) &&
        text.find_first_of("_/") != std::string::npos &&
        text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_/.-") ==
            std::string::npos;
    if (plain) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            static const char* const HEX = "0123456789abcdef";
            quoted += std::string("\\x") + HEX[byte >> 4] + HEX[byte & 15];
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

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
    values.resize(camera.distortion == EDistortion::eRational ? 8 : 5, 0.0);
    return values;
}

std::string RosModelName(const CCamera& camera) {
    return camera.distortion == EDistortion::eRational ? "rational_polynomial" : "plumb_bob";
}

void RequireSize(const CCamera& camera, const char* format) {
    if (camera.width == 0 || camera.height == 0) {
        Fail(camera.sensor,
             std::string(format) + " needs the image size, which the calibration does not hold");
    }
}

std::string OpenCvMatrix(const std::string& name, size_t rows, size_t columns,
                         const std::vector<double>& data) {
    return name + ": !!opencv-matrix\n   rows: " + std::to_string(rows) +
           "\n   cols: " + std::to_string(columns) + "\n   dt: d\n   data: " + List(data) + "\n";
}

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

CameraGeometry::CPinhole PinholeOf(const CCamera& camera) { return {camera.matrix, camera.coefficients}; }

// R and P of the camera in its rectified pair; false when it has no partner.
bool RosRectification(const CCamera& camera, const CStereo* stereo, Matrix3& rotation,
                      CameraGeometry::Matrix34& projection) {
    if (stereo == nullptr) {
        return false;
    }
    const CCamera& partner = stereo->second;
    RequireSize(partner, "ROS camera_info");
    if (partner.width != camera.width || partner.height != camera.height) {
        Fail(camera.sensor, "ROS stereo rectification needs the same image size for both cameras (sensor " +
                                std::to_string(partner.sensor) + " has " + std::to_string(partner.width) +
                                "x" + std::to_string(partner.height) + ")");
    }
    const Vector3& t = stereo->translation;
    if (t[0] == 0.0 && t[1] == 0.0 && t[2] == 0.0) {
        Fail(camera.sensor, "ROS stereo rectification needs a baseline, and sensor " +
                                std::to_string(partner.sensor) + " is at the same place (T = 0)");
    }
    CameraGeometry::CRectification pair =
        CameraGeometry::StereoRectify(PinholeOf(camera), PinholeOf(partner), camera.width, camera.height,
                                      stereo->rotation, stereo->translation);
    if (pair.translation[pair.axis] < 0.0) {
        rotation = pair.rotation1;
        projection = pair.projection1;
    } else {
        // The partner is the left (or upper) camera: rectify from its side.
        const Matrix3 back = CameraGeometry::Transpose(stereo->rotation);
        const Vector3 shift = CameraGeometry::Multiply(back, stereo->translation);
        pair = CameraGeometry::StereoRectify(PinholeOf(partner), PinholeOf(camera), camera.width,
                                             camera.height, back, {-shift[0], -shift[1], -shift[2]});
        rotation = pair.rotation2;
        projection = pair.projection2;
    }
    // ROS reads Tx and Ty in metres.
    projection[0][3] /= 1000.0;
    projection[1][3] /= 1000.0;
    return true;
}

// The camera as ROS describes it; with a partner, R and P of the rectified pair.
CCalibrationExport::CRosCamera RosCameraOf(const CCamera& camera, const CStereo* stereo) {
    CCalibrationExport::CRosCamera ros;
    ros.sensor = camera.sensor;
    ros.width = camera.width;
    ros.height = camera.height;
    ros.distortionModel = RosModelName(camera);
    ros.d = PaddedCoefficients(camera);
    const Matrix3& k = camera.matrix;
    Matrix3 rotation = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    CameraGeometry::Matrix34 projection = {
        {{k[0][0], k[0][1], k[0][2], 0.0}, {0.0, k[1][1], k[1][2], 0.0}, {0.0, 0.0, 1.0, 0.0}}};
    RosRectification(camera, stereo, rotation, projection);
    const std::vector<double> flatK = Flat(k);
    const std::vector<double> flatR = Flat(rotation);
    std::copy(flatK.begin(), flatK.end(), ros.k.begin());
    std::copy(flatR.begin(), flatR.end(), ros.r.begin());
    auto next = ros.p.begin();
    for (const auto& row : projection) {
        next = std::copy(row.begin(), row.end(), next);
    }
    ros.hasExtrinsic = camera.hasExtrinsic;
    if (camera.hasExtrinsic) {
        const std::vector<double> extrinsic = Flat(camera.rotation);
        std::copy(extrinsic.begin(), extrinsic.end(), ros.rotation.begin());
        ros.translation = camera.translation;
    }
    return ros;
}

std::string RosText(const CCamera& camera, const CStereo* stereo, const CCalibrationExportOptions& options) {
    RequireSize(camera, "ROS camera_info");
    const CCalibrationExport::CRosCamera ros = RosCameraOf(camera, stereo);
    const std::string name =
        options.cameraName.empty() ? "sensor_" + std::to_string(camera.sensor) : options.cameraName;
    return "image_width: " + std::to_string(ros.width) + "\nimage_height: " + std::to_string(ros.height) +
           "\ncamera_name: " + Quoted(name) + "\n" +
           RosMatrix("camera_matrix", 3, 3, {ros.k.begin(), ros.k.end()}) +
           "distortion_model: " + ros.distortionModel + "\n" +
           RosMatrix("distortion_coefficients", 1, ros.d.size(), ros.d) +
           RosMatrix("rectification_matrix", 3, 3, {ros.r.begin(), ros.r.end()}) +
           RosMatrix("projection_matrix", 3, 4, {ros.p.begin(), ros.p.end()});
}

std::string KalibrCamera(const CCamera& camera, const std::string& name, const std::string& topic,
                         const CCalibrationExportOptions& options, std::vector<std::string>* warnings) {
    RequireSize(camera, "Kalibr");
    if (camera.distortion == EDistortion::eRational) {
        Fail(camera.sensor, "Kalibr has no distortion model for eight coefficients");
    }
    if (camera.coefficients.size() == 5 && camera.coefficients[4] != 0.0) {
        if (!options.dropK3) {
            Fail(camera.sensor,
                 "Kalibr's radtan model has no third radial coefficient (k3 is not 0); drop it explicitly "
                 "to export without it");
        }
        if (warnings != nullptr) {
            warnings->push_back("sensor " + std::to_string(camera.sensor) + ": k3 = " +
                                Number(camera.coefficients[4]) + " dropped: Kalibr's radtan model has none");
        }
    }
    if (camera.skew != 0.0) {
        Fail(camera.sensor, "Kalibr's pinhole model has no skew (alphac is not 0)");
    }
    std::vector<double> coefficients = camera.coefficients;
    coefficients.resize(4, 0.0);
    const Matrix3& k = camera.matrix;
    const std::string rostopic =
        topic.empty() ? "/sensor_" + std::to_string(camera.sensor) + "/image_raw" : topic;
    return name + ":\n  camera_model: pinhole\n  intrinsics: " + List({k[0][0], k[1][1], k[0][2], k[1][2]}) +
           "\n  distortion_model: radtan\n  distortion_coeffs: " + List(coefficients) + "\n  resolution: [" +
           std::to_string(camera.width) + ", " + std::to_string(camera.height) +
           "]\n  rostopic: " + Quoted(rostopic) + "\n";
}

std::string KalibrText(const CCamera& camera, const CStereo* stereo, const CCalibrationExportOptions& options,
                       std::vector<std::string>* warnings) {
    std::string text = KalibrCamera(camera, "cam0", options.topic, options, warnings);
    if (stereo != nullptr) {
        text +=
            KalibrCamera(stereo->second, "cam1", options.partnerTopic, options, warnings) + "  T_cn_cnm1:\n";
        for (int i = 0; i < 3; ++i) {
            const auto& r = stereo->rotation[i];
            text += "  - " + List({r[0], r[1], r[2], stereo->translation[i] / 1000.0}) + "\n";
        }
        text += "  - [0.0, 0.0, 0.0, 1.0]\n";
    }
    return text;
}

nlohmann::json JsonMatrix(const Matrix3& m) {
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& row : m) {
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
    return json.dump(2) + "\n";
}

}  // namespace

CCalibrationExport::CRosCamera CCalibrationExport::RosCamera(const CCalibrationData& calibration,
                                                             int32_t sensor) {
    return RosCameraOf(CameraOf(calibration, sensor), nullptr);
}

CCalibrationExport::EFormat CCalibrationExport::FormatFromName(const std::string& name) {
    if (name == "opencv") return EFormat::eOpenCv;
    if (name == "ros") return EFormat::eRos;
    if (name == "kalibr") return EFormat::eKalibr;
    if (name == "json") return EFormat::eJson;
    throw std::invalid_argument(std::string(COMPONENT) + ": unknown format \"" + name +
                                "\" (opencv, ros, kalibr or json)");
}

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
    return calibration.mSensors.begin()->first;
}

std::string CCalibrationExport::Text(const CCalibrationData& calibration, int32_t sensor, EFormat format) {
    return Text(calibration, sensor, format, CCalibrationExportOptions{});
}

std::string CCalibrationExport::Text(const CCalibrationData& calibration, int32_t sensor, EFormat format,
                                     const CCalibrationExportOptions& options,
                                     std::vector<std::string>* warnings) {
    const CCamera camera = CameraOf(calibration, sensor);
    CStereo stereo;
    const CStereo* related = StereoOf(calibration, camera, stereo) ? &stereo : nullptr;
    switch (format) {
        case EFormat::eOpenCv:
            return OpenCvText(camera, related);
        case EFormat::eRos:
            return RosText(camera, related, options);
        case EFormat::eKalibr:
            return KalibrText(camera, related, options, warnings);
        case EFormat::eJson:
            return JsonText(camera, related);
    }
    throw std::invalid_argument(std::string(COMPONENT) + ": unknown format");
}

void CCalibrationExport::Write(const std::string& path, const CCalibrationData& calibration, int32_t sensor,
                               EFormat format) {
    Write(path, calibration, sensor, format, CCalibrationExportOptions{});
}

void CCalibrationExport::Write(const std::string& path, const CCalibrationData& calibration, int32_t sensor,
                               EFormat format, const CCalibrationExportOptions& options,
                               std::vector<std::string>* warnings) {
    std::string text = Text(calibration, sensor, format, options, warnings);
    const iovec piece{&text[0], text.size()};
    ReplaceFileOrThrow(path, &piece, 1, COMPONENT);
}

}  // namespace TovCommon
