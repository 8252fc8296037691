// tovcommon tiff info|preview, and the recording step of the demo: recorded frames as TIFF files.
#include <TovCommon/FramePicture.h>
#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "Command.h"
#include "FramePreview.h"
#include "JsonOutput.h"
#include "OutputFormat.h"
#include "StandardStreams.h"

namespace TovCommonTool {
namespace {

using TovCommon::CTiffFile;
using Meta = CTiffFile::CMetaData;

// Callers print the number next to this name, so a value outside the four cases still shows which
// one it was: "Unknown (9)" for 9.
std::string ResolutionName(TovCommon::EResolution resolution) {
    switch (resolution) {
        case TovCommon::eBinning:
            return "Binning";
        case TovCommon::eVerticalBinning:
            return "VerticalBinning";
        case TovCommon::eFull:
            return "Full";
        case TovCommon::eAlternate:
            return "Alternate";
        default:
            return "Unknown";
    }
}

// Nine significant digits are enough to tell any two float values apart, so 0.1f shows as
// 0.100000001 while 640.75 stays 640.75. A double can lose digits beyond the ninth. The longest
// result, sign and exponent included, is well under the 32 bytes of the buffer.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Fallback of the Text overloads, used for the integer attributes. Strings, float, double, pairs
// and EResolution have closer matches below, and overload resolution prefers those. A type that
// std::to_string does not take fails to compile here.
template <typename T>
std::string Text(const T& value) {
    return std::to_string(value);
}
// Texts come from the file: control bytes are shown escaped so that they cannot steer the terminal.
std::string Text(const std::string& value) {
    // The quotes mark where the text begins and ends, so an empty string or trailing blanks remain
    // visible in the listing.
    std::string quoted = "\"";
    for (const char c : value) {
        // Plain char may be signed, and a byte of 0x80 or more would then compare as below 0x20.
        // Through unsigned char such bytes count as 128 to 255 and pass unchanged, which keeps
        // UTF-8 text readable.
        const auto byte = static_cast<unsigned char>(c);
        // The quote and the backslash are escaped too, or a text holding them could be mistaken
        // for the closing quote or for an escape. A line feed comes out as \x0A and a backslash as
        // \x5C.
        if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}
// Without this overload and the next, the template above would take these types and std::to_string
// would print six fixed decimals, turning 0.0000012 into 0.000001.
std::string Text(float value) { return Number(value); }
std::string Text(double value) { return Number(value); }
// Converts through uint32_t, so it takes plain and scoped enumerations alike and prints the
// number, not a character, whatever the underlying type.
template <typename E>
std::string EnumText(E value) {
    return std::to_string(static_cast<uint32_t>(value));
}
// Declared after the overloads for string, float and double on purpose: for built-in element types
// a template finds only the functions declared before it. Moved above them, a pair of floats would
// fall back to std::to_string. A pair (1.5f, 1.25f) gives "(1.5, 1.25)".
template <typename A, typename B>
std::string Text(const std::pair<A, B>& value) {
    return "(" + Text(value.first) + ", " + Text(value.second) + ")";
}

// A non-template overload, so it wins over the general template; name and number are shown
// together.
std::string Text(TovCommon::EResolution resolution) {
    return ResolutionName(resolution) + " (" + EnumText(resolution) + ")";
}

// Calls visitor.Value(name, value) for each attribute that is set, or visitor.Enum(name, number) for
// the attributes whose value is a number of an enumeration without names here.
template <typename Visitor>
void VisitAttributes(const Meta& meta, Visitor& visitor) {
// The member's own name is turned into the label, so the output cannot drift from the member
// names. An attribute that is not set produces no call at all, and the visitor need not know about
// unset values.
#define TOV_VALUE(name)                         \
    if (meta.name.IsSet()) {                    \
        visitor.Value(#name, meta.name.mValue); \
    }
// The cast gives both visitors a plain number, so neither needs to know the enumeration's type.
#define TOV_ENUM(name)                                                \
    if (meta.name.IsSet()) {                                          \
        visitor.Enum(#name, static_cast<uint32_t>(meta.name.mValue)); \
    }
    // An attribute missing from this list is missing from the text and the JSON output alike. The
    // order here is the order of the text lines; nlohmann::json sorts its object keys, so it has
    // no effect there. Resolution goes through TOV_VALUE because both visitors have a way to name
    // its values.
    TOV_VALUE(SensorID)
    TOV_VALUE(SensorNumber)
    TOV_VALUE(FirstSensorNumber)
    TOV_VALUE(SensorName)
    TOV_VALUE(CalibrationRevision)
    TOV_VALUE(Resolution)
    TOV_ENUM(Interleaved)
    TOV_VALUE(AdditionalData)
    TOV_VALUE(SensorModel)
    TOV_ENUM(HWType)
    TOV_VALUE(DisparityOffset)
    TOV_VALUE(FrameIndex)
    TOV_VALUE(Timestamp)
    TOV_VALUE(MinDisparity)
    TOV_VALUE(MaxDisparity)
    TOV_VALUE(AnalogGain)
    TOV_VALUE(DigitalGain)
    TOV_VALUE(ISPGain)
    TOV_VALUE(Exposure)
    TOV_ENUM(ProjectorType)
    TOV_VALUE(OpticalFocalLenLeft)
    TOV_VALUE(OpticalFocalLenRight)
    TOV_VALUE(OpticalCenterLeft)
    TOV_VALUE(OpticalCenterRight)
    TOV_VALUE(OpticalBaseline)
    TOV_VALUE(CalibrationTemperature)
    TOV_VALUE(DepthScale)
    TOV_VALUE(DepthPosition)
    TOV_VALUE(VendorName)
    TOV_ENUM(DepthRegistrationType)
#undef TOV_VALUE
#undef TOV_ENUM
}

// The attributes that are set, by member name, one per line.
struct TextAttributes {
    // Collects the lines first, so DescribeFile can print them after the size and format lines. It
    // stays empty when no attribute is set, which prints nothing.
    std::ostringstream out;
    template <typename T>
    void Value(const char* name, const T& value) {
        // Picks the Text overload by T at compile time, so strings come out quoted and escaped and
        // pairs in brackets.
        out << "  " << name << ": " << Text(value) << "\n";
    }
    void Enum(const char* name, uint32_t value) { out << "  " << name << ": " << value << "\n"; }
};

// JSON counterpart of TextAttributes: the same two member functions, which is all VisitAttributes
// asks of a visitor. The result is taken from out afterwards.
struct JsonAttributes {
    // Starts as an object and not as the default null, so a frame without attributes gives {} and
    // readers of the JSON can treat "metadata" the same way for all frames.
    nlohmann::json out = nlohmann::json::object();
    template <typename T>
    void Value(const char* name, const T& value) {
        // The library's conversion does the work: a pair becomes an array of two, and strings go
        // in as they are because they are escaped when the document is written.
        out[name] = value;
    }
    // Preferred over the template for this type, since a non-template match wins. The template
    // would store the bare number and lose the name.
    void Value(const char* name, TovCommon::EResolution value) {
        out[name] = {{"name", ResolutionName(value)}, {"number", static_cast<uint32_t>(value)}};
    }
    void Enum(const char* name, uint32_t value) { out[name] = value; }
};

// What the header of one file holds.
struct Header {
    std::string path;
    // Decides whether the other fields mean anything: DescribeFile and HeaderJson both look at it
    // before they use the size, format or metadata.
    int status = CTiffFile::eSuccess;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int bytesPerPixel = 0;
    CTiffFile::ETiffFormat format = CTiffFile::eUnknownFormat;
    Meta meta;
};

// A failed read is kept in status instead of being thrown, which lets RunInfo go on with the files
// after it. The path travels along because later steps need it for messages, the file size and the
// TIFF version.
Header ReadFileHeader(const std::string& path) {
    Header header;
    header.path = path;
    header.status = CTiffFile::ReadHeader(path, header.width, header.height, header.bytesPerPixel,
                                          header.format, header.meta);
    return header;
}

// Gives the unknown format a readable text for people and for the preview's report. HeaderJson
// calls CTiffFile::FormatName directly and so does not use this wording.
std::string FormatName(CTiffFile::ETiffFormat format) {
    return format == CTiffFile::eUnknownFormat ? "undetermined, sized from the raster"
                                               : CTiffFile::FormatName(format);
}

// Prints one file's description; false when it is not a readable frame.
bool DescribeFile(const Header& header) {
    const std::string& path = header.path;
    if (header.status != CTiffFile::eSuccess) {
        // Goes to standard error, so standard output holds nothing but descriptions when it is
        // piped into another program.
        std::cerr << "tovcommon tiff info: " << path << ": " << FrameStatusText(path, header.status) << "\n";
        return false;
    }
    std::cout << path << "\n";
    // A headerless file has no stored size or metadata to show, so this branch prints the file's
    // length instead and still counts it as readable.
    if (header.format == CTiffFile::eDeprecatedRaw) {
        boost::system::error_code error;
        // The overload with an error code does not throw. If the length cannot be found, that one
        // line is left out and the description still succeeds.
        const auto size = boost::filesystem::file_size(path, error);
        std::cout << "  format: deprecated headerless raw file (" << EnumText(header.format) << ")\n";
        if (!error) {
            std::cout << "  file size: " << size << " bytes\n";
        }
        return true;
    }
    // The library may have no name for a format number and return an empty string; "(no name)"
    // then stands in front of the number.
    const std::string name = FormatName(header.format);
    TextAttributes attributes;
    VisitAttributes(header.meta, attributes);
    std::cout << "  size: " << header.width << " x " << header.height << "\n"
              << "  format: " << (name.empty() ? "(no name)" : name) << " (" << EnumText(header.format)
              << ")\n"
              << "  bytes per pixel: " << header.bytesPerPixel << "\n"
              << "  TIFF version: " << CTiffFile::ReadTiffVersionNumber(path) << "\n"
              << attributes.out.str();
    return true;
}

// A file that could not be read still gives an object, with "error" in place of the other keys, so
// the array RunInfo prints has one entry per file in the order of the arguments.
nlohmann::json HeaderJson(const Header& header) {
    if (header.status != CTiffFile::eSuccess) {
        return {{"path", header.path}, {"error", FrameStatusText(header.path, header.status)}};
    }
    JsonAttributes attributes;
    VisitAttributes(header.meta, attributes);
    return {
        {"path", header.path},
        {"width", header.width},
        {"height", header.height},
        {"format",
         {{"name", CTiffFile::FormatName(header.format)}, {"number", static_cast<uint32_t>(header.format)}}},
        {"bytes_per_pixel", header.bytesPerPixel},
        {"tiff_version", CTiffFile::ReadTiffVersionNumber(header.path)},
        {"metadata", attributes.out}};
}

int RunInfo(const std::vector<std::string>& words) {
    // At least one file, with the largest size_t as the upper bound, which means no practical
    // limit.
    const Arguments arguments(words, {}, {"--json"}, 1, static_cast<size_t>(-1));
    bool allRead = true;
    nlohmann::json files = nlohmann::json::array();
    for (const std::string& path : arguments.Positional()) {
        const Header header = ReadFileHeader(path);
        // One unreadable file makes this false for the rest of the run, but the loop carries on.
        // The result comes from the status and not from DescribeFile, so both output forms give
        // the same exit code.
        allRead = header.status == CTiffFile::eSuccess && allRead;
        if (arguments.Has("--json")) {
            files.push_back(HeaderJson(header));
        } else {
            DescribeFile(header);
        }
    }
    if (arguments.Has("--json")) {
        // Printed once after the loop: objects printed one by one would not form a single JSON
        // document.
        PrintJson(files);
    }
    return allRead ? 0 : 2;
}

// RunInfo is handed over here together with its name, summary and usage text; nothing else in this
// file calls it. The exit code 2 promised in the text is the one RunInfo returns, so change them
// together.
const Registration infoRegistration{Command{
    "tiff info", "size, format and metadata of recorded TIFF frames",
    "usage: tovcommon tiff info FILE... [--json]\n"
    "Prints each frame's size, format name and number, bytes per pixel, TIFF version number and every\n"
    "metadata attribute that is set, by its member name. A headerless \".raw\" frame is reported as such.\n"
    "Exits with 2 when a file is not a readable frame (the others are still described).\n"
    "\noptions:\n"
    "  --json   print one JSON array with an object per file (see\n"
    "           " TOVCOMMON_TOOL_REFERENCE
    ")\n"
    "\nexample:\n"
    "  tovcommon tiff info recording/depth_0001.tif --json\n",
    RunInfo}};

// --- Preview ---------------------------------------------------------------------------------------------

Range ParseRange(const std::string& text) {
    Range range;
    // Without --range the value is empty and the range stays as constructed, with no bounds asked
    // for.
    if (text.empty()) {
        return range;
    }
    const std::vector<std::string> pieces = SplitList(text);
    if (pieces.size() != 2) {
        throw UsageError("--range takes MIN,MAX, not \"" + text + "\"");
    }
    // Marks the bounds as the user's own. "1000,3000" gives fixed = true, minimum 1000 and maximum
    // 3000; the values are parsed as whole numbers and only then stored as double.
    range.fixed = true;
    range.minimum = static_cast<double>(ParseInteger(pieces[0], "MIN"));
    range.maximum = static_cast<double>(ParseInteger(pieces[1], "MAX"));
    // Equal bounds are refused along with reversed ones, so "5,5" fails: the two ends of the scale
    // must have some distance between them.
    if (range.maximum <= range.minimum) {
        throw UsageError("--range needs MIN below MAX");
    }
    return range;
}

// Checks the arguments, the range and the output format before it reads the frame, so a mistake on
// the command line is reported without touching the input or creating any output.
int RunTiffPreview(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--range", "--format"}, {"--json"}, 2, 2);
    const Range requested = ParseRange(arguments.Value("--range"));
    const std::string input = arguments.Positional(0, "FRAME");
    const std::string output = arguments.Positional(1, "OUT.png");
    const OutputFormatSpec& format = ChooseOutputFormat(arguments, output, PictureFormats());
    const Frame frame = ReadFrame(input);
    // Filled in by Preview with the range it applied, which without --range comes from the frame's
    // own values. The reports below quote this one and not the requested range.
    Range used;
    const std::vector<unsigned char> rgba = Preview(frame, requested, used);
    // The picture is written to the path handed to the lambda, which need not be the name the user
    // gave: "-" is not a file name that WritePicture could use.
    WriteToOutput(output, format.extensions.front(), [&](const std::string& path) {
        WritePicture(path, format.name, rgba, frame.width, frame.height);
    });
    // With "-" the picture itself occupies standard output, and a report mixed into it would spoil
    // the image data.
    std::ostream& report = ReportStream(output);
    const TovCommon::CFramePicture::EKind kind = TovCommon::CFramePicture::KindOf(frame.format);
    if (arguments.Has("--json")) {
        // Formats that are shown without scaling have no range, so "range" is null for them
        // instead of two numbers without meaning.
        const bool ranged = TovCommon::CFramePicture::UsesRange(kind);
        PrintJson(
            {{"path", OutputName(output)},
             {"format", format.name},
             {"width", frame.width},
             {"height", frame.height},
             {"frame_format", FormatName(frame.format)},
             {"colour_mapped", kind == TovCommon::CFramePicture::EKind::eColourMapped},
             {"range", ranged ? nlohmann::json::array({used.minimum, used.maximum}) : nlohmann::json()}},
            report);
        return 0;
    }
    report << "wrote " << OutputName(output) << ": " << frame.width << " x " << frame.height << " preview of "
           << FormatText(frame.format);
    if (TovCommon::CFramePicture::UsesRange(kind)) {
        report << ", values " << used.minimum << " to " << used.maximum
               << (kind == TovCommon::CFramePicture::EKind::eColourMapped
                       ? " through the colour map, zeros black"
                       : " scaled to 8 bits");
    }
    report << "\n";
    return 0;
}

const Registration previewRegistration{Command{
    "tiff preview", "write a recorded frame as a PNG or JPEG picture a person can look at",
    "usage: tovcommon tiff preview FRAME OUT.png|OUT.jpg|- [--range MIN,MAX] [--format png|jpeg] [--json]\n"
    "Writes the TIFF frame FRAME as a picture: PNG for a .png name, JPEG for .jpg or .jpeg, or the\n"
    "--format given whatever the name; - (standard output) is PNG without --format; other names are\n"
    "refused. Depth and disparity frames go through a perceptual colour map (dark violet\n"
    "for MIN, yellow for MAX) with invalid zeros black; 16-bit grey frames are scaled to 8 bits; 8-bit\n"
    "grey and colour frames are shown as they are. Without --range the range runs from the 1st to the\n"
    "99th percentile of the non-zero values.\n"
    "\noptions:\n"
    "  --range MIN,MAX   values shown at the two ends of the scale (also --range=MIN,MAX)\n"
    "  --format png|jpeg the picture's format, whatever OUT's extension\n"
    "  --json            report what was written as one JSON object, on standard error for - (see\n"
    "                    " TOVCOMMON_TOOL_REFERENCE
    ")\n"
    "\nexample:\n"
    "  tovcommon tiff preview depth_0001.tif depth.png --range=1000,3000\n",
    RunTiffPreview}};

// --- The demo's recording step ---------------------------------------------------------------------------

constexpr unsigned int DEMO_WIDTH = 1280;
constexpr unsigned int DEMO_HEIGHT = 800;
// One frame is 1280 * 800 * 2 = 2,048,000 bytes, so 200 frames need about 410 MB in the recording
// folder.
constexpr unsigned int DEMO_FRAMES = 200;
constexpr uint64_t DEMO_START_US = 1700000000000000ull;
// About 30 frames per second. Frame 3 is stamped 3 * 33333 = 99999 microseconds after
// DEMO_START_US.
constexpr uint64_t DEMO_FRAME_PERIOD_US = 33333;

// Depends on nothing but the frame number, so the reading loop can make the expected metadata
// again instead of keeping 200 copies. Keep it free of clocks and random values, or the check
// would fail.
Meta DemoMeta(unsigned int frame) {
    Meta meta;
    meta.SensorID = std::string("DEMO-000123");
    meta.SensorName = std::string("depth");
    meta.SensorModel = std::string("demo module");
    meta.SensorNumber = CTiffFile::UIntPair(0, 1);
    meta.FirstSensorNumber = 0u;
    meta.CalibrationRevision = uint16_t(3);
    meta.Resolution = TovCommon::eFull;
    meta.HWType = CTiffFile::eHWTypeSecondGenA;
    meta.FrameIndex = frame;
    meta.Timestamp = DEMO_START_US + frame * DEMO_FRAME_PERIOD_US;
    meta.AnalogGain = CTiffFile::FloatPair(1.5f, 1.5f);
    // Runs through 1, 1.25, 1.5 and 1.75 and starts again at frame 4. These fractions are exact in
    // binary, as are the other gains and the optical values, so SameMeta can compare with == after
    // the round trip.
    meta.DigitalGain = CTiffFile::FloatPair(1.0f + frame % 4 * 0.25f, 1.25f);
    meta.ISPGain = CTiffFile::FloatPair(2.0f, 2.0f);
    meta.Exposure = CTiffFile::UIntPair(8000 + frame, 8000 + frame);
    meta.OpticalFocalLenLeft = CTiffFile::DoublePair(640.5, 640.75);
    meta.OpticalFocalLenRight = CTiffFile::DoublePair(641.25, 641.5);
    meta.OpticalCenterLeft = CTiffFile::DoublePair(639.5, 399.5);
    meta.OpticalCenterRight = CTiffFile::DoublePair(640.25, 400.25);
    meta.OpticalBaseline = 50.0;
    meta.CalibrationTemperature = uint16_t(38);
    meta.DepthScale = 1000u;
    meta.DepthPosition = 0u;
    return meta;
}

// A depth ramp that differs from frame to frame, cheap enough to make 200 of.
void FillDemoFrame(std::vector<uint16_t>& depth, unsigned int frame) {
    // The vector must already hold DEMO_WIDTH * DEMO_HEIGHT values; it is filled in place and not
    // resized.
    for (unsigned int y = 0; y < DEMO_HEIGHT; ++y) {
        uint16_t* row = depth.data() + static_cast<size_t>(y) * DEMO_WIDTH;
        // The largest value, at the last pixel of frame 199, is 500 + 799 * 4 + 199 * 7 + 1279 =
        // 6368, so the casts to 16 bits lose nothing. The smallest is 500, so no pixel is zero.
        // Frame 1 starts at 507, which lets the check notice swapped frames.
        const uint16_t base = static_cast<uint16_t>(500 + y * 4 + frame * 7);
        for (unsigned int x = 0; x < DEMO_WIDTH; ++x) {
            row[x] = static_cast<uint16_t>(base + x);
        }
    }
}

bool SameMeta(const Meta& a, const Meta& b) {
    // The order of the arguments matters: a is the metadata as made by DemoMeta, b the metadata as
    // read. DemoMeta sets no vendor name, so that last test looks at b alone and expects the
    // library's own value. An attribute added to DemoMeta needs a term here to be verified.
    return a.SensorID.mValue == b.SensorID.mValue && a.SensorName.mValue == b.SensorName.mValue &&
           a.SensorModel.mValue == b.SensorModel.mValue && a.SensorNumber.mValue == b.SensorNumber.mValue &&
           a.FirstSensorNumber.mValue == b.FirstSensorNumber.mValue &&
           a.CalibrationRevision.mValue == b.CalibrationRevision.mValue &&
           a.Resolution.mValue == b.Resolution.mValue && a.HWType.mValue == b.HWType.mValue &&
           a.FrameIndex.mValue == b.FrameIndex.mValue && a.Timestamp.mValue == b.Timestamp.mValue &&
           a.AnalogGain.mValue == b.AnalogGain.mValue && a.DigitalGain.mValue == b.DigitalGain.mValue &&
           a.ISPGain.mValue == b.ISPGain.mValue && a.Exposure.mValue == b.Exposure.mValue &&
           a.OpticalFocalLenLeft.mValue == b.OpticalFocalLenLeft.mValue &&
           a.OpticalFocalLenRight.mValue == b.OpticalFocalLenRight.mValue &&
           a.OpticalCenterLeft.mValue == b.OpticalCenterLeft.mValue &&
           a.OpticalCenterRight.mValue == b.OpticalCenterRight.mValue &&
           a.OpticalBaseline.mValue == b.OpticalBaseline.mValue &&
           a.CalibrationTemperature.mValue == b.CalibrationTemperature.mValue &&
           a.DepthScale.mValue == b.DepthScale.mValue && a.DepthPosition.mValue == b.DepthPosition.mValue &&
           b.VendorName.mValue == CTiffFile::TOVARIX_VENDOR_NAME;
}

void PrintRate(const char* what, unsigned int frames, double bytes, double milliseconds) {
    // Megabytes are counted as 1e6 bytes. 200 frames of 2,048,000 bytes in 400 ms print as 409.6
    // MB, 500 frames/s and 1024 MB/s.
    const double seconds = milliseconds / 1000.0;
    std::printf("%s %u frames (%.1f MB) in %.1f ms: %.0f frames/s, %.0f MB/s\n", what, frames, bytes / 1e6,
                milliseconds, frames / seconds, bytes / 1e6 / seconds);
}

void RunRecordingStep(DemoContext& context) {
    const std::string base = context.recordingFolder + "/depth";
    const size_t frameBytes = size_t(DEMO_WIDTH) * DEMO_HEIGHT * sizeof(uint16_t);
    std::vector<uint16_t> frame(size_t(DEMO_WIDTH) * DEMO_HEIGHT);
    // Points into the storage of frame, which FillDemoFrame rewrites for each round. It stays
    // valid because the vector is not resized after this.
    const auto* framePixels = reinterpret_cast<const unsigned char*>(frame.data());

    // Only the library's calls are timed; making and checking the synthetic frames is not.
    std::vector<std::string> paths;
    double writeMs = 0;
    for (unsigned int i = 0; i < DEMO_FRAMES; ++i) {
        FillDemoFrame(frame, i);
        const Meta meta = DemoMeta(i);
        const auto start = std::chrono::steady_clock::now();
        const int status =
            CTiffFile::Write(base, framePixels, DEMO_WIDTH, DEMO_HEIGHT, CTiffFile::eDepth, meta, i, "");
        writeMs += MillisecondsSince(start);
        // The first failure ends the step, since the reading loop needs all the frames.
        if (status != CTiffFile::eSuccess) {
            throw Failure("writing frame " + std::to_string(i) + " under " + base + " failed with status " +
                          std::to_string(status));
        }
        // Write is given the base path and the number and makes the file name itself; this repeats
        // its pattern, such as "depth_7" and the extension for frame 7.
        paths.push_back(base + "_" + std::to_string(i) + CTiffFile::TIFF_FILE_EXT);
        // Catches a difference between the two names here, where the message can say so, and not
        // later as a file that cannot be read.
        if (!boost::filesystem::exists(paths.back())) {
            throw Failure("frame " + std::to_string(i) + " was not written as " + paths.back());
        }
    }
    PrintRate("wrote", DEMO_FRAMES, double(frameBytes) * DEMO_FRAMES, writeMs);

    std::vector<unsigned char> buffer(frameBytes);
    unsigned int mismatches = 0;
    double readMs = 0;
    for (unsigned int i = 0; i < DEMO_FRAMES; ++i) {
        // Points Read at the one reused buffer. The comparison below looks into buffer and not at
        // this pointer, so the pixels have to arrive there.
        unsigned char* pixels = buffer.data();
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int bytesPerPixel = 0;
        // Starts, like the zeros above, at a value that the check after the read rejects, so a
        // result left unfilled cannot pass for a good one.
        CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
        Meta meta;
        const auto start = std::chrono::steady_clock::now();
        const int status = CTiffFile::Read(paths[i], pixels, width, height, bytesPerPixel, format, meta);
        readMs += MillisecondsSince(start);
        // A wrong status, size or format stops at once, because comparing the pixels would then
        // make no sense. Differences in content are counted instead, to tell how many frames are
        // affected.
        if (status != CTiffFile::eSuccess || width != DEMO_WIDTH || height != DEMO_HEIGHT ||
            bytesPerPixel != 2 || format != CTiffFile::eDepth) {
            throw Failure("reading " + paths[i] + " gave status " + std::to_string(status) + ", " +
                          std::to_string(width) + "x" + std::to_string(height) + ", format " +
                          EnumText(format));
        }
        // Makes the pixels of frame i again as the reference; the buffer still holds the last
        // frame written or compared.
        FillDemoFrame(frame, i);
        if (std::memcmp(buffer.data(), framePixels, frameBytes) != 0 || !SameMeta(DemoMeta(i), meta)) {
            ++mismatches;
        }
    }
    PrintRate("read", DEMO_FRAMES, double(frameBytes) * DEMO_FRAMES, readMs);
    // Comes after the rate is printed, so the timing is still shown when the contents differ.
    if (mismatches != 0) {
        throw Failure(std::to_string(mismatches) + " frames read back with other pixels or metadata");
    }
    // The temporary paths live until the whole printf call is done, so the pointers from c_str()
    // remain valid while it prints.
    std::printf("verified pixels and metadata of all %u frames in %s (%s ... %s)\n", DEMO_FRAMES,
                context.recordingFolder.c_str(), boost::filesystem::path(paths.front()).filename().c_str(),
                boost::filesystem::path(paths.back()).filename().c_str());
    // Appended only after all frames were verified, behind whatever the list already holds; a step
    // that threw adds nothing.
    context.frames.insert(context.frames.end(), paths.begin(), paths.end());
}

const Registration demoStep{DemoStep{30, "recording: TIFF frames with metadata", RunRecordingStep}};

}  // namespace
}  // namespace TovCommonTool
