/*
 * Turns a depth or disparity frame into 3D points in metres, optionally gives them colours, and
 * stores them as PLY. The factory functions read or accept a frame, derive a projection from its
 * metadata or from a calibration, and hand both to FromPixels, which computes the points. A cloud
 * holds parallel vectors: entry i of the pixel indices says which pixel point i came from, and
 * colouring uses it to look up the same pixel in a second frame of equal size. Colouring therefore
 * comes after the points exist and before writing. Failures found here are thrown as
 * std::runtime_error.
 */
#include <TovCommon/PointCloud.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/BulkOutputSync.h"

namespace TovCommon {
namespace {

const char* const COMPONENT = "point cloud";

// Three packed floats, no padding. Both binary paths rely on it: WritePly passes the point array
// to the file directly, and ColouredBinaryBody copies 12 bytes per point.
static_assert(sizeof(CPointCloud::CPoint) == 12, "points are written to PLY files as they lie in memory");

// Throws std::runtime_error, the type FromFile and ColouriseFromFile catch to add the frame's
// path. Being noreturn, it can end a branch without a return or break after it.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(std::string(COMPONENT) + ": " + what);
}

// A frame as read from disk. It owns the pixel buffer and releases it with delete[].
struct CFrame {
    std::unique_ptr<unsigned char[]> pixels;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int bytesPerPixel = 0;
    CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
    CTiffFile::CMetaData meta;
};

CFrame ReadFrame(const std::string& path) {
    CFrame frame;
    unsigned char* buffer = nullptr;
    const int status = CTiffFile::Read(path, buffer, frame.width, frame.height, frame.bytesPerPixel,
                                       frame.format, frame.meta);
    // Ownership is taken before the status is checked, so a buffer handed back along with an error
    // is still freed when Fail throws.
    frame.pixels.reset(buffer);
    if (status != CTiffFile::eSuccess || buffer == nullptr || frame.format == CTiffFile::eDeprecatedRaw) {
        Fail("cannot read the frame " + path + " (status " + std::to_string(status) + ")");
    }
    return frame;
}

double Positive(double value, const std::string& what) {
    // Written as !(value > 0.0) rather than value <= 0.0 because comparisons with NaN are false:
    // this form refuses NaN together with zero and negative numbers. Infinity is left to isfinite.
    if (!(value > 0.0) || !std::isfinite(value)) {
        Fail(what + " is not a positive number (" + std::to_string(value) + ")");
    }
    return value;
}

// Returns a reference into the attribute, so the metadata must outlive the result. The tag serves
// only the error message.
template <typename T>
const T& Required(const CTiffFile::CMetaDataAttribute<T>& attribute, const std::string& tag) {
    if (!attribute.IsSet()) {
        Fail("the frame's metadata has no " + tag);
    }
    return attribute.mValue;
}

// Depth units per metre: DepthScale when the frame has it, millimetres otherwise.
double MetresPerDepthUnit(const CTiffFile::CMetaData& meta) {
    // The reciprocal turns units per metre into metres per unit: a DepthScale of 10000 gives
    // 0.0001, so a raw value of 15000 becomes 1.5 m. Without the tag the same value means 15 m.
    return meta.DepthScale.IsSet() ? 1.0 / Positive(meta.DepthScale.mValue, "DepthScale") : 0.001;
}

// Called before any projection is built or used, so that later code may treat "not a depth format"
// as "disparity".
void RequireDepthOrDisparity(CTiffFile::ETiffFormat format) {
    if (!CPointCloud::IsDepthFormat(format) && !CPointCloud::IsDisparityFormat(format)) {
        const std::string name = CTiffFile::FormatName(format);
        Fail("frames of format " + (name.empty() ? std::string("number") : name) + " (" +
             std::to_string(static_cast<uint32_t>(format)) + ") carry neither depth nor disparity");
    }
}

void RequireFinite(double value, const std::string& what) {
    if (!std::isfinite(value)) {
        Fail(what + " is not a finite number (" + std::to_string(value) + ")");
    }
}

// A projection handed in directly has not been through the checks of the metadata and calibration
// readers: a zero or infinite focal length turns every point into an infinity or a NaN.
void RequireUsable(CTiffFile::ETiffFormat format, const CPointCloud::CProjection& projection) {
    Positive(projection.fx, "the horizontal focal length fx");
    Positive(projection.fy, "the vertical focal length fy");
    // The optical centre may be zero, negative or outside the picture; it is only subtracted, so
    // being finite is enough.
    RequireFinite(projection.cx, "the optical centre cx");
    RequireFinite(projection.cy, "the optical centre cy");
    // Just the fields DepthTable reads for this kind of format are checked. A depth projection may
    // leave its baseline and disparity fields unset.
    if (CPointCloud::IsDepthFormat(format)) {
        Positive(projection.metresPerDepthUnit, "the depth unit metresPerDepthUnit");
    } else {
        Positive(projection.baselineMetres, "the baseline baselineMetres");
        Positive(projection.pixelsPerDisparityUnit, "the disparity unit pixelsPerDisparityUnit");
        RequireFinite(projection.disparityOffset, "the disparity offset disparityOffset");
    }
}

// Assembles a little-endian value byte by byte, so neither the machine's byte order nor the
// alignment of p matters: bytes 0x34 0x12 give 0x1234.
uint16_t Load16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Finite inputs still overflow the points' floats when they are extreme (a focal length times baseline
// of 1e30 over a disparity of a few pixels): such a cloud is refused, naming the first such point.
void RequireFinitePoints(const CPointCloud& cloud, const unsigned char* pixels) {
    const auto bad =
        std::find_if(cloud.mPoints.begin(), cloud.mPoints.end(), [](const CPointCloud::CPoint& p) {
            return !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z);
        });
    if (bad == cloud.mPoints.end()) {
        return;
    }
    // Points and pixel indices share positions, so the offset of the bad point finds its pixel.
    // The index is then split by the width: 1290 in a frame 640 wide is column 10, row 2.
    const uint32_t pixel = cloud.mPixels[static_cast<size_t>(bad - cloud.mPoints.begin())];
    // z is tested first because x and y are products of z: an infinite z makes them infinite too,
    // or NaN where the factor is 0, and naming them would hide the cause.
    const char* field = !std::isfinite(bad->z) ? "z" : !std::isfinite(bad->x) ? "x" : "y";
    const float value = !std::isfinite(bad->z) ? bad->z : !std::isfinite(bad->x) ? bad->x : bad->y;
    Fail("the point of pixel (" + std::to_string(pixel % cloud.mWidth) + ", " +
         std::to_string(pixel / cloud.mWidth) + ") with value " +
         std::to_string(Load16(pixels + 2 * size_t(pixel))) + " has " + field + " = " +
         std::to_string(value) +
         ": the focal lengths, baseline or depth unit are too large or too small for these values");
}

