// Recorded frames as TIFF files with the private metadata tags 5001-5045.
#include <TovCommon/OsUtilities.h>
#include <TovCommon/TiffFile.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "files/TiffIo.h"

namespace TovCommon {
namespace {

enum ETag : ttag_t {
    TAG_SENSOR_ID = 5001,
    TAG_SENSOR_NAME = 5002,
    TAG_CALIBRATION_REVISION = 5003,
    TAG_RESOLUTION = 5004,
    TAG_INTERLEAVED = 5005,
    TAG_INPUT_TYPE = 5006,
    TAG_ADDITIONAL_DATA = 5007,
    TAG_SENSOR_MODEL = 5008,
    TAG_HW_TYPE = 5009,
    TAG_DISPARITY_OFFSET = 5010,
    TAG_FRAME_INDEX = 5011,
    TAG_TIMESTAMP_HIGH = 5012,
    TAG_TIMESTAMP_LOW = 5013,
    TAG_MIN_DISPARITY = 5014,
    TAG_MAX_DISPARITY = 5015,
    TAG_ANALOG_GAIN_LEFT = 5016,
    TAG_ANALOG_GAIN_RIGHT = 5017,
    TAG_DIGITAL_GAIN_LEFT = 5018,
    TAG_DIGITAL_GAIN_RIGHT = 5019,
    TAG_EXPOSURE_LEFT = 5020,
    TAG_EXPOSURE_RIGHT = 5021,
    TAG_TIFF_VERSION_NUMBER = 5022,
    TAG_FOCAL_LEN_LEFT_X = 5023,
    TAG_FOCAL_LEN_LEFT_Y = 5024,
    TAG_FOCAL_LEN_RIGHT_X = 5025,
    TAG_FOCAL_LEN_RIGHT_Y = 5026,
    TAG_CENTER_LEFT_X = 5027,
    TAG_CENTER_LEFT_Y = 5028,
    TAG_CENTER_RIGHT_X = 5029,
    TAG_CENTER_RIGHT_Y = 5030,
    TAG_OPTICAL_OFFSET = 5031,
    TAG_OPTICAL_BASELINE = 5032,
    TAG_CALIBRATION_TEMPERATURE = 5033,
    TAG_DEPTH_SCALE = 5034,
    TAG_DEPTH_POSITION = 5035,
    TAG_SENSOR_NUMBER_LEFT = 5036,
    TAG_SENSOR_NUMBER_RIGHT = 5037,
    TAG_FIRST_SENSOR_NUMBER = 5038,
    TAG_DISTORTION_LEFT = 5039,
    TAG_DISTORTION_RIGHT = 5040,
    TAG_DISTORTION_COUNT = 5041,
    TAG_PROJECTOR_TYPE = 5042,
    TAG_DEPTH_REGISTRATION_TYPE = 5043,
    TAG_ISP_GAIN_LEFT = 5044,
    TAG_ISP_GAIN_RIGHT = 5045,
};

// The version this writer puts into TiffVersionNumber, and the first versions that carry each group of
// later tags.
constexpr uint16_t WRITER_VERSION = 16;
constexpr uint16_t VERSION_WITH_GAINS = 13;
constexpr uint16_t VERSION_WITH_PROJECTOR_TYPE = 14;
constexpr uint16_t VERSION_WITH_REGISTRATION_TYPE = 15;
constexpr uint16_t VERSION_WITH_ISP_GAINS = 16;

constexpr float GAIN_EPSILON = 1.1920929e-07f;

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

// How Write lays out the samples of a format.
enum class ELayout { eGrey, eColour3, eColour4, eOther };

ELayout LayoutOf(CTiffFile::ETiffFormat format) {
    switch (format) {
        case CTiffFile::eDepth:
        case CTiffFile::eDisparity:
        case CTiffFile::eReserved6:
        case CTiffFile::eDepthWithConfidence:
        case CTiffFile::eYUV422:
        case CTiffFile::eYUV422_B0:
        case CTiffFile::eYUV:
        case CTiffFile::eY:
        case CTiffFile::eBayerGRBG:
        case CTiffFile::eBayerRGGB:
        case CTiffFile::eBayerBGGR:
        case CTiffFile::eBayerGBRG:
        case CTiffFile::eDepthA0:
        case CTiffFile::eDepthB0:
        case CTiffFile::eY8:
        case CTiffFile::eY10MSB:
        case CTiffFile::eYUV_10B:
        case CTiffFile::eRAW8:
            return ELayout::eGrey;
        case CTiffFile::eBGR:
        case CTiffFile::eRGB:
            return ELayout::eColour3;
        case CTiffFile::eBGRA:
        case CTiffFile::eRGBA:
            return ELayout::eColour4;
        default:
            return ELayout::eOther;
    }
}

// Collects the first refusal of a series of TIFFSetField calls while letting the rest run.
class CTagWriter {
public:
    explicit CTagWriter(TIFF* tif) : mTif(tif) {}

