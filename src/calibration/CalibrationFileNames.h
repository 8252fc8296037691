// Names of files and folders inside a calibration folder that have no public constant.
#pragma once

#include <string>

namespace TovCommon {

// The others are public: CCalibrationDataImp::OPTICAL_DATA_FILE_NAME ("SystemParameters.yml"),
// CRegistersSet::ZELKOR_PARAMETERS_FILE_NAME ("zelkor_calibration_params.ini") and
// CCalibrationTablesUtilities::META_DATA_FILENAME ("MetaData.txt").
namespace CalibrationFileNames {

inline const std::string TEMPERATURE_FILE = "temperature_meta_data.ini";
inline const std::string DSR_FILE = "dsr.yml";
inline const std::string TABLE_EXTENSION = ".bin";
inline const std::string HW_FOLDER = "HW";
// Left behind by the calibration process; never copied or packed with a calibration.
inline const char* const WORK_FOLDERS[] = {"Intermediate_data", "Debug", "Distortion_rectification",
                                           "Intensity_balance"};

}  // namespace CalibrationFileNames
}  // namespace TovCommon