// Per column and per row factors, so that the inner loop is two multiplications per point.
std::vector<float> Factors(unsigned int count, double centre, double focal) {
    std::vector<float> factors(count);
    for (unsigned int i = 0; i < count; ++i) {
        // centre is a double, so i is converted before the subtraction and columns left of the
        // centre give negative factors instead of wrapping. With centre 320 and focal length 500,
        // column 420 gives 0.2; at z = 2 m that is x = 0.4 m.
        factors[i] = static_cast<float>((i - centre) / focal);
    }
    return factors;
}

// Z for every 16-bit value: a table lookup is cheaper than the division a disparity needs, and
// zero (no measurement) maps to 0.
std::vector<float> DepthTable(CTiffFile::ETiffFormat format, const CPointCloud::CProjection& projection) {
    // One entry for each possible uint16_t, so a pixel value can index the table without a range
    // check.
    std::vector<float> table(65536, 0.0f);
    for (uint32_t value = 1; value < table.size(); ++value) {
        double z = 0.0;
        if (CPointCloud::IsDepthFormat(format)) {
            z = value * projection.metresPerDepthUnit;
        } else {
            // The offset is added in raw units, before scaling to pixels. For example, value 160
            // with offset 0 and 0.0625 pixels per unit is 10 pixels; with fx = 500 and a baseline
            // of 0.1 m, z is 500 * 0.1 / 10 = 5 m.
            const double disparity = (value + projection.disparityOffset) * projection.pixelsPerDisparityUnit;
            // A negative offset can bring the disparity to zero or below; the test keeps that from
            // becoming a division by zero or a negative depth.
            z = disparity > 0.0 ? projection.fx * projection.baselineMetres / disparity : 0.0;
        }
        table[value] = static_cast<float>(z);
    }
    return table;
}

