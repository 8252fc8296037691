// Renders recorded frames as pictures through the library's CFramePicture and writes them as PNG or JPEG.
#include "FramePreview.h"

#include <TovCommon/FramePicture.h>
#include <TovCommon/JpegFile.h>
#include <TovCommon/PngFile.h>

#include <algorithm>
#include <cctype>

#include "Command.h"

namespace TovCommonTool {

using TovCommon::CFramePicture;
using TovCommon::CJpegFile;
using TovCommon::CPngFile;

namespace {

constexpr int JPEG_QUALITY = 90;

void WriteJpeg(const std::string& path, const std::vector<unsigned char>& rgba, unsigned int width,
               unsigned int height) {
    // The encoder is given three bytes per pixel, so alpha is dropped: 8 bytes of RGBA (two
    // pixels) become 6 bytes of RGB.
    std::vector<unsigned char> rgb;
    rgb.reserve(rgba.size() / 4 * 3);
    // Testing i + 3 takes whole pixels only and also ends the loop at once for an empty picture,
    // where size() - 3 would wrap around.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        rgb.insert(rgb.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i),
                   rgba.begin() + static_cast<std::ptrdiff_t>(i + 3));
    }
    const int status =
        CJpegFile::Write(path, rgb.data(), static_cast<int>(width), static_cast<int>(height), JPEG_QUALITY);
    if (status != 0) {
        throw Failure("cannot write the picture " + path + ": the JPEG encoder or the write failed");
    }
}

}  // namespace

void WritePicture(const std::string& path, const std::string& format, const std::vector<unsigned char>& rgba,
                  unsigned int width, unsigned int height) {
    // Any name other than "jpeg" is written as PNG, so the caller has to check the name
    // beforehand.
    if (format == "jpeg") {
        WriteJpeg(path, rgba, width, height);
    } else {
        WritePng(path, rgba, width, height);
    }
}

std::vector<unsigned char> Preview(const Frame& frame, Range range, Range& used) {
    const CFramePicture::EKind kind = CFramePicture::KindOf(frame.format);
    if (kind == CFramePicture::EKind::eNone) {
        throw Failure("frames of " + FormatText(frame.format) + " have no preview");
    }
    // A range the user fixed is left alone. For kinds that use no range nothing is computed, and
    // the values passed in go on unchanged.
    if (CFramePicture::UsesRange(kind) && !range.fixed) {
        const CFramePicture::CRange automatic =
            CFramePicture::AutomaticRange(frame.pixels.data(), size_t(frame.width) * frame.height);
        range.minimum = automatic.minimum;
        range.maximum = automatic.maximum;
    }
    // Range is a by-value copy, so the caller's request stays untouched and the range in effect is
    // handed back through this separate parameter, for instance to be printed.
    used = range;
    CFramePicture::CRange applied;
    applied.minimum = range.minimum;
    applied.maximum = range.maximum;
    return CFramePicture::Rgba(frame.pixels.data(), frame.width, frame.height, frame.bytesPerPixel,
                               frame.format, applied);
}

void WritePng(const std::string& path, const std::vector<unsigned char>& rgba, unsigned int width,
              unsigned int height) {
    const int status = CPngFile::Write(path, rgba.data(), width, height, 4, 0);
    if (status != 0) {
        throw Failure("cannot write the picture " + path + " (status " + std::to_string(status) + ")");
    }
}

}  // namespace TovCommonTool
