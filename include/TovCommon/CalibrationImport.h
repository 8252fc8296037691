// Camera calibrations made by other tools read into the library's calibration model: OpenCV FileStorage
// YAML, ROS camera_info YAML (one camera, or a rectified stereo pair in two files), a Kalibr camera chain
// and the JSON of CCalibrationExport.
//
// Each camera becomes a sensor whose real camera has valid intrinsic parameters (fc, cc, alphac = skew /
// fx, kc as k1 k2 p1 p2 [k3 [k4 k5 k6]]) and a valid extrinsic block: the first camera at the origin
// (om = 0, T = 0), each further one where the file places it relative to the first (X_n = R(om) X_0 +
// T). Every camera after the first is joined to the one before it by a baseline, its length |T|. Lengths
// are millimetres: Kalibr's T_cn_cnm1 and the Tx of a ROS projection, which those tools keep in metres,
// are scaled. Image sizes are taken where the file has them (0 otherwise); the sensor type is empty.
//
// What each format reads:
//   opencv  camera_matrix + distortion_coefficients (and, for a pair, second_camera_matrix +
//           second_distortion_coefficients), or M1 D1 [M2 D2] as OpenCV's stereo sample writes them; R and
//           T relate the pair; image_width / image_height; "sensor" / "second_sensor" name the indices.
//   ros     image_width, image_height, camera_matrix, distortion_model (plumb_bob, rational_polynomial,
//           none), distortion_coefficients; of a pair, rectification_matrix and projection_matrix of both
//           files give R and T.
//   kalibr  cam0, cam1, ... (at most MAX_CAMERAS): camera_model pinhole, distortion_model radtan or none,
//           intrinsics [fu fv pu pv], distortion_coeffs, resolution, T_cn_cnm1.
//   json    CCalibrationExport's JSON: camera_matrix, distortion_coefficients, image_width, image_height,
//           sensor, type, and "second", R, T for a pair.
// Matrices are OpenCV's !!opencv-matrix maps (rows, cols, data), maps of rows/cols/data, flat lists or
// lists of rows.
//
// The input is untrusted: a file larger than MAX_FILE_SIZE, nested deeper than the YAML reader allows,
// with a matrix of the wrong shape, a number that is not finite, a camera matrix that is not upper
// triangular with a last row 0 0 1, a focal length that is not positive, a distortion coefficient count
// the library cannot hold (4, 5 or 8, or 12 and 14 when the ones past the eighth are 0), or a rotation
// that is not one is refused with std::runtime_error, one line naming the file (or "text") and the
// field. Nothing is partly imported.
#pragma once

#include <TovCommon/CalibrationData.h>
#include <TovCommon/CalibrationExport.h>
#include <TovCommon/Export.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace TovCommon {

// Which sensor indices the imported cameras get. -1: the index the file names ("sensor" in OpenCV and
// JSON files) or, when it names none, 0 for the first camera and one more than the camera before for
// each further one.
struct CCalibrationImportOptions {
    int32_t firstSensor = -1;
    int32_t secondSensor = -1;
};

class TOVCOMMON_API CCalibrationImport {
public:
    static constexpr std::size_t MAX_FILE_SIZE = std::size_t(1) << 20;
    static constexpr int MAX_CAMERAS = 16;

    // The calibration the text describes. `source` names the text in messages (a path, or "text").
    static CCalibrationData FromText(const std::string& text, CCalibrationExport::EFormat format,
                                     const CCalibrationImportOptions& options = CCalibrationImportOptions(),
                                     const std::string& source = "text");
    // A ROS stereo pair from the camera_info texts of its two cameras (left, right as exported).
    static CCalibrationData FromRosPair(
        const std::string& firstText, const std::string& secondText,
        const CCalibrationImportOptions& options = CCalibrationImportOptions());

    // As FromText and FromRosPair, reading the files; std::runtime_error naming the path when a file
    // cannot be read or is larger than MAX_FILE_SIZE.
    static CCalibrationData Read(const std::string& path, CCalibrationExport::EFormat format,
                                 const CCalibrationImportOptions& options = CCalibrationImportOptions());
    static CCalibrationData ReadRosPair(
        const std::string& firstPath, const std::string& secondPath,
        const CCalibrationImportOptions& options = CCalibrationImportOptions());
};

}  // namespace TovCommon