// The property order declared here has to match what the bodies write: x y z, then red green blue
// when there are colours. Readers locate the vertex data from this header, so count must equal the
// number of points written.
std::string PlyHeader(size_t count, bool colours, CPointCloud::EPlyEncoding encoding) {
    std::string header = "ply\nformat ";
    header += encoding == CPointCloud::EPlyEncoding::eAscii ? "ascii" : "binary_little_endian";
    header += " 1.0\ncomment written by libTovCommonUtilities\nelement vertex " + std::to_string(count) +
              "\nproperty float x\nproperty float y\nproperty float z\n";
    if (colours) {
        header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    }
    return header + "end_header\n";
}

void AppendNumber(std::string& out, float value) {
    char text[32];
    // Without a precision argument to_chars writes the shortest text that reads back as the same
    // float, whatever the locale: 0.1f becomes 0.1. It adds no terminating zero, hence the append
    // up to result.ptr.
    const auto result = std::to_chars(text, text + sizeof(text), value);
    out.append(text, result.ptr);
}

std::string AsciiBody(const CPointCloud& cloud) {
    std::string body;
    // An estimate of the line length to avoid repeated growth, not a limit; longer lines just make
    // the string grow.
    body.reserve(cloud.mPoints.size() * 40);
    for (size_t i = 0; i < cloud.mPoints.size(); ++i) {
        const CPointCloud::CPoint& p = cloud.mPoints[i];
        AppendNumber(body, p.x);
        body += ' ';
        AppendNumber(body, p.y);
        body += ' ';
        AppendNumber(body, p.z);
        if (!cloud.mColours.empty()) {
            const CPointCloud::CColour& c = cloud.mColours[i];
            // to_string prints the components as decimal numbers; appending them directly would
            // put raw characters into the file.
            body +=
                ' ' + std::to_string(c.red) + ' ' + std::to_string(c.green) + ' ' + std::to_string(c.blue);
        }
        body += '\n';
    }
    return body;
}

// x y z as little-endian floats followed by red green blue, per point.
std::vector<unsigned char> ColouredBinaryBody(const CPointCloud& cloud) {
    // 12 bytes of coordinates and 3 of colour, with no padding between points. The caller must
    // have made sure that there is a colour for each point.
    std::vector<unsigned char> body(cloud.mPoints.size() * 15);
    unsigned char* out = body.data();
    for (size_t i = 0; i < cloud.mPoints.size(); ++i, out += 15) {
        std::memcpy(out, &cloud.mPoints[i], 12);
        out[12] = cloud.mColours[i].red;
        out[13] = cloud.mColours[i].green;
        out[14] = cloud.mColours[i].blue;
    }
    return body;
}

}  // namespace

// Selects the multiplying branch of DepthTable and the matching checks in RequireUsable. A format
// added here also becomes acceptable to RequireDepthOrDisparity.
bool CPointCloud::IsDepthFormat(CTiffFile::ETiffFormat format) {
    return format == CTiffFile::eDepth || format == CTiffFile::eDepthA0 || format == CTiffFile::eDepthB0;
}

bool CPointCloud::IsDisparityFormat(CTiffFile::ETiffFormat format) { return format == CTiffFile::eDisparity; }

// Builds the projection from the left camera's tags. Missing or unusable focal lengths, and a
// missing centre, are refused here with the tag or quantity named.
CPointCloud::CProjection CPointCloud::ProjectionFromMetaData(const CTiffFile::CMetaData& meta,
                                                             CTiffFile::ETiffFormat format) {
    RequireDepthOrDisparity(format);
    CProjection projection;
    const CTiffFile::DoublePair& focal =
        Required(meta.OpticalFocalLenLeft, "focal length (OpticalFocalLenLeft)");
    const CTiffFile::DoublePair& centre =
        Required(meta.OpticalCenterLeft, "optical centre (OpticalCenterLeft)");
    projection.fx = Positive(focal.first, "the horizontal focal length");
    projection.fy = Positive(focal.second, "the vertical focal length");
    projection.cx = centre.first;
    projection.cy = centre.second;
    projection.metresPerDepthUnit = MetresPerDepthUnit(meta);
    // Depth frames need no baseline, so its absence is an error for disparity frames alone.
    // Dividing by 1000 converts millimetres to metres: 120 becomes 0.12.
    if (IsDisparityFormat(format)) {
        projection.baselineMetres =
            Positive(Required(meta.OpticalBaseline, "baseline (OpticalBaseline)"), "the baseline") / 1000.0;
        projection.disparityOffset = meta.DisparityOffset.mValue;
    }
    return projection;
}

