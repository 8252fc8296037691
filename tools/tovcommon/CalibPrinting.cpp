// Prints calibrations and calibration folders for the calib commands and the demo's calibration steps.
#include "CalibPrinting.h"

#include <TovCommon/CalibrationData2Yaml.h>
#include <TovCommon/CalibrationTablesUtilities.h>
#include <TovCommon/YamlUtilities.h>

#include <boost/filesystem.hpp>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

#include "Command.h"
#include "platform/RegularFile.h"

namespace TovCommonTool {

namespace fs = boost::filesystem;
using TovCommon::CCalibrationData;
using TovCommon::CCalibrationTablesUtilities;

namespace {

using CCameraData = CCalibrationData::COneSensorData::CCameraData;

// Pixel sizes are single precision in the document: seven digits show all they hold.
std::string PixelSize(double value) {
    // The float nearest to 0.0022, widened to double, is about 0.002199999988; %.7g prints it as
    // 0.0022 again. Even with sign and exponent such a text stays well within 32 characters.
    char text[32];
    std::snprintf(text, sizeof(text), "%.7g", value);
    return text;
}

// The caller vouches that values has count elements; the fixed arrays are passed with 2 for fc and
// cc and 3 for om and T. A count of 0 gives "[]" without reading values, so the vector overload
// can pass the data() of an empty vector.
std::string Numbers(const double* values, size_t count) {
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) {
        text += (i == 0 ? "" : ", ") + TovCommon::CCalibrationData2Yaml::NumberText(values[i]);
    }
    return text + "]";
}

std::string Numbers(const std::vector<double>& values) { return Numbers(values.data(), values.size()); }

// Focal lengths and the principal point are in pixels, the rotation vector in radians; the translation
// is in the document's own length unit.
void PrintParameters(const CCameraData& camera) {
    // The intrinsic and extrinsic blocks have validity flags of their own. An invalid block prints
    // nothing here, because PrintCamera has already marked it on the line above. kc varies in
    // length and is printed whole.
    const auto& intrinsic = camera.mIntrinsic;
    if (intrinsic.mValid) {
        std::cout << "      fc " << Numbers(intrinsic.mFc, 2) << " px, cc " << Numbers(intrinsic.mCc, 2)
                  << " px, alphac " << TovCommon::CCalibrationData2Yaml::NumberText(intrinsic.mAlphac)
                  << ", model " << intrinsic.mModel << '\n'
                  << "      kc " << Numbers(intrinsic.mKc) << '\n';
        if (!intrinsic.mRc.empty()) {
            std::cout << "      rc " << Numbers(intrinsic.mRc) << '\n';
        }
    }
    if (camera.mExtrinsic.mValid) {
        std::cout << "      om " << Numbers(camera.mExtrinsic.mOm, 3) << " rad, T "
                  << Numbers(camera.mExtrinsic.mT, 3) << '\n';
    }
}

// Starts the line with the name, then either ends it with "absent" or completes it with the flags,
// resolution and pixel size. The camera's own flag comes first: when it is false, no other field
// is read.
void PrintCamera(const char* name, const CCameraData& camera) {
    std::cout << "    " << name << ": ";
    if (!camera.mValid) {
        std::cout << "absent\n";
        return;
    }
    std::cout << "intrinsic " << (camera.mIntrinsic.mValid ? "valid" : "invalid") << ", extrinsic "
              << (camera.mExtrinsic.mValid ? "valid" : "invalid") << ", " << camera.mHorRes << "x"
              << camera.mVerRes << ", pixel " << PixelSize(camera.mHorPixSize) << " x "
              << PixelSize(camera.mVerPixSize) << '\n';
    PrintParameters(camera);
}

// Uses the same three validity flags as the text form, but puts null where that form leaves
// parameters out: for an invalid camera as a whole, and for an invalid block inside a valid
// camera, so the keys stay present.
nlohmann::json CameraJson(const CCameraData& camera) {
    if (!camera.mValid) {
        return nullptr;
    }
    const auto& intrinsic = camera.mIntrinsic;
    const auto& extrinsic = camera.mExtrinsic;
    // nlohmann turns a braced list into an object when its elements are pairs led by a string, and
    // otherwise into an array, so {"fc", {a, b}} becomes a key with two numbers. Both branches of
    // ?: need one type, hence the explicit json around nullptr.
    return {{"resolution", {camera.mHorRes, camera.mVerRes}},
            {"pixel_size", {camera.mHorPixSize, camera.mVerPixSize}},
            {"intrinsic", intrinsic.mValid ? nlohmann::json{{"fc", {intrinsic.mFc[0], intrinsic.mFc[1]}},
                                                            {"cc", {intrinsic.mCc[0], intrinsic.mCc[1]}},
                                                            {"kc", intrinsic.mKc},
                                                            {"alphac", intrinsic.mAlphac},
                                                            {"model", intrinsic.mModel},
                                                            {"rc", intrinsic.mRc}}
                                           : nlohmann::json(nullptr)},
            {"extrinsic", extrinsic.mValid
                              ? nlohmann::json{{"om", {extrinsic.mOm[0], extrinsic.mOm[1], extrinsic.mOm[2]}},
                                               {"t", {extrinsic.mT[0], extrinsic.mT[1], extrinsic.mT[2]}}}
                              : nlohmann::json(nullptr)}};
}

}  // namespace

