// The lens formulas and small 3x3 algebra shared by the processing sources, inline so that the per-pixel
// loops of the maps and of registration compile them into their own bodies.
#pragma once

#include <TovCommon/Lens.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace TovCommon {
namespace Processing {

using Matrix3 = double[3][3];

[[noreturn]] inline void Fail(const char* component, const std::string& what) {
    throw std::runtime_error(std::string(component) + ": " + what);
}

[[noreturn]] inline void Refuse(const char* component, const std::string& what) {
    throw std::invalid_argument(std::string(component) + ": " + what);
}

// The tables of a map take about 20 bytes per output pixel and a registration's rays 12 per depth pixel:
// 2^25 pixels (8K x 4K) is the most an image may have, so that sizes read from files cannot make either
// allocate without bound.
constexpr uint32_t MAX_IMAGE_SIDE = 16384;
constexpr uint64_t MAX_IMAGE_PIXELS = uint64_t(1) << 25;

inline void RequireImageSize(const char* component, uint32_t width, uint32_t height,
                             const std::string& what) {
    if (width == 0 || height == 0 || width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE ||
        uint64_t(width) * height > MAX_IMAGE_PIXELS) {
        Refuse(component, what + " of " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels is empty or larger than an image may be (" +
                              std::to_string(MAX_IMAGE_SIDE) + " per side, " +
                              std::to_string(MAX_IMAGE_PIXELS) + " pixels)");
    }
}

inline void RequireFinitePose(const char* component, const CStereoPose& pose) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (!std::isfinite(pose.rotation[i][j])) {
                Refuse(component, "the pose's rotation is not finite");
            }
        }
        if (!std::isfinite(pose.translation[i])) {
            Refuse(component, "the pose's translation is not finite");
        }
    }
}

// The lens's distortion of a normalised point; T is float in the per-pixel loops, double elsewhere.
template <typename T>
inline void Distort(const CCameraModel& camera, T x, T y, T& xd, T& yd) {
    if (camera.distortion == EDistortionModel::eNone) {
        xd = x;
        yd = y;
        return;
    }
    const T k1 = T(camera.k[0]), k2 = T(camera.k[1]), p1 = T(camera.k[2]), p2 = T(camera.k[3]);
    const T k3 = T(camera.k[4]), k4 = T(camera.k[5]), k5 = T(camera.k[6]), k6 = T(camera.k[7]);
    const T r2 = x * x + y * y;
    const T radial = (T(1) + ((k3 * r2 + k2) * r2 + k1) * r2) / (T(1) + ((k6 * r2 + k5) * r2 + k4) * r2);
    xd = x * radial + T(2) * p1 * x * y + p2 * (r2 + T(2) * x * x);
    yd = y * radial + p1 * (r2 + T(2) * y * y) + T(2) * p2 * x * y;
}

inline void Multiply(const Matrix3& a, const Matrix3& b, Matrix3& out) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        }
    }
}

inline void Transpose(const Matrix3& a, Matrix3& out) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[i][j] = a[j][i];
        }
    }
}

inline void Apply(const Matrix3& m, const double* v, double* out) {
    for (int i = 0; i < 3; ++i) {
        out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    }
}

// Inverse of a 3x3 matrix; false when it is singular.
inline bool Invert(const Matrix3& m, Matrix3& out) {
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double determinant = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    if (!std::isfinite(determinant) || std::fabs(determinant) < 1e-300) {
        return false;
    }
    const double s = 1.0 / determinant;
    out[0][0] = c00 * s;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * s;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * s;
    out[1][0] = c01 * s;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * s;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * s;
    out[2][0] = c02 * s;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * s;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * s;
    return true;
}

// Rotation vector (axis times angle) to matrix.
inline void RotationFromVector(const double* r, Matrix3& out) {
    const double theta = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (theta < 1e-15) {
        const double first[3][3] = {{1.0, -r[2], r[1]}, {r[2], 1.0, -r[0]}, {-r[1], r[0], 1.0}};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                out[i][j] = first[i][j];
            }
        }
        return;
    }
    const double a[3] = {r[0] / theta, r[1] / theta, r[2] / theta};
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double cross[3][3] = {{0.0, -a[2], a[1]}, {a[2], 0.0, -a[0]}, {-a[1], a[0], 0.0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[i][j] = (i == j ? c : 0.0) + (1.0 - c) * a[i] * a[j] + s * cross[i][j];
        }
    }
}

// Matrix (a rotation) to rotation vector, also near an angle of pi where the antisymmetric part vanishes.
inline void VectorFromRotation(const Matrix3& m, double* r) {
    const double cosine = std::max(-1.0, std::min(1.0, (m[0][0] + m[1][1] + m[2][2] - 1.0) * 0.5));
    const double axis[3] = {m[2][1] - m[1][2], m[0][2] - m[2][0], m[1][0] - m[0][1]};
    const double sine2 = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);  // 2 sin
    const double theta = std::acos(cosine);
    if (sine2 > 1e-5) {
        const double scale = theta / sine2;
        for (int i = 0; i < 3; ++i) {
            r[i] = axis[i] * scale;
        }
        return;
    }
    if (cosine > 0.0) {
        for (int i = 0; i < 3; ++i) {
            r[i] = axis[i] * 0.5;  // sin(theta) ~ theta
        }
        return;
    }
    // theta ~ pi: m = 2 a a^T - I, so the axis is read from the diagonal and its signs from the rest.
    double a[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = std::sqrt(std::max(0.0, (m[i][i] + 1.0) * 0.5));
    }
    if (m[0][1] < 0.0) a[1] = -a[1];
    if (m[0][2] < 0.0) a[2] = -a[2];
    if (a[0] == 0.0 && m[1][2] < 0.0) a[2] = -std::fabs(a[2]);
    for (int i = 0; i < 3; ++i) {
        r[i] = a[i] * theta;
    }
}

}  // namespace Processing
}  // namespace TovCommon
