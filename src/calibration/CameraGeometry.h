// Small 3x3 rotation algebra shared by the calibration export and import: Rodrigues vectors both ways,
// products and transposes, and the stereo rectification of a camera pair.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace TovCommon {
namespace CameraGeometry {

using Matrix3 = std::array<std::array<double, 3>, 3>;
using Vector3 = std::array<double, 3>;
using Matrix34 = std::array<std::array<double, 4>, 3>;

Matrix3 Rodrigues(const Vector3& om);
// The rotation vector of a rotation matrix (the inverse of Rodrigues, angle in [0, pi]).
Vector3 RodriguesVector(const Matrix3& r);
Matrix3 Multiply(const Matrix3& a, const Matrix3& b);
Vector3 Multiply(const Matrix3& a, const Vector3& v);
Matrix3 Transpose(const Matrix3& a);
// Largest deviation of r^T r from the identity, and whether det(r) > 0: how far r is from a rotation.
double OrthonormalityError(const Matrix3& r);
double Determinant(const Matrix3& r);

struct CPinhole {
    Matrix3 matrix{};                  // [fx s cx; 0 fy cy; 0 0 1]
    std::vector<double> coefficients;  // k1 k2 p1 p2 [k3 [k4 k5 k6]]
};

struct CRectification {
    Matrix3 rotation1{};
    Matrix3 rotation2{};
    Matrix34 projection1{};
    Matrix34 projection2{};
    Vector3 translation{};  // the second camera's offset in the rectified frame (R2 T)
    int axis = 0;           // 0 horizontal pair, 1 vertical
};

// Rectification of a pair where X2 = rotation X1 + translation, computed as cv::stereoRectify does with
// its defaults (CALIB_ZERO_DISPARITY, no scaling, the same image size): both cameras turned half way
// towards each other, then about the baseline so that it lies along x (or y), the mean focal length
// across the baseline, and principal points that centre the undistorted image corners.
CRectification StereoRectify(const CPinhole& first, const CPinhole& second, uint32_t width, uint32_t height,
                             const Matrix3& rotation, const Vector3& translation);

}  // namespace CameraGeometry
}  // namespace TovCommon
