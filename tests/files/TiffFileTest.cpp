#include <TovCommon/TiffFile.h>
#include <dlfcn.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FilesTestSupport.h"
#include "ScratchFolder.h"

using TovCommon::CTiffFile;

namespace {

using Format = CTiffFile::ETiffFormat;
using Meta = CTiffFile::CMetaData;
using TovCommonTest::FullMeta;

std::vector<unsigned char> Pattern(size_t size, unsigned seed = 0) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 37 + 11 + seed * 101 + (i >> 8));
    }
    return bytes;
}

std::vector<unsigned char> Bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

// --- An independent reader of classic little-endian TIFF directories, to check what is on disk. -------

struct Entry {
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<unsigned char> value;  // count values of the entry's type, as stored

    uint32_t UInt(size_t index = 0) const {
        if (type == TIFF_SHORT) {
            return static_cast<uint32_t>(value.at(2 * index) | value.at(2 * index + 1) << 8);
        }
        uint32_t result = 0;
        std::memcpy(&result, &value.at(4 * index), 4);
        return result;
    }
    float Float() const {
        float result = 0;
        std::memcpy(&result, value.data(), 4);
        return result;
    }
    std::string Text() const { return std::string(value.begin(), value.end()).c_str(); }
};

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

uint32_t Le32(const std::string& bytes, size_t at) {
    if (at + 4 > bytes.size()) {
        throw std::out_of_range("TIFF offset beyond the file");
    }
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}
uint16_t Le16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                 static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

std::map<uint16_t, Entry> ParseDirectory(const std::string& file) {
    if (file.size() < 8 || file.compare(0, 4, std::string("II*\0", 4)) != 0) {
        throw std::runtime_error("not a classic little-endian TIFF");
    }
    const uint32_t directory = Le32(file, 4);
    const uint16_t count = Le16(file, directory);
    std::map<uint16_t, Entry> entries;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t at = directory + 2 + 12u * i;
        Entry entry;
        entry.type = Le16(file, at + 2);
        entry.count = Le32(file, at + 4);
        const size_t size = TypeSize(entry.type) * entry.count;
        const size_t valueAt = size <= 4 ? at + 8 : Le32(file, at + 8);
        const std::string value = file.substr(valueAt, size);
        entry.value.assign(value.begin(), value.end());
        entries[Le16(file, at)] = entry;
    }
    return entries;
}

// --- A builder of small TIFF files with chosen tags, for files this library would never write. ----------

class CTiffBuilder {
public:
    CTiffBuilder& Short(uint16_t tag, std::vector<uint16_t> values) {
        std::string bytes;
        for (uint16_t v : values) {
            bytes.push_back(static_cast<char>(v & 0xFF));
            bytes.push_back(static_cast<char>(v >> 8));
        }
        return Set(tag, TIFF_SHORT, static_cast<uint32_t>(values.size()), bytes);
    }
    CTiffBuilder& Long(uint16_t tag, uint32_t value) {
        return Set(tag, TIFF_LONG, 1, std::string(reinterpret_cast<const char*>(&value), 4));
    }
    CTiffBuilder& Float(uint16_t tag, float value) {
        return Set(tag, TIFF_FLOAT, 1, std::string(reinterpret_cast<const char*>(&value), 4));
    }
    CTiffBuilder& Ascii(uint16_t tag, const std::string& text) {
        return Set(tag, TIFF_ASCII, static_cast<uint32_t>(text.size() + 1), text + '\0');
    }
    CTiffBuilder& Remove(uint16_t tag) {
        mEntries.erase(tag);
        return *this;
    }
    // An uncompressed raster of one row per strip; reversed puts the strips into the file bottom row first.
    CTiffBuilder& Raster(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits,
                         uint16_t photometric, const std::vector<unsigned char>& pixels,
                         bool reversed = false) {
        mWidth = width;
        mHeight = height;
        mPixels = pixels;
        mReversed = reversed;
        Long(TIFFTAG_IMAGEWIDTH, width).Long(TIFFTAG_IMAGELENGTH, height);
        Short(TIFFTAG_BITSPERSAMPLE, std::vector<uint16_t>(samples, bits));
        Short(TIFFTAG_PHOTOMETRIC, {photometric}).Short(TIFFTAG_SAMPLESPERPIXEL, {samples});
        Short(TIFFTAG_COMPRESSION, {COMPRESSION_NONE}).Long(TIFFTAG_ROWSPERSTRIP, 1);
        return *this;
    }

    std::string Build() {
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
        if (file.size() % 2) {
            file.push_back('\0');
        }
        const uint32_t directory = static_cast<uint32_t>(file.size());
        std::memcpy(&file[4], &directory, 4);
        std::string extra;
        const size_t extraAt = directory + 2 + 12 * mEntries.size() + 4;
        file.push_back(static_cast<char>(mEntries.size() & 0xFF));
        file.push_back(static_cast<char>(mEntries.size() >> 8));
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
        file.append(4, '\0');
        return file + extra;
    }

private:
    struct Raw {
        uint16_t type;
        uint32_t count;
        std::string bytes;
    };
    CTiffBuilder& Set(uint16_t tag, uint16_t type, uint32_t count, const std::string& bytes) {
        mEntries[tag] = Raw{type, count, bytes};
        return *this;
    }

    std::map<uint16_t, Raw> mEntries;
    std::vector<unsigned char> mPixels;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    bool mReversed = false;
};

// --- Results of the readers in one place. ---------------------------------------------------------------

struct ReadResult {
    int status = -1;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int bytesPerPixel = 0;
    Format format = CTiffFile::eEmpty;
    Meta meta;
    std::vector<unsigned char> pixels;
};

