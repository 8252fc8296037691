/*
 * Turns a sensor's stored calibration into a checked camera model and does the geometry on such
 * models: resizing, projecting points to pixels, undoing lens distortion and rectifying a stereo
 * pair. CameraFromCalibration and PoseBetween read the calibration and name the sensor and field
 * when a value is bad. Project, Deproject and StereoRectify take plain models and check them
 * again. Coordinates pass through the normalised plane (x/z, y/z): distortion acts there, and
 * focal lengths, skew and centre then turn the result into pixels. StereoRectify relies on
 * Deproject to place its image centres. Nothing here keeps state between calls.
 */
#include <TovCommon/Lens.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "processing/LensMath.h"

namespace TovCommon {
namespace {

using namespace Processing;

const char* const COMPONENT = "lens";

// Streams the number rather than using std::to_string, which prints six fixed decimals: a focal
// length of -1e-9 would read "-0.000000" there and reads "-1e-09" here.
std::string Text(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

void RequireFinite(int32_t sensor, double value, const std::string& what) {
    if (!std::isfinite(value)) {
        Fail(COMPONENT, "sensor " + std::to_string(sensor) + ": " + what + " is not a finite number");
    }
}

// Finiteness is tested first, so that a NaN or an infinity gets its own message and the second
// test only has zero and negative values left to report.
void RequirePositive(int32_t sensor, double value, const std::string& what) {
    RequireFinite(sensor, value, what);
    if (!(value > 0.0)) {
        Fail(COMPONENT, "sensor " + std::to_string(sensor) + ": " + what + " is " + Text(value) +
                            ", not a positive number");
    }
}

// Returns a reference into the calibration, so the result lives only as long as the caller's
// calibration object. The lookup depends on Fail not returning: found must not be dereferenced
// when it is the end iterator.
const CCalibrationData::COneSensorData::CCameraData& RealCamera(const CCalibrationData& calibration,
                                                                int32_t sensor) {
    const auto found = calibration.mSensors.find(sensor);
    if (found == calibration.mSensors.end()) {
        Fail(COMPONENT, "the calibration has no sensor " + std::to_string(sensor));
    }
    return found->second.mReal;
}

// A camera handed in directly has not been through CameraFromCalibration's checks.
void RequireUsable(const CCameraModel& camera, const char* which) {
    const std::string name(which);
    // Written as !(f > 0.0) so that NaN is refused too; f <= 0.0 would be false for NaN and let it
    // through. Infinity passes that comparison and needs the separate isfinite test.
    if (!(camera.fx > 0.0) || !std::isfinite(camera.fx) || !(camera.fy > 0.0) || !std::isfinite(camera.fy)) {
        Refuse(COMPONENT, name + " camera's focal lengths (" + Text(camera.fx) + ", " + Text(camera.fy) +
                              ") are not positive finite numbers");
    }
    if (!std::isfinite(camera.cx) || !std::isfinite(camera.cy) || !std::isfinite(camera.skew)) {
        Refuse(COMPONENT, name + " camera's optical centre or skew is not finite");
    }
    for (double coefficient : camera.k) {
        if (!std::isfinite(coefficient)) {
            Refuse(COMPONENT, name + " camera has a distortion coefficient that is not finite");
        }
    }
    // The enum may hold a number outside its named values, for instance after a cast from an
    // integer, so the three known models are listed and anything else is refused.
    if (camera.distortion != EDistortionModel::eNone &&
        camera.distortion != EDistortionModel::eRadialTangential &&
        camera.distortion != EDistortionModel::eRational) {
        Refuse(COMPONENT, name + " camera's distortion model " +
                              std::to_string(static_cast<uint32_t>(camera.distortion)) + " is unknown");
    }
}

}  // namespace

// Builds the model in pixels from the sensor's real camera. The values are checked before they are
// copied, so a model that comes back has positive focal lengths and finite centre, skew and
// coefficients. The image size is copied without a check and may be zero, which ScaledCamera
// tolerates and StereoRectify refuses.
CCameraModel CLens::CameraFromCalibration(const CCalibrationData& calibration, int32_t sensor) {
    const auto& real = RealCamera(calibration, sensor);
    if (!real.mValid || !real.mIntrinsic.mValid) {
        Fail(COMPONENT,
             "sensor " + std::to_string(sensor) + ": the real camera has no valid intrinsic parameters");
    }
    const auto& intrinsic = real.mIntrinsic;
    RequirePositive(sensor, intrinsic.mFc[0], "fc[0] (the horizontal focal length)");
    RequirePositive(sensor, intrinsic.mFc[1], "fc[1] (the vertical focal length)");
    RequireFinite(sensor, intrinsic.mCc[0], "cc[0] (the horizontal optical centre)");
    RequireFinite(sensor, intrinsic.mCc[1], "cc[1] (the vertical optical centre)");
    RequireFinite(sensor, intrinsic.mAlphac, "alphac (the skew)");
    CCameraModel camera;
    camera.width = real.mHorRes;
    camera.height = real.mVerRes;
    camera.fx = intrinsic.mFc[0];
    camera.fy = intrinsic.mFc[1];
    camera.cx = intrinsic.mCc[0];
    camera.cy = intrinsic.mCc[1];
    // The calibration stores skew as a ratio of the horizontal focal length, the model as pixels
    // per unit of normalised y: alphac 0.001 with fc[0] 1200 gives 1.2. The product is tested
    // again because two finite factors can still overflow to infinity.
    camera.skew = intrinsic.mAlphac * intrinsic.mFc[0];
    RequireFinite(sensor, camera.skew, "alphac * fc[0] (the skew in pixels)");
    const std::vector<double>& kc = intrinsic.mKc;
    for (size_t i = 0; i < kc.size(); ++i) {
        RequireFinite(sensor, kc[i], "kc[" + std::to_string(i) + "] (a distortion coefficient)");
    }
    // The number of coefficients alone picks the model. An empty list is an ideal pinhole, while
    // counts such as 1 or 6 fail instead of being padded or cut short.
    switch (kc.size()) {
        case 0:
            camera.distortion = EDistortionModel::eNone;
            break;
        case 4:
        case 5:
            camera.distortion = EDistortionModel::eRadialTangential;
            break;
        case 8:
            camera.distortion = EDistortionModel::eRational;
            break;
        default:
            Fail(COMPONENT, "sensor " + std::to_string(sensor) + ": " + std::to_string(kc.size()) +
                                " distortion coefficients name no distortion model (4 or 5 are "
                                "radial-tangential, 8 rational)");
    }
    // Must stay after the switch: only there are counts above 8 turned away, which keeps the copy
    // within the eight entries of k. With fewer coefficients the remaining entries keep the values
    // a new CCameraModel has.
    std::copy(kc.begin(), kc.end(), camera.k);
    return camera;
}

// Each sensor's om and T map a common frame into that sensor's own: p_s = R_s p + T_s. Eliminating
// p gives the pose that takes coordinates of "from" into "to": R = R_to R_from^T and t = T_to - R
// T_from. Without rotations, T_from = (10, 0, 0) and T_to = (60, 0, 0) give t = (50, 0, 0).
// Swapping the arguments gives the inverse pose.
CStereoPose CLens::PoseBetween(const CCalibrationData& calibration, int32_t from, int32_t to) {
    Matrix3 rotations[2];
    double translations[2][3];
    const int32_t sensors[2] = {from, to};
    for (int side = 0; side < 2; ++side) {
        const auto& real = RealCamera(calibration, sensors[side]);
        if (!real.mValid || !real.mExtrinsic.mValid) {
            Fail(COMPONENT, "sensor " + std::to_string(sensors[side]) +
                                ": the real camera has no valid extrinsic parameters (om, T)");
        }
        for (int i = 0; i < 3; ++i) {
            RequireFinite(sensors[side], real.mExtrinsic.mOm[i],
                          "om[" + std::to_string(i) + "] (a rotation component)");
            RequireFinite(sensors[side], real.mExtrinsic.mT[i],
                          "T[" + std::to_string(i) + "] (a translation component)");
            translations[side][i] = real.mExtrinsic.mT[i];
        }
        RotationFromVector(real.mExtrinsic.mOm, rotations[side]);
    }
    CStereoPose pose;
    Matrix3 fromInverse;
    // A rotation's transpose is its inverse, so no general matrix inversion is needed.
    Transpose(rotations[0], fromInverse);
    Multiply(rotations[1], fromInverse, pose.rotation);
    double moved[3];
    Processing::Apply(pose.rotation, translations[0], moved);
    for (int i = 0; i < 3; ++i) {
        pose.translation[i] = translations[1][i] - moved[i];
    }
    return pose;
}

// Describes the same lens for an image resized to width x height. The two axes scale
// independently, so a changed aspect ratio gives different factors for fx and fy. The distortion
// coefficients stay as they are, because they act on normalised coordinates that do not depend on
// the resolution.
CCameraModel CLens::ScaledCamera(const CCameraModel& camera, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) {
        Refuse(COMPONENT, "cannot scale a camera to an image of " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels");
    }
    CCameraModel scaled = camera;
    scaled.width = width;
    scaled.height = height;
    // A camera with an unknown (zero) size cannot give a scale factor, so it only takes on the
    // requested size and its intrinsics are assumed to fit it already. Equal sizes return early
    // and keep the numbers bit for bit.
    if (camera.width == 0 || camera.height == 0 || (camera.width == width && camera.height == height)) {
        return scaled;
    }
    const double sx = double(width) / camera.width;
    const double sy = double(height) / camera.height;
    scaled.fx = camera.fx * sx;
    scaled.fy = camera.fy * sy;
    // Skew is added to the horizontal pixel coordinate, so it scales with the width, not the
    // height.
    scaled.skew = camera.skew * sx;
    // Pixel centres lie at whole coordinates, so the image's left edge is at -0.5 and the scaling
    // has to be done from that edge. Halving a 640-pixel width takes cx = 319.5 to (319.5 + 0.5) *
    // 0.5 - 0.5 = 159.5, again the middle; a plain product would give 159.75.
    scaled.cx = (camera.cx + 0.5) * sx - 0.5;
    scaled.cy = (camera.cy + 0.5) * sy - 0.5;
    return scaled;
}

// Reads count triples x, y, z in the camera's own frame and writes count pairs of pixel
// coordinates. The pixels are not clipped to the image, so they can lie outside it.
void CLens::Project(const CCameraModel& camera, const double* points, size_t count, double* pixels) {
    RequireUsable(camera, "the");
    for (size_t i = 0; i < count; ++i) {
        const double* p = points + 3 * i;
        // A point in or behind the camera's plane has no image. It yields a NaN pair instead of
        // being skipped, so output i still belongs to point i; a NaN depth ends up here as well.
        if (!(p[2] > 0.0)) {
            pixels[2 * i] = pixels[2 * i + 1] = NAN;
            continue;
        }
        double xd = 0.0;
        double yd = 0.0;
        Distort(camera, p[0] / p[2], p[1] / p[2], xd, yd);
        pixels[2 * i] = camera.fx * xd + camera.skew * yd + camera.cx;
        pixels[2 * i + 1] = camera.fy * yd + camera.cy;
    }
}

namespace {

// cv::undistortPoints' iteration: the fixed point of x = (x0 - tangential(x)) / radial(x). A radial factor
// that turns negative means the lens folds there, and the pinhole guess stays.
void FixedPointSteps(const CCameraModel& camera, double x0, double y0, int steps, double& x, double& y) {
    const double* k = camera.k;
    x = x0;
    y = y0;
    for (int step = 0; step < steps; ++step) {
        const double r2 = x * x + y * y;
        // This is the reciprocal of the radial factor: k[0], k[1] and k[4] form the numerator's
        // polynomial in r2, and k[5] to k[7] the denominator's. For the radial-tangential model
        // the last three have to be zero, which makes the upper polynomial 1.
        const double inverse =
            (1.0 + ((k[7] * r2 + k[6]) * r2 + k[5]) * r2) / (1.0 + ((k[4] * r2 + k[1]) * r2 + k[0]) * r2);
        if (inverse < 0.0) {
            x = x0;
            y = y0;
            return;
        }
        const double dx = 2.0 * k[2] * x * y + k[3] * (r2 + 2.0 * x * x);
        const double dy = k[2] * (r2 + 2.0 * y * y) + 2.0 * k[3] * x * y;
        x = (x0 - dx) * inverse;
        y = (y0 - dy) * inverse;
    }
}

// Measures how far distorting (x, y) lands from the wanted (x0, y0). The difference goes to rx and
// ry for the Newton step, and the squared length is returned for comparing candidates.
double Residual(const CCameraModel& camera, double x, double y, double x0, double y0, double& rx,
                double& ry) {
    double xd = 0.0;
    double yd = 0.0;
    Distort(camera, x, y, xd, yd);
    rx = xd - x0;
    ry = yd - y0;
    return rx * rx + ry * ry;
}

// Newton's method on distort(x) = x0 from the better of the pinhole guess and a few fixed-point steps;
// a step that does not reduce the residual is halved. The fixed point alone stalls or diverges on strong
// lenses (rational models with large k1 and k4), where it is contractive nowhere near the image corners.
void Solve(const CCameraModel& camera, double x0, double y0, double& x, double& y) {
    double rx = 0.0;
    double ry = 0.0;
    FixedPointSteps(camera, x0, y0, 10, x, y);
    double error = Residual(camera, x, y, x0, y0, rx, ry);
    double startX = x0;
    double startY = y0;
    // The pinhole guess replaces the fixed-point result when it is closer, or when the iteration
    // ran off to infinity or NaN. The isfinite test is needed because a comparison with NaN is
    // false and would keep the bad point.
    if (Residual(camera, startX, startY, x0, y0, rx, ry) < error || !std::isfinite(error)) {
        x = startX;
        y = startY;
    }
    // The comparison above left rx and ry holding the pinhole guess's residual, so they are
    // computed again for the point actually chosen. Otherwise the first Newton step could use a
    // residual from another point.
    error = Residual(camera, x, y, x0, y0, rx, ry);
    // The error is a squared length, so 1e-26 means a residual of about 1e-13 in normalised units.
    // The limit of 50 steps ends the loop when rounding keeps the error above that.
    for (int step = 0; step < 50 && error > 1e-26; ++step) {
        // Forward differences give the Jacobian. The step grows with the size of the point, so
        // that x + h still differs clearly from x for large coordinates.
        const double h = 1e-7 * std::max(1.0, std::fabs(x) + std::fabs(y));
        double ax = 0.0, ay = 0.0, bx = 0.0, by = 0.0;
        Residual(camera, x + h, y, x0, y0, ax, ay);
        Residual(camera, x, y + h, x0, y0, bx, by);
        const double j00 = (ax - rx) / h, j10 = (ay - ry) / h, j01 = (bx - rx) / h, j11 = (by - ry) / h;
        const double determinant = j00 * j11 - j01 * j10;
        // Without a usable Jacobian there is no direction to go, and the best point so far stays
        // as the answer.
        if (!std::isfinite(determinant) || determinant == 0.0) {
            return;
        }
        double dx = (j11 * rx - j01 * ry) / determinant;
        double dy = (j00 * ry - j10 * rx) / determinant;
        bool improved = false;
        // Tries the full step, then 1/2, 1/4 and so on, up to 30 trials. Only a strictly smaller
        // error is accepted; a NaN compares false and so counts as a failed trial. x and y
        // therefore never get worse than the starting point.
        for (int halving = 0; halving < 30 && !improved; ++halving, dx *= 0.5, dy *= 0.5) {
            double nx = 0.0, ny = 0.0;
            const double next = Residual(camera, x - dx, y - dy, x0, y0, nx, ny);
            if (next < error) {
                x -= dx;
                y -= dy;
                rx = nx;
                ry = ny;
                error = next;
                improved = true;
            }
        }
        if (!improved) {
            return;
        }
    }
}

}  // namespace

// Turns pixels into undistorted normalised coordinates, the reverse of Project up to the lost
// depth. With iterations 0 it runs Solve until it converges or gives up; a positive number runs
// exactly that many fixed-point steps unless the radial factor turns negative, for results that
// match OpenCV's fixed count. Failure to converge is not reported.
void CLens::Deproject(const CCameraModel& camera, const double* pixels, size_t count, double* normalised,
                      int iterations) {
    RequireUsable(camera, "the");
    if (iterations < 0) {
        Refuse(COMPONENT, "a negative number of iterations (" + std::to_string(iterations) + ")");
    }
    for (size_t i = 0; i < count; ++i) {
        // y0 has to come first, since the skew term in the horizontal coordinate depends on it: u
        // = fx * x + skew * y + cx is solved for x.
        const double y0 = (pixels[2 * i + 1] - camera.cy) / camera.fy;
        const double x0 = (pixels[2 * i] - camera.cx - camera.skew * y0) / camera.fx;
        double x = x0;
        double y = y0;
        if (camera.distortion != EDistortionModel::eNone) {
            if (iterations == 0) {
                Solve(camera, x0, y0, x, y);
            } else {
                FixedPointSteps(camera, x0, y0, iterations, x, y);
            }
        }
        normalised[2 * i] = x;
        normalised[2 * i + 1] = y;
    }
}

// Finds rotations that make both image planes parallel to the baseline, and one shared pinhole
// camera, so that a point falls on the same row in both images (or the same column for a vertical
// pair). The second camera is taken to have the first one's image size. Zero width or height in
// the options keeps the source size.
CStereoRectification CLens::StereoRectify(const CCameraModel& first, const CCameraModel& second,
                                          const CStereoPose& firstToSecond, const CMapOptions& options) {
    RequireUsable(first, "the first");
    RequireUsable(second, "the second");
    if (first.width == 0 || first.height == 0) {
        Refuse(COMPONENT, "stereo rectification needs the image size of the first camera");
    }
    RequireFinitePose(COMPONENT, firstToSecond);
    const uint32_t width = first.width;
    const uint32_t height = first.height;
    const uint32_t newWidth = options.width != 0 ? options.width : width;
    const uint32_t newHeight = options.height != 0 ? options.height : height;

    // Half the rotation turns each camera: both then look the same way, and the rest turns the
    // baseline onto the x (or y) axis.
    double half[3];
    VectorFromRotation(firstToSecond.rotation, half);
    for (double& component : half) {
        // The minus sign makes halfRotation the inverse of half the relative rotation. The second
        // camera is turned by it and the first by its transpose, so the two meet in the middle and
        // neither image is warped more than needed.
        component *= -0.5;
    }
    Matrix3 halfRotation;
    RotationFromVector(half, halfRotation);
    double t[3];
    Processing::Apply(halfRotation, firstToSecond.translation, t);
    // The longer of the two components decides between a horizontal and a vertical pair; a tie
    // counts as vertical.
    const int axis = std::fabs(t[0]) > std::fabs(t[1]) ? 0 : 1;
    const double c = t[axis];
    const double norm = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    if (!(norm > 0.0)) {
        Refuse(COMPONENT, "the cameras of a stereo pair must not be at the same place (zero translation)");
    }
    double target[3] = {0.0, 0.0, 0.0};
    // The target keeps the baseline's sign, so the remaining turn is never more than a right
    // angle. For t = (-50, 1, 0.5) the target is (-1, 0, 0), and the images are not flipped over.
    target[axis] = c > 0.0 ? 1.0 : -1.0;
    double w[3] = {t[1] * target[2] - t[2] * target[1], t[2] * target[0] - t[0] * target[2],
                   t[0] * target[1] - t[1] * target[0]};
    const double wNorm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (wNorm > 0.0) {
        // The cross product gives the turning axis, and this rescales it to the length of the
        // angle, as a rotation vector needs. For t = (-50, 1, 0.5), w = (0, -0.5, 1) and the angle
        // is about 0.022 radians. The min keeps rounding from pushing acos beyond 1, where it
        // returns NaN. A baseline already on the axis leaves w at zero.
        const double angle = std::acos(std::min(1.0, std::fabs(c) / norm)) / wNorm;
        for (double& component : w) {
            component *= angle;
        }
    }
    Matrix3 axisRotation;
    RotationFromVector(w, axisRotation);
    CStereoRectification result;
    Matrix3 halfInverse;
    Transpose(halfRotation, halfInverse);
    Multiply(axisRotation, halfInverse, result.rotation1);
    Multiply(axisRotation, halfRotation, result.rotation2);
    double rectifiedT[3];
    Processing::Apply(result.rotation2, firstToSecond.translation, rectifiedT);

    // Both rectified cameras get the mean focal length across the baseline's axis; each centre puts the
    // middle of its undistorted image corners at the middle of the image. The corners are undistorted
    // with the five steps cv::stereoRectify takes, so that the centres agree with its centres.
    const double ratio = axis == 1 ? double(newWidth) / width / 2.0 : double(newHeight) / height / 2.0;
    // The ratio already contains the division by two that makes this sum a mean: at unchanged
    // size, fy values of 1000 and 1010 give 1005 for a horizontal pair.
    const double focal = ((axis == 1 ? first.fx + second.fx : first.fy + second.fy)) * ratio;
    double centres[2][2];
    for (int side = 0; side < 2; ++side) {
        const CCameraModel& camera = side == 0 ? first : second;
        const Matrix3& rotation = side == 0 ? result.rotation1 : result.rotation2;
        const double nx = width - 1.0;
        const double ny = height - 1.0;
        const double corners[8] = {0.0, 0.0, nx, 0.0, 0.0, ny, nx, ny};
        double normalised[8];
        Deproject(camera, corners, 4, normalised, 5);
        double sum[2] = {0.0, 0.0};
        for (int i = 0; i < 4; ++i) {
            const double ray[3] = {normalised[2 * i], normalised[2 * i + 1], 1.0};
            double turned[3];
            Processing::Apply(rotation, ray, turned);
            sum[0] += focal * turned[0] / turned[2];
            sum[1] += focal * turned[1] / turned[2];
        }
        centres[side][0] = nx / 2.0 - sum[0] / 4.0;
        centres[side][1] = ny / 2.0 - sum[1] / 4.0;
    }
    for (int i = 0; i < 2; ++i) {
        // Sharing both coordinates of the centre keeps rows aligned and gives points at infinity
        // zero disparity.
        const double mean = (centres[0][i] + centres[1][i]) * 0.5;
        centres[0][i] = centres[1][i] = mean;
    }
    for (int side = 0; side < 2; ++side) {
        double(&p)[3][4] = side == 0 ? result.projection1 : result.projection2;
        p[0][0] = p[1][1] = focal;
        p[0][2] = centres[side][0];
        p[1][2] = centres[side][1];
        p[2][2] = 1.0;
        CCameraModel& rectified = side == 0 ? result.rectified1 : result.rectified2;
        rectified.width = newWidth;
        rectified.height = newHeight;
        rectified.fx = rectified.fy = focal;
        rectified.cx = centres[side][0];
        rectified.cy = centres[side][1];
    }
    // The second camera's offset along the baseline, in pixels times depth. The first projection
    // has no such column, because the rectified first camera is the origin.
    result.projection2[axis][3] = rectifiedT[axis] * focal;
    result.baselineMm = rectifiedT[axis];
    result.vertical = axis == 1;
    // Multiplying (u, v, disparity, 1) by this matrix gives homogeneous coordinates whose depth is
    // focal / (-disparity / baseline). With focal 1000, baseline -50 and disparity 10, the last
    // component is 0.2 and the depth 5000. The sign of the baseline matters here, so it must not
    // be dropped.
    double(&q)[4][4] = result.disparityToDepth;
    q[0][0] = q[1][1] = 1.0;
    q[0][3] = -centres[0][0];
    q[1][3] = -centres[0][1];
    q[2][3] = focal;
    q[3][2] = -1.0 / rectifiedT[axis];
    q[3][3] = (axis == 0 ? centres[0][0] - centres[1][0] : centres[0][1] - centres[1][1]) / rectifiedT[axis];
    return result;
}

// Depth and disparity must not be blended across object edges, so they get nearest sampling;
// colour and grey images get bilinear. Formats outside the list fail, which UndistortFrame also
// uses as its test for supported formats.
EInterpolation CLens::DefaultInterpolation(CTiffFile::ETiffFormat format) {
    switch (format) {
        case CTiffFile::eDepth:
        case CTiffFile::eDepthA0:
        case CTiffFile::eDepthB0:
        case CTiffFile::eDisparity:
            return EInterpolation::eNearest;
        case CTiffFile::eRGB:
        case CTiffFile::eBGR:
        case CTiffFile::eRGBA:
        case CTiffFile::eBGRA:
        case CTiffFile::eY8:
        case CTiffFile::eY:
            return EInterpolation::eBilinear;
        default: {
            const std::string name = CTiffFile::FormatName(format);
            Fail(COMPONENT,
                 "frames of format " + (name.empty() ? std::string("number") : name) + " (" +
                     std::to_string(static_cast<uint32_t>(format)) +
                     ") cannot be remapped (depth, disparity, RGB, BGR, RGBA, BGRA, Y and Y8 can)");
        }
    }
}

}  // namespace TovCommon
