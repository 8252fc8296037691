// Reads arbitrary bytes as a calibration document, strictly and leniently. A document that is accepted
// must be written again and that text must be accepted too: the writer never produces what the reader
// refuses.
#include <TovCommon/CalibrationData2Yaml.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using TovCommon::CCalibrationData;
    using TovCommon::CCalibrationData2Yaml;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const bool lenient : {false, true}) {
        CCalibrationData calibration;
        bool accepted = false;
        try {
            std::istringstream input(text);
            accepted = CCalibrationData2Yaml::Load(calibration, input, lenient);
        } catch (const std::exception&) {
            continue;  // malformed input: the documented raised errors
        }
        if (!accepted) {
            continue;
        }
        std::ostringstream saved;
        if (!CCalibrationData2Yaml::Save(calibration, saved)) {
            std::abort();
        }
        CCalibrationData again;
        std::istringstream reread(saved.str());
        if (!CCalibrationData2Yaml::Load(again, reread, false) ||
            again.mSensors.size() != calibration.mSensors.size()) {
            std::abort();
        }
    }
    return 0;
}
