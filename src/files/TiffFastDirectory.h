// A small reader of the first directory of the frames this library writes, so that reading one costs
// a read of the directory and a read of the pixels. It takes only what it fully understands (classic
// little-endian TIFF, the raster and private tags with the types the writer gives them, uncompressed
// rows of one strip each lying back to back) and declines everything else, which libtiff then reads:
// for what it takes it must give exactly libtiff's answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/TiffIo.h"
#include "files/TiffTags.h"

namespace TovCommon {
namespace TiffFastDirectory {

class CFrameDirectory : public TiffTags::CTagSource {
public:
    // Reads and checks the first directory of the file; false when this reader declines the file.
    // With following, the read of the head also fills it with the followingBytes after HEAD_BYTES (the
    // file must hold them): where the pixels follow the head, as this library writes small frames, the
    // frame is read with the directory in one call.
    bool Load(const TiffIo::CFileSource& file, unsigned char* following = nullptr, size_t followingBytes = 0);

    // The bytes of the file's start that Load reads first.
    static constexpr uint64_t HEAD_BYTES = 8 * 1024;

    bool Get(ttag_t tag, uint16_t& value) const override;
    bool Get(ttag_t tag, uint32_t& value) const override;
    bool Get(ttag_t tag, float& value) const override;
    bool GetText(ttag_t tag, std::string& value) const override;

    uint32_t Height() const { return mHeight; }
    // The bytes of one row as stored (what libtiff calls the scanline size).
    uint64_t RowBytes() const { return mRowBytes; }
    // Where the first row starts; the rows follow each other from there.
    uint64_t PixelOffset() const { return mPixelOffset; }

private:
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        unsigned char valueField[4];  // the offset of the values, or the values themselves when they fit
        const unsigned char* bytes = nullptr;
    };
    // A stretch of the file held in memory; its bytes are never zeroed first, as a read fills them.
    struct Window {
        uint64_t start = 0;
        size_t size = 0;
        std::unique_ptr<unsigned char[]> bytes;
        const unsigned char* At(uint64_t offset, uint64_t length) const;
    };

    bool LoadWindow(const TiffIo::CFileSource& file, Window& window, uint64_t start, uint64_t length) const;
    bool ReadEntries(const TiffIo::CFileSource& file, uint64_t directoryOffset);
    bool LocateValues(const TiffIo::CFileSource& file);
    bool CheckRaster(uint64_t fileSize);
    const Entry* Find(ttag_t tag) const;
    uint32_t Value(const Entry& entry, size_t index) const;
    // Whether the entry's values are first, first + step, first + 2 step, ... (all first for step 0).
    static bool IsProgression(const Entry& entry, uint64_t first, uint64_t step);

    Window mHead;
    Window mTail;
    std::vector<Entry> mEntries;
    uint32_t mHeight = 0;
    uint64_t mRowBytes = 0;
    uint64_t mPixelOffset = 0;
};

}  // namespace TiffFastDirectory
}  // namespace TovCommon
