// tovcommon tiff preview, ciif export/import and features show, and the images step of the demo:
// recorded frames as pictures a person can look at, as CIIF text and back, and feature-tracking records.
#include <TovCommon/CiifFile.h>
#include <TovCommon/FeaturesTrackingCiif.h>
#include <TovCommon/JpegFile.h>
#include <TovCommon/PngFile.h>
#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "Command.h"

namespace TovCommonTool {
namespace {

using TovCommon::CCiifFile;
using TovCommon::CFeaturesTrackingCiif;
using TovCommon::CJpegFile;
using TovCommon::CPngFile;
using TovCommon::CTiffFile;

// --- Frames ---------------------------------------------------------------------------------------------

struct Frame {
    // Holds width * height * bytesPerPixel bytes with no gaps between rows. The preview and the
    // CIIF export both index it on that basis.
    std::vector<unsigned char> pixels;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int bytesPerPixel = 0;
    CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
    CTiffFile::CMetaData meta;
};

// Turns the library's raw buffer into a Frame that owns its pixels, or throws Failure, so callers
// need not check a status.
Frame ReadFrame(const std::string& path) {
    Frame frame;
    unsigned char* buffer = nullptr;
    const int status =
        CTiffFile::Read(path, buffer, frame.width, frame.height, frame.bytesPerPixel, frame.format, frame.meta);
    // Takes ownership before any check, so the buffer is released with delete[] on the throwing
    // paths as well as after the copy.
    std::unique_ptr<unsigned char[]> owned(buffer);
    if (status != CTiffFile::eSuccess || buffer == nullptr) {
        throw Failure("cannot read the frame " + path + " (status " + std::to_string(status) + ")");
    }
    // Must come before the copy below, which takes its length from the width, height and pixel
    // size.
    if (frame.format == CTiffFile::eDeprecatedRaw) {
        throw Failure(path + " is a headerless raw file: its size and format are unknown");
    }
    // Converting the width to size_t first makes the whole product wide, so it does not wrap at 32
    // bits. A 640 x 400 frame of 2 bytes copies 512000 bytes.
    frame.pixels.assign(buffer, buffer + size_t(frame.width) * frame.height * frame.bytesPerPixel);
    return frame;
}

std::string FormatText(CTiffFile::ETiffFormat format) {
    const std::string name = CTiffFile::FormatName(format);
    // The number is added even when the name is known, and a format without a name still shows as
    // "format (N)".
    return (name.empty() ? "format" : name) + " (" + std::to_string(static_cast<uint32_t>(format)) + ")";
}

// --- Preview --------------------------------------------------------------------------------------------

// A perceptual colour map from dark violet through blue and green to yellow, sampled at nine points and
// interpolated linearly: brightness rises steadily, so equal depth steps look like equal steps.
const unsigned char COLOUR_MAP[9][3] = {{68, 1, 84},    {71, 44, 122},  {59, 81, 139},
                                        {44, 113, 142}, {33, 144, 141}, {39, 173, 129},
                                        {92, 200, 99},  {170, 220, 50}, {253, 231, 37}};

void MapColour(double t, unsigned char* rgb) {
    // Values outside 0..1 are clamped to the ends, so depths beyond the range take the first or
    // last colour. The nine samples leave eight intervals, hence the factor 8.
    t = std::min(1.0, std::max(0.0, t)) * 8.0;
    // Capped at 7 because low + 1 is read too: t = 1 gives 8.0, which becomes low 7 with fraction
    // 1, exactly the last sample. For t = 0.3125 the position is 2.5, halfway between samples 2
    // and 3, giving (52, 97, 141).
    const int low = std::min(7, static_cast<int>(t));
    const double fraction = t - low;
    for (int c = 0; c < 3; ++c) {
        rgb[c] = static_cast<unsigned char>(
            std::lround(COLOUR_MAP[low][c] + fraction * (COLOUR_MAP[low + 1][c] - COLOUR_MAP[low][c])));
    }
}

struct Range {
    // While false, the two limits carry no request, and Preview works them out for the kinds that
    // need them.
    bool fixed = false;
    double minimum = 0;
    double maximum = 0;
};

Range ParseRange(const std::string& text) {
    Range range;
    // No text means no request: the range stays unfixed and Preview chooses it from the frame.
    if (text.empty()) {
        return range;
    }
    const std::vector<std::string> pieces = SplitList(text);
    if (pieces.size() != 2) {
        throw UsageError("--range takes MIN,MAX, not \"" + text + "\"");
    }
    range.fixed = true;
    range.minimum = static_cast<double>(ParseInteger(pieces[0], "MIN"));
    range.maximum = static_cast<double>(ParseInteger(pieces[1], "MAX"));
    // Equal limits are refused as well, since Preview divides by their difference. "500,4000"
    // passes; "500,500" does not.
    if (range.maximum <= range.minimum) {
        throw UsageError("--range needs MIN below MAX");
    }
    return range;
}

// Groups the TIFF formats by how a pixel is turned into RGBA, so that Preview needs one case per
// layout and not one per format.
enum class EPreviewKind { eDepthLike, eGrey8, eGrey16, eRgb, eBgr, eRgba, eBgra, eRgb565, eYuv422, eNone };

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
        // A format not listed above has no preview, and Preview turns this into a Failure. A new
        // format therefore has to be added here before it can be shown.
        default:
            return EPreviewKind::eNone;
    }
}

