// tovcommon ciif export|import, and the demo's images step: frames as CIIF text, PNG and JPEG, and back.
#include <TovCommon/CiifFile.h>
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
#include "FrameBatch.h"
#include "FramePreview.h"
#include "JsonOutput.h"
#include "StandardStreams.h"
#include "platform/RegularFile.h"

namespace TovCommonTool {
namespace {

using TovCommon::CCiifFile;
using TovCommon::CJpegFile;
using TovCommon::CPngFile;
using TovCommon::CTiffFile;

// Finding the name is not enough: table keys that begin with '(' are refused like unknown ones.
// The order of the conditions matters, since name[0] is looked at only for a name that was found.
CCiifFile::ECiifFormat CiifFormatByName(const std::string& name) {
    const auto found = CCiifFile::mPixelFormatMapper.find(name);
    if (found == CCiifFile::mPixelFormatMapper.end() || name[0] == '(') {
        throw UsageError("unknown CIIF format \"" + name +
                         "\" (RGB24, YUV24, RAW8, RAW12, RAW16, RAW24, RAW32)");
    }
    return found->second;
}

// The reverse of CiifFormatByName. It skips the keys in '(' as well, so a name it returns is one
// that --format accepts; a format without such a name is given as its number.
std::string CiifFormatName(CCiifFile::ECiifFormat format) {
    for (const auto& entry : CCiifFile::mPixelFormatMapper) {
        if (entry.second == format && entry.first[0] != '(') {
            return entry.first;
        }
    }
    return std::to_string(static_cast<int>(format));
}

// Chooses by size alone, so two-byte values become RAW16 and never RAW12, and three-byte ones
// RGB24 even if the frame is not RGB. Sizes outside 1 to 4 are a Failure.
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
            throw Failure("frames of " + std::to_string(bytesPerPixel) +
                          " bytes per pixel have no CIIF format");
    }
}