    template <typename... Values>
    void Set(ttag_t tag, Values... values) {
        if (TIFFSetField(mTif, tag, values...) != 1) {
            mRefused = true;
        }
    }
    // FLOAT tags travel through libtiff's varargs as double and are stored in single precision.
    void SetFloat(ttag_t tag, double value) { Set(tag, value); }
    void SetText(ttag_t tag, const std::string& text) { Set(tag, text.c_str()); }
    bool Refused() const { return mRefused; }

private:
    TIFF* mTif;
    bool mRefused = false;
};

void SetRasterTags(CTagWriter& tags, unsigned int width, unsigned int height, CTiffFile::ETiffFormat format) {
    const unsigned int bytesPerPixel = CTiffFile::BytesPerPixels(format);
    tags.Set(TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    tags.Set(TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    switch (LayoutOf(format)) {
        case ELayout::eGrey:
            tags.Set(TIFFTAG_BITSPERSAMPLE, static_cast<unsigned int>(8 * bytesPerPixel));
            tags.Set(TIFFTAG_PHOTOMETRIC, static_cast<unsigned int>(PHOTOMETRIC_MINISBLACK));
            tags.Set(TIFFTAG_SAMPLESPERPIXEL, 1u);
            break;
        case ELayout::eColour3:
            tags.Set(TIFFTAG_BITSPERSAMPLE, 8u);
            tags.Set(TIFFTAG_PHOTOMETRIC, static_cast<unsigned int>(PHOTOMETRIC_RGB));
            tags.Set(TIFFTAG_SAMPLESPERPIXEL, 3u);
            break;
        case ELayout::eColour4: {
            // The fourth sample is declared as alpha: a four-sample RGB raster without ExtraSamples is
            // not valid TIFF and other readers would guess its layout.
            tags.Set(TIFFTAG_BITSPERSAMPLE, 8u);
            tags.Set(TIFFTAG_PHOTOMETRIC, static_cast<unsigned int>(PHOTOMETRIC_RGB));
            tags.Set(TIFFTAG_SAMPLESPERPIXEL, 4u);
            static uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
            tags.Set(TIFFTAG_EXTRASAMPLES, 1u, alpha);
            break;
        }
        case ELayout::eOther: {
            // Formats without a natural TIFF raster: each byte of a pixel becomes an 8-bit sample (the
            // first grey, the others unspecified), so a row holds width x bytes-per-pixel bytes exactly
            // as in the caller's buffer and other readers still see a valid grey image.
            tags.Set(TIFFTAG_PHOTOMETRIC, static_cast<unsigned int>(PHOTOMETRIC_MINISBLACK));
            tags.Set(TIFFTAG_BITSPERSAMPLE, 8u);
            const unsigned int samples = bytesPerPixel > 0 ? bytesPerPixel : 1;
            tags.Set(TIFFTAG_SAMPLESPERPIXEL, samples);
            if (samples > 1) {
                static uint16_t unspecified[16] = {};
                tags.Set(TIFFTAG_EXTRASAMPLES, samples - 1, unspecified);
            }
            break;
        }
    }
    tags.Set(TIFFTAG_COMPRESSION, static_cast<unsigned int>(COMPRESSION_NONE));
    tags.Set(TIFFTAG_FILLORDER, static_cast<unsigned int>(FILLORDER_MSB2LSB));
    tags.SetText(TIFFTAG_IMAGEDESCRIPTION, CTiffFile::FormatName(format));
    tags.Set(TIFFTAG_ORIENTATION, static_cast<unsigned int>(ORIENTATION_TOPLEFT));
    tags.Set(TIFFTAG_ROWSPERSTRIP, 1u);
    tags.Set(TIFFTAG_PLANARCONFIG, static_cast<unsigned int>(PLANARCONFIG_CONTIG));
    tags.Set(TIFFTAG_RESOLUTIONUNIT, static_cast<unsigned int>(RESUNIT_CENTIMETER));
    tags.SetText(TIFFTAG_SOFTWARE, COsUtilities::GetExeFileName());
    tags.SetText(TIFFTAG_ARTIST, CTiffFile::TOVARIX_VENDOR_NAME);
    tags.Set(TAG_TIFF_VERSION_NUMBER, static_cast<unsigned int>(WRITER_VERSION));
}

template <typename T>
void SetIfSet(CTagWriter& tags, ttag_t tag, const CTiffFile::CMetaDataAttribute<T>& attribute) {
    if (attribute.IsSet()) {
        tags.Set(tag, static_cast<unsigned int>(attribute.mValue));
    }
}

void SetTextIfSet(CTagWriter& tags, ttag_t tag, const CTiffFile::CMetaDataAttribute<std::string>& attribute) {
    if (attribute.IsSet()) {
        tags.SetText(tag, attribute.mValue);
    }
}

// A gain component is worth storing when it is not the "not set" marker and not (nearly) zero.
void SetGain(CTagWriter& tags, ttag_t tag, float value, float defaultValue) {
    if ((value != defaultValue || std::isnan(value)) && std::fabs(value) > GAIN_EPSILON) {
        tags.SetFloat(tag, value);
    }
}

void SetGainPair(CTagWriter& tags, ttag_t left, ttag_t right,
                 const CTiffFile::CMetaDataAttribute<CTiffFile::FloatPair>& gain) {
    SetGain(tags, left, gain.mValue.first, gain.mDefaultValue.first);
    SetGain(tags, right, gain.mValue.second, gain.mDefaultValue.second);
}

void SetOpticalPair(CTagWriter& tags, ttag_t x, ttag_t y,
                    const CTiffFile::CMetaDataAttribute<CTiffFile::DoublePair>& pair) {
    if (pair.IsSet()) {
        tags.SetFloat(x, pair.mValue.first);
        tags.SetFloat(y, pair.mValue.second);
    }
}

void SetMetaDataTags(CTagWriter& tags, CTiffFile::ETiffFormat format, const CTiffFile::CMetaData& meta) {
    SetTextIfSet(tags, TAG_SENSOR_ID, meta.SensorID);
    SetTextIfSet(tags, TAG_SENSOR_NAME, meta.SensorName);
    SetIfSet(tags, TAG_CALIBRATION_REVISION, meta.CalibrationRevision);
    SetIfSet(tags, TAG_RESOLUTION, meta.Resolution);
    SetIfSet(tags, TAG_INTERLEAVED, meta.Interleaved);
    tags.Set(TAG_INPUT_TYPE, static_cast<unsigned int>(format));
    SetTextIfSet(tags, TAG_ADDITIONAL_DATA, meta.AdditionalData);
    SetTextIfSet(tags, TAG_SENSOR_MODEL, meta.SensorModel);
    SetIfSet(tags, TAG_HW_TYPE, meta.HWType);
    SetIfSet(tags, TAG_DISPARITY_OFFSET, meta.DisparityOffset);
    SetIfSet(tags, TAG_FRAME_INDEX, meta.FrameIndex);
    if (meta.Timestamp.IsSet()) {
        tags.Set(TAG_TIMESTAMP_HIGH, static_cast<uint32_t>(meta.Timestamp.mValue >> 32));
        tags.Set(TAG_TIMESTAMP_LOW, static_cast<uint32_t>(meta.Timestamp.mValue & 0xFFFFFFFFu));
    }
    SetIfSet(tags, TAG_MIN_DISPARITY, meta.MinDisparity);
    SetIfSet(tags, TAG_MAX_DISPARITY, meta.MaxDisparity);
    SetGainPair(tags, TAG_ANALOG_GAIN_LEFT, TAG_ANALOG_GAIN_RIGHT, meta.AnalogGain);
    SetGainPair(tags, TAG_DIGITAL_GAIN_LEFT, TAG_DIGITAL_GAIN_RIGHT, meta.DigitalGain);
    SetGainPair(tags, TAG_ISP_GAIN_LEFT, TAG_ISP_GAIN_RIGHT, meta.ISPGain);
    const auto& exposure = meta.Exposure;
    if (exposure.mValue.first != exposure.mDefaultValue.first && exposure.mValue.first != 0) {
        tags.Set(TAG_EXPOSURE_LEFT, exposure.mValue.first);
    }
    if (exposure.mValue.second != exposure.mDefaultValue.second && exposure.mValue.second != 0) {
        tags.Set(TAG_EXPOSURE_RIGHT, exposure.mValue.second);
    }
    SetIfSet(tags, TAG_PROJECTOR_TYPE, meta.ProjectorType);
    SetOpticalPair(tags, TAG_FOCAL_LEN_LEFT_X, TAG_FOCAL_LEN_LEFT_Y, meta.OpticalFocalLenLeft);
    SetOpticalPair(tags, TAG_FOCAL_LEN_RIGHT_X, TAG_FOCAL_LEN_RIGHT_Y, meta.OpticalFocalLenRight);
    SetOpticalPair(tags, TAG_CENTER_LEFT_X, TAG_CENTER_LEFT_Y, meta.OpticalCenterLeft);
    SetOpticalPair(tags, TAG_CENTER_RIGHT_X, TAG_CENTER_RIGHT_Y, meta.OpticalCenterRight);
    // Older readers take the right optical centre from the distortion tags, so they are always present.
    tags.SetFloat(TAG_DISTORTION_RIGHT, meta.OpticalCenterRight.mValue.first);
    tags.SetFloat(TAG_DISTORTION_LEFT, meta.OpticalCenterRight.mValue.second);
    if (meta.OpticalBaseline.IsSet()) {
        tags.SetFloat(TAG_OPTICAL_BASELINE, meta.OpticalBaseline.mValue);
    }
    SetIfSet(tags, TAG_CALIBRATION_TEMPERATURE, meta.CalibrationTemperature);
    SetIfSet(tags, TAG_DEPTH_SCALE, meta.DepthScale);
    SetIfSet(tags, TAG_DEPTH_POSITION, meta.DepthPosition);
    if (meta.SensorNumber.mValue.first != meta.SensorNumber.mDefaultValue.first) {
        tags.Set(TAG_SENSOR_NUMBER_LEFT, meta.SensorNumber.mValue.first);
    }
    if (meta.SensorNumber.mValue.second != meta.SensorNumber.mDefaultValue.second) {
        tags.Set(TAG_SENSOR_NUMBER_RIGHT, meta.SensorNumber.mValue.second);
    }
    SetIfSet(tags, TAG_FIRST_SENSOR_NUMBER, meta.FirstSensorNumber);
    SetIfSet(tags, TAG_DEPTH_REGISTRATION_TYPE, meta.DepthRegistrationType);
}

// --- Reading -------------------------------------------------------------------------------------

template <typename T>
bool GetTag(TIFF* tif, ttag_t tag, T& value) {
    return TIFFGetField(tif, tag, &value) == 1;
}

bool GetText(TIFF* tif, ttag_t tag, std::string& value) {
    char* text = nullptr;
    if (TIFFGetField(tif, tag, &text) != 1 || text == nullptr) {
        return false;
    }
    value = text;
    return true;
}

void GetFloatPair(TIFF* tif, ttag_t left, ttag_t right,
                  CTiffFile::CMetaDataAttribute<CTiffFile::FloatPair>& pair) {
    float value = 0;
    if (GetTag(tif, left, value)) {
        pair.mValue.first = value;
    }
    if (GetTag(tif, right, value)) {
        pair.mValue.second = value;
    }
}

void GetOpticalPair(TIFF* tif, ttag_t x, ttag_t y,
                    CTiffFile::CMetaDataAttribute<CTiffFile::DoublePair>& pair) {
    float first = 0;
    float second = 0;
    if (GetTag(tif, x, first) && GetTag(tif, y, second)) {
        pair.mValue = CTiffFile::DoublePair(first, second);
    }
}

void ReadMetaData(TIFF* tif, uint16_t version, int status, CTiffFile::CMetaData& meta) {
    meta = CTiffFile::CMetaData();
    uint16_t shortValue = 0;
    uint32_t longValue = 0;
    float floatValue = 0;
    std::string text;

    if (GetText(tif, TAG_SENSOR_ID, text)) {
        meta.SensorID.mValue = text;
    }
    if (GetText(tif, TAG_SENSOR_NAME, text)) {
        meta.SensorName.mValue = text;
    }
    if (GetTag(tif, TAG_CALIBRATION_REVISION, shortValue)) {
        meta.CalibrationRevision.mValue = shortValue;
    }
    if (GetTag(tif, TAG_RESOLUTION, shortValue)) {
        meta.Resolution.mValue =
            shortValue > eAlternate ? eResolutionUnknown : static_cast<EResolution>(shortValue);
    }
    if (GetTag(tif, TAG_INTERLEAVED, shortValue)) {
        meta.Interleaved.mValue = shortValue >= CTiffFile::eInterleavedUnknown
                                      ? CTiffFile::eInterleavedUnknown
                                      : static_cast<CTiffFile::EInterleaved>(shortValue);
    }
    if (GetText(tif, TAG_ADDITIONAL_DATA, text)) {
        meta.AdditionalData.mValue = text;
    }
    if (GetText(tif, TAG_SENSOR_MODEL, text)) {
        meta.SensorModel.mValue = text;
    }
    if (GetTag(tif, TAG_HW_TYPE, shortValue)) {
        meta.HWType.mValue = static_cast<CTiffFile::EHWType>(shortValue);
    }
    if (GetTag(tif, TAG_DISPARITY_OFFSET, shortValue)) {
        meta.DisparityOffset.mValue = shortValue;
    }
    if (GetTag(tif, TAG_FRAME_INDEX, longValue)) {
        meta.FrameIndex.mValue = longValue;
    }
    uint32_t high = 0;
    uint32_t low = 0;
    if (GetTag(tif, TAG_TIMESTAMP_HIGH, high) && GetTag(tif, TAG_TIMESTAMP_LOW, low)) {
        meta.Timestamp.mValue = (static_cast<uint64_t>(high) << 32) | low;
    }
    if (GetTag(tif, TAG_MIN_DISPARITY, longValue)) {
        meta.MinDisparity.mValue = longValue;
    }
    if (GetTag(tif, TAG_MAX_DISPARITY, longValue)) {
        meta.MaxDisparity.mValue = longValue;
    }
    if (version >= VERSION_WITH_GAINS) {
        GetFloatPair(tif, TAG_ANALOG_GAIN_LEFT, TAG_ANALOG_GAIN_RIGHT, meta.AnalogGain);
        GetFloatPair(tif, TAG_DIGITAL_GAIN_LEFT, TAG_DIGITAL_GAIN_RIGHT, meta.DigitalGain);
    }
    if (version >= VERSION_WITH_ISP_GAINS) {
        GetFloatPair(tif, TAG_ISP_GAIN_LEFT, TAG_ISP_GAIN_RIGHT, meta.ISPGain);
    }
    if (GetTag(tif, TAG_EXPOSURE_LEFT, longValue)) {
        meta.Exposure.mValue.first = longValue;
    }
    if (GetTag(tif, TAG_EXPOSURE_RIGHT, longValue)) {
        meta.Exposure.mValue.second = longValue;
    }
    if (version >= VERSION_WITH_PROJECTOR_TYPE && GetTag(tif, TAG_PROJECTOR_TYPE, shortValue)) {
        meta.ProjectorType.mValue = static_cast<CTiffFile::EProjectorType>(shortValue);
    }
    GetOpticalPair(tif, TAG_FOCAL_LEN_LEFT_X, TAG_FOCAL_LEN_LEFT_Y, meta.OpticalFocalLenLeft);
    GetOpticalPair(tif, TAG_FOCAL_LEN_RIGHT_X, TAG_FOCAL_LEN_RIGHT_Y, meta.OpticalFocalLenRight);
    GetOpticalPair(tif, TAG_CENTER_LEFT_X, TAG_CENTER_LEFT_Y, meta.OpticalCenterLeft);
    GetOpticalPair(tif, TAG_CENTER_RIGHT_X, TAG_CENTER_RIGHT_Y, meta.OpticalCenterRight);
    GetOpticalPair(tif, TAG_DISTORTION_RIGHT, TAG_DISTORTION_LEFT, meta.OpticalCenterRight);
    if (GetTag(tif, TAG_OPTICAL_BASELINE, floatValue)) {
        meta.OpticalBaseline.mValue = floatValue;
    }
    if (GetTag(tif, TAG_CALIBRATION_TEMPERATURE, longValue)) {
        meta.CalibrationTemperature.mValue = static_cast<uint16_t>(longValue & 0xFFFFu);
    }
    if (GetTag(tif, TAG_DEPTH_SCALE, longValue)) {
        meta.DepthScale.mValue = longValue;
    }
    if (GetTag(tif, TAG_DEPTH_POSITION, longValue)) {
        meta.DepthPosition.mValue = longValue;
    }
    if (GetTag(tif, TAG_SENSOR_NUMBER_LEFT, longValue)) {
        meta.SensorNumber.mValue.first = longValue;
    }
    if (GetTag(tif, TAG_SENSOR_NUMBER_RIGHT, longValue)) {
        meta.SensorNumber.mValue.second = longValue;
    }
    if (GetTag(tif, TAG_FIRST_SENSOR_NUMBER, longValue)) {
        meta.FirstSensorNumber.mValue = longValue;
    }
    if (version >= VERSION_WITH_REGISTRATION_TYPE && GetTag(tif, TAG_DEPTH_REGISTRATION_TYPE, shortValue)) {
        meta.DepthRegistrationType.mValue = static_cast<CTiffFile::EDepthRegistrationType>(shortValue);
    }
    if (status == CTiffFile::eSuccess && GetText(tif, TIFFTAG_ARTIST, text)) {
        meta.VendorName.mValue = text;
    }
}

// Format of an RGB raster from another writer (no TovInputType). Only 8-bit three- and four-sample
// rasters are taken: their rows match the byte layout of eRGB/eBGR/eRGBA/eBGRA.
int FormatOfForeignRgb(TIFF* tif, CTiffFile::ETiffFormat& format) {
    std::string description;
    GetText(tif, TIFFTAG_IMAGEDESCRIPTION, description);
    uint16_t samples = 0;
    if (!GetTag(tif, TIFFTAG_SAMPLESPERPIXEL, samples)) {
        format = description == "RGB" ? CTiffFile::eRGB : CTiffFile::eBGR;
        return CTiffFile::eUnsupportedLayout;
    }
    uint16_t bitsPerSample = 0;
    const bool eightBit = GetTag(tif, TIFFTAG_BITSPERSAMPLE, bitsPerSample) && bitsPerSample == 8;
    if (samples == 4 && eightBit) {
        format = description == "RGBA" ? CTiffFile::eRGBA : CTiffFile::eBGRA;
        return CTiffFile::eSuccess;
    }
    if (samples == 3 && eightBit) {
        format = description == "BGR" ? CTiffFile::eBGR : CTiffFile::eRGB;
        return CTiffFile::eSuccess;
    }
    return CTiffFile::eUnsupportedLayout;
}

int ReadHeaderFrom(TIFF* tif, unsigned int& width, unsigned int& height, unsigned int& bytesPerPixel,
                   CTiffFile::ETiffFormat& format, CTiffFile::CMetaData& meta) {
    format = CTiffFile::eUnknownFormat;
    int status = CTiffFile::eSuccess;
    uint16_t version = 0;
    GetTag(tif, TAG_TIFF_VERSION_NUMBER, version);

    uint32_t fileWidth = 0;
    uint32_t fileHeight = 0;
    const bool hasWidth = GetTag(tif, TIFFTAG_IMAGEWIDTH, fileWidth);
    const bool hasHeight = GetTag(tif, TIFFTAG_IMAGELENGTH, fileHeight);
    width = hasWidth ? fileWidth : 0;
    height = hasHeight ? fileHeight : 0;
    if (!hasWidth || !hasHeight) {
        status = CTiffFile::eTagMissing;
    } else {
        uint16_t inputType = 0;
        uint16_t photometric = 0;
        if (GetTag(tif, TAG_INPUT_TYPE, inputType)) {
            format = static_cast<CTiffFile::ETiffFormat>(inputType);
        } else if (GetTag(tif, TIFFTAG_PHOTOMETRIC, photometric)) {
            if (photometric == PHOTOMETRIC_RGB) {
                status = FormatOfForeignRgb(tif, format);
            }
        } else {
            status = CTiffFile::eTagMissing;
        }
        if (format == CTiffFile::eUnknownFormat) {
            uint16_t bitsPerSample = 0;
            if (!GetTag(tif, TIFFTAG_BITSPERSAMPLE, bitsPerSample)) {
                status = CTiffFile::eTagMissing;
            }
            bytesPerPixel = bitsPerSample / 8u;
            uint16_t samples = 0;
            if (GetTag(tif, TIFFTAG_SAMPLESPERPIXEL, samples)) {
                bytesPerPixel *= samples;
            }
        } else {
            bytesPerPixel = CTiffFile::BytesPerPixels(format);
        }
    }
    ReadMetaData(tif, version, status, meta);
    return status;
}

// The size in bytes of a frame, or false when it does not fit in memory.
bool FrameBytes(unsigned int width, unsigned int height, unsigned int bytesPerPixel, uint64_t& bytes) {
    const uint64_t rowBytes = static_cast<uint64_t>(width) * bytesPerPixel;  // cannot overflow
    if (height != 0 && rowBytes > std::numeric_limits<size_t>::max() / height) {
        return false;
    }
    bytes = rowBytes * height;
    return true;
}

// Hands out the caller's buffer or a new one of the given size; false when it cannot be allocated.
bool EnsureBuffer(unsigned char*& buffer, uint64_t bytes) {
    if (buffer == nullptr) {
        buffer = new (std::nothrow) unsigned char[static_cast<size_t>(bytes)];
    }
    return buffer != nullptr;
}

// Where the first `height` rows of an uncompressed, unswapped raster lie back to back in the file, the
// offset of the first one; false for any other layout (those go through libtiff row by row).
bool ContiguousRowsOffset(TIFF* tif, uint64_t rowBytes, unsigned int height, uint64_t fileSize,
                          uint64_t& offset) {
    uint16_t compression = COMPRESSION_NONE;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t bitsPerSample = 1;
    uint16_t samples = 1;
    uint32_t imageLength = 0;
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (TIFFIsTiled(tif) || compression != COMPRESSION_NONE || fillOrder != FILLORDER_MSB2LSB ||
        (planar != PLANARCONFIG_CONTIG && samples > 1) || (TIFFIsByteSwapped(tif) && bitsPerSample > 8) ||
        !GetTag(tif, TIFFTAG_IMAGELENGTH, imageLength) || height > imageLength ||
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) != 1 || rowsPerStrip == 0) {
        return false;
    }
    const uint64_t* offsets = nullptr;
    const uint64_t* byteCounts = nullptr;
    if (TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &byteCounts) != 1 || offsets == nullptr ||
        byteCounts == nullptr) {
        return false;
    }
    const uint64_t rowsPerFullStrip = std::min<uint64_t>(rowsPerStrip, imageLength);
    const uint64_t strips = (static_cast<uint64_t>(height) + rowsPerFullStrip - 1) / rowsPerFullStrip;
    if (strips > TIFFNumberOfStrips(tif)) {
        return false;
    }
    const uint64_t stripBytes = rowsPerFullStrip * rowBytes;
    for (uint64_t strip = 0; strip < strips; ++strip) {
        const uint64_t rowsInStrip = std::min<uint64_t>(rowsPerFullStrip, height - strip * rowsPerFullStrip);
        if (offsets[strip] != offsets[0] + strip * stripBytes || byteCounts[strip] < rowsInStrip * rowBytes) {
            return false;
        }
    }
    offset = offsets[0];
    return offset <= fileSize && rowBytes * height <= fileSize - offset;
}

int ReadDataFrom(TIFF* tif, TiffIo::CFileSource& file, unsigned char*& buffer, unsigned int width,
                 unsigned int height, unsigned int bytesPerPixel) {
    uint64_t bytes = 0;
    if (!FrameBytes(width, height, bytesPerPixel, bytes) || bytes > file.FileSize()) {
        return CTiffFile::eReadDataFailed;
    }
    const uint64_t rowBytes = static_cast<uint64_t>(width) * bytesPerPixel;
    if (static_cast<uint64_t>(TIFFScanlineSize64(tif)) == rowBytes) {
        if (!EnsureBuffer(buffer, bytes)) {
            return CTiffFile::eReadDataFailed;
        }
        if (bytes == 0) {
            return CTiffFile::eSuccess;
        }
        uint64_t offset = 0;
        if (ContiguousRowsOffset(tif, rowBytes, height, file.FileSize(), offset)) {
            return file.ReadExactly(buffer, static_cast<size_t>(bytes), offset) ? CTiffFile::eSuccess
                                                                                : CTiffFile::eReadDataFailed;
        }
        for (unsigned int row = 0; row < height; ++row) {
            if (TIFFReadScanline(tif, buffer + row * rowBytes, row, 0) < 0) {
                return CTiffFile::eReadDataFailed;
            }
        }
        return CTiffFile::eSuccess;
    }
    // Rows that libtiff sizes differently are taken as they stand after the 8-byte file header.
    constexpr uint64_t TIFF_HEADER_BYTES = 8;
    if (file.FileSize() < TIFF_HEADER_BYTES || bytes > file.FileSize() - TIFF_HEADER_BYTES ||
        !EnsureBuffer(buffer, bytes)) {
        return CTiffFile::eReadDataFailed;
    }
    return file.ReadExactly(buffer, static_cast<size_t>(bytes), TIFF_HEADER_BYTES)
               ? CTiffFile::eSuccess
               : CTiffFile::eReadDataFailed;
}

// A headerless raw frame: `bytes` of it into the caller's buffer, or the whole file into a new one.
int ReadDeprecatedRaw(TiffIo::CFileSource& file, unsigned char*& buffer, unsigned int width,
                      unsigned int height, unsigned int bytesPerPixel) {
    if (buffer == nullptr) {
        const uint64_t size = file.FileSize();
        if (size > std::numeric_limits<size_t>::max() || !EnsureBuffer(buffer, size)) {
            return CTiffFile::eReadDataFailed;
        }
        return file.ReadExactly(buffer, static_cast<size_t>(size), 0) ? CTiffFile::eSuccess
                                                                      : CTiffFile::eReadDataFailed;
    }
    uint64_t bytes = 0;
    if (!FrameBytes(width, height, bytesPerPixel, bytes) || bytes > file.FileSize()) {
        return CTiffFile::eReadDataFailed;
    }
    return file.ReadExactly(buffer, static_cast<size_t>(bytes), 0) ? CTiffFile::eSuccess
                                                                   : CTiffFile::eReadDataFailed;
}

void ReportDeprecatedRaw(unsigned int& width, unsigned int& height, unsigned int& bytesPerPixel,
                         CTiffFile::ETiffFormat& format, CTiffFile::CMetaData& meta) {
    format = CTiffFile::eDeprecatedRaw;
    width = 0xFFFFFFFFu;
    height = 0xFFFFFFFFu;
    bytesPerPixel = 0xFFFFFFFFu;
    meta = CTiffFile::CMetaData();
}

// An open frame: the file and, when libtiff took it, its TIFF handle.
struct COpenFrame {
    TiffIo::CFileSource file;
    TIFF* tif = nullptr;

