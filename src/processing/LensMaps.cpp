// Remap tables: built once per camera, size and options, applied per frame.
#include <TovCommon/Lens.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "processing/KeyedCache.h"
#include "processing/LensMath.h"

namespace TovCommon {

// The float maps are kept for callers who compare them or hand them to other libraries; applying a map
// uses only the integer tables, which need no rounding or bounds test per pixel.
struct CRemapMap::CImpl {
    // Weights in 128ths per axis, multiplied out: four products of at most 16384 that sum to 16384, so
    // that even a 16-bit sample's blend fits 32 bits. (OpenCV weighs in 32nds.)
    struct CBilinearTap {
        int32_t index;        // top-left source pixel; -1: outside the source
        uint16_t weights[4];  // top left, top right, bottom left, bottom right
    };
    // The table entries are offsets into an image of exactly this width, so Apply refuses a source
    // of another size.
    uint32_t sourceWidth = 0;
    uint32_t sourceHeight = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // Source position for each output pixel, row by row. Positions may lie outside the source; the
    // tables below are where that gets decided.
    std::vector<float> mapX;
    std::vector<float> mapY;
    std::vector<int32_t> nearest;  // source pixel index; -1: outside the source
    // Filled together with the nearest table, so one cached map serves both kinds of interpolation
    // and the cache key need not name one.
    std::vector<CBilinearTap> bilinear;
    CCameraModel output;
};

namespace {

using namespace Processing;

const char* const COMPONENT = "lens map";

// One cache for undistortion and rectification maps, created on first use. The language makes the
// initialisation of a local static run once even when several threads arrive together, and the
// cache's own mutex covers the calls after that.
Processing::CKeyedCache<CRemapMap::CImpl>& MapCache() {
    static Processing::CKeyedCache<CRemapMap::CImpl> cache(CLens::MAP_CACHE_CAPACITY);
    return cache;
}

// Derives both integer tables from mapX and mapY, which must already be filled along with the
// sizes.
void FillTables(CRemapMap::CImpl& map) {
    const size_t count = size_t(map.width) * map.height;
    map.nearest.resize(count);
    map.bilinear.resize(count);
    const int64_t sw = map.sourceWidth;
    const int64_t sh = map.sourceHeight;
    for (size_t i = 0; i < count; ++i) {
        const float x = map.mapX[i];
        const float y = map.mapY[i];
        // Nearest rounds half to even, as cv::remap does with float maps.
        const long nx = std::isfinite(x) ? std::lrint(std::max(-2.0f, std::min(x, float(sw) + 1))) : -1;
        // Clamping before the rounding keeps huge positions within the range of long. The limits
        // themselves lie outside the image, so clamping never moves a position into it: for 480
        // rows, y = 1e12 becomes 481 and is still rejected below. NaN and infinity go straight to
        // -1.
        const long ny = std::isfinite(y) ? std::lrint(std::max(-2.0f, std::min(y, float(sh) + 1))) : -1;
        map.nearest[i] = nx >= 0 && nx < sw && ny >= 0 && ny < sh ? int32_t(ny * sw + nx) : -1;
        CRemapMap::CImpl::CBilinearTap& tap = map.bilinear[i];
        // Bilinear sampling needs the position between pixel centres, so its border is tighter
        // than the nearest table's: x = -0.4 rounds to column 0 there but counts as outside here.
        // The negated form also sends NaN to the outside branch.
        if (!(x >= 0.0f && x <= float(sw - 1) && y >= 0.0f && y <= float(sh - 1))) {
            tap = {-1, {0, 0, 0, 0}};
            continue;
        }
        // The last column and row blend with a weight of 256 on their left or upper neighbour's partner,
        // so that the four taps always lie inside the source.
        const int64_t x0 = std::min<int64_t>(int64_t(x), std::max<int64_t>(sw - 2, 0));
        // Truncation finds the upper tap, held back one row so that the lower one exists. With 480
        // rows, y = 479 gives y0 = 478 and wy = 128, which puts the whole weight on row 479. A
        // source one row high would give -1, hence the inner max with 0.
        const int64_t y0 = std::min<int64_t>(int64_t(y), std::max<int64_t>(sh - 2, 0));
        tap.index = int32_t(y0 * sw + x0);
        // The fraction in 128ths, from 0 to 128 inclusive. x = 10.25 and y = 5.5 give wx = 32 and
        // wy = 64, and so the weights 6144, 2048, 6144 and 2048, which add up to 16384. Since they
        // are products of complementary pairs, the sum is exact however the fractions were
        // rounded.
        const uint32_t wx = uint32_t(std::lrint((x - float(x0)) * 128.0f));
        const uint32_t wy = uint32_t(std::lrint((y - float(y0)) * 128.0f));
        tap.weights[0] = uint16_t((128 - wx) * (128 - wy));
        tap.weights[1] = uint16_t(wx * (128 - wy));
        tap.weights[2] = uint16_t((128 - wx) * wy);
        tap.weights[3] = uint16_t(wx * wy);
    }
}

// cv::initUndistortRectifyMap: the output pixel (u, v) is the ray inverse(K_out R) (u, v, 1), which the
// source camera's lens projects to the map's position.
std::shared_ptr<CRemapMap::CImpl> BuildMap(const CCameraModel& source, const Matrix3& rotation,
                                           const CCameraModel& output) {
    RequireImageSize(COMPONENT, source.width, source.height, "a source image");
    RequireImageSize(COMPONENT, output.width, output.height, "an output image");
    // Only the pinhole part of the output camera enters here; its distortion model and
    // coefficients are not applied. The rotation takes rays of the source camera into the output
    // camera's frame, so the inverse of the product leads from an output pixel back to a source
    // ray.
    const Matrix3 k = {{output.fx, output.skew, output.cx}, {0.0, output.fy, output.cy}, {0.0, 0.0, 1.0}};
    Matrix3 kr;
    Multiply(k, rotation, kr);
    Matrix3 inverse;
    // Fails for a singular product, for example when the output camera has a zero focal length.
    if (!Invert(kr, inverse)) {
        Refuse(COMPONENT, "the output camera and rotation cannot be inverted");
    }
    auto map = std::make_shared<CRemapMap::CImpl>();
    map->sourceWidth = source.width;
    map->sourceHeight = source.height;
    map->width = output.width;
    map->height = output.height;
    map->output = output;
    const size_t count = size_t(output.width) * output.height;
    map->mapX.resize(count);
    map->mapY.resize(count);
    for (uint32_t v = 0; v < output.height; ++v) {
        float* mapX = map->mapX.data() + size_t(v) * output.width;
        float* mapY = map->mapY.data() + size_t(v) * output.width;
        for (uint32_t u = 0; u < output.width; ++u) {
            const double X = inverse[0][0] * u + inverse[0][1] * v + inverse[0][2];
            const double Y = inverse[1][0] * u + inverse[1][1] * v + inverse[1][2];
            const double W = inverse[2][0] * u + inverse[2][1] * v + inverse[2][2];
            // Dividing by a negative W would mirror a ray from behind the camera into the image.
            // The marker -1 falls outside for both tables, and a NaN W is caught as well.
            if (!(W > 0.0)) {
                mapX[u] = mapY[u] = -1.0f;  // behind the camera: outside the source
                continue;
            }
            double xd = 0.0;
            double yd = 0.0;
            // The source lens is applied forwards, so building a map needs no iterative
            // undistortion. Without distortion, with fx = 500 and cx = 320 on both cameras and no
            // rotation, output column 420 gives X / W = 0.2 and maps back to 420.
            Distort(source, X / W, Y / W, xd, yd);
            mapX[u] = float(source.fx * xd + source.skew * yd + source.cx);
            mapY[u] = float(source.fy * yd + source.cy);
        }
    }
    FillTables(*map);
    return map;
}

// The ideal camera an undistorted image belongs to: the same focal lengths and centre without
// distortion or skew, scaled to the requested size. A zero in the options keeps that side alone,
// so a width of 640 with height 0 on a 1280 x 720 camera gives 640 x 720 with fx halved and fy
// unchanged.
CCameraModel UndistortedCamera(const CCameraModel& camera, const CMapOptions& options) {
    CCameraModel output = camera;
    output.distortion = EDistortionModel::eNone;
    std::fill(std::begin(output.k), std::end(output.k), 0.0);
    output.skew = 0.0;
    const uint32_t width = options.width != 0 ? options.width : camera.width;
    const uint32_t height = options.height != 0 ? options.height : camera.height;
    return CLens::ScaledCamera(output, width, height);
}

// Copies whole pixels as opaque blocks, so only the pixel's size in bytes matters, not its
// channels. Pixels outside the source become zero.
template <typename Pixel>
void ApplyNearest(const std::vector<int32_t>& table, const void* source, void* destination) {
    const Pixel* in = static_cast<const Pixel*>(source);
    Pixel* out = static_cast<Pixel*>(destination);
    const int32_t* index = table.data();
    const size_t count = table.size();
    for (size_t i = 0; i < count; ++i) {
        out[i] = index[i] >= 0 ? in[index[i]] : Pixel{};
    }
}

// Stands in for pixels of 3 and 6 bytes, which have no integer type of their size. An array of
// bytes needs no alignment or padding, so consecutive elements lie as closely as the pixels do.
template <size_t Bytes>
struct CBytes {
    unsigned char bytes[Bytes];
};

template <typename Sample, int Channels>
void ApplyBilinear(const CRemapMap::CImpl& map, const void* source, void* destination) {
    const Sample* in = static_cast<const Sample*>(source);
    Sample* out = static_cast<Sample*>(destination);
    // In a source one pixel wide or high there is no neighbour to read, so the step becomes zero
    // and the taps fall on the same pixel instead of past the end.
    const size_t stepX = map.sourceWidth > 1 ? Channels : 0;
    const size_t stepY = map.sourceHeight > 1 ? size_t(map.sourceWidth) * Channels : 0;
    const size_t count = map.bilinear.size();
    for (size_t i = 0; i < count; ++i, out += Channels) {
        const CRemapMap::CImpl::CBilinearTap& tap = map.bilinear[i];
        if (tap.index < 0) {
            for (int c = 0; c < Channels; ++c) {
                out[c] = 0;
            }
            continue;
        }
        const Sample* p = in + size_t(tap.index) * Channels;
        const uint32_t w0 = tap.weights[0], w1 = tap.weights[1], w2 = tap.weights[2], w3 = tap.weights[3];
        for (int c = 0; c < Channels; ++c) {
            // Unsigned 32-bit arithmetic is enough: the largest 16-bit case is 65535 * 16384 +
            // 8192 = 1073733632.
            const uint32_t sum =
                p[c] * w0 + p[c + stepX] * w1 + p[c + stepY] * w2 + p[c + stepY + stepX] * w3;
            // Divides by the weights' sum of 16384, with half of it added to round to nearest.
            // Samples of 100 on the left and 200 on the right, with the weights 6144, 2048, 6144
            // and 2048, sum to 2048000 and give 125.
            out[c] = Sample((sum + 8192) >> 14);
        }
    }
}

// Turns the channel count into a template argument, so the inner loops have a fixed length. The
// default branch takes anything else as four channels, which is why Apply checks the range from 1
// to 4 first.
template <typename Sample>
void ApplyBilinearChannels(const CRemapMap::CImpl& map, uint32_t channels, const void* source,
                           void* destination) {
    switch (channels) {
        case 1:
            return ApplyBilinear<Sample, 1>(map, source, destination);
        case 2:
            return ApplyBilinear<Sample, 2>(map, source, destination);
        case 3:
            return ApplyBilinear<Sample, 3>(map, source, destination);
        default:
            return ApplyBilinear<Sample, 4>(map, source, destination);
    }
}

// Gives the accessors and Apply a clear exception for a default-constructed map. The size getters
// do not go through here and report 0 for such a map instead.
CRemapMap::CImpl const& Implementation(const std::shared_ptr<const CRemapMap::CImpl>& impl) {
    if (!impl) {
        throw std::logic_error(std::string(COMPONENT) + ": the map is empty (it was never built)");
    }
    return *impl;
}

// The layout of a format's pixels as a map samples them: channels of bytesPerSample bytes.
void LayoutOf(CTiffFile::ETiffFormat format, uint32_t& channels, uint32_t& bytesPerSample) {
    bytesPerSample = 1;
    switch (format) {
        case CTiffFile::eRGB:
        case CTiffFile::eBGR:
            channels = 3;
            return;
        case CTiffFile::eRGBA:
        case CTiffFile::eBGRA:
            channels = 4;
            return;
        case CTiffFile::eY8:
            channels = 1;
            return;
        // Reached by depth, disparity and eY frames, one sample of two bytes each. Other formats
        // would land here too, so UndistortFrame has DefaultInterpolation reject them before
        // asking for the layout.
        default:
            channels = 1;
            bytesPerSample = 2;
    }
}

// Starts a cache key; the callers append cameras and pose. The kind is 1 for undistortion, 2 for
// the lower-numbered sensor of a pair and 3 for the higher one. Two identical cameras would
// otherwise give both halves of a pair the same key, although their rotations differ.
CacheKey KeyOf(int kind, const CMapOptions& options, uint32_t sourceWidth, uint32_t sourceHeight) {
    return {double(kind), double(options.width), double(options.height), double(sourceWidth),
            double(sourceHeight)};
}

// The calibration may have been made at another resolution than the frame's, so the camera is
// scaled to the frame before a map is built from it.
CCameraModel FrameCamera(const CCalibrationData& calibration, int32_t sensor, uint32_t width,
                         uint32_t height) {
    RequireImageSize(COMPONENT, width, height, "a source image");
    return CLens::ScaledCamera(CLens::CameraFromCalibration(calibration, sensor), width, height);
}

}  // namespace

CRemapMap::CRemapMap() = default;

uint32_t CRemapMap::SourceWidth() const { return mImpl ? mImpl->sourceWidth : 0; }
uint32_t CRemapMap::SourceHeight() const { return mImpl ? mImpl->sourceHeight : 0; }
uint32_t CRemapMap::Width() const { return mImpl ? mImpl->width : 0; }
uint32_t CRemapMap::Height() const { return mImpl ? mImpl->height : 0; }
const std::vector<float>& CRemapMap::MapX() const { return Implementation(mImpl).mapX; }
const std::vector<float>& CRemapMap::MapY() const { return Implementation(mImpl).mapY; }
const CCameraModel& CRemapMap::OutputCamera() const { return Implementation(mImpl).output; }

// Expects rows packed without padding. The destination must hold Width() x Height() pixels of the
// same layout as the source; neither buffer's length can be checked here. The two must not
// overlap, since source pixels are read in arbitrary order while the output is being written.
void CRemapMap::Apply(const void* source, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t channels,
                      uint32_t bytesPerSample, EInterpolation interpolation, void* destination) const {
    const CImpl& map = Implementation(mImpl);
    if (sourceWidth != map.sourceWidth || sourceHeight != map.sourceHeight) {
        Refuse(COMPONENT, "the image is " + std::to_string(sourceWidth) + " x " +
                              std::to_string(sourceHeight) + " pixels, the map was built for " +
                              std::to_string(map.sourceWidth) + " x " + std::to_string(map.sourceHeight));
    }
    if (channels < 1 || channels > 4 || (bytesPerSample != 1 && bytesPerSample != 2)) {
        Refuse(COMPONENT, "cannot remap pixels of " + std::to_string(channels) + " channels of " +
                              std::to_string(bytesPerSample) + " bytes (1 to 4 channels of 1 or 2 bytes)");
    }
    if (interpolation == EInterpolation::eBilinear) {
        if (bytesPerSample == 1) {
            ApplyBilinearChannels<uint8_t>(map, channels, source, destination);
        } else {
            ApplyBilinearChannels<uint16_t>(map, channels, source, destination);
        }
        return;
    }
    if (interpolation != EInterpolation::eNearest) {
        Refuse(COMPONENT, "unknown interpolation " + std::to_string(static_cast<uint32_t>(interpolation)));
    }
    // Only the total size counts for copying: 4 bytes may be four channels of one byte or two
    // channels of two. After the checks above, the default can only be 8 bytes, four channels of
    // two.
    switch (channels * bytesPerSample) {
        case 1:
            return ApplyNearest<uint8_t>(map.nearest, source, destination);
        case 2:
            return ApplyNearest<uint16_t>(map.nearest, source, destination);
        case 3:
            return ApplyNearest<CBytes<3>>(map.nearest, source, destination);
        case 4:
            return ApplyNearest<uint32_t>(map.nearest, source, destination);
        case 6:
            return ApplyNearest<CBytes<6>>(map.nearest, source, destination);
        default:
            return ApplyNearest<uint64_t>(map.nearest, source, destination);
    }
}

// Builds a new map on each call; CachedUndistortionMap is the variant that reuses them.
CRemapMap CLens::UndistortionMap(const CCameraModel& camera, const CMapOptions& options) {
    const Matrix3 identity = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    CRemapMap map;
    map.mImpl = BuildMap(camera, identity, UndistortedCamera(camera, options));
    return map;
}

CRemapMap CLens::RectificationMap(const CCameraModel& camera, const double rotation[3][3],
                                  const CCameraModel& output) {
    Matrix3 r;
    // An array parameter arrives as a pointer to its rows, so it is copied into a real matrix for
    // BuildMap.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i][j] = rotation[i][j];
        }
    }
    CRemapMap map;
    map.mImpl = BuildMap(camera, r, output);
    return map;
}