// The file's seventh header line: the export stores the TIFF format's name there.
std::string DataFormatLine(const std::string& path) {
    std::ifstream input(path);
    std::string line;
    // The loop body is empty because the reading happens in the condition: after seven rounds line
    // holds the seventh line. The length limit keeps a file without line breaks from being read
    // whole into memory.
    for (int i = 0; i < 7 && TovCommon::GetLineWithin(input, line, TovCommon::MAX_RECORD_LINE_LENGTH); ++i) {
    }
    // Takes what follows the last '=', so "A=B" gives "B". A line without one gives an empty
    // string.
    const size_t equals = line.rfind('=');
    return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

// Needs an exact match. eUnknownFormat is an ordinary answer here, which makes TiffFormatFor
// choose by size.
CTiffFile::ETiffFormat TiffFormatByName(const std::string& name) {
    for (const auto& entry : CTiffFile::FORMAT_NAME) {
        if (entry.second == name) {
            return entry.first;
        }
    }
    return CTiffFile::eUnknownFormat;
}

// Used by both the export command and the demo step. The format must have the frame's value size,
// because the pixels are passed on as they are, without conversion.
void ExportCiif(const Frame& frame, const std::string& output, CCiifFile::ECiifFormat format) {
    if (CCiifFile::mBytesPerPixel[format] != frame.bytesPerPixel) {
        throw Failure("CIIF format needs " + std::to_string(CCiifFile::mBytesPerPixel[format]) +
                      " bytes per value; the frame has " + std::to_string(frame.bytesPerPixel));
    }
    std::string name = CTiffFile::FormatName(frame.format);
    // At most 19 characters of the name go into the header. A longer name comes back shortened,
    // and if it then matches no format, the import falls back on the value size.
    name.resize(std::min<size_t>(name.size(), 19));
    CCiifFile::CMetaData meta(static_cast<int>(frame.width), static_cast<int>(frame.height), 1, 1, format,
                              CCiifFile::eLeftToRight, CCiifFile::eDataFormatDefault, name.c_str(),
                              frame.bytesPerPixel);
    // Write replaces the file only with a complete frame and reports anything less.
    const int status = CCiifFile::Write(output, frame.pixels.data(), meta, nullptr, true);
    // A zero status alone does not count as success: the file must also exist afterwards.
    if (status != 0 || !boost::filesystem::exists(output)) {
        throw Failure("cannot write " + output +
                      (status != 0 ? " (status " + std::to_string(status) + ")" : ""));
    }
}

int RunCiifExport(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--format"}, {"--json"}, 2, 2);
    const std::string input = arguments.Positional(0, "FRAME");
    const std::string output = arguments.Positional(1, "OUT.ciif");
    // The frame is read and the format settled before WriteToOutput is called, so a bad input or
    // format name fails before any output is started.
    const Frame frame = ReadFrame(input);
    const CCiifFile::ECiifFormat format = arguments.Has("--format")
                                              ? CiifFormatByName(arguments.Value("--format"))
                                              : DefaultCiifFormat(frame.bytesPerPixel);
    uintmax_t bytes = 0;
    WriteToOutput(output, ".ciif", [&](const std::string& path) {
        ExportCiif(frame, path, format);
        // Measured inside the callback, on the path it was handed, since that path need not be the
        // output the user named.
        bytes = boost::filesystem::file_size(path);
    });
    if (arguments.Has("--json")) {
        PrintJson({{"path", OutputName(output)},
                   {"width", frame.width},
                   {"height", frame.height},
                   {"format", CiifFormatName(format)},
                   {"bytes", bytes}},
                  ReportStream(output));
        return 0;
    }
    ReportStream(output) << "wrote " << OutputName(output) << ": " << frame.width << " x " << frame.height
                         << " values in " << CiifFormatName(format) << " (" << bytes << " bytes)\n";
    return 0;
}

// A CIIF image in memory. The pixels are BytesPerPixel * Width * Height * NumFrames bytes, with
// the frames one after another; the zeros in meta are only a start for the reader to fill in.
struct CiifImage {
    std::vector<unsigned char> pixels;
    CCiifFile::CMetaData meta{
        0,  0, 0, 0, CCiifFile::eCiifRAW8, CCiifFile::eLineDirectionOther, CCiifFile::eDataFormatDefault,
        "", 0};
};

CiifImage ReadCiif(const std::string& path) {
    CiifImage image;
    unsigned char* buffer = nullptr;
    const int status = CCiifFile::Read(path, image.meta, buffer, nullptr);
    // Takes ownership before the status is checked, so the buffer is released on the throwing path
    // as well. It must go back through delete[], unlike the JPEG reader's buffer further down.
    std::unique_ptr<unsigned char[]> owned(buffer);
    if (status != 0 || buffer == nullptr) {
        // Indexed by the reader's status, with an empty text at 0 to keep the positions right.
        // Only 1 and 2 have words; any other status is reported by its number alone.
        static const char* const REASONS[] = {
            "", "the file ends within its header",
            "unknown pixel format, implausible size, a bad value line or a line "
            "longer than 65536 bytes"};
        throw Failure("cannot read the CIIF file " + path + ": " +
                      (status == 1 || status == 2 ? REASONS[status] : "") + " (status " +
                      std::to_string(status) + ")");
    }
    // The cast on the first factor makes the whole product a size_t computation instead of an int
    // one. One 640 x 400 frame of two-byte values gives 512000 bytes.
    image.pixels.assign(buffer, buffer + size_t(image.meta.BytesPerPixel) * image.meta.Width *
                                             image.meta.Height * image.meta.NumFrames);
    return image;
}

// The name in the header is only a hint: it counts when its format has the same bytes per pixel as
// the values read. If a file with two-byte values names a three-byte format, the result is eY.
// Without this check the TIFF writer would be told a pixel size that does not fit the buffer.
CTiffFile::ETiffFormat TiffFormatFor(const CiifImage& image, const std::string& path) {
    const CTiffFile::ETiffFormat named = TiffFormatByName(DataFormatLine(path));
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
            throw Failure("values of " + std::to_string(image.meta.BytesPerPixel) +
                          " bytes have no TIFF format");
    }
}

int RunCiifImport(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--compress", "--level"}, {"--json"}, 2, 2);
    // Has to come before the write: CTiffFile::Write below is passed no compression argument.
    ApplyCompressionOption(arguments, "--compress");
    const std::string input = arguments.Positional(0, "IN.ciif");
    const std::string output = arguments.Positional(1, "OUT.tif");
    // The input is opened twice, by ReadCiif for the pixels and through TiffFormatFor for the
    // header line. Both must use inputPath.Path(), and inputPath must outlive both.
    const InputPath inputPath(input, ".ciif");
    const CiifImage image = ReadCiif(inputPath.Path());
    const CTiffFile::ETiffFormat format = TiffFormatFor(image, inputPath.Path());
    WriteToOutput(output, ".tif", [&](const std::string& path) {
        // Several frames are stacked into one tall image by multiplying the height: two frames of
        // 400 rows give 800 rows. This fits the pixel buffer, where the frames already follow one
        // another.
        const int status =
            CTiffFile::Write(path, image.pixels.data(), static_cast<unsigned int>(image.meta.Width),
                             static_cast<unsigned int>(image.meta.Height) * image.meta.NumFrames, format,
                             CTiffFile::CMetaData(), ~0UL, "");
        if (status != CTiffFile::eSuccess) {
            throw Failure("cannot write " + OutputName(output) + " (status " + std::to_string(status) + ")");
        }
    });
    if (arguments.Has("--json")) {
        PrintJson({{"path", OutputName(output)},
                   {"width", image.meta.Width},
                   {"height", image.meta.Height},
                   {"frames", image.meta.NumFrames},
                   {"format", CTiffFile::FormatName(format)}},
                  ReportStream(output));
        return 0;
    }
    ReportStream(output) << "wrote " << OutputName(output) << ": " << image.meta.Width << " x "
                         << image.meta.Height << " frame of " << FormatText(format) << "\n";
    return 0;
}

