// Strip compression of the frame writer and decompression of the reader; see TiffStripCodec.h.
#include "files/TiffStripCodec.h"

#include <tiffio.h>
#include <zlib.h>

#include <libdeflate.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace TovCommon {
namespace TiffStripCodec {
namespace {

constexpr uint64_t STRIP_BYTES = 64 * 1024;

// Writes to `out` each sample of a row minus the same sample of the pixel before, in the file's byte
// order (little-endian, which is this machine's too), as TIFF Predictor 2 defines it.
template <typename Sample>
void Difference(const unsigned char* row, unsigned char* out, uint32_t width, uint32_t samplesPerPixel) {
    const size_t count = size_t{width} * samplesPerPixel;
    const size_t first = std::min<size_t>(samplesPerPixel, count);
    std::memcpy(out, row, first * sizeof(Sample));
    for (size_t i = first; i < count; ++i) {
        Sample current;
        Sample previous;
        std::memcpy(&current, row + i * sizeof(Sample), sizeof(Sample));
        std::memcpy(&previous, row + (i - samplesPerPixel) * sizeof(Sample), sizeof(Sample));
        current = static_cast<Sample>(current - previous);
        std::memcpy(out + i * sizeof(Sample), &current, sizeof(Sample));
    }
}

void DifferenceRow(const unsigned char* row, unsigned char* out, const CRaster& raster) {
    switch (raster.bitsPerSample) {
        case 8:
            Difference<uint8_t>(row, out, raster.width, raster.samplesPerPixel);
            break;
        case 16:
            Difference<uint16_t>(row, out, raster.width, raster.samplesPerPixel);
            break;
        case 32:
            Difference<uint32_t>(row, out, raster.width, raster.samplesPerPixel);
            break;
        default:
            Difference<uint64_t>(row, out, raster.width, raster.samplesPerPixel);
            break;
    }
}

// Adds to each sample of `ROWS` rows the same sample of the pixel before, already summed. The running sums
// stay in registers, and the rows, being independent, are summed side by side: one chain of additions
// through memory would make each wait for the one before.
template <typename Sample, size_t ROWS>
void AccumulateRows(unsigned char* first, size_t rowBytes, size_t count, uint32_t samplesPerPixel) {
    for (size_t lane = 0; lane < samplesPerPixel && lane < count; ++lane) {
        Sample sums[ROWS];
        for (size_t row = 0; row < ROWS; ++row) {
            std::memcpy(&sums[row], first + row * rowBytes + lane * sizeof(Sample), sizeof(Sample));
        }
        for (size_t i = lane + samplesPerPixel; i < count; i += samplesPerPixel) {
            for (size_t row = 0; row < ROWS; ++row) {
                unsigned char* at = first + row * rowBytes + i * sizeof(Sample);
                Sample difference;
                std::memcpy(&difference, at, sizeof(Sample));
                sums[row] = static_cast<Sample>(sums[row] + difference);
                std::memcpy(at, &sums[row], sizeof(Sample));
            }
        }
    }
}

template <typename Sample>
void AccumulateRows(unsigned char* pixels, uint64_t rows, uint32_t width, uint32_t samplesPerPixel) {
    constexpr size_t SIDE_BY_SIDE = 4;
    const size_t count = size_t{width} * samplesPerPixel;
    const size_t rowBytes = count * sizeof(Sample);
    uint64_t row = 0;
    for (; row + SIDE_BY_SIDE <= rows; row += SIDE_BY_SIDE) {
        AccumulateRows<Sample, SIDE_BY_SIDE>(pixels + row * rowBytes, rowBytes, count, samplesPerPixel);
    }
    for (; row < rows; ++row) {
        AccumulateRows<Sample, 1>(pixels + row * rowBytes, rowBytes, count, samplesPerPixel);
    }
}

// The codec state of a thread, kept from frame to frame: setting it up costs more than a small strip.
class CCodecs {
public:
    ~CCodecs() {
        if (mInflateReady) {
            inflateEnd(&mInflate);
        }
        libdeflate_free_compressor(mDeflate);
        libdeflate_free_decompressor(mUndeflate);
        ZSTD_freeCCtx(mZstd);
        ZSTD_freeDCtx(mUnzstd);
    }

