/*
 * Converts between rotation matrices and rotation vectors, and rectifies a stereo pair with
 * double-precision arithmetic. StereoRectify builds on the rest: RodriguesVector turns the
 * relative rotation into a vector that can be halved, Rodrigues turns the halves back into
 * matrices, and Multiply and Transpose combine them. Undistort then feeds it the image corners
 * from which the principal points are derived. The functions share no state and return new values,
 * so an argument may safely be overwritten with a result. Inputs are not checked for being
 * rotations; OrthonormalityError and Determinant let a caller do that.
 */
#include "calibration/CameraGeometry.h"

#include <algorithm>
#include <cmath>

namespace TovCommon {
namespace CameraGeometry {

Matrix3 Rodrigues(const Vector3& om) {
    const double theta = std::sqrt(om[0] * om[0] + om[1] * om[1] + om[2] * om[2]);
    // Dividing by a vanishing angle would give no usable axis, so the first-order form I + [om]x
    // is used; a zero vector gives the identity.
    if (theta < 1e-15) {
        return {{{1.0, -om[2], om[1]}, {om[2], 1.0, -om[0]}, {-om[1], om[0], 1.0}}};
    }
    const double k[3] = {om[0] / theta, om[1] / theta, om[2] / theta};
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double cross[3][3] = {{0.0, -k[2], k[1]}, {k[2], 0.0, -k[0]}, {-k[1], k[0], 0.0}};
    Matrix3 r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // R = cI + (1 - c)kk^T + s[k]x. For om = (0, 0, pi/2), c = 0 and s = 1, so r[0][1] =
            // -1, r[1][0] = 1 and r[2][2] = 1: x turns onto y.
            r[i][j] = (i == j ? c : 0.0) + (1.0 - c) * k[i] * k[j] + s * cross[i][j];
        }
    }
    return r;
}

Vector3 RodriguesVector(const Matrix3& r) {
    // R - R^T cancels the symmetric terms and leaves 2 sin(theta) times the axis, hence the factor
    // 0.5 in s. The trace is 1 + 2 cos(theta), and the clamp removes rounding beyond [-1, 1].
    Vector3 v = {r[2][1] - r[1][2], r[0][2] - r[2][0], r[1][0] - r[0][1]};
    const double s = 0.5 * std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double c = std::clamp((r[0][0] + r[1][1] + r[2][2] - 1.0) * 0.5, -1.0, 1.0);
    if (s < 1e-5 && c < 0.0) {
        // Near a half turn the antisymmetric part vanishes; the axis comes from the diagonal.
        Vector3 axis = {std::sqrt(std::max((r[0][0] + 1.0) * 0.5, 0.0)),
                        std::sqrt(std::max((r[1][1] + 1.0) * 0.5, 0.0)) * (r[0][1] < 0.0 ? -1.0 : 1.0),
                        std::sqrt(std::max((r[2][2] + 1.0) * 0.5, 0.0)) * (r[0][2] < 0.0 ? -1.0 : 1.0)};
        // The signs above are relative to x, which tells nothing when x is near zero; r[1][2] has
        // the sign of y * z instead. A half turn about (0, 1, -1) has r[1][2] = -1 while both
        // roots are positive, so z is flipped.
        if (std::fabs(axis[0]) < std::fabs(axis[1]) && std::fabs(axis[0]) < std::fabs(axis[2]) &&
            (r[1][2] > 0.0) != (axis[1] * axis[2] > 0.0)) {
            axis[2] = -axis[2];
        }
        const double norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        const double pi = std::acos(-1.0);
        return {axis[0] / norm * pi, axis[1] / norm * pi, axis[2] / norm * pi};
    }
    // No rotation: any axis would do, and the division by s below would fail.
    if (s == 0.0) {
        return {0.0, 0.0, 0.0};
    }
    // atan2 keeps small angles exact where acos of a cosine near 1 would lose them.
    const double scale = std::atan2(s, c) / (2.0 * s);
    return {v[0] * scale, v[1] * scale, v[2] * scale};
}

Matrix3 Multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 product{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            product[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        }
    }
    return product;
}

Vector3 Multiply(const Matrix3& a, const Vector3& v) {
    Vector3 product{};
    for (int i = 0; i < 3; ++i) {
        product[i] = a[i][0] * v[0] + a[i][1] * v[1] + a[i][2] * v[2];
    }
    return product;
}

Matrix3 Transpose(const Matrix3& a) {
    Matrix3 t{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t[i][j] = a[j][i];
        }
    }
    return t;
}

// Zero for a perfect rotation, 0.0201 for one scaled by 1.01. A reflection also gives zero, so the
// sign of Determinant is needed to tell it apart.
double OrthonormalityError(const Matrix3& r) {
    const Matrix3 product = Multiply(Transpose(r), r);
    double error = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            error = std::max(error, std::fabs(product[i][j] - (i == j ? 1.0 : 0.0)));
        }
    }
    return error;
}

double Determinant(const Matrix3& r) {
    return r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
           r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
           r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
}