// Read with a null buffer: the library allocates, the test frees with delete[].
ReadResult ReadAllocating(const std::string& path) {
    ReadResult result;
    unsigned char* buffer = nullptr;
    result.status = CTiffFile::Read(path, buffer, result.width, result.height, result.bytesPerPixel,
                                    result.format, result.meta);
    std::unique_ptr<unsigned char[]> owned(buffer);
    if (result.status == 0 && buffer != nullptr && result.format != CTiffFile::eDeprecatedRaw) {
        result.pixels.assign(buffer, buffer + size_t(result.width) * result.height * result.bytesPerPixel);
    }
    return result;
}

// ReadHeader, then ReadData into a buffer of exactly the reported size with guard bytes after it.
ReadResult ReadIntoCallerBuffer(const std::string& path) {
    ReadResult result;
    result.status = CTiffFile::ReadHeader(path, result.width, result.height, result.bytesPerPixel,
                                          result.format, result.meta);
    if (result.status != 0) {
        return result;
    }
    const size_t size = size_t(result.width) * result.height * result.bytesPerPixel;
    std::vector<unsigned char> storage(size + 16, 0xA5);
    unsigned char* buffer = storage.data();
    result.status = CTiffFile::ReadData(path, buffer, result.width, result.height, result.bytesPerPixel);
    EXPECT_EQ(buffer, storage.data()) << "a caller's buffer is kept";
    EXPECT_EQ(std::vector<unsigned char>(storage.end() - 16, storage.end()),
              std::vector<unsigned char>(16, 0xA5))
        << "ReadData wrote past the frame";
    result.pixels.assign(storage.begin(), storage.begin() + static_cast<long>(size));
    return result;
}

// Every attribute compared; VendorName is expected as the reader reports it.
void ExpectSameMeta(const Meta& expected, const Meta& actual) {
#define TOV_EXPECT_ATTRIBUTE(name)                                \
    EXPECT_EQ(expected.name.mValue, actual.name.mValue) << #name; \
    EXPECT_EQ(expected.name.mDefaultValue, actual.name.mDefaultValue) << #name
    TOV_EXPECT_ATTRIBUTE(SensorID);
    TOV_EXPECT_ATTRIBUTE(SensorNumber);
    TOV_EXPECT_ATTRIBUTE(FirstSensorNumber);
    TOV_EXPECT_ATTRIBUTE(SensorName);
    TOV_EXPECT_ATTRIBUTE(CalibrationRevision);
    TOV_EXPECT_ATTRIBUTE(Resolution);
    TOV_EXPECT_ATTRIBUTE(Interleaved);
    TOV_EXPECT_ATTRIBUTE(AdditionalData);
    TOV_EXPECT_ATTRIBUTE(SensorModel);
    TOV_EXPECT_ATTRIBUTE(HWType);
    TOV_EXPECT_ATTRIBUTE(DisparityOffset);
    TOV_EXPECT_ATTRIBUTE(FrameIndex);
    TOV_EXPECT_ATTRIBUTE(Timestamp);
    TOV_EXPECT_ATTRIBUTE(MinDisparity);
    TOV_EXPECT_ATTRIBUTE(MaxDisparity);
    TOV_EXPECT_ATTRIBUTE(AnalogGain);
    TOV_EXPECT_ATTRIBUTE(DigitalGain);
    TOV_EXPECT_ATTRIBUTE(ISPGain);
    TOV_EXPECT_ATTRIBUTE(Exposure);
    TOV_EXPECT_ATTRIBUTE(ProjectorType);
    TOV_EXPECT_ATTRIBUTE(OpticalFocalLenLeft);
    TOV_EXPECT_ATTRIBUTE(OpticalFocalLenRight);
    TOV_EXPECT_ATTRIBUTE(OpticalCenterLeft);
    TOV_EXPECT_ATTRIBUTE(OpticalCenterRight);
    TOV_EXPECT_ATTRIBUTE(OpticalBaseline);
    TOV_EXPECT_ATTRIBUTE(CalibrationTemperature);
    TOV_EXPECT_ATTRIBUTE(DepthScale);
    TOV_EXPECT_ATTRIBUTE(DepthPosition);
    TOV_EXPECT_ATTRIBUTE(VendorName);
    TOV_EXPECT_ATTRIBUTE(DepthRegistrationType);
#undef TOV_EXPECT_ATTRIBUTE
}

class CTiffFileWrite : public TovCommonTest::ScratchFolderTest {
protected:
    // Writes a 16x8 frame (or the given size) and returns the file's path.
    std::string WriteFrame(Format format, const Meta& meta = Meta(), unsigned width = 16,
                           unsigned height = 8) {
        mPixels = Pattern(size_t(width) * height * CTiffFile::BytesPerPixels(format), format);
        const std::string path = PathOf("frame.tif");
        EXPECT_EQ(0, CTiffFile::Write(path, mPixels.data(), width, height, format, meta, ~0UL, ""));
        return path;
    }
    std::vector<unsigned char> mPixels;
};

// --- Tables ----------------------------------------------------------------------------------------------

struct FormatCase {
    Format format;
    unsigned bytesPerPixel;
    const char* name;
};

