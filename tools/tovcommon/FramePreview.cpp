// Renders recorded frames as pictures: colour map, automatic range and pixel-format conversions.
#include "FramePreview.h"

#include <TovCommon/PngFile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Command.h"

namespace TovCommonTool {

using TovCommon::CPngFile;
using TovCommon::CTiffFile;

namespace {

// A perceptual colour map from dark violet through blue and green to yellow, sampled at nine points and
// interpolated linearly: brightness rises steadily, so equal depth steps look like equal steps.
const unsigned char COLOUR_MAP[9][3] = {{68, 1, 84},    {71, 44, 122},  {59, 81, 139},
                                        {44, 113, 142}, {33, 144, 141}, {39, 173, 129},
                                        {92, 200, 99},  {170, 220, 50}, {253, 231, 37}};

void MapColour(double t, unsigned char* rgb) {
    t = std::min(1.0, std::max(0.0, t)) * 8.0;
    const int low = std::min(7, static_cast<int>(t));
    const double fraction = t - low;
    for (int c = 0; c < 3; ++c) {
        rgb[c] = static_cast<unsigned char>(
            std::lround(COLOUR_MAP[low][c] + fraction * (COLOUR_MAP[low + 1][c] - COLOUR_MAP[low][c])));
    }
}

uint16_t Load16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The range of the non-zero 16-bit values from the 1st to the 99th percentile, so that a few outliers
// do not wash the picture out.
Range AutomaticRange(const Frame& frame) {
    std::vector<uint64_t> histogram(65536, 0);
    uint64_t count = 0;
    for (size_t i = 0; i + 1 < frame.pixels.size(); i += 2) {
        const uint16_t value = Load16(&frame.pixels[i]);
        if (value != 0) {
            ++histogram[value];
            ++count;
        }
    }
    Range range;
    if (count == 0) {
        range.maximum = 1;
        return range;
    }
    uint64_t seen = 0;
    bool lowFound = false;
    for (size_t v = 1; v < histogram.size(); ++v) {
        seen += histogram[v];
        if (!lowFound && seen * 100 >= count) {
            range.minimum = static_cast<double>(v);
            lowFound = true;
        }
        if (seen * 100 >= count * 99) {
            range.maximum = static_cast<double>(v);
            break;
        }
    }
    if (range.maximum <= range.minimum) {
        range.maximum = range.minimum + 1;
    }
    return range;
}

unsigned char ClampByte(double value) {
    return static_cast<unsigned char>(std::lround(std::min(255.0, std::max(0.0, value))));
}

}  // namespace

EPreviewKind KindOf(CTiffFile::ETiffFormat format) {
    switch (format) {
        case CTiffFile::eDepth:
        case CTiffFile::eDisparity:
        case CTiffFile::eDepthA0:
        case CTiffFile::eDepthB0:
        case CTiffFile::eDepthWithConfidence:
            return EPreviewKind::eDepthLike;
        case CTiffFile::eY8:
        case CTiffFile::eRAW8:
            return EPreviewKind::eGrey8;
        case CTiffFile::eY:
        case CTiffFile::eY10MSB:
        case CTiffFile::eBayerGRBG:
        case CTiffFile::eBayerRGGB:
        case CTiffFile::eBayerBGGR:
        case CTiffFile::eBayerGBRG:
            return EPreviewKind::eGrey16;
        case CTiffFile::eRGB:
            return EPreviewKind::eRgb;
        case CTiffFile::eBGR:
            return EPreviewKind::eBgr;
        case CTiffFile::eRGBA:
            return EPreviewKind::eRgba;
        case CTiffFile::eBGRA:
            return EPreviewKind::eBgra;
        case CTiffFile::eRGB565:
            return EPreviewKind::eRgb565;
        case CTiffFile::eYUV422:
            return EPreviewKind::eYuv422;
        default:
            return EPreviewKind::eNone;
    }
}

std::vector<unsigned char> Preview(const Frame& frame, Range range, Range& used) {
    const EPreviewKind kind = KindOf(frame.format);
    if (kind == EPreviewKind::eNone) {
        throw Failure("frames of " + FormatText(frame.format) + " have no preview");
    }
    const size_t count = size_t(frame.width) * frame.height;
    std::vector<unsigned char> rgba(count * 4, 255);
    if ((kind == EPreviewKind::eDepthLike || kind == EPreviewKind::eGrey16) && !range.fixed) {
        range = AutomaticRange(frame);
    }
    used = range;
    const double scale = 1.0 / (range.maximum - range.minimum);
    const unsigned char* in = frame.pixels.data();
    const unsigned int step = frame.bytesPerPixel;
    for (size_t i = 0; i < count; ++i) {
        unsigned char* out = &rgba[i * 4];
        const unsigned char* p = in + i * step;
        switch (kind) {
            case EPreviewKind::eDepthLike: {
                const uint16_t value = Load16(p);
                if (value == 0) {
                    out[0] = out[1] = out[2] = 0;
                } else {
                    MapColour((value - range.minimum) * scale, out);
                }
                break;
            }
            case EPreviewKind::eGrey8:
                out[0] = out[1] = out[2] = p[0];
                break;
            case EPreviewKind::eGrey16:
                out[0] = out[1] = out[2] = ClampByte((Load16(p) - range.minimum) * scale * 255.0);
                break;
            case EPreviewKind::eRgb:
            case EPreviewKind::eRgba:
                std::memcpy(out, p, kind == EPreviewKind::eRgb ? 3 : 4);
                break;
            case EPreviewKind::eBgr:
            case EPreviewKind::eBgra:
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
                out[3] = kind == EPreviewKind::eBgra ? p[3] : 255;
                break;
            case EPreviewKind::eRgb565: {
                const uint16_t value = Load16(p);
                out[0] = static_cast<unsigned char>(((value >> 11) & 0x1F) * 255 / 31);
                out[1] = static_cast<unsigned char>(((value >> 5) & 0x3F) * 255 / 63);
                out[2] = static_cast<unsigned char>((value & 0x1F) * 255 / 31);
                break;
            }
            case EPreviewKind::eYuv422: {
                // Y0 U Y1 V: the pair of pixels shares U and V.
                const unsigned char* pair = in + (i & ~size_t(1)) * 2;
                const double y = p == pair ? pair[0] : pair[2];
                const double u = pair[1] - 128.0;
                const double v = pair[3] - 128.0;
                out[0] = ClampByte(y + 1.402 * v);
                out[1] = ClampByte(y - 0.344136 * u - 0.714136 * v);
                out[2] = ClampByte(y + 1.772 * u);
                break;
            }
            case EPreviewKind::eNone:
                break;
        }
    }
    return rgba;
}

void WritePng(const std::string& path, const std::vector<unsigned char>& rgba, unsigned int width,
              unsigned int height) {
    const int status = CPngFile::Write(path, rgba.data(), width, height, 4, 0);
    if (status != 0) {
        throw Failure("cannot write the picture " + path + " (status " + std::to_string(status) + ")");
    }
}

}  // namespace TovCommonTool
