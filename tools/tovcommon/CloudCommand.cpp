// tovcommon cloud: a depth or disparity frame as a PLY point cloud.
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/PointCloud.h>

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CalibrationLoading.h"
#include "Command.h"
#include "StandardStreams.h"

namespace TovCommonTool {
namespace {

using TovCommon::CCalibrationDataImp;
using TovCommon::CPointCloud;

int RunCloud(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--calib", "--sensor", "--colour"}, {"--ascii"}, 2, 2);
    if (arguments.Has("--sensor") && !arguments.Has("--calib")) {
        throw UsageError("--sensor needs --calib");
    }
    const std::string frame = arguments.Positional(0, "FRAME");
    const std::string output = arguments.Positional(1, "OUT.ply");
    CCalibrationDataImp calibration;
    if (arguments.Has("--calib")) {
        LoadCalibration(calibration, arguments.Value("--calib"), false);
    }
    const auto sensor = static_cast<int32_t>(ParseInteger(arguments.Value("--sensor", "0"), "--sensor"));
    const CPointCloud::EPlyEncoding encoding = arguments.Has("--ascii")
                                                   ? CPointCloud::EPlyEncoding::eAscii
                                                   : CPointCloud::EPlyEncoding::eBinaryLittleEndian;
    try {
        const InputPath input(frame, ".tif");
        CPointCloud cloud =
            CPointCloud::FromFile(input.Path(), arguments.Has("--calib") ? &calibration : nullptr, sensor);
        if (arguments.Has("--colour")) {
            cloud.ColouriseFromFile(arguments.Value("--colour"));
        }
        WriteToOutput(output, ".ply", [&](const std::string& path) { cloud.WritePly(path, encoding); });
        ReportStream(output) << "wrote " << OutputName(output) << ": " << cloud.mPoints.size()
                             << " points of " << cloud.mWidth << " x " << cloud.mHeight << " pixels"
                             << (cloud.mColours.empty() ? "" : " with colours") << ", "
                             << (encoding == CPointCloud::EPlyEncoding::eAscii ? "ASCII" : "binary")
                             << " PLY\n";
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
    return 0;
}

const Registration cloudRegistration{Command{
    "cloud", "turn a depth or disparity frame into a PLY point cloud",
    "usage: tovcommon cloud FRAME OUT.ply [--calib CALIB [--sensor N]] [--ascii] [--colour FRAME]\n"
    "Projects every non-zero pixel of the depth or disparity TIFF frame FRAME to a 3-D point in metres\n"
    "(x right, y down, z forward) with the pinhole camera of the frame's metadata (left focal lengths and\n"
    "optical centre, DepthScale units per metre, millimetres when not set; for disparity the baseline and\n"
    "DisparityOffset), or with the real camera of sensor N (default 0) of the calibration CALIB (a folder\n"
    "or its SystemParameters.yml). --colour takes the colour of each point from a colour frame of the same\n"
    "size. Writes binary little-endian PLY, or ASCII PLY with --ascii; OUT.ply is complete or not written.\n"
    "\nexample:\n"
    "  tovcommon cloud depth_0001.tif cloud.ply --calib calibration/ --sensor 0\n",
    RunCloud}};

}  // namespace
}  // namespace TovCommonTool
