// How the calib commands and demo steps print calibrations and calibration folders.
#pragma once

#include <TovCommon/CalibrationData.h>

#include <nlohmann/json.hpp>

#include <string>

namespace TovCommonTool {

// Version, sensors with their cameras (intrinsic and extrinsic parameters included), baselines and the
// IMU blocks present, on standard output.
void PrintSummary(const TovCommon::CCalibrationData& calibration);

// The same as one JSON object, in the shape docs/tool.md describes.
nlohmann::json CalibrationJson(const TovCommon::CCalibrationData& calibration);

// Every entry of the folder, one indented line each.
void PrintContents(const std::string& folder);

// The entries only the first folder has, and those only the second has.
std::pair<std::vector<std::string>, std::vector<std::string>> FolderDifferences(const std::string& first,
                                                                                const std::string& second);

// Entries only one of the two folders has, one line each, marked with the folder that has it.
void PrintDifferences(const std::string& first, const std::string& second);

// The merged parameter files in short: the YAML document's top-level keys (the overlay's come last) with
// the overlay's own entry, and the INI file as written. Files the folder lacks are left out.
void PrintMergedParameters(const std::string& merged);

}  // namespace TovCommonTool
