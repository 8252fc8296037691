// tovcommon calib export and calib import: a sensor of a calibration as OpenCV, ROS, Kalibr or JSON file,
// and such files read back into a calibration folder.
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/CalibrationExport.h>
#include <TovCommon/CalibrationImport.h>

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <climits>
#include <iostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "CalibrationLoading.h"
#include "Command.h"
#include "InputFiles.h"
#include "JsonOutput.h"
#include "StandardStreams.h"

namespace TovCommonTool {
namespace {

namespace fs = boost::filesystem;
using TovCommon::CCalibrationData;
using TovCommon::CCalibrationDataImp;
using TovCommon::CCalibrationExport;
using TovCommon::CCalibrationImport;

// Both commands call this before they read or write a calibration. An unknown name arrives as
// std::invalid_argument from FormatFromName and leaves as UsageError, so a mistyped format is
// reported like a missing one.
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

// "A" or "A,B": the option's value for the first camera and, when given, for the second.
std::pair<std::string, std::string> OneOrTwo(const Arguments& arguments, const std::string& option) {
    // The parts keep their order: "1,0" has its comma at 1 and gives {"1", "0"}, while "3" gives
    // {"3", ""}. "3," gives that same pair, because substr at the end of a string is empty. The
    // import takes an empty second part as no index given.
    const std::string value = arguments.Value(option);
    const size_t comma = value.find(',');
    if (comma == std::string::npos) {
        return {value, ""};
    }
    if (value.find(',', comma + 1) != std::string::npos) {
        throw UsageError(option + " takes one value or two separated by a comma");
    }
    return {value.substr(0, comma), value.substr(comma + 1)};
}

// Works in three stages: the options are checked against the format, the calibration is loaded,
// then one sensor is written. A mistake in the format or its own options therefore surfaces before
// the calibration is read.
int RunCalibExport(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--format", "--sensor", "--camera-name", "--topic"},
                              {"--lenient", "--drop-k3"}, 2, 2);
    const CCalibrationExport::EFormat format = FormatOption(arguments);
    const std::string input = arguments.Positional(0, "CALIB");
    const std::string output = arguments.Positional(1, "OUT");
    // Options that belong to one format are refused with the others, not ignored. A new format has
    // to be weighed against these three checks.
    if (arguments.Has("--camera-name") && format != CCalibrationExport::EFormat::eRos) {
        throw UsageError("--camera-name is for --format ros (the other formats name no camera)");
    }
    if (arguments.Has("--topic") && format != CCalibrationExport::EFormat::eKalibr) {
        throw UsageError("--topic is for --format kalibr (the other formats name no topic)");
    }
    if (arguments.Has("--drop-k3") && format != CCalibrationExport::EFormat::eKalibr) {
        throw UsageError("--drop-k3 is for --format kalibr (the other formats hold k3)");
    }
    TovCommon::CCalibrationExportOptions options;
    options.cameraName = arguments.Value("--camera-name");
    std::tie(options.topic, options.partnerTopic) = OneOrTwo(arguments, "--topic");
    options.dropK3 = arguments.Has("--drop-k3");
    CCalibrationDataImp calibration;
    // The load stands before the try block, so what it throws leaves this function unchanged; a
    // std::runtime_error from the choice of sensor or from the export becomes a Failure below.
    LoadCalibration(calibration, input, arguments.Has("--lenient"));
    try {
        // The default depends on the calibration's content, so the sensor can be settled only
        // after the load. The report at the end tells the user which one was taken.
        const int32_t sensor =
            arguments.Has("--sensor")
                ? static_cast<int32_t>(ParseInteger(arguments.Value("--sensor"), "--sensor"))
                : CCalibrationExport::DefaultSensor(calibration);
        std::vector<std::string> warnings;
        // The exporter writes to the path this callback is handed, not to output, which may be
        // "-". The warnings are collected by reference and printed once the write is done.
        WriteToOutput(output, ".yml", [&](const std::string& path) {
            CCalibrationExport::Write(path, calibration, sensor, format, options, &warnings);
        });
        // Warnings go to standard error, because with OUT as "-" standard output carries the
        // exported document. An export that throws skips both them and the report.
        for (const std::string& warning : warnings) {
            std::cerr << "warning: " << warning << "\n";
        }
        ReportStream(output) << "wrote " << OutputName(output) << ": sensor " << sensor << " as "
                             << arguments.Value("--format") << "\n";
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
    return 0;
}

// Nothing else in this file refers to RunCalibExport; this namespace-scope object hands it over
// during static initialization. The usage text and the options passed to Arguments have to be kept
// in step by hand.
const Registration exportRegistration{Command{
    "calib export", "write a sensor of a calibration for OpenCV, ROS, Kalibr or as JSON",
    "usage: tovcommon calib export CALIB --format opencv|ros|kalibr|json [--sensor N] [--camera-name NAME]\n"
    "                              [--topic T[,T2]] [--drop-k3] [--lenient] OUT|-\n"
    "Writes the real camera of sensor N of the calibration CALIB (a folder or its SystemParameters.yml) to\n"
    "OUT (- for standard output): opencv is a FileStorage YAML with camera_matrix, distortion_coefficients "
    "and, for a sensor of a\n"
    "baseline, the partner's matrices and R and T (X_partner = R X + T); ros is a camera_info YAML; kalibr "
    "a\n"
    "camera chain (cam0, and cam1 with T_cn_cnm1 in metres); json the content of the opencv file. The\n"
    "distortion coefficients kc are k1 k2 p1 p2 [k3 [k4 k5 k6]]: radial-tangential (plumb_bob, radtan) or,\n"
    "with eight, rational. What a format cannot express (no model name for the coefficient count, skew or\n"
    "k3 for Kalibr, an unknown image size for ROS and Kalibr) is refused and nothing is written. Without\n"
    "--sensor the first sensor of the first baseline is taken. For a sensor of a baseline, ros writes the\n"
    "rectification R and projection P of the pair as cv2.stereoRectify computes them (the left camera "
    "first;\n"
    "the right one's P has Tx = -fx' * baseline, in metres): export both sensors for a stereo pair.\n"
    "\noptions:\n"
    "  --camera-name NAME  ros: the camera_name (default sensor_N)\n"
    "  --topic T[,T2]      kalibr: the rostopic of cam0 [and cam1] (default /sensor_N/image_raw)\n"
    "  --drop-k3           kalibr: export a k3 other than 0 as 0, with a warning (refused without it)\n"
    "  --lenient           accept a root with one entry and skip an imager named \"fer\"\n"
    "\nexample:\n"
    "  tovcommon calib export calibration/ --format opencv --sensor 0 camera.yml\n",
    RunCalibExport}};

// The separator goes in front of an entry unless the list is still empty: indices 0 and 1 give "0,
// 1", and no sensors give "".
std::string SensorList(const CCalibrationData& calibration) {
    std::string list;
    for (const auto& sensor : calibration.mSensors) {
        list += (list.empty() ? "" : ", ") + std::to_string(sensor.first);
    }
    return list;
}

// Reads the camera file or files into a calibration held in memory, so input that cannot be read
// is refused before RunCalibImport checks or changes the content of the target folder.
CCalibrationData Imported(const Arguments& arguments, CCalibrationExport::EFormat format) {
    TovCommon::CCalibrationImportOptions options;
    if (arguments.Has("--sensor")) {
        const auto [first, second] = OneOrTwo(arguments, "--sensor");
        // The range is checked on the long long, before the cast: 2147483648 does not fit int32_t.
        // Refusing negative input also keeps -1 free as the mark for a second index that was not
        // given.
        const auto index = [](const std::string& text) {
            const long long value = ParseInteger(text, "--sensor");
            if (value < 0 || value > INT32_MAX) {
                throw UsageError("--sensor takes sensor indices from 0: " + text);
            }
            return static_cast<int32_t>(value);
        };
        options.firstSensor = index(first);
        options.secondSensor = second.empty() ? -1 : index(second);
    }
    const std::vector<std::string>& files = arguments.Positional();
    if (files.size() == 2 && format != CCalibrationExport::EFormat::eRos) {
        throw UsageError("a second FILE is a ROS stereo pair's right camera: only for --format ros");
    }
    // Standard input can be read once; a second reader would find nothing left.
    if (files[0] == STANDARD_STREAM && files.size() == 2 && files[1] == STANDARD_STREAM) {
        throw UsageError("standard input can be only one of the two files");
    }
    // The InputPath objects outlive the reads that use their paths. For a ROS pair the order
    // carries meaning: the left camera's file comes first, then the right one's.
    const InputPath first(files[0], ".yml");
    try {
        if (files.size() == 2) {
            const InputPath second(files[1], ".yml");
            return CCalibrationImport::ReadRosPair(first.Path(), second.Path(), options);
        }
        return CCalibrationImport::Read(first.Path(), format, options);
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
}

// Decides before it writes: the cameras are read, DIR is examined and conflicts are refused, and
// after that the folder is created and the calibration saved. An import refused by one of these
// checks has not changed DIR.
int RunCalibImport(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--format", "--sensor", "--out"}, {"--force", "--json"}, 1, 2);
    const CCalibrationExport::EFormat format = FormatOption(arguments);
    if (!arguments.Has("--out")) {
        throw UsageError("--out DIR is required (a calibration folder, new or existing)");
    }
    const std::string out = AbsoluteFolder(arguments.Value("--out"));
    const CCalibrationData imported = Imported(arguments, format);
    const std::string document = (fs::path(out) / CCalibrationDataImp::OPTICAL_DATA_FILE_NAME).string();
    CCalibrationDataImp calibration;
    // The document, not the folder, decides between adding to a calibration and starting one; a
    // folder without it is accepted below if it is empty.
    const bool existing = fs::exists(document);
    if (existing) {
        // This same object is saved at the end, so sensors and baselines of DIR that the import
        // does not bring are carried over because they are loaded here.
        LoadCalibration(calibration, out, false);
        // One clash refuses the import as a whole: with sensors 0 and 1 in DIR and 1 and 2 in the
        // file, it stops at 1, and 2 is not added either.
        for (const auto& sensor : imported.mSensors) {
            if (calibration.mSensors.count(sensor.first) != 0 && !arguments.Has("--force")) {
                throw Failure(
                    "cannot import into " + out + ": it has a sensor " + std::to_string(sensor.first) +
                    " already; pass --force to replace it, or --sensor to import under other indices");
            }
        }
    } else if (fs::exists(out) && !fs::is_directory(out)) {
        throw Failure("cannot import into " + out + ": it is not a folder; name an empty or new folder");
    } else if (fs::exists(out) && !fs::is_empty(out)) {
        throw Failure("cannot import into " + out + ": it is a folder with other files and no " +
                      CCalibrationDataImp::OPTICAL_DATA_FILE_NAME + "; name an empty or new folder");
    }
    // Assigning through operator[] adds a new index or replaces the sensor as a whole, its virtual
    // camera and type included; nothing of the old entry is merged in.
    for (const auto& sensor : imported.mSensors) {
        calibration.mSensors[sensor.first] = sensor.second;
    }
    // Baselines are keyed by a pair of sensor indices: an imported pair overwrites the stored
    // length, and pairs the import lacks stay as loaded.
    for (const auto& baseline : imported.mBaselines) {
        calibration.mBaselines[baseline.first] = baseline.second;
    }
    fs::create_directories(out);
    const int result = calibration.Save(out);
    if (result != CCalibrationDataImp::OK) {
        throw Failure("cannot save the calibration into " + out + ": " + CalibrationResultText(result));
    }
    if (arguments.Has("--json")) {
        // The arrays are created explicitly because an untouched nlohmann value prints as null; a
        // single camera without a baseline then gives an empty "baselines" array. Sensors the
        // folder held before are not listed unless they were imported again.
        nlohmann::json json;
        json["document"] = document;
        json["created"] = !existing;
        json["sensors"] = nlohmann::json::array();
        for (const auto& sensor : imported.mSensors) {
            json["sensors"].push_back(sensor.first);
        }
        json["baselines"] = nlohmann::json::array();
        for (const auto& baseline : imported.mBaselines) {
            json["baselines"].push_back({{"first", baseline.first.first},
                                         {"second", baseline.first.second},
                                         {"length", baseline.second}});
        }
        PrintJson(json);
        return 0;
    }
    std::cout << "imported sensor" << (imported.mSensors.size() == 1 ? " " : "s ") << SensorList(imported)
              << " into " << document << (existing ? "" : " (new)") << "\n";
    return 0;
}

const Registration importRegistration{Command{
    "calib import", "read an OpenCV, ROS, Kalibr or JSON camera calibration into a calibration folder",
    "usage: tovcommon calib import FILE|- [RIGHT] --format opencv|ros|kalibr|json [--sensor N[,M]] --out "
    "DIR\n"
    "                              [--force] [--json]\n"
    "Reads the cameras of FILE into the calibration in DIR (created when it has no SystemParameters.yml):\n"
    "each camera's matrix, distortion coefficients and image size become the real camera of a sensor, the\n"
    "first camera at the origin and the second (of an OpenCV or JSON pair, a Kalibr chain, or the ROS files\n"
    "FILE and RIGHT of a rectified stereo pair) where R and T place it, joined by a baseline. Lengths are\n"
    "millimetres (Kalibr's and ROS's metres are scaled). The files calib export writes read back to the "
    "same\n"
    "numbers. Distortion models other than radial-tangential and rational, and fisheye cameras, are "
    "refused.\n"
    "\noptions:\n"
    "  --sensor N[,M]  the sensor indices of the first [and second] camera (default: the file's \"sensor\",\n"
    "                  else 0 and the next ones)\n"
    "  --force         replace sensors DIR has already (refused without it)\n"
    "  --json          report the document written, the sensors and baselines as JSON\n"
    "\nexample:\n"
    "  tovcommon calib import camera.yml --format opencv --out calibration/\n"
    "  tovcommon calib import left.yaml right.yaml --format ros --sensor 1,0 --out calibration/\n",
    RunCalibImport}};

}  // namespace
}  // namespace TovCommonTool
