// The directory reader behind the fast read of this library's own frames; see TiffFastDirectory.h.
#include "files/TiffFastDirectory.h"

#include <tiffio.h>

#include <endian.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace TovCommon {
namespace TiffFastDirectory {
namespace {

using namespace TiffTags;

// The most a directory with its values may span in the file before this reader leaves it to libtiff.
// The first read of a directory that lies elsewhere.
constexpr uint64_t TAIL_BYTES = 64 * 1024;
// LoadWindow holds every window to this size, so a corrupt count or offset in the file cannot ask
// for a huge allocation.
constexpr uint64_t LARGEST_DIRECTORY = 4 * 1024 * 1024;
constexpr uint16_t CLASSIC_TIFF = 42;

uint16_t Le16(const unsigned char* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// Each byte is widened before its shift: a plain `bytes[3] << 24` would be done in int and could
// reach the sign bit.
uint32_t Le32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Bytes of one value of the types this reader takes; 0 for any other type.
uint64_t TypeSize(uint16_t type) {
    switch (type) {
        case TIFF_ASCII:
            return 1;
        case TIFF_SHORT:
            return 2;
        case TIFF_LONG:
        case TIFF_FLOAT:
            return 4;
        default:
            return 0;
    }
}

// Whether an entry has the type and count that the writer of this library gives its tag.
bool IsExpected(uint16_t tag, uint16_t type, uint32_t count) {
    // The counts of per-sample and strip tags are left open here, as they depend on other tags;
    // CheckRaster compares those of BitsPerSample, ExtraSamples and the strip arrays.
    switch (StandardTagForm(tag)) {
        case EStandardForm::eShortOrLong:
            return (type == TIFF_SHORT || type == TIFF_LONG) && count == 1;
        case EStandardForm::eShortPerSample:
        case EStandardForm::eShorts:
            return type == TIFF_SHORT;
        case EStandardForm::eShort:
            return type == TIFF_SHORT && count == 1;
        case EStandardForm::eText:
            return type == TIFF_ASCII;
        case EStandardForm::eStrips:
            return type == TIFF_SHORT || type == TIFF_LONG;
        case EStandardForm::eNone:
            break;
    }
    return PrivateTagType(tag) == type && (type == TIFF_ASCII || count == 1);
}

// Progresses picks the overload through its Value type, and both widen to 32 bits for the
// comparison.
uint32_t FromLittleEndian(uint16_t stored) { return le16toh(stored); }
uint32_t FromLittleEndian(uint32_t stored) { return le32toh(stored); }

// Whether the count values of type Value at values are first, first + step, first + 2 step, ... The
// values are compared without an early exit, so that this loop over every row of a frame vectorises.
template <typename Value>
bool Progresses(const unsigned char* values, uint32_t count, uint64_t first, uint64_t step) {
    constexpr uint64_t LARGEST = std::numeric_limits<Value>::max();
    // A progression past what the type holds cannot be stored; short of that nothing below overflows.
    if (count == 0 || first > LARGEST || (step > 0 && (LARGEST - first) / step < count - 1)) {
        // For uint16_t, first 65000 and step 200, (65535 - 65000) / 200 = 2 further steps fit:
        // three values pass the guard, four are refused. An empty array counts as a progression.
        return count == 0;
    }
    auto expected = static_cast<uint32_t>(first);
    // The cast can only lose bits when count is 1, and then the stride is added after the last
    // comparison, where it no longer matters.
    const auto stride = static_cast<uint32_t>(step);
    uint32_t differences = 0;
    for (uint32_t i = 0; i < count; ++i, expected += stride) {
        Value stored;
        // The values may lie at any address within a window, so they are copied out rather than
        // read through a possibly misaligned pointer.
        std::memcpy(&stored, values + sizeof(Value) * i, sizeof(Value));
        // A mismatch leaves at least one bit set, and the OR keeps it until the end.
        differences |= FromLittleEndian(stored) ^ expected;
    }
    return differences == 0;
}

}  // namespace

// Returns the bytes of a file range, or null unless the window holds all of it. The subtractions
// come after the checks that keep them from wrapping: with start 100 and size 50, offset 140
// leaves 10 bytes, so a length of 20 gives null.
const unsigned char* CFrameDirectory::Window::At(uint64_t offset, uint64_t length) const {
    if (offset < start || offset - start > size || length > size - (offset - start)) {
        return nullptr;
    }
    return bytes.get() + (offset - start);
}

// Replaces the window's buffer, so pointers obtained from its earlier content dangle afterwards.
// After a failed read the window has its new range but no usable bytes, and the callers give up on
// the file.
bool CFrameDirectory::LoadWindow(const TiffIo::CFileSource& file, Window& window, uint64_t start,
                                 uint64_t length) const {
    if (start > file.FileSize() || length > file.FileSize() - start || length > LARGEST_DIRECTORY) {
        return false;
    }
    window.start = start;
    window.size = static_cast<size_t>(length);
    window.bytes.reset(new unsigned char[window.size]);
    return file.ReadExactly(window.bytes.get(), window.size, start);
}

// The steps depend on their order: ReadEntries fills mEntries, LocateValues points each entry at
// its values, and CheckRaster reads through those pointers. The getters may be used only after
// this returned true, since a failure can leave entries without values.
bool CFrameDirectory::Load(const TiffIo::CFileSource& file, unsigned char* following, size_t followingBytes) {
    mEntries.clear();
    mTail = Window();
    // The head holds the header and, in the layout this library writes, the whole directory.
    if (following != nullptr) {
        // The size is compared with HEAD_BYTES first, because the subtraction would wrap for a
        // shorter file.
        if (file.FileSize() < HEAD_BYTES || followingBytes > file.FileSize() - HEAD_BYTES) {
            return false;
        }
        mHead.start = 0;
        mHead.size = HEAD_BYTES;
        mHead.bytes.reset(new unsigned char[HEAD_BYTES]);
        if (!file.ReadExactly(mHead.bytes.get(), HEAD_BYTES, following, followingBytes, 0)) {
            return false;
        }
    } else if (!LoadWindow(file, mHead, 0, std::min(HEAD_BYTES, file.FileSize())) || mHead.size < 8) {
        // Fewer than 8 bytes cannot hold the header parsed below.
        return false;
    }
    const unsigned char* header = mHead.bytes.get();
    // This declines big-endian files ("MM") and BigTIFF, whose version number is 43.
    if (header[0] != 'I' || header[1] != 'I' || Le16(header + 2) != CLASSIC_TIFF) {
        return false;
    }
    return ReadEntries(file, Le32(header + 4)) && LocateValues(file) && CheckRaster(file.FileSize());
}

bool CFrameDirectory::ReadEntries(const TiffIo::CFileSource& file, uint64_t directoryOffset) {
    const unsigned char* countBytes = mHead.At(directoryOffset, 2);
    if (countBytes == nullptr) {
        // A directory after the pixels (the layout of other writers) usually has its values behind it.
        if (directoryOffset > file.FileSize() ||
            !LoadWindow(file, mTail, directoryOffset,
                        std::min(file.FileSize() - directoryOffset, TAIL_BYTES)) ||
            (countBytes = mTail.At(directoryOffset, 2)) == nullptr) {
            return false;
        }
    }
    const uint16_t count = Le16(countBytes);
    // The entry count, 12 bytes per entry and the offset of the next directory: 20 entries take 2
    // + 240 + 4 = 246 bytes. That last offset is not followed, but it must be present.
    const uint64_t directoryBytes = 2 + 12 * uint64_t{count} + 4;
    const unsigned char* directory = mHead.At(directoryOffset, directoryBytes);
    if (directory == nullptr) {
        directory = mTail.At(directoryOffset, directoryBytes);
    }
    // Reached when the directory starts in the head but runs past it, or is longer than the first
    // tail read. Its exact length is then loaded, which may free the buffer behind countBytes;
    // count is already copied.
    if (directory == nullptr) {
        if (!LoadWindow(file, mTail, directoryOffset, directoryBytes)) {
            return false;
        }
        directory = mTail.At(directoryOffset, directoryBytes);
    }
    if (count == 0) {
        return false;
    }
    mEntries.resize(count);
    for (uint16_t i = 0; i < count; ++i) {
        const unsigned char* raw = directory + 2 + 12 * size_t{i};
        Entry& entry = mEntries[i];
        entry.tag = Le16(raw);
        entry.type = Le16(raw + 2);
        entry.count = Le32(raw + 4);
        // The field is copied because LocateValues may replace mTail and with it the raw
        // directory.
        std::memcpy(entry.valueField, raw + 8, 4);
        // libtiff would sort, merge or skip what this reader refuses here.
        if (entry.count == 0 || TypeSize(entry.type) == 0 ||
            !IsExpected(entry.tag, entry.type, entry.count) || (i > 0 && entry.tag <= mEntries[i - 1].tag)) {
            // Strictly ascending tags exclude duplicates and are what the binary search in Find
            // relies on.
            return false;
        }
    }
    return true;
}

// Values missing from the head are covered by one range, gaps included: 100 bytes at 70000 and 50
// at 80000 make a read of 10050 bytes from 70000. Values spread wider than LARGEST_DIRECTORY make
// the load fail.
bool CFrameDirectory::LocateValues(const TiffIo::CFileSource& file) {
    // Values that do not fit in their entry and lie outside the head are fetched with one more read.
    uint64_t first = UINT64_MAX;
    uint64_t end = 0;
    for (Entry& entry : mEntries) {
        const uint64_t length = TypeSize(entry.type) * entry.count;
        // Two SHORTs still fit in the entry, three need an offset. The pointer goes into the entry
        // itself, so mEntries must not be resized from here on.
        if (length <= 4) {
            entry.bytes = entry.valueField;
            continue;
        }
        const uint64_t offset = Le32(entry.valueField);
        entry.bytes = mHead.At(offset, length);
        if (entry.bytes == nullptr) {
            first = std::min(first, offset);
            end = std::max(end, offset + length);
        }
    }
    // A value missing from the head is longer than 4 bytes, so end stays 0 only when none was
    // missing.
    if (end == 0) {
        return true;
    }
    // No entry points into mTail yet, so its old content can be dropped.
    if (!LoadWindow(file, mTail, first, end - first)) {
        return false;
    }
    for (Entry& entry : mEntries) {
        if (entry.bytes == nullptr) {
            // This cannot be null, as the window spans every value that was missing.
            entry.bytes = mTail.At(Le32(entry.valueField), TypeSize(entry.type) * entry.count);
        }
    }
    return true;
}

// The result points into mEntries and is valid until the next Load.
const CFrameDirectory::Entry* CFrameDirectory::Find(ttag_t tag) const {
    const auto found = std::lower_bound(mEntries.begin(), mEntries.end(), tag,
                                        [](const Entry& entry, ttag_t wanted) { return entry.tag < wanted; });
    return found != mEntries.end() && found->tag == tag ? &*found : nullptr;
}

bool CFrameDirectory::IsProgression(const Entry& entry, uint64_t first, uint64_t step) {
    return entry.type == TIFF_SHORT ? Progresses<uint16_t>(entry.bytes, entry.count, first, step)
                                    : Progresses<uint32_t>(entry.bytes, entry.count, first, step);
}

// The index is not checked against the count, and any type but SHORT is read as 32 bits, so
// callers must see to both.
uint32_t CFrameDirectory::Value(const Entry& entry, size_t index) const {
    return entry.type == TIFF_SHORT ? Le16(entry.bytes + 2 * index) : Le32(entry.bytes + 4 * index);
}

// Accepts only a raster whose rows can be read as one block, and sets the height, row size and
// pixel offset that the accessors return. A required tag that is absent declines the file, even
// where TIFF defines a default.
bool CFrameDirectory::CheckRaster(uint64_t fileSize) {
    uint32_t width = 0;
    uint16_t samples = 0;
    uint16_t photometric = 0;
    const Entry* bits = Find(TIFFTAG_BITSPERSAMPLE);
    const Entry* offsets = Find(TIFFTAG_STRIPOFFSETS);
    const Entry* byteCounts = Find(TIFFTAG_STRIPBYTECOUNTS);
    uint32_t rowsPerStrip = 0;
    if (!Get(TIFFTAG_IMAGEWIDTH, width) || !Get(TIFFTAG_IMAGELENGTH, mHeight) || width == 0 || mHeight == 0 ||
        !Get(TIFFTAG_SAMPLESPERPIXEL, samples) || samples == 0 || !Get(TIFFTAG_PHOTOMETRIC, photometric) ||
        bits == nullptr || bits->count != samples || offsets == nullptr || byteCounts == nullptr ||
        offsets->count != mHeight || byteCounts->count != mHeight ||
        !Get(TIFFTAG_ROWSPERSTRIP, rowsPerStrip) || rowsPerStrip != 1) {
        return false;
    }
    // Settings the writer always stores with these values; anything else may change how libtiff reads.
    for (const auto& [tag, wanted] : {std::pair<ttag_t, uint16_t>{TIFFTAG_COMPRESSION, COMPRESSION_NONE},
                                      {TIFFTAG_FILLORDER, FILLORDER_MSB2LSB},
                                      {TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG},
                                      {TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT},
                                      {TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER}}) {
        uint16_t value = 0;
        if (!Get(tag, value) || value != wanted) {
            return false;
        }
    }
    // Value 0 exists, since the count equals samples, which is not zero.
    const uint32_t bitsPerSample = Value(*bits, 0);
    for (uint32_t i = 1; i < bits->count; ++i) {
        if (Value(*bits, i) != bitsPerSample) {
            return false;
        }
    }
    // Samples of whole bytes make the row size below exact, without padding bits.
    if (bitsPerSample == 0 || bitsPerSample % 8 != 0) {
        return false;
    }
    uint32_t colourSamples = 1;
    if (photometric == PHOTOMETRIC_RGB) {
        colourSamples = 3;
        if (bitsPerSample != 8) {
            return false;
        }
    } else if (photometric != PHOTOMETRIC_MINISBLACK) {
        return false;
    }
    const Entry* extra = Find(TIFFTAG_EXTRASAMPLES);
    const uint32_t extraSamples = extra == nullptr ? 0 : extra->count;
    // An RGBA frame has 4 - 3 = 1 extra sample and must declare exactly one. Testing samples first
    // keeps the subtraction from going below zero.
    if (samples < colourSamples || extraSamples != samples - colourSamples) {
        return false;
    }
    for (uint32_t i = 0; i < extraSamples; ++i) {
        if (Value(*extra, i) > EXTRASAMPLE_UNASSALPHA) {
            return false;
        }
    }
    // A row of 640 RGB pixels takes 640 * 3 * 1 = 1920 bytes.
    mRowBytes = uint64_t{width} * samples * (bitsPerSample / 8);
    mPixelOffset = Value(*offsets, 0);
    // With 1920-byte rows from offset 8192, the offsets must be 8192, 10112, 12032 and so on, and
    // every byte count 1920.
    if (!IsProgression(*offsets, mPixelOffset, mRowBytes) || !IsProgression(*byteCounts, mRowBytes, 0)) {
        return false;
    }
    // The byte counts matched, so mRowBytes fits in 32 bits and its product with the height cannot
    // overflow 64.
    return mPixelOffset <= fileSize && mRowBytes * mHeight <= fileSize - mPixelOffset;
}

// A LONG is refused rather than truncated. As in the other getters, value is left untouched on
// false.
bool CFrameDirectory::Get(ttag_t tag, uint16_t& value) const {
    const Entry* entry = Find(tag);
    if (entry == nullptr || entry->type != TIFF_SHORT || entry->count != 1) {
        return false;
    }
    value = Le16(entry->bytes);
    return true;
}

bool CFrameDirectory::Get(ttag_t tag, uint32_t& value) const {
    const Entry* entry = Find(tag);
    if (entry == nullptr || (entry->type != TIFF_SHORT && entry->type != TIFF_LONG) || entry->count != 1) {
        return false;
    }
    value = Value(*entry, 0);
    return true;
}

bool CFrameDirectory::Get(ttag_t tag, float& value) const {
    const Entry* entry = Find(tag);
    if (entry == nullptr || entry->type != TIFF_FLOAT || entry->count != 1) {
        return false;
    }
    // The bits are assembled as an integer first, so the float comes out right whatever the host's
    // byte order.
    const uint32_t bits = Le32(entry->bytes);
    std::memcpy(&value, &bits, sizeof(value));
    return true;
}

bool CFrameDirectory::GetText(ttag_t tag, std::string& value) const {
    const Entry* entry = Find(tag);
    if (entry == nullptr || entry->type != TIFF_ASCII) {
        return false;
    }
    const auto* text = reinterpret_cast<const char*>(entry->bytes);
    // The text ends at the first NUL, or at the count when there is none: "RGB" stored with two
    // NULs (count 5) gives three characters.
    value.assign(text, strnlen(text, entry->count));
    return true;
}

}  // namespace TiffFastDirectory
}  // namespace TovCommon
