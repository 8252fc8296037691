// Lens models of a calibration's sensors: projection and deprojection with the distortion models the
// calibration states, undistortion and stereo rectification maps (cached per calibration, sensor, size and
// options), and their application to frames.
#pragma once

#include <TovCommon/CalibrationData.h>
#include <TovCommon/Export.h>
#include <TovCommon/TiffFile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace TovCommon {

// Conventions of this header and of DepthUnits.h and Registration.h:
// - Pixel coordinates put the centre of pixel (column u, row v) at (u, v): the top-left pixel covers
//   [-0.5, 0.5) x [-0.5, 0.5). This is OpenCV's convention, so maps can be compared with its maps.
// - Camera coordinates: x right, y down, z along the optical axis. A normalised point is (x / z, y / z).
// - Lengths between cameras (CStereoPose::translation, baselines) are in millimetres, the calibration's
//   unit; depth values are in the frame's depth units (see DepthUnits.h).
// - The distortion models are those of the calibration export (CalibrationExport.h): kc holds k1 k2 p1 p2
//   [k3 [k4 k5 k6]]; 0 coefficients are no distortion, 4 or 5 the radial-tangential model, 8 OpenCV's
//   rational model. A normalised point (x, y) with r2 = x^2 + y^2 is distorted to
//     xd = x kr + 2 p1 x y + p2 (r2 + 2 x^2),   yd = y kr + p1 (r2 + 2 y^2) + 2 p2 x y,
//     kr = (1 + k1 r2 + k2 r2^2 + k3 r2^3) / (1 + k4 r2 + k5 r2^2 + k6 r2^3)
//   and lands on the pixel (fx xd + skew yd + cx, fy yd + cy), skew = alphac fx.
// - Errors are std::runtime_error (bad calibration, sizes, formats) or std::invalid_argument (bad
//   parameters) with one line naming the component, what failed and the offending value.

enum class EDistortionModel : uint32_t {
    eNone = 0,
    eRadialTangential = 1,  // 4 or 5 coefficients
    eRational = 2,          // 8 coefficients
};

// One camera: intrinsics, distortion and the image size they hold for.
struct CCameraModel {
    uint32_t width = 0;  // image size the intrinsics are for; 0 when unknown
    uint32_t height = 0;
    double fx = 0.0;  // focal lengths in pixels
    double fy = 0.0;
    double cx = 0.0;  // optical centre in pixels
    double cy = 0.0;
    double skew = 0.0;  // the camera matrix's K[0][1] in pixels (alphac * fx)
    EDistortionModel distortion = EDistortionModel::eNone;
    double k[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};  // k1 k2 p1 p2 k3 k4 k5 k6; unused ones 0
};

// Where a second camera sees a point of the first: X_second = rotation X_first + translation, lengths in
// millimetres (cv::stereoCalibrate's R and T).
struct CStereoPose {
    double rotation[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    double translation[3] = {0.0, 0.0, 0.0};
};

// What cv::stereoRectify returns for a pair (flag CALIB_ZERO_DISPARITY, alpha -1: OpenCV's default).
struct CStereoRectification {
    double rotation1[3][3] = {};         // R1: the first camera's rectifying rotation
    double rotation2[3][3] = {};         // R2
    double projection1[3][4] = {};       // P1: the rectified first camera, [f 0 cx 0; 0 f cy 0; 0 0 1 0]
    double projection2[3][4] = {};       // P2: the same with P2[0][3] (or [1][3]) = f * baseline (mm)
    double disparityToDepth[4][4] = {};  // Q
    CCameraModel rectified1;             // P1 and P2 as distortion-free cameras of the output size
    CCameraModel rectified2;
    double baselineMm = 0.0;  // the signed shift between the rectified cameras along the baseline axis
    bool vertical = false;    // the cameras lie above one another rather than side by side
};

// How a map samples its source: nearest for depth and disparity (a depth is never blended with another),
// bilinear for colour and infrared.
enum class EInterpolation : uint32_t { eNearest = 0, eBilinear = 1 };

// Output of a map; 0 keeps the source size. A size other than the source's scales the new intrinsics.
struct CMapOptions {
    uint32_t width = 0;
    uint32_t height = 0;
};

// One frame in memory: rows top to bottom, width * CTiffFile::BytesPerPixels(format) bytes each.
struct CFrameBuffer {
    std::vector<unsigned char> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
    CTiffFile::CMetaData meta;
};

// A remap table: for every output pixel the source position it samples. Copies share one table, which
// is never changed after it is built, so a map may be applied from several threads at once.
class TOVCOMMON_API CRemapMap {
public:
    CRemapMap();
    uint32_t SourceWidth() const;
    uint32_t SourceHeight() const;
    uint32_t Width() const;  // output size
    uint32_t Height() const;
    // Source x and y of every output pixel, row-major: cv::initUndistortRectifyMap's CV_32FC1 maps.
    const std::vector<float>& MapX() const;
    const std::vector<float>& MapY() const;
    // The camera the output is an image of: distortion-free, of the output size.
    const CCameraModel& OutputCamera() const;

    // Samples source (SourceWidth x SourceHeight pixels of `channels` interleaved samples of
    // bytesPerSample bytes, 1 or 2; native byte order) into destination (Width x Height pixels of the same
    // layout). Nearest takes the source pixel whose centre is closest (the integer table); bilinear blends
    // the four around the position (weights in steps of 1/128 per axis, rounded). Output pixels whose
    // position lies outside the source are 0. Throws std::invalid_argument for a size other than the map's or
    // a layout other than 1 to 4 channels of 1 or 2 bytes, std::logic_error for an empty map.
    void Apply(const void* source, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t channels,
               uint32_t bytesPerSample, EInterpolation interpolation, void* destination) const;

