// Depth and disparity frames as 3-D points (pinhole model), optionally coloured, and PLY files of them.
#pragma once

#include <TovCommon/CalibrationData.h>
#include <TovCommon/Export.h>
#include <TovCommon/TiffFile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TovCommon {

// Points are in metres in the camera frame: x to the right, y down, z along the optical axis. A pixel
// (u, v) with depth Z becomes ((u - cx) Z / fx, (v - cy) Z / fy, Z); pixels whose value is 0 carry no
// measurement and give no point. Lens distortion is not applied: depth frames are undistorted images.
//
// Errors are thrown as std::runtime_error whose text names the frame or file and what is wrong.
class TOVCOMMON_API CPointCloud {
public:
    struct CPoint {
        float x;
        float y;
        float z;
    };
    struct CColour {
        uint8_t red;
        uint8_t green;
        uint8_t blue;
    };

    // What turns a frame's values into points.
    struct CProjection {
        double fx = 0.0;  // focal lengths in pixels
        double fy = 0.0;
        double cx = 0.0;  // optical centre in pixels
        double cy = 0.0;
        // Depth frames: Z in metres = value * metresPerDepthUnit.
        double metresPerDepthUnit = 0.001;
        // Disparity frames: d = (value + disparityOffset) * pixelsPerDisparityUnit in pixels and
        // Z = fx * baselineMetres / d.
        double baselineMetres = 0.0;
        double disparityOffset = 0.0;
        double pixelsPerDisparityUnit = 1.0;
    };

    enum class EPlyEncoding { eBinaryLittleEndian, eAscii };

    // The frame formats that carry depth (eDepth, eDepthA0, eDepthB0) or disparity (eDisparity).
    static bool IsDepthFormat(CTiffFile::ETiffFormat format);
    static bool IsDisparityFormat(CTiffFile::ETiffFormat format);

    // The projection a frame's own metadata describes: the left focal lengths and optical centre (the
    // sensor depth is registered to), DepthScale as depth units per metre (1000 when not set: millimetres),
    // and for disparity frames OpticalBaseline in millimetres and DisparityOffset. Throws when the
    // format carries neither depth nor disparity or a value the conversion needs is not set or not
    // positive.
    static CProjection ProjectionFromMetaData(const CTiffFile::CMetaData& meta,
                                              CTiffFile::ETiffFormat format);

    // The same from the real camera of the calibration's sensor (fc, cc; lengths in millimetres); the
    // depth unit and disparity offset still come from the frame's metadata and the baseline from the
    // calibration's baseline that names the sensor. Throws for a missing sensor, intrinsic block or
    // (disparity frames) baseline.
    static CProjection ProjectionFromCalibration(const CCalibrationData& calibration, int32_t sensor,
                                                 const CTiffFile::CMetaData& meta,
                                                 CTiffFile::ETiffFormat format);

    // Projects width x height little-endian 16-bit values (rows top to bottom) of a depth or disparity
    // format. Points appear in row-major order of their pixels. Throws, naming the field, for a focal
    // length, depth unit, baseline or disparity unit that is not a positive finite number or a centre or
    // disparity offset that is not finite, and, naming the pixel, when a point comes out infinite or NaN
    // (values too extreme for the points' floats): a cloud is never returned with such points.
    static CPointCloud FromPixels(const unsigned char* pixels, unsigned int width, unsigned int height,
                                  CTiffFile::ETiffFormat format, const CProjection& projection);

    // Reads a depth or disparity TIFF frame and projects it with the projection of its metadata, or of
    // the calibration's sensor when a calibration is given.
    static CPointCloud FromFile(const std::string& frame, const CCalibrationData* calibration = nullptr,
                                int32_t sensor = 0);

    // Gives every point the colour of its pixel in a colour frame of the cloud's width and height
    // (eRGB, eBGR, eRGBA, eBGRA or eY8 pixels). Throws for another size or format.
    void Colourise(const unsigned char* pixels, unsigned int width, unsigned int height,
                   CTiffFile::ETiffFormat format);
    // Colourise with a colour TIFF frame read from a file.
    void ColouriseFromFile(const std::string& frame);

    // Writes a PLY file: "vertex" elements with float x, y, z and, when the cloud has colours, uchar
    // red, green, blue. Written to a temporary sibling that replaces path only when complete.
    void WritePly(const std::string& path, EPlyEncoding encoding = EPlyEncoding::eBinaryLittleEndian) const;

    unsigned int mWidth = 0;  // size of the frame the points came from
    unsigned int mHeight = 0;
    std::vector<CPoint> mPoints;
    std::vector<uint32_t> mPixels;  // row * mWidth + column of each point's source pixel
    std::vector<CColour> mColours;  // empty, or one per point
};

}  // namespace TovCommon
