// Feature-tracking records: writing one frame of key points and reconstructing raw recordings.
#include <TovCommon/FeaturesTrackingCiif.h>
#include <TovCommon/HexHelper.h>
#include <TovCommon/Logger.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>

#include "logging/LibraryLog.h"
#include "platform/BulkOutputSync.h"
#include "platform/RegularFile.h"

namespace TovCommon {

using FeaturesTracking::EFeatureType;
using FeaturesTracking::EOutputType;
using FeaturesTracking::ParsedData;
using FeaturesTracking::ParsedDataExtended;

// The frame writer steps through the caller's array by these sizes and copies each record as raw
// bytes. A field added to either struct, or different padding, would shift every record after the
// first, so the build stops instead.
static_assert(sizeof(ParsedData) == 84, "a key point is 84 bytes in the device's layout");
static_assert(sizeof(ParsedDataExtended) == 92, "an extended key point is 92 bytes in the device's layout");

// Before C++17 a static constexpr member needs a definition at namespace scope as soon as
// something binds a reference to it or takes its address; without these lines such a use would
// fail at link time.
constexpr unsigned int CFeaturesTrackingCiif::FORMAT_VERSION;
constexpr unsigned int CFeaturesTrackingCiif::DESCRIPTOR_SIZE;
constexpr size_t CFeaturesTrackingCiif::RAW_RECORD_SIZE;
constexpr size_t CFeaturesTrackingCiif::RAW_EXTENDED_RECORD_SIZE;
constexpr size_t CFeaturesTrackingCiif::RECONSTRUCTED_RECORD_SIZE;
constexpr unsigned int CFeaturesTrackingCiif::NO_EXTRA_VALUES;

namespace {

const std::string RECONSTRUCT = "CFeaturesTrackingCiif::ReconstructFrameFromRecordedData ";
// 2 to the power 14, so 1.5 becomes 24576.
constexpr float FIXED_POINT_SCALE = 16384.0f;  // 14 fraction bits

void LogError(const std::string& message) { Log(message, CLogger::eError); }

// Takes any 4-byte value, float or integer, through memcpy, which avoids reading it through a
// pointer of the wrong type. The bytes are passed on in memory order, so on a little-endian host
// the least significant one comes first.
void WriteHex32(std::ostream& output, const void* value) {
    unsigned char bytes[4];
    std::memcpy(bytes, value, sizeof(bytes));
    CHexHelper::outHexString(output, bytes, 4);
}

// Shared by the decimal record and by the "# " line of the hexadecimal one. It sets no number
// format itself: the caller must have chosen fixed notation and precision first. The text ends in
// a space so that a descriptor can follow directly.
void WriteDecimalFields(std::ostream& output, const ParsedData& record, unsigned int index,
                        unsigned int zeroValue, unsigned int extraValue1, unsigned int extraValue2) {
    output << "(" << record.X << "," << record.Y << "," << index << ") " << record.FloatValue << " "
           << record.ImageIndex << " " << record.IntValue << " " << zeroValue << " ";
    // extraValue2 alone marks whether extras exist; extraValue1 is not examined.
    if (extraValue2 != CFeaturesTrackingCiif::NO_EXTRA_VALUES) {
        output << extraValue1 << " " << extraValue2 << " ";
    }
}

// Advances the caller's pointer by 4, so successive calls lay fields end to end; the caller must
// provide the room. The bytes are copied unswapped, which gives little-endian output on a
// little-endian host.
void AppendLittleEndian32(unsigned char*& out, const void* value) {
    std::memcpy(out, value, 4);
    out += 4;
}

// X and Y in fixed point with 14 fraction bits, truncated toward zero; values beyond the 32-bit range
// saturate and NaN gives 0 instead of an undefined conversion.
int32_t ToFixedPoint(float value) {
    // The product is formed in double, where a float times a power of two of this size is exact,
    // so truncation is the only loss: -1.14 becomes -1, not -2.
    const double scaled = std::trunc(static_cast<double>(value) * FIXED_POINT_SCALE);
    if (std::isnan(scaled)) {
        return 0;
    }
    // The limits must be tested before the cast, because converting an out-of-range double to
    // int32_t is undefined. An input of 131072 scales to 2147483648, one above the maximum, and
    // returns 2147483647.
    if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (scaled <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(scaled);
}

// Checks that the header line starts with key (including its trailing space) and leaves the stream
// positioned at the value.
bool HasKey(std::istringstream& line, const char* key) { return !CHexHelper::expect(line, key, key); }

// Reads the next header line into line; true when it starts with key ("ImageWidth "), with line then
// positioned at the value.
bool NextLineHasKey(std::istream& input, const char* key, std::istringstream& line) {
    std::string text;
    GetLineWithin(input, text, MAX_RECORD_LINE_LENGTH);
    // Reading the last value of the previous line usually leaves the end-of-file flag set, and
    // str() does not reset it. Without clear() the reads from the new text would fail.
    line.clear();
    line.str(text);
    return HasKey(line, key);
}

// As NextLineHasKey, and logs the key (without its trailing space) when the line lacks it.
bool ExpectHeaderKey(std::istream& input, const std::string& key, std::istringstream& line) {
    // The key must not be empty, since the message below cuts off its last character.
    if (NextLineHasKey(input, key.c_str(), line)) {
        return true;
    }
    LogError(RECONSTRUCT + "failed to find " + key.substr(0, key.size() - 1) + " in header");
    return false;
}

}  // namespace

// Writes a single record without any header. The index and zeroValue come from the caller, not
// from the record, and the result reports the state of the stream, so a failure from an earlier
// write also gives false.
bool CFeaturesTrackingCiif::write(std::ostream& output, ECaptureMode captureMode, ParsedData& record,
                                  unsigned int index, unsigned int zeroValue, unsigned int extraValue1,
                                  unsigned int extraValue2) {
    const bool extras = extraValue2 != NO_EXTRA_VALUES;
    switch (captureMode) {
        case eDecimal:
            // These settings remain on the stream after the call. They affect only the
            // floating-point fields; the integers print as usual.
            output << std::fixed << std::setprecision(7);
            WriteDecimalFields(output, record, index, zeroValue, extraValue1, extraValue2);
            CHexHelper::outHexString(output, record.Descriptor, DESCRIPTOR_SIZE);
            output << "\n";
            break;
        case eHexadecimal:
            // Hexadecimal mode writes two lines per record: the values in decimal behind "# ",
            // then the same values as hex bytes followed by the descriptor.
            output << std::fixed << std::setprecision(7) << "# ";
            WriteDecimalFields(output, record, index, zeroValue, extraValue1, extraValue2);
            output << "\n(";
            WriteHex32(output, &record.X);
            output << ",";
            WriteHex32(output, &record.Y);
            // The index, and the image index further down, stay decimal even on the hex line.
            output << "," << index << ") ";
            WriteHex32(output, &record.FloatValue);
            output << " " << record.ImageIndex << " ";
            WriteHex32(output, &record.IntValue);
            output << " ";
            WriteHex32(output, &zeroValue);
            output << " ";
            if (extras) {
                WriteHex32(output, &extraValue1);
                output << " ";
                WriteHex32(output, &extraValue2);
                output << " ";
            }
            CHexHelper::outHexString(output, record.Descriptor, DESCRIPTOR_SIZE);
            output << "\n";
            break;
        case eBinary: {
            // Sized for the larger layout. Seven 4-byte fields put the descriptor at offset 28,
            // where the reconstruction expects it; the two extras move it to 36.
            unsigned char bytes[RAW_EXTENDED_RECORD_SIZE];
            unsigned char* out = bytes;
            AppendLittleEndian32(out, &record.X);
            AppendLittleEndian32(out, &record.Y);
            AppendLittleEndian32(out, &index);
            AppendLittleEndian32(out, &record.FloatValue);
            AppendLittleEndian32(out, &record.ImageIndex);
            AppendLittleEndian32(out, &record.IntValue);
            AppendLittleEndian32(out, &zeroValue);
            if (extras) {
                AppendLittleEndian32(out, &extraValue1);
                AppendLittleEndian32(out, &extraValue2);
            }
            std::memcpy(out, record.Descriptor, DESCRIPTOR_SIZE);
            out += DESCRIPTOR_SIZE;
            // The distance out has moved is the record's real length, so the unused end of the
            // buffer is not written when there are no extras.
            output.write(reinterpret_cast<const char*>(bytes), out - bytes);
            break;
        }
        // An unknown mode writes nothing to the stream.
        default:
            return false;
    }
    return !output.fail();
}

// Writes the header and then the selected records of one frame. A null record pointer is refused
// before the output is opened, even when totalCount is 0. The caller's array must hold totalCount
// records of the struct that outputType names.
bool CFeaturesTrackingCiif::write(EOutputType outputType, ECaptureMode captureMode, unsigned int totalCount,
                                  unsigned int firstCount, unsigned int secondCount,
                                  unsigned short imageWidth, unsigned short imageHeight,
                                  unsigned long long frameIndex, EFeatureType featureType,
                                  const void* records, const std::string& fileName,
                                  ERecordImage recordImage) {
    if (records == nullptr) {
        return false;
    }
    CAtomicOutputStream output(fileName);
    if (!output.Open()) {
        return false;
    }
    // The reconstruction reads these keys strictly in this order, so a key moved or inserted here
    // must change there too. KeyPoints lists the total, then the second count, then the first.
    output << "FormatVersion " << FORMAT_VERSION << "\n"
           << "OutputType " << static_cast<uint32_t>(outputType) << "\n"
           << "Encoding " << static_cast<uint32_t>(captureMode) << "\n"
           << "KeyPoints " << totalCount << " " << secondCount << " " << firstCount << "\n"
           << "DescriptorSize " << DESCRIPTOR_SIZE << "\n"
           << "ImageWidth " << imageWidth << "\n"
           << "ImageHeight " << imageHeight << "\n"
           << "FrameIndexForRecording " << frameIndex << "\n"
           << "FeatureType " << static_cast<uint32_t>(featureType) << "\n"
           << "####\n";

    size_t stride = 0;
    if (outputType == FeaturesTracking::eKeyPoints) {
        stride = sizeof(ParsedData);
    } else if (outputType == FeaturesTracking::eKeyPointsExtended) {
        stride = sizeof(ParsedDataExtended);
    } else {
        // The file still tells a reader why it holds no records.
        output << "Invalid output type " << static_cast<uint32_t>(outputType) << "\n";
        // The result of this commit is ignored, because the call reports failure either way.
        output.Commit(BulkOutputSync());
        return false;
    }

    const unsigned char* bytes = static_cast<const unsigned char*>(records);
    unsigned int index = 0;
    for (unsigned int i = 0; i < totalCount; ++i) {
        // Starts zeroed because a plain key point fills only the first part of it. This relies on
        // Data being the first member of the extended struct.
        ParsedDataExtended record{};
        std::memcpy(&record, bytes + i * stride, stride);
        // Any image index other than 0 counts as the second image.
        const bool firstImage = record.Data.ImageIndex == 0;
        const bool selected = recordImage == eRecordBothImages ||
                              (recordImage == eRecordFirstImage && firstImage) ||
                              (recordImage == eRecordSecondImage && !firstImage);
        if (!selected) {
            continue;
        }
        const bool extended = outputType == FeaturesTracking::eKeyPointsExtended;
        write(output, captureMode, record.Data, index, 0, extended ? record.ExtraValue1 : NO_EXTRA_VALUES,
              extended ? record.ExtraValue2 : NO_EXTRA_VALUES);
        // Counts written records only, so the indices have no gaps: with image indices 0, 1, 0 and
        // only the first image selected, the records at i = 0 and i = 2 get 0 and 1. The header
        // keeps the caller's counts whatever is skipped.
        ++index;
    }
    return output.Commit(BulkOutputSync());
}

bool CFeaturesTrackingCiif::ReconstructFrameFromRecordedData(
    const std::string& fileName, EOutputType& outputType, ECaptureMode& captureMode, unsigned int& totalCount,
    unsigned int& firstCount, unsigned int& secondCount, unsigned short& width, unsigned short& height,
    unsigned long long& frameIndex, EFeatureType& featureType, void* output) {
    // This form has no caller-given limit. The capacity passed on only keeps the byte offset of a
    // record from overflowing size_t, so output must have room for every record in the file.
    size_t recordsStored = 0;
    return ReconstructFrameFromRecordedData(
        fileName, outputType, captureMode, totalCount, firstCount, secondCount, width, height, frameIndex,
        featureType, output, std::numeric_limits<size_t>::max() / RECONSTRUCTED_RECORD_SIZE, recordsStored);
}

// Parses the header line by line, then converts binary records until the file ends. The reference
// parameters are filled as their lines are read, so after a false return some may already hold new
// values. When the area is too small, recordsStored equals capacity and those records are already
// in output.
bool CFeaturesTrackingCiif::ReconstructFrameFromRecordedData(
    const std::string& fileName, EOutputType& outputType, ECaptureMode& captureMode, unsigned int& totalCount,
    unsigned int& firstCount, unsigned int& secondCount, unsigned short& width, unsigned short& height,
    unsigned long long& frameIndex, EFeatureType& featureType, void* output, size_t capacity,
    size_t& recordsStored) {
    recordsStored = 0;
    std::ifstream input;
    // A path that fails this check leaves the stream closed and is therefore reported like a file
    // that could not be opened.
    if (IsRegularFile(fileName)) {
        input.open(fileName, std::ios::in | std::ios::binary);
    }
    if (!input.is_open()) {
        LogError(RECONSTRUCT + "Could not open " + fileName);
        return false;
    }
    Log(RECONSTRUCT + "Opened " + fileName, CLogger::eDebug);

    std::istringstream line;
    if (!ExpectHeaderKey(input, "FormatVersion ", line)) {
        return false;
    }
    unsigned int version = 0;
    line >> version;
    if (version != FORMAT_VERSION) {
        LogError("CIIF File format version mismatch. Expected " + std::to_string(FORMAT_VERSION) + ", got " +
                 std::to_string(version));
        return false;
    }

    if (!ExpectHeaderKey(input, "OutputType ", line)) {
        return false;
    }
    uint32_t value = 0;
    line >> value;
    outputType = static_cast<EOutputType>(value);
    // Extended records carry two more values before the descriptor, which the fixed offsets used
    // below do not allow for.
    if (outputType != FeaturesTracking::eKeyPoints) {
        LogError(RECONSTRUCT + "CIIF file OutputType is " + std::to_string(value) + " is not supported\n");
        return false;
    }

    if (!ExpectHeaderKey(input, "Encoding ", line)) {
        return false;
    }
    // Reset because a line that ends right after its key leaves the variable untouched; the output
    // type would then be taken for the encoding.
    value = 0;
    line >> value;
    captureMode = static_cast<ECaptureMode>(value);
    if (captureMode != eBinary) {
        LogError("CIIF file Encoding (" + std::to_string(value) + ") not supported\n");
        return false;
    }

    if (!ExpectHeaderKey(input, "KeyPoints ", line)) {
        return false;
    }
    line >> totalCount >> secondCount >> firstCount;
    // The sum is widened to 64 bits so that it cannot wrap: 4294967295 + 2 would be 1 in 32 bits
    // and match a total of 1.
    if (static_cast<unsigned long long>(totalCount) !=
        static_cast<unsigned long long>(secondCount) + firstCount) {
        LogError("CIIF file num keypoints mismatch (" + std::to_string(totalCount) +
                 " != " + std::to_string(secondCount) + " + " + std::to_string(firstCount) + ")\n");
        return false;
    }

    if (!ExpectHeaderKey(input, "DescriptorSize ", line)) {
        return false;
    }
    unsigned int descriptorSize = 0;
    line >> descriptorSize;
    // The reconstructed records have room for exactly the writer's descriptor; any other size would
    // make them larger than the caller's area was sized for.
    if (descriptorSize != DESCRIPTOR_SIZE) {
        LogError(RECONSTRUCT + "DescriptorSize " + std::to_string(descriptorSize) +
                 " is not supported (expected " + std::to_string(DESCRIPTOR_SIZE) + ")");
        return false;
    }

    if (!NextLineHasKey(input, "ImageWidth ", line)) {
        return false;  // the one key whose absence is not logged
    }
    line >> width;

    if (!ExpectHeaderKey(input, "ImageHeight ", line)) {
        return false;
    }
    line >> height;

    if (!ExpectHeaderKey(input, "FrameIndexForRecording ", line)) {
        return false;
    }
    line >> frameIndex;

    if (!ExpectHeaderKey(input, "FeatureType ", line)) {
        return false;
    }
    value = 0;
    line >> value;
    featureType = static_cast<EFeatureType>(value);

    std::string separator;
    // Consumes the "####" line so that the next byte is the first record's; its text is not
    // compared.
    GetLineWithin(input, separator, MAX_RECORD_LINE_LENGTH);

    unsigned char* out = static_cast<unsigned char*>(output);
    unsigned char raw[RAW_RECORD_SIZE];
    // The end of the file ends the loop, not totalCount. A last piece shorter than a full record
    // makes the read fail and is dropped, and the call still returns true.
    while (input.read(reinterpret_cast<char*>(raw), sizeof(raw))) {
        // Tested only after another full record has been read, so a file with exactly capacity
        // records succeeds.
        if (recordsStored == capacity) {
            LogError(RECONSTRUCT + "the file holds more records than the output area (" +
                     std::to_string(capacity) + ")");
            return false;
        }
        float x;
        float y;
        uint32_t floatBits;
        uint32_t imageIndex;
        uint32_t intValue;
        std::memcpy(&x, raw + 0, 4);
        std::memcpy(&y, raw + 4, 4);
        // Offsets 8 and 24, the written index and zeroValue, are skipped. The float at 12 is kept
        // as bits because it is passed on unchanged.
        std::memcpy(&floatBits, raw + 12, 4);
        std::memcpy(&imageIndex, raw + 16, 4);
        std::memcpy(&intValue, raw + 20, 4);
        const int32_t fixedX = ToFixedPoint(x);
        const int32_t fixedY = ToFixedPoint(y);
        const uint32_t secondImage = imageIndex != 0 ? 1 : 0;

        // The descriptor moves to the front, followed by five 4-byte values: X and Y in fixed
        // point, the float bits, the integer and a 0 or 1 for the image. memcpy lets output have
        // any alignment.
        unsigned char* record = out + recordsStored * RECONSTRUCTED_RECORD_SIZE;
        std::memcpy(record, raw + 28, DESCRIPTOR_SIZE);
        std::memcpy(record + DESCRIPTOR_SIZE, &fixedX, 4);
        std::memcpy(record + DESCRIPTOR_SIZE + 4, &fixedY, 4);
        std::memcpy(record + DESCRIPTOR_SIZE + 8, &floatBits, 4);
        std::memcpy(record + DESCRIPTOR_SIZE + 12, &intValue, 4);
        std::memcpy(record + DESCRIPTOR_SIZE + 16, &secondImage, 4);
        ++recordsStored;
    }
    return true;
}

}  // namespace TovCommon
