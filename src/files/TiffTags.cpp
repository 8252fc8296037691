// The private tags' descriptions for libtiff and their one-time registration through a tag extender.
#include "files/TiffTags.h"

#include <TovCommon/TiffFile.h>
#include <tiffio.h>

#include <atomic>
#include <mutex>

namespace TovCommon {
namespace {

using namespace TiffTags;

#define TOV_FIELD(tag, type, name) \
    { tag, 1, 1, type, FIELD_CUSTOM, 1, 0, const_cast<char*>(name) }
#define TOV_TEXT_FIELD(tag, name) \
    { tag, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>(name) }

// libtiff keeps pointers to these entries' names, so the table lives for the whole process.
const TIFFFieldInfo TOV_FIELD_INFO[] = {
    TOV_TEXT_FIELD(TAG_SENSOR_ID, "TovSensorID"),
    TOV_TEXT_FIELD(TAG_SENSOR_NAME, "TovSensorName"),
    TOV_FIELD(TAG_CALIBRATION_REVISION, TIFF_SHORT, "TovCalibrationRevision"),
    TOV_FIELD(TAG_RESOLUTION, TIFF_SHORT, "TovResolution"),
    TOV_FIELD(TAG_INTERLEAVED, TIFF_SHORT, "TovInterleaved"),
    TOV_FIELD(TAG_INPUT_TYPE, TIFF_SHORT, "TovInputType"),
    TOV_TEXT_FIELD(TAG_ADDITIONAL_DATA, "TovAddtionalData"),
    TOV_TEXT_FIELD(TAG_SENSOR_MODEL, "TovSensorModel"),
    TOV_FIELD(TAG_HW_TYPE, TIFF_SHORT, "TovHWType"),
    TOV_FIELD(TAG_DISPARITY_OFFSET, TIFF_SHORT, "DisparityOffset"),
    TOV_FIELD(TAG_FRAME_INDEX, TIFF_LONG, "FrameIndex"),
    TOV_FIELD(TAG_TIMESTAMP_HIGH, TIFF_LONG, "TimestampHigh"),
    TOV_FIELD(TAG_TIMESTAMP_LOW, TIFF_LONG, "TimestampLow"),
    TOV_FIELD(TAG_MIN_DISPARITY, TIFF_LONG, "MinDisparity"),
    TOV_FIELD(TAG_MAX_DISPARITY, TIFF_LONG, "MaxDisparity"),
    TOV_FIELD(TAG_ANALOG_GAIN_LEFT, TIFF_FLOAT, "AnalogGainLeft"),
    TOV_FIELD(TAG_ANALOG_GAIN_RIGHT, TIFF_FLOAT, "AnalogGainRight"),
    TOV_FIELD(TAG_DIGITAL_GAIN_LEFT, TIFF_FLOAT, "DigitalGainLeft"),
    TOV_FIELD(TAG_DIGITAL_GAIN_RIGHT, TIFF_FLOAT, "DigitalGainRight"),
    TOV_FIELD(TAG_ISP_GAIN_LEFT, TIFF_FLOAT, "ISPGainLeft"),
    TOV_FIELD(TAG_ISP_GAIN_RIGHT, TIFF_FLOAT, "ISPGainRight"),
    TOV_FIELD(TAG_EXPOSURE_LEFT, TIFF_LONG, "ExposureLeft"),
    TOV_FIELD(TAG_EXPOSURE_RIGHT, TIFF_LONG, "ExposureRight"),
    TOV_FIELD(TAG_TIFF_VERSION_NUMBER, TIFF_SHORT, "TiffVersionNumber"),
    TOV_FIELD(TAG_FOCAL_LEN_LEFT_X, TIFF_FLOAT, "OpticalFocalLenLeftX"),
    TOV_FIELD(TAG_FOCAL_LEN_LEFT_Y, TIFF_FLOAT, "OpticalFocalLenLeftY"),
    TOV_FIELD(TAG_FOCAL_LEN_RIGHT_X, TIFF_FLOAT, "OpticalFocalLenRightX"),
    TOV_FIELD(TAG_FOCAL_LEN_RIGHT_Y, TIFF_FLOAT, "OpticalFocalLenRightY"),
    TOV_FIELD(TAG_CENTER_LEFT_X, TIFF_FLOAT, "OpticalCenterLeftX"),
    TOV_FIELD(TAG_CENTER_LEFT_Y, TIFF_FLOAT, "OpticalCenterLeftY"),
    TOV_FIELD(TAG_CENTER_RIGHT_X, TIFF_FLOAT, "OpticalCenterRightX"),
    TOV_FIELD(TAG_CENTER_RIGHT_Y, TIFF_FLOAT, "OpticalCenterRightY"),
    TOV_FIELD(TAG_OPTICAL_OFFSET, TIFF_FLOAT, "OpticalOffset"),
    TOV_FIELD(TAG_OPTICAL_BASELINE, TIFF_FLOAT, "OpticalBaseline"),
    TOV_FIELD(TAG_CALIBRATION_TEMPERATURE, TIFF_LONG, "CalibrationTemperature"),
    TOV_FIELD(TAG_DEPTH_SCALE, TIFF_LONG, "DepthScale"),
    TOV_FIELD(TAG_DEPTH_POSITION, TIFF_LONG, "DepthPosition"),
    TOV_FIELD(TAG_SENSOR_NUMBER_LEFT, TIFF_LONG, "SensorNumberLeft"),
    TOV_FIELD(TAG_SENSOR_NUMBER_RIGHT, TIFF_LONG, "SensorNumberRight"),
    TOV_FIELD(TAG_FIRST_SENSOR_NUMBER, TIFF_LONG, "FirstSensorNumber"),
    TOV_FIELD(TAG_DISTORTION_LEFT, TIFF_FLOAT, "OpticalDistortionLeft"),
    TOV_FIELD(TAG_DISTORTION_RIGHT, TIFF_FLOAT, "OpticalDistortionRight"),
    TOV_FIELD(TAG_DISTORTION_COUNT, TIFF_SHORT, "OpticalDistortionCount"),
    TOV_FIELD(TAG_PROJECTOR_TYPE, TIFF_SHORT, "ProjectorType"),
    TOV_FIELD(TAG_DEPTH_REGISTRATION_TYPE, TIFF_SHORT, "DepthRegistrationType"),
};

#undef TOV_FIELD
#undef TOV_TEXT_FIELD

constexpr uint32_t TOV_FIELD_COUNT = sizeof(TOV_FIELD_INFO) / sizeof(TOV_FIELD_INFO[0]);
static_assert(TOV_FIELD_COUNT == 45, "every private tag 5001-5045 is registered");

// The extender that was installed before ours; read by every libtiff open in the process, hence atomic.
std::atomic<TIFFExtendProc> sParentExtender{nullptr};

}  // namespace

std::atomic<bool> CTiffFile::sIsInitialized{false};

void CTiffFile::Initialize() {
    if (sIsInitialized.load(std::memory_order_acquire)) {
        return;
    }
    static std::mutex sLocker;
    std::lock_guard<std::mutex> lock(sLocker);
    if (sIsInitialized.load(std::memory_order_relaxed)) {
        return;
    }
    sParentExtender.store(TIFFSetTagExtender(&CTiffFile::TagExtender));
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    sIsInitialized.store(true, std::memory_order_release);
}

void CTiffFile::TagExtender(TIFF* tif) {
    TIFFMergeFieldInfo(tif, TOV_FIELD_INFO, TOV_FIELD_COUNT);
    const TIFFExtendProc parent = sParentExtender.load();
    if (parent != nullptr) {
        parent(tif);
    }
}

}  // namespace TovCommon
