#include "CalibrationLoading.h"

#include <boost/filesystem.hpp>

namespace TovCommonTool {

using TovCommon::CCalibrationDataImp;
using TovCommon::CTiffFile;

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

std::string CalibrationResultText(int result) {
    switch (result) {
        case CCalibrationDataImp::NO_DOCUMENT:
            return "no " + CCalibrationDataImp::OPTICAL_DATA_FILE_NAME + " in the folder";
        case CCalibrationDataImp::CANNOT_OPEN:
            return "the document cannot be opened";
        case CCalibrationDataImp::REJECTED:
            return "the document is not a calibration (rejected by the reader)";
        case CCalibrationDataImp::WRITE_FAILED:
            return "the document cannot be written";
        default:
            return "result " + std::to_string(result);
    }
}

void LoadCalibration(CCalibrationDataImp& calibration, const std::string& path, bool lenient) {
    const bool folder = boost::filesystem::is_directory(path);
    const int result = LoadReporting(path, [&] {
        return folder ? calibration.Load(path, CTiffFile::eHWTypeUnknown, nullptr, lenient)
                      : calibration.LoadFromYaml(path, lenient);
    });
    if (result != CCalibrationDataImp::OK) {
        throw Failure("cannot load the calibration " + path + ": " + CalibrationResultText(result) + " (" +
                      std::to_string(result) + ")");
    }
}

}  // namespace TovCommonTool
