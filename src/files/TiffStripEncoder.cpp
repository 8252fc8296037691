// Strip compression of the frame writer; see TiffStripEncoder.h.
#include "files/TiffStripEncoder.h"

#include <tiffio.h>
#include <zlib.h>

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace TovCommon {
namespace TiffStripEncoder {
namespace {

// Cuts a raster into strips, differences the rows where the sample size allows it, and compresses
// each strip on its own. Encode drives the work: RowsPerStrip fixes the cut, DifferenceRow fills a
// scratch copy, and CCodecs turns each strip into bytes placed right behind the previous one in
// the output buffer. The caller's pixels are only read. Codec state and scratch belong to the
// calling thread, so parallel calls need no lock as long as each has its own CStrips.
constexpr uint64_t STRIP_BYTES = 64 * 1024;

// Writes to `out` each sample of a row minus the same sample of the pixel before, in the file's byte
// order (little-endian, which is this machine's too), as TIFF Predictor 2 defines it.
template <typename Sample>
void Difference(const unsigned char* row, unsigned char* out, uint32_t width, uint32_t samplesPerPixel) {
    const size_t count = size_t{width} * samplesPerPixel;
    const size_t first = std::min<size_t>(samplesPerPixel, count);
    // The first pixel has no left neighbour and is stored unchanged; an empty row copies nothing.
    std::memcpy(out, row, first * sizeof(Sample));
    for (size_t i = first; i < count; ++i) {
        Sample current;
        Sample previous;
        // Copied bytewise because a row need not be aligned for Sample.
        std::memcpy(&current, row + i * sizeof(Sample), sizeof(Sample));
        std::memcpy(&previous, row + (i - samplesPerPixel) * sizeof(Sample), sizeof(Sample));
        // Wraps around within the sample's range, which the decoder's addition undoes: 8-bit 19
        // after 20 is stored as 255.
        current = static_cast<Sample>(current - previous);
        std::memcpy(out + i * sizeof(Sample), &current, sizeof(Sample));
    }
}

bool HasPredictor(uint32_t bitsPerSample) {
    return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 32 || bitsPerSample == 64;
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
        // Only 64 bits arrives here, since Encode calls this only for sizes HasPredictor accepts.
        default:
            Difference<uint64_t>(row, out, raster.width, raster.samplesPerPixel);
            break;
    }
}

// The codec state of a thread, kept from frame to frame: setting it up costs more than a small strip.
class CCodecs {
public:
    // ZSTD_freeCCtx accepts null, whereas deflateEnd may only run on a stream that deflateInit set
    // up.
    ~CCodecs() {
        if (mDeflateReady) {
            deflateEnd(&mDeflate);
        }
        ZSTD_freeCCtx(mZstd);
    }

    // Compresses `size` bytes into `out` (room for `capacity`); 0 on failure.
    size_t Deflate(const unsigned char* data, size_t size, unsigned char* out, size_t capacity, int level) {
        // deflateReset keeps the level given to deflateInit, so a changed level needs a new
        // stream.
        if (mDeflateReady && mDeflateLevel != level) {
            deflateEnd(&mDeflate);
            mDeflateReady = false;
        }
        if (!mDeflateReady) {
            mDeflate = z_stream{};
            if (deflateInit(&mDeflate, level) != Z_OK) {
                return 0;
            }
            mDeflateReady = true;
            mDeflateLevel = level;
        } else if (deflateReset(&mDeflate) != Z_OK) {
            return 0;
        }
        // zlib counts in uInt; a strip is far below its limit.
        mDeflate.next_in = const_cast<Bytef*>(data);
        mDeflate.avail_in = static_cast<uInt>(size);
        mDeflate.next_out = out;
        mDeflate.avail_out = static_cast<uInt>(capacity);
        // All input is handed over in one call, so any result but Z_STREAM_END means the stream is
        // incomplete, for example because the output was full.
        if (deflate(&mDeflate, Z_FINISH) != Z_STREAM_END) {
            return 0;
        }
        return capacity - mDeflate.avail_out;
    }

    size_t Zstd(const unsigned char* data, size_t size, unsigned char* out, size_t capacity, int level) {
        if (mZstd == nullptr && (mZstd = ZSTD_createCCtx()) == nullptr) {
            return 0;
        }
        // The level is passed with each call and each call writes a whole frame, so the context
        // survives a change of level.
        const size_t written = ZSTD_compressCCtx(mZstd, out, capacity, data, size, level);
        return ZSTD_isError(written) ? 0 : written;
    }

private:
    z_stream mDeflate{};
    bool mDeflateReady = false;
    int mDeflateLevel = 0;
    ZSTD_CCtx* mZstd = nullptr;
};

// Worst-case compressed size of one strip, which exceeds `size` because incompressible data grows
// slightly.
size_t Bound(EMethod method, size_t size) {
    return method == EMethod::eDeflate ? compressBound(static_cast<uLong>(size)) : ZSTD_compressBound(size);
}

}  // namespace

// Rows of 2560 bytes give 65536 / 2560 = 25 rows; rows of 100000 bytes give 0, raised to 1. The
// result is at least 1 even for height 0, because Encode divides by it.
uint32_t RowsPerStrip(uint64_t rowBytes, uint32_t height) {
    const uint64_t rows = rowBytes == 0 ? height : STRIP_BYTES / rowBytes;
    return static_cast<uint32_t>(std::clamp<uint64_t>(rows, 1, std::max<uint32_t>(height, 1)));
}

uint16_t CompressionTag(EMethod method) {
    return method == EMethod::eDeflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_ZSTD;
}

bool Encode(const CRaster& raster, EMethod method, int level, CStrips& strips) {
    thread_local CCodecs codecs;
    thread_local std::vector<unsigned char> scratch;
    const uint64_t rowBytes = uint64_t{raster.width} * raster.samplesPerPixel * (raster.bitsPerSample / 8);
    strips.rowsPerStrip = RowsPerStrip(rowBytes, raster.height);
    strips.differenced = HasPredictor(raster.bitsPerSample);
    // Rounded up so that leftover rows get a strip: 720 rows at 25 per strip make 29 strips, the
    // last with 20 rows.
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
        // Earlier strips took at most their bound each, so a full bound is still left for this
        // one.
        const size_t room = strips.bytes.size() - used;
        const size_t written = method == EMethod::eDeflate ? codecs.Deflate(data, size, out, room, level)
                                                           : codecs.Zstd(data, size, out, room, level);
        // Even empty input compresses to a few bytes, so 0 can only mean failure. `strips` is then
        // partly overwritten while its size keeps the former value, so its contents must not be
        // used.
        if (written == 0) {
            return false;
        }
        strips.byteCounts[strip] = static_cast<uint32_t>(written);
        used += written;
    }
    strips.size = used;
    return true;
}

}  // namespace TiffStripEncoder
}  // namespace TovCommon
