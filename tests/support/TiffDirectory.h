// Classic little-endian TIFF directories for tests: an independent reader of what a writer put on disk,
// and a builder of small files with chosen tags (files this library would never write).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TovCommonTest {

// One directory entry as stored: its TIFF type, its count and the bytes of its values.
struct TiffEntry {
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<unsigned char> value;  // count values of the entry's type, as stored

    // The index-th value of a SHORT or LONG entry.
    uint32_t UInt(size_t index = 0) const;
    // The first value of a FLOAT entry.
    float Float() const;
    // The text of an ASCII entry, up to its first NUL.
    std::string Text() const;
};

// Little-endian numbers at a byte offset of a file; throw std::out_of_range beyond its end.
uint32_t ReadLe32(const std::string& bytes, size_t at);
uint16_t ReadLe16(const std::string& bytes, size_t at);

// The first directory of a classic little-endian TIFF file, by tag; throws std::runtime_error for
// another kind of file or an unexpected entry type.
std::map<uint16_t, TiffEntry> ParseTiffDirectory(const std::string& file);

// Builds a classic little-endian TIFF file with one directory holding exactly the tags set.
class CTiffBuilder {
public:
    CTiffBuilder& Short(uint16_t tag, std::vector<uint16_t> values);
    CTiffBuilder& Long(uint16_t tag, uint32_t value);
    CTiffBuilder& Float(uint16_t tag, float value);
    CTiffBuilder& Ascii(uint16_t tag, const std::string& text);
    CTiffBuilder& Remove(uint16_t tag);
    // An uncompressed raster of one row per strip; reversed puts the strips into the file bottom row first.
    CTiffBuilder& Raster(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits,
                         uint16_t photometric, const std::vector<unsigned char>& pixels,
                         bool reversed = false);

    // The file's bytes: header, pixel rows, directory, then the values that do not fit in an entry.
    std::string Build();

private:
    struct Raw {
        uint16_t type;
        uint32_t count;
        std::string bytes;
    };
    CTiffBuilder& Set(uint16_t tag, uint16_t type, uint32_t count, const std::string& bytes);

    std::map<uint16_t, Raw> mEntries;
    std::vector<unsigned char> mPixels;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    bool mReversed = false;
};

}  // namespace TovCommonTest
