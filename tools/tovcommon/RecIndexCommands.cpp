// tovcommon rec index|frame|sync|check: a recording folder through its index: random access to its
// frames, the frames of several streams taken together, and a check of the whole recording.
#include <TovCommon/RecordingCheck.h>
#include <TovCommon/RecordingIndex.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "Command.h"
#include "InputFiles.h"
#include "JsonOutput.h"
#include "OutputFile.h"
#include "StandardStreams.h"

namespace TovCommonTool {
namespace {

using TovCommon::CRecordingCheck;
using TovCommon::CRecordingIndex;

// Answers questions about a recording folder from its index: what it holds, one chosen frame,
// frames that belong together in time, and what is wrong with it. Each command function reads its
// options, gets a CRecordingIndex from OpenIndex and prints either text or JSON. Stream names
// typed by the user become stream numbers through SelectStream; from there on streams and frames
// are plain numbers that mean something only together with the index they came from. NOT_FOUND
// stands for a missing frame, stream or position and has to be tested before such a number is used
// for a lookup. The Registration objects tie each function to its command name and help text.
const char* const TICKS_OPTION = "--ticks-per-second";

// A rebuild takes precedence: with both flags set, verifyFiles has no effect. Otherwise the flag
// chooses between comparing every file and looking at the folder alone. Whatever the library
// throws leaves as a Failure with the same message.
CRecordingIndex OpenIndex(const std::string& folder, bool rebuild = false, bool verifyFiles = false) {
    try {
        if (rebuild) return CRecordingIndex::Build(folder);
        return CRecordingIndex::Open(
            folder, verifyFiles ? CRecordingIndex::EVerify::eFiles : CRecordingIndex::EVerify::eFolder);
    } catch (const std::exception& error) {
        throw Failure(error.what());
    }
}

// Gives text such as "depth-sensor/Depth/640x480, colour-sensor/RGB/1920x1080" for error messages.
// The size is included because it is what tells apart streams that share a name.
std::string StreamList(const CRecordingIndex& index) {
    std::string names;
    for (const auto& stream : index.Streams()) {
        names += (names.empty() ? "" : ", ") + stream.Name() + "/" + std::to_string(stream.width) + "x" +
                 std::to_string(stream.height);
    }
    return names.empty() ? "none" : names;
}

// The one stream the name selects; Failure listing the streams otherwise.
size_t SelectStream(const CRecordingIndex& index, const std::string& name) {
    // A name without a size can fit several streams, when a sensor has frames of more than one
    // size, so the lookup returns a list and only a single hit is accepted.
    const std::vector<size_t> found = index.FindStreams(name);
    if (found.size() == 1) {
        return found[0];
    }
    // At this point there are either no hits or at least two; the hint about adding the size
    // appears only for the latter, where it can help.
    throw Failure((found.empty() ? "no stream \"" + name + "\"" : "several streams are \"" + name + "\"") +
                  " in " + index.Folder() + "; its streams: " + StreamList(index) +
                  (found.empty() ? "" : " (add /WIDTHxHEIGHT to the name)"));
}

// Accepts the text only if the whole of it is a number.
double ParseNumber(const std::string& text, const std::string& what) {
    try {
        size_t used = 0;
        const double value = std::stod(text, &used);
        // stod stops at the first character it cannot use and reports how far it got: "1.5" uses 3
        // of 3 characters and passes, "1.5ms" uses 3 of 5 and falls through to the error.
        if (used == text.size()) return value;
    } catch (const std::exception&) {
    }
    // Reached both for trailing characters and after stod has thrown, for text that is no number
    // or one out of range, so the user sees one message for all of these.
    throw UsageError(what + " takes a number, not \"" + text + "\"");
}

// Serves frame indices and positions as well as times; what names the option in the error message.
uint64_t ParseTicks(const std::string& text, const std::string& what) {
    // The value is read as signed so that -1 is recognised and refused; as an unsigned number it
    // would turn into a huge tick count.
    const long long value = ParseInteger(text, what);
    if (value < 0) {
        throw UsageError(what + " must not be negative");
    }
    return static_cast<uint64_t>(value);
}

// Every key is present for every frame, with null where the frame has no such value, so a reader
// of the JSON need not test for missing keys.
nlohmann::json FrameJson(const CRecordingIndex& index, size_t number) {
    const CRecordingIndex::CFrame frame = index.Frame(number);
    nlohmann::json json;
    json["file"] = frame.file;
    // A file may belong to no stream. The test has to come before the lookup, since NOT_FOUND is
    // no valid place in Streams().
    json["stream"] = frame.stream == CRecordingIndex::NOT_FOUND
                         ? nlohmann::json()
                         : nlohmann::json(index.Streams()[frame.stream].Name());
    json["position"] =
        frame.position == CRecordingIndex::NOT_FOUND ? nlohmann::json() : nlohmann::json(frame.position);
    json["frame_index"] = frame.hasFrameIndex ? nlohmann::json(frame.frameIndex) : nlohmann::json();
    json["timestamp"] = frame.hasTimestamp ? nlohmann::json(frame.timestamp) : nlohmann::json();
    json["size"] = frame.fileSize;
    json["state"] = CRecordingIndex::StateName(frame.state);
    return json;
}

// Gives timestamp, stream, frame index and file, as in "5200000 depth-sensor/Depth 17 a.tif"; a
// dash fills in for a missing number so that the columns keep their places. The stream is looked
// up without a test, so the frame must belong to one; the caller passes frames taken from
// TimeOrder.
std::string FrameLine(const CRecordingIndex& index, size_t number) {
    const CRecordingIndex::CFrame frame = index.Frame(number);
    return (frame.hasTimestamp ? std::to_string(frame.timestamp) : std::string("-")) + " " +
           index.Streams()[frame.stream].Name() + " " +
           (frame.hasFrameIndex ? std::to_string(frame.frameIndex) : std::string("-")) + " " + frame.file;
}

// --- rec index ------------------------------------------------------------------------------------------

int RunRecIndex(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {"--json", "--rebuild", "--verify", "--list"}, 1, 1);
    const CRecordingIndex index =
        OpenIndex(arguments.Positional(0, "DIR"), arguments.Has("--rebuild"), arguments.Has("--verify"));
    // This refers to the streams held by index and is valid only as long as index lives.
    const auto& streams = index.Streams();
    if (arguments.Has("--json")) {
        nlohmann::json json;
        json["folder"] = index.Folder();
        json["origin"] = CRecordingIndex::OriginName(index.Origin());
        json["sidecar_current"] = index.SidecarCurrent();
        json["files"] = index.FrameCount();
        // Made an array before anything is added, so that a folder without streams prints [] and
        // not null.
        json["streams"] = nlohmann::json::array();
        // Counted by number because MedianInterval takes the stream's number, not the stream.
        for (size_t s = 0; s < streams.size(); ++s) {
            json["streams"].push_back({{"name", streams[s].Name()},
                                       {"sensor", streams[s].sensor},
                                       {"format_number", static_cast<uint32_t>(streams[s].format)},
                                       {"width", streams[s].width},
                                       {"height", streams[s].height},
                                       {"frames", streams[s].frames.size()},
                                       {"median_interval", index.MedianInterval(s)}});
        }
        // The key "time_order" exists only when --list is given; with --list and no timestamped
        // frames it is an empty array.
        if (arguments.Has("--list")) {
            json["time_order"] = nlohmann::json::array();
            for (size_t frame : index.TimeOrder()) json["time_order"].push_back(FrameJson(index, frame));
        }
        PrintJson(json);
        return 0;
    }
    // A sidecar that is not current is only reported here; the command still returns 0, since the
    // index in memory is complete without it.
    std::cout << "index of " << index.Folder() << ": " << index.FrameCount() << " files in " << streams.size()
              << " streams, " << CRecordingIndex::OriginName(index.Origin()) << "; sidecar "
              << (index.SidecarCurrent() ? "current" : "not written") << "\n";
    for (size_t s = 0; s < streams.size(); ++s) {
        // Streams are numbered from 1 for the reader, while s and the index count from 0.
        std::cout << "stream " << s + 1 << " " << streams[s].Name() << ": " << streams[s].width << " x "
                  << streams[s].height << ", " << streams[s].frames.size() << " frames, median interval "
                  << index.MedianInterval(s) << " ticks\n";
    }
    if (arguments.Has("--list")) {
        for (size_t frame : index.TimeOrder()) std::cout << FrameLine(index, frame) << "\n";
    }
    return 0;
}

// The sidecar's file name is joined in from the constant, so the help text follows if the name
// changes.
const Registration indexRegistration{Command{
    "rec index", "build or refresh the index of a recording folder",
    "usage: tovcommon rec index DIR [--rebuild] [--verify] [--list] [--json]\n"
    "Opens the index of the recording DIR: the sidecar file " +
        CRecordingIndex::SIDECAR_FILE_NAME +
        " in DIR when it still describes the folder, else the\n"
        "headers of the frames (only those new or changed since the sidecar was written), and writes the\n"
        "sidecar again when it changed (a folder that cannot take it is no error). Prints how the index "
        "came\n"
        "about and its streams. --rebuild reads every header; --verify compares every file's size and time\n"
        "with the sidecar (also catching files changed in place) instead of the folder's time alone. --list\n"
        "prints every frame with a timestamp in time order: timestamp, stream, frame index, file. --json\n"
        "prints the same as one JSON document.\n"
        "\nexample:\n"
        "  tovcommon rec index recording/ --list\n",
    RunRecIndex}};

// --- rec frame ------------------------------------------------------------------------------------------

int RunRecFrame(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--stream", "--index", "--position", "--time"}, {"--json"}, 2, 2);
    // Each option present adds 1, so only a sum of exactly 1 is accepted: none of them gives 0,
    // --index together with --time gives 2, and both are refused.
    const int chosen =
        int(arguments.Has("--index")) + int(arguments.Has("--position")) + int(arguments.Has("--time"));
    if (!arguments.Has("--stream") || chosen != 1) {
        throw UsageError("--stream and one of --index, --position and --time are required");
    }
    const std::string output = arguments.Positional(1, "OUT");
    const CRecordingIndex index = OpenIndex(arguments.Positional(0, "DIR"));
    // From here on the stream is known to be one single stream; an unknown or ambiguous name has
    // already ended the command.
    const size_t stream = SelectStream(index, arguments.Value("--stream"));
    size_t frame = CRecordingIndex::NOT_FOUND;
    // Completes the failure message below, as in "has no position 40", so one test serves all
    // three ways of choosing a frame.
    std::string wanted;
    if (arguments.Has("--index")) {
        const uint64_t number = ParseTicks(arguments.Value("--index"), "--index");
        // Frame indices have 32 bits. Without this test 4294967296 would be cut down to 0 by the
        // cast, and the frame with index 0 would be copied in its place.
        frame = number <= 0xFFFFFFFFu ? index.FrameWithIndex(stream, static_cast<uint32_t>(number))
                                      : CRecordingIndex::NOT_FOUND;
        wanted = "frame index " + arguments.Value("--index");
    } else if (arguments.Has("--position")) {
        frame = index.FrameAt(stream, ParseTicks(arguments.Value("--position"), "--position"));
        wanted = "position " + arguments.Value("--position");
    } else {
        // A time before the stream's first timestamp finds nothing and leads to the failure below;
        // a time past the last one finds the latest frame.
        frame = index.FrameAtOrBefore(stream, ParseTicks(arguments.Value("--time"), "--time"));
        wanted = "a frame at or before " + arguments.Value("--time");
    }
    if (frame == CRecordingIndex::NOT_FOUND) {
        throw Failure("stream " + index.Streams()[stream].Name() + " of " + index.Folder() + " has no " +
                      wanted);
    }
    const CRecordingIndex::CFrame found = index.Frame(frame);
    // Refused before the output is opened, so a damaged frame neither creates OUT nor replaces an
    // existing one.
    if (found.state == CRecordingIndex::EFileState::eTruncated) {
        throw Failure(index.Path(frame) + " is shorter than the pixel data its header describes");
    }
    // A classic TIFF addresses no byte beyond 4 GiB.
    const std::vector<unsigned char> bytes = ReadWholeFile(index.Path(frame), UINT32_MAX, "a TIFF frame");
    // The lambda writes to the path it is handed and not to output, which may be "-" and then
    // names no file. The bytes are written as they were read, so the copy keeps the frame's
    // compression and metadata.
    WriteToOutput(output, ".tif", [&bytes](const std::string& path) {
        OutputFile::Replace(path, bytes.data(), bytes.size(), "rec frame");
    });
    // The report goes through ReportStream because with "-" standard output carries the TIFF
    // itself, and text mixed into it would spoil the image.
    if (arguments.Has("--json")) {
        PrintJson({{"file", index.Path(frame)},
                   {"stream", index.Streams()[stream].Name()},
                   {"frame_index", found.hasFrameIndex ? nlohmann::json(found.frameIndex) : nlohmann::json()},
                   {"timestamp", found.hasTimestamp ? nlohmann::json(found.timestamp) : nlohmann::json()},
                   {"path", OutputName(output)},
                   {"bytes", bytes.size()}},
                  ReportStream(output));
        return 0;
    }
    ReportStream(output) << "frame " << found.file << " (" << index.Streams()[stream].Name()
                         << ", frame index "
                         << (found.hasFrameIndex ? std::to_string(found.frameIndex) : std::string("none"))
                         << ", timestamp "
                         << (found.hasTimestamp ? std::to_string(found.timestamp) : std::string("none"))
                         << ") written to " << OutputName(output) << "\n";
    return 0;
}

// The help asks for exactly one of --index, --position and --time; RunRecFrame enforces that by
// counting them, so another way of choosing a frame has to be added in both places.
const Registration frameRegistration{Command{
    "rec frame", "copy one frame of a recording, chosen by index, position or time",
    "usage: tovcommon rec frame DIR --stream NAME (--index N | --position P | --time T) OUT [--json]\n"
    "Copies one frame of the recording DIR, as the TIFF file it is, to OUT ('-': standard output). NAME is\n"
    "SENSOR/FORMAT as rec info names the streams (the format's number may stand for its name; add\n"
    "/WIDTHxHEIGHT where a sensor has frames of several sizes). --index takes the frame with that frame\n"
    "index, --position the P-th frame of the stream (from 0, in frame index order), --time the latest\n"
    "frame stamped at or before T (in the recording's ticks). Uses the folder's index (see rec index). A\n"
    "frame that is not there exits 2. --json reports the frame copied as one JSON object, on standard error\n"
    "for - (see " TOVCOMMON_TOOL_REFERENCE
    ").\n"
    "\nexample:\n"
    "  tovcommon rec frame recording/ --stream depth-sensor/Depth --time 5200000 frame.tif\n",
    RunRecFrame}};

// --- rec sync -------------------------------------------------------------------------------------------

int RunRecSync(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--streams", "--tolerance"}, {"--partial", "--json"}, 1, 1);
    // The order of the names matters: the first is the stream whose frames the others are matched
    // to, and the files of each set are printed in this order.
    const std::vector<std::string> names = SplitList(arguments.Value("--streams"));
    if (names.size() < 2) {
        throw UsageError("--streams takes two or more stream names, separated by commas");
    }
    // A negative tolerance means that none was given and leaves the choice to Synchronised, whose
    // default the help text describes.
    const double tolerance =
        arguments.Has("--tolerance") ? ParseNumber(arguments.Value("--tolerance"), "--tolerance") : -1.0;
    // The option is tested again because -1.0 is a legitimate value when it is absent. A negative
    // number typed by the user must be refused, or it would silently select the default.
    if (arguments.Has("--tolerance") && tolerance < 0.0) {
        throw UsageError("--tolerance must not be negative");
    }
    const CRecordingIndex index = OpenIndex(arguments.Positional(0, "DIR"));
    std::vector<size_t> streams;
    // Ends at the first name that does not select exactly one stream, before any matching is done.
    for (const std::string& name : names) streams.push_back(SelectStream(index, name));
    const auto sets = index.Synchronised(streams, tolerance, arguments.Has("--partial"));
    // Gives an empty text for a missing frame, so the index is never asked for NOT_FOUND.
    const auto fileOf = [&index](size_t frame) {
        return frame == CRecordingIndex::NOT_FOUND ? std::string() : index.Frame(frame).file;
    };
    if (arguments.Has("--json")) {
        nlohmann::json json;
        json["streams"] = names;
        json["sets"] = nlohmann::json::array();
        for (const auto& set : sets) {
            nlohmann::json files = nlohmann::json::array();
            // One entry per stream, in the order of "streams" above. With --partial and the second
            // of three streams missing this gives a name, null and a name, so a file's place still
            // tells its stream.
            for (size_t frame : set.frames) {
                files.push_back(frame == CRecordingIndex::NOT_FOUND ? nlohmann::json()
                                                                    : nlohmann::json(fileOf(frame)));
            }
            json["sets"].push_back({{"timestamp", set.timestamp}, {"spread", set.spread}, {"files", files}});
        }
        PrintJson(json);
        return 0;
    }
    for (const auto& set : sets) {
        // The spread is printed next to the timestamp so that a reader can judge how closely the
        // frames of a set agree.
        std::cout << set.timestamp << " " << set.spread;
        // The dash keeps the number of columns equal to the number of streams plus two.
        for (size_t frame : set.frames)
            std::cout << " " << (frame == CRecordingIndex::NOT_FOUND ? "-" : fileOf(frame));
        std::cout << "\n";
    }
    return 0;
}

// The dash for a missing frame described here is that of the text output; in JSON the same place
// holds null.
const Registration syncRegistration{Command{
    "rec sync", "the frames of several streams of a recording taken together",
    "usage: tovcommon rec sync DIR --streams NAME,NAME[,...] [--tolerance TICKS] [--partial] [--json]\n"
    "For each frame of the first stream, the frame of each other stream nearest to it in time, when it\n"
    "lies within TICKS (default: half the smallest median frame interval of the streams). Prints one line\n"
    "per set: the first frame's timestamp, the spread of the set's timestamps and the files. Only sets\n"
    "with a frame of every stream, unless --partial (then '-' stands for a missing frame). Stream names\n"
    "as for rec frame.\n"
    "\nexample:\n"
    "  tovcommon rec sync recording/ --streams depth-sensor/Depth,colour-sensor/RGB\n",
    RunRecSync}};

// --- rec check ------------------------------------------------------------------------------------------

std::set<CRecordingCheck::EKind> FailOn(const std::string& text) {
    // An empty set means that no finding makes the command fail.
    std::set<CRecordingCheck::EKind> kinds;
    // The words all and none have their meaning only as the whole text; inside a list they are
    // looked up as names of kinds. The range takes its two ends from separate calls, so Kinds has
    // to return the same container each time.
    if (text == "all") {
        kinds.insert(CRecordingCheck::Kinds().begin(), CRecordingCheck::Kinds().end());
        return kinds;
    }
    if (text == "none") {
        return kinds;
    }
    for (const std::string& name : SplitList(text)) {
        // The starting value is only there to have one; it is never inserted unless KindFromName
        // has accepted the name.
        CRecordingCheck::EKind kind = CRecordingCheck::EKind::eDrops;
        if (!CRecordingCheck::KindFromName(name, kind)) {
            std::string known;
            // The accepted names are gathered from Kinds, so the message stays right when a kind
            // is added.
            for (const auto each : CRecordingCheck::Kinds()) {
                known += (known.empty() ? "" : ", ") + CRecordingCheck::KindName(each);
            }
            throw UsageError("--fail-on takes all, none or a list of " + known + "; not \"" + name + "\"");
        }
        // A kind named twice is kept once: "drops,gaps,drops" gives two kinds.
        kinds.insert(kind);
    }
    return kinds;
}

int RunRecCheck(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--fail-on", TICKS_OPTION}, {"--json"}, 1, 1);
    // Read before the index is opened, so a misspelt kind is reported at once and not after every
    // file has been compared.
    const std::set<CRecordingCheck::EKind> failOn = FailOn(arguments.Value("--fail-on", "all"));
    CRecordingCheck::COptions options;
    // A whole number is required; the default of 1000000 ticks per second makes one tick a
    // microsecond.
    const long long ticks = ParseInteger(arguments.Value(TICKS_OPTION, "1000000"), TICKS_OPTION);
    if (ticks <= 0) {
        throw UsageError(std::string(TICKS_OPTION) + " must be positive");
    }
    options.ticksPerSecond = static_cast<double>(ticks);
    // Asks for every file to be compared, not just the folder's time, because a frame cut short or
    // changed in place could otherwise be judged by an outdated entry.
    const CRecordingIndex index = OpenIndex(arguments.Positional(0, "DIR"), false, true);
    const std::vector<CRecordingCheck::CFinding> findings = CRecordingCheck::Run(index, options);
    bool failed = false;
    // The choice of kinds affects only the exit code. With findings of the kinds drops and skew
    // and --fail-on gaps, both are printed and the command returns 0.
    for (const auto& finding : findings) failed = failed || failOn.count(finding.kind) != 0;
    if (arguments.Has("--json")) {
        nlohmann::json json;
        json["folder"] = index.Folder();
        // Agrees with the exit code: true goes with 2, false with 0, even when "findings" is not
        // empty.
        json["failed"] = failed;
        json["findings"] = nlohmann::json::array();
        for (const auto& finding : findings) {
            // A finding may concern a whole stream or the recording and not a single frame; the
            // parts it lacks become null.
            json["findings"].push_back(
                {{"kind", CRecordingCheck::KindName(finding.kind)},
                 {"stream", finding.stream.empty() ? nlohmann::json() : nlohmann::json(finding.stream)},
                 {"frame_index",
                  finding.hasFrameIndex ? nlohmann::json(finding.frameIndex) : nlohmann::json()},
                 {"file", finding.file.empty() ? nlohmann::json() : nlohmann::json(finding.file)},
                 {"message", finding.message}});
        }
        PrintJson(json);
        return failed ? 2 : 0;
    }
    // Only a count of 1 takes the singular, so no findings read as "0 findings".
    std::cout << "check of " << index.Folder() << ": " << index.FrameCount() << " files, "
              << index.Streams().size() << " streams, " << findings.size() << " finding"
              << (findings.size() == 1 ? "" : "s") << "\n";
    for (const auto& finding : findings) {
        // Each optional part brings its own trailing space and vanishes with it, so a finding
        // without a file reads "drops: depth-sensor/Depth frame 42 " followed by its message, with
        // no gap or empty brackets.
        std::cout << CRecordingCheck::KindName(finding.kind) << ": "
                  << (finding.stream.empty() ? std::string() : finding.stream + " ")
                  << (finding.hasFrameIndex ? "frame " + std::to_string(finding.frameIndex) + " "
                                            : std::string())
                  << (finding.file.empty() ? std::string() : "(" + finding.file + ") ") << finding.message
                  << "\n";
    }
    return failed ? 2 : 0;
}

// The kinds are explained here by hand, while FailOn takes them from Kinds; a new kind is accepted
// by the option at once but has to be added to this text separately.
const Registration checkRegistration{Command{
    "rec check", "find dropped, duplicated and damaged frames and timing faults in a recording",
    "usage: tovcommon rec check DIR [--json] [--fail-on all|none|KIND,...] [--ticks-per-second N]\n"
    "Checks the recording DIR from its frames' headers (through its index, every file compared) and its\n"
    "RecordingMetaData.xml, and prints one line per finding: its kind, stream, frame index, file and what\n"
    "is wrong. The kinds: drops (frame indices missing), duplicates (a frame index twice), backwards (a\n"
    "timestamp before the previous one), gaps (an interval far from the stream's frame interval), rate (a\n"
    "stream's rate more than 10% from the stated one), skew (two streams' frames apart by more than a\n"
    "quarter of a frame interval), no-metadata (frames without FrameIndex or Timestamp), unreadable (a\n"
    ".tif that is no frame), truncated (a file shorter than its header says), metadata (the document is\n"
    "incomplete or its SensorID, Resolution or Revision differs from the frames'). Exits 2 when a\n"
    "finding of a kind named by --fail-on (default: all) is present, 0 otherwise. Timestamps count\n"
    "microseconds unless --ticks-per-second says otherwise. --json prints one JSON document.\n"
    "\nexample:\n"
    "  tovcommon rec check recording/ --fail-on drops,gaps\n",
    RunRecCheck}};

}  // namespace
}  // namespace TovCommonTool