// Takes the intrinsics from the calibration instead of the frame, but the depth unit and disparity
// offset still come from the frame's metadata.
CPointCloud::CProjection CPointCloud::ProjectionFromCalibration(const CCalibrationData& calibration,
                                                                int32_t sensor,
                                                                const CTiffFile::CMetaData& meta,
                                                                CTiffFile::ETiffFormat format) {
    RequireDepthOrDisparity(format);
    const auto found = calibration.mSensors.find(sensor);
    if (found == calibration.mSensors.end()) {
        Fail("the calibration has no sensor " + std::to_string(sensor));
    }
    const CCalibrationData::COneSensorData::CCameraData& camera = found->second.mReal;
    // Both flags must be set before the focal lengths and centre are read.
    if (!camera.mValid || !camera.mIntrinsic.mValid) {
        Fail("sensor " + std::to_string(sensor) + " of the calibration has no intrinsic parameters");
    }
    CProjection projection;
    projection.fx = Positive(camera.mIntrinsic.mFc[0], "the horizontal focal length");
    projection.fy = Positive(camera.mIntrinsic.mFc[1], "the vertical focal length");
    projection.cx = camera.mIntrinsic.mCc[0];
    projection.cy = camera.mIntrinsic.mCc[1];
    projection.metresPerDepthUnit = MetresPerDepthUnit(meta);
    if (IsDisparityFormat(format)) {
        // Takes the first entry whose pair contains the sensor on either side. If the sensor
        // belongs to several pairs, the container's order decides which baseline is used.
        const auto baseline = std::find_if(
            calibration.mBaselines.begin(), calibration.mBaselines.end(), [sensor](const auto& entry) {
                return entry.first.first == sensor || entry.first.second == sensor;
            });
        if (baseline == calibration.mBaselines.end()) {
            Fail("the calibration has no baseline for sensor " + std::to_string(sensor));
        }
        // Only the distance matters for depth, so the sign is dropped: -120 gives 0.12 m.
        projection.baselineMetres = Positive(std::fabs(baseline->second), "the baseline") / 1000.0;
        projection.disparityOffset = meta.DisparityOffset.mValue;
    }
    return projection;
}

// pixels must hold width * height 16-bit little-endian values with no padding between rows; the
// size of the buffer cannot be checked here.
CPointCloud CPointCloud::FromPixels(const unsigned char* pixels, unsigned int width, unsigned int height,
                                    CTiffFile::ETiffFormat format, const CProjection& projection) {
    RequireDepthOrDisparity(format);
    RequireUsable(format, projection);
    CPointCloud cloud;
    cloud.mWidth = width;
    cloud.mHeight = height;
    // Reserving for every pixel and appending leaves the pages of pixels without depth untouched, where
    // sizing the vectors first would write every byte twice.
    cloud.mPoints.reserve(size_t(width) * height);
    cloud.mPixels.reserve(size_t(width) * height);
    const std::vector<float> depth = DepthTable(format, projection);
    const std::vector<float> columns = Factors(width, projection.cx, projection.fx);
    const std::vector<float> rows = Factors(height, projection.cy, projection.fy);
    for (unsigned int v = 0; v < height; ++v) {
        const unsigned char* row = pixels + size_t(v) * width * 2;
        for (unsigned int u = 0; u < width; ++u) {
            const uint16_t value = Load16(row + 2 * u);
            // Pixels without a measurement produce no point, so the cloud can be shorter than
            // width * height and a point's position in it says nothing about its pixel.
            if (value == 0) {
                continue;
            }
            const float z = depth[value];
            cloud.mPoints.push_back(CPoint{z * columns[u], z * rows[v], z});
            // Keeps the row-major index of the source pixel, in step with the point just added:
            // column 10, row 2 of a frame 640 wide is 1290. Colourise and RequireFinitePoints
            // depend on the two vectors staying aligned.
            cloud.mPixels.push_back(v * width + u);
        }
    }
    RequireFinitePoints(cloud, pixels);
    return cloud;
}

