/*
 * Checks a library that stores camera frames as TIFF files with private tags for their metadata,
 * from writing them to reading them back. WriteFrame fills mPixels with a known pattern and writes
 * it, three helpers reduce the reading calls to one ReadResult, and the tests compare the two.
 * ParseTiffDirectory and libtiff look at the written bytes without going through the class under
 * test, while CTiffBuilder makes directories that the writer would not produce. Write compression
 * and write sync are process-wide, so a test that changes them has to put them back before the
 * next one runs.
 */
#include <TovCommon/AtomicWriter.h>
#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>
#include <tiffio.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FilesTestSupport.h"
#include "ScratchFolder.h"
#include "TiffDirectory.h"

// The suite's fixture takes the class's name, so the class itself goes by this alias here.
using TiffFile = TovCommon::CTiffFile;
using TovCommonTest::CTiffBuilder;
using TovCommonTest::ParseTiffDirectory;
using TovCommonTest::ReadLe16;
using TovCommonTest::ReadLe32;

namespace {

using Format = TiffFile::ETiffFormat;
using Meta = TiffFile::CMetaData;
using TovCommonTest::FullMeta;

// Gives repeatable bytes in which a misplaced row or block shows. Since 37 is odd, the bytes
// within a block of 256 are all different; adding i >> 8 shifts each further block so that it does
// not repeat the one before.
std::vector<unsigned char> Pattern(size_t size, unsigned seed = 0) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // Seed 0 gives 11 at index 0, 48 at index 1 and 12 at index 256; seed 1 starts at 112
        // instead. The cast keeps the low eight bits.
        bytes[i] = static_cast<unsigned char>(i * 37 + 11 + seed * 101 + (i >> 8));
    }
    return bytes;
}

std::vector<unsigned char> Bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

// --- Results of the readers in one place. ---------------------------------------------------------------

struct ReadResult {
    // Starts at -1 because 0 means success, so a result that was not filled in cannot pass for a
    // good read.
    int status = -1;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int bytesPerPixel = 0;
    Format format = TiffFile::eEmpty;
    Meta meta;
    std::vector<unsigned char> pixels;
};

// Read with a null buffer: the library allocates, the test frees with delete[].
ReadResult ReadAllocating(const std::string& path) {
    ReadResult result;
    unsigned char* buffer = nullptr;
    result.status = TiffFile::Read(path, buffer, result.width, result.height, result.bytesPerPixel,
                                   result.format, result.meta);
    std::unique_ptr<unsigned char[]> owned(buffer);
    // A deprecated raw file reports all three sizes as 0xFFFFFFFF, so their product says nothing
    // about the buffer and no pixels are copied; its test reads the buffer itself.
    if (result.status == 0 && buffer != nullptr && result.format != TiffFile::eDeprecatedRaw) {
        result.pixels.assign(buffer, buffer + size_t(result.width) * result.height * result.bytesPerPixel);
    }
    return result;
}

// ReadHeaderMapped; the pixels are copied out of the mapping when there is one (mapped tells).
ReadResult ReadMapped(const std::string& path, bool& mapped) {
    ReadResult result;
    TiffFile::CMappedPixels pixels;
    // The mapping ends with the local object at return, so the pixels have to be copied out before
    // then. The status can be 0 with nothing mapped.
    result.status = TiffFile::ReadHeaderMapped(path, result.width, result.height, result.bytesPerPixel,
                                               result.format, result.meta, pixels);
    mapped = pixels.IsMapped();
    if (mapped) {
        result.pixels.assign(pixels.Data(),
                             pixels.Data() + size_t(result.width) * result.height * result.bytesPerPixel);
    }
    return result;
}

// ReadHeader, then ReadData into a buffer of exactly the reported size with guard bytes after it.
ReadResult ReadIntoCallerBuffer(const std::string& path) {
    ReadResult result;
    result.status = TiffFile::ReadHeader(path, result.width, result.height, result.bytesPerPixel,
                                         result.format, result.meta);
    if (result.status != 0) {
        return result;
    }
    const size_t size = size_t(result.width) * result.height * result.bytesPerPixel;
    // The 16 bytes of 0xA5 after the frame reveal a write past its end. For the usual 16 x 8 depth
    // frame the reader is told 256 bytes and the vector holds 272.
    std::vector<unsigned char> storage(size + 16, 0xA5);
    unsigned char* buffer = storage.data();
    // This status replaces the one from ReadHeader, so callers see a failure of either step. The
    // pixels are copied even when it fails, so they mean something only with status 0.
    result.status = TiffFile::ReadData(path, buffer, result.width, result.height, result.bytesPerPixel);
    EXPECT_EQ(buffer, storage.data()) << "a caller's buffer is kept";
    EXPECT_EQ(std::vector<unsigned char>(storage.end() - 16, storage.end()),
              std::vector<unsigned char>(16, 0xA5))
        << "ReadData wrote past the frame";
    result.pixels.assign(storage.begin(), storage.begin() + static_cast<long>(size));
    return result;
}