const FormatCase FORMATS[] = {
    {CTiffFile::eEmpty, 0, "Empty"},
    {CTiffFile::eDepth, 2, "Depth"},
    {CTiffFile::eBGR, 3, "BGR"},
    {CTiffFile::eBGRA, 4, "BGRA"},
    {CTiffFile::eDisparity, 2, "Disparity"},
    {CTiffFile::eRGB565, 2, "RGB565"},
    {CTiffFile::eReserved6, 2, ""},
    {CTiffFile::eRGBA, 4, "RGBA"},
    {CTiffFile::eDepthWithConfidence, 2, "DepthWithConfidence"},
    {CTiffFile::ePointCloud, 4, "PointCloud"},
    {CTiffFile::eYUV422, 2, "YUV422"},
    {CTiffFile::eReserved11, 4, ""},
    {CTiffFile::eReserved12, 4, ""},
    {CTiffFile::eRGB, 3, "RGB"},
    {CTiffFile::eYUV422_B0, 2, "YUV422_B0"},
    {CTiffFile::eYUV, 2, "YUV"},
    {CTiffFile::eY, 2, "Y"},
    {CTiffFile::eUnpackedYUV, 3, "UnpackedYUV"},
    {CTiffFile::eYUVFloat, 12, "YUVFloat"},
    {CTiffFile::eBayerGRBG, 2, "BayerGRBG"},
    {CTiffFile::eBayerRGGB, 2, "BayerRGGB"},
    {CTiffFile::eBayerBGGR, 2, "BayerBGGR"},
    {CTiffFile::eBayerGBRG, 2, "BayerGBRG"},
    {CTiffFile::eDepthA0, 2, "DepthA0"},
    {CTiffFile::eDepthB0, 2, "DepthB0"},
    {CTiffFile::eY8, 1, "Y8"},
    {CTiffFile::eDeprecatedRaw, 0, ""},
    {CTiffFile::eUnknownFormat, 0, ""},
    {CTiffFile::eY10MSB, 2, "eY10MSB"},
    {CTiffFile::eYUV_10B, 3, "eYUV_10B"},
    {CTiffFile::eRAW8, 1, "eRAW8"},
};

std::string FormatCaseName(const ::testing::TestParamInfo<FormatCase>& info) {
    return "Format" + std::to_string(static_cast<unsigned>(info.param.format));
}

class CTiffFileFormats : public CTiffFileWrite, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(CTiffFileFormats, BytesPerPixelAndNameFollowTheTable) {
    EXPECT_EQ(GetParam().bytesPerPixel, CTiffFile::BytesPerPixels(GetParam().format));
    EXPECT_EQ(GetParam().name, CTiffFile::FormatName(GetParam().format));
}

TEST_P(CTiffFileFormats, FrameReadsBackWithTheSameBytesFormatAndDescription) {
    const Format format = GetParam().format;
    const std::string path = WriteFrame(format, FullMeta());

    // eUnknownFormat asks the reader to size pixels from the raster, which holds one zero byte per pixel.
    const bool unknown = format == CTiffFile::eUnknownFormat;
    const std::vector<unsigned char> expected = unknown ? std::vector<unsigned char>(16 * 8, 0) : mPixels;
    for (const ReadResult& result : {ReadAllocating(path), ReadIntoCallerBuffer(path)}) {
        ASSERT_EQ(0, result.status);
        EXPECT_EQ(16u, result.width);
        EXPECT_EQ(8u, result.height);
        EXPECT_EQ(format, result.format);
        EXPECT_EQ(unknown ? 1u : GetParam().bytesPerPixel, result.bytesPerPixel);
        EXPECT_EQ(expected, result.pixels);
    }
    const auto tags = ParseDirectory(ReadFile(path));
    EXPECT_EQ(GetParam().name, tags.at(TIFFTAG_IMAGEDESCRIPTION).Text());
    EXPECT_EQ(static_cast<uint32_t>(format), tags.at(5006).UInt());
}

INSTANTIATE_TEST_SUITE_P(AllFormats, CTiffFileFormats, ::testing::ValuesIn(FORMATS), FormatCaseName);

TEST(CTiffFile, FormatsOutsideTheTableHaveNoSizeOrName) {
    for (uint32_t value : {14u, 16u, 99u, 111u, 202u, 303u, 0xFFFFFFFFu}) {
        EXPECT_EQ(0u, CTiffFile::BytesPerPixels(static_cast<Format>(value))) << value;
        EXPECT_EQ("", CTiffFile::FormatName(static_cast<Format>(value))) << value;
    }
}

