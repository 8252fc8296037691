// tovcommon rec info|export: a recording folder as a whole, its streams and timing, and batch
// conversion of its frames on all cores.
#include <TovCommon/CiifFile.h>
#include <TovCommon/FramePicture.h>
#include <TovCommon/PngFile.h>
#include <TovCommon/PointCloud.h>
#include <TovCommon/Recording.h>
#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "BatchOutput.h"
#include "Command.h"
#include "FrameBatch.h"
#include "InputFiles.h"
#include "JsonOutput.h"
#include "OutputFile.h"
#include "RecStreams.h"

namespace TovCommonTool {

using TovCommon::CRecording;
using TovCommon::CTiffFile;

// One constant serves the list of accepted options, the lookup and the error texts, so the
// spelling cannot differ between them.
const char* const TICKS_OPTION = "--ticks-per-second";

// Rethrows whatever standard exception the scan raises as the tool's own Failure, keeping its
// message, so callers deal with a single kind of error.
CRecording ScanRecording(const std::string& folder) {
    try {
        return CRecording::Scan(folder);
    } catch (const std::exception& error) {
        throw Failure(error.what());
    }
}

// The default of 1000000 makes one tick a microsecond: two timestamps 33333 apart are then
// 0.033333 s apart. Zero and negative values are refused because a tick would have no usable
// length.
double TicksPerSecond(const Arguments& arguments) {
    const long long ticks = ParseInteger(arguments.Value(TICKS_OPTION, "1000000"), TICKS_OPTION);
    if (ticks <= 0) {
        throw UsageError(std::string(TICKS_OPTION) + " must be positive");
    }
    return static_cast<double>(ticks);
}

// The format's number stands in when the library has no name for it, so the part after the slash
// is never empty and the result can be typed back as a stream name.
std::string StreamName(const CRecording::CStream& stream) {
    const std::string format = CTiffFile::FormatName(stream.format);
    return stream.sensor + "/" +
           (format.empty() ? std::to_string(static_cast<uint32_t>(stream.format)) : format);
}

// A sensor that changed its frame size has one stream per size, all of the same name.
std::vector<size_t> SelectStreams(const CRecording& recording, const std::string& name, bool given) {
    // Holds positions in recording.mStreams, in ascending order, not the streams themselves;
    // SelectFrames uses them to index the same recording.
    std::vector<size_t> selected;
    std::string names;
    for (size_t i = 0; i < recording.mStreams.size(); ++i) {
        const CRecording::CStream& stream = recording.mStreams[i];
        // The numeric spelling is accepted for every stream, also for one whose format has a name,
        // so a script may use either form. Several streams can match one name, and all of them are
        // taken.
        const std::string byNumber =
            stream.sensor + "/" + std::to_string(static_cast<uint32_t>(stream.format));
        if (!given || name == StreamName(stream) || name == byNumber) {
            selected.push_back(i);
        }
        // Collected for every stream, matching or not, because the error below lists what could
        // have been asked for.
        names += (names.empty() ? "" : ", ") + StreamName(stream);
    }
    // Only a name that was asked for and not found is an error. Without a name, a recording that
    // has no streams gives an empty selection and no exception.
    if (given && selected.empty()) {
        throw Failure("no stream \"" + name + "\" in " + recording.mFolder +
                      "; its streams: " + (names.empty() ? "none" : names));
    }
    return selected;
}

namespace {

namespace fs = boost::filesystem;
using TovCommon::CCiifFile;
using TovCommon::CFramePicture;
using TovCommon::CPngFile;
using TovCommon::CPointCloud;
using TovCommon::CRecording;
using TovCommon::CTiffFile;

// Unlike StreamName, this shows the number even when the name is known; a format without a name
// reads "format (N)".
std::string FormatText(CTiffFile::ETiffFormat format) {
    const std::string name = CTiffFile::FormatName(format);
    return (name.empty() ? "format" : name) + " (" + std::to_string(static_cast<uint32_t>(format)) + ")";
}

// Both ends of a gap belong to it, so a single missing index has equal ends and is printed once:
// the pairs (5, 5) and (9, 12) give "5, 9-12".
std::string GapsText(const CRecording::CTiming& timing) {
    std::string text;
    for (const auto& gap : timing.gaps) {
        text += (text.empty() ? "" : ", ") + std::to_string(gap.first);
        if (gap.second != gap.first) {
            text += "-" + std::to_string(gap.second);
        }
    }
    return text;
}

// --- rec info -------------------------------------------------------------------------------------------

void PrintStream(size_t number, const CRecording::CStream& stream, const CRecording::CTiming& timing,
                 const CRecording& recording) {
    std::cout << "stream " << number << " " << StreamName(stream) << ": sensor \"" << stream.sensor << "\", "
              << FormatText(stream.format) << ", " << stream.width << " x " << stream.height << ", "
              << timing.frames << " frames\n";
    // The range and the dropped count are printed only when every frame carries an index; with
    // some missing, a gap could not be told from a frame that merely lacks its number.
    if (timing.hasIndices) {
        std::cout << "  frame index " << timing.firstIndex << " to " << timing.lastIndex << ", "
                  << timing.dropped << " dropped" << (timing.gaps.empty() ? "" : ": " + GapsText(timing))
                  << "\n";
    } else {
        std::cout << "  frame index: not in every frame\n";
    }
    // Everything printed after this point is derived from timestamps, so the stream's report ends
    // here without them.
    if (!timing.hasTimestamps) {
        std::cout << "  timestamps: not in every frame (or fewer than two frames)\n";
        return;
    }
    std::cout << "  timestamp " << timing.firstTimestamp << " to " << timing.lastTimestamp << ", duration "
              << Fixed(timing.durationSeconds, 3) << " s\n";
    // Puts the rate measured for this stream next to the one stated in the metadata. The stated
    // value belongs to the recording as a whole, so it is the same for each stream, or "none"
    // without metadata.
    std::cout << "  rate " << Fixed(timing.rate, 2) << " frames/s from the timestamps ("
              << Fixed(timing.deliveredRate, 2) << " delivered), "
              << (recording.mHasMetaData ? std::to_string(recording.mMetaData.mFPS) : std::string("none"))
              << " stated\n";
    // The intervals are held in seconds and shown in milliseconds: 0.0333 prints as 33.300.
    // StreamJson leaves them in seconds, as its key names say.
    std::cout << "  frame interval median " << Fixed(timing.medianInterval * 1000.0, 3)
              << " ms, 99th percentile " << Fixed(timing.percentile99Interval * 1000.0, 3) << " ms\n";
}

// The index and timestamp keys are left out altogether when the stream lacks those values, so a
// reader has to test for the keys and not for null. An unnamed format gives an empty "format";
// "format_number" identifies it in either case.
nlohmann::json StreamJson(const CRecording::CStream& stream, const CRecording::CTiming& timing) {
    nlohmann::json json;
    json["name"] = StreamName(stream);
    json["sensor"] = stream.sensor;
    json["format"] = CTiffFile::FormatName(stream.format);
    json["format_number"] = static_cast<uint32_t>(stream.format);
    json["width"] = stream.width;
    json["height"] = stream.height;
    json["frames"] = timing.frames;
    if (timing.hasIndices) {
        json["first_index"] = timing.firstIndex;
        json["last_index"] = timing.lastIndex;
        json["dropped"] = timing.dropped;
        // Set to an array before the loop so that a stream without gaps yields [] and not null.
        // Each gap is a pair with both ends included, so a single missing index 5 becomes [5, 5].
        json["gaps"] = nlohmann::json::array();
        for (const auto& gap : timing.gaps) {
            json["gaps"].push_back({gap.first, gap.second});
        }
    }
    if (timing.hasTimestamps) {
        json["first_timestamp"] = timing.firstTimestamp;
        json["last_timestamp"] = timing.lastTimestamp;
        json["duration_s"] = timing.durationSeconds;
        json["rate_fps"] = timing.rate;
        json["delivered_fps"] = timing.deliveredRate;
        json["interval_median_s"] = timing.medianInterval;
        json["interval_p99_s"] = timing.percentile99Interval;
    }
    return json;
}

int RunRecInfo(const std::vector<std::string>& words) {
    const Arguments arguments(words, {TICKS_OPTION}, {"--json"}, 1, 1);
    // Parsed before the scan, so a mistyped option is reported without first reading the header of
    // every frame.
    const double ticksPerSecond = TicksPerSecond(arguments);
    const CRecording recording = ScanRecording(arguments.Positional(0, "DIR"));
    if (arguments.Has("--json")) {
        nlohmann::json json;
        json["folder"] = recording.mFolder;
        // Without metadata the key stays and its value is null, unlike the per-stream keys, which
        // disappear. Both arms are wrapped as json because the conditional operator needs a common
        // type.
        json["stated_fps"] =
            recording.mHasMetaData ? nlohmann::json(recording.mMetaData.mFPS) : nlohmann::json();
        json["sensor_id"] =
            recording.mHasMetaData ? nlohmann::json(recording.mMetaData.mSensorID) : nlohmann::json();
        json["unreadable"] = recording.mUnreadable;
        json["streams"] = nlohmann::json::array();
        for (const auto& stream : recording.mStreams) {
            json["streams"].push_back(StreamJson(stream, recording.Timing(stream, ticksPerSecond)));
        }
        std::cout << json.dump(2) << "\n";
        return 0;
    }
    std::cout << "recording " << recording.mFolder << ": " << recording.mFrames.size() << " frames in "
              << recording.mStreams.size() << " streams\n";
    if (recording.mHasMetaData) {
        const auto& meta = recording.mMetaData;
        std::cout << "metadata: sensor " << meta.mSensorID << " (" << meta.mSensorName << "), recorded "
                  << meta.mDate << " " << meta.mTime << ", " << meta.mFPS << " frames/s stated\n";
    } else {
        std::cout << "metadata: no complete " << CRecording::METADATA_FILE_NAME << "\n";
    }
    // Streams are numbered from 1 for the reader, while the index into mStreams starts at 0.
    for (size_t i = 0; i < recording.mStreams.size(); ++i) {
        PrintStream(i + 1, recording.mStreams[i], recording.Timing(recording.mStreams[i], ticksPerSecond),
                    recording);
    }
    // Unreadable frames are listed but do not change the exit code, which is 0 here; rec export
    // counts the same files as failures.
    for (const std::string& path : recording.mUnreadable) {
        std::cout << "unreadable: " << path << "\n";
    }
    return 0;
}

// RunRecInfo does the work behind this text; the default unit of the timestamps stated here is the
// 1000000 in TicksPerSecond, so both must change together.
const Registration infoRegistration{Command{
    "rec info", "streams, frame gaps and timing of a recording folder",
    "usage: tovcommon rec info DIR [--json] [--ticks-per-second N]\n"
    "Reads the header of every .tif frame in DIR and its RecordingMetaData.xml when present, and prints per\n"
    "stream (sensor, format and size; named SENSOR/FORMAT for rec export --stream): the frame count, the\n"
    "first and last frame index with the missing (dropped) indices, the first and last timestamp, the\n"
    "duration, the frame rate from the timestamps next to the stated one, and the median and 99th\n"
    "percentile of the intervals between frames. Timestamps count microseconds unless --ticks-per-second\n"
    "says otherwise. --json prints the same as one JSON document.\n"
    "\nexample:\n"
    "  tovcommon rec info recording/ --json\n",
    RunRecInfo}};

// --- rec export -----------------------------------------------------------------------------------------

enum class ETarget { ePng, ePng16, ePly, eCsv, eCiif, eRaw };

// One row per value of --to. The extension is kept apart from the name because png and png16 both
// write .png files.
struct CTargetName {
    const char* name;
    ETarget target;
    const char* extension;
};

// A new target needs a row here, an enumerator, a case in Converts and, unless its output is the
// bare pixel bytes, a case in ExportFrame. mcap has no row because RunRecExport hands it over
// before this table is consulted.
const CTargetName TARGETS[] = {{"png", ETarget::ePng, ".png"},    {"png16", ETarget::ePng16, ".png"},
                               {"ply", ETarget::ePly, ".ply"},    {"csv", ETarget::eCsv, ".csv"},
                               {"ciif", ETarget::eCiif, ".ciif"}, {"raw", ETarget::eRaw, ".raw"}};

// The returned reference points into the static table, so the caller may keep it for the rest of
// the run.
const CTargetName& TargetByName(const std::string& name) {
    for (const CTargetName& target : TARGETS) {
        if (name == target.name) {
            return target;
        }
    }
    throw UsageError("--to takes png, png16, ply, csv, ciif, raw or mcap, not \"" + name + "\"");
}

void ExportPng(const Frame& frame, const std::string& output) {
    const CFramePicture::EKind kind = CFramePicture::KindOf(frame.format);
    const size_t count = size_t(frame.width) * frame.height;
    // The range is measured on this frame's own pixels, so the same depth value can get different
    // colours in two frames. Kinds that do not use a range get a default one and skip the pass
    // over the pixels.
    const CFramePicture::CRange range = CFramePicture::UsesRange(kind)
                                            ? CFramePicture::AutomaticRange(frame.pixels.data(), count)
                                            : CFramePicture::CRange();
    const std::vector<unsigned char> rgba = CFramePicture::Rgba(
        frame.pixels.data(), frame.width, frame.height, frame.bytesPerPixel, frame.format, range);
    // The picture is written to a temporary path and the lambda reports whether that worked, so a
    // failed write does not leave a broken file under the output name. The 4 matches the four
    // bytes per pixel of the RGBA buffer.
    OutputFile::ReplaceWith(
        output,
        [&](const std::string& temporary) {
            return CPngFile::Write(temporary, rgba.data(), frame.width, frame.height, 4, 0) == 0;
        },
        "rec export");
}

// Frames of one 16-bit value per pixel (depth, disparity, 16-bit grey, raw Bayer): their picture is
// the values themselves.
bool HasSixteenBitValues(CTiffFile::ETiffFormat format, unsigned int bytesPerPixel) {
    // Two bytes per pixel do not by themselves make one number, so the kind has to agree as well.
    // ExportPng16 relies on both conditions.
    const CFramePicture::EKind kind = CFramePicture::KindOf(format);
    return bytesPerPixel == 2 &&
           (kind == CFramePicture::EKind::eColourMapped || kind == CFramePicture::EKind::eGrey16);
}

void ExportPng16(const Frame& frame, const std::string& output) {
    const size_t count = size_t(frame.width) * frame.height;
    std::vector<uint16_t> values(count);
    for (size_t i = 0; i < count; ++i) {
        // Puts the low byte first whatever the byte order of the machine: the bytes 0x34 0x12
        // become 0x1234, that is 4660. It reads two bytes for each pixel, so a frame with fewer
        // would be read past its end; ExportFrame checks this before the call.
        values[i] = static_cast<uint16_t>(frame.pixels[2 * i] | (frame.pixels[2 * i + 1] << 8));
    }
    OutputFile::ReplaceWith(
        output,
        [&](const std::string& temporary) {
            return CPngFile::WriteGrey16(temporary, values.data(), frame.width, frame.height) == 0;
        },
        "rec export");
}

void ExportCsv(const Frame& frame, const std::string& output) {
    std::string text;
    // Six characters per value are enough for the widest case: a row of w values takes at most 5
    // digits each, w - 1 commas and one line feed, which is 6w in all.
    text.reserve(size_t(frame.width) * frame.height * 6);
    const unsigned char* p = frame.pixels.data();
    for (unsigned int row = 0; row < frame.height; ++row) {
        // p moves on with the column and is not reset at a new row, so the rows must follow each
        // other without padding.
        for (unsigned int column = 0; column < frame.width; ++column, p += frame.bytesPerPixel) {
            // A two-byte value has its low byte first: 0x10 0x27 gives 10000. Wider pixels would
            // lose their upper bytes here, which is why Converts lets only one- and two-byte
            // pixels through.
            const unsigned int value = frame.bytesPerPixel == 1 ? p[0] : unsigned(p[0] | (p[1] << 8));
            text += (column == 0 ? "" : ",") + std::to_string(value);
        }
        text += '\n';
    }
    OutputFile::Replace(output, text.data(), text.size(), "rec export");
}

// The table is indexed by the byte count less one, so 3 bytes pick eCiifRGB24. The argument must
// lie in 1 to 4; Converts checks that on the scanned header before a frame gets this far.
CCiifFile::ECiifFormat CiifFormatFor(unsigned int bytesPerPixel) {
    const CCiifFile::ECiifFormat formats[] = {CCiifFile::eCiifRAW8, CCiifFile::eCiifRAW16,
                                              CCiifFile::eCiifRGB24, CCiifFile::eCiifRAW32};
    return formats[bytesPerPixel - 1];
}

void ExportCiif(const Frame& frame, const std::string& output) {
    const CCiifFile::ECiifFormat format = CiifFormatFor(frame.bytesPerPixel);
    std::string name = CTiffFile::FormatName(frame.format);
    // Cuts a long format name to 19 characters. The min matters for the short ones, which resize
    // would otherwise pad with null characters up to that length.
    name.resize(std::min<size_t>(name.size(), 19));
    CCiifFile::CMetaData meta(static_cast<int>(frame.width), static_cast<int>(frame.height), 1, 1, format,
                              CCiifFile::eLeftToRight, CCiifFile::eDataFormatDefault, name.c_str(),
                              frame.bytesPerPixel);
    OutputFile::ReplaceWith(
        output,
        [&](const std::string& temporary) {
            // A status of 0 is not taken as proof on its own: the temporary file must exist too
            // before it may replace the output.
            return CCiifFile::Write(temporary, frame.pixels.data(), meta, nullptr, true) == 0 &&
                   fs::exists(temporary);
        },
        "rec export");
}

// Whether the target has a form for frames of the stream; the others are skipped.
bool Converts(ETarget target, const CRecording::CFrame& frame) {
    // Decides from the scanned header alone, so frames that do not fit are skipped without reading
    // their pixels. There is no default case, which lets a compiler warn when a new target is not
    // handled.
    switch (target) {
        case ETarget::ePng:
            return CFramePicture::KindOf(frame.format) != CFramePicture::EKind::eNone;
        case ETarget::ePng16:
            return HasSixteenBitValues(frame.format, frame.bytesPerPixel);
        case ETarget::ePly:
            return CPointCloud::IsDepthFormat(frame.format) || CPointCloud::IsDisparityFormat(frame.format);
        case ETarget::eCsv:
            return frame.bytesPerPixel == 1 || frame.bytesPerPixel == 2;
        case ETarget::eCiif:
            return frame.bytesPerPixel >= 1 && frame.bytesPerPixel <= 4;
        case ETarget::eRaw:
            return true;
    }
    return false;
}

void ExportFrame(const std::string& input, ETarget target, const std::string& output) {
    // The point cloud reads the input file itself, so this target is dealt with before ReadFrame,
    // which would load the same file a second time.
    if (target == ETarget::ePly) {
        CPointCloud::FromFile(input).WritePly(output);
        return;
    }
    const Frame frame = ReadFrame(input);
    switch (target) {
        case ETarget::ePng:
            return ExportPng(frame, output);
        case ETarget::ePng16:
            // Converts asked the same of the header seen during the scan; this asks it of the
            // frame just read, because ExportPng16 depends on two bytes per pixel. A mismatch
            // counts as a failed frame, not a skipped one.
            if (!HasSixteenBitValues(frame.format, frame.bytesPerPixel)) {
                throw Failure("a " + FormatText(frame.format) + " frame has no 16-bit values");
            }
            return ExportPng16(frame, output);
        case ETarget::eCsv:
            return ExportCsv(frame, output);
        case ETarget::eCiif:
            return ExportCiif(frame, output);
        default:
            // Reached by the raw target: the pixel bytes go out without a header, so a 640x400
            // frame of two bytes per pixel gives a file of 512000 bytes. The size of the image has
            // to be known from elsewhere to read it back.
            OutputFile::Replace(output, frame.pixels.data(),
                                size_t(frame.width) * frame.height * frame.bytesPerPixel, "rec export");
    }
}

// Both ends are part of the range. While given is false the ends mean nothing and no frame is
// filtered out.
struct CRangeOption {
    bool given = false;
    long long first = 0;
    long long last = 0;
};

CRangeOption ParseRange(const std::string& text) {
    CRangeOption range;
    if (text.empty()) {
        return range;
    }
    // "10:20" splits at the first colon into 10 and 20 and covers eleven indices; "5:5" is valid
    // and picks a single one. Both ends must be written out, as each half is parsed as an integer.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        throw UsageError("--range takes A:B, not \"" + text + "\"");
    }
    range.given = true;
    range.first = ParseInteger(text.substr(0, colon), "the first frame of --range");
    range.last = ParseInteger(text.substr(colon + 1), "the last frame of --range");
    if (range.last < range.first) {
        throw UsageError("--range needs A not above B");
    }
    return range;
}

// Per stream, the frames whose index (or, without one, position in the stream) lies in the range, then
// every n-th of them; those the target has no form for are counted in skipped.
std::vector<std::string> SelectFrames(const CRecording& recording, const std::vector<size_t>& streams,
                                      const CRangeOption& range, long long every, ETarget target,
                                      size_t& skipped) {
    std::vector<std::string> selected;
    for (const size_t number : streams) {
        const CRecording::CStream& stream = recording.mStreams[number];
        // Starts again for every stream, so the thinning of one stream does not depend on how many
        // frames another one had.
        long long taken = 0;
        for (size_t position = 0; position < stream.frames.size(); ++position) {
            const CRecording::CFrame& frame = recording.mFrames[stream.frames[position]];
            // A frame without an index is judged by its position in the stream, counted from 0.
            const long long index = frame.meta.FrameIndex.IsSet() ? frame.meta.FrameIndex.mValue
                                                                  : static_cast<long long>(position);
            if (range.given && (index < range.first || index > range.last)) {
                continue;
            }
            // Only frames inside the range advance the counter, so the first of them is always
            // taken: with indices 0 to 30, range 10:20 and every 5, the frames 10, 15 and 20
            // remain. every must be at least 1, which RunRecExport checks, since 0 would divide by
            // zero.
            if (taken++ % every != 0) {
                continue;
            }
            // Tested after the range and the thinning, so skipped counts just those frames that
            // would otherwise have been exported.
            if (Converts(target, frame)) {
                selected.push_back(frame.path);
            } else {
                ++skipped;
            }
        }
    }
    return selected;
}

int RunRecExport(const std::vector<std::string>& words) {
    // Looked at before the arguments are parsed, because the mcap form takes other options and an
    // output file as a further word, which the parser below would refuse.
    if (IsMcapExport(words)) {
        return RunRecMcapExport(words);
    }
    const Arguments arguments(words, {"--to", "--range", "--every", "--out", "--jobs", "--stream"},
                              {"--json"}, 1, 1);
    if (!arguments.Has("--to") || !arguments.Has("--out")) {
        throw UsageError("--to and --out are required");
    }
    const CTargetName& target = TargetByName(arguments.Value("--to"));
    const CRangeOption range = ParseRange(arguments.Value("--range"));
    const long long every = ParseInteger(arguments.Value("--every", "1"), "--every");
    const long long jobs =
        ParseInteger(arguments.Value("--jobs", std::to_string(omp_get_max_threads())), "--jobs");
    // Both limits guard later steps: every is the divisor in SelectFrames, and the loop below
    // needs at least one thread.
    if (every < 1 || jobs < 1) {
        throw UsageError("--every and --jobs must be at least 1");
    }
    const std::string outFolder = arguments.Value("--out");
    const CRecording recording = ScanRecording(arguments.Positional(0, "DIR"));
    const std::vector<size_t> streams =
        SelectStreams(recording, arguments.Value("--stream"), arguments.Has("--stream"));
    size_t skipped = 0;
    const std::vector<std::string> frames =
        SelectFrames(recording, streams, range, every, target.target, skipped);
    // An empty selection is almost always a mistyped range; exporting nothing would hide it.
    if (range.given && frames.empty() && skipped == 0) {
        throw Failure("--range " + arguments.Value("--range") + " matches no frame of " +
                      arguments.Positional(0, "DIR"));
    }
    boost::system::error_code error;
    fs::create_directories(outFolder, error);
    if (error) {
        throw Failure("cannot create the folder " + outFolder + ": " + error.message());
    }

    CProgress progress(frames.size());
    std::mutex lock;
    // Starts with the files whose headers could not be read, so these lead to exit code 2 even
    // when every selected frame is exported. Their stream and index are unknown, so they are
    // listed whatever --stream and --range say.
    std::vector<std::string> failures = recording.mUnreadable;
    for (std::string& path : failures) {
        path += ": cannot read the frame's header";
    }
    const auto start = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(dynamic) num_threads(static_cast <int>(jobs))
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::string output =
            (fs::path(outFolder) / fs::path(frames[i]).stem()).string() + target.extension;
        try {
            ExportFrame(frames[i], target.target, output);
        } catch (const std::exception& failure) {
            // The list is shared by the threads, hence the lock. Catching inside the loop body is
            // required, since an exception that left an OpenMP loop would terminate the program.
            const std::lock_guard<std::mutex> guard(lock);
            failures.push_back(frames[i] + ": " + failure.what());
        }
        // Placed after the catch so that failed frames move the progress on as well. It is called
        // without the lock, so Advance has to bear calls from several threads.
        progress.Advance();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    PrintFailures("rec export", failures);
    // The unreadable files were never among the selected frames and must not be subtracted from
    // them. With 100 selected, 2 unreadable and 3 failed exports, failures holds 5 entries and 100
    // - (5 - 2) = 97 were written.
    const size_t written = frames.size() - (failures.size() - recording.mUnreadable.size());
    if (arguments.Has("--json")) {
        PrintJson({{"out", AbsoluteFolder(outFolder)},
                   {"to", target.name},
                   {"written", written},
                   {"selected", frames.size()},
                   {"skipped", skipped},
                   {"failed", failures},
                   {"seconds", seconds},
                   {"threads", jobs}});
        return failures.empty() ? 0 : 2;
    }
    // The total counts selected, skipped and unreadable frames. Those left out by --stream,
    // --range or --every are not part of it.
    std::cout << "exported " << written << " of " << frames.size() + skipped + recording.mUnreadable.size()
              << " frames to " << outFolder << " as " << target.name << " in " << Fixed(seconds, 3) << " s ("
              << Fixed(seconds > 0 ? written / seconds : 0.0, 1) << " frames/s, " << jobs << " threads); "
              << skipped << " skipped, " << failures.size() << " failed\n";
    return failures.empty() ? 0 : 2;
}

// The help covers two commands in one: the mcap form is run by RunRecMcapExport, so its options do
// not appear in the argument list of RunRecExport. The list of targets is repeated here, in
// TARGETS and in the message of TargetByName.
const Registration exportRegistration{Command{
    "rec export", "convert the frames of a recording folder on all cores",
    "usage: tovcommon rec export DIR --to png|png16|ply|csv|ciif|raw --out OUTDIR [--stream NAME]\n"
    "                            [--range A:B] [--every N] [--jobs N] [--json]\n"
    "       tovcommon rec export DIR --to mcap OUT.mcap|- [--chunk-compression zstd|lz4|none]\n"
    "                            [--calib CALIB [--sensor NAME=N,...]] [--frame-id NAME=ID,...]\n"
    "                            [--stream NAME] [--ticks-per-second N]\n"
    "Converts the frames of the recording DIR (of every stream or of the stream NAME; all of them or those\n"
    "whose frame index lies in A..B, then every N-th of each stream) into OUTDIR/<frame name>.<ext>: png a\n"
    "picture (depth through the colour map), png16 a 16-bit greyscale PNG holding the exact values of\n"
    "frames with one 16-bit value per pixel (depth, disparity, 16-bit grey, raw Bayer), ply a point cloud\n"
    "from the frame's metadata, csv the values of one-value pixels, ciif a CIIF text image, raw the pixel\n"
    "bytes. Frames the target has no form for are skipped. NAME is SENSOR/FORMAT as rec info names the\n"
    "streams (the format's number may stand for its name); a NAME that matches no stream exits 2 and\n"
    "lists the streams. Runs on N threads (default: all cores), shows progress on a terminal and ends\n"
    "with a summary. A frame that fails is named on standard error and leaves no file; the others go on,\n"
    "and the exit code is 2. --json prints the summary as one JSON object (see\n"
    "  " TOVCOMMON_TOOL_REFERENCE
    ").\n"
    "--to mcap writes the streams as one MCAP file of ROS 2 messages in time order: an Image per frame,\n"
    "a CameraInfo beside it (from sensor N of the calibration CALIB, by default its first baseline's\n"
    "first sensor, or from the frame's metadata) and, with CALIB, the sensors' transforms on /tf_static;\n"
    "chunks compressed with zstd (default), lz4 or none. Timestamps count microseconds unless\n"
    "--ticks-per-second says otherwise; a frame without one fails the export, and OUT.mcap is written\n"
    "whole or not at all. --frame-id names a stream's frame_id (default: its sensor). Topics and\n"
    "encodings: docs/recordings.md.\n"
    "\nexample:\n"
    "  tovcommon rec export recording/ --to png --out pictures/ --every 10\n"
    "  tovcommon rec export recording/ --to png16 --stream depth-sensor/Depth --out depth/\n"
    "  tovcommon rec export recording/ --to mcap recording.mcap --calib calibration/\n",
    RunRecExport}};

}  // namespace
}  // namespace TovCommonTool
