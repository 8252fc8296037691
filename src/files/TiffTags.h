// The private TIFF tags of recorded frames: their numbers, the format versions that introduced them, and
// the small helpers through which the frame and metadata code set and get tags on a libtiff handle.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>

namespace TovCommon {
namespace TiffTags {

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

// The TIFF type each private tag is registered with; TIFF_NOTYPE for any other tag.
constexpr TIFFDataType PrivateTagType(uint32_t tag) {
    switch (tag) {
        case TAG_SENSOR_ID:
        case TAG_SENSOR_NAME:
        case TAG_ADDITIONAL_DATA:
        case TAG_SENSOR_MODEL:
            return TIFF_ASCII;
        case TAG_CALIBRATION_REVISION:
        case TAG_RESOLUTION:
        case TAG_INTERLEAVED:
        case TAG_INPUT_TYPE:
        case TAG_HW_TYPE:
        case TAG_DISPARITY_OFFSET:
        case TAG_TIFF_VERSION_NUMBER:
        case TAG_DISTORTION_COUNT:
        case TAG_PROJECTOR_TYPE:
        case TAG_DEPTH_REGISTRATION_TYPE:
            return TIFF_SHORT;
        case TAG_FRAME_INDEX:
        case TAG_TIMESTAMP_HIGH:
        case TAG_TIMESTAMP_LOW:
        case TAG_MIN_DISPARITY:
        case TAG_MAX_DISPARITY:
        case TAG_EXPOSURE_LEFT:
        case TAG_EXPOSURE_RIGHT:
        case TAG_CALIBRATION_TEMPERATURE:
        case TAG_DEPTH_SCALE:
        case TAG_DEPTH_POSITION:
        case TAG_SENSOR_NUMBER_LEFT:
        case TAG_SENSOR_NUMBER_RIGHT:
        case TAG_FIRST_SENSOR_NUMBER:
            return TIFF_LONG;
        case TAG_ANALOG_GAIN_LEFT:
        case TAG_ANALOG_GAIN_RIGHT:
        case TAG_DIGITAL_GAIN_LEFT:
        case TAG_DIGITAL_GAIN_RIGHT:
        case TAG_ISP_GAIN_LEFT:
        case TAG_ISP_GAIN_RIGHT:
        case TAG_FOCAL_LEN_LEFT_X:
        case TAG_FOCAL_LEN_LEFT_Y:
        case TAG_FOCAL_LEN_RIGHT_X:
        case TAG_FOCAL_LEN_RIGHT_Y:
        case TAG_CENTER_LEFT_X:
        case TAG_CENTER_LEFT_Y:
        case TAG_CENTER_RIGHT_X:
        case TAG_CENTER_RIGHT_Y:
        case TAG_OPTICAL_OFFSET:
        case TAG_OPTICAL_BASELINE:
        case TAG_DISTORTION_LEFT:
        case TAG_DISTORTION_RIGHT:
            return TIFF_FLOAT;
        default:
            return TIFF_NOTYPE;
    }
}

// How the frame writer stores the standard tags it sets; the fast reader takes only these forms.
enum class EStandardForm {
    eNone,            // not a standard tag of the writer
    eShort,           // one SHORT
    eShortOrLong,     // one SHORT, or one LONG for a value above 65535
    eShortPerSample,  // set as one SHORT, stored once per sample
    eShorts,          // one SHORT per extra sample
    eText,            // ASCII
    eStrips,          // one SHORT or LONG per strip
};

constexpr EStandardForm StandardTagForm(uint32_t tag) {
    switch (tag) {
        case TIFFTAG_IMAGEWIDTH:
        case TIFFTAG_IMAGELENGTH:
        case TIFFTAG_ROWSPERSTRIP:
            return EStandardForm::eShortOrLong;
        case TIFFTAG_BITSPERSAMPLE:
            return EStandardForm::eShortPerSample;
        case TIFFTAG_EXTRASAMPLES:
            return EStandardForm::eShorts;
        case TIFFTAG_COMPRESSION:
        case TIFFTAG_PREDICTOR:
        case TIFFTAG_PHOTOMETRIC:
        case TIFFTAG_FILLORDER:
        case TIFFTAG_ORIENTATION:
        case TIFFTAG_SAMPLESPERPIXEL:
        case TIFFTAG_PLANARCONFIG:
        case TIFFTAG_RESOLUTIONUNIT:
            return EStandardForm::eShort;
        case TIFFTAG_IMAGEDESCRIPTION:
        case TIFFTAG_SOFTWARE:
        case TIFFTAG_ARTIST:
            return EStandardForm::eText;
        case TIFFTAG_STRIPOFFSETS:
        case TIFFTAG_STRIPBYTECOUNTS:
            return EStandardForm::eStrips;
        default:
            return EStandardForm::eNone;
    }
}

// The version this writer puts into TiffVersionNumber, and the first versions that carry each group of
// later tags.
constexpr uint16_t WRITER_VERSION = 16;
constexpr uint16_t VERSION_WITH_GAINS = 13;
constexpr uint16_t VERSION_WITH_PROJECTOR_TYPE = 14;
constexpr uint16_t VERSION_WITH_REGISTRATION_TYPE = 15;
constexpr uint16_t VERSION_WITH_ISP_GAINS = 16;

// Where the tags of a frame's directory are read from: libtiff's parsed directory, or this library's
// own reader of the directories it writes. Numbers come in the type libtiff hands them out as (uint16_t
// for SHORT, uint32_t for LONG and the image dimensions, float for FLOAT); false when the tag is absent.
class CTagSource {
public:
    virtual ~CTagSource() = default;
    virtual bool Get(ttag_t tag, uint16_t& value) const = 0;
    virtual bool Get(ttag_t tag, uint32_t& value) const = 0;
    virtual bool Get(ttag_t tag, float& value) const = 0;
    // The text of an ASCII tag, up to its first NUL.
    virtual bool GetText(ttag_t tag, std::string& value) const = 0;
};

// The value of a tag in the type libtiff hands it out as; false when the tag is absent.
template <typename T>
bool GetTag(TIFF* tif, ttag_t tag, T& value) {
    return TIFFGetField(tif, tag, &value) == 1;
}

// The text of an ASCII tag; false when the tag is absent.
inline bool GetText(TIFF* tif, ttag_t tag, std::string& value) {
    char* text = nullptr;
    if (TIFFGetField(tif, tag, &text) != 1 || text == nullptr) {
        return false;
    }
    value = text;
    return true;
}

// The tags of a directory that libtiff parsed.
class CLibTiffTags : public CTagSource {
public:
    explicit CLibTiffTags(TIFF* tif) : mTif(tif) {}
    bool Get(ttag_t tag, uint16_t& value) const override { return GetTag(mTif, tag, value); }
    bool Get(ttag_t tag, uint32_t& value) const override { return GetTag(mTif, tag, value); }
    bool Get(ttag_t tag, float& value) const override { return GetTag(mTif, tag, value); }
    bool GetText(ttag_t tag, std::string& value) const override {
        return TiffTags::GetText(mTif, tag, value);
    }

private:
    TIFF* mTif;
};

}  // namespace TiffTags
}  // namespace TovCommon