TEST(CTiffFile, DeprecatedRawNamesNeedTheExactExtensionAfterTheLastDot) {
    const std::pair<const char*, bool> cases[] = {
        {"frame.raw", true}, {"a.b/frame.raw", true},  {".raw", true},        {"frame.RAW", false},
        {"raw", false},      {"frame.raw.tif", false}, {"frame.raws", false}, {"frameraw", false},
        {"", false},         {"frame.", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(expected, CTiffFile::IsDeprecatedRawFile(name)) << name;
    }
}

TEST(CTiffFile, DefaultMetaDataHasNothingSet) {
    const Meta meta;
    EXPECT_FALSE(meta.SensorID.IsSet());
    EXPECT_FALSE(meta.SensorNumber.IsSet());
    EXPECT_FALSE(meta.Timestamp.IsSet());
    EXPECT_FALSE(meta.OpticalCenterRight.IsSet());
    EXPECT_EQ(0xFFFFu, meta.FirstSensorNumber.mDefaultValue);
    EXPECT_EQ(0x7FFF, meta.CalibrationRevision.mDefaultValue);
    EXPECT_EQ(CTiffFile::eHWTypeUnknown, meta.HWType.mValue);
    EXPECT_EQ(~uint64_t(0), meta.Timestamp.mValue);
    EXPECT_EQ(3.4028234663852886e38, meta.OpticalBaseline.mDefaultValue);
    Meta changed;
    changed.SensorNumber.mValue.second = 5;
    EXPECT_TRUE(changed.SensorNumber.IsSet()) << "one component of a pair is enough";
}

// --- Writing ---------------------------------------------------------------------------------------------

TEST_F(CTiffFileWrite, FullMetaDataRoundTrips) {
    const Meta meta = FullMeta();
    const ReadResult result = ReadAllocating(WriteFrame(CTiffFile::eDepth, meta));
    ASSERT_EQ(0, result.status);
    Meta expected = meta;
    expected.VendorName = std::string("Tovarix");
    ExpectSameMeta(expected, result.meta);
}

TEST_F(CTiffFileWrite, DefaultMetaDataWritesOnlyTheMandatoryPrivateTags) {
    const std::string path = WriteFrame(CTiffFile::eDepth);
    const auto tags = ParseDirectory(ReadFile(path));
    std::vector<uint16_t> privateTags;
    for (const auto& [tag, entry] : tags) {
        if (tag >= 5001 && tag <= 5045) {
            privateTags.push_back(tag);
        }
    }
    EXPECT_EQ((std::vector<uint16_t>{5006, 5022, 5039, 5040}), privateTags);
    EXPECT_EQ(16u, tags.at(5022).UInt());
    EXPECT_EQ(3.4028234663852886e38f, tags.at(5039).Float());
    EXPECT_EQ(3.4028234663852886e38f, tags.at(5040).Float());

    const ReadResult result = ReadAllocating(path);
    ASSERT_EQ(0, result.status);
    Meta expected;
    expected.VendorName = std::string("Tovarix");
    ExpectSameMeta(expected, result.meta);
}

TEST_F(CTiffFileWrite, StandardTagsDescribeAOneRowPerStripRaster) {
    const auto tags = ParseDirectory(ReadFile(WriteFrame(CTiffFile::eDepth)));
    EXPECT_EQ(16u, tags.at(TIFFTAG_IMAGEWIDTH).UInt());
    EXPECT_EQ(8u, tags.at(TIFFTAG_IMAGELENGTH).UInt());
    EXPECT_EQ(16u, tags.at(TIFFTAG_BITSPERSAMPLE).UInt());
    EXPECT_EQ(unsigned(COMPRESSION_NONE), tags.at(TIFFTAG_COMPRESSION).UInt());
    EXPECT_EQ(unsigned(PHOTOMETRIC_MINISBLACK), tags.at(TIFFTAG_PHOTOMETRIC).UInt());
    EXPECT_EQ(1u, tags.at(TIFFTAG_FILLORDER).UInt());
    EXPECT_EQ(1u, tags.at(TIFFTAG_ORIENTATION).UInt());
    EXPECT_EQ(1u, tags.at(TIFFTAG_SAMPLESPERPIXEL).UInt());
    EXPECT_EQ(1u, tags.at(TIFFTAG_ROWSPERSTRIP).UInt());
    EXPECT_EQ(8u, tags.at(TIFFTAG_STRIPOFFSETS).count);
    EXPECT_EQ(1u, tags.at(TIFFTAG_PLANARCONFIG).UInt());
    EXPECT_EQ(3u, tags.at(TIFFTAG_RESOLUTIONUNIT).UInt());
    EXPECT_EQ("Tovarix", tags.at(TIFFTAG_ARTIST).Text());
    EXPECT_EQ(program_invocation_short_name, tags.at(TIFFTAG_SOFTWARE).Text());
}

TEST_F(CTiffFileWrite, TimestampIsSplitIntoHighAndLowWords) {
    Meta meta;
    meta.Timestamp = (uint64_t(1) << 32) | 2;
    const std::string path = WriteFrame(CTiffFile::eDepth, meta);
    const auto tags = ParseDirectory(ReadFile(path));
    EXPECT_EQ(1u, tags.at(5012).UInt());
    EXPECT_EQ(2u, tags.at(5013).UInt());
    EXPECT_EQ(meta.Timestamp.mValue, ReadAllocating(path).meta.Timestamp.mValue);
}

TEST_F(CTiffFileWrite, NegligibleGainsAndZeroExposuresAreNotWritten) {
    Meta meta;
    meta.AnalogGain = CTiffFile::FloatPair(0.0f, 1.1920929e-07f);
    meta.DigitalGain = CTiffFile::FloatPair(-1.0e-8f, 2.0f);
    meta.ISPGain = CTiffFile::FloatPair(1.2e-07f, 3.4028234663852886e38f);
    meta.Exposure = CTiffFile::UIntPair(0, 5);
    const std::string path = WriteFrame(CTiffFile::eDepth, meta);
    const auto tags = ParseDirectory(ReadFile(path));
    for (uint16_t absent : {5016, 5017, 5018, 5020, 5045}) {
        EXPECT_EQ(0u, tags.count(absent)) << absent;
    }
    EXPECT_EQ(2.0f, tags.at(5019).Float());
    EXPECT_EQ(1.2e-07f, tags.at(5044).Float());
    EXPECT_EQ(5u, tags.at(5021).UInt());

    const Meta read = ReadAllocating(path).meta;
    EXPECT_EQ(CTiffFile::FloatPair(3.4028234663852886e38f, 3.4028234663852886e38f), read.AnalogGain.mValue);
    EXPECT_EQ(CTiffFile::FloatPair(3.4028234663852886e38f, 2.0f), read.DigitalGain.mValue);
    EXPECT_EQ(CTiffFile::UIntPair(0xFFFFFFFF, 5), read.Exposure.mValue);
}

TEST_F(CTiffFileWrite, PairsWriteBothTagsWhenOneComponentIsSet) {
    Meta meta;
    meta.OpticalFocalLenLeft.mValue.second = 5.5;
    meta.SensorNumber.mValue.second = 7;
    const std::string path = WriteFrame(CTiffFile::eDepth, meta);
    const auto tags = ParseDirectory(ReadFile(path));
    EXPECT_EQ(3.4028234663852886e38f, tags.at(5023).Float());
    EXPECT_EQ(5.5f, tags.at(5024).Float());
    EXPECT_EQ(0u, tags.count(5036)) << "sensor numbers go per component";
    EXPECT_EQ(7u, tags.at(5037).UInt());
    const Meta read = ReadAllocating(path).meta;
    EXPECT_EQ(meta.OpticalFocalLenLeft.mValue, read.OpticalFocalLenLeft.mValue);
    EXPECT_EQ(meta.SensorNumber.mValue, read.SensorNumber.mValue);
}

TEST_F(CTiffFileWrite, OpticalValuesAreStoredInSinglePrecision) {
    Meta meta;
    meta.OpticalBaseline = 0.1;
    meta.OpticalCenterRight = CTiffFile::DoublePair(1.0 / 3.0, 2.0 / 3.0);
    const std::string path = WriteFrame(CTiffFile::eDepth, meta);
    const auto tags = ParseDirectory(ReadFile(path));
    EXPECT_EQ(float(1.0 / 3.0), tags.at(5040).Float()) << "right centre x is repeated in 5040";
    EXPECT_EQ(float(2.0 / 3.0), tags.at(5039).Float()) << "right centre y is repeated in 5039";
    const Meta read = ReadAllocating(path).meta;
    EXPECT_EQ(double(0.1f), read.OpticalBaseline.mValue);
    EXPECT_EQ(CTiffFile::DoublePair(float(1.0 / 3.0), float(2.0 / 3.0)), read.OpticalCenterRight.mValue);
}

TEST_F(CTiffFileWrite, NamesFollowTheFileNameRule) {
    const std::vector<unsigned char> pixels = Pattern(4 * 2 * 2);
    ASSERT_EQ(0,
              CTiffFile::Write(PathOf("out.tif"), pixels.data(), 4, 2, CTiffFile::eDepth, Meta(), 3, "_x"));
    EXPECT_TRUE(boost::filesystem::exists(PathOf("out.tif")));
    ASSERT_EQ(0, CTiffFile::Write(PathOf("out"), pixels.data(), 4, 2, CTiffFile::eDepth, Meta(), 3, ""));
    EXPECT_TRUE(boost::filesystem::exists(PathOf("out_3.tif")));
    ASSERT_EQ(0, CTiffFile::Write(PathOf("plain"), pixels.data(), 4, 2, CTiffFile::eDepth, Meta(), ~0UL, ""));
    EXPECT_TRUE(boost::filesystem::exists(PathOf("plain.tif")));
}

TEST_F(CTiffFileWrite, HeightZeroGivesADirectoryWithoutRows) {
    const std::vector<unsigned char> none;
    const std::string path = PathOf("empty.tif");
    ASSERT_EQ(0, CTiffFile::Write(path, none.data(), 16, 0, CTiffFile::eDepth, FullMeta(), ~0UL, ""));
    const auto tags = ParseDirectory(ReadFile(path));
    EXPECT_EQ(0u, tags.at(TIFFTAG_IMAGELENGTH).UInt());
    EXPECT_EQ(123456u, tags.at(5011).UInt());
    EXPECT_EQ(1u, tags.count(TIFFTAG_ARTIST));
}

TEST_F(CTiffFileWrite, UncreatableFileGivesOne) {
    const std::vector<unsigned char> pixels = Pattern(16 * 8 * 2);
    EXPECT_EQ(1, CTiffFile::Write(PathOf("missing/frame.tif"), pixels.data(), 16, 8, CTiffFile::eDepth,
                                  Meta(), ~0UL, ""));
    EXPECT_FALSE(boost::filesystem::exists(PathOf("missing")));
}

TEST_F(CTiffFileWrite, FailingDiskWriteGivesThree) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "/dev/full is not available";
    }
    boost::filesystem::create_symlink("/dev/full", PathOf("full.tif"));
    const std::vector<unsigned char> pixels = Pattern(16 * 8 * 2);
    EXPECT_EQ(
        3, CTiffFile::Write(PathOf("full.tif"), pixels.data(), 16, 8, CTiffFile::eDepth, Meta(), ~0UL, ""));
}

