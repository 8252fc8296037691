/*
 * Maps depth images onto a colour camera, or colour images onto a depth camera, by turning each
 * valid depth pixel into a point, moving it into the colour camera and projecting it there. Build
 * does the slow lens work once and stores a turned ray per depth pixel; the per-image methods then
 * read that state without changing it. Both directions go through ForEachPoint, which projects row
 * by row and hands each usable point to a lambda that writes the output. The static frame methods
 * check the buffers, take a registration from Cached, unpack the bytes and call the raw methods. A
 * default-constructed registration holds no state and throws when used.
 */
#include <TovCommon/PointCloud.h>
#include <TovCommon/Registration.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "processing/KeyedCache.h"
#include "processing/LensMath.h"

namespace TovCommon {

// Per depth pixel the ray through it (deprojected through the depth lens) turned into the colour camera:
// a point of depth z lies at z * ray + T there, three multiply-adds per pixel.
struct CDepthRegistration::CImpl {
    CCameraModel depth;
    CCameraModel colour;
    // Kept in millimetres because the depth unit is known only per call; ForEachPoint converts it.
    double translationMm[3] = {0.0, 0.0, 0.0};
    // The three tables are row-major, index v * depth.width + u. The z part is stored as well
    // because after the rotation it is no longer 1.
    std::vector<float> rayX;
    std::vector<float> rayY;
    std::vector<float> rayZ;
};

namespace {

using namespace Processing;

const char* const COMPONENT = "registration";

Processing::CKeyedCache<CDepthRegistration::CImpl>& RegistrationCache() {
    // One cache for the whole process, created at the first call; C++ makes that initialisation
    // thread-safe.
    static Processing::CKeyedCache<CDepthRegistration::CImpl> cache(
        CDepthRegistration::REGISTRATION_CACHE_CAPACITY);
    return cache;
}

std::shared_ptr<CDepthRegistration::CImpl> Build(const CCameraModel& depthCamera, const CStereoPose& pose,
                                                 const CCameraModel& colourCamera) {
    // The sizes are checked before anything is allocated, since the ray tables grow with width
    // times height.
    RequireImageSize(COMPONENT, depthCamera.width, depthCamera.height, "the depth image");
    RequireImageSize(COMPONENT, colourCamera.width, colourCamera.height, "the colour image");
    RequireFinitePose(COMPONENT, pose);
    // Checks both cameras' parameters before the long loop.
    double probe[2] = {0.0, 0.0};
    // A point on the optical axis, in front of the camera. The projected position is not used
    // afterwards.
    double point[3] = {0.0, 0.0, 1.0};
    CLens::Project(colourCamera, point, 1, probe);
    auto impl = std::make_shared<CDepthRegistration::CImpl>();
    impl->depth = depthCamera;
    impl->colour = colourCamera;
    // The rotation is not stored: it is already worked into the rays, so the translation is all
    // that remains to be applied per point.
    std::copy(pose.translation, pose.translation + 3, impl->translationMm);
    const uint32_t width = depthCamera.width;
    const size_t count = size_t(width) * depthCamera.height;
    impl->rayX.resize(count);
    impl->rayY.resize(count);
    impl->rayZ.resize(count);
    // Interleaved x, y pairs for a single row, reused for each row so that the double-precision
    // working memory stays small.
    std::vector<double> pixels(2 * size_t(width));
    std::vector<double> normalised(2 * size_t(width));
    for (uint32_t v = 0; v < depthCamera.height; ++v) {
        for (uint32_t u = 0; u < width; ++u) {
            pixels[2 * u] = u;
            pixels[2 * u + 1] = v;
        }
        CLens::Deproject(depthCamera, pixels.data(), width, normalised.data());
        for (uint32_t u = 0; u < width; ++u) {
            // With z = 1 the ray scales by depth along the optical axis, not by distance along the
            // ray. Under an identity rotation, normalised (0.5, 0) at depth 1000 gives the point
            // (500, 0, 1000).
            const double ray[3] = {normalised[2 * u], normalised[2 * u + 1], 1.0};
            double turned[3];
            Processing::Apply(pose.rotation, ray, turned);
            const size_t i = size_t(v) * width + u;
            // Narrowed to float only after lens and rotation were computed in double; the
            // per-image loop then runs in float throughout.
            impl->rayX[i] = float(turned[0]);
            impl->rayY[i] = float(turned[1]);
            impl->rayZ[i] = float(turned[2]);
        }
    }
    return impl;
}

const CDepthRegistration::CImpl& Implementation(
    const std::shared_ptr<const CDepthRegistration::CImpl>& impl) {
    // Reached when a default-constructed registration is used. The reference returned below stays
    // valid only while some shared pointer still owns the state.
    if (!impl) {
        throw std::logic_error(std::string(COMPONENT) + ": the registration is empty (it was never built)");
    }
    return *impl;
}

// One row of depth pixels to colour pixel positions and colour-camera depths, with no branch so that the
// compiler vectorises it; invalid and behind-the-camera pixels are sorted out by the caller. Distorted
// selects the lens formula at compile time: a distortion-free colour camera skips it.
template <bool Distorted>
void ProjectRow(const CDepthRegistration::CImpl& r, size_t first, uint32_t width,
                const uint16_t* __restrict depth, const float* t, float* __restrict columns,
                float* __restrict rows, float* __restrict depths) {
    // The coefficients are copied into local floats once per row, so the loop reads no doubles and
    // converts nothing.
    const CCameraModel& c = r.colour;
    const float fx = float(c.fx), fy = float(c.fy), cx = float(c.cx), cy = float(c.cy), skew = float(c.skew);
    const float k1 = float(c.k[0]), k2 = float(c.k[1]), p1 = float(c.k[2]), p2 = float(c.k[3]);
    const float k3 = float(c.k[4]), k4 = float(c.k[5]), k5 = float(c.k[6]), k6 = float(c.k[7]);
    const float* __restrict rx = r.rayX.data() + first;
    const float* __restrict ry = r.rayY.data() + first;
    const float* __restrict rz = r.rayZ.data() + first;
    // Copies: the outputs are floats too, and a store through them could otherwise change t.
    const float tx = t[0], ty = t[1], tz = t[2];
    for (uint32_t u = 0; u < width; ++u) {
        const float z = float(depth[u]);
        // depth, tx, ty and tz must be in the same unit. The unit then cancels in X / Z and Y / Z,
        // and Z comes out in the depth image's own unit.
        const float X = z * rx[u] + tx;
        const float Y = z * ry[u] + ty;
        const float Z = z * rz[u] + tz;
        const float inverse = 1.0f / Z;  // infinite for z = 0: the caller skips such pixels
        float x = X * inverse;
        float y = Y * inverse;
        if (Distorted) {
            // The same formula as Distort in LensMath.h, written out here in float; a change to
            // one must be made in the other, or registration and the other users of the lens will
            // disagree.
            const float r2 = x * x + y * y;
            const float radial =
                (1.0f + ((k3 * r2 + k2) * r2 + k1) * r2) / (1.0f + ((k6 * r2 + k5) * r2 + k4) * r2);
            const float xd = x * radial + 2.0f * p1 * x * y + p2 * (r2 + 2.0f * x * x);
            const float yd = y * radial + p1 * (r2 + 2.0f * y * y) + 2.0f * p2 * x * y;
            x = xd;
            y = yd;
        }
        columns[u] = fx * x + skew * y + cx;
        rows[u] = fy * y + cy;
        depths[u] = Z;
    }
}

// The nearest pixel of a position, when it lies in the image (pixel centres at integers).
inline bool PixelOf(float column, float row, uint32_t width, uint32_t height, uint32_t& u, uint32_t& v) {
    // Written as a negated "inside" test so that NaN, which fails each comparison, is refused
    // before the casts below. At width 640, column 639.4 gives pixel 639, while 639.5 is outside.
    if (!(column >= -0.5f && row >= -0.5f && column < float(width) - 0.5f && row < float(height) - 0.5f)) {
        return false;
    }
    // Adding 0.5 and truncating rounds to the nearest pixel, as the sum is not negative here. The
    // clamp covers float rounding: in an image one pixel wide, 0.49999997 passes the test, yet
    // adding 0.5 rounds up to 1.0.
    u = std::min(uint32_t(column + 0.5f), width - 1);
    v = std::min(uint32_t(row + 0.5f), height - 1);
    return true;
}

// A colour-camera depth as a frame value; 0 when it rounds to 0 or beyond what 16 bits hold.
inline uint16_t DepthValue(float z) { return z >= 0.5f && z < 65535.5f ? uint16_t(z + 0.5f) : 0; }

// Settles several points landing on one pixel: the smallest depth wins, whatever the order of
// arrival. 0 marks a pixel without depth, so callers must not pass z = 0; it would count as
// nearest and erase a stored value.
inline void KeepNearest(uint16_t* registered, size_t index, uint16_t z) {
    const uint16_t old = registered[index];
    if (old == 0 || z < old) {
        registered[index] = z;
    }
}

// Runs f(u, v, column, row, z) for every valid depth pixel, row by row.
template <typename PerPoint>
void ForEachPoint(const CDepthRegistration::CImpl& r, const uint16_t* depth, double metresPerDepthUnit,
                  PerPoint perPoint) {
    // The negated comparison also catches NaN; infinity needs the second test.
    if (!(metresPerDepthUnit > 0.0) || !std::isfinite(metresPerDepthUnit)) {
        Refuse(COMPONENT,
               "the depth unit " + std::to_string(metresPerDepthUnit) + " m is not a positive finite number");
    }
    // Scales the translation rather than every depth, so one set of rays serves any depth unit.
    // With 0.0001 m per unit this is 10, and a 50 mm offset becomes 500 units.
    const double unitsPerMm = 0.001 / metresPerDepthUnit;
    const float t[3] = {float(r.translationMm[0] * unitsPerMm), float(r.translationMm[1] * unitsPerMm),
                        float(r.translationMm[2] * unitsPerMm)};
    const uint32_t width = r.depth.width;
    std::vector<float> columns(width);
    std::vector<float> rows(width);
    std::vector<float> depths(width);
    // Decided once per image; the row loop itself carries no test of the lens model.
    const bool distorted = r.colour.distortion != EDistortionModel::eNone;
    for (uint32_t v = 0; v < r.depth.height; ++v) {
        const size_t first = size_t(v) * width;
        const uint16_t* row = depth + first;
        if (distorted) {
            ProjectRow<true>(r, first, width, row, t, columns.data(), rows.data(), depths.data());
        } else {
            ProjectRow<false>(r, first, width, row, t, columns.data(), rows.data(), depths.data());
        }
        for (uint32_t u = 0; u < width; ++u) {
            // Both tests are needed. A pixel of depth 0 would otherwise appear at the translation
            // itself, with a positive depth if that points forward, and a point behind the camera
            // would project mirrored to a plausible position.
            if (row[u] != 0 && depths[u] > 0.0f) {
                perPoint(u, v, columns[u], rows[u], depths[u]);
            }
        }
    }
}

// DepthScale counts units per metre, so 1000 gives 0.001 m and 10000 gives 0.0001 m. A frame
// without the tag is taken to be in millimetres.
double MetresPerDepthUnit(const CTiffFile::CMetaData& meta) {
    if (!meta.DepthScale.IsSet()) {
        return 0.001;
    }
    if (meta.DepthScale.mValue == 0) {
        Fail(COMPONENT, "the depth frame's DepthScale is 0 (depth units per metre must be positive)");
    }
    return 1.0 / meta.DepthScale.mValue;
}

// The byte count must match exactly: later code indexes pixels as v * width + u, so rows with
// padding are refused as well as short buffers.
void RequireFrame(const CFrameBuffer& frame, uint32_t bytesPerPixel, const char* what) {
    if (frame.width == 0 || frame.height == 0 ||
        frame.pixels.size() != size_t(frame.width) * frame.height * bytesPerPixel) {
        Fail(COMPONENT, std::string("the ") + what + " frame's " + std::to_string(frame.pixels.size()) +
                            " bytes do not make " + std::to_string(frame.width) + " x " +
                            std::to_string(frame.height) + " pixels of " + std::to_string(bytesPerPixel) +
                            " bytes");
    }
}

void RequireDepthFrame(const CFrameBuffer& depth) {
    if (!CPointCloud::IsDepthFormat(depth.format)) {
        Fail(COMPONENT,
             "the frame to register is of format " + std::to_string(static_cast<uint32_t>(depth.format)) +
                 ", not a depth format (Depth, DepthA0 or DepthB0); convert disparity to depth first");
    }
    RequireFrame(depth, 2, "depth");
}

// Gives the bytes per pixel. The channel order does not matter, because a pixel's bytes are copied
// together and the output keeps the input's format.
uint32_t ColourChannels(CTiffFile::ETiffFormat format) {
    switch (format) {
        case CTiffFile::eRGB:
        case CTiffFile::eBGR:
            return 3;
        case CTiffFile::eRGBA:
        case CTiffFile::eBGRA:
            return 4;
        case CTiffFile::eY8:
            return 1;
        default:
            // Fail does not return, so this path needs no return value.
            Fail(COMPONENT, "the colour frame is of format " + std::to_string(static_cast<uint32_t>(format)) +
                                " (RGB, BGR, RGBA, BGRA or Y8 can be registered)");
    }
}

// Joins the bytes low first, independent of the host's byte order and of the buffer's alignment:
// 0xE8, 0x03 becomes 1000. RequireDepthFrame must have run first, so that the values fill the
// whole image.
std::vector<uint16_t> Values(const CFrameBuffer& frame) {
    std::vector<uint16_t> values(frame.pixels.size() / 2);
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = uint16_t(frame.pixels[2 * i] | (frame.pixels[2 * i + 1] << 8));
    }
    return values;
}

}  // namespace

