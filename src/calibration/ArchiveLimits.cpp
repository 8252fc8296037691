// The archive limits of CCalibrationTablesUtilities: process-wide, as the class has only static members.
#include <TovCommon/CalibrationTablesUtilities.h>

#include <mutex>

namespace TovCommon {

namespace {

std::mutex gLimitsLock;
CCalibrationTablesUtilities::CArchiveLimits gLimits;

}  // namespace

void CCalibrationTablesUtilities::SetArchiveLimits(const CArchiveLimits& limits) {
    const std::lock_guard<std::mutex> lock(gLimitsLock);
    gLimits = limits;
}

CCalibrationTablesUtilities::CArchiveLimits CCalibrationTablesUtilities::GetArchiveLimits() {
    const std::lock_guard<std::mutex> lock(gLimitsLock);
    return gLimits;
}

}  // namespace TovCommon
