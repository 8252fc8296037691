// PNG pictures through libpng: RGBA buffers in and out, encoded and decoded in memory.
#include <TovCommon/PngFile.h>

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/BulkOutputSync.h"
#include "platform/RegularFile.h"

namespace TovCommon {
namespace {

// Deflate cannot expand data by more than about 1032:1; anything claiming more pixels than that is
// either damaged or crafted, and is refused before a buffer is allocated for it.
constexpr unsigned long long MAX_DEFLATE_RATIO = 1032;
constexpr unsigned long long RAW_SIZE_SLACK = 64 * 1024;

void ErrorHandler(png_structp png, png_const_charp /*message*/) { png_longjmp(png, 1); }
void SilentWarning(png_structp /*png*/, png_const_charp /*message*/) {}

bool AllOpaque(const unsigned char* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (pixels[4 * i + 3] != 0xFF) {
            return false;
        }
    }
    return true;
}

void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* output = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    output->insert(output->end(), data, data + length);
}

void NoFlush(png_structp /*png*/) {}

// The encoder's state, kept outside the function that calls setjmp so that nothing it touches after a
// longjmp is an automatic variable of that function.
struct CEncoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<unsigned char> row;  // a row converted to the bytes PNG stores, when the input needs it
    ~CEncoder() { png_destroy_write_struct(&png, &info); }
};

// What the encoder stores and where each row comes from. row(y) returns the bytes of row y as libpng
// takes them: RGBA (the filler dropped for RGB) or big-endian 16-bit grey.
struct CLayout {
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colorType;
    bool dropFourthByte;
    std::function<const unsigned char*(png_uint_32)> row;
};

bool Encode(CEncoder& encoder, const CLayout& layout, std::vector<unsigned char>& output) {
    encoder.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorHandler, SilentWarning);
    if (encoder.png == nullptr) {
        return false;
    }
    encoder.info = png_create_info_struct(encoder.png);
    if (encoder.info == nullptr) {
        return false;
    }
    if (setjmp(png_jmpbuf(encoder.png))) {
        return false;
    }
    png_set_write_fn(encoder.png, &output, AppendToVector, NoFlush);
    // For camera pictures the fastest zlib level after the "up" filter gives files about as small as
    // libpng's defaults (level 6, a filter chosen per row) in a sixth of the time or less, and they
    // decode faster. Smooth synthetic pictures (colour-mapped ramps) come out larger than with the
    // defaults: their long repeats need deeper match searches.
    png_set_compression_level(encoder.png, 1);
    png_set_compression_strategy(encoder.png, Z_DEFAULT_STRATEGY);
    png_set_filter(encoder.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_buffer_size(encoder.png, 256 * 1024);
    png_set_IHDR(encoder.png, encoder.info, layout.width, layout.height, layout.bitDepth, layout.colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(encoder.png, encoder.info);
    if (layout.dropFourthByte) {
        // On writing, a filler "after" means: drop the fourth byte of each pixel.
        png_set_filler(encoder.png, 0, PNG_FILLER_AFTER);
    }
    for (png_uint_32 y = 0; y < layout.height; ++y) {
        png_write_row(encoder.png, layout.row(y));
    }
    png_write_end(encoder.png, nullptr);
    return true;
}

// Encodes the layout and stores the file: the old one or the complete new picture, whatever happens
// during the write. 0 written, 2 not.
int EncodeAndStore(CEncoder& encoder, const CLayout& layout, const std::string& fileName) {
    std::vector<unsigned char> encoded;
    if (!Encode(encoder, layout, encoded)) {
        return 2;
    }
    CAtomicFile file(fileName);
    return file.Open() && file.Write(encoded.data(), encoded.size()) && file.Commit(BulkOutputSync()) ? 0 : 2;
}

bool ValidSize(unsigned int width, unsigned int height) {
    return width != 0 && height != 0 && width <= PNG_UINT_31_MAX && height <= PNG_UINT_31_MAX;
}

struct CMemoryReader {
    const std::vector<unsigned char>* data = nullptr;
    size_t position = 0;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<CMemoryReader*>(png_get_io_ptr(png));
    if (reader->data->size() - reader->position < length) {
        png_error(png, "read past the end of the file");
    }
    std::memcpy(out, reader->data->data() + reader->position, length);
    reader->position += length;
}

struct CDecoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    CMemoryReader reader;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    ~CDecoder() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Reads the header. False for a damaged header or one that claims more than the file could hold.
bool DecodeHeader(CDecoder& decoder, const std::vector<unsigned char>& file) {
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) {
        return false;
    }
    decoder.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorHandler, SilentWarning);
    if (decoder.png == nullptr) {
        return false;
    }
    decoder.info = png_create_info_struct(decoder.png);
    if (decoder.info == nullptr) {
        return false;
    }
    if (setjmp(png_jmpbuf(decoder.png))) {
        return false;
    }
    decoder.reader.data = &file;
    png_set_read_fn(decoder.png, &decoder.reader, ReadFromMemory);
    png_set_crc_action(decoder.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(decoder.png, decoder.info);

    png_get_IHDR(decoder.png, decoder.info, &decoder.width, &decoder.height, &decoder.bitDepth,
                 &decoder.colorType, nullptr, nullptr, nullptr);
    const unsigned long long rawRow = (static_cast<unsigned long long>(decoder.width) *
                                           png_get_channels(decoder.png, decoder.info) * decoder.bitDepth +
                                       7) /
                                          8 +
                                      1;
    return rawRow * decoder.height <= file.size() * MAX_DEFLATE_RATIO + RAW_SIZE_SLACK;
}

