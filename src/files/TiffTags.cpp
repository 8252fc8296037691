// The private tags' descriptions for libtiff and their one-time registration through a tag extender.
#include "files/TiffTags.h"

#include <TovCommon/TiffFile.h>

#include <tiffio.h>

#include <atomic>
#include <mutex>

namespace TovCommon {
namespace {

using namespace TiffTags;

// Describes the private tags to libtiff and hooks that description into the opening of files.
// Initialize installs TagExtender once per process, and libtiff then calls it for the handles it
// sets up, where it merges the table and passes control to the extender installed before.
// Initialize must therefore run before the first file with these tags is opened. The type of a
// single-value entry comes from PrivateTagType, so table and header cannot disagree:
// TAG_FRAME_INDEX is registered as TIFF_LONG and is read into a uint32_t.
#define TOV_FIELD(tag, name) \
    { tag, 1, 1, PrivateTagType(tag), FIELD_CUSTOM, 1, 0, const_cast<char*>(name) }
// Variable length with no count argument: libtiff takes and returns such a text as a plain
// NUL-terminated string, which is what GetText relies on.
#define TOV_TEXT_FIELD(tag, name) \
    { tag, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>(name) }

// libtiff keeps pointers to these entries' names, so the table lives for the whole process.
const TIFFFieldInfo TOV_FIELD_INFO[] = {
    TOV_TEXT_FIELD(TAG_SENSOR_ID, "TovSensorID"),
    TOV_TEXT_FIELD(TAG_SENSOR_NAME, "TovSensorName"),
    TOV_FIELD(TAG_CALIBRATION_REVISION, "TovCalibrationRevision"),
    TOV_FIELD(TAG_RESOLUTION, "TovResolution"),
    TOV_FIELD(TAG_INTERLEAVED, "TovInterleaved"),
    TOV_FIELD(TAG_INPUT_TYPE, "TovInputType"),
    TOV_TEXT_FIELD(TAG_ADDITIONAL_DATA, "TovAddtionalData"),
    TOV_TEXT_FIELD(TAG_SENSOR_MODEL, "TovSensorModel"),
    TOV_FIELD(TAG_HW_TYPE, "TovHWType"),
    TOV_FIELD(TAG_DISPARITY_OFFSET, "DisparityOffset"),
    TOV_FIELD(TAG_FRAME_INDEX, "FrameIndex"),
    TOV_FIELD(TAG_TIMESTAMP_HIGH, "TimestampHigh"),
    TOV_FIELD(TAG_TIMESTAMP_LOW, "TimestampLow"),
    TOV_FIELD(TAG_MIN_DISPARITY, "MinDisparity"),
    TOV_FIELD(TAG_MAX_DISPARITY, "MaxDisparity"),
    TOV_FIELD(TAG_ANALOG_GAIN_LEFT, "AnalogGainLeft"),
    TOV_FIELD(TAG_ANALOG_GAIN_RIGHT, "AnalogGainRight"),
    TOV_FIELD(TAG_DIGITAL_GAIN_LEFT, "DigitalGainLeft"),
    TOV_FIELD(TAG_DIGITAL_GAIN_RIGHT, "DigitalGainRight"),
    TOV_FIELD(TAG_ISP_GAIN_LEFT, "ISPGainLeft"),
    TOV_FIELD(TAG_ISP_GAIN_RIGHT, "ISPGainRight"),
    TOV_FIELD(TAG_EXPOSURE_LEFT, "ExposureLeft"),
    TOV_FIELD(TAG_EXPOSURE_RIGHT, "ExposureRight"),
    TOV_FIELD(TAG_TIFF_VERSION_NUMBER, "TiffVersionNumber"),
    TOV_FIELD(TAG_FOCAL_LEN_LEFT_X, "OpticalFocalLenLeftX"),
    TOV_FIELD(TAG_FOCAL_LEN_LEFT_Y, "OpticalFocalLenLeftY"),
    TOV_FIELD(TAG_FOCAL_LEN_RIGHT_X, "OpticalFocalLenRightX"),
    TOV_FIELD(TAG_FOCAL_LEN_RIGHT_Y, "OpticalFocalLenRightY"),
    TOV_FIELD(TAG_CENTER_LEFT_X, "OpticalCenterLeftX"),
    TOV_FIELD(TAG_CENTER_LEFT_Y, "OpticalCenterLeftY"),
    TOV_FIELD(TAG_CENTER_RIGHT_X, "OpticalCenterRightX"),
    TOV_FIELD(TAG_CENTER_RIGHT_Y, "OpticalCenterRightY"),
    TOV_FIELD(TAG_OPTICAL_OFFSET, "OpticalOffset"),
    TOV_FIELD(TAG_OPTICAL_BASELINE, "OpticalBaseline"),
    TOV_FIELD(TAG_CALIBRATION_TEMPERATURE, "CalibrationTemperature"),
    TOV_FIELD(TAG_DEPTH_SCALE, "DepthScale"),
    TOV_FIELD(TAG_DEPTH_POSITION, "DepthPosition"),
    TOV_FIELD(TAG_SENSOR_NUMBER_LEFT, "SensorNumberLeft"),
    TOV_FIELD(TAG_SENSOR_NUMBER_RIGHT, "SensorNumberRight"),
    TOV_FIELD(TAG_FIRST_SENSOR_NUMBER, "FirstSensorNumber"),
    TOV_FIELD(TAG_DISTORTION_LEFT, "OpticalDistortionLeft"),
    TOV_FIELD(TAG_DISTORTION_RIGHT, "OpticalDistortionRight"),
    TOV_FIELD(TAG_DISTORTION_COUNT, "OpticalDistortionCount"),
    TOV_FIELD(TAG_PROJECTOR_TYPE, "ProjectorType"),
    TOV_FIELD(TAG_DEPTH_REGISTRATION_TYPE, "DepthRegistrationType"),
};

#undef TOV_FIELD
#undef TOV_TEXT_FIELD

constexpr uint32_t TOV_FIELD_COUNT = sizeof(TOV_FIELD_INFO) / sizeof(TOV_FIELD_INFO[0]);
// 5045 - 5001 + 1 = 45. A new tag needs its number in ETag, its type in PrivateTagType, a row in
// the table and a higher count here.
static_assert(TOV_FIELD_COUNT == 45, "every private tag 5001-5045 is registered");

// The extender that was installed before ours; read by every libtiff open in the process, hence atomic.
std::atomic<TIFFExtendProc> sParentExtender{nullptr};

}  // namespace

// Constant-initialized, so it is valid even when Initialize runs from another static object's
// constructor.
std::atomic<bool> CTiffFile::sIsInitialized{false};

void CTiffFile::Initialize() {
    if (sIsInitialized.load(std::memory_order_acquire)) {
        return;
    }
    static std::mutex sLocker;
    std::lock_guard<std::mutex> lock(sLocker);
    // Another thread may have finished the work while this one waited for the lock. A second
    // installation would get TagExtender back as its own parent, and the extender would then call
    // itself without end.
    if (sIsInitialized.load(std::memory_order_relaxed)) {
        return;
    }
    sParentExtender.store(TIFFSetTagExtender(&CTiffFile::TagExtender));
    // Silences libtiff's messages for the whole process, so failures show only in the return
    // values of its calls.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    // Set last: a thread that sees true on the lock-free path also sees the extender installed.
    sIsInitialized.store(true, std::memory_order_release);
}

// The parent runs too, so that tags registered by other users of libtiff in this process stay
// known.
void CTiffFile::TagExtender(TIFF* tif) {
    TIFFMergeFieldInfo(tif, TOV_FIELD_INFO, TOV_FIELD_COUNT);
    const TIFFExtendProc parent = sParentExtender.load();
    if (parent != nullptr) {
        parent(tif);
    }
}

}  // namespace TovCommon
