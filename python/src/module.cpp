// The tovcommon Python module: recorded frames, images, calibrations, stores, configuration files and the
// logger of libTovCommonUtilities, with numpy arrays for pixels.
#include "Common.h"

PYBIND11_MODULE(tovcommon, module) {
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
    TovCommonPython::RegisterFilters(module);
}