TEST_F(CTiffFileWrite, MissingPixelsAreAWriteFailureNotACrash) {
    EXPECT_EQ(3, CTiffFile::Write(PathOf("frame.tif"), nullptr, 16, 8, CTiffFile::eDepth, Meta(), ~0UL, ""));
}

TEST_F(CTiffFileWrite, OverwritesAnExistingLargerFile) {
    WriteFile("frame.tif", std::string(100000, 'x'));
    const std::string path = WriteFrame(CTiffFile::eY8);
    EXPECT_LT(ReadFile(path).size(), 10000u);
    EXPECT_EQ(mPixels, ReadAllocating(path).pixels);
}

// --- Other readers -----------------------------------------------------------------------------------------

// libtiff's own API, looked up at run time: the tests link only this library, which loads libtiff.
template <typename Function>
Function* Libtiff(const char* name) {
    auto* function = reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name));
    if (function == nullptr) {
        throw std::runtime_error(std::string("libtiff function not found: ") + name);
    }
    return function;
}

struct ForeignCase {
    Format format;
    uint16_t samples;
    uint16_t bits;
    uint16_t photometric;
};

TEST_F(CTiffFileWrite, LibtiffReadsFramesWithTheRightLayoutAndPixels) {
    const ForeignCase cases[] = {
        {CTiffFile::eDepth, 1, 16, PHOTOMETRIC_MINISBLACK},
        {CTiffFile::eY8, 1, 8, PHOTOMETRIC_MINISBLACK},
        {CTiffFile::eRGB, 3, 8, PHOTOMETRIC_RGB},
        {CTiffFile::eBGRA, 4, 8, PHOTOMETRIC_RGB},
        {CTiffFile::eYUVFloat, 12, 8, PHOTOMETRIC_MINISBLACK},
    };
    auto* open = Libtiff<decltype(TIFFOpen)>("TIFFOpen");
    auto* close = Libtiff<decltype(TIFFClose)>("TIFFClose");
    auto* getField = Libtiff<decltype(TIFFGetField)>("TIFFGetField");
    auto* scanlineSize = Libtiff<decltype(TIFFScanlineSize)>("TIFFScanlineSize");
    auto* readScanline = Libtiff<decltype(TIFFReadScanline)>("TIFFReadScanline");
    for (const ForeignCase& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.format));
        const std::string path = WriteFrame(c.format, FullMeta(), 5, 3);
        TIFF* tif = open(path.c_str(), "r");
        ASSERT_NE(nullptr, tif);
        uint32_t width = 0;
        uint32_t height = 0;
        uint16_t samples = 0;
        uint16_t bits = 0;
        uint16_t photometric = 0;
        EXPECT_EQ(1, getField(tif, TIFFTAG_IMAGEWIDTH, &width));
        EXPECT_EQ(1, getField(tif, TIFFTAG_IMAGELENGTH, &height));
        EXPECT_EQ(1, getField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples));
        EXPECT_EQ(1, getField(tif, TIFFTAG_BITSPERSAMPLE, &bits));
        EXPECT_EQ(1, getField(tif, TIFFTAG_PHOTOMETRIC, &photometric));
        EXPECT_EQ(5u, width);
        EXPECT_EQ(3u, height);
        EXPECT_EQ(c.samples, samples);
        EXPECT_EQ(c.bits, bits);
        EXPECT_EQ(c.photometric, photometric);
        const size_t rowBytes = 5 * CTiffFile::BytesPerPixels(c.format);
        ASSERT_EQ(static_cast<tmsize_t>(rowBytes), scanlineSize(tif));
        std::vector<unsigned char> pixels(rowBytes * 3);
        for (uint32_t row = 0; row < 3; ++row) {
            ASSERT_EQ(1, readScanline(tif, pixels.data() + row * rowBytes, row, 0));
        }
        EXPECT_EQ(mPixels, pixels);
        close(tif);
    }
}