// Every attribute compared; VendorName is expected as the reader reports it.
void ExpectSameMeta(const Meta& expected, const Meta& actual) {
// Comparing the default as well as the value catches an attribute that is unset on both sides but
// marked by a different default. The last line has no semicolon, as each use supplies it; the
// macro is two statements, so it must not follow an if without braces.
#define TOV_EXPECT_ATTRIBUTE(name)                                \
    EXPECT_EQ(expected.name.mValue, actual.name.mValue) << #name; \
    EXPECT_EQ(expected.name.mDefaultValue, actual.name.mDefaultValue) << #name
    // An attribute added to the metadata has to be listed here too; the round-trip tests would
    // otherwise pass without looking at it.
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

// --- Tables ----------------------------------------------------------------------------------------------

struct FormatCase {
    Format format;
    unsigned bytesPerPixel;
    const char* name;
};

// The reference for BytesPerPixels and FormatName, and the parameters of the table-driven tests.
// An empty name is an expected result: some formats have a size but no name, and eEmpty has a name
// but no size. A format missing from the table is missing from those round trips as well.
const FormatCase FORMATS[] = {
    {TiffFile::eEmpty, 0, "Empty"},
    {TiffFile::eDepth, 2, "Depth"},
    {TiffFile::eBGR, 3, "BGR"},
    {TiffFile::eBGRA, 4, "BGRA"},
    {TiffFile::eDisparity, 2, "Disparity"},
    {TiffFile::eRGB565, 2, "RGB565"},
    {TiffFile::eReserved6, 2, ""},
    {TiffFile::eRGBA, 4, "RGBA"},
    {TiffFile::eDepthWithConfidence, 2, "DepthWithConfidence"},
    {TiffFile::ePointCloud, 4, "PointCloud"},
    {TiffFile::eYUV422, 2, "YUV422"},
    {TiffFile::eReserved11, 4, ""},
    {TiffFile::eReserved12, 4, ""},
    {TiffFile::eRGB, 3, "RGB"},
    {TiffFile::eYUV422_B0, 2, "YUV422_B0"},
    {TiffFile::eYUV, 2, "YUV"},
    {TiffFile::eY, 2, "Y"},
    {TiffFile::eUnpackedYUV, 3, "UnpackedYUV"},
    {TiffFile::eYUVFloat, 12, "YUVFloat"},
    {TiffFile::eBayerGRBG, 2, "BayerGRBG"},
    {TiffFile::eBayerRGGB, 2, "BayerRGGB"},
    {TiffFile::eBayerBGGR, 2, "BayerBGGR"},
    {TiffFile::eBayerGBRG, 2, "BayerGBRG"},
    {TiffFile::eDepthA0, 2, "DepthA0"},
    {TiffFile::eDepthB0, 2, "DepthB0"},
    {TiffFile::eY8, 1, "Y8"},
    {TiffFile::eDeprecatedRaw, 0, ""},
    {TiffFile::eUnknownFormat, 0, ""},
    {TiffFile::eY10MSB, 2, "eY10MSB"},
    {TiffFile::eYUV_10B, 3, "eYUV_10B"},
    {TiffFile::eRAW8, 1, "eRAW8"},
};

// The number is used since several formats have no name and test names must be unique; eDepth,
// number 1, gives Format1.
std::string FormatCaseName(const ::testing::TestParamInfo<FormatCase>& info) {
    return "Format" + std::to_string(static_cast<unsigned>(info.param.format));
}

// Sets the process-wide write compression for the scope and restores uncompressed frames after it.
class CCompressionSetting {
public:
    // The setting is not tied to one file or object, hence the scope guard: a test that ends early
    // at an ASSERT would otherwise leave compression on for the tests after it.
    explicit CCompressionSetting(TiffFile::ECompression compression, int level = 0) {
        TiffFile::SetWriteCompression(compression, level);
    }
    // Goes back to eNone rather than to the earlier setting, so two guards must not be nested: the
    // inner one would switch the outer one's compression off.
    ~CCompressionSetting() { TiffFile::SetWriteCompression(TiffFile::ECompression::eNone); }
    CCompressionSetting(const CCompressionSetting&) = delete;
    CCompressionSetting& operator=(const CCompressionSetting&) = delete;
};

// Each compression Write offers, with the TIFF Compression it stores.
const std::pair<TiffFile::ECompression, unsigned> COMPRESSIONS[] = {
    {TiffFile::ECompression::eDeflate, COMPRESSION_ADOBE_DEFLATE},
    {TiffFile::ECompression::eZstd, COMPRESSION_ZSTD},
};

// Every test gets a scratch folder; the table-driven format tests also get their row of FORMATS.
class CTiffFile : public TovCommonTest::ScratchFolderTest, public ::testing::WithParamInterface<FormatCase> {
protected:
    // Writes a 16x8 frame (or the given size) and returns the file's path.
    std::string WriteFrame(Format format, const Meta& meta = Meta(), unsigned width = 16,
                           unsigned height = 8) {
        // The format number seeds the pattern, so frames of two formats differ. Formats of 0 bytes
        // per pixel get an empty vector, and Write is given whatever pointer that has.
        mPixels = Pattern(size_t(width) * height * TiffFile::BytesPerPixels(format), format);
        const std::string path = PathOf("frame.tif");
        // The file name is the same each time, so a second call in a test overwrites the first
        // frame and replaces mPixels. EXPECT is used because ASSERT returns without a value, which
        // a function returning a string cannot do.
        EXPECT_EQ(0, TiffFile::Write(path, mPixels.data(), width, height, format, meta, ~0UL, ""));
        return path;
    }
    std::string Craft(CTiffBuilder& builder, const std::string& name = "crafted.tif") {
        return WriteFile(name, builder.Build());
    }
    // The pixels of the last WriteFrame call, which the tests take as the expected bytes; a test
    // that writes another frame in between has to copy them first.
    std::vector<unsigned char> mPixels;
};

TEST_P(CTiffFile, BytesPerPixelAndNameFollowTheTable) {
    EXPECT_EQ(GetParam().bytesPerPixel, TiffFile::BytesPerPixels(GetParam().format));
    EXPECT_EQ(GetParam().name, TiffFile::FormatName(GetParam().format));
}

TEST_P(CTiffFile, FrameReadsBackWithTheSameBytesFormatAndDescription) {
    const Format format = GetParam().format;
    const std::string path = WriteFrame(format, FullMeta());

    // eUnknownFormat asks the reader to size pixels from the raster, which holds one zero byte per pixel.
    const bool unknown = format == TiffFile::eUnknownFormat;
    const std::vector<unsigned char> expected = unknown ? std::vector<unsigned char>(16 * 8, 0) : mPixels;
    for (const ReadResult& result : {ReadAllocating(path), ReadIntoCallerBuffer(path)}) {
        ASSERT_EQ(0, result.status);
        EXPECT_EQ(16u, result.width);
        EXPECT_EQ(8u, result.height);
        EXPECT_EQ(format, result.format);
        EXPECT_EQ(unknown ? 1u : GetParam().bytesPerPixel, result.bytesPerPixel);
        EXPECT_EQ(expected, result.pixels);
    }
    bool mapped = false;
    const ReadResult fromMapping = ReadMapped(path, mapped);
    ASSERT_EQ(0, fromMapping.status);
    EXPECT_EQ(!expected.empty(), mapped) << "frames without pixels have nothing to map";
    EXPECT_EQ(expected, fromMapping.pixels);
    EXPECT_EQ(format, fromMapping.format);
    const auto tags = ParseTiffDirectory(ReadFile(path));
    EXPECT_EQ(GetParam().name, tags.at(TIFFTAG_IMAGEDESCRIPTION).Text());
    EXPECT_EQ(static_cast<uint32_t>(format), tags.at(5006).UInt());
}

// Each compression, on a frame of several strips with rows of an odd length: the pixels and metadata come
// back bit-exact, and the directory describes the strips as any TIFF reader expects them.
TEST_P(CTiffFile, CompressedFrameReadsBackBitExact) {
    const Format format = GetParam().format;
    const bool unknown = format == TiffFile::eUnknownFormat;
    // At 203 pixels a depth row takes 406 bytes, and 65536 / 406 allows 161 rows a strip, so 170
    // rows need two strips of 161 and 9 rows. At 12 bytes per pixel it is 26 rows and seven
    // strips; one byte per pixel fits in a single strip.
    const unsigned width = 203;
    const unsigned height = 170;
    // Formats without a size count as one byte per pixel here; taking at least 1 also keeps the
    // division further down from dividing by zero.
    const uint64_t rowBytes = uint64_t(width) * std::max(GetParam().bytesPerPixel, 1u);
    for (const auto& [compression, tag] : COMPRESSIONS) {
        SCOPED_TRACE(tag);
        const CCompressionSetting setting(compression);
        const std::string path = WriteFrame(format, FullMeta(), width, height);
        const std::vector<unsigned char> expected =
            unknown ? std::vector<unsigned char>(size_t(width) * height, 0) : mPixels;
        for (const ReadResult& result : {ReadAllocating(path), ReadIntoCallerBuffer(path)}) {
            ASSERT_EQ(0, result.status);
            EXPECT_EQ(width, result.width);
            EXPECT_EQ(height, result.height);
            EXPECT_EQ(format, result.format);
            EXPECT_EQ(expected, result.pixels);
            // The reader takes VendorName from the Artist tag, which the writer fills with its own
            // fixed text, so that text is expected whatever name the caller gave.
            Meta meta = FullMeta();
            meta.VendorName = std::string("Tovarix");
            ExpectSameMeta(meta, result.meta);
        }
        const std::string file = ReadFile(path);
        const auto tags = ParseTiffDirectory(file);
        EXPECT_EQ(tag, tags.at(TIFFTAG_COMPRESSION).UInt());
        // TIFF defines horizontal differencing for 8, 16, 32 and 64-bit samples only.
        if (format == TiffFile::eYUV_10B) {
            EXPECT_EQ(0u, tags.count(TIFFTAG_PREDICTOR));
        } else {
            EXPECT_EQ(unsigned(PREDICTOR_HORIZONTAL), tags.at(TIFFTAG_PREDICTOR).UInt());
        }
        const uint32_t rowsPerStrip = tags.at(TIFFTAG_ROWSPERSTRIP).UInt();
        // A strip aims at 64 KiB of raw rows, holds at least one row however long, and is not
        // taller than the frame.
        EXPECT_EQ(std::min<uint64_t>(height, std::max<uint64_t>(1, 65536 / rowBytes)), rowsPerStrip);
        const TovCommonTest::TiffEntry& offsets = tags.at(TIFFTAG_STRIPOFFSETS);
        const TovCommonTest::TiffEntry& counts = tags.at(TIFFTAG_STRIPBYTECOUNTS);
        ASSERT_EQ((height + rowsPerStrip - 1) / rowsPerStrip, offsets.count);
        ASSERT_EQ(offsets.count, counts.count);
        for (uint32_t strip = 1; strip < offsets.count; ++strip) {
            EXPECT_EQ(offsets.UInt(strip - 1) + counts.UInt(strip - 1), offsets.UInt(strip)) << strip;
        }
        EXPECT_EQ(file.size(), offsets.UInt(offsets.count - 1) + counts.UInt(counts.count - 1));
    }
}

// The TEST_F cases below use the same fixture but are given no row, so GetParam must not be called
// in them or in the helpers they share.
INSTANTIATE_TEST_SUITE_P(AllFormats, CTiffFile, ::testing::ValuesIn(FORMATS), FormatCaseName);

TEST_F(CTiffFile, FormatsOutsideTheTableHaveNoSizeOrName) {
    for (uint32_t value : {14u, 16u, 99u, 111u, 202u, 303u, 0xFFFFFFFFu}) {
        EXPECT_EQ(0u, TiffFile::BytesPerPixels(static_cast<Format>(value))) << value;
        EXPECT_EQ("", TiffFile::FormatName(static_cast<Format>(value))) << value;
    }
}

TEST_F(CTiffFile, DeprecatedRawNamesNeedTheExactExtensionAfterTheLastDot) {
    const std::pair<const char*, bool> cases[] = {
        {"frame.raw", true}, {"a.b/frame.raw", true},  {".raw", true},        {"frame.RAW", false},
        {"raw", false},      {"frame.raw.tif", false}, {"frame.raws", false}, {"frameraw", false},
        {"", false},         {"frame.", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(expected, TiffFile::IsDeprecatedRawFile(name)) << name;
    }
}

TEST_F(CTiffFile, DefaultMetaDataHasNothingSet) {
    const Meta meta;
    EXPECT_FALSE(meta.SensorID.IsSet());
    EXPECT_FALSE(meta.SensorNumber.IsSet());
    EXPECT_FALSE(meta.Timestamp.IsSet());
    EXPECT_FALSE(meta.OpticalCenterRight.IsSet());
    // Unset values are marked by the top of a number range, such as 0xFFFF, 0x7FFF or all 64 bits
    // set. For doubles the marker is the largest float, not the largest double, since the file
    // stores single precision and the marker has to survive the round trip exactly.
    EXPECT_EQ(0xFFFFu, meta.FirstSensorNumber.mDefaultValue);
    EXPECT_EQ(0x7FFF, meta.CalibrationRevision.mDefaultValue);
    EXPECT_EQ(TiffFile::eHWTypeUnknown, meta.HWType.mValue);
    EXPECT_EQ(~uint64_t(0), meta.Timestamp.mValue);
    EXPECT_EQ(3.4028234663852886e38, meta.OpticalBaseline.mDefaultValue);
    Meta changed;
    changed.SensorNumber.mValue.second = 5;
    EXPECT_TRUE(changed.SensorNumber.IsSet()) << "one component of a pair is enough";
}

// --- Writing ---------------------------------------------------------------------------------------------

TEST_F(CTiffFile, FullMetaDataRoundTrips) {
    const Meta meta = FullMeta();
    const ReadResult result = ReadAllocating(WriteFrame(TiffFile::eDepth, meta));
    ASSERT_EQ(0, result.status);
    Meta expected = meta;
    expected.VendorName = std::string("Tovarix");
    ExpectSameMeta(expected, result.meta);
}

TEST_F(CTiffFile, DefaultMetaDataWritesOnlyTheMandatoryPrivateTags) {
    const std::string path = WriteFrame(TiffFile::eDepth);
    const auto tags = ParseTiffDirectory(ReadFile(path));
    std::vector<uint16_t> privateTags;
    for (const auto& [tag, entry] : tags) {
        // The private tags lie between 5001 and 5045. The comparison below also relies on the
        // parser's container handing them out in ascending order.
        if (tag >= 5001 && tag <= 5045) {
            privateTags.push_back(tag);
        }
    }
    // With nothing set the writer still stores the format (5006), the version (5022) and the right
    // optical centre (5040 for x, 5039 for y). The last two carry the unset marker 3.4e38, so
    // reading them back gives an attribute equal to the default.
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

TEST_F(CTiffFile, StandardTagsDescribeAOneRowPerStripRaster) {
    const auto tags = ParseTiffDirectory(ReadFile(WriteFrame(TiffFile::eDepth)));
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
    // On Linux with glibc this is the name of the running program without its folder, so the tag
    // names whichever program wrote the frame.
    EXPECT_EQ(program_invocation_short_name, tags.at(TIFFTAG_SOFTWARE).Text());
}

TEST_F(CTiffFile, TimestampIsSplitIntoHighAndLowWords) {
    Meta meta;
    meta.Timestamp = (uint64_t(1) << 32) | 2;
    const std::string path = WriteFrame(TiffFile::eDepth, meta);
    const auto tags = ParseTiffDirectory(ReadFile(path));
    EXPECT_EQ(1u, tags.at(5012).UInt());
    EXPECT_EQ(2u, tags.at(5013).UInt());
    EXPECT_EQ(meta.Timestamp.mValue, ReadAllocating(path).meta.Timestamp.mValue);
}

TEST_F(CTiffFile, NegligibleGainsAndZeroExposuresAreNotWritten) {
    Meta meta;
    // The limit is the float epsilon, about 1.1920929e-07: that value itself is not written,
    // 1.2e-07 is. A negative gain is dropped as well. The second ISP gain is the unset marker, so
    // it leaves no tag either.
    meta.AnalogGain = TiffFile::FloatPair(0.0f, 1.1920929e-07f);
    meta.DigitalGain = TiffFile::FloatPair(-1.0e-8f, 2.0f);
    meta.ISPGain = TiffFile::FloatPair(1.2e-07f, 3.4028234663852886e38f);
    meta.Exposure = TiffFile::UIntPair(0, 5);
    const std::string path = WriteFrame(TiffFile::eDepth, meta);
    const auto tags = ParseTiffDirectory(ReadFile(path));
    for (uint16_t absent : {5016, 5017, 5018, 5020, 5045}) {
        EXPECT_EQ(0u, tags.count(absent)) << absent;
    }
    EXPECT_EQ(2.0f, tags.at(5019).Float());
    EXPECT_EQ(1.2e-07f, tags.at(5044).Float());
    EXPECT_EQ(5u, tags.at(5021).UInt());

    const Meta read = ReadAllocating(path).meta;
    // A component that was not written reads back as unset, so a gain of 0 or an exposure of 0
    // does not survive the round trip: 0 goes in, 3.4e38 or 0xFFFFFFFF comes out.
    EXPECT_EQ(TiffFile::FloatPair(3.4028234663852886e38f, 3.4028234663852886e38f), read.AnalogGain.mValue);
    EXPECT_EQ(TiffFile::FloatPair(3.4028234663852886e38f, 2.0f), read.DigitalGain.mValue);
    EXPECT_EQ(TiffFile::UIntPair(0xFFFFFFFF, 5), read.Exposure.mValue);
}

TEST_F(CTiffFile, PairsWriteBothTagsWhenOneComponentIsSet) {
    Meta meta;
    // Setting one half is enough for both focal length tags to be written, the other one with the
    // unset marker. The reader ignores an optical pair with one tag missing, so a lone tag would
    // lose the value.
    meta.OpticalFocalLenLeft.mValue.second = 5.5;
    meta.SensorNumber.mValue.second = 7;
    const std::string path = WriteFrame(TiffFile::eDepth, meta);
    const auto tags = ParseTiffDirectory(ReadFile(path));
    EXPECT_EQ(3.4028234663852886e38f, tags.at(5023).Float());
    EXPECT_EQ(5.5f, tags.at(5024).Float());
    EXPECT_EQ(0u, tags.count(5036)) << "sensor numbers go per component";
    EXPECT_EQ(7u, tags.at(5037).UInt());
    const Meta read = ReadAllocating(path).meta;
    EXPECT_EQ(meta.OpticalFocalLenLeft.mValue, read.OpticalFocalLenLeft.mValue);
    EXPECT_EQ(meta.SensorNumber.mValue, read.SensorNumber.mValue);
}

TEST_F(CTiffFile, OpticalValuesAreStoredInSinglePrecision) {
    Meta meta;
    // 0.1 has no exact binary form, and the file keeps it as a float. Reading must therefore give
    // double(0.1f), which differs from the double 0.1; an expectation of 0.1 would fail.
    meta.OpticalBaseline = 0.1;
    meta.OpticalCenterRight = TiffFile::DoublePair(1.0 / 3.0, 2.0 / 3.0);
    const std::string path = WriteFrame(TiffFile::eDepth, meta);
    const auto tags = ParseTiffDirectory(ReadFile(path));
    // The order is reversed against what the numbers suggest: 5040 holds x and 5039 holds y.
    EXPECT_EQ(float(1.0 / 3.0), tags.at(5040).Float()) << "right centre x is repeated in 5040";
    EXPECT_EQ(float(2.0 / 3.0), tags.at(5039).Float()) << "right centre y is repeated in 5039";
    const Meta read = ReadAllocating(path).meta;
    EXPECT_EQ(double(0.1f), read.OpticalBaseline.mValue);
    EXPECT_EQ(TiffFile::DoublePair(float(1.0 / 3.0), float(2.0 / 3.0)), read.OpticalCenterRight.mValue);
}

TEST_F(CTiffFile, NamesFollowTheFileNameRule) {
    const std::vector<unsigned char> pixels = Pattern(4 * 2 * 2);
    // A name that already ends in .tif is used as it stands, so the index 3 and the suffix have no
    // effect. Without an extension, out with index 3 becomes out_3.tif, and the index ~0UL means
    // no number.
    ASSERT_EQ(0, TiffFile::Write(PathOf("out.tif"), pixels.data(), 4, 2, TiffFile::eDepth, Meta(), 3, "_x"));
    EXPECT_TRUE(boost::filesystem::exists(PathOf("out.tif")));
    ASSERT_EQ(0, TiffFile::Write(PathOf("out"), pixels.data(), 4, 2, TiffFile::eDepth, Meta(), 3, ""));
    EXPECT_TRUE(boost::filesystem::exists(PathOf("out_3.tif")));
    ASSERT_EQ(0, TiffFile::Write(PathOf("plain"), pixels.data(), 4, 2, TiffFile::eDepth, Meta(), ~0UL, ""));
    EXPECT_TRUE(boost::filesystem::exists(PathOf("plain.tif")));
}

TEST_F(CTiffFile, HeightZeroGivesADirectoryWithoutRows) {
    // data() of an empty vector may be null; with no rows to write this must not count as missing
    // pixels, which otherwise give status 3.
    const std::vector<unsigned char> none;
    const std::string path = PathOf("empty.tif");
    ASSERT_EQ(0, TiffFile::Write(path, none.data(), 16, 0, TiffFile::eDepth, FullMeta(), ~0UL, ""));
    const auto tags = ParseTiffDirectory(ReadFile(path));
    EXPECT_EQ(0u, tags.at(TIFFTAG_IMAGELENGTH).UInt());
    EXPECT_EQ(123456u, tags.at(5011).UInt());
    EXPECT_EQ(1u, tags.count(TIFFTAG_ARTIST));
}

TEST_F(CTiffFile, UncreatableFileGivesOne) {
    const std::vector<unsigned char> pixels = Pattern(16 * 8 * 2);
    EXPECT_EQ(1, TiffFile::Write(PathOf("missing/frame.tif"), pixels.data(), 16, 8, TiffFile::eDepth, Meta(),
                                 ~0UL, ""));
    EXPECT_FALSE(boost::filesystem::exists(PathOf("missing")));
}

// Files may not grow beyond a few KiB while it lives: writes past that fail as on a full disk.
class CFileSizeLimit {
public:
    explicit CFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &mSaved);
        // Going over the limit raises SIGXFSZ, whose default action kills the process. Once it is
        // ignored, the write fails with an error the library can report, so this has to come
        // before the limit is lowered.
        mSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = mSaved;
        // Only the soft limit drops. A process without privileges may raise it again up to the
        // hard limit, which lets the destructor restore it.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~CFileSizeLimit() {
        // The limit goes back before the handler, so there is no moment in which an oversized
        // write could still kill the process.
        setrlimit(RLIMIT_FSIZE, &mSaved);
        std::signal(SIGXFSZ, mSavedHandler);
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

private:
    rlimit mSaved{};
    void (*mSavedHandler)(int) = nullptr;
};

TEST_F(CTiffFile, FailingDiskWriteGivesThreeAndKeepsTheOldFile) {
    const std::vector<unsigned char> pixels = Pattern(64 * 64 * 2);
    const std::string old = "the previous frame";
    WriteFile("frame.tif", old);
    int status = 0;
    {
        // The frame has 64 x 64 x 2 = 8192 bytes of pixels, so the write breaks off partway at
        // 4096. The inner scope lifts the limit before the checks run.
        CFileSizeLimit limit(4096);
        status =
            TiffFile::Write(PathOf("frame.tif"), pixels.data(), 64, 64, TiffFile::eDepth, Meta(), ~0UL, "");
    }
    EXPECT_EQ(3, status);
    // The old contents survive only if a frame does not touch the final name until it is complete.
    EXPECT_EQ(old, ReadFile(PathOf("frame.tif")));
}

TEST_F(CTiffFile, WriteFollowsALinkAndReplacesItsTarget) {
    WriteFile("target.tif", "old");
    // Replacing the file under the name given would turn the link into a plain file and leave the
    // target old, so the writer has to resolve the link first.
    boost::filesystem::create_symlink(PathOf("target.tif"), PathOf("link.tif"));
    const std::vector<unsigned char> pixels = Pattern(16 * 8);
    ASSERT_EQ(0, TiffFile::Write(PathOf("link.tif"), pixels.data(), 16, 8, TiffFile::eY8, Meta(), ~0UL, ""));
    EXPECT_TRUE(boost::filesystem::is_symlink(PathOf("link.tif")));
    EXPECT_EQ(pixels, ReadAllocating(PathOf("target.tif")).pixels);
}

TEST_F(CTiffFile, MissingPixelsAreAWriteFailureNotACrash) {
    EXPECT_EQ(3, TiffFile::Write(PathOf("frame.tif"), nullptr, 16, 8, TiffFile::eDepth, Meta(), ~0UL, ""));
}

TEST_F(CTiffFile, OverwritesAnExistingLargerFile) {
    WriteFile("frame.tif", std::string(100000, 'x'));
    const std::string path = WriteFrame(TiffFile::eY8);
    EXPECT_LT(ReadFile(path).size(), 10000u);
    EXPECT_EQ(mPixels, ReadAllocating(path).pixels);
}

// --- Other readers -----------------------------------------------------------------------------------------

using TovCommonTest::Libtiff;

// What a reader that knows nothing of the private tags should see; bits counts one sample. A pixel
// of eYUVFloat has 12 bytes and is shown as 12 samples of 8 bits.
struct ForeignCase {
    Format format;
    uint16_t samples;
    uint16_t bits;
    uint16_t photometric;
};

TEST_F(CTiffFile, LibtiffReadsFramesWithTheRightLayoutAndPixels) {
    const ForeignCase cases[] = {
        {TiffFile::eDepth, 1, 16, PHOTOMETRIC_MINISBLACK},
        {TiffFile::eY8, 1, 8, PHOTOMETRIC_MINISBLACK},
        {TiffFile::eRGB, 3, 8, PHOTOMETRIC_RGB},
        {TiffFile::eBGRA, 4, 8, PHOTOMETRIC_RGB},
        {TiffFile::eYUVFloat, 12, 8, PHOTOMETRIC_MINISBLACK},
    };
    // The template argument supplies only the function's type and the string its name, so the two
    // have to match; the compiler cannot check it.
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
        // TIFFGetField takes its outputs as untyped variable arguments. Width and height need
        // 32-bit variables and the other three 16-bit ones; a variable of the wrong size would be
        // filled wrongly without a warning.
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
        const size_t rowBytes = 5 * TiffFile::BytesPerPixels(c.format);
        // TIFFReadScanline fills a whole scanline as libtiff sees it, 60 bytes for eYUVFloat at
        // width 5, so a larger one would overrun the rows of the buffer.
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

TEST_F(CTiffFile, DirectoryFollowsTheHeaderAndTheRowsFollowIt) {
    const std::string path = WriteFrame(TiffFile::eDepth, FullMeta(), 16, 8);
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(8u, ReadLe32(bytes, 4));
    const auto tags = ParseTiffDirectory(bytes);
    const TovCommonTest::TiffEntry& offsets = tags.at(TIFFTAG_STRIPOFFSETS);
    const TovCommonTest::TiffEntry& counts = tags.at(TIFFTAG_STRIPBYTECOUNTS);
    ASSERT_EQ(8u, offsets.count);
    // A directory is a 2-byte count, 12 bytes per entry and a 4-byte link to the next one. With 20
    // entries it would end at 8 + 2 + 240 + 4 = 254. Values too large for their entry lie outside
    // it, hence the comparison is not for equality.
    const size_t directoryEnd = 8 + 2 + 12 * tags.size() + 4;
    EXPECT_GE(offsets.UInt(0), directoryEnd);
    for (uint32_t row = 0; row < 8; ++row) {
        // Each row of 16 depth pixels takes 32 bytes, and the rows lie back to back up to the end
        // of the file; such a layout can be read or mapped as one block.
        EXPECT_EQ(offsets.UInt(0) + row * 32u, offsets.UInt(row));
        EXPECT_EQ(32u, counts.UInt(row));
    }
    EXPECT_EQ(offsets.UInt(0) + mPixels.size(), bytes.size());
    EXPECT_EQ(std::string(mPixels.begin(), mPixels.end()), bytes.substr(offsets.UInt(0)));
}

// A caller's row size that differs from the file's takes the bytes as they stand from the first row
// on, whether the rows follow the header (other writers) or the directory (this library).
TEST_F(CTiffFile, RowsOfAnotherSizeAreTakenFromTheFirstRow) {
    const std::string ours = WriteFrame(TiffFile::eDepth, Meta(), 16, 8);
    CTiffBuilder builder;
    builder.Raster(16, 8, 1, 16, PHOTOMETRIC_MINISBLACK, mPixels).Short(5006, {TiffFile::eDepth});
    const std::string crafted = Craft(builder);
    for (const std::string& path : {ours, crafted}) {
        SCOPED_TRACE(path);
        std::vector<unsigned char> pixels(mPixels.size());
        unsigned char* buffer = pixels.data();
        // The call asks for 4 rows of 16 x 4 = 64 bytes where the file has 8 rows of 32. Both come
        // to 256 bytes, so the same data must arrive.
        EXPECT_EQ(0, TiffFile::ReadData(path, buffer, 16, 4, 4));
        EXPECT_EQ(mPixels, pixels);
    }
}

// Frames read one after another into new buffers, their pixels starting at different offsets (a
// directory of a few rows, of hundreds, of thousands) and a file with bytes after the pixels: each
// gives the pixels written, whatever layout the frame before it had.
TEST_F(CTiffFile, NewBufferReadsOfChangingLayoutsGiveThePixelsWritten) {
    struct Layout {
        unsigned width;
        unsigned height;
        size_t trailingBytes;
    };
    // Each row adds an entry to the strip tables, so 8, 700 and 5000 rows move the first pixel
    // further into the file. Returning to earlier sizes at the end checks that nothing is kept
    // from the larger frame before.
    for (const Layout& layout : {Layout{16, 8, 0}, Layout{640, 700, 0}, Layout{640, 700, 100},
                                 Layout{3, 5000, 0}, Layout{640, 700, 0}, Layout{16, 8, 0}}) {
        SCOPED_TRACE(std::to_string(layout.width) + "x" + std::to_string(layout.height) + " + " +
                     std::to_string(layout.trailingBytes));
        const std::string path = WriteFrame(TiffFile::eDepth, Meta(), layout.width, layout.height);
        if (layout.trailingBytes > 0) {
            // The temporary stream closes at the end of this statement, so the extra bytes are in
            // the file before it is read. They lie after the pixels and must not be taken for part
            // of them.
            std::ofstream(path, std::ios::app) << std::string(layout.trailingBytes, 'x');
        }
        const ReadResult result = ReadAllocating(path);
        EXPECT_EQ(0, result.status);
        EXPECT_EQ(mPixels, result.pixels);
    }
}

// Frames are bulk output: deferred unless asked, and the frame setting is the library's one setting for
// bulk outputs, whichever interface sets it. Both modes write complete frames.
TEST_F(CTiffFile, WriteSyncIsTheBulkOutputSettingAndDeferredByDefault) {
    using TovCommon::CAtomicWriter;
    ASSERT_EQ(TiffFile::EWriteSync::eDeferred, TiffFile::GetWriteSync());
    ASSERT_EQ(CAtomicWriter::ESync::eDeferred, CAtomicWriter::GetBulkOutputSync());
    const auto writesCompleteFrames = [this] {
        const ReadResult result = ReadAllocating(WriteFrame(TiffFile::eDepth, FullMeta()));
        EXPECT_EQ(0, result.status);
        EXPECT_EQ(mPixels, result.pixels);
    };
    writesCompleteFrames();

    TiffFile::SetWriteSync(TiffFile::EWriteSync::eDurable);
    EXPECT_EQ(CAtomicWriter::ESync::eDurable, CAtomicWriter::GetBulkOutputSync());
    writesCompleteFrames();
    // Setting the mode back through the other class checks the link in the opposite direction and
    // restores the default for later tests.
    CAtomicWriter::SetBulkOutputSync(CAtomicWriter::ESync::eDeferred);
    EXPECT_EQ(TiffFile::EWriteSync::eDeferred, TiffFile::GetWriteSync());
}

TEST_F(CTiffFile, MissingFileGivesOneAndLeavesTheOtherOutputsAlone) {
    // The sevens and the frame index are markers: a reader that cannot open the file must leave
    // them as they are. The format is the exception and becomes eUnknownFormat.
    unsigned width = 7;
    unsigned height = 7;
    unsigned bytesPerPixel = 7;
    Format format = TiffFile::eRGB;
    Meta meta;
    meta.FrameIndex = 5u;
    EXPECT_EQ(1, TiffFile::ReadHeader(PathOf("none.tif"), width, height, bytesPerPixel, format, meta));
    EXPECT_EQ(7u, width);
    EXPECT_EQ(7u, height);
    EXPECT_EQ(7u, bytesPerPixel);
    EXPECT_EQ(TiffFile::eUnknownFormat, format);
    EXPECT_EQ(5u, meta.FrameIndex.mValue);
    unsigned char* buffer = nullptr;
    EXPECT_EQ(1, TiffFile::ReadData(PathOf("none.tif"), buffer, 4, 4, 1));
    EXPECT_EQ(nullptr, buffer);
    EXPECT_EQ(1, ReadAllocating(PathOf("none.tif")).status);
}

TEST_F(CTiffFile, FolderOrNonTiffFileGivesOne) {
    boost::filesystem::create_directories(PathOf("folder.tif"));
    EXPECT_EQ(1, ReadAllocating(PathOf("folder.tif")).status);
    EXPECT_EQ(1, ReadAllocating(WriteFile("text.tif", "just some text, no TIFF")).status);
    EXPECT_EQ(1, ReadAllocating(WriteFile("empty.tif", "")).status);
}

TEST_F(CTiffFile, DeprecatedRawFileIsReadWhole) {
    const std::string contents = "\x01\x02\x03 headerless raw frame \xff";
    const std::string path = WriteFile("frame.raw", contents);

    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0;
    Format format = TiffFile::eEmpty;
    Meta meta;
    // A value left from an earlier use must be cleared, since a raw file has no metadata to
    // replace it.
    meta.FrameIndex = 3u;
    ASSERT_EQ(0, TiffFile::ReadHeader(path, width, height, bytesPerPixel, format, meta));
    EXPECT_EQ(TiffFile::eDeprecatedRaw, format);
    EXPECT_EQ(0xFFFFFFFFu, width);
    EXPECT_EQ(0xFFFFFFFFu, height);
    EXPECT_EQ(0xFFFFFFFFu, bytesPerPixel);
    EXPECT_FALSE(meta.FrameIndex.IsSet());

    unsigned char* buffer = nullptr;
    ASSERT_EQ(0, TiffFile::Read(path, buffer, width, height, bytesPerPixel, format, meta));
    std::unique_ptr<unsigned char[]> owned(buffer);
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(contents, std::string(reinterpret_cast<char*>(buffer), contents.size()));

    // A caller's buffer gets the bytes asked for; more than the file holds is a short read.
    std::vector<unsigned char> storage(8, 0);
    unsigned char* caller = storage.data();
    EXPECT_EQ(0, TiffFile::ReadData(path, caller, 4, 1, 2));
    EXPECT_EQ(Bytes(contents.substr(0, 8)), storage);
    EXPECT_EQ(4, TiffFile::ReadData(path, caller, 100, 1, 1));
    // Read cannot know how large a caller's buffer is for a frame of unknown size: nothing is written.
    EXPECT_EQ(4, TiffFile::Read(path, caller, width, height, bytesPerPixel, format, meta));

    for (const char* name : {"frame.RAW", "raw"}) {
        EXPECT_EQ(1, ReadAllocating(WriteFile(name, contents)).status) << name;
    }
    EXPECT_EQ(1, ReadAllocating(PathOf("absent.raw")).status);
}

TEST_F(CTiffFile, ValuesOutOfRangeAreClamped) {
    CTiffBuilder builder;
    builder.Raster(2, 1, 1, 8, PHOTOMETRIC_MINISBLACK, {1, 2}).Short(5006, {TiffFile::eY8});
    // Tags 5004 and 5005 carry numbers outside their enumerations and come back as unknown. The
    // temperature in 5033 is stored as 0x12345, and only its low 16 bits, 0x2345, are kept.
    builder.Short(5004, {7}).Short(5005, {5}).Short(5022, {16}).Long(5033, 0x12345u);
    const ReadResult result = ReadAllocating(Craft(builder));
    ASSERT_EQ(0, result.status);
    EXPECT_EQ(TovCommon::eResolutionUnknown, result.meta.Resolution.mValue);
    EXPECT_EQ(TiffFile::eInterleavedUnknown, result.meta.Interleaved.mValue);
    EXPECT_EQ(0x2345u, result.meta.CalibrationTemperature.mValue);
    EXPECT_FALSE(result.meta.VendorName.IsSet()) << "no Artist tag";
}

TEST_F(CTiffFile, OlderVersionsHideLaterTags) {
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
        builder.Raster(2, 1, 1, 16, PHOTOMETRIC_MINISBLACK, {1, 2, 3, 4}).Short(5006, {TiffFile::eDepth});
        // Each file carries the same tags and differs only in its version, so the version alone
        // decides what is read: gains from 13, projector type from 14, registration type from 15,
        // ISP gains from 16. No version tag counts as older than 13.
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

TEST_F(CTiffFile, HalfATimestampOrOpticalPairIsIgnored) {
    CTiffBuilder builder;
    builder.Raster(2, 1, 1, 8, PHOTOMETRIC_MINISBLACK, {1, 2}).Short(5006, {TiffFile::eY8});
    // 5012 lacks the low word 5013 and 5023 lacks its partner 5024, so both pairs stay unset
    // instead of half filled. The right centre is complete in 5029 and 5030; a lone 5040 must not
    // change it.
    builder.Long(5012, 1).Float(5023, 3.0f).Float(5029, 5.0f).Float(5030, 6.0f).Float(5040, 7.0f);
    const Meta meta = ReadAllocating(Craft(builder)).meta;
    EXPECT_FALSE(meta.Timestamp.IsSet());
    EXPECT_FALSE(meta.OpticalFocalLenLeft.IsSet());
    EXPECT_EQ(TiffFile::DoublePair(5.0, 6.0), meta.OpticalCenterRight.mValue) << "5039 is missing";
}

TEST_F(CTiffFile, DistortionTagsOverrideTheRightOpticalCentre) {
    CTiffBuilder builder;
    builder.Raster(2, 1, 1, 8, PHOTOMETRIC_MINISBLACK, {1, 2}).Short(5006, {TiffFile::eY8});
    builder.Float(5029, 5.0f).Float(5030, 6.0f).Float(5040, 7.0f).Float(5039, 8.0f);
    EXPECT_EQ(TiffFile::DoublePair(7.0, 8.0), ReadAllocating(Craft(builder)).meta.OpticalCenterRight.mValue);
}

TEST_F(CTiffFile, ForeignRasters) {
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
    // None of these files has the private format tag. Three 8-bit samples are RGB unless the
    // description says BGR, four are BGRA unless it says RGBA, and grey rasters stay unknown even
    // when described as Depth. 16-bit RGB is refused with status 8, yet its 6 bytes per pixel are
    // still reported.
    const Case cases[] = {
        {"RGB from another writer", 3, 8, PHOTOMETRIC_RGB, nullptr, 0, TiffFile::eRGB, 3},
        {"RGB described as BGR", 3, 8, PHOTOMETRIC_RGB, "BGR", 0, TiffFile::eBGR, 3},
        {"RGBA by description", 4, 8, PHOTOMETRIC_RGB, "RGBA", 0, TiffFile::eRGBA, 4},
        {"four samples otherwise", 4, 8, PHOTOMETRIC_RGB, "photo", 0, TiffFile::eBGRA, 4},
        {"16-bit RGB", 3, 16, PHOTOMETRIC_RGB, nullptr, 8, TiffFile::eUnknownFormat, 6},
        {"grey 8-bit", 1, 8, PHOTOMETRIC_MINISBLACK, nullptr, 0, TiffFile::eUnknownFormat, 1},
        {"grey 16-bit", 1, 16, PHOTOMETRIC_MINISWHITE, "Depth", 0, TiffFile::eUnknownFormat, 2},
        {"grey with alpha", 2, 8, PHOTOMETRIC_MINISBLACK, nullptr, 0, TiffFile::eUnknownFormat, 2},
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
        // For a refused raster this helper stops after the header and returns no pixels, so its
        // result is used only when the status is 0.
        const ReadResult header = ReadIntoCallerBuffer(path);
        unsigned width = 0;
        unsigned height = 0;
        unsigned bytesPerPixel = 0;
        Format format = TiffFile::eEmpty;
        Meta meta;
        EXPECT_EQ(c.status, TiffFile::ReadHeader(path, width, height, bytesPerPixel, format, meta));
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

TEST_F(CTiffFile, ScatteredStripsAreReadRowByRow) {
    const std::vector<unsigned char> pixels = Pattern(5 * 4 * 2);
    CTiffBuilder builder;
    // The last argument spreads the strips out, so reading the 40 bytes as one block from the
    // first strip would pick up bytes that are not pixels.
    builder.Raster(5, 4, 1, 16, PHOTOMETRIC_MINISBLACK, pixels, true).Short(5006, {TiffFile::eDepth});
    const std::string path = Craft(builder);
    EXPECT_EQ(pixels, ReadAllocating(path).pixels);
    EXPECT_EQ(pixels, ReadIntoCallerBuffer(path).pixels);
}

TEST_F(CTiffFile, ScanlineOfADifferentSizeIsReadAfterTheHeader) {
    // Declared as depth (2 bytes per pixel) while the raster holds 8-bit samples: the frame is taken
    // from the bytes that follow the 8-byte file header, whatever they are.
    CTiffBuilder builder;
    builder.Raster(4, 4, 1, 8, PHOTOMETRIC_MINISBLACK, Pattern(4 * 4)).Short(5006, {TiffFile::eDepth});
    const std::string path = Craft(builder);
    const ReadResult result = ReadAllocating(path);
    ASSERT_EQ(0, result.status);
    EXPECT_EQ(2u, result.bytesPerPixel);
    EXPECT_EQ(Bytes(ReadFile(path).substr(8, 4 * 4 * 2)), result.pixels);
    EXPECT_EQ(result.pixels, ReadIntoCallerBuffer(path).pixels);
}

TEST_F(CTiffFile, MissingPhotometricAndInputTypeOrBitsGiveFive) {
    CTiffBuilder noKind;
    noKind.Raster(2, 1, 1, 8, PHOTOMETRIC_MINISBLACK, {1, 2}).Remove(TIFFTAG_PHOTOMETRIC);
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0;
    Format format = TiffFile::eEmpty;
    Meta meta;
    const int status = TiffFile::ReadHeader(Craft(noKind), width, height, bytesPerPixel, format, meta);
    // libtiff may supply a photometric interpretation of its own for such a file.
    EXPECT_TRUE(status == 5 || status == 0) << status;
    // The size is expected whatever the status, so a caller still learns the dimensions of a frame
    // whose kind is not known.
    EXPECT_EQ(2u, width);
    EXPECT_EQ(1u, height);

    CTiffBuilder noBits;
    noBits.Raster(2, 1, 1, 8, PHOTOMETRIC_MINISBLACK, {1, 2}).Remove(TIFFTAG_BITSPERSAMPLE);
    Meta bitsMeta;
    EXPECT_EQ(
        5, TiffFile::ReadHeader(Craft(noBits, "nobits.tif"), width, height, bytesPerPixel, format, bitsMeta));
    EXPECT_EQ(TiffFile::eUnknownFormat, format);
    EXPECT_EQ(0u, bytesPerPixel);
    EXPECT_EQ(5, ReadAllocating(PathOf("nobits.tif")).status);
}

TEST_F(CTiffFile, FrameLargerThanTheFileIsRefusedBeforeAllocating) {
    CTiffBuilder builder;
    // The private tag promises 12 bytes per pixel for a raster of two bytes. Width, height and
    // pixel size multiply to more than 64 bits can hold, so the size check must not wrap.
    builder.Raster(2, 1, 1, 8, PHOTOMETRIC_MINISBLACK, {1, 2}).Short(5006, {TiffFile::eYUVFloat});
    builder.Long(TIFFTAG_IMAGEWIDTH, 0xFFFFFFFFu).Long(TIFFTAG_IMAGELENGTH, 0xFFFFFFFFu);
    const std::string path = Craft(builder);
    unsigned char* buffer = nullptr;
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0;
    Format format = TiffFile::eEmpty;
    Meta meta;
    const int status = TiffFile::Read(path, buffer, width, height, bytesPerPixel, format, meta);
    EXPECT_TRUE(status == 4 || status == 1) << status;
    EXPECT_EQ(nullptr, buffer);

    const std::string depth = PathOf("depth.tif");
    const std::vector<unsigned char> pixels = Pattern(16 * 8 * 2);
    ASSERT_EQ(0, TiffFile::Write(depth, pixels.data(), 16, 8, TiffFile::eDepth, Meta(), ~0UL, ""));
    // The first product overflows 64 bits, and the second is 2^33, which would be 0 in 32 bits.
    // The third, 288000 bytes, overflows nothing but exceeds the file. Each must be refused while
    // the buffer is still null.
    for (const auto& size : {std::vector<unsigned>{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
                             std::vector<unsigned>{65536, 65536, 2}, std::vector<unsigned>{16, 9, 2000}}) {
        EXPECT_EQ(4, TiffFile::ReadData(depth, buffer, size[0], size[1], size[2]));
        EXPECT_EQ(nullptr, buffer);
    }
}

TEST_F(CTiffFile, RowsBeyondTheEndOfTheFileGiveFour) {
    const std::vector<unsigned char> pixels = Pattern(64 * 64 * 2);
    CTiffBuilder builder;
    builder.Raster(64, 64, 1, 16, PHOTOMETRIC_MINISBLACK, pixels).Short(5006, {TiffFile::eDepth});
    std::string file = builder.Build();
    // Every strip but the first now points far beyond the end of the file.
    const uint32_t directory = ReadLe32(file, 4);
    for (uint16_t i = 0; i < ReadLe16(file, directory); ++i) {
        // Entries are 12 bytes each after the 2-byte count, with the value or its offset in the
        // last 4. Sixty-four offsets do not fit there, so the field leads to a table elsewhere in
        // the file.
        const size_t at = directory + 2 + 12u * i;
        if (ReadLe16(file, at) == TIFFTAG_STRIPOFFSETS) {
            const uint32_t values = ReadLe32(file, at + 8);
            // Starting at 1 keeps the first strip valid, so its 64 x 2 = 128 bytes must still
            // arrive before the read fails.
            for (uint32_t row = 1; row < 64; ++row) {
                const uint32_t beyond = 0x7FFFFF00u;
                std::memcpy(&file[values + 4 * row], &beyond, 4);
            }
        }
    }
    const std::string path = WriteFile("cut.tif", file);
    std::vector<unsigned char> storage(64 * 64 * 2);
    unsigned char* buffer = storage.data();
    EXPECT_EQ(4, TiffFile::ReadData(path, buffer, 64, 64, 2));
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + 128, storage.begin())) << "rows before the fault";
}

}  // namespace

// Another writer's compressed frame: decoded whatever the scheme libtiff has a codec for, smooth or noisy,
// and still named by its compression.
TEST_F(CTiffFile, ForeignCompressedFramesAreDecodedAndNamed) {
    struct Case {
        uint16_t compression;
        const char* named;
    };
    // DescribeCompressedData names the scheme even for files that Read decodes, and returns an
    // empty text for uncompressed ones. The texts here are fragments to search for, not whole
    // messages.
    const Case cases[] = {
        {COMPRESSION_LZW, "compressed with LZW (5), which this reader"},
        {COMPRESSION_ADOBE_DEFLATE, "compressed with AdobeDeflate (8)"},
        {COMPRESSION_PACKBITS, "compressed with PackBits (32773)"},
        {COMPRESSION_ZSTD, "compressed with ZSTD (50000)"},
        {COMPRESSION_NONE, nullptr},
    };
    const uint32_t width = 64;
    const uint32_t height = 32;
    for (const Case& c : cases) {
        for (const bool smooth : {true, false}) {
            SCOPED_TRACE(std::to_string(c.compression) + (smooth ? " smooth" : " noisy"));
            // Runs of one byte, even for PackBits, compress far below the frame's size.
            std::vector<uint16_t> depth(size_t(width) * height, 0x0505);
            if (!smooth) {
                // Neighbouring bytes of the pattern differ, so PackBits finds no runs to shorten
                // and has to store the bytes as they are.
                const std::vector<unsigned char> noise = Pattern(depth.size() * 2, 7);
                std::memcpy(depth.data(), noise.data(), noise.size());
            }
            const std::string path = PathOf("foreign.tif");
            ASSERT_TRUE(TovCommonTest::WriteCompressedTiff(path, c.compression, width, height, depth));
            const ReadResult result = ReadAllocating(path);
            ASSERT_EQ(TiffFile::eSuccess, result.status);
            ASSERT_EQ(depth.size() * 2, result.pixels.size());
            EXPECT_EQ(0, std::memcmp(depth.data(), result.pixels.data(), result.pixels.size()));
            EXPECT_EQ(c.compression, TiffFile::ReadCompression(path));
            const std::string description = TiffFile::DescribeCompressedData(path);
            if (c.named == nullptr) {
                EXPECT_EQ("", description);
            } else {
                EXPECT_EQ(0u, description.find("the pixel data is ")) << description;
                EXPECT_NE(std::string::npos, description.find(c.named)) << description;
            }
        }
    }
}

// Only pixels lying uncompressed in one block inside the file are mapped; every other file reports its
// header as ReadHeader does, with nothing mapped.
TEST_F(CTiffFile, OnlyUncompressedPixelsInsideTheFileAreMapped) {
    std::vector<uint16_t> depth(64 * 32);
    const std::vector<unsigned char> noise = Pattern(depth.size() * 2, 7);
    std::memcpy(depth.data(), noise.data(), noise.size());
    const std::string compressed = PathOf("foreign.tif");
    ASSERT_TRUE(TovCommonTest::WriteCompressedTiff(compressed, COMPRESSION_PACKBITS, 64, 32, depth));
    bool mapped = true;
    ReadResult result = ReadMapped(compressed, mapped);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(64u, result.width);
    EXPECT_FALSE(mapped);

    const std::string cut = WriteFrame(TiffFile::eDepth, Meta(), 640, 480);
    // One byte is enough: touching a mapped page that lies wholly past the end of a file raises
    // SIGBUS, so a mapping is given only if the full 614400 bytes of pixels are there.
    boost::filesystem::resize_file(cut, boost::filesystem::file_size(cut) - 1);
    result = ReadMapped(cut, mapped);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(640u, result.width);
    EXPECT_FALSE(mapped) << "the last pixel lies beyond the file";

    result = ReadMapped(PathOf("missing.tif"), mapped);
    EXPECT_EQ(TiffFile::eCannotOpen, result.status);
    EXPECT_FALSE(mapped);
}

// A mapping (here populated at once) moves with its object and ends with the last owner; the file may go
// away meanwhile.
TEST_F(CTiffFile, MappedPixelsOutliveTheFileAndMoveWithTheirOwner) {
    const std::string path = WriteFrame(TiffFile::eDepth, Meta(), 1280, 800);
    const std::vector<unsigned char> written = mPixels;
    unsigned w = 0;
    unsigned h = 0;
    unsigned bytesPerPixel = 0;
    Format format = TiffFile::eEmpty;
    Meta meta;
    TiffFile::CMappedPixels first;
    ASSERT_EQ(0, TiffFile::ReadHeaderMapped(path, w, h, bytesPerPixel, format, meta, first, true));
    ASSERT_TRUE(first.IsMapped());
    // On Linux the data of a removed file stays until the last mapping of it ends, so the pixels
    // remain readable through the moved object.
    boost::filesystem::remove(path);
    TiffFile::CMappedPixels second(std::move(first));
    // The moved-from object has to let go, or both destructors would unmap the same pages.
    EXPECT_FALSE(first.IsMapped());
    ASSERT_TRUE(second.IsMapped());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), second.Data()));
    second.Reset();
    EXPECT_FALSE(second.IsMapped());
}

// A scheme libtiff has no codec for is named by its number; a caller's buffer is left alone.
TEST_F(CTiffFile, UnknownCompressionIsNamedByItsNumber) {
    CTiffBuilder builder;
    builder.Raster(4, 2, 1, 16, PHOTOMETRIC_MINISBLACK, Pattern(4 * 2 * 2))
        .Short(TIFFTAG_COMPRESSION, {60000});
    const std::string path = Craft(builder);
    std::vector<unsigned char> storage(4 * 2 * 2, 0xA5);
    unsigned char* buffer = storage.data();
    EXPECT_EQ(TiffFile::eCompressedData, TiffFile::ReadData(path, buffer, 4, 2, 2));
    EXPECT_EQ(std::vector<unsigned char>(storage.size(), 0xA5), storage);
    EXPECT_EQ("the pixel data is compressed with an unknown scheme (60000), which this reader does not read",
              TiffFile::DescribeCompressedData(path));
    EXPECT_EQ("", TiffFile::DescribeCompressedData(PathOf("missing.tif")));
}

// --- Compression -----------------------------------------------------------------------------------------

TEST_F(CTiffFile, CompressionSettingKeepsTheMethodAndAClampedLevel) {
    // Deflate levels run from 1 to 12 and Zstd levels from 1 to 19; values outside are pulled to
    // the nearest end, so 15 becomes 12, -4 becomes 1 and 30 becomes 19. Without compression the
    // level is 0 even when 5 is asked for.
    const struct {
        TiffFile::ECompression compression;
        int level;
        int expected;
    } cases[] = {
        {TiffFile::ECompression::eDeflate, 0, 1},   {TiffFile::ECompression::eDeflate, 6, 6},
        {TiffFile::ECompression::eDeflate, 15, 12}, {TiffFile::ECompression::eDeflate, -4, 1},
        {TiffFile::ECompression::eZstd, 0, 1},      {TiffFile::ECompression::eZstd, 30, 19},
        {TiffFile::ECompression::eNone, 5, 0},
    };
    for (const auto& c : cases) {
        const CCompressionSetting setting(c.compression, c.level);
        EXPECT_EQ(c.compression, TiffFile::GetWriteCompression()) << c.level;
        EXPECT_EQ(c.expected, TiffFile::GetWriteCompressionLevel()) << c.level;
    }
    EXPECT_EQ(TiffFile::ECompression::eNone, TiffFile::GetWriteCompression());
}

namespace {

// A depth frame of a smooth surface with sensor noise and a hole, as a camera records it.
std::vector<unsigned char> NoisyDepth(unsigned width, unsigned height) {
    std::vector<unsigned char> bytes(size_t(width) * height * 2);
    uint32_t noise = 12345;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            // A linear congruential step that relies on unsigned wrap-around. Its low bits repeat
            // quickly, so the depth uses only the top four, which add 0 to 15.
            noise = noise * 1103515245u + 12345u;
            const bool hole = x > width / 3 && x < width / 2 && y > height / 4 && y < height / 2;
            // At 640 x 480 the surface rises from 1500 to at most 1993, and the hole of zeros
            // covers columns 214 to 319 and rows 121 to 239.
            const auto depth = static_cast<uint16_t>(hole ? 0 : 1500 + x / 2 + y / 3 + (noise >> 28));
            std::memcpy(&bytes[(size_t(y) * width + x) * 2], &depth, 2);
        }
    }
    return bytes;
}