// Low byte first, whatever the byte order of the machine: the bytes 0x34 0x12 give 0x1234. Reading
// bytewise also avoids any alignment demand on p.
uint16_t Load16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The range of the non-zero 16-bit values from the 1st to the 99th percentile, so that a few outliers
// do not wash the picture out.
Range AutomaticRange(const Frame& frame) {
    // One counter for each possible 16-bit value gives the percentiles in a single pass over the
    // pixels, without sorting them.
    std::vector<uint64_t> histogram(65536, 0);
    uint64_t count = 0;
    for (size_t i = 0; i + 1 < frame.pixels.size(); i += 2) {
        const uint16_t value = Load16(&frame.pixels[i]);
        // Zero marks an invalid depth. Counting it would pull the low end of the range down in
        // frames with many holes.
        if (value != 0) {
            ++histogram[value];
            ++count;
        }
    }
    Range range;
    // A frame of zeros alone gets the range 0..1, which keeps the divisor in Preview above zero.
    if (count == 0) {
        range.maximum = 1;
        return range;
    }
    uint64_t seen = 0;
    bool lowFound = false;
    // Walks the values upwards with a running count, comparing integers so that nothing is
    // rounded. With 200 non-zero pixels the minimum is the value at which the count reaches 2, and
    // the maximum the one at which it reaches 198.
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
    // Both percentiles fall on the same value when nearly all pixels are equal. A frame holding
    // just 500 gets the range 500..501, so the division in Preview stays defined.
    if (range.maximum <= range.minimum) {
        range.maximum = range.minimum + 1;
    }
    return range;
}

unsigned char ClampByte(double value) {
    // Clamping comes before the conversion, because a double outside the range of unsigned char
    // has no defined result there. 240.2 gives 240, -3 gives 0 and 300 gives 255.
    return static_cast<unsigned char>(std::lround(std::min(255.0, std::max(0.0, value))));
}

