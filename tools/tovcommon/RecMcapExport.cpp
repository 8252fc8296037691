// tovcommon rec export DIR --to mcap OUT.mcap: a recording as one MCAP file of ROS 2 messages.
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/McapWriter.h>
#include <TovCommon/RecordingMcapExport.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "BatchOutput.h"
#include "CalibrationLoading.h"
#include "Command.h"
#include "RecStreams.h"
#include "StandardStreams.h"

namespace TovCommonTool {
namespace {

using TovCommon::CCalibrationDataImp;
using TovCommon::CMcapWriter;
using TovCommon::CRecording;
using TovCommon::CRecordingMcapExport;

// --sensor depth-sensor/Depth=0,colour-sensor/RGB=2: the calibration sensor of each named stream.
std::map<size_t, int32_t> ParseSensors(const CRecording& recording, const std::string& text) {
    // Keyed by the stream's index in recording.mStreams. Entries apply in the order given, so when
    // two of them select the same stream the later one wins.
    std::map<size_t, int32_t> sensors;
    for (const std::string& entry : SplitList(text)) {
        // The last '=' splits the entry, so a name may hold one itself: "a=b=2" gives the name
        // "a=b" and the sensor 2.
        const size_t equals = entry.rfind('=');
        if (equals == std::string::npos || equals == 0) {
            throw UsageError("--sensor takes NAME=N[,NAME=N...], not \"" + entry + "\"");
        }
        const auto sensor =
            static_cast<int32_t>(ParseInteger(entry.substr(equals + 1), "the sensor of --sensor"));
        // One name may select several streams, and each of them gets the same sensor.
        for (const size_t stream : SelectStreams(recording, entry.substr(0, equals), true)) {
            sensors[stream] = sensor;
        }
    }
    return sensors;
}

// --frame-id depth-sensor/Depth=camera_depth_optical_frame: the header.frame_id of each named stream, a
// ROS name (letters, digits, '_' and '/').
std::map<size_t, std::string> ParseFrameIds(const CRecording& recording, const std::string& text) {
    std::map<size_t, std::string> frameIds;
    for (const std::string& entry : SplitList(text)) {
        const size_t equals = entry.rfind('=');
        // The ID is empty both without a '=' and with nothing after it, so the one test on an
        // empty ID below refuses both forms.
        const std::string id = equals == std::string::npos ? "" : entry.substr(equals + 1);
        // The cast matters: std::isalnum is undefined for a negative char, which a byte of a
        // non-ASCII letter can be.
        const bool named = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '/';
        });
        if (equals == 0 || !named) {
            throw UsageError(
                "--frame-id takes NAME=ID[,NAME=ID...] with IDs of letters, digits, _ and /, not \"" + entry +
                "\"");
        }
        for (const size_t stream : SelectStreams(recording, entry.substr(0, equals), true)) {
            frameIds[stream] = id;
        }
    }
    return frameIds;
}

}  // namespace

// Looks at the raw words, before they are parsed as Arguments. Both spellings count, "--to=mcap"
// and "--to" followed by "mcap"; a bare "--" ends the options, so for "-- --to=mcap" the answer is
// false.
bool IsMcapExport(const std::vector<std::string>& words) {
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--") {
            break;
        }
        if (words[i] == "--to=mcap" ||
            (words[i] == "--to" && i + 1 < words.size() && words[i + 1] == "mcap")) {
            return true;
        }
    }
    return false;
}

// Checks the options that need no recording first, so that a mistake there costs no scan.
// --stream, --frame-id and --sensor name streams and can only be resolved once the folder is
// scanned.
int RunRecMcapExport(const std::vector<std::string>& words) {
    const Arguments arguments(
        words, {"--to", "--chunk-compression", "--calib", "--sensor", "--frame-id", "--stream", TICKS_OPTION},
        {}, 2, 2);
    if (arguments.Has("--sensor") && !arguments.Has("--calib")) {
        throw UsageError("--sensor needs --calib");
    }
    CRecordingMcapExport::COptions options;
    // A wrong name is the user's mistake, so the library's invalid_argument is turned into a usage
    // error that lists the accepted names.
    try {
        options.compression =
            CMcapWriter::CompressionFromName(arguments.Value("--chunk-compression", "zstd"));
    } catch (const std::invalid_argument&) {
        throw UsageError("--chunk-compression takes zstd, lz4 or none, not \"" +
                         arguments.Value("--chunk-compression") + "\"");
    }
    options.ticksPerSecond = TicksPerSecond(arguments);
    const std::string output = arguments.Positional(1, "OUT.mcap");
    const CRecording recording = ScanRecording(arguments.Positional(0, "DIR"));
    options.streams = SelectStreams(recording, arguments.Value("--stream"), arguments.Has("--stream"));
    if (arguments.Has("--frame-id")) {
        options.frameIds = ParseFrameIds(recording, arguments.Value("--frame-id"));
    }
    // Declared outside the if because options.calibration only points to it: it must live until
    // Write has returned.
    CCalibrationDataImp calibration;
    if (arguments.Has("--calib")) {
        LoadCalibration(calibration, arguments.Value("--calib"), false);
        options.calibration = &calibration;
        options.sensors = ParseSensors(recording, arguments.Value("--sensor"));
    }
    // Filled inside the lambda and read by the report below, hence declared out here.
    CRecordingMcapExport::CResult result;
    const auto start = std::chrono::steady_clock::now();
    try {
        WriteToOutput(output, ".mcap", [&](const std::string& path) {
            result = CRecordingMcapExport::Write(recording, path, options);
        });
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The stream depends on the output's name, so that the report does not mix with a file sent to
    // standard output.
    std::ostream& report = ReportStream(output);
    for (const auto& stream : result.streams) {
        report << "stream " << StreamName(recording.mStreams[stream.stream]) << ": ";
        // An empty topic marks a stream that was not exported; its note then holds the reason.
        if (stream.topic.empty()) {
            report << "left out, " << stream.note << "\n";
            continue;
        }
        report << stream.images << " images on " << stream.topic << " (" << stream.encoding << ", frame "
               << stream.frameId << "), " << stream.cameraInfos << " camera infos"
               << (stream.note.empty() ? "" : "; note: " + stream.note) << "\n";
    }
    if (result.transforms > 0) {
        report << result.transforms << " transforms on /tf_static\n";
    }
    // The rate counts pixel bytes, not the size of the file: 500,000,000 bytes in 2 s print as
    // 250.0 MB/s. A measured time of zero prints 0.0 instead of dividing by it.
    report << "wrote " << OutputName(output) << ": " << result.messages << " messages, " << result.fileBytes
           << " bytes, chunks " << CMcapWriter::CompressionName(options.compression) << ", in "
           << Fixed(seconds * 1000.0, 1) << " ms ("
           << Fixed(seconds > 0 ? result.pixelBytes / seconds / 1e6 : 0.0, 1) << " MB/s of pixels)\n";
    // Frames with an unreadable header are named as a warning only; the exit code stays 0, whereas
    // rec process returns 2 for them.
    for (const std::string& path : recording.mUnreadable) {
        std::cerr << "rec export: " << path << ": cannot read the frame's header; left out\n";
    }
    return 0;
}

}  // namespace TovCommonTool
