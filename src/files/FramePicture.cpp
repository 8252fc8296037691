/*
 * Turns a raw camera frame into 8-bit RGBA pixels for display. The frame's format is first sorted
 * into a kind, and the kind selects the conversion: 16-bit values go through a lookup table built
 * for the given range, 8-bit grey is copied to three channels, and colour formats are converted
 * pixel by pixel. The range can be estimated from the frame beforehand; the conversion itself uses
 * whatever range it is handed. Nothing is kept between calls.
 */
#include <TovCommon/FramePicture.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace TovCommon {
namespace {

// A perceptual colour map sampled at nine points and interpolated linearly.
const unsigned char COLOUR_MAP[9][3] = {{68, 1, 84},    {71, 44, 122},  {59, 81, 139},
                                        {44, 113, 142}, {33, 144, 141}, {39, 173, 129},
                                        {92, 200, 99},  {170, 220, 50}, {253, 231, 37}};

// Assembles the value from single bytes, low byte first, so neither the host's byte order nor the
// alignment of p matters.
uint16_t Load16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Clamping comes before rounding so that the result fits a byte. The argument order of std::max
// also turns NaN into 0.
unsigned char ClampByte(double value) {
    return static_cast<unsigned char>(std::lround(std::min(255.0, std::max(0.0, value))));
}

// Formats without alpha may leave out[3] alone, because the caller has already filled it with 255.
void ColourPixel(CTiffFile::ETiffFormat format, const unsigned char* frame, size_t i, unsigned int step,
                 unsigned char* out) {
    const unsigned char* p = frame + i * step;
    switch (format) {
        case CTiffFile::eRGB:
        case CTiffFile::eRGBA:
            std::memcpy(out, p, format == CTiffFile::eRGB ? 3 : 4);
            break;
        case CTiffFile::eBGR:
        case CTiffFile::eBGRA:
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
            out[3] = format == CTiffFile::eBGRA ? p[3] : 255;
            break;
        case CTiffFile::eRGB565: {
            const uint16_t value = Load16(p);
            // Scales each field so that its largest value reaches 255; the division truncates, so
            // a 5-bit 16 gives 4080 / 31 = 131.
            out[0] = static_cast<unsigned char>(((value >> 11) & 0x1F) * 255 / 31);
            out[1] = static_cast<unsigned char>(((value >> 5) & 0x3F) * 255 / 63);
            out[2] = static_cast<unsigned char>((value & 0x1F) * 255 / 31);
            break;
        }
        default: {
            // YUV422, Y0 U Y1 V: the pair of pixels shares U and V.
            const unsigned char* pair = frame + (i & ~size_t(1)) * 2;
            // With two bytes per pixel, pixel 5 starts at byte 10 and its pair at byte 8, so p
            // differs from pair and the second Y is taken. U and V are centred on 128, where they
            // add no colour.
            const double y = p == pair ? pair[0] : pair[2];
            const double u = pair[1] - 128.0;
            const double v = pair[3] - 128.0;
            out[0] = ClampByte(y + 1.402 * v);
            out[1] = ClampByte(y - 0.344136 * u - 0.714136 * v);
            out[2] = ClampByte(y + 1.772 * u);
            break;
        }
    }
}

// The RGBA of every 16-bit value: one table lookup per pixel instead of a colour-map evaluation, which
// makes a megapixel frame several times faster.
std::vector<unsigned char> ValueTable(CFramePicture::EKind kind, const CFramePicture::CRange& range) {
    std::vector<unsigned char> table(65536 * 4, 255);
    // The maximum must lie above the minimum, or the scale is infinite or negative.
    const double scale = 1.0 / (range.maximum - range.minimum);
    for (size_t value = 0; value < 65536; ++value) {
        unsigned char* out = &table[value * 4];
        if (kind == CFramePicture::EKind::eGrey16) {
            // The subtraction is done in double, so values below the minimum turn negative and
            // clamp to 0 instead of wrapping. With a range of 1000 to 3000, 2500 gives 0.75 * 255
            // = 191.
            out[0] = out[1] = out[2] = ClampByte((value - range.minimum) * scale * 255.0);
        } else if (value == 0) {
            // Zero is drawn black rather than in the map's lowest colour, in line with the
            // automatic range, which leaves zeros out.
            out[0] = out[1] = out[2] = 0;
        } else {
            CFramePicture::MapColour((value - range.minimum) * scale, out);
        }
    }
    return table;
}

}  // namespace