    explicit COpenFrame(const std::string& name) {
        if (file.Open(name)) {
            tif = file.OpenTiff(name);
        }
    }
    ~COpenFrame() {
        if (tif != nullptr) {
            TIFFClose(tif);
        }
    }
    COpenFrame(const COpenFrame&) = delete;
    COpenFrame& operator=(const COpenFrame&) = delete;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------

const std::string CTiffFile::TIFF_FILE_EXT = ".tif";
const std::string CTiffFile::TOVARIX_VENDOR_NAME = "Tovarix";
const std::map<CTiffFile::ETiffFormat, std::string> CTiffFile::FORMAT_NAME = {
    {eEmpty, "Empty"},
    {eDepth, "Depth"},
    {eBGR, "BGR"},
    {eBGRA, "BGRA"},
    {eDisparity, "Disparity"},
    {eRGB565, "RGB565"},
    {eRGBA, "RGBA"},
    {eDepthWithConfidence, "DepthWithConfidence"},
    {ePointCloud, "PointCloud"},
    {eYUV422, "YUV422"},
    {eRGB, "RGB"},
    {eYUV422_B0, "YUV422_B0"},
    {eYUV, "YUV"},
    {eY, "Y"},
    {eUnpackedYUV, "UnpackedYUV"},
    {eYUVFloat, "YUVFloat"},
    {eBayerGRBG, "BayerGRBG"},
    {eBayerRGGB, "BayerRGGB"},
    {eBayerBGGR, "BayerBGGR"},
    {eBayerGBRG, "BayerGBRG"},
    {eDepthA0, "DepthA0"},
    {eDepthB0, "DepthB0"},
    {eY8, "Y8"},
    {eY10MSB, "eY10MSB"},
    {eYUV_10B, "eYUV_10B"},
    {eRAW8, "eRAW8"},
};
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

unsigned int CTiffFile::BytesPerPixels(ETiffFormat format) {
    switch (format) {
        case eY8:
        case eRAW8:
            return 1;
        case eDepth:
        case eDisparity:
        case eRGB565:
        case eReserved6:
        case eDepthWithConfidence:
        case eYUV422:
        case eYUV422_B0:
        case eYUV:
        case eY:
        case eBayerGRBG:
        case eBayerRGGB:
        case eBayerBGGR:
        case eBayerGBRG:
        case eDepthA0:
        case eDepthB0:
        case eY10MSB:
            return 2;
        case eBGR:
        case eRGB:
        case eUnpackedYUV:
        case eYUV_10B:
            return 3;
        case eBGRA:
        case eRGBA:
        case ePointCloud:
        case eReserved11:
        case eReserved12:
            return 4;
        case eYUVFloat:
            return 12;
        default:
            return 0;
    }
}

std::string CTiffFile::FormatName(ETiffFormat format) {
    const auto found = FORMAT_NAME.find(format);
    return found == FORMAT_NAME.end() ? std::string() : found->second;
}

bool CTiffFile::IsDeprecatedRawFile(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    return dot != std::string::npos && fileName.compare(dot + 1, std::string::npos, "raw") == 0;
}

int CTiffFile::ReadHeader(const std::string& fileName, unsigned int& width, unsigned int& height,
                          unsigned int& bytesPerPixel, ETiffFormat& format, CMetaData& meta) {
    Initialize();
    format = eUnknownFormat;
    COpenFrame frame(fileName);
    if (frame.tif == nullptr) {
        if (!IsDeprecatedRawFile(fileName)) {
            return eCannotOpen;
        }
        ReportDeprecatedRaw(width, height, bytesPerPixel, format, meta);
        return eSuccess;
    }
    return ReadHeaderFrom(frame.tif, width, height, bytesPerPixel, format, meta);
}

int CTiffFile::ReadData(const std::string& fileName, unsigned char*& buffer, unsigned int width,
                        unsigned int height, unsigned int bytesPerPixel) {
    Initialize();
    COpenFrame frame(fileName);
    if (frame.tif != nullptr) {
        return ReadDataFrom(frame.tif, frame.file, buffer, width, height, bytesPerPixel);
    }
    if (!IsDeprecatedRawFile(fileName) || !frame.file.IsOpen()) {
        return eCannotOpen;
    }
    return ReadDeprecatedRaw(frame.file, buffer, width, height, bytesPerPixel);
}

unsigned int CTiffFile::ReadTiffVersionNumber(const std::string& fileName) {
    Initialize();
    COpenFrame frame(fileName);
    uint16_t version = 0;
    if (frame.tif != nullptr) {
        GetTag(frame.tif, TAG_TIFF_VERSION_NUMBER, version);
    }
    return version;
}

int CTiffFile::Read(const std::string& fileName, unsigned char*& buffer, unsigned int& width,
                    unsigned int& height, unsigned int& bytesPerPixel, ETiffFormat& format, CMetaData& meta) {
    // One open serves both halves, so the file is looked up and its directory parsed only once.
    Initialize();
    format = eUnknownFormat;
    COpenFrame frame(fileName);
    if (frame.tif == nullptr) {
        if (!IsDeprecatedRawFile(fileName)) {
            return eCannotOpen;
        }
        ReportDeprecatedRaw(width, height, bytesPerPixel, format, meta);
        if (!frame.file.IsOpen()) {
            return eCannotOpen;
        }
        return ReadDeprecatedRaw(frame.file, buffer, width, height, bytesPerPixel);
    }
    const int status = ReadHeaderFrom(frame.tif, width, height, bytesPerPixel, format, meta);
    if (status != eSuccess) {
        return status;
    }
    return ReadDataFrom(frame.tif, frame.file, buffer, width, height, bytesPerPixel);
}

int CTiffFile::Write(const std::string& fileName, const unsigned char* pixels, unsigned int width,
                     unsigned int height, ETiffFormat format, const CMetaData& meta, unsigned long index,
                     const std::string& suffix) {
    Initialize();
    const std::string path = COsUtilities::BuildFileName(fileName, TIFF_FILE_EXT, index, suffix);
    const uint64_t rowBytes = static_cast<uint64_t>(width) * BytesPerPixels(format);
    uint64_t frameBytes = 0;
    if (!FrameBytes(width, height, BytesPerPixels(format), frameBytes)) {
        return eWriteRowFailed;
    }

    // The file is composed in memory and written with one call; libtiff on a file would issue one small
    // write per row. Rows go in as raw strips straight from the caller's buffer (uncompressed, one row
    // per strip, they are the same bytes TIFFWriteScanline would store), so the image refers to them
    // instead of copying them.
    // The copied part holds the header and the directory, whose strip arrays take 8 bytes per row.
    constexpr size_t DIRECTORY_RESERVE = 4096;
    constexpr size_t MAX_RESERVE = 1 << 20;
    const size_t reserve = std::min<size_t>(MAX_RESERVE, 8 * static_cast<size_t>(height) + DIRECTORY_RESERVE);
    TiffIo::CMemoryImage image(pixels, static_cast<size_t>(frameBytes), reserve);
    TIFF* tif = image.OpenForWriting(path);
    if (tif == nullptr) {
        return eCannotOpen;
    }
    CTagWriter tags(tif);
    SetRasterTags(tags, width, height, format);
    SetMetaDataTags(tags, format, meta);
    int status = tags.Refused() ? eTagRefused : eSuccess;

    if (status == eSuccess && height > 0 && width > 0) {
        // A format without pixel bytes still gets rows (of zeros, one byte per pixel): libtiff and
        // other readers refuse a raster whose strips are missing.
        std::vector<unsigned char> zeros;
        if (rowBytes == 0) {
            zeros.assign(width, 0);
        } else if (pixels == nullptr) {
            status = eWriteRowFailed;
        }
        const tmsize_t lineBytes = static_cast<tmsize_t>(rowBytes == 0 ? width : rowBytes);
        for (unsigned int row = 0; status == eSuccess && row < height; ++row) {
            // libtiff does not modify raw strip data; the cast only meets its signature.
            auto* line = rowBytes == 0 ? zeros.data() : const_cast<unsigned char*>(pixels + row * rowBytes);
            if (TIFFWriteRawStrip(tif, row, line, lineBytes) != lineBytes) {
                status = eWriteRowFailed;
            }
        }
    }
    const bool flushed = TIFFFlush(tif) == 1;
    TIFFClose(tif);
    if (!flushed && status == eSuccess) {
        status = eWriteRowFailed;
    }
    const int written = image.WriteToFile(path);
    return status != eSuccess ? (written == eCannotOpen ? eCannotOpen : status) : written;
}

}  // namespace TovCommon
