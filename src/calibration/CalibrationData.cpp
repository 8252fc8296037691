// The out-of-line destructor that anchors CCalibrationData's type information in the library.
#include <TovCommon/CalibrationData.h>

namespace TovCommon {

// Out of line so that the class's type information and virtual table live in the library.
CCalibrationData::~CCalibrationData() = default;

}  // namespace TovCommon