namespace {

// Normalised coordinates of a distorted pixel by the fixed-point iteration cv::undistortPoints runs
// (five steps, the skew ignored as it does).
void Undistort(const CPinhole& camera, double u, double v, double& x, double& y) {
    // Absent coefficients count as zero, so one formula serves the shorter models too.
    std::vector<double> k = camera.coefficients;
    k.resize(8, 0.0);
    const double x0 = (u - camera.matrix[0][2]) / camera.matrix[0][0];
    const double y0 = (v - camera.matrix[1][2]) / camera.matrix[1][1];
    x = x0;
    y = y0;
    for (int step = 0; step < 5; ++step) {
        const double r2 = x * x + y * y;
        // Inverse of the radial factor at the current estimate. With x0 = 0.5, y0 = 0 and only k1
        // = -0.2, the first step gives 1 / 0.95 and x = 0.526, the second x = 0.529.
        const double inverse =
            (1.0 + ((k[7] * r2 + k[6]) * r2 + k[5]) * r2) / (1.0 + ((k[4] * r2 + k[1]) * r2 + k[0]) * r2);
        // A negative factor would mirror the point through the centre, so the starting coordinates
        // are returned instead.
        if (inverse < 0.0) {
            x = x0;
            y = y0;
            break;
        }
        const double dx = 2.0 * k[2] * x * y + k[3] * (r2 + 2.0 * x * x);
        const double dy = k[2] * (r2 + 2.0 * y * y) + 2.0 * k[3] * x * y;
        // Each step corrects the original x0 and y0, not the last estimate; dx and dy must both be
        // computed before x changes.
        x = (x0 - dx) * inverse;
        y = (y0 - dy) * inverse;
    }
}

}  // namespace

CRectification StereoRectify(const CPinhole& first, const CPinhole& second, uint32_t width, uint32_t height,
                             const Matrix3& rotation, const Vector3& translation) {
    CRectification result;
    const Vector3 om = RodriguesVector(rotation);
    const Matrix3 half = Rodrigues({-0.5 * om[0], -0.5 * om[1], -0.5 * om[2]});
    Vector3 t = Multiply(half, translation);
    // The rectified baseline follows the larger of the x and y components; a tie counts as
    // vertical.
    const int axis = std::fabs(t[0]) > std::fabs(t[1]) ? 0 : 1;
    const double along = t[axis];
    const double length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    Vector3 unit = {0.0, 0.0, 0.0};
    // Keeping the sign of the baseline picks the nearer direction of the axis, so the turn stays
    // within 90 degrees.
    unit[axis] = along > 0.0 ? 1.0 : -1.0;
    Vector3 w = {t[1] * unit[2] - t[2] * unit[1], t[2] * unit[0] - t[0] * unit[2],
                 t[0] * unit[1] - t[1] * unit[0]};
    const double wNorm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    // The cross product is zero when the baseline already lies on the axis, or is zero itself; w
    // then stays zero, turn is the identity and neither division takes place. For t = (-3, 0, 4)
    // the angle is acos(3/5) and the turned baseline is (-5, 0, 0).
    if (wNorm > 0.0) {
        const double scale = std::acos(std::fabs(along) / length) / wNorm;
        w = {w[0] * scale, w[1] * scale, w[2] * scale};
    }
    const Matrix3 turn = Rodrigues(w);
    // Since half is the inverse of half the rotation, rotation2 * rotation equals rotation1. A
    // point's two rectified positions therefore differ only by rotation2 * translation.
    result.rotation1 = Multiply(turn, Transpose(half));
    result.rotation2 = Multiply(turn, half);
    t = Multiply(result.rotation2, translation);
    result.translation = t;
    result.axis = axis;

    const double nx = width;
    const double ny = height;
    // The shared focal length is the mean of the two cameras' focal lengths across the baseline (fy of
    // a horizontal pair), as OpenCV 3.3 and later take it.
    const double focal = 0.5 * (first.matrix[axis ^ 1][axis ^ 1] + second.matrix[axis ^ 1][axis ^ 1]);
    // The corners travel as single-precision points through OpenCV's computation; rounding them the same
    // way keeps the principal points within a few ulps of its result.
    double centre[2][2] = {};
    for (int index = 0; index < 2; ++index) {
        const CPinhole& camera = index == 0 ? first : second;
        const Matrix3& r = index == 0 ? result.rotation1 : result.rotation2;
        double sum[2] = {0.0, 0.0};
        for (int corner = 0; corner < 4; ++corner) {
            const float u = static_cast<float>((corner % 2) * (nx - 1.0));
            const float v = static_cast<float>((corner < 2 ? 0.0 : 1.0) * (ny - 1.0));
            double x = 0.0;
            double y = 0.0;
            Undistort(camera, u, v, x, y);
            const Vector3 p = Multiply(r, Vector3{static_cast<float>(x), static_cast<float>(y), 1.0});
            sum[0] += static_cast<float>(focal * p[0] / p[2]);
            sum[1] += static_cast<float>(focal * p[1] / p[2]);
        }
        // Shifts the mean of the projected corners to the image centre: for a width of 640 and a
        // mean of 12, 319.5 - 12 = 307.5.
        centre[index][0] = (nx - 1.0) / 2.0 - sum[0] / 4.0;
        centre[index][1] = (ny - 1.0) / 2.0 - sum[1] / 4.0;
    }
    for (int c = 0; c < 2; ++c) {
        // Both cameras share one principal point, so rows (or columns) match and points at
        // infinity have zero disparity.
        centre[0][c] = centre[1][c] = (centre[0][c] + centre[1][c]) * 0.5;
    }
    for (int index = 0; index < 2; ++index) {
        Matrix34& p = index == 0 ? result.projection1 : result.projection2;
        p = {
            {{focal, 0.0, centre[index][0], 0.0}, {0.0, focal, centre[index][1], 0.0}, {0.0, 0.0, 1.0, 0.0}}};
    }
    // Baseline times focal length, in the row of the baseline axis: -0.12 * 800 = -96, a shift of
    // -48 pixels at depth 2.
    result.projection2[axis][3] = t[axis] * focal;
    return result;
}

}  // namespace CameraGeometry
}  // namespace TovCommon