// Sets the conversions to 8-bit RGBA. False when libpng refuses them.
bool ConvertToRgba(CDecoder& decoder) {
    if (setjmp(png_jmpbuf(decoder.png))) {
        return false;
    }
    const int colorType = decoder.colorType;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(decoder.png);
    }
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0 && decoder.bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(decoder.png);
    }
    const bool hasTransparency = png_get_valid(decoder.png, decoder.info, PNG_INFO_tRNS) != 0;
    if (hasTransparency) {
        png_set_tRNS_to_alpha(decoder.png);
    }
    if (decoder.bitDepth == 16) {
        png_set_strip_16(decoder.png);
    }
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_gray_to_rgb(decoder.png);
    }
    if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !hasTransparency) {
        png_set_add_alpha(decoder.png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(decoder.png);
    png_read_update_info(decoder.png, decoder.info);
    return png_get_rowbytes(decoder.png, decoder.info) == static_cast<size_t>(decoder.width) * 4;
}

// Sets the conversions that give one sample per byte (pictures of 8 bits and below, values unchanged) or
// two (16-bit pictures, most significant byte first as stored). Only for greyscale pictures.
bool ConvertToGreySamples(CDecoder& decoder, size_t& bytesPerSample) {
    if (setjmp(png_jmpbuf(decoder.png))) {
        return false;
    }
    bytesPerSample = decoder.bitDepth == 16 ? 2 : 1;
    if (decoder.bitDepth < 8) {
        png_set_packing(decoder.png);
    }
    png_set_interlace_handling(decoder.png);
    png_read_update_info(decoder.png, decoder.info);
    return png_get_rowbytes(decoder.png, decoder.info) == static_cast<size_t>(decoder.width) * bytesPerSample;
}

bool DecodeRows(CDecoder& decoder, unsigned char* pixels, size_t stride) {
    if (setjmp(png_jmpbuf(decoder.png))) {
        return false;
    }
    const int passes = png_set_interlace_handling(decoder.png);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < decoder.height; ++y) {
            png_read_row(decoder.png, pixels + y * stride, nullptr);
        }
    }
    // Reads the chunks after the image data, which verifies the last CRCs.
    png_read_end(decoder.png, nullptr);
    return true;
}

bool ReadWholeFile(const std::string& fileName, std::vector<unsigned char>& contents) {
    if (!IsRegularFile(fileName)) {
        return false;
    }
    std::ifstream input(fileName, std::ios::binary | std::ios::ate);
    if (!input) {
        return false;
    }
    const std::streamoff size = input.tellg();
    if (size < 0) {
        return false;
    }
    contents.resize(static_cast<size_t>(size));
    input.seekg(0);
    input.read(reinterpret_cast<char*>(contents.data()), size);
    return input.gcount() == size;
}

