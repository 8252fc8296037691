// Serialising a frame's directory by hand; see TiffDirectoryWriter.h.
#include "files/TiffDirectoryWriter.h"

#include <tiffio.h>

#include <cstring>

namespace TovCommon {
namespace TiffTags {
namespace {

// Byte-order mark, version number and the offset of the directory: 2 + 2 + 4 bytes.
constexpr uint64_t HEADER_BYTES = 8;
// Tag, type, count and value field: 2 + 2 + 4 + 4 bytes. A value that fits the last 4 bytes is
// stored there, a longer one is replaced by its offset.
constexpr uint64_t ENTRY_BYTES = 12;
// Classic TIFF stores offsets in 32 bits, which limits where a strip may lie.
constexpr uint64_t LARGEST_CLASSIC_FILE = UINT32_MAX;
constexpr uint64_t PAGE_BYTES = 4096;

// Writes the low byte first, whatever the host's byte order, to agree with the "II" mark in the
// header: 0x1234 becomes 34 12.
void Put16(unsigned char* at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void Put32(unsigned char* at, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        *at++ = static_cast<unsigned char>(value >> shift);
    }
}

void Append16(std::vector<unsigned char>& out, uint16_t value) {
    out.resize(out.size() + 2);
    Put16(out.data() + out.size() - 2, value);
}

void Append32(std::vector<unsigned char>& out, uint32_t value) {
    out.resize(out.size() + 4);
    Put32(out.data() + out.size() - 4, value);
}

uint64_t Even(uint64_t offset) { return offset + (offset & 1); }

bool IsText(ttag_t tag) {
    return StandardTagForm(tag) == EStandardForm::eText || PrivateTagType(tag) == TIFF_ASCII;
}

}  // namespace

// There is one entry per tag, so setting a tag again replaces its earlier value. The value offset
// stays 0 until LayOut assigns it.
void CTagWriter::Store(ttag_t tag, uint16_t type, uint32_t count, std::vector<unsigned char> bytes) {
    mEntries[static_cast<uint16_t>(tag)] = Entry{type, count, std::move(bytes), 0};
}

// The checks TIFFSetField makes on the values of these tags.
bool CTagWriter::IsAcceptable(ttag_t tag, uint32_t value) const {
    switch (tag) {
        case TIFFTAG_SAMPLESPERPIXEL:
        case TIFFTAG_ROWSPERSTRIP:
            return value != 0;
        case TIFFTAG_FILLORDER:
            return value == FILLORDER_MSB2LSB || value == FILLORDER_LSB2MSB;
        case TIFFTAG_PLANARCONFIG:
            return value == PLANARCONFIG_CONTIG || value == PLANARCONFIG_SEPARATE;
        case TIFFTAG_RESOLUTIONUNIT:
            return value >= RESUNIT_NONE && value <= RESUNIT_CENTIMETER;
        case TIFFTAG_ORIENTATION:
            return value >= ORIENTATION_TOPLEFT && value <= ORIENTATION_LEFTBOT;
        case TIFFTAG_COMPRESSION:
            // Only the schemes whose strips the frame writer encodes itself.
            return value == COMPRESSION_NONE || value == COMPRESSION_ADOBE_DEFLATE ||
                   value == COMPRESSION_ZSTD;
        case TIFFTAG_PREDICTOR:
            return value == PREDICTOR_NONE || value == PREDICTOR_HORIZONTAL;
        default:
            return true;
    }
}

// Chooses the stored type from the tag. For a tag that may be either, the value decides: 640 is
// stored as a SHORT and 70000 as a LONG. Anything that cannot be stored sets mRefused and leaves
// the entries unchanged, without an exception.
void CTagWriter::Set(ttag_t tag, uint32_t value) {
    const TIFFDataType privateType = PrivateTagType(tag);
    const EStandardForm form = StandardTagForm(tag);
    const bool standardNumber = form == EStandardForm::eShort || form == EStandardForm::eShortOrLong ||
                                form == EStandardForm::eShortPerSample;
    if (privateType != TIFF_SHORT && privateType != TIFF_LONG && !standardNumber) {
        mRefused = true;  // a tag this writer does not know, or one that holds no integer
        return;
    }
    const uint16_t type = privateType == TIFF_LONG || (form == EStandardForm::eShortOrLong && value > 0xFFFF)
                              ? TIFF_LONG
                              : TIFF_SHORT;
    // A SHORT keeps the low 16 bits, as libtiff does with the value it is handed.
    const uint32_t stored = type == TIFF_SHORT ? static_cast<uint16_t>(value) : value;
    // Tests the value as it will be stored, after the cut to 16 bits: 65536 samples per pixel
    // become 0 and are refused.
    if (!IsAcceptable(tag, stored)) {
        mRefused = true;
        return;
    }
    std::vector<unsigned char> bytes;
    if (type == TIFF_SHORT) {
        Append16(bytes, static_cast<uint16_t>(stored));
    } else {
        Append32(bytes, stored);
    }
    Store(tag, type, 1, std::move(bytes));
}

void CTagWriter::Set(ttag_t tag, float value) {
    if (PrivateTagType(tag) != TIFF_FLOAT) {
        mRefused = true;
        return;
    }
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    std::vector<unsigned char> bytes;
    Append32(bytes, bits);
    Store(tag, TIFF_FLOAT, 1, std::move(bytes));
}

// The limit is read at the time of the call, so SamplesPerPixel has to be set first; until then it
// counts as 1. Nothing is stored unless every value passes.
void CTagWriter::SetShorts(ttag_t tag, const std::vector<uint16_t>& values) {
    // Only ExtraSamples is set this way: at most one per sample, each a known kind.
    bool acceptable = tag == TIFFTAG_EXTRASAMPLES && values.size() <= SamplesPerPixel();
    std::vector<unsigned char> bytes;
    for (const uint16_t value : values) {
        acceptable = acceptable && value <= EXTRASAMPLE_UNASSALPHA;
        Append16(bytes, value);
    }
    if (!acceptable) {
        mRefused = true;
        return;
    }
    Store(tag, TIFF_SHORT, static_cast<uint32_t>(values.size()), std::move(bytes));
}

// The count includes the NUL, which decides where the text goes: "abc" takes 4 bytes and fits
// inside its entry, while "abcd" takes 5 and is placed after the directory.
void CTagWriter::SetText(ttag_t tag, const std::string& text) {
    if (!IsText(tag)) {
        mRefused = true;
        return;
    }
    // Like libtiff, which takes a C string: the text ends at its first NUL, which is stored.
    const size_t length = std::strlen(text.c_str());
    std::vector<unsigned char> bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
    bytes.push_back(0);
    const auto count = static_cast<uint32_t>(bytes.size());
    Store(tag, TIFF_ASCII, count, std::move(bytes));
}

// Reads the value back from its stored little-endian bytes. When the tag is absent the result is
// 1, the default in TIFF.
uint32_t CTagWriter::SamplesPerPixel() const {
    const auto found = mEntries.find(TIFFTAG_SAMPLESPERPIXEL);
    return found == mEntries.end() ? 1u
                                   : uint32_t{found->second.bytes[0]} | uint32_t{found->second.bytes[1]} << 8;
}

bool CTagWriter::LayOut(uint32_t strips, uint16_t countType, uint64_t dataBytes, uint64_t& pixelOffset) {
    // BitsPerSample is stored once per sample.
    const auto bits = mEntries.find(TIFFTAG_BITSPERSAMPLE);
    // Done here and not in Set, so that BitsPerSample and SamplesPerPixel may be set in either
    // order. Only the first two bytes are taken as the value, which lets the same writer be laid
    // out again without multiplying the copies.
    if (bits != mEntries.end()) {
        const std::vector<unsigned char> one(bits->second.bytes.begin(), bits->second.bytes.begin() + 2);
        bits->second.count = SamplesPerPixel();
        bits->second.bytes.clear();
        for (uint32_t sample = 0; sample < bits->second.count; ++sample) {
            bits->second.bytes.insert(bits->second.bytes.end(), one.begin(), one.end());
        }
    }
    const size_t countSize = countType == TIFF_SHORT ? 2 : 4;
    // Both strip arrays are added zero-filled before any offset is computed, because the number of
    // entries and their sizes determine where everything else goes. BuildHead fills in the numbers
    // afterwards without changing a size.
    mEntries[TIFFTAG_STRIPOFFSETS] =
        Entry{TIFF_LONG, strips, std::vector<unsigned char>(4 * size_t{strips}), 0};
    mEntries[TIFFTAG_STRIPBYTECOUNTS] =
        Entry{countType, strips, std::vector<unsigned char>(countSize * strips), 0};

    // Values longer than 4 bytes follow the directory in tag order, each at an even offset.
    uint64_t offset = HEADER_BYTES + 2 + ENTRY_BYTES * mEntries.size() + 4;
    for (auto& tagged : mEntries) {
        Entry& entry = tagged.second;
        if (entry.bytes.size() > 4) {
            offset = Even(offset);
            entry.valueOffset = offset;
            offset += entry.bytes.size();
        }
    }
    // The strips start on a page boundary, so that the system copies whole pages between the file and
    // the caller's buffer.
    pixelOffset = (offset + PAGE_BYTES - 1) / PAGE_BYTES * PAGE_BYTES;
    return dataBytes <= LARGEST_CLASSIC_FILE - pixelOffset;
}

// Needs the offsets from LayOut and the numbers from BuildHead. The result is exactly pixelOffset
// bytes long, so the pixel data can follow it directly.
void CTagWriter::Serialise(uint64_t pixelOffset, std::vector<unsigned char>& head) const {
    head.clear();
    head.reserve(static_cast<size_t>(pixelOffset));
    head.insert(head.end(), {'I', 'I'});
    Append16(head, 42);
    Append32(head, static_cast<uint32_t>(HEADER_BYTES));
    Append16(head, static_cast<uint16_t>(mEntries.size()));
    for (const auto& [tag, entry] : mEntries) {
        Append16(head, tag);
        Append16(head, entry.type);
        Append32(head, entry.count);
        if (entry.bytes.size() > 4) {
            Append32(head, static_cast<uint32_t>(entry.valueOffset));
        } else {
            head.insert(head.end(), entry.bytes.begin(), entry.bytes.end());
            // Short values stand at the start of the 4-byte field and are filled up with zeros: a
            // SHORT of 1 becomes 01 00 00 00.
            head.resize(head.size() + 4 - entry.bytes.size(), 0);
        }
    }
    Append32(head, 0);  // no further directory
    for (const auto& tagged : mEntries) {
        const Entry& entry = tagged.second;
        if (entry.bytes.size() > 4) {
            // Growing to the recorded offset inserts the padding byte wherever LayOut rounded up
            // to an even position. Both loops visit the entries in the same order, so the offsets
            // only increase.
            head.resize(static_cast<size_t>(entry.valueOffset), 0);
            head.insert(head.end(), entry.bytes.begin(), entry.bytes.end());
        }
    }
    head.resize(static_cast<size_t>(pixelOffset), 0);
}

// Builds the head for strips of one row each, all of the same length. Without strips, offsets and
// byte counts are stored as zero, but the arrays keep their full size, so the layout is the same
// in both cases. On failure head is left untouched.
bool CTagWriter::BuildHead(uint32_t rows, uint64_t rowBytes, bool withStrips,
                           std::vector<unsigned char>& head, uint64_t& pixelOffset) {
    // Rows of up to 65535 bytes get 2-byte counts, which halves that array; the loop below must
    // write with the same width.
    const uint16_t countType = rowBytes <= 0xFFFF ? TIFF_SHORT : TIFF_LONG;
    if (!LayOut(rows, countType, rowBytes * rows, pixelOffset)) {
        return false;
    }
    // One entry per row: filled in place, as this runs for every frame written.
    unsigned char* stripOffsets = mEntries[TIFFTAG_STRIPOFFSETS].bytes.data();
    unsigned char* stripCounts = mEntries[TIFFTAG_STRIPBYTECOUNTS].bytes.data();
    const uint32_t count = withStrips ? static_cast<uint32_t>(rowBytes) : 0;
    // The offsets follow from the row number: with pixels at 4096 and rows of 1280 bytes, row 2
    // starts at 6656.
    for (uint32_t row = 0; row < rows; ++row) {
        Put32(stripOffsets + 4 * size_t{row},
              withStrips ? static_cast<uint32_t>(pixelOffset + row * rowBytes) : 0);
        if (countType == TIFF_SHORT) {
            Put16(stripCounts + 2 * size_t{row}, static_cast<uint16_t>(count));
        } else {
            Put32(stripCounts + 4 * size_t{row}, count);
        }
    }
    Serialise(pixelOffset, head);
    return true;
}

// Variant for strips of differing lengths, such as compressed ones. The byte counts are always
// LONG here, so no width has to be chosen.
bool CTagWriter::BuildHead(const std::vector<uint32_t>& stripBytes, std::vector<unsigned char>& head,
                           uint64_t& pixelOffset) {
    // Summed in 64 bits, since the total of many 32-bit lengths can exceed 32 bits and LayOut has
    // to see the real figure.
    uint64_t dataBytes = 0;
    for (const uint32_t bytes : stripBytes) {
        dataBytes += bytes;
    }
    if (stripBytes.size() > UINT32_MAX ||
        !LayOut(static_cast<uint32_t>(stripBytes.size()), TIFF_LONG, dataBytes, pixelOffset)) {
        return false;
    }
    unsigned char* stripOffsets = mEntries[TIFFTAG_STRIPOFFSETS].bytes.data();
    unsigned char* stripCounts = mEntries[TIFFTAG_STRIPBYTECOUNTS].bytes.data();
    // The strips lie back to back in the order given, without padding: lengths of 300 and 500 from
    // 4096 give the offsets 4096 and 4396. The caller has to write the data in that same order.
    uint64_t offset = pixelOffset;
    for (size_t strip = 0; strip < stripBytes.size(); ++strip) {
        Put32(stripOffsets + 4 * strip, static_cast<uint32_t>(offset));
        Put32(stripCounts + 4 * strip, stripBytes[strip]);
        offset += stripBytes[strip];
    }
    Serialise(pixelOffset, head);
    return true;
}

}  // namespace TiffTags
}  // namespace TovCommon
