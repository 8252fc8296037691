// Classic little-endian TIFF directories for tests: the reader and the builder.
#include "TiffDirectory.h"

#include <tiffio.h>

#include <cstring>
#include <stdexcept>

namespace TovCommonTest {
namespace {

// Gives the bytes one value takes, which ParseTiffDirectory multiplies by the count to find where
// the values lie. A type without a case here throws, because its values could not be located.
size_t TypeSize(uint16_t type) {
    switch (type) {
        case TIFF_BYTE:
        case TIFF_ASCII:
        case TIFF_UNDEFINED:
            return 1;
        case TIFF_SHORT:
            return 2;
        case TIFF_LONG:
        case TIFF_FLOAT:
            return 4;
        case TIFF_RATIONAL:
        case TIFF_DOUBLE:
            return 8;
        default:
            throw std::runtime_error("unexpected TIFF type " + std::to_string(type));
    }
}

}  // namespace

// A SHORT is assembled from two bytes, low byte first, so index 1 reads bytes 2 and 3. Another
// type is copied as four bytes, so call this for SHORT and LONG entries only.
uint32_t TiffEntry::UInt(size_t index) const {
    if (type == TIFF_SHORT) {
        return static_cast<uint32_t>(value.at(2 * index) | value.at(2 * index + 1) << 8);
    }
    uint32_t result = 0;
    std::memcpy(&result, &value.at(4 * index), 4);
    return result;
}

float TiffEntry::Float() const {
    float result = 0;
    std::memcpy(&result, value.data(), 4);
    return result;
}

// The detour through c_str() cuts the text at its first NUL; text stored without one comes back
// whole.
std::string TiffEntry::Text() const { return std::string(value.begin(), value.end()).c_str(); }

// The copy keeps the machine's byte order, so the result is right on a little-endian host.
uint32_t ReadLe32(const std::string& bytes, size_t at) {
    if (at + 4 > bytes.size()) {
        throw std::out_of_range("TIFF offset beyond the file");
    }
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

uint16_t ReadLe16(const std::string& bytes, size_t at) {
    // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended: the bytes
    // 80 01 give 0x0180, which is 384.
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                 static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

std::map<uint16_t, TiffEntry> ParseTiffDirectory(const std::string& file) {
    // The length 4 is spelled out because the signature ends in a NUL, at which a plain literal
    // would stop.
    if (file.size() < 8 || file.compare(0, 4, std::string("II*\0", 4)) != 0) {
        throw std::runtime_error("not a classic little-endian TIFF");
    }
    const uint32_t directory = ReadLe32(file, 4);
    const uint16_t count = ReadLe16(file, directory);
    std::map<uint16_t, TiffEntry> entries;
    for (uint16_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow a two-byte count: with the directory at 20, entry 2 starts at
        // 20 + 2 + 24 = 46.
        const size_t at = directory + 2 + 12u * i;
        TiffEntry entry;
        entry.type = ReadLe16(file, at + 2);
        entry.count = ReadLe32(file, at + 4);
        const size_t size = TypeSize(entry.type) * entry.count;
        // Values of up to four bytes sit in the entry itself; larger ones leave their file offset
        // there. Two SHORTs are inline, three (6 bytes) are not.
        const size_t valueAt = size <= 4 ? at + 8 : ReadLe32(file, at + 8);
        const std::string value = file.substr(valueAt, size);
        entry.value.assign(value.begin(), value.end());
        entries[ReadLe16(file, at)] = entry;
    }
    return entries;
}

CTiffBuilder& CTiffBuilder::Short(uint16_t tag, std::vector<uint16_t> values) {
    std::string bytes;
    for (uint16_t v : values) {
        bytes.push_back(static_cast<char>(v & 0xFF));
        bytes.push_back(static_cast<char>(v >> 8));
    }
    return Set(tag, TIFF_SHORT, static_cast<uint32_t>(values.size()), bytes);
}

CTiffBuilder& CTiffBuilder::Long(uint16_t tag, uint32_t value) {
    return Set(tag, TIFF_LONG, 1, std::string(reinterpret_cast<const char*>(&value), 4));
}

CTiffBuilder& CTiffBuilder::Float(uint16_t tag, float value) {
    return Set(tag, TIFF_FLOAT, 1, std::string(reinterpret_cast<const char*>(&value), 4));
}

CTiffBuilder& CTiffBuilder::Ascii(uint16_t tag, const std::string& text) {
    // The closing NUL belongs to the count: "abc" has count 4 and still fits inside its entry.
    return Set(tag, TIFF_ASCII, static_cast<uint32_t>(text.size() + 1), text + '\0');
}

CTiffBuilder& CTiffBuilder::Remove(uint16_t tag) {
    // Erasing an absent tag does nothing. Removing the strip offsets or byte counts does not last
    // when the raster has rows, since Build sets both again.
    mEntries.erase(tag);
    return *this;
}

CTiffBuilder& CTiffBuilder::Raster(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits,
                                   uint16_t photometric, const std::vector<unsigned char>& pixels,
                                   bool reversed) {
    mWidth = width;
    mHeight = height;
    mPixels = pixels;
    mReversed = reversed;
    Long(TIFFTAG_IMAGEWIDTH, width).Long(TIFFTAG_IMAGELENGTH, height);
    // One value per sample: three samples of 8 bits store {8, 8, 8}.
    Short(TIFFTAG_BITSPERSAMPLE, std::vector<uint16_t>(samples, bits));
    Short(TIFFTAG_PHOTOMETRIC, {photometric}).Short(TIFFTAG_SAMPLESPERPIXEL, {samples});
    Short(TIFFTAG_COMPRESSION, {COMPRESSION_NONE}).Long(TIFFTAG_ROWSPERSTRIP, 1);
    return *this;
}

std::string CTiffBuilder::Build() {
    // The row size comes from the pixel bytes given, not from width and bits: 24 bytes in 4 rows
    // make 6 each. Height 0 avoids the division.
    const size_t rowBytes = mHeight == 0 ? 0 : mPixels.size() / mHeight;
    std::string data(mPixels.begin(), mPixels.end());
    std::string offsets;
    std::string counts;
    if (mReversed) {
        data.clear();
        for (uint32_t row = mHeight; row-- > 0;) {
            data.append(reinterpret_cast<const char*>(mPixels.data()) + row * rowBytes, rowBytes);
        }
    }
    for (uint32_t row = 0; row < mHeight; ++row) {
        // The strip table stays in image order while the data may be reversed: with 3 rows of 6
        // bytes, row 0 is stored last, at 8 + 2 * 6 = 20.
        const uint32_t stored = mReversed ? mHeight - 1 - row : row;
        const uint32_t offset = static_cast<uint32_t>(8 + stored * rowBytes);
        const uint32_t count = static_cast<uint32_t>(rowBytes);
        offsets.append(reinterpret_cast<const char*>(&offset), 4);
        counts.append(reinterpret_cast<const char*>(&count), 4);
    }
    if (mHeight > 0) {
        Set(TIFFTAG_STRIPOFFSETS, TIFF_LONG, mHeight, offsets);
        Set(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, mHeight, counts);
    }
    std::string file("II*\0\0\0\0\0", 8);
    file += data;
    // TIFF wants the directory at an even offset, hence the padding byte; the values in extra are
    // padded likewise.
    if (file.size() % 2) {
        file.push_back('\0');
    }
    const uint32_t directory = static_cast<uint32_t>(file.size());
    std::memcpy(&file[4], &directory, 4);
    std::string extra;
    // The outside values start after the entry count, the entries and the four-byte link to a next
    // directory: 26 + 2 + 12 * 9 + 4 = 140 for 9 entries at 26.
    const size_t extraAt = directory + 2 + 12 * mEntries.size() + 4;
    file.push_back(static_cast<char>(mEntries.size() & 0xFF));
    file.push_back(static_cast<char>(mEntries.size() >> 8));
    // The map yields ascending tags, the order TIFF requires.
    for (const auto& [tag, entry] : mEntries) {
        std::string field(12, '\0');
        const uint16_t type = entry.type;
        std::memcpy(&field[0], &tag, 2);
        std::memcpy(&field[2], &type, 2);
        std::memcpy(&field[4], &entry.count, 4);
        if (entry.bytes.size() <= 4) {
            std::memcpy(&field[8], entry.bytes.data(), entry.bytes.size());
        } else {
            const uint32_t at = static_cast<uint32_t>(extraAt + extra.size());
            std::memcpy(&field[8], &at, 4);
            extra += entry.bytes;
            if (extra.size() % 2) {
                extra.push_back('\0');
            }
        }
        file += field;
    }
    // A zero link says that no further directory follows.
    file.append(4, '\0');
    return file + extra;
}

CTiffBuilder& CTiffBuilder::Set(uint16_t tag, uint16_t type, uint32_t count, const std::string& bytes) {
    mEntries[tag] = Raw{type, count, bytes};
    return *this;
}

}  // namespace TovCommonTest