CPointCloud CPointCloud::FromFile(const std::string& frame, const CCalibrationData* calibration,
                                  int32_t sensor) {
    // Read outside the try block because ReadFrame's own message already names the path; errors
    // caught below get it appended.
    const CFrame depth = ReadFrame(frame);
    try {
        // A null calibration selects the frame's own metadata, and sensor is then ignored.
        const CProjection projection =
            calibration != nullptr ? ProjectionFromCalibration(*calibration, sensor, depth.meta, depth.format)
                                   : ProjectionFromMetaData(depth.meta, depth.format);
        return FromPixels(depth.pixels.get(), depth.width, depth.height, depth.format, projection);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string(error.what()) + " (" + frame + ")");
    }
}

void CPointCloud::Colourise(const unsigned char* pixels, unsigned int width, unsigned int height,
                            CTiffFile::ETiffFormat format) {
    // The stored pixel indices are valid only for a frame of the same dimensions; with another
    // width they would pick the wrong pixels or run past the buffer.
    if (width != mWidth || height != mHeight) {
        Fail("the colour frame is " + std::to_string(width) + "x" + std::to_string(height) +
             ", the depth frame " + std::to_string(mWidth) + "x" + std::to_string(mHeight));
    }
    size_t step = 0;
    int red = 0;
    int blue = 0;
    // step is the number of bytes per pixel, red and blue the offsets within it. An unsupported
    // format throws before mColours is touched, so earlier colours survive.
    switch (format) {
        case CTiffFile::eRGB:
            step = 3, red = 0, blue = 2;
            break;
        case CTiffFile::eBGR:
            step = 3, red = 2, blue = 0;
            break;
        case CTiffFile::eRGBA:
            step = 4, red = 0, blue = 2;
            break;
        case CTiffFile::eBGRA:
            step = 4, red = 2, blue = 0;
            break;
        case CTiffFile::eY8:
            step = 1, red = 0, blue = 0;
            break;
        default:
            Fail("frames of format " + std::to_string(static_cast<uint32_t>(format)) +
                 " give no colours (RGB, BGR, RGBA, BGRA or Y8 do)");
    }
    // Green is the middle byte in the three- and four-byte orders above. Y8 has a single byte,
    // which serves as all three components and gives grey.
    const int green = step == 1 ? 0 : 1;
    mColours.resize(mPoints.size());
    for (size_t i = 0; i < mPoints.size(); ++i) {
        // Point i takes the colour of the pixel it was measured at: index 1290 in an RGB frame
        // starts at byte 3870. A fourth byte, if present, is skipped.
        const unsigned char* p = pixels + mPixels[i] * step;
        mColours[i] = CColour{p[red], p[green], p[blue]};
    }
}

void CPointCloud::ColouriseFromFile(const std::string& frame) {
    const CFrame colour = ReadFrame(frame);
    try {
        Colourise(colour.pixels.get(), colour.width, colour.height, colour.format);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string(error.what()) + " (" + frame + ")");
    }
}

void CPointCloud::WritePly(const std::string& path, EPlyEncoding encoding) const {
    const bool coloured = !mColours.empty();
    // The body writers index mColours by point number, so a different length would read past its
    // end or drop colours. An empty vector means a cloud without colours and is allowed.
    if (coloured && mColours.size() != mPoints.size()) {
        Fail(path + ": " + std::to_string(mColours.size()) + " colours for " +
             std::to_string(mPoints.size()) + " points");
    }
    const std::string header = PlyHeader(mPoints.size(), coloured, encoding);
    // These buffers are declared outside the branches because body only points into them; they
    // must live until the file has been written.
    std::string text;
    std::vector<unsigned char> interleaved;
    // Starts with the uncoloured binary case, which writes the points straight from memory without
    // a copy; the branches below replace it. The const_cast is needed because iovec has no const
    // pointer. The header's little-endian claim relies on the machine's own byte order here.
    iovec body{const_cast<CPoint*>(mPoints.data()), mPoints.size() * sizeof(CPoint)};
    if (encoding == EPlyEncoding::eAscii) {
        text = AsciiBody(*this);
        body = {&text[0], text.size()};
    } else if (coloured) {
        interleaved = ColouredBinaryBody(*this);
        body = {interleaved.data(), interleaved.size()};
    }
    // Header and body go out in a single call, so the header need not be copied in front of a
    // large body.
    const iovec pieces[2] = {{const_cast<char*>(header.data()), header.size()}, body};
    ReplaceFileOrThrow(path, pieces, 2, COMPONENT, BulkOutputSync());
}

}  // namespace TovCommon
