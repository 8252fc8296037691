// Prints calibrations and calibration folders for the calib commands and the demo's calibration steps.
#include "CalibPrinting.h"

#include <TovCommon/CalibrationData2Yaml.h>
#include <TovCommon/CalibrationTablesUtilities.h>
#include <TovCommon/YamlUtilities.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace TovCommonTool {

namespace fs = boost::filesystem;
using TovCommon::CCalibrationData;
using TovCommon::CCalibrationTablesUtilities;

namespace {

using CCameraData = CCalibrationData::COneSensorData::CCameraData;

// Pixel sizes are single precision in the document: seven digits show all they hold.
std::string PixelSize(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.7g", value);
    return text;
}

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
}

}  // namespace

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

void PrintContents(const std::string& folder) {
    for (const std::string& entry : CCalibrationTablesUtilities::GetFolderContents(folder)) {
        std::cout << "  " << entry << '\n';
    }
}

void PrintDifferences(const std::string& first, const std::string& second) {
    const std::vector<std::string> left = CCalibrationTablesUtilities::GetFolderContents(first);
    const std::vector<std::string> right = CCalibrationTablesUtilities::GetFolderContents(second);
    std::vector<std::string> onlyLeft;
    std::vector<std::string> onlyRight;
    std::set_difference(left.begin(), left.end(), right.begin(), right.end(), std::back_inserter(onlyLeft));
    std::set_difference(right.begin(), right.end(), left.begin(), left.end(), std::back_inserter(onlyRight));
    for (const std::string& entry : onlyLeft) {
        std::cout << "  only in " << first << ": " << entry << '\n';
    }
    for (const std::string& entry : onlyRight) {
        std::cout << "  only in " << second << ": " << entry << '\n';
    }
}

void PrintMergedParameters(const std::string& merged) {
    const fs::path yaml = fs::path(merged) / "SystemParameters.yml";
    if (fs::is_regular_file(yaml)) {
        const YAML::Node document = TovCommon::CYamlUtilities::LoadFile(yaml.string());
        std::cout << "merged SystemParameters.yml, top-level keys:";
        if (document.IsMap()) {
            for (const auto& entry : document) {
                std::cout << ' ' << entry.first.as<std::string>("?");
            }
        }
        std::cout << '\n';
        if (document.IsMap() && document["overlay"]) {
            YAML::Emitter overlay;
            overlay << YAML::Flow << document["overlay"];
            std::cout << "  overlay: " << overlay.c_str() << '\n';
        }
    }
    const fs::path ini = fs::path(merged) / "zelkor_calibration_params.ini";
    if (fs::is_regular_file(ini)) {
        std::cout << "merged zelkor_calibration_params.ini:\n";
        std::ifstream in(ini.string());
        for (std::string line; std::getline(in, line);) {
            std::cout << "  " << line << '\n';
        }
    }
}

}  // namespace TovCommonTool
