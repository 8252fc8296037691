// Compressed pixel data of the Deflate (TIFF Compression 8 and 32946) and Zstandard (50000) schemes with
// or without horizontal differencing (Predictor 2). The writer cuts the rows into strips of about 64 KiB,
// each differenced on a copy and compressed on its own (libdeflate, libzstd), as any TIFF reader with these
// codecs expects them; the reader decodes such strips with the same libraries directly, which is several
// times faster than libtiff's way through its codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TovCommon {
namespace TiffStripCodec {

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

// The method of a TIFF Compression number; false for the schemes not decoded here.
bool MethodOf(uint16_t compression, EMethod& method);

// Whether TIFF defines horizontal differencing for samples of this size.
bool HasPredictor(uint32_t bitsPerSample);

// Decodes one strip of `size` bytes into exactly `expected` bytes at `out`; false when the data is
// damaged or holds fewer bytes (bytes beyond `expected` are ignored, as libtiff ignores them).
bool Decode(EMethod method, const unsigned char* data, size_t size, unsigned char* out, size_t expected);

// Undoes horizontal differencing on `rows` rows of `width` pixels of `samplesPerPixel` samples of
// `bitsPerSample` bits (8, 16, 32 or 64), little-endian, lying back to back at `pixels`.
void Accumulate(unsigned char* pixels, uint64_t rows, uint32_t width, uint32_t samplesPerPixel,
                uint32_t bitsPerSample);

}  // namespace TiffStripCodec
}  // namespace TovCommon