// --- Reading
// -------------------------------------------------------------------------------------------------

class CTiffFileRead : public TovCommonTest::ScratchFolderTest {
protected:
    std::string Craft(CTiffBuilder& builder, const std::string& name = "crafted.tif") {
        return WriteFile(name, builder.Build());
    }
};

TEST_F(CTiffFileRead, MissingFileGivesOneAndLeavesTheOtherOutputsAlone) {
    unsigned width = 7;
    unsigned height = 7;
    unsigned bytesPerPixel = 7;
    Format format = CTiffFile::eRGB;
    Meta meta;
    meta.FrameIndex = 5u;
    EXPECT_EQ(1, CTiffFile::ReadHeader(PathOf("none.tif"), width, height, bytesPerPixel, format, meta));
    EXPECT_EQ(7u, width);
    EXPECT_EQ(7u, height);
    EXPECT_EQ(7u, bytesPerPixel);
    EXPECT_EQ(CTiffFile::eUnknownFormat, format);
    EXPECT_EQ(5u, meta.FrameIndex.mValue);
    unsigned char* buffer = nullptr;
    EXPECT_EQ(1, CTiffFile::ReadData(PathOf("none.tif"), buffer, 4, 4, 1));
    EXPECT_EQ(nullptr, buffer);
    EXPECT_EQ(1, ReadAllocating(PathOf("none.tif")).status);
}

TEST_F(CTiffFileRead, FolderOrNonTiffFileGivesOne) {
    boost::filesystem::create_directories(PathOf("folder.tif"));
    EXPECT_EQ(1, ReadAllocating(PathOf("folder.tif")).status);
    EXPECT_EQ(1, ReadAllocating(WriteFile("text.tif", "just some text, no TIFF")).status);
    EXPECT_EQ(1, ReadAllocating(WriteFile("empty.tif", "")).status);
}

TEST_F(CTiffFileRead, DeprecatedRawFileIsReadWhole) {
    const std::string contents = "\x01\x02\x03 headerless raw frame \xff";
    const std::string path = WriteFile("frame.raw", contents);

    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0;
    Format format = CTiffFile::eEmpty;
    Meta meta;
    meta.FrameIndex = 3u;
    ASSERT_EQ(0, CTiffFile::ReadHeader(path, width, height, bytesPerPixel, format, meta));
    EXPECT_EQ(CTiffFile::eDeprecatedRaw, format);
    EXPECT_EQ(0xFFFFFFFFu, width);
    EXPECT_EQ(0xFFFFFFFFu, height);
    EXPECT_EQ(0xFFFFFFFFu, bytesPerPixel);
    EXPECT_FALSE(meta.FrameIndex.IsSet());

    unsigned char* buffer = nullptr;
    ASSERT_EQ(0, CTiffFile::Read(path, buffer, width, height, bytesPerPixel, format, meta));
    std::unique_ptr<unsigned char[]> owned(buffer);
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(contents, std::string(reinterpret_cast<char*>(buffer), contents.size()));

    // A caller's buffer gets the bytes asked for; more than the file holds is a short read.
    std::vector<unsigned char> storage(8, 0);
    unsigned char* caller = storage.data();
    EXPECT_EQ(0, CTiffFile::ReadData(path, caller, 4, 1, 2));
    EXPECT_EQ(Bytes(contents.substr(0, 8)), storage);
    EXPECT_EQ(4, CTiffFile::ReadData(path, caller, 100, 1, 1));
    // Read cannot know how large a caller's buffer is for a frame of unknown size: nothing is written.
    EXPECT_EQ(4, CTiffFile::Read(path, caller, width, height, bytesPerPixel, format, meta));

    for (const char* name : {"frame.RAW", "raw"}) {
        EXPECT_EQ(1, ReadAllocating(WriteFile(name, contents)).status) << name;
    }
    EXPECT_EQ(1, ReadAllocating(PathOf("absent.raw")).status);
}

TEST_F(CTiffFileRead, ValuesOutOfRangeAreClamped) {
    CTiffBuilder builder;
    builder.Raster(2, 1, 1, 8, PHOTOMETRIC_MINISBLACK, {1, 2}).Short(5006, {CTiffFile::eY8});
    builder.Short(5004, {7}).Short(5005, {5}).Short(5022, {16}).Long(5033, 0x12345u);
    const ReadResult result = ReadAllocating(Craft(builder));
    ASSERT_EQ(0, result.status);
    EXPECT_EQ(TovCommon::eResolutionUnknown, result.meta.Resolution.mValue);
    EXPECT_EQ(CTiffFile::eInterleavedUnknown, result.meta.Interleaved.mValue);
    EXPECT_EQ(0x2345u, result.meta.CalibrationTemperature.mValue);
    EXPECT_FALSE(result.meta.VendorName.IsSet()) << "no Artist tag";
}

