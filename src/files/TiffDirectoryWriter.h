// The writer's side of a frame's directory: the tags are collected with the types libtiff would give
// them and serialised by hand, the directory right after the 8-byte header, so that one small read at
// the start of the file holds header and directory and the pixels follow in one block.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "files/TiffTags.h"

namespace TovCommon {
namespace TiffTags {

// Collects the tags of one directory. A value libtiff's TIFFSetField would refuse is refused here
// too: the tag is left out, Refused() turns true and the remaining tags are still taken.
class CTagWriter {
public:
    void Set(ttag_t tag, uint16_t value) { Set(tag, uint32_t{value}); }
    void Set(ttag_t tag, uint32_t value);
    void Set(ttag_t tag, float value);
    void SetShorts(ttag_t tag, const std::vector<uint16_t>& values);
    void SetText(ttag_t tag, const std::string& text);
    bool Refused() const { return mRefused; }

    // The file's start: header, directory (with one strip per row, `rowBytes` each, the strips back to
    // back after it) and the values that do not fit in their entries. The pixels follow at
    // `pixelOffset`. Without pixel data (`withStrips` false) the strip arrays hold zeros. False when the
    // file would exceed the 4 GiB that classic TIFF can address. It completes the collected tags with
    // the strip arrays, so it is called once, after the last Set.
    bool BuildHead(uint32_t rows, uint64_t rowBytes, bool withStrips, std::vector<unsigned char>& head,
                   uint64_t& pixelOffset);
    // The same for strips of the given sizes (compressed ones), back to back from `pixelOffset`.
    bool BuildHead(const std::vector<uint32_t>& stripBytes, std::vector<unsigned char>& head,
                   uint64_t& pixelOffset);

private:
    struct Entry {
        uint16_t type;
        uint32_t count;
        std::vector<unsigned char> bytes;  // the values, little-endian
        uint64_t valueOffset;              // where values longer than 4 bytes go in the file
    };
    void Store(ttag_t tag, uint16_t type, uint32_t count, std::vector<unsigned char> bytes);
    bool IsAcceptable(ttag_t tag, uint32_t value) const;
    uint32_t SamplesPerPixel() const;
    // Adds the strip arrays of `strips` entries and places every value that does not fit in its entry;
    // false when `dataBytes` of strips after them would exceed classic TIFF's 4 GiB.
    bool LayOut(uint32_t strips, uint16_t countType, uint64_t dataBytes, uint64_t& pixelOffset);
    // The header, the directory and the values, up to `pixelOffset`.
    void Serialise(uint64_t pixelOffset, std::vector<unsigned char>& head) const;

    std::map<uint16_t, Entry> mEntries;
    bool mRefused = false;
};

}  // namespace TiffTags
}  // namespace TovCommon
