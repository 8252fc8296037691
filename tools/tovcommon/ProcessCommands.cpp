// tovcommon undistort and tovcommon align: frames made free of lens distortion, rectified, or registered
// between a depth and a colour sensor with the calibration, written as TIFF frames with their new
// intrinsics in the metadata.
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/Lens.h>
#include <TovCommon/Registration.h>
#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "CalibrationLoading.h"
#include "Command.h"
#include "InputFiles.h"
#include "JsonOutput.h"

namespace TovCommonTool {
namespace {

namespace fs = boost::filesystem;
using TovCommon::CCalibrationDataImp;
using TovCommon::CDepthRegistration;
using TovCommon::CFrameBuffer;
using TovCommon::CLens;
using TovCommon::CMapOptions;
using TovCommon::CTiffFile;
using TovCommon::EInterpolation;

// Only the pixel vector is moved, so a large image is not copied. The sizes, format and metadata
// are read after the move, which works because the move leaves those members of the frame
// untouched.
CFrameBuffer ReadBuffer(const std::string& path) {
    Frame frame = ReadFrame(path);
    CFrameBuffer buffer;
    buffer.pixels = std::move(frame.pixels);
    buffer.width = frame.width;
    buffer.height = frame.height;
    buffer.format = frame.format;
    buffer.meta = frame.meta;
    return buffer;
}

// Turns the writer's status code into an exception, so that inside ProcessFrames a failed write
// costs this one frame and not the run.
void WriteBuffer(const std::string& path, const CFrameBuffer& frame) {
    const int status = CTiffFile::Write(path, frame.pixels.data(), frame.width, frame.height, frame.format,
                                        frame.meta, 0, "");
    if (status != CTiffFile::eSuccess) {
        throw Failure("cannot write " + path + " (TIFF writer status " + std::to_string(status) + ")");
    }
}

// "640x400" as a size; UsageError naming the option otherwise.
std::pair<uint32_t, uint32_t> ParseSize(const std::string& text, const std::string& option) {
    // Splits at the first x: "640x400" gives cross = 3, so the width comes from "640" and the
    // height from "400". Each half is parsed under its own label, so an error can say which of the
    // two is wrong.
    const size_t cross = text.find('x');
    if (cross == std::string::npos) {
        throw UsageError(option + " takes WIDTHxHEIGHT, e.g. 1280x800, not \"" + text + "\"");
    }
    const long long width = ParseInteger(text.substr(0, cross), option + " width");
    const long long height = ParseInteger(text.substr(cross + 1), option + " height");
    // Tested on the long long values, before the narrowing to uint32_t, so a negative or huge
    // number is refused instead of wrapping round. Both ends are allowed: 16384x16384 passes,
    // 0x400 and 640x16385 do not.
    if (width < 1 || height < 1 || width > 16384 || height > 16384) {
        throw UsageError(option + " must be between 1x1 and 16384x16384, not " + text);
    }
    return {uint32_t(width), uint32_t(height)};
}

// The default is turned into text so that it passes the same parsing and range check as a typed
// value. It comes from OpenMP, so OMP_NUM_THREADS changes it too. The upper bound also keeps the
// cast to int lossless.
int Jobs(const Arguments& arguments) {
    const long long jobs =
        ParseInteger(arguments.Value("--jobs", std::to_string(omp_get_max_threads())), "--jobs");
    if (jobs < 1 || jobs > 1024) {
        throw UsageError("--jobs must be between 1 and 1024");
    }
    return int(jobs);
}

// Both commands call this after parsing their options and loading the calibration, so an error in
// those leaves no new folder behind. A folder that already exists is accepted, and missing parent
// folders are created as well.
std::string CreateOutputFolder(const Arguments& arguments) {
    if (!arguments.Has("--out")) {
        throw UsageError("--out DIR is required");
    }
    const std::string folder = arguments.Value("--out");
    boost::system::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        throw Failure("cannot create the folder " + folder + ": " + error.message());
    }
    return folder;
}

// Runs process(input, output) for every input on the threads, naming each failure on standard error,
// and prints one summary line (with json, one JSON document instead). Returns the exit code: 2 when any
// frame failed.
int ProcessFrames(const std::string& command, const std::string& verb, const std::vector<std::string>& inputs,
                  const std::string& folder, int jobs, bool json,
                  const std::function<void(const std::string&, const std::string&)>& process) {
    // Shared by the worker threads, which append only while holding the lock. Once the loop has
    // ended a single thread is left, so the code after it reads the list without locking.
    std::vector<std::string> failures;
    std::mutex lock;
    const auto start = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(dynamic) num_threads(jobs)
    // Dynamic scheduling hands out one frame at a time, so a slow frame does not hold up a fixed
    // block of others. process runs on several threads at once, so whatever it captures by
    // reference must bear concurrent use.
    for (size_t i = 0; i < inputs.size(); ++i) {
        // Keeps the input's stem and sets the extension: rec/depth_001.tiff with the folder out
        // becomes out/depth_001.tif.
        const std::string output = (fs::path(folder) / fs::path(inputs[i]).stem()).string() + ".tif";
        try {
            process(inputs[i], output);
        } catch (const std::exception& failure) {
            // An exception must not leave the body of an OpenMP loop, or the program is
            // terminated. It is therefore kept as one line of text, and the thread goes on with
            // the next frame.
            const std::lock_guard<std::mutex> guard(lock);
            failures.push_back(inputs[i] + ": " + OneLine(failure.what()));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Threads finish in no fixed order; sorting makes the report the same from run to run.
    std::sort(failures.begin(), failures.end());
    for (const std::string& failure : failures) {
        std::cerr << command << ": " << failure << "\n";
    }
    // An input adds at most one failure, so the difference is the number of frames written: 10
    // inputs with 2 failures give 8, and exit code 2.
    const size_t written = inputs.size() - failures.size();
    if (json) {
        PrintJson({{"out", AbsoluteFolder(folder)},
                   {"written", written},
                   {"frames", inputs.size()},
                   {"failed", failures},
                   {"seconds", seconds},
                   {"threads", jobs}});
        return failures.empty() ? 0 : 2;
    }
    std::cout << verb << " " << written << " of " << inputs.size() << " frames to " << folder << " in "
              << seconds << " s (" << (seconds > 0 ? written / seconds : 0.0) << " frames/s, " << jobs
              << " threads); " << failures.size() << " failed\n";
    return failures.empty() ? 0 : 2;
}

// An error thrown before ProcessFrames ends the whole command; from there on, an error costs only
// the frame it happened in. That is why everything common to all frames is parsed and loaded
// first.
int RunUndistort(const std::vector<std::string>& words) {
    const Arguments arguments(
        words, {"--calib", "--sensor", "--rectify-with", "--size", "--interpolation", "--out", "--jobs"},
        {"--json"}, 1, SIZE_MAX);
    if (!arguments.Has("--calib")) {
        throw UsageError("--calib CALIB is required");
    }
    const int32_t sensor = ParseSensor(arguments, "--sensor", "0");
    // -1 stands for no partner and is handed on to UndistortFrame as such. Sensor 0 is a valid
    // partner, so the tests below compare with 0 and do not treat the number as a flag.
    const int32_t partner =
        arguments.Has("--rectify-with") ? ParseSensor(arguments, "--rectify-with", "") : -1;
    CMapOptions options;
    if (arguments.Has("--size")) {
        std::tie(options.width, options.height) = ParseSize(arguments.Value("--size"), "--size");
    }
    // Empty means that no choice was made. The mode is then picked for each frame from its format,
    // since one run can mix depth frames, which must not be blended, with colour frames.
    const std::string interpolation = arguments.Value("--interpolation", "");
    if (!interpolation.empty() && interpolation != "nearest" && interpolation != "bilinear") {
        throw UsageError("--interpolation takes nearest or bilinear, not \"" + interpolation + "\"");
    }
    const int jobs = Jobs(arguments);
    CCalibrationDataImp calibration;
    LoadCalibration(calibration, arguments.Value("--calib"), false);
    // Made once and shared by all worker threads through the lambda's reference capture, so that
    // work done for one frame size serves later frames of that size. It is built from calibration,
    // which is declared first and so outlives it.
    FittedCalibrations fitted(calibration, AbsoluteFolder(arguments.Value("--calib")));
    const std::string folder = CreateOutputFolder(arguments);
    return ProcessFrames(
        "undistort", partner < 0 ? "undistorted" : "rectified", arguments.Positional(), folder, jobs,
        arguments.Has("--json"), [&](const std::string& input, const std::string& output) {
            const CFrameBuffer frame = ReadBuffer(input);
            const EInterpolation mode = interpolation.empty() ? CLens::DefaultInterpolation(frame.format)
                                        : interpolation == "nearest" ? EInterpolation::eNearest
                                                                     : EInterpolation::eBilinear;
            // The calibration is fitted to the size of the frame that was read, not to --size,
            // which only shapes the output. A 1280x800 frame with --sensor 1 --rectify-with 0
            // gives {1, 1280, 800} and {0, 1280, 800}.
            FittedCalibrations::Sizes sizes = {{sensor, frame.width, frame.height}};
            if (partner >= 0) {
                sizes.emplace_back(partner, frame.width, frame.height);  // the pair's frames share a size
            }
            WriteBuffer(output,
                        CLens::UndistortFrame(*fitted.For(sizes), sensor, partner, frame, mode, options));
        });
}

// Serves two directions. Normally each positional frame is a depth frame moved into the colour
// camera's view; with --colour-to-depth the single colour frame is resampled onto the single depth
// frame. Both need the size of the colour image to fit the calibration, so it is settled before
// any frame is processed.
int RunAlign(const std::vector<std::string>& words) {
    const Arguments arguments(
        words,
        {"--calib", "--depth-sensor", "--colour-sensor", "--colour", "--colour-size", "--out", "--jobs"},
        {"--splat", "--undistorted-depth", "--colour-to-depth", "--json"}, 1, SIZE_MAX);
    if (!arguments.Has("--calib") || !arguments.Has("--colour-sensor")) {
        throw UsageError("--calib CALIB and --colour-sensor M are required");
    }
    const int32_t depthSensor = ParseSensor(arguments, "--depth-sensor", "0");
    const int32_t colourSensor = ParseSensor(arguments, "--colour-sensor", "");
    const bool toDepth = arguments.Has("--colour-to-depth");
    // One colour frame can belong to only one depth frame here, hence exactly one positional. The
    // test also guarantees that the colour buffer has been filled when the --colour-to-depth
    // branch uses it.
    if (toDepth && (!arguments.Has("--colour") || arguments.Positional().size() != 1)) {
        throw UsageError("--colour-to-depth takes one DEPTH frame and its --colour FRAME");
    }
    // In this direction the output takes the depth frame's size, so neither option could have an
    // effect; they are refused rather than silently ignored.
    if (toDepth && (arguments.Has("--splat") || arguments.Has("--colour-size"))) {
        throw UsageError(
            "--splat and --colour-size apply to depth registered to colour, not --colour-to-depth");
    }
    const int jobs = Jobs(arguments);
    CCalibrationDataImp calibration;
    LoadCalibration(calibration, arguments.Value("--calib"), false);
    FittedCalibrations fitted(calibration, AbsoluteFolder(arguments.Value("--calib")));
    // The colour image's size: the colour frame's, the option's, else the calibration's.
    std::pair<uint32_t, uint32_t> colourSize{0, 0};
    CFrameBuffer colour;
    if (arguments.Has("--colour")) {
        // Read outside ProcessFrames, so an unreadable colour frame ends the command. When depth
        // is registered to colour, only its width and height are used, and they win over
        // --colour-size.
        colour = ReadBuffer(arguments.Value("--colour"));
        colourSize = {colour.width, colour.height};
    } else if (arguments.Has("--colour-size")) {
        colourSize = ParseSize(arguments.Value("--colour-size"), "--colour-size");
    } else {
        // A sensor that is not found leaves colourSize at 0 x 0, so the test below catches both a
        // sensor the calibration lacks and one stored without an image size.
        const auto found = calibration.mSensors.find(colourSensor);
        if (found != calibration.mSensors.end()) {
            colourSize = {found->second.mReal.mHorRes, found->second.mReal.mVerRes};
        }
        if (colourSize.first == 0 || colourSize.second == 0) {
            throw UsageError("the calibration holds no image size for sensor " +
                             std::to_string(colourSensor) + ": give --colour-size WxH or --colour FRAME");
        }
    }
    const bool undistortedDepth = arguments.Has("--undistorted-depth");
    TovCommon::CRegistrationOptions options;
    options.splat = arguments.Has("--splat");
    const std::string folder = CreateOutputFolder(arguments);
    // The colour frame is passed as the only input, so the output is named after it and a failure
    // is reported under its path, even when the depth frame is the one that cannot be read. A
    // single frame needs one thread, so --jobs has no effect here.
    if (toDepth) {
        return ProcessFrames(
            "align", "coloured", {arguments.Value("--colour")}, folder, 1, arguments.Has("--json"),
            [&](const std::string&, const std::string& output) {
                const CFrameBuffer depth = ReadBuffer(arguments.Positional(0, "DEPTH"));
                const auto fit = fitted.For(
                    {{depthSensor, depth.width, depth.height}, {colourSensor, colour.width, colour.height}});
                WriteBuffer(output, CDepthRegistration::ColourToDepthFrame(*fit, depthSensor, colourSensor,
                                                                           depth, colour, undistortedDepth));
            });
    }
    return ProcessFrames("align", "aligned", arguments.Positional(), folder, jobs, arguments.Has("--json"),
                         [&](const std::string& input, const std::string& output) {
                             const CFrameBuffer depth = ReadBuffer(input);
                             // Each camera is fitted to its own image size, for example depth at
                             // 640x400 and colour at 1280x800. The depth size is taken from each
                             // frame, so one run may mix sizes, while the colour size is fixed for
                             // the run.
                             const auto fit =
                                 fitted.For({{depthSensor, depth.width, depth.height},
                                             {colourSensor, colourSize.first, colourSize.second}});
                             WriteBuffer(output, CDepthRegistration::DepthToColourFrame(
                                                     *fit, depthSensor, colourSensor, depth, colourSize.first,
                                                     colourSize.second, undistortedDepth, options));
                         });
}

// The help text repeats the option names, defaults and accepted values that RunUndistort parses,
// so the two have to change together. TOVCOMMON_TOOL_REFERENCE is joined to the literals around it
// and must therefore expand to a string literal.
const Registration undistortRegistration{Command{
    "undistort", "undistort or stereo-rectify frames with the calibration",
    "usage: tovcommon undistort FRAME... --calib CALIB --out DIR [--sensor N] [--rectify-with M]\n"
    "                           [--size WxH] [--interpolation nearest|bilinear] [--jobs N] [--json]\n"
    "Writes each TIFF frame FRAME of sensor N (default 0) of the calibration CALIB (a folder or its\n"
    "SystemParameters.yml) as DIR/<frame name>.tif free of lens distortion (the distortion model of the\n"
    "calibration: radial-tangential or rational), or with --rectify-with M rectified for the stereo pair\n"
    "(N, M) as OpenCV's stereoRectify and initUndistortRectifyMap do. The output is WxH pixels (default:\n"
    "the frame's size). A calibration made at another size with the frame's aspect ratio is scaled to the\n"
    "frame's size (a note on standard error says so); one of another aspect ratio fails the frame. The new\n"
    "focal lengths and optical centre go into OpticalFocalLenLeft and OpticalCenterLeft, a rectified\n"
    "frame also gets the partner's in the ...Right tags and the rectified OpticalBaseline (mm). Depth and\n"
    "disparity are resampled with nearest (never blended), colour and grey with bilinear by default;\n"
    "pixels seen from outside the frame are 0. Maps are built once per size and reused. Frames are\n"
    "processed on N threads (default: all cores); a frame that fails is named on standard error, the\n"
    "others go on, and the exit code is 2. --json reports the summary as one JSON object "
    "(see\n" TOVCOMMON_TOOL_REFERENCE
    ").\n"
    "\nexample:\n"
    "  tovcommon undistort rec/colour_*.tif --calib calibration/ --sensor 2 --out undistorted/\n"
    "  tovcommon undistort left.tif right.tif --calib calibration/ --sensor 1 --rectify-with 0 --out rect/\n",
    RunUndistort}};

// The synopsis has two forms because RunAlign refuses --splat and --colour-size together with
// --colour-to-depth; a change to those checks belongs in this text too.
const Registration alignRegistration{Command{
    "align", "register depth frames to a colour sensor (or a colour frame to depth)",
    "usage: tovcommon align DEPTH... --calib CALIB --colour-sensor M --out DIR [--depth-sensor N]\n"
    "                       [--colour FRAME | --colour-size WxH] [--splat] [--undistorted-depth] [--jobs N]\n"
    "                       [--json]\n"
    "       tovcommon align DEPTH --colour FRAME --colour-to-depth --calib CALIB --colour-sensor M --out "
    "DIR\n"
    "Writes each depth frame DEPTH of sensor N (default 0) as the colour sensor M sees it:\n"
    "DIR/<frame name>.tif holds, per colour pixel, the depth of the nearest surface that projects there\n"
    "(same format and units, 0 where none does), with the colour camera's focal lengths and optical\n"
    "centre in OpticalFocalLenLeft and OpticalCenterLeft. Only the calibration is needed: the colour\n"
    "image's size comes from --colour FRAME, --colour-size or the calibration. Each camera of the\n"
    "calibration is scaled to its frame's size when the aspect ratio is the same (a note on standard error\n"
    "says so); a frame of another aspect ratio fails. --splat also fills the 2x2\n"
    "pixels around each point (against the holes of a finer colour image); --undistorted-depth says the\n"
    "depth frames were undistorted already. With --colour-to-depth, the colour frame is sampled at every\n"
    "depth pixel instead and written as DIR/<colour frame name>.tif of the depth frame's size, ready for\n"
    "tovcommon cloud --colour. Frames are processed on N threads (default: all cores); a frame that fails\n"
    "is named on standard error, the others go on, and the exit code is 2. --json reports the summary as\n"
    "one JSON object (see " TOVCOMMON_TOOL_REFERENCE
    ").\n"
    "\nexample:\n"
    "  tovcommon align rec/depth_*.tif --calib calibration/ --colour-sensor 2 --out aligned/ --splat\n"
    "  tovcommon align depth.tif --colour rgb.tif --colour-to-depth --calib calib/ --colour-sensor 2 --out "
    "rgb/\n",
    RunAlign}};

}  // namespace
}  // namespace TovCommonTool
