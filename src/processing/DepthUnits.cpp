/*
 * Converts arrays of samples between 16-bit depth units, metres, disparity in pixels and 16-bit
 * disparity units. A scale is first drawn from metadata or calibration and then passed to the
 * conversions, which check the fields they use once, before their loop. Depth and disparity are
 * linked by one relation: their product, in metres and pixels, is fx times the baseline. A sample
 * of 0 means no measurement and stays 0 in every direction, and results that do not fit 16 bits
 * also become 0.
 */
#include <TovCommon/DepthUnits.h>

#include <cmath>
#include <string>

#include "processing/LensMath.h"

namespace TovCommon {
namespace {

const char* const COMPONENT = "depth units";

using CScale = CPointCloud::CProjection;

// Hands the value back so that checks can stand inside an expression. The negated comparison also
// catches NaN.
double Positive(double value, const char* field) {
    if (!(value > 0.0) || !std::isfinite(value)) {
        Processing::Refuse(COMPONENT, std::string(field) + " is " + std::to_string(value) +
                                          ", not a positive finite number");
    }
    return value;
}

// Unlike Positive, this admits zero and negative values, which are valid for an offset.
double Finite(double value, const char* field) {
    if (!std::isfinite(value)) {
        Processing::Refuse(COMPONENT, std::string(field) + " is not a finite number");
    }
    return value;
}

// fx * baseline in pixel metres: disparity in pixels times depth in metres.
double PixelMetres(const CScale& scale) {
    // With fx 600 and a baseline of 0.05 m the product is 30, so a point at 1.5 m has a disparity
    // of 20 pixels.
    return Positive(scale.fx, "the focal length fx") * Positive(scale.baselineMetres, "baselineMetres");
}

// The nearest 16-bit value, or 0 when the value is no measurement a frame could hold.
uint16_t ToUnits(double value) {
    // Below 0.5 the value would round to 0 anyway, and from 65535.5 on, adding 0.5 gives at least
    // 65536, which the cast cannot hold. NaN fails the test too. Large values become 0 and are not
    // clamped to 65535.
    if (!(value >= 0.5 && value < 65535.5)) {
        return 0;
    }
    return static_cast<uint16_t>(value + 0.5);
}

}  // namespace

CScale CDepthUnits::FromMetaData(const CTiffFile::CMetaData& meta, CTiffFile::ETiffFormat format) {
    CScale scale = CPointCloud::ProjectionFromMetaData(meta, format);
    // Only depth formats take the baseline from this field, and only if it is set and finite;
    // otherwise the one from ProjectionFromMetaData stays. It is converted from millimetres and
    // loses its sign: -50 becomes 0.05 m.
    if (CPointCloud::IsDepthFormat(format) && meta.OpticalBaseline.IsSet() &&
        std::isfinite(meta.OpticalBaseline.mValue)) {
        scale.baselineMetres = std::fabs(meta.OpticalBaseline.mValue) / 1000.0;
    }
    return scale;
}

CScale CDepthUnits::FromCalibration(const CCalibrationData& calibration, int32_t sensor,
                                    const CTiffFile::CMetaData& meta, CTiffFile::ETiffFormat format) {
    CScale scale = CPointCloud::ProjectionFromCalibration(calibration, sensor, meta, format);
    if (CPointCloud::IsDepthFormat(format)) {
        // Takes the first finite baseline whose sensor pair contains this sensor on either side. A
        // pair with a non-finite value is skipped and the search goes on; if none fits, the scale
        // keeps its baseline.
        for (const auto& baseline : calibration.mBaselines) {
            if ((baseline.first.first == sensor || baseline.first.second == sensor) &&
                std::isfinite(baseline.second)) {
                scale.baselineMetres = std::fabs(baseline.second) / 1000.0;
                break;
            }
        }
    }
    return scale;
}

// With 0.001 m per unit, 1500 becomes 1.5 m.
void CDepthUnits::DepthUnitsToMetres(const uint16_t* depthUnits, size_t count, const CScale& scale,
                                     float* metres) {
    const double unit = Positive(scale.metresPerDepthUnit, "metresPerDepthUnit");
    for (size_t i = 0; i < count; ++i) {
        metres[i] = static_cast<float>(depthUnits[i] * unit);
    }
}

// With 0.001 m per unit, 1.2346 m is 1234.6 units and rounds to 1235, while 70 m would be 70000
// units and becomes 0.
void CDepthUnits::MetresToDepthUnits(const float* metres, size_t count, const CScale& scale,
                                     uint16_t* depthUnits) {
    const double perMetre = 1.0 / Positive(scale.metresPerDepthUnit, "metresPerDepthUnit");
    for (size_t i = 0; i < count; ++i) {
        depthUnits[i] = ToUnits(metres[i] * perMetre);
    }
}

void CDepthUnits::DepthUnitsToDisparityPixels(const uint16_t* depthUnits, size_t count, const CScale& scale,
                                              float* disparityPixels) {
    // Dividing by the unit once here lets the loop divide by raw depth: 30 / 0.001 = 30000, and
    // 30000 / 1500 gives 20 pixels.
    const double product = PixelMetres(scale) / Positive(scale.metresPerDepthUnit, "metresPerDepthUnit");
    for (size_t i = 0; i < count; ++i) {
        disparityPixels[i] = depthUnits[i] == 0 ? 0.0f : static_cast<float>(product / depthUnits[i]);
    }
}

void CDepthUnits::DisparityPixelsToDepthUnits(const float* disparityPixels, size_t count, const CScale& scale,
                                              uint16_t* depthUnits) {
    const double product = PixelMetres(scale) / Positive(scale.metresPerDepthUnit, "metresPerDepthUnit");
    for (size_t i = 0; i < count; ++i) {
        const double disparity = disparityPixels[i];
        // The test keeps zero, negative and NaN disparities out of the division. A tiny disparity
        // gives a depth beyond 16 bits, which ToUnits turns into 0.
        depthUnits[i] = disparity > 0.0 ? ToUnits(product / disparity) : 0;
    }
}

void CDepthUnits::DisparityUnitsToMetres(const uint16_t* disparityUnits, size_t count, const CScale& scale,
                                         float* metres) {
    const double product = PixelMetres(scale);
    const double step = Positive(scale.pixelsPerDisparityUnit, "pixelsPerDisparityUnit");
    const double offset = Finite(scale.disparityOffset, "disparityOffset");
    for (size_t i = 0; i < count; ++i) {
        // The offset is in disparity units and is added before scaling. With offset 0 and 0.0625
        // pixels per unit, 320 units are 20 pixels.
        const double disparity = (disparityUnits[i] + offset) * step;
        metres[i] =
            disparityUnits[i] != 0 && disparity > 0.0 ? static_cast<float>(product / disparity) : 0.0f;
    }
}

void CDepthUnits::MetresToDisparityUnits(const float* metres, size_t count, const CScale& scale,
                                         uint16_t* disparityUnits) {
    const double product = PixelMetres(scale);
    const double step = Positive(scale.pixelsPerDisparityUnit, "pixelsPerDisparityUnit");
    const double offset = Finite(scale.disparityOffset, "disparityOffset");
    for (size_t i = 0; i < count; ++i) {
        const double z = metres[i];
        // Undoes DisparityUnitsToMetres in reverse order, with the offset last: 30 / 1.5 / 0.0625
        // is 320 units before the offset is subtracted.
        disparityUnits[i] = z > 0.0 ? ToUnits(product / z / step - offset) : 0;
    }
}

void CDepthUnits::DepthUnitsToDisparityUnits(const uint16_t* depthUnits, size_t count, const CScale& scale,
                                             uint16_t* disparityUnits) {
    // Joins both unit sizes into one constant: 30 / 0.001 / 0.0625 = 480000, and a depth of 1500
    // gives 320 less the offset.
    const double product = PixelMetres(scale) / Positive(scale.metresPerDepthUnit, "metresPerDepthUnit") /
                           Positive(scale.pixelsPerDisparityUnit, "pixelsPerDisparityUnit");
    const double offset = Finite(scale.disparityOffset, "disparityOffset");
    for (size_t i = 0; i < count; ++i) {
        disparityUnits[i] = depthUnits[i] == 0 ? 0 : ToUnits(product / depthUnits[i] - offset);
    }
}

// Goes straight from units to units in double, so the result is rounded once and does not pass
// through float metres.
void CDepthUnits::DisparityUnitsToDepthUnits(const uint16_t* disparityUnits, size_t count,
                                             const CScale& scale, uint16_t* depthUnits) {
    const double product = PixelMetres(scale) / Positive(scale.metresPerDepthUnit, "metresPerDepthUnit");
    const double step = Positive(scale.pixelsPerDisparityUnit, "pixelsPerDisparityUnit");
    const double offset = Finite(scale.disparityOffset, "disparityOffset");
    for (size_t i = 0; i < count; ++i) {
        const double disparity = (disparityUnits[i] + offset) * step;
        depthUnits[i] = disparityUnits[i] != 0 && disparity > 0.0 ? ToUnits(product / disparity) : 0;
    }
}

}  // namespace TovCommon
