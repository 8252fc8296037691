// The extension tovcommon._tovcommon of the tovcommon package: recorded frames, images, calibrations, stores,
// configuration files and the logger of libTovCommonUtilities, with numpy arrays for pixels.
#include "Common.h"

PYBIND11_MODULE(_tovcommon, module) {
    module.doc() =
        "Frames, images, calibrations, stores, configuration files and the logger of libTovCommonUtilities.\n"
        "File and network I/O runs without the GIL; failures raise OSError (files that cannot be opened)\n"
        "or ValueError (content the library rejects).";
    TovCommonPython::RegisterLogging(module);
    TovCommonPython::RegisterFrames(module);
    TovCommonPython::RegisterImages(module);
    TovCommonPython::RegisterCalibration(module);
    TovCommonPython::RegisterStorage(module);
    TovCommonPython::RegisterConfig(module);
    TovCommonPython::RegisterRecordings(module);
    TovCommonPython::RegisterProcessing(module);
    TovCommonPython::RegisterRecordingSummary(module);
    TovCommonPython::RegisterPointClouds(module);
    TovCommonPython::RegisterFilters(module);
}
