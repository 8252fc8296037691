// Reads arbitrary bytes as a camera file of each interchange format, and as the two halves of a ROS
// stereo pair. An OpenCV or JSON file that is accepted must export again and that text must be
// accepted too: the export never writes what the import refuses.
#include <TovCommon/CalibrationExport.h>
#include <TovCommon/CalibrationImport.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using TovCommon::CCalibrationData;
    using TovCommon::CCalibrationExport;
    using TovCommon::CCalibrationImport;
    using EFormat = CCalibrationExport::EFormat;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const EFormat format : {EFormat::eOpenCv, EFormat::eRos, EFormat::eKalibr, EFormat::eJson}) {
        CCalibrationData calibration;
        try {
            calibration = CCalibrationImport::FromText(text, format);
        } catch (const std::runtime_error&) {
            continue;  // refused: the documented error
        }
        if (format != EFormat::eOpenCv && format != EFormat::eJson) {
            continue;
        }
        const int32_t sensor = CCalibrationExport::DefaultSensor(calibration);
        try {
            CCalibrationImport::FromText(CCalibrationExport::Text(calibration, sensor, format), format);
        } catch (const std::runtime_error&) {
            std::abort();
        }
    }
    const size_t half = text.size() / 2;
    try {
        CCalibrationImport::FromRosPair(text.substr(0, half), text.substr(half));
    } catch (const std::runtime_error&) {
    }
    return 0;
}