// The key holds the camera's numbers, not the sensor's, so a changed calibration gets a new map
// without clearing the cache, and sensors with equal numbers share one. The returned map shares
// ownership of its tables and stays valid after the cache drops its entry.
CRemapMap CLens::CachedUndistortionMap(const CCalibrationData& calibration, int32_t sensor,
                                       uint32_t sourceWidth, uint32_t sourceHeight,
                                       const CMapOptions& options) {
    const CCameraModel camera = FrameCamera(calibration, sensor, sourceWidth, sourceHeight);
    CacheKey key = KeyOf(1, options, sourceWidth, sourceHeight);
    AppendCamera(key, camera);
    CRemapMap map;
    map.mImpl = MapCache().Get(key, [&] { return UndistortionMap(camera, options).mImpl; });
    return map;
}

// Orders the pair by sensor number, so both sensors get the same geometry whichever of them is
// asked about. In the result, rotation1 and rectified1 belong to the lower number. Nothing is
// cached: each call computes the rectification anew.
CStereoRectification CLens::RectifyPair(const CCalibrationData& calibration, int32_t sensor, int32_t partner,
                                        uint32_t sourceWidth, uint32_t sourceHeight,
                                        const CMapOptions& options) {
    if (sensor == partner) {
        Refuse(COMPONENT, "sensor " + std::to_string(sensor) + " cannot be rectified against itself");
    }
    const int32_t first = std::min(sensor, partner);
    const int32_t second = std::max(sensor, partner);
    return StereoRectify(FrameCamera(calibration, first, sourceWidth, sourceHeight),
                         FrameCamera(calibration, second, sourceWidth, sourceHeight),
                         PoseBetween(calibration, first, second), options);
}