const Registration exportRegistration{Command{
    "ciif export", "write a recorded frame as a CIIF text image",
    "usage: tovcommon ciif export FRAME OUT.ciif [--format RAW8|RAW12|RAW16|RAW24|RAW32|RGB24|YUV24]\n"
    "                             [--json]\n"
    "Writes the TIFF frame FRAME as a CIIF text image, one line per pixel with its value in hexadecimal.\n"
    "The format defaults to the frame's bytes per pixel (RAW8, RAW16, RGB24, RAW32); it must use as many\n"
    "bytes per value as the frame. The frame's format name goes into the Data_format header line. --json\n"
    "reports what was written as one JSON object (see " TOVCOMMON_TOOL_REFERENCE
    ").\n"
    "\nexample:\n"
    "  tovcommon ciif export depth_0001.tif depth_0001.ciif --format RAW16\n",
    RunCiifExport}};

const Registration importRegistration{Command{
    "ciif import", "write a CIIF text image as a TIFF frame",
    "usage: tovcommon ciif import IN.ciif OUT.tif [--compress deflate|zstd|none] [--level N] [--json]\n"
    "Reads the CIIF text image IN.ciif and writes it as the TIFF frame OUT.tif. The TIFF format is the one\n"
    "named in the Data_format header line when it fits the values, else Y8, Y, RGB or RGBA by their size.\n"
    "--compress stores the pixels compressed (see rec compress; default none), --level its level. --json\n"
    "reports what was written as one JSON object (see " TOVCOMMON_TOOL_REFERENCE
    ").\n"
    "\nexample:\n"
    "  tovcommon ciif import depth_0001.ciif depth_0001.tif\n",
    RunCiifImport}};

// --- The demo's images step -----------------------------------------------------------------------------

// A frame for the step when the recording step left none.
Frame SyntheticDepthFrame() {
    Frame frame;
    frame.width = 640;
    frame.height = 400;
    frame.bytesPerPixel = 2;
    frame.format = CTiffFile::eDepth;
    frame.pixels.resize(size_t(frame.width) * frame.height * 2);
    for (unsigned int y = 0; y < frame.height; ++y) {
        for (unsigned int x = 0; x < frame.width; ++x) {
            // Cells of 40 x 40 pixels whose column and row numbers add up to a multiple of 7 are
            // zero, which gives diagonal bands; the rest is a slope. At y = 0, x = 40 holds 640
            // and x = 280 holds 0. The largest value, 600 + 639 + 399 = 1638, fits 16 bits.
            const uint16_t value = (x / 40 + y / 40) % 7 == 0 ? 0 : static_cast<uint16_t>(600 + x + y);
            // The pixels are a byte vector, so the value is copied in as bytes in the machine's
            // own order rather than stored through a uint16_t pointer.
            std::memcpy(&frame.pixels[(size_t(y) * frame.width + x) * 2], &value, 2);
        }
    }
    return frame;
}