TEST_F(CTiffFileRead, OlderVersionsHideLaterTags) {
    struct VersionCase {
        int version;  // -1: no TiffVersionNumber tag
        bool gains;
        bool projector;
        bool registration;
        bool ispGains;
    };
    const VersionCase cases[] = {
        {-1, false, false, false, false}, {12, false, false, false, false}, {13, true, false, false, false},
        {14, true, true, false, false},   {15, true, true, true, false},    {16, true, true, true, true},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.version);
        CTiffBuilder builder;
        builder.Raster(2, 1, 1, 16, PHOTOMETRIC_MINISBLACK, {1, 2, 3, 4}).Short(5006, {CTiffFile::eDepth});
        if (c.version >= 0) {
            builder.Short(5022, {static_cast<uint16_t>(c.version)});
        }
        builder.Float(5016, 2.0f).Float(5019, 3.0f).Float(5044, 4.0f).Short(5042, {1}).Short(5043, {2});
        builder.Long(5011, 99);
        const Meta meta = ReadAllocating(Craft(builder)).meta;
        EXPECT_EQ(c.gains, meta.AnalogGain.IsSet());
        EXPECT_EQ(c.gains, meta.DigitalGain.IsSet());
        EXPECT_EQ(c.ispGains, meta.ISPGain.IsSet());
        EXPECT_EQ(c.projector, meta.ProjectorType.IsSet());
        EXPECT_EQ(c.registration, meta.DepthRegistrationType.IsSet());
        EXPECT_EQ(99u, meta.FrameIndex.mValue) << "ungated tags are always read";
    }
}

TEST_F(CTiffFileRead, HalfATimestampOrOpticalPairIsIgnored) {
    CTiffBuilder builder;
    builder.Raster(2, 1, 1, 8, PHOTOMETRIC_MINISBLACK, {1, 2}).Short(5006, {CTiffFile::eY8});
    builder.Long(5012, 1).Float(5023, 3.0f).Float(5029, 5.0f).Float(5030, 6.0f).Float(5040, 7.0f);
    const Meta meta = ReadAllocating(Craft(builder)).meta;
    EXPECT_FALSE(meta.Timestamp.IsSet());
    EXPECT_FALSE(meta.OpticalFocalLenLeft.IsSet());
    EXPECT_EQ(CTiffFile::DoublePair(5.0, 6.0), meta.OpticalCenterRight.mValue) << "5039 is missing";
}

TEST_F(CTiffFileRead, DistortionTagsOverrideTheRightOpticalCentre) {
    CTiffBuilder builder;
    builder.Raster(2, 1, 1, 8, PHOTOMETRIC_MINISBLACK, {1, 2}).Short(5006, {CTiffFile::eY8});
    builder.Float(5029, 5.0f).Float(5030, 6.0f).Float(5040, 7.0f).Float(5039, 8.0f);
    EXPECT_EQ(CTiffFile::DoublePair(7.0, 8.0), ReadAllocating(Craft(builder)).meta.OpticalCenterRight.mValue);
}

