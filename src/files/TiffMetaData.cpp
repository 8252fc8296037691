// The metadata attributes of a frame: one table says which tags carry each attribute, in which form and
// from which version, and both writing and reading walk it.
#include "files/TiffMetaData.h"

#include <tiffio.h>

#include <cmath>

namespace TovCommon {
namespace TiffMetaData {
namespace {

using namespace TiffTags;
using Meta = CTiffFile::CMetaData;

constexpr float GAIN_EPSILON = 1.1920929e-07f;

// How one attribute travels: the functions that store it in and take it from a directory, and the
// first format version whose frames carry it (older frames may hold other values in those tags).
struct CAttributeCodec {
    void (*write)(CTagWriter& tags, const Meta& meta);
    void (*read)(const CTagSource& tags, Meta& meta);
    uint16_t sinceVersion;
};

// A text in an ASCII tag.
template <auto Member, ETag Tag>
constexpr CAttributeCodec Text() {
    return {[](CTagWriter& tags, const Meta& meta) {
                if ((meta.*Member).IsSet()) {
                    tags.SetText(Tag, (meta.*Member).mValue);
                }
            },
            [](const CTagSource& tags, Meta& meta) { tags.GetText(Tag, (meta.*Member).mValue); }, 0};
}

// A number in one tag that libtiff hands out as Stored (uint16_t for SHORT, uint32_t for LONG, float for
// FLOAT). An enumeration gives its largest known value as MaxValid: a value read above it is taken as
// "not set".
template <auto Member, ETag Tag, typename Stored, uint32_t MaxValid = UINT32_MAX>
constexpr CAttributeCodec Number(uint16_t sinceVersion = 0) {
    return {[](CTagWriter& tags, const Meta& meta) {
                if ((meta.*Member).IsSet()) {
                    tags.Set(Tag, static_cast<Stored>((meta.*Member).mValue));
                }
            },
            [](const CTagSource& tags, Meta& meta) {
                auto& attribute = meta.*Member;
                Stored value = 0;
                if (!tags.Get(Tag, value)) {
                    return;
                }
                if constexpr (MaxValid != UINT32_MAX) {
                    if (value > MaxValid) {
                        attribute.mValue = attribute.mDefaultValue;
                        return;
                    }
                }
                attribute.mValue = static_cast<decltype(attribute.mValue)>(value);
            },
            sinceVersion};
}

// Whether a component of a pair is worth a tag: it differs from the "not set" marker and, where zero
// means "not measured" (gains, exposures), is not (nearly) zero. NaN counts as zero.
bool IsNegligible(float value) { return !(std::fabs(value) > GAIN_EPSILON); }
bool IsNegligible(uint32_t value) { return value == 0; }

constexpr bool ZERO_IS_UNSET = true;
constexpr bool ZERO_IS_A_VALUE = false;

template <bool ZeroIsUnset, typename T>
bool IsWorthStoring(T value, T unset) {
    return value != unset && !(ZeroIsUnset && IsNegligible(value));
}

// A pair whose components are stored and read one by one, each in its own tag.
template <auto Member, ETag First, ETag Second, bool ZeroIsUnset>
constexpr CAttributeCodec EachComponent(uint16_t sinceVersion = 0) {
    return {[](CTagWriter& tags, const Meta& meta) {
                const auto& attribute = meta.*Member;
                if (IsWorthStoring<ZeroIsUnset>(attribute.mValue.first, attribute.mDefaultValue.first)) {
                    tags.Set(First, attribute.mValue.first);
                }
                if (IsWorthStoring<ZeroIsUnset>(attribute.mValue.second, attribute.mDefaultValue.second)) {
                    tags.Set(Second, attribute.mValue.second);
                }
            },
            [](const CTagSource& tags, Meta& meta) {
                auto& value = (meta.*Member).mValue;
                tags.Get(First, value.first);
                tags.Get(Second, value.second);
            },
            sinceVersion};
}

// A pair of doubles kept in two FLOAT tags; read only when both are present. AlwaysWritten stores it
// even when not set.
template <auto Member, ETag First, ETag Second, bool AlwaysWritten = false>
constexpr CAttributeCodec FloatPair() {
    return {[](CTagWriter& tags, const Meta& meta) {
                const auto& attribute = meta.*Member;
                if (AlwaysWritten || attribute.IsSet()) {
                    tags.Set(First, static_cast<float>(attribute.mValue.first));
                    tags.Set(Second, static_cast<float>(attribute.mValue.second));
                }
            },
            [](const CTagSource& tags, Meta& meta) {
                float first = 0;
                float second = 0;
                if (tags.Get(First, first) && tags.Get(Second, second)) {
                    (meta.*Member).mValue = CTiffFile::DoublePair(first, second);
                }
            },
            0};
}

// A 64-bit number split into two LONG tags, high word first; read only when both are present.
template <auto Member, ETag High, ETag Low>
constexpr CAttributeCodec SplitNumber() {
    return {[](CTagWriter& tags, const Meta& meta) {
                const uint64_t value = (meta.*Member).mValue;
                if ((meta.*Member).IsSet()) {
                    tags.Set(High, static_cast<uint32_t>(value >> 32));
                    tags.Set(Low, static_cast<uint32_t>(value & 0xFFFFFFFFu));
                }
            },
            [](const CTagSource& tags, Meta& meta) {
                uint32_t high = 0;
                uint32_t low = 0;
                if (tags.Get(High, high) && tags.Get(Low, low)) {
                    (meta.*Member).mValue = (static_cast<uint64_t>(high) << 32) | low;
                }
            },
            0};
}

// Written in this order: libtiff stores the texts that do not fit in a directory entry in the order
// they were set, so the order is part of the file's bytes. A later row may override an earlier one on
// reading (the distortion tags hold the right optical centre for older readers).
const CAttributeCodec ATTRIBUTES[] = {
    Text<&Meta::SensorID, TAG_SENSOR_ID>(),
    Text<&Meta::SensorName, TAG_SENSOR_NAME>(),
    Number<&Meta::CalibrationRevision, TAG_CALIBRATION_REVISION, uint16_t>(),
    Number<&Meta::Resolution, TAG_RESOLUTION, uint16_t, eAlternate>(),
    Number<&Meta::Interleaved, TAG_INTERLEAVED, uint16_t, CTiffFile::eInterleavedRightFirst>(),
    Text<&Meta::AdditionalData, TAG_ADDITIONAL_DATA>(),
    Text<&Meta::SensorModel, TAG_SENSOR_MODEL>(),
    Number<&Meta::HWType, TAG_HW_TYPE, uint16_t>(),
    Number<&Meta::DisparityOffset, TAG_DISPARITY_OFFSET, uint16_t>(),
    Number<&Meta::FrameIndex, TAG_FRAME_INDEX, uint32_t>(),
    SplitNumber<&Meta::Timestamp, TAG_TIMESTAMP_HIGH, TAG_TIMESTAMP_LOW>(),
    Number<&Meta::MinDisparity, TAG_MIN_DISPARITY, uint32_t>(),
    Number<&Meta::MaxDisparity, TAG_MAX_DISPARITY, uint32_t>(),
    EachComponent<&Meta::AnalogGain, TAG_ANALOG_GAIN_LEFT, TAG_ANALOG_GAIN_RIGHT, ZERO_IS_UNSET>(
        VERSION_WITH_GAINS),
    EachComponent<&Meta::DigitalGain, TAG_DIGITAL_GAIN_LEFT, TAG_DIGITAL_GAIN_RIGHT, ZERO_IS_UNSET>(
        VERSION_WITH_GAINS),
    EachComponent<&Meta::ISPGain, TAG_ISP_GAIN_LEFT, TAG_ISP_GAIN_RIGHT, ZERO_IS_UNSET>(
        VERSION_WITH_ISP_GAINS),
    EachComponent<&Meta::Exposure, TAG_EXPOSURE_LEFT, TAG_EXPOSURE_RIGHT, ZERO_IS_UNSET>(),
    Number<&Meta::ProjectorType, TAG_PROJECTOR_TYPE, uint16_t>(VERSION_WITH_PROJECTOR_TYPE),
    FloatPair<&Meta::OpticalFocalLenLeft, TAG_FOCAL_LEN_LEFT_X, TAG_FOCAL_LEN_LEFT_Y>(),
    FloatPair<&Meta::OpticalFocalLenRight, TAG_FOCAL_LEN_RIGHT_X, TAG_FOCAL_LEN_RIGHT_Y>(),
    FloatPair<&Meta::OpticalCenterLeft, TAG_CENTER_LEFT_X, TAG_CENTER_LEFT_Y>(),
    FloatPair<&Meta::OpticalCenterRight, TAG_CENTER_RIGHT_X, TAG_CENTER_RIGHT_Y>(),
    FloatPair<&Meta::OpticalCenterRight, TAG_DISTORTION_RIGHT, TAG_DISTORTION_LEFT, true>(),
    Number<&Meta::OpticalBaseline, TAG_OPTICAL_BASELINE, float>(),
    Number<&Meta::CalibrationTemperature, TAG_CALIBRATION_TEMPERATURE, uint32_t>(),
    Number<&Meta::DepthScale, TAG_DEPTH_SCALE, uint32_t>(),
    Number<&Meta::DepthPosition, TAG_DEPTH_POSITION, uint32_t>(),
    EachComponent<&Meta::SensorNumber, TAG_SENSOR_NUMBER_LEFT, TAG_SENSOR_NUMBER_RIGHT, ZERO_IS_A_VALUE>(),
    Number<&Meta::FirstSensorNumber, TAG_FIRST_SENSOR_NUMBER, uint32_t>(),
    Number<&Meta::DepthRegistrationType, TAG_DEPTH_REGISTRATION_TYPE, uint16_t>(
        VERSION_WITH_REGISTRATION_TYPE),
};

}  // namespace

void Write(CTagWriter& tags, const Meta& meta) {
    for (const CAttributeCodec& attribute : ATTRIBUTES) {
        attribute.write(tags, meta);
    }
}

void Read(const CTagSource& tags, uint16_t version, int status, Meta& meta) {
    meta = Meta();
    for (const CAttributeCodec& attribute : ATTRIBUTES) {
        if (version >= attribute.sinceVersion) {
            attribute.read(tags, meta);
        }
    }
    // The Artist tag names the vendor; Write always stores this library's vendor name there.
    std::string vendor;
    if (status == CTiffFile::eSuccess && tags.GetText(TIFFTAG_ARTIST, vendor)) {
        meta.VendorName.mValue = vendor;
    }
}

}  // namespace TiffMetaData
}  // namespace TovCommon