// Where the values of a directory entry that does not fit in its 12 bytes lie in the file.
uint32_t ValuesOffset(const std::string& file, uint16_t tag) {
    const auto tags = ParseTiffDirectory(file);
    // TIFF keeps directory entries in ascending tag order, as the parsed map does, so the position
    // in the map is the position in the file. The tag has to be present, or the offset would point
    // past the last entry.
    const auto index = static_cast<size_t>(std::distance(tags.begin(), tags.find(tag)));
    // Entry n starts at the directory offset + 2 + 12n, and its last four bytes hold the offset of
    // the values. With the directory at 8, entry 2 is at 34 and the field at 42.
    return ReadLe32(file, ReadLe32(file, 4) + 2 + 12 * index + 8);
}

}  // namespace

TEST_F(CTiffFile, CompressedDepthFrameTakesLessThanHalfTheRoom) {
    const std::vector<unsigned char> depth = NoisyDepth(640, 480);
    const std::string plain = PathOf("plain.tif");
    ASSERT_EQ(0, TiffFile::Write(plain, depth.data(), 640, 480, TiffFile::eDepth, Meta(), ~0UL, ""));
    for (const auto& [compression, tag] : COMPRESSIONS) {
        SCOPED_TRACE(tag);
        const CCompressionSetting setting(compression);
        const std::string path = PathOf("compressed.tif");
        ASSERT_EQ(0, TiffFile::Write(path, depth.data(), 640, 480, TiffFile::eDepth, Meta(), ~0UL, ""));
        EXPECT_LT(ReadFile(path).size() * 2, ReadFile(plain).size());
        EXPECT_EQ(depth, ReadAllocating(path).pixels);
        EXPECT_EQ(tag, TiffFile::ReadCompression(path));
    }
    EXPECT_EQ(unsigned(COMPRESSION_NONE), TiffFile::ReadCompression(plain));
    EXPECT_EQ(0u, TiffFile::ReadCompression(PathOf("missing.tif")));
}