// CalibrationJson walks the same data in the same order, so a field added here has to be added
// there too for the two forms to agree.
void PrintSummary(const CCalibrationData& calibration) {
    std::cout << "version: " << (calibration.mVersion.empty() ? "(empty)" : calibration.mVersion) << '\n';
    std::cout << "sensors: " << calibration.mSensors.size() << '\n';
    for (const auto& sensor : calibration.mSensors) {
        std::cout << "  sensor " << sensor.first << " type "
                  << (sensor.second.mType.empty() ? "(none)" : sensor.second.mType) << '\n';
        PrintCamera("real", sensor.second.mReal);
        PrintCamera("virtual", sensor.second.mVirtual);
    }
    std::cout << "baselines: " << calibration.mBaselines.size() << '\n';
    for (const auto& baseline : calibration.mBaselines) {
        std::cout << "  " << baseline.first.first << " - " << baseline.first.second << ": "
                  << TovCommon::CCalibrationData2Yaml::NumberText(baseline.second) << '\n';
    }
    const CCalibrationData::CImuData& imu = calibration.mImu;
    // The names are collected first because "none" and the commas depend on how many blocks are
    // present: accelerometer and extrinsic give "imu: accelerometer, extrinsic".
    std::vector<std::string> present;
    if (imu.mAccelerometer.mValid) present.push_back("accelerometer");
    if (imu.mAccelerometerTemperature.mValid) present.push_back("accelerometer temperature");
    if (imu.mGyroscope.mValid) present.push_back("gyroscope");
    if (imu.mGyroscopeTemperature.mValid) present.push_back("gyroscope temperature");
    if (imu.mExtrinsicValid) present.push_back("extrinsic");
    std::cout << "imu:";
    if (present.empty()) {
        std::cout << " none";
    }
    for (size_t i = 0; i < present.size(); ++i) {
        std::cout << (i == 0 ? " " : ", ") << present[i];
    }
    std::cout << '\n';
}

// The lists start as explicit arrays, so a calibration without sensors or baselines gives [] and
// not null.
nlohmann::json CalibrationJson(const CCalibrationData& calibration) {
    nlohmann::json sensors = nlohmann::json::array();
    for (const auto& sensor : calibration.mSensors) {
        sensors.push_back({{"index", sensor.first},
                           {"type", sensor.second.mType},
                           {"real", CameraJson(sensor.second.mReal)},
                           {"virtual", CameraJson(sensor.second.mVirtual)}});
    }
    nlohmann::json baselines = nlohmann::json::array();
    for (const auto& baseline : calibration.mBaselines) {
        baselines.push_back(
            {{"first", baseline.first.first}, {"second", baseline.first.second}, {"value", baseline.second}});
    }
    const CCalibrationData::CImuData& imu = calibration.mImu;
    // The IMU is reduced to five flags; an absent block shows as false here, whereas the text form
    // leaves its name out.
    return {{"version", calibration.mVersion},
            {"sensors", sensors},
            {"baselines", baselines},
            {"imu",
             {{"accelerometer", imu.mAccelerometer.mValid},
              {"accelerometer_temperature", imu.mAccelerometerTemperature.mValid},
              {"gyroscope", imu.mGyroscope.mValid},
              {"gyroscope_temperature", imu.mGyroscopeTemperature.mValid},
              {"extrinsic", imu.mExtrinsicValid}}}};
}