CDepthRegistration::CDepthRegistration() = default;

// Builds its own rays each time; Cached is the way to share them between calls.
CDepthRegistration::CDepthRegistration(const CCameraModel& depthCamera, const CStereoPose& depthToColour,
                                       const CCameraModel& colourCamera)
    : mImpl(Build(depthCamera, depthToColour, colourCamera)) {}

CDepthRegistration CDepthRegistration::Cached(const CCalibrationData& calibration, int32_t depthSensor,
                                              int32_t colourSensor, uint32_t depthWidth, uint32_t depthHeight,
                                              uint32_t colourWidth, uint32_t colourHeight,
                                              bool undistortedDepth) {
    // Refused here because the sizes go into the camera scaling before Build can check them.
    if (depthWidth == 0 || depthHeight == 0 || colourWidth == 0 || colourHeight == 0) {
        Refuse(COMPONENT, "frame sizes must not be 0");
    }
    CCameraModel depth =
        CLens::ScaledCamera(CLens::CameraFromCalibration(calibration, depthSensor), depthWidth, depthHeight);
    // Pixels of an already undistorted image must not have the lens removed a second time, so the
    // depth camera is reduced to focal lengths and centre.
    if (undistortedDepth) {
        depth.distortion = EDistortionModel::eNone;
        std::fill(std::begin(depth.k), std::end(depth.k), 0.0);
        depth.skew = 0.0;
    }
    const CCameraModel colour = CLens::ScaledCamera(CLens::CameraFromCalibration(calibration, colourSensor),
                                                    colourWidth, colourHeight);
    const CStereoPose pose = CLens::PoseBetween(calibration, depthSensor, colourSensor);
    // Keyed by the final cameras and pose, the very inputs of Build, so scaling and the
    // undistortedDepth choice are already reflected in what is appended.
    CacheKey key;
    AppendCamera(key, depth);
    AppendCamera(key, colour);
    AppendPose(key, pose);
    CDepthRegistration registration;
    registration.mImpl = RegistrationCache().Get(key, [&] { return Build(depth, pose, colour); });
    return registration;
}

