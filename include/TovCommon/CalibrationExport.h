// A sensor of a calibration in the files other camera tools read: OpenCV FileStorage YAML, ROS
// camera_info YAML, a Kalibr camera chain and JSON.
//
// Camera: the real camera of the sensor, the one its distortion coefficients describe. Its camera matrix
// is [fc0 alphac*fc0 cc0; 0 fc1 cc1; 0 0 1].
//
// Distortion: kc holds Brown-Conrady coefficients in the order k1 k2 p1 p2 [k3 [k4 k5 k6]] (radial k,
// tangential p), which is OpenCV's order. Four or five coefficients are the radial-tangential model
// (ROS "plumb_bob", Kalibr "radtan"); eight are OpenCV's rational model (ROS "rational_polynomial",
// Kalibr has none); an empty kc means no distortion. Other counts name no model and are refused. The
// model number mModel is not interpreted.
//
// Between sensors: each camera's extrinsic rotation vector om (Rodrigues) and translation T take a
// point X of the calibration's reference frame into the camera, R(om) X + T. The stereo part relates the
// chosen sensor a to its baseline partner b the way cv::stereoCalibrate does: X_b = R X_a + T with
// R = R_b R_a^T and T = T_b - R T_a. It is written only when both sensors have valid intrinsic and
// extrinsic blocks. Lengths stay in the calibration's unit (millimetres), except Kalibr's T_cn_cnm1,
// which Kalibr wants in metres.
#pragma once

#include <TovCommon/CalibrationData.h>
#include <TovCommon/Export.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace TovCommon {

class TOVCOMMON_API CCalibrationExport {
public:
    enum class EFormat {
        eOpenCv,  // %YAML:1.0 FileStorage: camera_matrix, distortion_coefficients (5 or 8), R, T
        eRos,     // camera_info YAML of one camera
        eKalibr,  // camchain YAML: cam0 and, with a partner, cam1 with T_cn_cnm1
        eJson,    // the same content as eOpenCv, matrices as arrays of rows
    };

    // The real camera of a sensor in the terms of ROS's CameraInfo message, as the ROS export writes it,
    // with the camera's extrinsic rotation and translation.
    struct CRosCamera {
        int32_t sensor = 0;
        uint32_t width = 0;  // the calibration's image size; 0 when it holds none
        uint32_t height = 0;
        std::string distortionModel;  // "plumb_bob" (also for no distortion) or "rational_polynomial"
        std::vector<double> d;        // 5 (plumb_bob) or 8 coefficients
        std::array<double, 9> k{};    // camera matrix, row by row
        std::array<double, 9> r{};    // rectification: the identity
        std::array<double, 12> p{};   // projection [K | 0], row by row
        bool hasExtrinsic = false;
        std::array<double, 9> rotation{};     // R(om): a point of the reference frame into the camera
        std::array<double, 3> translation{};  // T, in the calibration's unit (millimetres)
    };

    // The sensor's camera; throws as Text does for a missing sensor, intrinsic block or a bad value (a
    // missing image size is no error here).
    static CRosCamera RosCamera(const CCalibrationData& calibration, int32_t sensor);

    // "opencv", "ros", "kalibr" or "json"; throws std::invalid_argument for another name.
    static EFormat FormatFromName(const std::string& name);

    // The sensor exported when the caller names none: the first sensor of the first baseline whose two
    // sensors both exist, else the lowest sensor index. Throws std::runtime_error without sensors.
    static int32_t DefaultSensor(const CCalibrationData& calibration);

    // The export's text. Throws std::runtime_error, naming the sensor and the reason, when the sensor is
    // missing or has no valid intrinsic block, when a value is not finite or a focal length (fc) not
    // positive, as in a sensor read without "fc" (the field named, e.g. "fc[0]"), and for what the format
    // cannot express: a distortion coefficient count without a model name, eight coefficients or skew
    // for Kalibr, a missing image size (mHorRes or mVerRes 0) for ROS and Kalibr.
    static std::string Text(const CCalibrationData& calibration, int32_t sensor, EFormat format);

    // Writes Text to path through a temporary sibling, so that path is either the complete export or
    // untouched. Throws as Text, or std::runtime_error naming the path when writing fails.
    static void Write(const std::string& path, const CCalibrationData& calibration, int32_t sensor,
                      EFormat format);
};

}  // namespace TovCommon
