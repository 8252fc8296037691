// Recorded frames as 8-bit RGBA pictures a person can look at: depth and disparity through a perceptual
// colour map, grey scaled to 8 bits, colour as it is.
#pragma once

#include <TovCommon/Export.h>
#include <TovCommon/TiffFile.h>

#include <vector>

namespace TovCommon {

class TOVCOMMON_API CFramePicture {
public:
    // The values shown from darkest to brightest; values outside are clamped.
    struct CRange {
        double minimum = 0.0;
        double maximum = 1.0;
    };

    enum class EKind {
        eColourMapped,  // 16-bit depth and disparity: colour map, zeros (no measurement) black
        eGrey16,        // 16-bit grey and raw Bayer: scaled to 8 bits
        eGrey8,         // 8-bit grey: as it is
        eColour,        // RGB, BGR, RGBA, BGRA, RGB565, YUV422: converted to RGB
        eNone,          // formats without a picture
    };

    static EKind KindOf(CTiffFile::ETiffFormat format);
    // Whether the picture of the kind depends on a range (eColourMapped and eGrey16).
    static bool UsesRange(EKind kind) { return kind == EKind::eColourMapped || kind == EKind::eGrey16; }

    // The colour map at t in [0, 1] (clamped): dark violet through blue and green to yellow, brightness
    // rising steadily so that equal steps look equal. Writes three bytes R, G, B.
    static void MapColour(double t, unsigned char* rgb);

    // The range of the non-zero little-endian 16-bit values from the 1st to the 99th percentile, so
    // that a few outliers do not wash the picture out; {0, 1} when every value is 0.
    static CRange AutomaticRange(const unsigned char* pixels, size_t count);

    // width x height pixels of bytesPerPixel bytes as width * height * 4 bytes of RGBA (alpha 255).
    // range applies to the kinds that use one. Throws std::runtime_error for a format of kind eNone.
    static std::vector<unsigned char> Rgba(const unsigned char* pixels, unsigned int width,
                                           unsigned int height, unsigned int bytesPerPixel,
                                           CTiffFile::ETiffFormat format, const CRange& range);
};

}  // namespace TovCommon