const CCameraModel& CDepthRegistration::DepthCamera() const { return Implementation(mImpl).depth; }

const CCameraModel& CDepthRegistration::ColourCamera() const { return Implementation(mImpl).colour; }

// depth must hold the depth camera's pixel count and registered the colour camera's. The output
// keeps the input's depth unit, and the values are depths as seen from the colour camera.
void CDepthRegistration::DepthToColour(const uint16_t* depth, double metresPerDepthUnit, uint16_t* registered,
                                       const CRegistrationOptions& options) const {
    const CImpl& r = Implementation(mImpl);
    const uint32_t width = r.colour.width;
    const uint32_t height = r.colour.height;
    // Pixels that no point reaches stay 0, and KeepNearest relies on 0 meaning empty.
    std::fill(registered, registered + size_t(width) * height, uint16_t(0));
    if (!options.splat) {
        ForEachPoint(r, depth, metresPerDepthUnit, [&](uint32_t, uint32_t, float column, float row, float z) {
            uint32_t u = 0;
            uint32_t v = 0;
            const uint16_t value = DepthValue(z);
            if (value != 0 && PixelOf(column, row, width, height, u, v)) {
                KeepNearest(registered, size_t(v) * width + u, value);
            }
        });
        return;
    }
    // The splat covers the 2x2 pixels whose centres surround the point's position, so that a surface
    // grows by half a pixel on every side rather than by a whole pixel on two of them.
    ForEachPoint(r, depth, metresPerDepthUnit, [&](uint32_t, uint32_t, float column, float row, float z) {
        const uint16_t value = DepthValue(z);
        // Wider than the test in PixelOf, since a point up to one pixel outside still has a
        // neighbour inside. It also stops NaN before the integer casts.
        if (value == 0 || !(column > -1.0f && row > -1.0f && column < float(width) && row < float(height))) {
            return;
        }
        // floor rather than truncation: column -0.3 must give -1, covering columns -1 and 0, of
        // which the loop keeps 0. Column 10.3 covers 10 and 11.
        const int64_t left = int64_t(std::floor(column));
        const int64_t top = int64_t(std::floor(row));
        // Signed 64-bit bounds let -1 be clipped to 0 instead of wrapping round to a huge unsigned
        // index.
        for (int64_t v = std::max<int64_t>(top, 0); v <= std::min<int64_t>(top + 1, height - 1); ++v) {
            for (int64_t u = std::max<int64_t>(left, 0); u <= std::min<int64_t>(left + 1, width - 1); ++u) {
                KeepNearest(registered, size_t(v) * width + size_t(u), value);
            }
        }
    });
}

