// tovcommon rec view: a recording in the browser, served by the tool itself on a local address.
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/Recording.h>
#include <TovCommon/RecordingCheck.h>

#include <boost/filesystem.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "CalibrationLoading.h"
#include "Command.h"
#include "ViewerRecording.h"
#include "ViewerServer.h"

// POSIX leaves the declaration of environ to the program; posix_spawnp below gets it so that
// xdg-open inherits this process's environment, including what it needs to find the desktop
// session.
extern char** environ;

namespace TovCommonTool {
namespace {

using TovCommon::CCalibrationDataImp;
using TovCommon::CRecording;

// The calibration the user named, else the one the recording folder holds (a problem with that one is
// only reported: the recording is still worth looking at); null when there is none.
std::unique_ptr<CCalibrationDataImp> FindCalibration(const Arguments& arguments, const std::string& folder,
                                                     std::string& source) {
    // The two sources fail differently. A Failure from loading the --calib one passes through and
    // ends the command, since the user asked for it; one from the folder's own calibration is
    // caught below. Wherever null is returned, source keeps the empty text the caller gave it.
    auto calibration = std::make_unique<CCalibrationDataImp>();
    if (arguments.Has("--calib")) {
        source = arguments.Value("--calib");
        LoadCalibration(*calibration, source, false);
        return calibration;
    }
    // The path serves for the existence test and as the source shown; the load itself is given the
    // folder. A recording without this file is an ordinary case and gets no message.
    const boost::filesystem::path own =
        boost::filesystem::path(folder) / CCalibrationDataImp::OPTICAL_DATA_FILE_NAME;
    if (!boost::filesystem::exists(own)) {
        return nullptr;
    }
    // Only Failure is caught, so an exception of another type still ends the command.
    try {
        LoadCalibration(*calibration, folder, false);
    } catch (const Failure& error) {
        std::cerr << "tovcommon rec view: going on without a calibration: " << error.what() << "\n";
        return nullptr;
    }
    // Set only after the load succeeded, so a calibration that was given up is never named as the
    // source.
    source = own.string();
    return calibration;
}

// Hands the address to the desktop's browser; the viewer goes on serving whatever becomes of that.
pid_t OpenInBrowser(const std::string& address) {
    // posix_spawnp takes pointers to mutable char, hence the local string and the const_cast. The
    // list must end in a null pointer, and both strings outlive the call. No shell is involved, so
    // characters in the address need no quoting.
    std::string program = "xdg-open";
    std::vector<char*> argv = {&program[0], const_cast<char*>(address.c_str()), nullptr};
    pid_t child = -1;
    // The result is zero or an error number; errno is not used. The program is looked up on PATH,
    // and -1 tells the caller that there is no child to collect.
    if (::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::cerr << "tovcommon rec view: could not start xdg-open; open the address yourself\n";
        return -1;
    }
    return child;
}

// Options are parsed and range-checked before the folder is read, so a usage mistake is reported
// without waiting for a scan. Then come the scan, the calibration, the check and finally the
// server, which needs the content built from all of them.
int RunRecView(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--port", "--bind", "--calib", "--ticks-per-second"},
                              {"--open", "--no-check"}, 1, 1);
    const long long port = ParseInteger(arguments.Value("--port", "0"), "--port");
    // Must precede the cast to uint16_t further down, which would silently wrap: 70000 would
    // become port 4464. Zero is allowed and asks for any free port.
    if (port < 0 || port > 65535) {
        throw UsageError("--port must be from 0 to 65535");
    }
    const long long ticks =
        ParseInteger(arguments.Value("--ticks-per-second", "1000000"), "--ticks-per-second");
    if (ticks <= 0) {
        throw UsageError("--ticks-per-second must be positive");
    }
    const std::string folder = arguments.Positional(0, "DIR");
    CRecording recording;
    try {
        recording = CRecording::Scan(folder);
    } catch (const std::exception& error) {
        throw Failure(error.what());
    }
    std::string calibrationSource;
    std::unique_ptr<TovCommon::CCalibrationData> calibration =
        FindCalibration(arguments, folder, calibrationSource);

