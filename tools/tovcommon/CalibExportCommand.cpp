// tovcommon calib export: a sensor of a calibration as OpenCV, ROS, Kalibr or JSON file.
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/CalibrationExport.h>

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
using TovCommon::CCalibrationExport;

CCalibrationExport::EFormat FormatOption(const Arguments& arguments) {
    if (!arguments.Has("--format")) {
        throw UsageError("--format is required (opencv, ros, kalibr or json)");
    }
    try {
        return CCalibrationExport::FormatFromName(arguments.Value("--format"));
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
}

int RunCalibExport(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--format", "--sensor"}, {"--lenient"}, 2, 2);
    const CCalibrationExport::EFormat format = FormatOption(arguments);
    const std::string input = arguments.Positional(0, "CALIB");
    const std::string output = arguments.Positional(1, "OUT");
    CCalibrationDataImp calibration;
    LoadCalibration(calibration, input, arguments.Has("--lenient"));
    try {
        const int32_t sensor =
            arguments.Has("--sensor")
                ? static_cast<int32_t>(ParseInteger(arguments.Value("--sensor"), "--sensor"))
                : CCalibrationExport::DefaultSensor(calibration);
        WriteToOutput(output, ".yml", [&](const std::string& path) {
            CCalibrationExport::Write(path, calibration, sensor, format);
        });
        ReportStream(output) << "wrote " << OutputName(output) << ": sensor " << sensor << " as "
                             << arguments.Value("--format") << "\n";
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
    return 0;
}

const Registration exportRegistration{Command{
    "calib export", "write a sensor of a calibration for OpenCV, ROS, Kalibr or as JSON",
    "usage: tovcommon calib export CALIB --format opencv|ros|kalibr|json [--sensor N] [--lenient] OUT|-\n"
    "Writes the real camera of sensor N of the calibration CALIB (a folder or its SystemParameters.yml) to\n"
    "OUT (- for standard output): opencv is a FileStorage YAML with camera_matrix, distortion_coefficients "
    "and, for a sensor of a\n"
    "baseline, the partner's matrices and R and T (X_partner = R X + T); ros is a camera_info YAML; kalibr "
    "a\n"
    "camera chain (cam0, and cam1 with T_cn_cnm1 in metres); json the content of the opencv file. The\n"
    "distortion coefficients kc are k1 k2 p1 p2 [k3 [k4 k5 k6]]: radial-tangential (plumb_bob, radtan) or,\n"
    "with eight, rational. What a format cannot express (no model name for the coefficient count, skew or\n"
    "k3 for Kalibr, an unknown image size for ROS and Kalibr) is refused and nothing is written. Without\n"
    "--sensor the first sensor of the first baseline is taken.\n"
    "\nexample:\n"
    "  tovcommon calib export calibration/ --format opencv --sensor 0 camera.yml\n",
    RunCalibExport}};

}  // namespace
}  // namespace TovCommonTool