// Runs the lookup the other way: each depth pixel fetches the colour at its projected position. As
// each writes only its own output pixel, no nearest-depth contest is needed here.
void CDepthRegistration::ColourToDepth(const uint16_t* depth, double metresPerDepthUnit,
                                       const uint8_t* colour, uint32_t channels, uint8_t* coloured) const {
    const CImpl& r = Implementation(mImpl);
    // Checked before the fill, whose length depends on the channel count.
    if (channels < 1 || channels > 4) {
        Refuse(COMPONENT,
               "colour pixels of " + std::to_string(channels) + " channels (1 to 4 can be sampled)");
    }
    const uint32_t width = r.colour.width;
    const uint32_t height = r.colour.height;
    // Depth pixels without a value, or that project outside the colour image, stay 0 in all
    // channels, alpha included.
    std::fill(coloured, coloured + size_t(r.depth.width) * r.depth.height * channels, uint8_t(0));
    ForEachPoint(r, depth, metresPerDepthUnit, [&](uint32_t du, uint32_t dv, float column, float row, float) {
        uint32_t u = 0;
        uint32_t v = 0;
        if (!PixelOf(column, row, width, height, u, v)) {
            return;
        }
        const uint8_t* from = colour + (size_t(v) * width + u) * channels;
        uint8_t* to = coloured + (size_t(dv) * r.depth.width + du) * channels;
        std::copy(from, from + channels, to);
    });
}