// A format not listed here gets eNone, which makes the conversion throw.
CFramePicture::EKind CFramePicture::KindOf(CTiffFile::ETiffFormat format) {
    switch (format) {
        case CTiffFile::eDepth:
        case CTiffFile::eDisparity:
        case CTiffFile::eDepthA0:
        case CTiffFile::eDepthB0:
        case CTiffFile::eDepthWithConfidence:
            return EKind::eColourMapped;
        case CTiffFile::eY8:
        case CTiffFile::eRAW8:
            return EKind::eGrey8;
        case CTiffFile::eY:
        case CTiffFile::eY10MSB:
        case CTiffFile::eBayerGRBG:
        case CTiffFile::eBayerRGGB:
        case CTiffFile::eBayerBGGR:
        case CTiffFile::eBayerGBRG:
            return EKind::eGrey16;
        case CTiffFile::eRGB:
        case CTiffFile::eBGR:
        case CTiffFile::eRGBA:
        case CTiffFile::eBGRA:
        case CTiffFile::eRGB565:
        case CTiffFile::eYUV422:
            return EKind::eColour;
        default:
            return EKind::eNone;
    }
}

void CFramePicture::MapColour(double t, unsigned char* rgb) {
    t = std::min(1.0, std::max(0.0, t)) * 8.0;
    // The cap at 7 keeps low + 1 inside the table when t is 1: t becomes 8, low 7 and the fraction
    // 1, which yields the last sample. For t = 0.3 the position is 2.4, so red is 59 + 0.4 * (44 -
    // 59) = 53.
    const int low = std::min(7, static_cast<int>(t));
    const double fraction = t - low;
    for (int c = 0; c < 3; ++c) {
        rgb[c] = static_cast<unsigned char>(
            std::lround(COLOUR_MAP[low][c] + fraction * (COLOUR_MAP[low + 1][c] - COLOUR_MAP[low][c])));
    }
}

// Takes roughly the 1st and 99th percentiles of the nonzero values, so a few outliers do not
// stretch the range. The pixels must be packed 16-bit values, two bytes apart.
CFramePicture::CRange CFramePicture::AutomaticRange(const unsigned char* pixels, size_t count) {
    std::vector<uint64_t> histogram(65536, 0);
    uint64_t valid = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t value = Load16(pixels + 2 * i);
        if (value != 0) {
            ++histogram[value];
            ++valid;
        }
    }
    CRange range;
    // A frame of zeros only, or an empty one, returns the range as default-constructed.
    if (valid == 0) {
        return range;
    }
    uint64_t seen = 0;
    bool lowFound = false;
    for (size_t v = 1; v < histogram.size(); ++v) {
        seen += histogram[v];
        // Compares in whole numbers instead of dividing: with 1000 valid pixels the minimum is the
        // first value where seen reaches 10, the maximum where it reaches 990.
        if (!lowFound && seen * 100 >= valid) {
            range.minimum = static_cast<double>(v);
            lowFound = true;
        }
        if (seen * 100 >= valid * 99) {
            range.maximum = static_cast<double>(v);
            break;
        }
    }
    // A frame with a single value, say 500, would give an empty range; widening it to 500 to 501
    // keeps the table's scale finite.
    if (range.maximum <= range.minimum) {
        range.maximum = range.minimum + 1;
    }
    return range;
}

std::vector<unsigned char> CFramePicture::Rgba(const unsigned char* pixels, unsigned int width,
                                               unsigned int height, unsigned int bytesPerPixel,
                                               CTiffFile::ETiffFormat format, const CRange& range) {
    const EKind kind = KindOf(format);
    if (kind == EKind::eNone) {
        throw std::runtime_error("frame picture: frames of format " +
                                 std::to_string(static_cast<uint32_t>(format)) + " have no picture");
    }
    // Widened before multiplying so that the product is not limited to 32 bits.
    const size_t count = size_t(width) * height;
    std::vector<unsigned char> rgba(count * 4, 255);
    if (UsesRange(kind)) {
        const std::vector<unsigned char> table = ValueTable(kind, range);
        for (size_t i = 0; i < count; ++i) {
            // Only the first two bytes of a pixel select the colour; bytesPerPixel may be larger,
            // and the rest is skipped.
            std::memcpy(&rgba[i * 4], &table[size_t(Load16(pixels + i * bytesPerPixel)) * 4], 4);
        }
        return rgba;
    }
    for (size_t i = 0; i < count; ++i) {
        unsigned char* out = &rgba[i * 4];
        if (kind == EKind::eGrey8) {
            out[0] = out[1] = out[2] = pixels[i * bytesPerPixel];
        } else {
            ColourPixel(format, pixels, i, bytesPerPixel, out);
        }
    }
    return rgba;
}

}  // namespace TovCommon