// Sizes and strips a compressed file states cannot make the reader allocate beyond what the file could
// hold, nor read or write outside its buffers.
TEST_F(CTiffFile, CompressedFramesWithFalseSizesFailCleanly) {
    // A few bytes of Deflate claiming a frame of 7 GB: refused before anything is allocated.
    CTiffBuilder huge;
    // 60000 x 60000 x 2 is 7.2 billion bytes, claimed by 16 bytes of data. Deflate expands by at
    // most about 1032 to 1, so a size above that bound can be refused from the file size alone.
    huge.Raster(4, 2, 1, 16, PHOTOMETRIC_MINISBLACK, Pattern(4 * 2 * 2))
        .Short(TIFFTAG_COMPRESSION, {COMPRESSION_ADOBE_DEFLATE})
        .Long(TIFFTAG_IMAGEWIDTH, 60000)
        .Long(TIFFTAG_IMAGELENGTH, 60000);
    const std::string hugePath = Craft(huge, "huge.tif");
    ReadResult result = ReadAllocating(hugePath);
    EXPECT_EQ(TiffFile::eCompressedData, result.status);
    EXPECT_NE(std::string::npos, TiffFile::DescribeCompressedData(hugePath).find("at most 1032 times larger"))
        << TiffFile::DescribeCompressedData(hugePath);

    // One of the library's own compressed frames, then damaged.
    const std::vector<unsigned char> depth = NoisyDepth(300, 400);
    for (const auto& [compression, tag] : COMPRESSIONS) {
        SCOPED_TRACE(tag);
        const CCompressionSetting setting(compression);
        const std::string path = PathOf("good.tif");
        ASSERT_EQ(0, TiffFile::Write(path, depth.data(), 300, 400, TiffFile::eDepth, Meta(), ~0UL, ""));
        const std::string good = ReadFile(path);
        const auto tags = ParseTiffDirectory(good);
        const TovCommonTest::TiffEntry& counts = tags.at(TIFFTAG_STRIPBYTECOUNTS);
        // At 600 bytes a row a strip takes 109 rows, so 400 rows give four strips. That puts the
        // byte counts in a table outside the entry, as ValuesOffset needs, and makes sure there is
        // a second strip to damage.
        const uint32_t countsAt = ValuesOffset(good, TIFFTAG_STRIPBYTECOUNTS);

        // The directory stands in front of the strips, so it survives the cut and the failure
        // comes from the missing pixel data.
        std::string cut = good.substr(0, good.size() * 2 / 3);
        std::string longStrip = good;  // the second strip claims more bytes than the file has
        // Little-endian for 0x0FFFFFF0, about 268 million bytes. The explicit length 4 copies
        // exactly the bytes of one entry, and + 4 skips the first strip's count.
        longStrip.replace(countsAt + 4, 4, std::string("\xF0\xFF\xFF\x0F", 4));
        std::string garbled = good;  // the first strip's data overwritten
        const uint32_t firstStrip = tags.at(TIFFTAG_STRIPOFFSETS).UInt(0);
        // Two bytes at each end stay as they were, hence the length less 4. For Deflate the first
        // two are the zlib header, so the fault shows up only while decoding.
        garbled.replace(firstStrip + 2, counts.UInt(0) - 4, std::string(counts.UInt(0) - 4, '\x5A'));
        for (const auto& [name, bytes] : {std::make_pair("cut", cut), std::make_pair("long", longStrip),
                                          std::make_pair("garbled", garbled)}) {
            SCOPED_TRACE(name);
            const std::string damaged = WriteFile(std::string(name) + ".tif", bytes);
            result = ReadAllocating(damaged);
            EXPECT_EQ(TiffFile::eReadDataFailed, result.status);
            // This helper also checks its guard bytes, so a decoder that wrote past the caller's
            // buffer on bad data would be caught.
            result = ReadIntoCallerBuffer(damaged);
            EXPECT_EQ(TiffFile::eReadDataFailed, result.status);
        }
    }
}