// Gives the map for one half of a pair; the same call with sensor and partner swapped gives the
// matching other half. Cameras and pose are read from the calibration on each call, since the key
// is made of them.
CRemapMap CLens::CachedRectificationMap(const CCalibrationData& calibration, int32_t sensor, int32_t partner,
                                        uint32_t sourceWidth, uint32_t sourceHeight,
                                        const CMapOptions& options) {
    if (sensor == partner) {
        Refuse(COMPONENT, "sensor " + std::to_string(sensor) + " cannot be rectified against itself");
    }
    const bool isFirst = sensor < partner;
    const CCameraModel camera = FrameCamera(calibration, sensor, sourceWidth, sourceHeight);
    const CCameraModel other = FrameCamera(calibration, partner, sourceWidth, sourceHeight);
    const CStereoPose pose = PoseBetween(calibration, std::min(sensor, partner), std::max(sensor, partner));
    CacheKey key = KeyOf(isFirst ? 2 : 3, options, sourceWidth, sourceHeight);
    AppendCamera(key, camera);
    AppendCamera(key, other);
    AppendPose(key, pose);
    CRemapMap map;
    // The rectification is computed only on a miss. Capturing by reference is enough, because Get
    // runs the function before it returns. The cameras are put back in order of sensor number, to
    // match the direction of the pose.
    map.mImpl = MapCache().Get(key, [&] {
        const CStereoRectification rectification = isFirst ? StereoRectify(camera, other, pose, options)
                                                           : StereoRectify(other, camera, pose, options);
        return RectificationMap(camera, isFirst ? rectification.rotation1 : rectification.rotation2,
                                isFirst ? rectification.rectified1 : rectification.rectified2)
            .mImpl;
    });
    return map;
}