CFrameBuffer CDepthRegistration::DepthToColourFrame(const CCalibrationData& calibration, int32_t depthSensor,
                                                    int32_t colourSensor, const CFrameBuffer& depth,
                                                    uint32_t colourWidth, uint32_t colourHeight,
                                                    bool undistortedDepth,
                                                    const CRegistrationOptions& options) {
    // Comes first because the frame's width and height choose the registration, and Values needs a
    // complete buffer.
    RequireDepthFrame(depth);
    const CDepthRegistration registration = Cached(calibration, depthSensor, colourSensor, depth.width,
                                                   depth.height, colourWidth, colourHeight, undistortedDepth);
    const std::vector<uint16_t> values = Values(depth);
    // Allocated after Cached, so sizes that Build refuses never reach this line.
    std::vector<uint16_t> registered(size_t(colourWidth) * colourHeight);
    registration.DepthToColour(values.data(), MetresPerDepthUnit(depth.meta), registered.data(), options);
    CFrameBuffer result;
    result.width = colourWidth;
    result.height = colourHeight;
    result.format = depth.format;
    // The copied metadata keeps DepthScale, which still holds because the registered depths are in
    // the same unit.
    result.meta = depth.meta;
    result.pixels.resize(registered.size() * 2);
    for (size_t i = 0; i < registered.size(); ++i) {
        // Low byte first, the reverse of Values.
        result.pixels[2 * i] = uint8_t(registered[i] & 0xFF);
        result.pixels[2 * i + 1] = uint8_t(registered[i] >> 8);
    }
    const CCameraModel& camera = registration.ColourCamera();
    // The image now has the colour camera's geometry, so the depth camera's focal lengths and
    // centre are overwritten with the colour camera's, scaled to the requested size.
    result.meta.OpticalFocalLenLeft = CTiffFile::DoublePair(camera.fx, camera.fy);
    result.meta.OpticalCenterLeft = CTiffFile::DoublePair(camera.cx, camera.cy);
    return result;
}

CFrameBuffer CDepthRegistration::ColourToDepthFrame(const CCalibrationData& calibration, int32_t depthSensor,
                                                    int32_t colourSensor, const CFrameBuffer& depth,
                                                    const CFrameBuffer& colour, bool undistortedDepth) {
    RequireDepthFrame(depth);
    // The channel count comes first, as the size check of the colour frame depends on it.
    const uint32_t channels = ColourChannels(colour.format);
    RequireFrame(colour, channels, "colour");
    const CDepthRegistration registration =
        Cached(calibration, depthSensor, colourSensor, depth.width, depth.height, colour.width, colour.height,
               undistortedDepth);
    const std::vector<uint16_t> values = Values(depth);
    CFrameBuffer result;
    result.width = depth.width;
    result.height = depth.height;
    result.format = colour.format;
    // The result lies on the depth camera's pixel grid, so it carries the depth frame's metadata
    // although its pixels are colours.
    result.meta = depth.meta;
    result.pixels.resize(size_t(depth.width) * depth.height * channels);
    registration.ColourToDepth(values.data(), MetresPerDepthUnit(depth.meta), colour.pixels.data(), channels,
                               result.pixels.data());
    return result;
}

}  // namespace TovCommon