void PrintContents(const std::string& folder) {
    for (const std::string& entry : CCalibrationTablesUtilities::GetFolderContents(folder)) {
        std::cout << "  " << entry << '\n';
    }
}

std::pair<std::vector<std::string>, std::vector<std::string>> FolderDifferences(const std::string& first,
                                                                                const std::string& second) {
    // std::set_difference needs both inputs sorted in the same order, so this relies on the order
    // in which GetFolderContents returns them. {a, b, c} against {b, d} gives {a, c} and {d};
    // folders with equal entries give two empty lists.
    const std::vector<std::string> left = CCalibrationTablesUtilities::GetFolderContents(first);
    const std::vector<std::string> right = CCalibrationTablesUtilities::GetFolderContents(second);
    std::pair<std::vector<std::string>, std::vector<std::string>> only;
    std::set_difference(left.begin(), left.end(), right.begin(), right.end(), std::back_inserter(only.first));
    std::set_difference(right.begin(), right.end(), left.begin(), left.end(),
                        std::back_inserter(only.second));
    return only;
}

void PrintDifferences(const std::string& first, const std::string& second) {
    const auto [onlyLeft, onlyRight] = FolderDifferences(first, second);
    for (const std::string& entry : onlyLeft) {
        std::cout << "  only in " << first << ": " << entry << '\n';
    }
    for (const std::string& entry : onlyRight) {
        std::cout << "  only in " << second << ": " << entry << '\n';
    }
}

void PrintMergedParameters(const std::string& merged) {
    const fs::path yaml = fs::path(merged) / "SystemParameters.yml";
    // Both files are optional, and a folder of that name is skipped as well. The YAML part is
    // printed before the INI file is read, so a Failure from the latter comes after output has
    // begun.
    if (fs::is_regular_file(yaml)) {
        const YAML::Node document = TovCommon::CYamlUtilities::LoadFile(yaml.string());
        std::cout << "merged SystemParameters.yml, top-level keys:";
        // A document whose root is a list or a scalar still gets the heading, but no keys. "?"
        // stands for a key that does not convert to text, which would throw without this fallback.
        if (document.IsMap()) {
            for (const auto& entry : document) {
                std::cout << ' ' << entry.first.as<std::string>("?");
            }
        }
        std::cout << '\n';
        // document is const, so looking up a missing key adds nothing and yields a node that tests
        // false.
        if (document.IsMap() && document["overlay"]) {
            YAML::Emitter overlay;
            // Flow style keeps the entry on one line, as in {source: demo, revision: 2}.
            overlay << YAML::Flow << document["overlay"];
            std::cout << "  overlay: " << overlay.c_str() << '\n';
        }
    }
    const fs::path ini = fs::path(merged) / "zelkor_calibration_params.ini";
    if (fs::is_regular_file(ini)) {
        std::string text;
        // The status is checked before the heading is printed, so a refused file leaves no heading
        // without content. The description gets the same limits as the read, so that its text fits
        // the limits applied.
        const TovCommon::ETextFileStatus status =
            TovCommon::ReadTextFile(ini.string(), TovCommon::DEFAULT_TEXT_FILE_LIMITS, text);
        if (status != TovCommon::ETextFileStatus::eOk) {
            throw Failure("cannot show " + ini.string() + ": it " +
                          TovCommon::DescribeTextFileStatus(status, TovCommon::DEFAULT_TEXT_FILE_LIMITS));
        }
        std::cout << "merged zelkor_calibration_params.ini:\n";
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            std::cout << "  " << line << '\n';
        }
    }
}

}  // namespace TovCommonTool