// The frame as 8-bit RGBA: depth through the colour map (invalid zeros black), grey scaled to 8 bits,
// colour as it is. `used` receives the range that was applied, where one was.
std::vector<unsigned char> Preview(const Frame& frame, Range range, Range& used) {
    // Chooses the kind, settles the range, then converts pixel by pixel in one loop. The result
    // has four bytes per pixel and the frame's own width and height.
    const EPreviewKind kind = KindOf(frame.format);
    if (kind == EPreviewKind::eNone) {
        throw Failure("frames of " + FormatText(frame.format) + " have no preview");
    }
    const size_t count = size_t(frame.width) * frame.height;
    // Starting from 255 makes every pixel opaque, so the cases below that write just three bytes
    // need not touch alpha.
    std::vector<unsigned char> rgba(count * 4, 255);
    // The other kinds are shown without scaling, so no range is computed for them, and `used` then
    // returns the request as it came.
    if ((kind == EPreviewKind::eDepthLike || kind == EPreviewKind::eGrey16) && !range.fixed) {
        range = AutomaticRange(frame);
    }
    used = range;
    // Read by the depth and 16-bit grey cases alone. Their range has its maximum above its
    // minimum, as ParseRange and AutomaticRange both see to it.
    const double scale = 1.0 / (range.maximum - range.minimum);
    const unsigned char* in = frame.pixels.data();
    const unsigned int step = frame.bytesPerPixel;
    for (size_t i = 0; i < count; ++i) {
        unsigned char* out = &rgba[i * 4];
        const unsigned char* p = in + i * step;
        switch (kind) {
            case EPreviewKind::eDepthLike: {
                const uint16_t value = Load16(p);
                // Tested before the mapping: a zero would otherwise be clamped to the low end and
                // look like the nearest depth instead of a hole.
                if (value == 0) {
                    out[0] = out[1] = out[2] = 0;
                } else {
                    // With the range 600..1600 a depth of 1100 lands at 0.5, the middle sample of
                    // the colour map, (33, 144, 141).
                    MapColour((value - range.minimum) * scale, out);
                }
                break;
            }
            case EPreviewKind::eGrey8:
                out[0] = out[1] = out[2] = p[0];
                break;
            case EPreviewKind::eGrey16:
                // With the range 0..1000 a value of 200 becomes 51. Values outside the range are
                // clamped to black or white, and a zero gets no special treatment here.
                out[0] = out[1] = out[2] = ClampByte((Load16(p) - range.minimum) * scale * 255.0);
                break;
            case EPreviewKind::eRgb:
            case EPreviewKind::eRgba:
                // Three bytes for RGB leave the prepared alpha of 255 in place; RGBA brings its
                // own.
                std::memcpy(out, p, kind == EPreviewKind::eRgb ? 3 : 4);
                break;
            case EPreviewKind::eBgr:
            case EPreviewKind::eBgra:
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
                // The fourth byte is read for BGRA alone. A BGR pixel has three bytes, so p[3]
                // would already belong to the next pixel.
                out[3] = kind == EPreviewKind::eBgra ? p[3] : 255;
                break;
            case EPreviewKind::eRgb565: {
                const uint16_t value = Load16(p);
                // Five, six and five bits are stretched to the full byte range, so that the
                // largest value, 31 or 63, gives exactly 255. The integer division rounds down: a
                // red of 16 becomes 131.
                out[0] = static_cast<unsigned char>(((value >> 11) & 0x1F) * 255 / 31);
                out[1] = static_cast<unsigned char>(((value >> 5) & 0x3F) * 255 / 63);
                out[2] = static_cast<unsigned char>((value & 0x1F) * 255 / 31);
                break;
            }
            case EPreviewKind::eYuv422: {
                // Y0 U Y1 V: the pair of pixels shares U and V.
                const unsigned char* pair = in + (i & ~size_t(1)) * 2;
                // An even pixel is the first of its pair and takes byte 0, an odd one takes byte
                // 2. Pixel 5 belongs to the pair that starts at byte 8 and reads its Y from byte
                // 10.
                const double y = p == pair ? pair[0] : pair[2];
                const double u = pair[1] - 128.0;
                const double v = pair[3] - 128.0;
                // Full-range BT.601 conversion with U and V centred on zero. Y = 100, U = 128, V =
                // 228 gives (240, 29, 100). Strong colours can leave 0..255, hence the clamping.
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
    // The writer reports failure by its status alone, which becomes a Failure here so that no
    // caller can overlook it.
    const int status = CPngFile::Write(path, rgba.data(), width, height, 4, 0);
    if (status != 0) {
        throw Failure("cannot write the picture " + path + " (status " + std::to_string(status) + ")");
    }
}

int RunTiffPreview(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({"--range"}, 2, 2);
    // Parsed before the frame is read, so a malformed range is reported without any file work.
    const Range requested = ParseRange(arguments.Value("--range"));
    const std::string input = arguments.Positional(0, "FRAME");
    const std::string output = arguments.Positional(1, "OUT.png");
    const Frame frame = ReadFrame(input);
    Range used;
    const std::vector<unsigned char> rgba = Preview(frame, requested, used);
    WritePng(output, rgba, frame.width, frame.height);
    std::cout << "wrote " << output << ": " << frame.width << " x " << frame.height << " preview of "
              << FormatText(frame.format);
    const EPreviewKind kind = KindOf(frame.format);
    // The limits are printed just for the kinds that were scaled by them. For the others they had
    // no effect on the picture.
    if (kind == EPreviewKind::eDepthLike || kind == EPreviewKind::eGrey16) {
        std::cout << ", values " << used.minimum << " to " << used.maximum
                  << (kind == EPreviewKind::eDepthLike ? " through the colour map, zeros black" : " scaled to 8 bits");
    }
    std::cout << "\n";
    return 0;
}

const Registration previewRegistration{Command{
    "tiff preview", "write a recorded frame as a PNG picture a person can look at",
    "usage: tovcommon tiff preview FRAME OUT.png [--range MIN,MAX]\n"
    "Writes the TIFF frame FRAME as the PNG picture OUT.png. Depth and disparity frames go through a\n"
    "perceptual colour map (dark violet for MIN, yellow for MAX) with invalid zeros black; 16-bit grey\n"
    "frames are scaled to 8 bits; 8-bit grey and colour frames are shown as they are. Without --range the\n"
    "range runs from the 1st to the 99th percentile of the non-zero values.\n",
    RunTiffPreview}};

// --- CIIF -----------------------------------------------------------------------------------------------

CCiifFile::ECiifFormat CiifFormatByName(const std::string& name) {
    const auto found = CCiifFile::mPixelFormatMapper.find(name);
    // The map also holds keys that begin with "(", which are refused here as if they were unknown.
    // The end test has to come first, since it guards the use of `found` below.
    if (found == CCiifFile::mPixelFormatMapper.end() || name[0] == '(') {
        throw UsageError("unknown CIIF format \"" + name + "\" (RGB24, YUV24, RAW8, RAW12, RAW16, RAW24, RAW32)");
    }
    return found->second;
}

std::string CiifFormatName(CCiifFile::ECiifFormat format) {
    // Searches the name map backwards, by value. Keys beginning with "(" are passed over, so the
    // name printed is one that --format accepts, and a value without such a name is shown as its
    // number.
    for (const auto& entry : CCiifFile::mPixelFormatMapper) {
        if (entry.second == format && entry.first[0] != '(') {
            return entry.first;
        }
    }
    return std::to_string(static_cast<int>(format));
}

// Goes by size alone, so RAW12, RAW24 and YUV24 are reached through --format and not by default.
CCiifFile::ECiifFormat DefaultCiifFormat(unsigned int bytesPerPixel) {
    switch (bytesPerPixel) {
        case 1:
            return CCiifFile::eCiifRAW8;
        case 2:
            return CCiifFile::eCiifRAW16;
        case 3:
            return CCiifFile::eCiifRGB24;
        case 4:
            return CCiifFile::eCiifRAW32;
        default:
            throw Failure("frames of " + std::to_string(bytesPerPixel) + " bytes per pixel have no CIIF format");
    }
}

// The file's seventh header line: the export stores the TIFF format's name there.
std::string DataFormatLine(const std::string& path) {
    std::ifstream input(path);
    std::string line;
    // The empty body is intended: each round overwrites `line`, which holds the seventh line when
    // the loop has run through.
    for (int i = 0; i < 7 && std::getline(input, line); ++i) {
    }
    // Takes what follows the last equals sign, so a line ending in "=Y8" gives "Y8".
    const size_t equals = line.rfind('=');
    return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

CTiffFile::ETiffFormat TiffFormatByName(const std::string& name) {
    // Compares the full name, case included. A name that is not in the table gives eUnknownFormat,
    // which TiffFormatFor takes as the sign to choose by size.
    for (const auto& entry : CTiffFile::FORMAT_NAME) {
        if (entry.second == name) {
            return entry.first;
        }
    }
    return CTiffFile::eUnknownFormat;
}

void ExportCiif(const Frame& frame, const std::string& output, CCiifFile::ECiifFormat format) {
    // The size check comes before the write because the writer gets a bare pointer without a
    // length. A format with larger values than the frame's would make it read past the end of the
    // pixels.
    if (CCiifFile::mBytesPerPixel[format] != frame.bytesPerPixel) {
        throw Failure("CIIF format needs " + std::to_string(CCiifFile::mBytesPerPixel[format]) +
                      " bytes per value; the frame has " + std::to_string(frame.bytesPerPixel));
    }
    std::string name = CTiffFile::FormatName(frame.format);
    // Shortens names of more than 19 characters and leaves the others as they are, without
    // padding. On import the shortened text is what gets compared, so such a format may be chosen
    // by size instead.
    name.resize(std::min<size_t>(name.size(), 19));
    CCiifFile::CMetaData meta(static_cast<int>(frame.width), static_cast<int>(frame.height), 1, 1, format,
                              CCiifFile::eLeftToRight, CCiifFile::eDataFormatDefault, name.c_str(),
                              frame.bytesPerPixel);
    // Write replaces the file only with a complete frame and reports anything less.
    const int status = CCiifFile::Write(output, frame.pixels.data(), meta, nullptr, true);
    // Success needs both a zero status and a file at the path. The status appears in the message
    // only when it is not zero.
    if (status != 0 || !boost::filesystem::exists(output)) {
        throw Failure("cannot write " + output + (status != 0 ? " (status " + std::to_string(status) + ")" : ""));
    }
}

int RunCiifExport(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({"--format"}, 2, 2);
    const std::string input = arguments.Positional(0, "FRAME");
    const std::string output = arguments.Positional(1, "OUT.ciif");
    const Frame frame = ReadFrame(input);
    // The frame has to be read first, because the default depends on its bytes per pixel.
    // ExportCiif checks a format given by name against the same size.
    const CCiifFile::ECiifFormat format = arguments.Has("--format") ? CiifFormatByName(arguments.Value("--format"))
                                                                    : DefaultCiifFormat(frame.bytesPerPixel);
    ExportCiif(frame, output, format);
    std::cout << "wrote " << output << ": " << frame.width << " x " << frame.height << " values in "
              << CiifFormatName(format) << " ("
              << boost::filesystem::file_size(output) << " bytes)\n";
    return 0;
}

struct CiifImage {
    std::vector<unsigned char> pixels;
    // Placeholders until ReadCiif has the library fill them in.
    CCiifFile::CMetaData meta{0, 0, 0, 0, CCiifFile::eCiifRAW8, CCiifFile::eLineDirectionOther,
                              CCiifFile::eDataFormatDefault, "", 0};
};

CiifImage ReadCiif(const std::string& path) {
    CiifImage image;
    unsigned char* buffer = nullptr;
    const int status = CCiifFile::Read(path, image.meta, buffer, nullptr);
    // Owns the library's buffer from here on, so it is released on the failing path too.
    std::unique_ptr<unsigned char[]> owned(buffer);
    if (status != 0 || buffer == nullptr) {
        static const char* const REASONS[] = {"", "the file ends within its header",
                                              "unknown pixel format, implausible size or a bad value line"};
        // The text table covers statuses 1 and 2. Any other status, or a missing buffer, is
        // reported with the number alone, which also keeps the index within the table.
        throw Failure("cannot read the CIIF file " + path + ": " + (status == 1 || status == 2 ? REASONS[status] : "") +
                      " (status " + std::to_string(status) + ")");
    }
    // A CIIF file may hold several frames, and they are copied as one run of pixels. The first
    // factor is widened to size_t so that the product is computed in that type.
    image.pixels.assign(buffer, buffer + size_t(image.meta.BytesPerPixel) * image.meta.Width * image.meta.Height *
                                             image.meta.NumFrames);
    return image;
}

CTiffFile::ETiffFormat TiffFormatFor(const CiifImage& image, const std::string& path) {
    // Opens the file a second time to get at the format name in its header text.
    const CTiffFile::ETiffFormat named = TiffFormatByName(DataFormatLine(path));
    // The name in the header is plain text that may not fit the data, so it counts only when its
    // pixel size agrees. Two-byte values under the name of a three-byte format become Y.
    if (named != CTiffFile::eUnknownFormat && CTiffFile::BytesPerPixels(named) == image.meta.BytesPerPixel) {
        return named;
    }
    switch (image.meta.BytesPerPixel) {
        case 1:
            return CTiffFile::eY8;
        case 2:
            return CTiffFile::eY;
        case 3:
            return CTiffFile::eRGB;
        case 4:
            return CTiffFile::eRGBA;
        default:
            throw Failure("values of " + std::to_string(image.meta.BytesPerPixel) + " bytes have no TIFF format");
    }
}

int RunCiifImport(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({}, 2, 2);
    const std::string input = arguments.Positional(0, "IN.ciif");
    std::string output = arguments.Positional(1, "OUT.tif");
    const CiifImage image = ReadCiif(input);
    const CTiffFile::ETiffFormat format = TiffFormatFor(image, input);
    // Several CIIF frames are stacked into one TIFF frame: two frames of 640 x 400 give a height
    // of 800. Their pixels already follow one another in memory, so nothing has to be moved.
    const int status = CTiffFile::Write(output, image.pixels.data(), static_cast<unsigned int>(image.meta.Width),
                                        static_cast<unsigned int>(image.meta.Height) * image.meta.NumFrames, format,
                                        CTiffFile::CMetaData(), ~0UL, "");
    if (status != CTiffFile::eSuccess) {
        throw Failure("cannot write " + output + " (status " + std::to_string(status) + ")");
    }
    std::cout << "wrote " << output << ": " << image.meta.Width << " x " << image.meta.Height << " frame of "
              << FormatText(format) << "\n";
    return 0;
}

const Registration exportRegistration{Command{
    "ciif export", "write a recorded frame as a CIIF text image",
    "usage: tovcommon ciif export FRAME OUT.ciif [--format RAW8|RAW12|RAW16|RAW24|RAW32|RGB24|YUV24]\n"
    "Writes the TIFF frame FRAME as a CIIF text image, one line per pixel with its value in hexadecimal.\n"
    "The format defaults to the frame's bytes per pixel (RAW8, RAW16, RGB24, RAW32); it must use as many\n"
    "bytes per value as the frame. The frame's format name goes into the Data_format header line.\n",
    RunCiifExport}};

const Registration importRegistration{Command{
    "ciif import", "write a CIIF text image as a TIFF frame",
    "usage: tovcommon ciif import IN.ciif OUT.tif\n"
    "Reads the CIIF text image IN.ciif and writes it as the TIFF frame OUT.tif. The TIFF format is the one\n"
    "named in the Data_format header line when it fits the values, else Y8, Y, RGB or RGBA by their size.\n",
    RunCiifImport}};

// --- Feature-tracking records ---------------------------------------------------------------------------

int RunFeaturesShow(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({"--count"}, 1, 1);
    const std::string path = arguments.Positional(0, "FILE");
    const long long shown = ParseInteger(arguments.Value("--count", "5"), "--count");
    // Refused early, because the count is later converted to size_t, where a negative number would
    // turn into a huge one.
    if (shown < 0) {
        throw UsageError("--count must not be negative");
    }

    std::ifstream input(path, std::ios::binary);
    if (!input) {
        throw Failure("cannot open " + path);
    }
    std::string line;
    std::vector<std::string> header;
    // Ten lines at most, or fewer when "####" comes sooner. Afterwards the stream stands at the
    // first line behind the header, where the text branch continues.
    while (header.size() < 10 && std::getline(input, line)) {
        header.push_back(line);
        if (line == "####") {
            break;
        }
    }
    // The empty test guards back(), which must not be called on an empty vector.
    if (header.empty() || header.back() != "####") {
        throw Failure(path + " has no feature-tracking header (ten lines ending with \"####\")");
    }
    std::cout << path << "\n";
    // Stops one short of the end, which leaves the closing "####" out of the output.
    for (size_t i = 0; i + 1 < header.size(); ++i) {
        std::cout << "  " << header[i] << "\n";
    }

    // Decides between the two ways of reading: text lines are copied from the open stream, while
    // raw records are rebuilt by the library from the path.
    const bool raw = std::find(header.begin(), header.end(), "Encoding 3") != header.end();
    if (!raw) {
        // The text encodings already carry the decimal form: the record lines, or the "# " comment lines.
        long long printed = 0;
        while (printed < shown && std::getline(input, line)) {
            // Under "Encoding 2" the "# " lines hold the readable form, and the lines without that
            // mark are skipped and not counted. In the other text encodings an unmarked line is
            // itself the record.
            if (line.compare(0, 2, "# ") == 0) {
                line.erase(0, 2);
            } else if (std::find(header.begin(), header.end(), "Encoding 2") != header.end()) {
                continue;
            }
            std::cout << "  " << line << "\n";
            ++printed;
        }
        return 0;
    }

    namespace FT = TovCommon::FeaturesTracking;
    FT::EOutputType outputType = FT::eKeyPoints;
    CFeaturesTrackingCiif::ECaptureMode captureMode = CFeaturesTrackingCiif::eBinary;
    unsigned int total = 0;
    unsigned int first = 0;
    unsigned int second = 0;
    unsigned short width = 0;
    unsigned short height = 0;
    unsigned long long frameIndex = 0;
    FT::EFeatureType featureType = FT::eFeatureTypeDefault;
    // Room for every record the file could hold, so the reader never stops for lack of space.
    const size_t capacity = boost::filesystem::file_size(path) / CFeaturesTrackingCiif::RAW_RECORD_SIZE + 1;
    // Sized by the rebuilt record, not the one in the file, as the two have separate size
    // constants. With the added one in the capacity the buffer holds at least one record even for
    // a tiny file.
    std::vector<unsigned char> records(capacity * CFeaturesTrackingCiif::RECONSTRUCTED_RECORD_SIZE);
    size_t stored = 0;
    // `stored` receives the number of records written to the buffer, and the loop below relies on
    // it to stay within the filled part.
    if (!CFeaturesTrackingCiif::ReconstructFrameFromRecordedData(path, outputType, captureMode, total, first, second,
                                                                 width, height, frameIndex, featureType,
                                                                 records.data(), capacity, stored)) {
        throw Failure("cannot reconstruct the records of " + path + " (only raw key points can be read back)");
    }
    std::cout << "  " << stored << " records; X and Y in pixels (stored with 14 fraction bits)\n";
    // Ends at whichever comes first, the records stored or the number asked for. The line above
    // still gives the full number, even with --count 0.
    for (size_t i = 0; i < stored && i < static_cast<size_t>(shown); ++i) {
        const unsigned char* record = &records[i * CFeaturesTrackingCiif::RECONSTRUCTED_RECORD_SIZE];
        int32_t x;
        int32_t y;
        float value;
        uint32_t intValue;
        uint32_t secondImage;
        // The fields lie behind the first 64 bytes of the record. Copying them with memcpy avoids
        // reading wider types from a byte buffer that may not be aligned for them.
        std::memcpy(&x, record + 64, 4);
        std::memcpy(&y, record + 68, 4);
        std::memcpy(&value, record + 72, 4);
        std::memcpy(&intValue, record + 76, 4);
        std::memcpy(&secondImage, record + 80, 4);
        // Dividing by 2^14 restores the pixels: 1638400 is shown as 100.0000. The line is left
        // open so that the loop below can append the first eight bytes in hex.
        std::printf("  %zu: (%.4f, %.4f) value %.7f int %u image %s descriptor ", i, x / 16384.0, y / 16384.0,
                    static_cast<double>(value), intValue, secondImage != 0 ? "second" : "first");
        for (int b = 0; b < 8; ++b) {
            std::printf("%02X", record[b]);
        }
        std::printf("...\n");
    }
    return 0;
}

const Registration featuresRegistration{Command{
    "features show", "print a feature-tracking record's header and first records",
    "usage: tovcommon features show FILE [--count N]\n"
    "Prints the header of the feature-tracking record FILE and its first N records (5 by default) in\n"
    "decimal. Raw recordings are read back through the library's reconstruction.\n",
    RunFeaturesShow}};

// --- The demo's images step -----------------------------------------------------------------------------

// A frame for the step when the recording step left none.
Frame SyntheticDepthFrame() {
    // Fills a depth frame without any file, so that the step can run when context.frames is empty.
    // The same pixels come out each time.
    Frame frame;
    frame.width = 640;
    frame.height = 400;
    frame.bytesPerPixel = 2;
    frame.format = CTiffFile::eDepth;
    frame.pixels.resize(size_t(frame.width) * frame.height * 2);
    for (unsigned int y = 0; y < frame.height; ++y) {
        for (unsigned int x = 0; x < frame.width; ++x) {
            // The frame is laid out in tiles of 40 x 40 pixels, and those whose column and row add
            // up to a multiple of 7, such as the top left one, are zero so that the preview has
            // holes to paint black. Elsewhere the depth is a ramp, from 640 at x = 40, y = 0 up to
            // 1638 in the bottom right corner.
            const uint16_t value = (x / 40 + y / 40) % 7 == 0 ? 0 : static_cast<uint16_t>(600 + x + y);
            std::memcpy(&frame.pixels[(size_t(y) * frame.width + x) * 2], &value, 2);
        }
    }
    return frame;
}

// Takes up to three frames through PNG, then the first of them through CIIF and JPEG, reading each
// file back. Any difference throws Failure, which ends the step. The recorded files are still in
// place here, because RunDemo removes the surplus ones after its last step.
void RunImagesStep(DemoContext& context) {
    namespace fs = boost::filesystem;
    const fs::path folder = fs::path(context.root) / "images";
    fs::create_directories(folder);

    std::vector<Frame> frames;
    // Spreads the choice over the recording: 30 frames give a step of 10 and the frames 0, 10 and
    // 20. With two frames the division gives 0, and without the lower limit of 1 the first frame
    // would be read three times.
    const size_t step = std::max<size_t>(1, context.frames.size() / 3);
    for (size_t i = 0; i < context.frames.size() && frames.size() < 3; i += step) {
        frames.push_back(ReadFrame(context.frames[i]));
        std::cout << "frame " << context.frames[i] << "\n";
    }
    // From here on there is at least one frame, which frames.front() and the first preview further
    // down depend on.
    if (frames.empty()) {
        std::cout << "no recorded frames: using a synthetic depth frame\n";
        frames.push_back(SyntheticDepthFrame());
    }

    // PNG previews, read back.
    std::vector<unsigned char> firstPreview;
    for (size_t i = 0; i < frames.size(); ++i) {
        Range used;
        // A default Range is not fixed, so each depth or 16-bit grey frame gets limits of its own.
        const std::vector<unsigned char> rgba = Preview(frames[i], Range(), used);
        const std::string path = (folder / ("preview_" + std::to_string(i) + ".png")).string();
        const auto start = std::chrono::steady_clock::now();
        WritePng(path, rgba, frames[i].width, frames[i].height);
        const double writeMs = MillisecondsSince(start);
        unsigned char* buffer = nullptr;
        unsigned int width = 0;
        unsigned int height = 0;
        const auto readStart = std::chrono::steady_clock::now();
        const int status = CPngFile::Read(path, buffer, width, height);
        const double readMs = MillisecondsSince(readStart);
        // Declared after the timing so that the measured time covers the read alone. It frees the
        // buffer in each round, and also when the check below throws.
        std::unique_ptr<unsigned char[]> owned(buffer);
        // The order matters: status and size are tested before memcmp, which reads rgba.size()
        // bytes from the buffer. PNG is lossless, so every byte has to agree.
        if (status != 0 || width != frames[i].width || height != frames[i].height ||
            std::memcmp(buffer, rgba.data(), rgba.size()) != 0) {
            throw Failure("the preview " + path + " did not read back as written (status " + std::to_string(status) +
                          ")");
        }
        std::printf("preview %s: %ux%u, depth %.0f..%.0f, %llu bytes, written in %.1f ms, read back in %.1f ms\n",
                    path.c_str(), width, height, used.minimum, used.maximum,
                    static_cast<unsigned long long>(fs::file_size(path)), writeMs, readMs);
        // Kept for the JPEG part, which needs the picture that belongs to frames.front().
        if (i == 0) {
            firstPreview = rgba;
        }
    }

    // One frame as CIIF text and back.
    const Frame& frame = frames.front();
    const std::string ciifPath = (folder / "frame.ciif").string();
    auto start = std::chrono::steady_clock::now();
    // Goes through the same functions as the export command, so a frame whose pixel size has no
    // CIIF format ends the step with their Failure.
    ExportCiif(frame, ciifPath, DefaultCiifFormat(frame.bytesPerPixel));
    const double ciifWriteMs = MillisecondsSince(start);
    start = std::chrono::steady_clock::now();
    const CiifImage image = ReadCiif(ciifPath);
    const double ciifReadMs = MillisecondsSince(start);
    // The hexadecimal text loses nothing, so the pixels must be identical. Comparing the vectors
    // covers their length as well as their content.
    if (image.pixels != frame.pixels || image.meta.Width != static_cast<int>(frame.width) ||
        image.meta.Height != static_cast<int>(frame.height)) {
        throw Failure("the CIIF file " + ciifPath + " did not read back as the frame");
    }
    std::printf("CIIF %s: %.1f MB of text written in %.1f ms, read back in %.1f ms, same %u x %u values\n",
                ciifPath.c_str(), fs::file_size(ciifPath) / 1e6, ciifWriteMs, ciifReadMs, frame.width, frame.height);

    // The first preview as JPEG and back.
    std::vector<unsigned char> rgb(size_t(frame.width) * frame.height * 3);
    // Copies three of every four bytes, which drops the alpha: pixel 2 moves from bytes 8..10 to
    // bytes 6..8.
    for (size_t i = 0; i < size_t(frame.width) * frame.height; ++i) {
        std::memcpy(&rgb[i * 3], &firstPreview[i * 4], 3);
    }
    const std::string jpegPath = (folder / "preview_0.jpg").string();
    start = std::chrono::steady_clock::now();
    if (CJpegFile::Write(jpegPath, rgb.data(), static_cast<int>(frame.width), static_cast<int>(frame.height), 90) !=
        0) {
        throw Failure("cannot write " + jpegPath);
    }
    const double jpegWriteMs = MillisecondsSince(start);
    unsigned char* decoded = nullptr;
    int size = 0;
    int width = 0;
    int height = 0;
    start = std::chrono::steady_clock::now();
    const int status = CJpegFile::Read(jpegPath, decoded, size, width, height);
    const double jpegReadMs = MillisecondsSince(start);
    // This buffer is released with std::free, unlike those of the TIFF, CIIF and PNG readers,
    // which go through delete[]. The deleter must not be swapped for the default one.
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(decoded, &std::free);
    // The size has to match before the loop below, which reads as many decoded bytes as there are
    // in rgb.
    if (status != 0 || width != static_cast<int>(frame.width) || height != static_cast<int>(frame.height) ||
        size != static_cast<int>(rgb.size())) {
        throw Failure("the JPEG " + jpegPath + " did not read back (status " + std::to_string(status) + ")");
    }
    // JPEG is lossy, so the pictures are compared by their mean squared error over all colour
    // values and not byte by byte.
    double squared = 0;
    for (size_t i = 0; i < rgb.size(); ++i) {
        const double difference = double(rgb[i]) - decoded[i];
        squared += difference * difference;
    }
    // A mean squared error of 65.025 gives 10 * log10(65025 / 65.025) = 30 dB. The lower limit of
    // 1e-9 avoids a division by zero for identical pictures, which come out at about 138 dB.
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(1e-9, squared / rgb.size()));
    std::printf("JPEG %s: quality 90, %llu bytes, written in %.1f ms, read back in %.1f ms, PSNR %.1f dB\n",
                jpegPath.c_str(), static_cast<unsigned long long>(fs::file_size(jpegPath)), jpegWriteMs, jpegReadMs,
                psnr);
    // At 30 dB the typical error is about 8 steps of 255. A file that decodes to the right size
    // but the wrong picture, for instance with swapped channels, is meant to fall below that.
    if (psnr < 30) {
        throw Failure("the JPEG read back differs too much from the picture (PSNR " + std::to_string(psnr) + " dB)");
    }
}

const Registration demoStep{DemoStep{60, "images: PNG previews, CIIF text and JPEG", RunImagesStep}};

}  // namespace
}  // namespace TovCommonTool
