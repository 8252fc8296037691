// Conversions between 16-bit depth in a frame's depth units, depth in metres and disparity, both in pixels
// and in the 16-bit sub-pixel units disparity frames store.
#pragma once

#include <TovCommon/CalibrationData.h>
#include <TovCommon/Export.h>
#include <TovCommon/PointCloud.h>
#include <TovCommon/TiffFile.h>

#include <cstddef>
#include <cstdint>

namespace TovCommon {

// The scale is CPointCloud::CProjection, with its conventions:
//   depth in metres        Z = depthUnits * metresPerDepthUnit
//   disparity in pixels    d = (disparityUnits + disparityOffset) * pixelsPerDisparityUnit
//   depth from disparity   Z = fx * baselineMetres / d
// (fx the focal length of the rectified pair in pixels; fy, cx and cy are not used here). A frame storing
// disparity in sixteenths of a pixel has pixelsPerDisparityUnit = 1/16.
//
// The value 0 of a 16-bit frame means "no measurement" and converts to 0 (and NaN metres or pixels to 0):
// an invalid pixel stays invalid. A result a 16-bit frame cannot hold (below 1 after rounding, or above
// 65535) is 0 as well, since it is no measurement the frame could have made. Rounding is to the nearest
// integer, halves away from zero. Inputs and outputs may be the same array only where both have the same
// element type.
//
// Round trips: depth units -> disparity pixels (float) -> depth units and disparity units -> metres (float)
// -> disparity units give back every value from 1 to 65535 exactly, for any scale whose results stay within
// float range. Through 16-bit disparity, depth is only as fine as one disparity unit: far depths share a
// disparity value, which is the nature of disparity, not a loss of these functions.
class TOVCOMMON_API CDepthUnits {
public:
    // The scale of a frame: CPointCloud::ProjectionFromMetaData, and for depth frames also the baseline
    // (OpticalBaseline, millimetres) when the metadata has it, so that depth can be turned into disparity.
    static CPointCloud::CProjection FromMetaData(const CTiffFile::CMetaData& meta,
                                                 CTiffFile::ETiffFormat format);
    // The same from the calibration's sensor (CPointCloud::ProjectionFromCalibration), the baseline being
    // the first baseline that names the sensor (absent for depth frames: 0).
    static CPointCloud::CProjection FromCalibration(const CCalibrationData& calibration, int32_t sensor,
                                                    const CTiffFile::CMetaData& meta,
                                                    CTiffFile::ETiffFormat format);

    // Each function converts count values. It throws std::invalid_argument naming the field when a
    // scale value it needs is not a positive finite number (the offset: not finite).
    static void DepthUnitsToMetres(const uint16_t* depthUnits, size_t count,
                                   const CPointCloud::CProjection& scale, float* metres);
    static void MetresToDepthUnits(const float* metres, size_t count, const CPointCloud::CProjection& scale,
                                   uint16_t* depthUnits);
    static void DepthUnitsToDisparityPixels(const uint16_t* depthUnits, size_t count,
                                            const CPointCloud::CProjection& scale, float* disparityPixels);
    static void DisparityPixelsToDepthUnits(const float* disparityPixels, size_t count,
                                            const CPointCloud::CProjection& scale, uint16_t* depthUnits);
    static void DisparityUnitsToMetres(const uint16_t* disparityUnits, size_t count,
                                       const CPointCloud::CProjection& scale, float* metres);
    static void MetresToDisparityUnits(const float* metres, size_t count,
                                       const CPointCloud::CProjection& scale, uint16_t* disparityUnits);
    static void DepthUnitsToDisparityUnits(const uint16_t* depthUnits, size_t count,
                                           const CPointCloud::CProjection& scale, uint16_t* disparityUnits);
    static void DisparityUnitsToDepthUnits(const uint16_t* disparityUnits, size_t count,
                                           const CPointCloud::CProjection& scale, uint16_t* depthUnits);
};

}  // namespace TovCommon