// Writes pictures into the images folder under the demo's root and reads every one back. PNG and
// CIIF must return exactly the same bytes; JPEG loses detail, so it is judged by its distance from
// the original. Any mismatch is a Failure that ends the step.
void RunImagesStep(DemoContext& context) {
    namespace fs = boost::filesystem;
    const fs::path folder = fs::path(context.root) / "images";
    fs::create_directories(folder);

    std::vector<Frame> frames;
    // Spreads up to three picks over the recording: ten frames give step 3 and the indexes 0, 3
    // and 6. With fewer than three frames the division gives 0, and the minimum of 1 keeps the
    // loop from taking frame 0 again and again.
    const size_t step = std::max<size_t>(1, context.frames.size() / 3);
    for (size_t i = 0; i < context.frames.size() && frames.size() < 3; i += step) {
        frames.push_back(ReadFrame(context.frames[i]));
        std::cout << "frame " << context.frames[i] << "\n";
    }
    // The code below relies on at least one frame, both for frames.front() and for firstPreview.
    if (frames.empty()) {
        std::cout << "no recorded frames: using a synthetic depth frame\n";
        frames.push_back(SyntheticDepthFrame());
    }

    // PNG previews, read back.
    std::vector<unsigned char> firstPreview;
    for (size_t i = 0; i < frames.size(); ++i) {
        Range used;
        // The default Range goes in as the request; used comes back with the limits of the
        // preview, which are printed below.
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
        std::unique_ptr<unsigned char[]> owned(buffer);
        // The order matters: memcmp reads rgba.size() bytes of buffer, so the status and both
        // dimensions have to be right before it runs.
        if (status != 0 || width != frames[i].width || height != frames[i].height ||
            std::memcmp(buffer, rgba.data(), rgba.size()) != 0) {
            throw Failure("the preview " + path + " did not read back as written (status " +
                          std::to_string(status) + ")");
        }
        std::printf(
            "preview %s: %ux%u, depth %.0f..%.0f, %llu bytes, written in %.1f ms, read back in %.1f ms\n",
            path.c_str(), width, height, used.minimum, used.maximum,
            static_cast<unsigned long long>(fs::file_size(path)), writeMs, readMs);
        // Kept for the JPEG part, which takes its dimensions from frames.front(), the frame this
        // preview was made from.
        if (i == 0) {
            firstPreview = rgba;
        }
    }

    // One frame as CIIF text and back.
    const Frame& frame = frames.front();
    const std::string ciifPath = (folder / "frame.ciif").string();
    auto start = std::chrono::steady_clock::now();
    ExportCiif(frame, ciifPath, DefaultCiifFormat(frame.bytesPerPixel));
    const double ciifWriteMs = MillisecondsSince(start);
    start = std::chrono::steady_clock::now();
    const CiifImage image = ReadCiif(ciifPath);
    const double ciifReadMs = MillisecondsSince(start);
    // Comparing the vectors covers their length as well as their content. The dimensions are
    // checked separately, because a 640 x 400 and a 400 x 640 image have equally many bytes.
    if (image.pixels != frame.pixels || image.meta.Width != static_cast<int>(frame.width) ||
        image.meta.Height != static_cast<int>(frame.height)) {
        throw Failure("the CIIF file " + ciifPath + " did not read back as the frame");
    }
    std::printf("CIIF %s: %.1f MB of text written in %.1f ms, read back in %.1f ms, same %u x %u values\n",
                ciifPath.c_str(), fs::file_size(ciifPath) / 1e6, ciifWriteMs, ciifReadMs, frame.width,
                frame.height);

    // The first preview as JPEG and back.
    std::vector<unsigned char> rgb(size_t(frame.width) * frame.height * 3);
    // Keeps the first three of every four preview bytes and drops the fourth, as the JPEG is
    // written from three bytes per pixel.
    for (size_t i = 0; i < size_t(frame.width) * frame.height; ++i) {
        std::memcpy(&rgb[i * 3], &firstPreview[i * 4], 3);
    }
    const std::string jpegPath = (folder / "preview_0.jpg").string();
    start = std::chrono::steady_clock::now();
    if (CJpegFile::Write(jpegPath, rgb.data(), static_cast<int>(frame.width), static_cast<int>(frame.height),
                         90) != 0) {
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
    // This buffer is released with std::free, whereas those of the PNG and CIIF readers need
    // delete[]; exchanging the two is undefined behaviour.
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(decoded, &std::free);
    // The size check also protects the loop below, which reads decoded[i] for every index of rgb.
    if (status != 0 || width != static_cast<int>(frame.width) || height != static_cast<int>(frame.height) ||
        size != static_cast<int>(rgb.size())) {
        throw Failure("the JPEG " + jpegPath + " did not read back (status " + std::to_string(status) + ")");
    }
    double squared = 0;
    for (size_t i = 0; i < rgb.size(); ++i) {
        const double difference = double(rgb[i]) - decoded[i];
        squared += difference * difference;
    }
    // Peak signal-to-noise ratio over all colour values, from the mean squared difference. A mean
    // of 65.025 gives 10 * log10(65025 / 65.025) = 30 dB. The floor of 1e-9 avoids a division by
    // zero when both pictures are identical, which then gives about 138 dB.
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(1e-9, squared / rgb.size()));
    std::printf("JPEG %s: quality 90, %llu bytes, written in %.1f ms, read back in %.1f ms, PSNR %.1f dB\n",
                jpegPath.c_str(), static_cast<unsigned long long>(fs::file_size(jpegPath)), jpegWriteMs,
                jpegReadMs, psnr);
    // The limit of 30 dB corresponds to a typical error of about 8 of 255 levels. It is checked
    // after the report is printed, so the measured figures are shown even when the step fails.
    if (psnr < 30) {
        throw Failure("the JPEG read back differs too much from the picture (PSNR " + std::to_string(psnr) +
                      " dB)");
    }
}

const Registration demoStep{DemoStep{60, "images: PNG previews, CIIF text and JPEG", RunImagesStep}};

}  // namespace
}  // namespace TovCommonTool
