// Compressed pixel data for the frame writer: the rows are cut into strips of about 64 KiB, each strip
// differenced horizontally (TIFF Predictor 2) on a copy and compressed on its own with zlib (TIFF
// Compression 8) or Zstandard (50000), as any TIFF reader with these codecs expects them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TovCommon {
namespace TiffStripEncoder {

enum class EMethod { eDeflate, eZstd };

// The raster as the directory describes it: rows of `samplesPerPixel` samples of `bitsPerSample` bits.
struct CRaster {
    const unsigned char* pixels;
    uint32_t width;
    uint32_t height;
    uint32_t samplesPerPixel;
    uint32_t bitsPerSample;
};

// The encoded strips, back to back in the first `size` bytes, with what the directory says about them.
struct CStrips {
    std::vector<unsigned char> bytes;
    size_t size = 0;
    std::vector<uint32_t> byteCounts;  // one per strip, in file order
    uint32_t rowsPerStrip = 1;
    bool differenced = false;  // Predictor 2 was applied (false for sample sizes TIFF gives no predictor)
};

// Rows per strip for rows of `rowBytes`: as many as fit in about 64 KiB, at least one.
uint32_t RowsPerStrip(uint64_t rowBytes, uint32_t height);

// Compresses the raster; false when the codec fails (out of memory).
bool Encode(const CRaster& raster, EMethod method, int level, CStrips& strips);

// The TIFF Compression number of a method.
uint16_t CompressionTag(EMethod method);

}  // namespace TiffStripEncoder
}  // namespace TovCommon