size_t CLens::MapCacheSize() { return MapCache().Size(); }

// Maps already handed out keep their tables through shared ownership; only later requests have to
// build again.
void CLens::ClearMapCache() { MapCache().Clear(); }

// Remaps a whole frame and rewrites its optical metadata to fit. A negative partner means
// undistortion alone, otherwise the frame is rectified against that sensor. The input frame is
// left untouched.
CFrameBuffer CLens::UndistortFrame(const CCalibrationData& calibration, int32_t sensor, int32_t partner,
                                   const CFrameBuffer& frame, EInterpolation interpolation,
                                   const CMapOptions& options) {
    // Comes first because DefaultInterpolation also fails for formats that cannot be remapped,
    // before any layout is assumed for them.
    if (DefaultInterpolation(frame.format) == EInterpolation::eNearest &&
        interpolation != EInterpolation::eNearest) {
        Refuse(COMPONENT,
               "depth and disparity frames are remapped with nearest sampling only (blending two "
               "depths makes a depth that was never measured)");
    }
    uint32_t channels = 0;
    uint32_t bytesPerSample = 0;
    LayoutOf(frame.format, channels, bytesPerSample);
    // Apply reads through a bare pointer, so this comparison is what keeps it within the frame's
    // buffer. Widening to size_t first keeps the product from wrapping at 32 bits.
    if (frame.pixels.size() != size_t(frame.width) * frame.height * channels * bytesPerSample) {
        Refuse(COMPONENT, "the frame's " + std::to_string(frame.pixels.size()) + " bytes do not make " +
                              std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                              " pixels of its format");
    }
    const CRemapMap map =
        partner < 0
            ? CachedUndistortionMap(calibration, sensor, frame.width, frame.height, options)
            : CachedRectificationMap(calibration, sensor, partner, frame.width, frame.height, options);
    CFrameBuffer result;
    result.width = map.Width();
    result.height = map.Height();
    result.format = frame.format;
    result.meta = frame.meta;
    result.pixels.resize(size_t(result.width) * result.height * channels * bytesPerSample);
    map.Apply(frame.pixels.data(), frame.width, frame.height, channels, bytesPerSample, interpolation,
              result.pixels.data());
    const CCameraModel& output = map.OutputCamera();
    // The Left fields describe the frame's own sensor, whether it is the lower or the higher
    // number of the pair; the Right fields below describe its partner.
    result.meta.OpticalFocalLenLeft = CTiffFile::DoublePair(output.fx, output.fy);
    result.meta.OpticalCenterLeft = CTiffFile::DoublePair(output.cx, output.cy);
    if (partner >= 0) {
        // The cached map knows only its own output camera, so the pair is computed again to get
        // the partner's camera and the baseline. That repeats the rectification for each frame,
        // but not the building of the tables.
        const CStereoRectification pair =
            RectifyPair(calibration, sensor, partner, frame.width, frame.height, options);
        const CCameraModel& other = sensor < partner ? pair.rectified2 : pair.rectified1;
        result.meta.OpticalFocalLenRight = CTiffFile::DoublePair(other.fx, other.fy);
        result.meta.OpticalCenterRight = CTiffFile::DoublePair(other.cx, other.cy);
        // The signed baseline depends on the order of the pair; the metadata gets its length only.
        result.meta.OpticalBaseline = std::fabs(pair.baselineMm);
    }
    return result;
}

}  // namespace TovCommon