    struct CImpl;

private:
    friend class CLens;
    std::shared_ptr<const CImpl> mImpl;
};

class TOVCOMMON_API CLens {
public:
    // The real camera of the calibration's sensor, checked the way the calibration export checks it
    // (positive finite focal lengths, finite centre, skew and coefficients, a coefficient count that
    // names a model); size from mHorRes and mVerRes.
    static CCameraModel CameraFromCalibration(const CCalibrationData& calibration, int32_t sensor);
    // The pose of sensor `to` as seen from sensor `from`, from both real cameras' extrinsic blocks
    // (R = R_to R_from^T, T = T_to - R T_from, millimetres). Throws when either block is missing.
    static CStereoPose PoseBetween(const CCalibrationData& calibration, int32_t from, int32_t to);

    // The camera for images of width x height made from images of the camera's own size by scaling
    // (binning, decimation): focal lengths times the ratio, each centre c to (c + 0.5) ratio - 0.5. A
    // camera of unknown size is taken to be of that size already. Throws for a zero size.
    static CCameraModel ScaledCamera(const CCameraModel& camera, uint32_t width, uint32_t height);

    // Projects count points (x, y, z triples, any length unit) to pixels (u, v pairs) through the lens.
    // A point with z <= 0 gives NaN pixels. points and pixels may not overlap.
    static void Project(const CCameraModel& camera, const double* points, size_t count, double* pixels);
    // The normalised points (x / z, y / z pairs) whose projections are the count given pixels (u, v
    // pairs). iterations 0 solves for them (Newton's method after a few fixed-point steps, to 1e-13 where
    // the lens can be inverted); a positive count takes exactly that many of the fixed-point steps
    // cv::undistortPoints takes (5 by default there), for results equal to its results. Throws
    // std::invalid_argument for a negative count.
    static void Deproject(const CCameraModel& camera, const double* pixels, size_t count, double* normalised,
                          int iterations = 0);

    // cv::stereoRectify of the pair (flag CALIB_ZERO_DISPARITY, alpha -1) for images of the cameras'
    // size (width x height, which must be known) and rectified images of options' size.
    static CStereoRectification StereoRectify(const CCameraModel& first, const CCameraModel& second,
                                              const CStereoPose& firstToSecond, const CMapOptions& options);

    // The map that makes a distortion-free image of the camera (cv::initUndistortRectifyMap with R the
    // identity and as new camera the camera without distortion and skew, scaled to the output size).
    // The source size is the camera's (which must be known). Source and output images may have at most
    // 16384 pixels a side and 2^25 pixels (std::invalid_argument).
    static CRemapMap UndistortionMap(const CCameraModel& camera, const CMapOptions& options);
    // cv::initUndistortRectifyMap(K, D, R, P, size): the output is an image of `output` (a distortion-free
    // camera whose size is the output size) turned by rotation from the camera's own frame.
    static CRemapMap RectificationMap(const CCameraModel& camera, const double rotation[3][3],
                                      const CCameraModel& output);

    // The same maps from a calibration, for source frames of sourceWidth x sourceHeight (the camera scaled
    // to that size when the calibration states another), built once and then taken from a process-wide
    // cache keyed by the sensor's (and partner's) numbers, the sizes and the options. partner is the other
    // sensor of the stereo pair; the first of the pair is the lower index (so both sensors of a pair share
    // one rectification). Thread-safe; the cache keeps the MAP_CACHE_CAPACITY maps used last.
    static constexpr size_t MAP_CACHE_CAPACITY = 32;
    static CRemapMap CachedUndistortionMap(const CCalibrationData& calibration, int32_t sensor,
                                           uint32_t sourceWidth, uint32_t sourceHeight,
                                           const CMapOptions& options);
    static CRemapMap CachedRectificationMap(const CCalibrationData& calibration, int32_t sensor,
                                            int32_t partner, uint32_t sourceWidth, uint32_t sourceHeight,
                                            const CMapOptions& options);
    // The rectification of the pair (first = the lower sensor index) as the cached maps use it.
    static CStereoRectification RectifyPair(const CCalibrationData& calibration, int32_t sensor,
                                            int32_t partner, uint32_t sourceWidth, uint32_t sourceHeight,
                                            const CMapOptions& options);
    static size_t MapCacheSize();
    static void ClearMapCache();

    // The interpolation a format is remapped with by default: nearest for depth and disparity, bilinear
    // for colour and grey. Throws std::runtime_error for formats a map cannot resample (Bayer mosaics,
    // packed YUV, point clouds, unknown formats).
    static EInterpolation DefaultInterpolation(CTiffFile::ETiffFormat format);

    // Undistorts a frame of the calibration's sensor (partner < 0) or rectifies it for the pair (sensor,
    // partner) with the cached maps. The result keeps the frame's format and metadata except for the new
    // intrinsics: OpticalFocalLenLeft and OpticalCenterLeft become the output camera's; a rectified frame
    // also gets OpticalFocalLenRight and OpticalCenterRight of the partner's rectified camera and
    // OpticalBaseline (the rectified baseline, millimetres, positive). Depth and disparity frames refuse
    // bilinear sampling.
    static CFrameBuffer UndistortFrame(const CCalibrationData& calibration, int32_t sensor, int32_t partner,
                                       const CFrameBuffer& frame, EInterpolation interpolation,
                                       const CMapOptions& options);
};

}  // namespace TovCommon