// Reads the file whole and decodes its header; width and height are those of the header, also when it is
// refused.
bool ReadHeaderOf(const std::string& fileName, std::vector<unsigned char>& file, CDecoder& decoder,
                  unsigned int& width, unsigned int& height) {
    if (!ReadWholeFile(fileName, file)) {
        return false;
    }
    const bool headerRead = DecodeHeader(decoder, file);
    width = decoder.width;
    height = decoder.height;
    return headerRead;
}

}  // namespace

int CPngFile::Write(const std::string& fileName, const unsigned char* pixels, unsigned int width,
                    unsigned int height, unsigned int /*bytesPerPixel*/, int /*unused*/) {
    if (pixels == nullptr || !ValidSize(width, height)) {
        return 2;
    }
    const bool opaque = AllOpaque(pixels, static_cast<size_t>(width) * height);
    const size_t stride = static_cast<size_t>(width) * 4;
    const CLayout layout{width,  height,
                         8,      opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA,
                         opaque, [&](png_uint_32 y) { return pixels + y * stride; }};
    CEncoder encoder;
    return EncodeAndStore(encoder, layout, fileName);
}

int CPngFile::Read(const std::string& fileName, unsigned char*& buffer, unsigned int& width,
                   unsigned int& height) {
    std::vector<unsigned char> file;
    CDecoder decoder;
    if (!ReadHeaderOf(fileName, file, decoder, width, height) || !ConvertToRgba(decoder)) {
        return 1;
    }
    const size_t stride = static_cast<size_t>(decoder.width) * 4;
    std::unique_ptr<unsigned char[]> pixels(new unsigned char[stride * decoder.height]);
    if (!DecodeRows(decoder, pixels.get(), stride)) {
        return 1;
    }
    buffer = pixels.release();
    return 0;
}

int CPngFile::WriteGrey16(const std::string& fileName, const uint16_t* values, unsigned int width,
                          unsigned int height) {
    if (values == nullptr || !ValidSize(width, height)) {
        return 2;
    }
    CEncoder encoder;
    encoder.row.resize(static_cast<size_t>(width) * 2);
    // PNG stores 16-bit samples most significant byte first, whatever the machine's order.
    const auto bigEndianRow = [&](png_uint_32 y) {
        const uint16_t* source = values + static_cast<size_t>(y) * width;
        unsigned char* target = encoder.row.data();
        for (png_uint_32 x = 0; x < width; ++x) {
            target[2 * x] = static_cast<unsigned char>(source[x] >> 8);
            target[2 * x + 1] = static_cast<unsigned char>(source[x] & 0xFF);
        }
        return static_cast<const unsigned char*>(target);
    };
    const CLayout layout{width, height, 16, PNG_COLOR_TYPE_GRAY, false, bigEndianRow};
    return EncodeAndStore(encoder, layout, fileName);
}

int CPngFile::ReadGrey16(const std::string& fileName, uint16_t*& values, unsigned int& width,
                         unsigned int& height) {
    std::vector<unsigned char> file;
    CDecoder decoder;
    if (!ReadHeaderOf(fileName, file, decoder, width, height)) {
        return 1;
    }
    if (decoder.colorType != PNG_COLOR_TYPE_GRAY) {
        return 3;
    }
    size_t bytesPerSample = 0;
    if (!ConvertToGreySamples(decoder, bytesPerSample)) {
        return 1;
    }
    const size_t count = static_cast<size_t>(decoder.width) * decoder.height;
    std::vector<unsigned char> samples(count * bytesPerSample);
    if (!DecodeRows(decoder, samples.data(), static_cast<size_t>(decoder.width) * bytesPerSample)) {
        return 1;
    }
    std::unique_ptr<uint16_t[]> decoded(new uint16_t[count]);
    for (size_t i = 0; i < count; ++i) {
        decoded[i] = bytesPerSample == 2 ? static_cast<uint16_t>((samples[2 * i] << 8) | samples[2 * i + 1])
                                         : samples[i];
    }
    values = decoded.release();
    return 0;
}

}  // namespace TovCommon