    // rec check's findings, for the page to list and mark; a check that cannot run leaves them out.
    std::vector<TovCommon::CRecordingCheck::CFinding> findings;
    // Tells a check that ran and found nothing from one that was skipped or failed: the first
    // hands over a pointer to an empty list, the others a null pointer.
    bool checked = false;
    if (!arguments.Has("--no-check")) {
        try {
            TovCommon::CRecordingCheck::COptions checkOptions;
            // The same tick rate goes to the check and to the page, so a gap is judged in the same
            // seconds as the timeline shows.
            checkOptions.ticksPerSecond = static_cast<double>(ticks);
            findings = TovCommon::CRecordingCheck::Run(folder, checkOptions);
            checked = true;
        } catch (const std::exception& error) {
            std::cerr << "tovcommon rec view: going on without rec check's findings: " << error.what()
                      << "\n";
        }
    }

    // Both counts are taken here because the recording is moved from in the next statement, while
    // the start-up line still needs them.
    const size_t frames = recording.mFrames.size();
    const size_t streams = recording.mStreams.size();
    // findings is declared before content and server, so it is destroyed after both and the
    // pointer stays valid for as long as requests are handled.
    const auto content = std::make_shared<ViewerRecording>(std::move(recording), static_cast<double>(ticks),
                                                           std::move(calibration), calibrationSource,
                                                           checked ? &findings : nullptr);
    ViewerServerOptions options;
    options.bind = arguments.Value("--bind", "127.0.0.1");
    options.port = static_cast<uint16_t>(port);
    options.token = ViewerServer::NewToken();
    // The handler holds its own share of the content, which therefore lives at least as long as
    // the handler does.
    ViewerServer server(options,
                        [content](const ViewerRequest& request) { return content->Handle(request); });

    // The address is asked of the server, not put together from the options, because with port 0
    // the real port is not in them. std::endl flushes, so the line gets out before Run blocks,
    // even when the output is a pipe.
    std::cout << "rec view: " << AbsoluteFolder(folder) << ", " << frames << " frames in " << streams
              << " streams, at " << server.Address() << std::endl;
    std::cout << "press Ctrl-C to stop" << std::endl;
    // A comparison of the text as typed: any other spelling, such as localhost, prints the notice
    // too.
    if (options.bind != "127.0.0.1" && options.bind != "::1") {
        std::cerr
            << "tovcommon rec view: listening on " << options.bind
            << ": whoever reaches this machine and learns the address with its token sees the recording\n";
    }
    // Started before Run, which does not return until serving ends. Without --open the value is
    // -1, the same as for a failed start.
    const pid_t browser = arguments.Has("--open") ? OpenInBrowser(server.Address()) : -1;
    server.Run();
    // The test matters, as waitpid with -1 would mean any child. WNOHANG collects xdg-open if it
    // has ended and otherwise returns at once, so a browser still open does not hold up the exit.
    if (browser > 0) {
        ::waitpid(browser, nullptr, WNOHANG);
    }
    std::cout << "rec view: stopped" << std::endl;
    return 0;
}

const Registration viewRegistration{Command{
    "rec view", "look at a recording in the browser: timeline, colour-mapped depth, values, 3D points",
    "usage: tovcommon rec view DIR [--port N] [--bind ADDR] [--open] [--calib CALIB] [--ticks-per-second N]\n"
    "       [--no-check]\n"
    "Serves a page that shows the recording folder DIR: a timeline of every stream with its frames, dropped\n"
    "frames and gaps; the frames of all streams at the cursor's time side by side, depth and disparity\n"
    "colour-mapped with an adjustable range; under the pointer the raw value, the depth in metres and the\n"
    "3-D point; the frame's metadata, the calibration of its sensor, and a 3D view of the depth frame's\n"
    "points. Prints the address to open, which carries a random token that every request must present, and\n"
    "serves until Ctrl-C (SIGINT) or SIGTERM. The page is built into the tool; nothing is fetched from\n"
    "elsewhere, and only the recording's frames are served, read-only. The findings of rec check are listed\n"
    "and marked on the timeline; like rec check, that leaves the recording index (see rec index) in DIR.\n"
    "\noptions:\n"
    "  --port N              port to listen on (default 0: any free port, printed)\n"
    "  --bind ADDR           address to listen on (default 127.0.0.1; 0.0.0.0 for every interface)\n"
    "  --open                open the address with xdg-open\n"
    "  --calib CALIB         calibration folder or SystemParameters.yml (default: the one in DIR, if any)\n"
    "  --ticks-per-second N  timestamp ticks per second (default 1000000: microseconds)\n"
    "  --no-check            no rec check, which leaves nothing in DIR\n"
    "\nexample:\n"
    "  tovcommon rec view recording/ --port 8080\n",
    RunRecView}};

}  // namespace
}  // namespace TovCommonTool