    // Compresses `size` bytes into `out` (room for `capacity`); 0 on failure. libdeflate compresses a
    // whole strip in one call, faster than zlib at each level and a little smaller.
    size_t Deflate(const unsigned char* data, size_t size, unsigned char* out, size_t capacity, int level) {
        if (mDeflate != nullptr && mDeflateLevel != level) {
            libdeflate_free_compressor(mDeflate);
            mDeflate = nullptr;
        }
        if (mDeflate == nullptr && (mDeflate = libdeflate_alloc_compressor(level)) == nullptr) {
            return 0;
        }
        mDeflateLevel = level;
        return libdeflate_zlib_compress(mDeflate, data, size, out, capacity);
    }

    bool Undeflate(const unsigned char* data, size_t size, unsigned char* out, size_t expected) {
        if (mUndeflate == nullptr && (mUndeflate = libdeflate_alloc_decompressor()) == nullptr) {
            return false;
        }
        size_t produced = 0;
        const libdeflate_result result =
            libdeflate_zlib_decompress(mUndeflate, data, size, out, expected, &produced);
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
            // More data than rows: zlib's stream decoder stops where the rows are complete.
            return Inflate(data, size, out, expected);
        }
        return result == LIBDEFLATE_SUCCESS && produced == expected;
    }

    size_t Zstd(const unsigned char* data, size_t size, unsigned char* out, size_t capacity, int level) {
        if (mZstd == nullptr && (mZstd = ZSTD_createCCtx()) == nullptr) {
            return 0;
        }
        const size_t written = ZSTD_compressCCtx(mZstd, out, capacity, data, size, level);
        return ZSTD_isError(written) ? 0 : written;
    }

    bool Inflate(const unsigned char* data, size_t size, unsigned char* out, size_t expected) {
        if (!mInflateReady) {
            mInflate = z_stream{};
            if (inflateInit(&mInflate) != Z_OK) {
                return false;
            }
            mInflateReady = true;
        } else if (inflateReset(&mInflate) != Z_OK) {
            return false;
        }
        // zlib counts in uInt: larger strips are fed in pieces.
        constexpr size_t PIECE = 1u << 30;
        mInflate.next_in = const_cast<Bytef*>(data);
        mInflate.next_out = out;
        size_t inLeft = size;
        size_t outLeft = expected;
        while (outLeft > 0) {
            const auto in = static_cast<uInt>(std::min(inLeft, PIECE));
            const auto room = static_cast<uInt>(std::min(outLeft, PIECE));
            mInflate.avail_in = in;
            mInflate.avail_out = room;
            const int result = inflate(&mInflate, Z_NO_FLUSH);
            inLeft -= in - mInflate.avail_in;
            outLeft -= room - mInflate.avail_out;
            if (result == Z_STREAM_END || (result != Z_OK && result != Z_BUF_ERROR) ||
                (in == mInflate.avail_in && room == mInflate.avail_out)) {
                break;  // the end of the data, damaged data, or no progress
            }
        }
        return outLeft == 0;
    }

    bool Unzstd(const unsigned char* data, size_t size, unsigned char* out, size_t expected) {
        if (mUnzstd == nullptr && (mUnzstd = ZSTD_createDCtx()) == nullptr) {
            return false;
        }
        // A strip holding more than its rows would make the one-call decoder fail: the stream decoder
        // stops where the rows are complete.
        ZSTD_DCtx_reset(mUnzstd, ZSTD_reset_session_only);
        ZSTD_inBuffer in{data, size, 0};
        ZSTD_outBuffer outBuffer{out, expected, 0};
        while (outBuffer.pos < expected) {
            const size_t consumed = in.pos;
            const size_t produced = outBuffer.pos;
            if (ZSTD_isError(ZSTD_decompressStream(mUnzstd, &outBuffer, &in)) ||
                (in.pos == consumed && outBuffer.pos == produced)) {
                break;  // damaged data, or the data ended before the rows
            }
        }
        return outBuffer.pos == expected;
    }

private:
    libdeflate_compressor* mDeflate = nullptr;
    libdeflate_decompressor* mUndeflate = nullptr;
    z_stream mInflate{};
    bool mInflateReady = false;
    ZSTD_DCtx* mUnzstd = nullptr;
    int mDeflateLevel = 0;
    ZSTD_CCtx* mZstd = nullptr;
};

CCodecs& ThreadCodecs() {
    thread_local CCodecs codecs;
    return codecs;
}

size_t Bound(EMethod method, size_t size) {
    return method == EMethod::eDeflate ? libdeflate_zlib_compress_bound(nullptr, size)
                                       : ZSTD_compressBound(size);
}

}  // namespace

