// tovcommon cloud: a depth or disparity frame as a PLY point cloud.
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/PointCloud.h>
#include <TovCommon/TiffFile.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CalibrationLoading.h"
#include "Command.h"
#include "OutputFormat.h"
#include "StandardStreams.h"

namespace TovCommonTool {
namespace {

using TovCommon::CCalibrationDataImp;
using TovCommon::CPointCloud;

// Turns one depth or disparity TIFF frame into a PLY point cloud and reports what was written.
// RunCloud settles the command line first, then loads the optional calibration, fits it to the
// frame's size, builds the cloud, colours it on request and writes it. The calibration must be
// fitted before the cloud is built, because the projection reads the same calibration object.
// Runtime errors from the frame work leave as Failure. The static registration at the end makes
// the command known to the dispatcher at load time.
const std::vector<OutputFormatSpec>& CloudFormats() {
    static const std::vector<OutputFormatSpec> formats = {{"ply", {".ply"}}};
    return formats;
}

// Returns 0 on success; problems leave as exceptions. Usage checks belong above the try block:
// UsageError is also a std::runtime_error, so one thrown inside it would be turned into a Failure
// and change the exit code from 1 to 2.
int RunCloud(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--calib", "--sensor", "--colour", "--format"}, {"--ascii", "--json"},
                              2, 2);
    // Without a calibration the sensor number would have nothing to select from, so it is refused
    // instead of being silently ignored. Below this point a sensor other than the default implies
    // that --calib was given.
    if (arguments.Has("--sensor") && !arguments.Has("--calib")) {
        throw UsageError("--sensor needs --calib");
    }
    const std::string frame = arguments.Positional(0, "FRAME");
    const std::string output = arguments.Positional(1, "OUT.ply");
    // Runs before any input is opened, so a wrong output name or format costs no loading time.
    ChooseOutputFormat(arguments, output, CloudFormats());
    CCalibrationDataImp calibration;
    if (arguments.Has("--calib")) {
        // Sits outside the try block, so whatever this throws reaches the caller unchanged.
        LoadCalibration(calibration, arguments.Value("--calib"), false);
    }
    // The default goes through the same parser as a given value, so leaving out --sensor means
    // sensor 0.
    const auto sensor = static_cast<int32_t>(ParseInteger(arguments.Value("--sensor", "0"), "--sensor"));
    const CPointCloud::EPlyEncoding encoding = arguments.Has("--ascii")
                                                   ? CPointCloud::EPlyEncoding::eAscii
                                                   : CPointCloud::EPlyEncoding::eBinaryLittleEndian;
    try {
        // One InputPath serves both the header read and the cloud, so the two look at the same
        // file; it has to live until FromFile has returned.
        const InputPath input(frame, ".tif");
        std::string note;
        if (arguments.Has("--calib")) {
            unsigned int width = 0;
            unsigned int height = 0;
            unsigned int bytesPerPixel = 0;
            TovCommon::CTiffFile::ETiffFormat format = TovCommon::CTiffFile::eUnknownFormat;
            TovCommon::CTiffFile::CMetaData meta;
            // Only the size is needed here, to fit the calibration. An unreadable header is not
            // reported at this point: the fit is skipped and FromFile goes on to open the same
            // path.
            if (TovCommon::CTiffFile::ReadHeader(input.Path(), width, height, bytesPerPixel, format, meta) ==
                0) {
                note = FitCalibrationToFrame(calibration, sensor, AbsoluteFolder(arguments.Value("--calib")),
                                             width, height,
                                             "leave out --calib to use the frame's own camera metadata");
            }
        }
        // Goes to standard error even with --json, where the note also appears in the object.
        if (!note.empty()) {
            std::cerr << "note: " << note << "\n";
        }
        // A null calibration makes the projection use the camera metadata of the frame itself.
        CPointCloud cloud =
            CPointCloud::FromFile(input.Path(), arguments.Has("--calib") ? &calibration : nullptr, sensor);
        if (arguments.Has("--colour")) {
            cloud.ColouriseFromFile(arguments.Value("--colour"));
        }
        // The cloud is written to the path handed to the lambda, not to the output name directly,
        // which lets \"-\" and an incomplete write be dealt with in one place.
        WriteToOutput(output, ".ply", [&](const std::string& path) { cloud.WritePly(path, encoding); });
        const bool ascii = encoding == CPointCloud::EPlyEncoding::eAscii;
        if (arguments.Has("--json")) {
            // The note key is present in either case: null when there is nothing to say, otherwise
            // the text, so a reader need not test for the key.
            nlohmann::json json = {{"path", OutputName(output)},
                                   {"format", "ply"},
                                   {"encoding", ascii ? "ascii" : "binary_little_endian"},
                                   {"points", cloud.mPoints.size()},
                                   {"width", cloud.mWidth},
                                   {"height", cloud.mHeight},
                                   {"colours", !cloud.mColours.empty()},
                                   {"note", note.empty() ? nlohmann::json() : nlohmann::json(note)}};
            ReportStream(output) << json.dump(2) << "\n";
            return 0;
        }
        // The point count can be lower than width times height, since zero pixels give no point.
        ReportStream(output) << "wrote " << OutputName(output) << ": " << cloud.mPoints.size()
                             << " points of " << cloud.mWidth << " x " << cloud.mHeight << " pixels"
                             << (cloud.mColours.empty() ? "" : " with colours") << ", "
                             << (ascii ? "ASCII" : "binary") << " PLY\n";
    } catch (const std::runtime_error& error) {
        // A Failure is passed on as it is; other runtime errors, such as those of the library, are
        // rewrapped so that they end with the exit code for failures. Exceptions not derived from
        // std::runtime_error are not caught here.
        if (dynamic_cast<const Failure*>(&error) != nullptr) {
            throw;
        }
        throw Failure(error.what());
    }
    return 0;
}

const Registration cloudRegistration{Command{
    "cloud", "turn a depth or disparity frame into a PLY point cloud",
    "usage: tovcommon cloud FRAME OUT.ply|- [--calib CALIB [--sensor N]] [--ascii] [--colour FRAME]\n"
    "                       [--format ply] [--json]\n"
    "Projects every non-zero pixel of the depth or disparity TIFF frame FRAME to a 3-D point in metres\n"
    "(x right, y down, z forward) with the pinhole camera of the frame's metadata (left focal lengths and\n"
    "optical centre, DepthScale units per metre, millimetres when not set; for disparity the baseline and\n"
    "DisparityOffset), or with the real camera of sensor N (default 0) of the calibration CALIB (a folder\n"
    "or its SystemParameters.yml). --colour takes the colour of each point from a colour frame of the same\n"
    "size. Writes binary little-endian PLY, or ASCII PLY with --ascii; OUT.ply is complete or not written.\n"
    "OUT must end in .ply unless it is - (standard output) or --format ply is given.\n"
    "A calibration made at another image size than the frame's is scaled to the frame when the aspect\n"
    "ratio is the same (with a note on standard error) and refused otherwise.\n"
    "\noptions:\n"
    "  --json   report the output, its point count, size, encoding and any note as one JSON object (on\n"
    "           standard error when the cloud goes to standard output; see\n"
    "           " TOVCOMMON_TOOL_REFERENCE
    ")\n"
    "\nexample:\n"
    "  tovcommon cloud depth_0001.tif cloud.ply --calib calibration/ --sensor 0\n",
    RunCloud}};

}  // namespace
}  // namespace TovCommonTool