TEST_F(CTiffFileRead, ForeignRasters) {
    struct Case {
        const char* what;
        uint16_t samples;
        uint16_t bits;
        uint16_t photometric;
        const char* description;  // null: no ImageDescription
        int status;
        Format format;
        unsigned bytesPerPixel;
    };
    const Case cases[] = {
        {"RGB from another writer", 3, 8, PHOTOMETRIC_RGB, nullptr, 0, CTiffFile::eRGB, 3},
        {"RGB described as BGR", 3, 8, PHOTOMETRIC_RGB, "BGR", 0, CTiffFile::eBGR, 3},
        {"RGBA by description", 4, 8, PHOTOMETRIC_RGB, "RGBA", 0, CTiffFile::eRGBA, 4},
        {"four samples otherwise", 4, 8, PHOTOMETRIC_RGB, "photo", 0, CTiffFile::eBGRA, 4},
        {"16-bit RGB", 3, 16, PHOTOMETRIC_RGB, nullptr, 8, CTiffFile::eUnknownFormat, 6},
        {"grey 8-bit", 1, 8, PHOTOMETRIC_MINISBLACK, nullptr, 0, CTiffFile::eUnknownFormat, 1},
        {"grey 16-bit", 1, 16, PHOTOMETRIC_MINISWHITE, "Depth", 0, CTiffFile::eUnknownFormat, 2},
        {"grey with alpha", 2, 8, PHOTOMETRIC_MINISBLACK, nullptr, 0, CTiffFile::eUnknownFormat, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned pixelBytes = c.samples * c.bits / 8u;
        const std::vector<unsigned char> pixels = Pattern(3 * 2 * pixelBytes, c.samples);
        CTiffBuilder builder;
        builder.Raster(3, 2, c.samples, c.bits, c.photometric, pixels).Ascii(TIFFTAG_ARTIST, "Someone");
        if (c.samples == 2 || c.samples == 4) {
            builder.Short(TIFFTAG_EXTRASAMPLES, {EXTRASAMPLE_UNASSALPHA});
        }
        if (c.description != nullptr) {
            builder.Ascii(TIFFTAG_IMAGEDESCRIPTION, c.description);
        }
        const std::string path = Craft(builder);
        const ReadResult header = ReadIntoCallerBuffer(path);
        unsigned width = 0;
        unsigned height = 0;
        unsigned bytesPerPixel = 0;
        Format format = CTiffFile::eEmpty;
        Meta meta;
        EXPECT_EQ(c.status, CTiffFile::ReadHeader(path, width, height, bytesPerPixel, format, meta));
        EXPECT_EQ(c.format, format);
        EXPECT_EQ(c.bytesPerPixel, bytesPerPixel);
        EXPECT_EQ(c.status == 0 ? "Someone" : "", meta.VendorName.mValue) << "Artist only with status 0";
        if (c.status == 0) {
            EXPECT_EQ(pixels, ReadAllocating(path).pixels);
            EXPECT_EQ(pixels, header.pixels);
        } else {
            EXPECT_EQ(c.status, ReadAllocating(path).status);
        }
    }
}

TEST_F(CTiffFileRead, ScatteredStripsAreReadRowByRow) {
    const std::vector<unsigned char> pixels = Pattern(5 * 4 * 2);
    CTiffBuilder builder;
    builder.Raster(5, 4, 1, 16, PHOTOMETRIC_MINISBLACK, pixels, true).Short(5006, {CTiffFile::eDepth});
    const std::string path = Craft(builder);
    EXPECT_EQ(pixels, ReadAllocating(path).pixels);
    EXPECT_EQ(pixels, ReadIntoCallerBuffer(path).pixels);
}

TEST_F(CTiffFileRead, ScanlineOfADifferentSizeIsReadAfterTheHeader) {
    // Declared as depth (2 bytes per pixel) while the raster holds 8-bit samples: the frame is taken
    // from the bytes that follow the 8-byte file header, whatever they are.
    CTiffBuilder builder;
    builder.Raster(4, 4, 1, 8, PHOTOMETRIC_MINISBLACK, Pattern(4 * 4)).Short(5006, {CTiffFile::eDepth});
    const std::string path = Craft(builder);
    const ReadResult result = ReadAllocating(path);
    ASSERT_EQ(0, result.status);
    EXPECT_EQ(2u, result.bytesPerPixel);
    EXPECT_EQ(Bytes(ReadFile(path).substr(8, 4 * 4 * 2)), result.pixels);
    EXPECT_EQ(result.pixels, ReadIntoCallerBuffer(path).pixels);
}

TEST_F(CTiffFileRead, MissingPhotometricAndInputTypeOrBitsGiveFive) {
    CTiffBuilder noKind;
    noKind.Raster(2, 1, 1, 8, PHOTOMETRIC_MINISBLACK, {1, 2}).Remove(TIFFTAG_PHOTOMETRIC);
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0;
    Format format = CTiffFile::eEmpty;
    Meta meta;
    const int status = CTiffFile::ReadHeader(Craft(noKind), width, height, bytesPerPixel, format, meta);
    // libtiff may supply a photometric interpretation of its own for such a file.
    EXPECT_TRUE(status == 5 || status == 0) << status;
    EXPECT_EQ(2u, width);
    EXPECT_EQ(1u, height);

    CTiffBuilder noBits;
    noBits.Raster(2, 1, 1, 8, PHOTOMETRIC_MINISBLACK, {1, 2}).Remove(TIFFTAG_BITSPERSAMPLE);
    Meta bitsMeta;
    EXPECT_EQ(5, CTiffFile::ReadHeader(Craft(noBits, "nobits.tif"), width, height, bytesPerPixel, format,
                                       bitsMeta));
    EXPECT_EQ(CTiffFile::eUnknownFormat, format);
    EXPECT_EQ(0u, bytesPerPixel);
    EXPECT_EQ(5, ReadAllocating(PathOf("nobits.tif")).status);
}

TEST_F(CTiffFileRead, FrameLargerThanTheFileIsRefusedBeforeAllocating) {
    CTiffBuilder builder;
    builder.Raster(2, 1, 1, 8, PHOTOMETRIC_MINISBLACK, {1, 2}).Short(5006, {CTiffFile::eYUVFloat});
    builder.Long(TIFFTAG_IMAGEWIDTH, 0xFFFFFFFFu).Long(TIFFTAG_IMAGELENGTH, 0xFFFFFFFFu);
    const std::string path = Craft(builder);
    unsigned char* buffer = nullptr;
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0;
    Format format = CTiffFile::eEmpty;
    Meta meta;
    const int status = CTiffFile::Read(path, buffer, width, height, bytesPerPixel, format, meta);
    EXPECT_TRUE(status == 4 || status == 1) << status;
    EXPECT_EQ(nullptr, buffer);

    const std::string depth = PathOf("depth.tif");
    const std::vector<unsigned char> pixels = Pattern(16 * 8 * 2);
    ASSERT_EQ(0, CTiffFile::Write(depth, pixels.data(), 16, 8, CTiffFile::eDepth, Meta(), ~0UL, ""));
    for (const auto& size : {std::vector<unsigned>{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
                             std::vector<unsigned>{65536, 65536, 2}, std::vector<unsigned>{16, 9, 2000}}) {
        EXPECT_EQ(4, CTiffFile::ReadData(depth, buffer, size[0], size[1], size[2]));
        EXPECT_EQ(nullptr, buffer);
    }
}

TEST_F(CTiffFileRead, RowsBeyondTheEndOfTheFileGiveFour) {
    const std::vector<unsigned char> pixels = Pattern(64 * 64 * 2);
    CTiffBuilder builder;
    builder.Raster(64, 64, 1, 16, PHOTOMETRIC_MINISBLACK, pixels).Short(5006, {CTiffFile::eDepth});
    std::string file = builder.Build();
    // Every strip but the first now points far beyond the end of the file.
    const uint32_t directory = Le32(file, 4);
    for (uint16_t i = 0; i < Le16(file, directory); ++i) {
        const size_t at = directory + 2 + 12u * i;
        if (Le16(file, at) == TIFFTAG_STRIPOFFSETS) {
            const uint32_t values = Le32(file, at + 8);
            for (uint32_t row = 1; row < 64; ++row) {
                const uint32_t beyond = 0x7FFFFF00u;
                std::memcpy(&file[values + 4 * row], &beyond, 4);
            }
        }
    }
    const std::string path = WriteFile("cut.tif", file);
    std::vector<unsigned char> storage(64 * 64 * 2);
    unsigned char* buffer = storage.data();
    EXPECT_EQ(4, CTiffFile::ReadData(path, buffer, 64, 64, 2));
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + 128, storage.begin())) << "rows before the fault";
}

}  // namespace