uint32_t RowsPerStrip(uint64_t rowBytes, uint32_t height) {
    const uint64_t rows = rowBytes == 0 ? height : STRIP_BYTES / rowBytes;
    return static_cast<uint32_t>(std::clamp<uint64_t>(rows, 1, std::max<uint32_t>(height, 1)));
}

uint16_t CompressionTag(EMethod method) {
    return method == EMethod::eDeflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_ZSTD;
}

bool Encode(const CRaster& raster, EMethod method, int level, CStrips& strips) {
    CCodecs& codecs = ThreadCodecs();
    thread_local std::vector<unsigned char> scratch;
    const uint64_t rowBytes = uint64_t{raster.width} * raster.samplesPerPixel * (raster.bitsPerSample / 8);
    strips.rowsPerStrip = RowsPerStrip(rowBytes, raster.height);
    strips.differenced = HasPredictor(raster.bitsPerSample);
    const uint32_t count = (raster.height + strips.rowsPerStrip - 1) / strips.rowsPerStrip;
    const size_t fullStrip = static_cast<size_t>(rowBytes * strips.rowsPerStrip);
    strips.byteCounts.assign(count, 0);
    // The buffers only grow, so that a thread writing frames of one size allocates nothing after its first.
    const size_t capacity = Bound(method, fullStrip) * count;
    if (strips.bytes.size() < capacity) {
        strips.bytes.resize(capacity);
    }
    if (strips.differenced && scratch.size() < fullStrip) {
        scratch.resize(fullStrip);
    }
    size_t used = 0;
    for (uint32_t strip = 0; strip < count; ++strip) {
        const uint32_t firstRow = strip * strips.rowsPerStrip;
        const uint32_t rows = std::min(strips.rowsPerStrip, raster.height - firstRow);
        const size_t size = static_cast<size_t>(rowBytes * rows);
        const unsigned char* data = raster.pixels + firstRow * rowBytes;
        if (strips.differenced) {
            for (uint32_t row = 0; row < rows; ++row) {
                DifferenceRow(data + row * rowBytes, scratch.data() + row * rowBytes, raster);
            }
            data = scratch.data();
        }
        unsigned char* out = strips.bytes.data() + used;
        const size_t room = strips.bytes.size() - used;
        const size_t written = method == EMethod::eDeflate ? codecs.Deflate(data, size, out, room, level)
                                                           : codecs.Zstd(data, size, out, room, level);
        if (written == 0) {
            return false;
        }
        strips.byteCounts[strip] = static_cast<uint32_t>(written);
        used += written;
    }
    strips.size = used;
    return true;
}

bool HasPredictor(uint32_t bitsPerSample) {
    return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 32 || bitsPerSample == 64;
}

bool MethodOf(uint16_t compression, EMethod& method) {
    switch (compression) {
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            method = EMethod::eDeflate;
            return true;
        case COMPRESSION_ZSTD:
            method = EMethod::eZstd;
            return true;
        default:
            return false;
    }
}

bool Decode(EMethod method, const unsigned char* data, size_t size, unsigned char* out, size_t expected) {
    CCodecs& codecs = ThreadCodecs();
    return method == EMethod::eDeflate ? codecs.Undeflate(data, size, out, expected)
                                       : codecs.Unzstd(data, size, out, expected);
}

void Accumulate(unsigned char* pixels, uint64_t rows, uint32_t width, uint32_t samplesPerPixel,
                uint32_t bitsPerSample) {
    switch (bitsPerSample) {
        case 8:
            AccumulateRows<uint8_t>(pixels, rows, width, samplesPerPixel);
            break;
        case 16:
            AccumulateRows<uint16_t>(pixels, rows, width, samplesPerPixel);
            break;
        case 32:
            AccumulateRows<uint32_t>(pixels, rows, width, samplesPerPixel);
            break;
        case 64:
            AccumulateRows<uint64_t>(pixels, rows, width, samplesPerPixel);
            break;
        default:
            break;
    }
}

}  // namespace TiffStripCodec
}  // namespace TovCommon
