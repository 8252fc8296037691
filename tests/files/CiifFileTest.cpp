/*
 * Checks the CIIF text form of image frames in both directions: a header of //Key=value lines,
 * then lines of "(frame, row, column)" followed by hexadecimal values. Most tests build metadata
 * with a helper, write into a scratch folder and compare the text, or hand-write a file and
 * compare the status, metadata and bytes that come back. Parameterised suites hold the tables of
 * formats, disparity bodies and malformed files. Read allocates when it is given a null pointer,
 * and the test then owns that array; given a non-null pointer it fills the caller's memory. Values
 * are stored least significant byte first.
 */
#include <TovCommon/CiifFile.h>

#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "ScratchFolder.h"

// The suite's fixture takes the class's name, so the class itself goes by this alias here.
using CiifFile = TovCommon::CCiifFile;

namespace {

using Meta = CiifFile::CMetaData;

// Width counts values per row, not positions: width 4 with 2 disparities describes 2 positions and
// is written as Frame_width=2. The byte size comes from the library's own table, so it cannot
// disagree with the format.
Meta MakeMeta(int width, int height, CiifFile::ECiifFormat format, int disparities = 1) {
    return Meta(width, height, disparities, 1, format, CiifFile::eLeftToRight, CiifFile::eDataFormatDefault,
                "raw", CiifFile::mBytesPerPixel[format]);
}

// A placeholder for Read's output; every field is overwritten by the header.
Meta EmptyMeta() {
    return Meta(0, 0, 0, 0, CiifFile::eCiifRAW8, CiifFile::eLineDirectionOther, CiifFile::eDataFormatDefault,
                "", 0);
}

// The factor 37 is odd, so the bytes repeat only after 256 steps (11, 48, 85, 122, ...).
// Neighbouring values therefore differ, and a swapped or shifted byte shows up in a comparison.
std::vector<unsigned char> Pattern(size_t size) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    return bytes;
}

// The bytes are a copy, so a result owns no raw memory. They stay empty when Read allocated
// nothing.
struct ReadResult {
    int status;
    Meta meta;
    std::vector<unsigned char> bytes;
};

// Reads with an allocated buffer of the size the header announces.
ReadResult ReadBack(const std::string& path) {
    Meta meta = EmptyMeta();
    unsigned char* buffer = nullptr;
    const int status = CiifFile::Read(path, meta, buffer, nullptr);
    std::unique_ptr<unsigned char[]> owned(buffer);
    std::vector<unsigned char> bytes;
    // The test is on the pointer and not on the status, because a read that fails in the body can
    // leave an allocated buffer behind. The disparity cases compare what was stored before the
    // failure.
    if (buffer != nullptr) {
        // Starting with size_t keeps the whole product in that type. NumDisparities is no factor
        // here, since Width already includes it when lines hold several values.
        bytes.assign(buffer, buffer + size_t(meta.BytesPerPixel) * meta.Width * meta.Height * meta.NumFrames);
    }
    return ReadResult{status, meta, bytes};
}

const char* const HEADER_RAW12_2x1 =
    "//Frame_width=2\n"
    "//Frame_height=1\n"
    "//Number_disparities=1\n"
    "//Number_frames=1\n"
    "//Pixel_format=(12)\n"
    "//Line_direction=LeftToRight\n"
    "//Data_format=raw\n";

// One row of the round-trip table. The format read can differ from the one written, because
// several formats share a header text. In the cases with several disparities, pixelFormatLine
// holds the Number_disparities line instead.
struct RoundTripCase {
    CiifFile::ECiifFormat written;
    int disparities;
    const char* pixelFormatLine;
    CiifFile::ECiifFormat read;
    // Bits of each stored value that survive (RAW12 keeps 12 of its 16).
    uint64_t valueMask;
};

// This fixture serves plain TEST_F tests as well as the parameterised one. GetParam has a value
// only inside TEST_P, so the plain tests must not call it.
class CCiifFile : public TovCommonTest::ScratchFolderTest,
                  public ::testing::WithParamInterface<RoundTripCase> {};

}  // namespace

// The pixels are two little-endian 16-bit values, 0x00AB and 0x0FFF. RAW12 prints three digits for
// each, hence "0ab" with its leading zero and "fff".
TEST_F(CCiifFile, Raw12FrameIsWrittenInTheDocumentedTextForm) {
    const unsigned char pixels[] = {0xAB, 0x00, 0xFF, 0x0F};
    Meta meta = MakeMeta(2, 1, CiifFile::eCiifRAW12);
    ASSERT_EQ(0, CiifFile::Write(PathOf("a.ciif"), pixels, meta, nullptr, true));
    EXPECT_EQ(std::string(HEADER_RAW12_2x1) + "(   0,   0,   0) 0ab\n(   0,   0,   1) fff\n",
              ReadFile(PathOf("a.ciif")));
}

TEST_P(CCiifFile, DefaultWriterOutputReadsBackAsTheSameBytes) {
    const RoundTripCase& c = GetParam();
    const int width = 1300 * c.disparities;  // values per row: past the four-digit column padding
    const int height = 9;                    // enough lines to flush the text block several times
    const unsigned int bytes = CiifFile::mBytesPerPixel[c.written];
    std::vector<unsigned char> pixels = Pattern(size_t(width) * height * bytes);
    Meta meta = MakeMeta(width, height, c.written, c.disparities);
    ASSERT_EQ(0, CiifFile::Write(PathOf("f.ciif"), pixels.data(), meta, nullptr, true));
    EXPECT_NE(std::string::npos, ReadFile(PathOf("f.ciif")).find(c.pixelFormatLine));

    const ReadResult result = ReadBack(PathOf("f.ciif"));
    ASSERT_EQ(0, result.status);
    EXPECT_EQ(c.read, result.meta.Format);
    // The header holds the width divided by the disparities, and the reader multiplies it back:
    // 2600 values with 2 disparities are announced as 1300 and come back as 2600.
    EXPECT_EQ(width, result.meta.Width);
    EXPECT_EQ(height, result.meta.Height);
    EXPECT_EQ(c.disparities, result.meta.NumDisparities);
    EXPECT_EQ(CiifFile::eLeftToRight, result.meta.LineDirection);
    ASSERT_EQ(pixels.size(), result.bytes.size());
    for (size_t i = 0; i < pixels.size(); i += bytes) {
        // Both variables start at zero because memcpy fills just the low bytes of formats narrower
        // than 64 bits. For RAW12 the first two pattern bytes, 11 and 48, form 0x300B, of which
        // 0x00B must survive. The value read is left unmasked, so stray high bits fail the test.
        uint64_t expected = 0;
        uint64_t actual = 0;
        std::memcpy(&expected, &pixels[i], bytes);
        std::memcpy(&actual, &result.bytes[i], bytes);
        ASSERT_EQ(expected & c.valueMask, actual) << "value at byte " << i;
    }
}

// RGB24, YUV24 and RAW24 are all written as "(24)", so the file cannot tell them apart and they
// come back as RGB24. The last four cases repeat some formats with 2 to 4 values per line.
INSTANTIATE_TEST_SUITE_P(
    Formats, CCiifFile,
    ::testing::Values(
        RoundTripCase{CiifFile::eCiifRAW8, 1, "//Pixel_format=(8)\n", CiifFile::eCiifRAW8, 0xFF},
        RoundTripCase{CiifFile::eCiifRAW12, 1, "//Pixel_format=(12)\n", CiifFile::eCiifRAW12, 0x0FFF},
        RoundTripCase{CiifFile::eCiifRAW16, 1, "//Pixel_format=(16)\n", CiifFile::eCiifRAW16, 0xFFFF},
        RoundTripCase{CiifFile::eCiifRGB24, 1, "//Pixel_format=(24)\n", CiifFile::eCiifRGB24, 0xFFFFFF},
        RoundTripCase{CiifFile::eCiifYUV24, 1, "//Pixel_format=(24)\n", CiifFile::eCiifRGB24, 0xFFFFFF},
        RoundTripCase{CiifFile::eCiifRAW24, 1, "//Pixel_format=(24)\n", CiifFile::eCiifRGB24, 0xFFFFFF},
        RoundTripCase{CiifFile::eCiifRAW32, 1, "//Pixel_format=(32)\n", CiifFile::eCiifRAW32, 0xFFFFFFFF},
        RoundTripCase{CiifFile::eCiifRAW64, 1, "//Pixel_format=(64)\n", CiifFile::eCiifRAW64, ~0ULL},
        RoundTripCase{CiifFile::eCiifRAW8, 2, "//Number_disparities=2\n", CiifFile::eCiifRAW8, 0xFF},
        RoundTripCase{CiifFile::eCiifRAW12, 2, "//Number_disparities=2\n", CiifFile::eCiifRAW12, 0x0FFF},
        RoundTripCase{CiifFile::eCiifRGB24, 3, "//Number_disparities=3\n", CiifFile::eCiifRGB24, 0xFFFFFF},
        RoundTripCase{CiifFile::eCiifRAW64, 4, "//Number_disparities=4\n", CiifFile::eCiifRAW64, ~0ULL}));

TEST_F(CCiifFile, Raw64IsWrittenInFullAndReadBack) {
    // The last byte, 0xEF, is the most significant one, so the printed number shows the bytes in
    // reverse order. Sixteen digits also prove that no part of the value passes through a 32-bit
    // type.
    const std::vector<unsigned char> pixels = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    Meta meta = MakeMeta(1, 1, CiifFile::eCiifRAW64);
    ASSERT_EQ(0, CiifFile::Write(PathOf("f.ciif"), pixels.data(), meta, nullptr, true));
    const std::string text = ReadFile(PathOf("f.ciif"));
    EXPECT_NE(std::string::npos, text.find("//Pixel_format=(64)\n"));
    EXPECT_NE(std::string::npos, text.find("(   0,   0,   0) efcdab8967452301\n"));
    const ReadResult result = ReadBack(PathOf("f.ciif"));
    ASSERT_EQ(0, result.status);
    EXPECT_EQ(CiifFile::eCiifRAW64, result.meta.Format);
    EXPECT_EQ(8u, result.meta.BytesPerPixel);
    EXPECT_EQ(pixels, result.bytes);
}

TEST_F(CCiifFile, TwoDisparitiesGiveTwoValuesPerLineThatReadBackInOrder) {
    const std::vector<unsigned char> pixels = {0x01, 0x02, 0x03, 0x04};  // 2 x 1 positions, 2 values each
    // Width 4 with 2 disparities gives a frame width of 2, and the column index counts positions:
    // bytes 1 and 2 share column 0, bytes 3 and 4 share column 1.
    Meta meta = MakeMeta(4, 1, CiifFile::eCiifRAW8, 2);
    ASSERT_EQ(0, CiifFile::Write(PathOf("d.ciif"), pixels.data(), meta, nullptr, true));
    const std::string text = ReadFile(PathOf("d.ciif"));
    EXPECT_NE(std::string::npos, text.find("//Frame_width=2\n//Frame_height=1\n//Number_disparities=2\n"));
    EXPECT_NE(std::string::npos, text.find("(   0,   0,   0) 01 02\n(   0,   0,   1) 03 04\n"));
    const ReadResult result = ReadBack(PathOf("d.ciif"));
    ASSERT_EQ(0, result.status);
    EXPECT_EQ(4, result.meta.Width);
    EXPECT_EQ(2, result.meta.NumDisparities);
    EXPECT_EQ(pixels, result.bytes);
}

// Describes a single row of 8-bit values in one frame, so one body value is two hex digits and one
// stored byte.
std::string DisparityHeader(const std::string& width, const std::string& disparities) {
    return "//Frame_width=" + width + "\n//Frame_height=1\n//Number_disparities=" + disparities +
           "\n//Number_frames=1\n//Pixel_format=(8)\n//Line_direction=LeftToRight\n//Data_format=\n";
}

// Files of several disparities whose lines hold one value each read today as they always did: one value
// per line and Width the frame width.
TEST_F(CCiifFile, DisparityFileOfOneValuePerLineReadsAsBefore) {
    const ReadResult result =
        ReadBack(WriteFile("one.ciif", DisparityHeader("2", "2") + "(0,0,0) 0a\n(0,0,1) 0b\n"));
    ASSERT_EQ(0, result.status);
    EXPECT_EQ(2, result.meta.Width);
    EXPECT_EQ((std::vector<unsigned char>{0x0A, 0x0B}), result.bytes);
}

// The expected bytes apply to failing cases too: they show how much was stored before the reader
// stopped, and their number shows how large a buffer it allocated.
struct DisparityBodyCase {
    const char* name;
    std::string body;
    int status;
    std::vector<unsigned char> bytes;
};

class CCiifFileDisparityBodies : public TovCommonTest::ScratchFolderTest,
                                 public ::testing::WithParamInterface<DisparityBodyCase> {};

// The first body line settles the layout. If it holds as many values as the header's disparities,
// the buffer has 2 x 2 = 4 bytes; otherwise the reader expects one value per line and allocates 2.
TEST_P(CCiifFileDisparityBodies, ReadWithTheFirstLinesValueCount) {
    const DisparityBodyCase& c = GetParam();
    const ReadResult result = ReadBack(WriteFile("d.ciif", DisparityHeader("2", "2") + c.body));
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.bytes, result.bytes);
}

// The value count of a line is checked before anything from it is stored, so TooFewValues leaves
// {1, 2, 0, 0} although 03 is valid by itself. Value sizes are checked one by one:
// ValueOfOtherSize keeps the 3 and stops at 0004, which is two bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CCiifFileDisparityBodies,
    ::testing::Values(
        DisparityBodyCase{"TabsAndBlankLines", "\n(0,0,0)01\t02\n\n( 0, 0, 1) 03  04\n", 0, {1, 2, 3, 4}},
        // Long enough to be able to hold two lines, but it holds one.
        DisparityBodyCase{
            "ShortBodyLeavesZeros", "(0,0,0)" + std::string(10, ' ') + "01 02\n", 0, {1, 2, 0, 0}},
        DisparityBodyCase{"TooFewValues", "(0,0,0) 01 02\n(0,0,1) 03\n", 2, {1, 2, 0, 0}},
        DisparityBodyCase{"TooManyValues", "(0,0,0) 01 02\n(0,0,1) 03 04 05\n", 2, {1, 2, 0, 0}},
        DisparityBodyCase{"ValueOfOtherSize", "(0,0,0) 01 02\n(0,0,1) 03 0004\n", 2, {1, 2, 3, 0}},
        DisparityBodyCase{
            "MoreLinesThanAnnounced", "(0,0,0) 01 02\n(0,0,1) 03 04\n(0,0,2) 05 06\n", 2, {1, 2, 3, 4}},
        // Like a line of one value, a line ending in a carriage return matches neither form.
        DisparityBodyCase{"TrailingCarriageReturn", "(0,0,0) 01 02\r\n(0,0,1) 03 04\r\n", 2, {0, 0}},
        // Three values where the header says two: read as one value per line, which the line is not.
        DisparityBodyCase{"FirstLineOfOtherCount", "(0,0,0) 01 02 03\n", 2, {0, 0}}),
    [](const ::testing::TestParamInfo<DisparityBodyCase>& caseInfo) {
        // GoogleTest requires these names to be unique and made of letters, digits and
        // underscores, so the name of a new case must follow that as well.
        return std::string(caseInfo.param.name);
    });

// A caller's buffer is sized by the header's frame width, as before: the reader fills it and stops.
TEST_F(CCiifFile, DisparityFileStopsAtTheEndOfACallerBuffer) {
    const std::string path =
        WriteFile("d.ciif", DisparityHeader("2", "2") + "(0,0,0) 01 02\n(0,0,1) 03 04\n");
    // Read is not told the size of this memory and counts on the 2 bytes that follow from frame
    // width 2. The third byte is a guard: it must still be 0xEE after 03, the first value that
    // does not fit, ends the read with status 2.
    std::vector<unsigned char> storage(3, 0xEE);
    unsigned char* buffer = storage.data();
    Meta meta = EmptyMeta();
    EXPECT_EQ(2, CiifFile::Read(path, meta, buffer, nullptr));
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 0xEE}), storage);
}

TEST_F(CCiifFile, WideFrameIndexAndColumnArePrintedInFull) {
    // The last column is 10000, the first index with five digits. Padding to four characters is a
    // minimum, so larger numbers widen the line and are not cut.
    const int width = 10001;
    std::vector<unsigned char> pixels(width, 0x5A);
    const Meta meta = MakeMeta(width, 1, CiifFile::eCiifRAW8);
    CiifFile::ExportCIIF(PathOf("w.ciif"), meta, 12345, pixels.data(), false);
    const std::string text = ReadFile(PathOf("w.ciif"));
    // Position 0 also proves that no header was written, as the last argument was false.
    EXPECT_EQ(0u, text.find("(12345,   0,   0) 5a\n"));
    EXPECT_NE(std::string::npos, text.find("(12345,   0,9999) 5a\n(12345,   0,10000) 5a\n"));
}

TEST_F(CCiifFile, AppendedFramesFollowOneHeaderAndOverrunTheAnnouncedSize) {
    const unsigned char first[] = {0x10, 0x11};
    const unsigned char second[] = {0x20, 0x21};
    const Meta meta = MakeMeta(2, 1, CiifFile::eCiifRAW8);
    CiifFile::ExportCIIF(PathOf("two.ciif"), meta, 0, first, true);
    // ExportCIIF appends to an existing file, unlike Write, which replaces it. The header flag
    // must therefore be true for the first frame alone.
    CiifFile::ExportCIIF(PathOf("two.ciif"), meta, 1, second, false);
    const std::string text = ReadFile(PathOf("two.ciif"));
    EXPECT_EQ(0u, text.find("//Frame_width=2\n"));
    // The first and the last occurrence being the same position proves there is exactly one
    // header.
    EXPECT_EQ(text.rfind("//Frame_width="), text.find("//Frame_width="));
    EXPECT_NE(
        std::string::npos,
        text.find("(   0,   0,   0) 10\n(   0,   0,   1) 11\n(   1,   0,   0) 20\n(   1,   0,   1) 21\n"));
    // The header announces one frame: the reader stops at the first value that would not fit.
    EXPECT_EQ(2, ReadBack(PathOf("two.ciif")).status);
}

TEST_F(CCiifFile, FormatterWritesUserSpecificFrames) {
    const uint16_t pixels[] = {1, 2, 3, 4, 5, 6};
    Meta meta(3, 2, 1, 1, CiifFile::eCiifRAW16, CiifFile::eLeftToRight, CiifFile::eDataFormatDefault, "user",
              2);
    // A formatter gets the address of one pixel, writes its text to out and returns the number of
    // characters, which sprintf does without counting the terminator. Copying with memcpy avoids
    // relying on the alignment of the byte pointer.
    const auto formatter = [](const unsigned char* pixel, char* out) {
        uint16_t value;
        std::memcpy(&value, pixel, 2);
        return std::sprintf(out, "<%u>", static_cast<unsigned>(value));
    };
    // Passing a formatter changes the header to USER_SPECIFIC even though the metadata says RAW16.
    // The metadata's 2 bytes per pixel still set the step from one pixel to the next.
    ASSERT_EQ(0, CiifFile::Write(PathOf("u.ciif"), reinterpret_cast<const unsigned char*>(pixels), meta,
                                 formatter, true));
    EXPECT_EQ(
        "//Frame_width=3\n//Frame_height=2\n//Number_disparities=1\n//Number_frames=1\n"
        "//Pixel_format=USER_SPECIFIC\n//Line_direction=LeftToRight\n//Data_format=user\n"
        "(   0,   0,   0) <1>\n(   0,   0,   1) <2>\n(   0,   0,   2) <3>\n"
        "(   0,   1,   0) <4>\n(   0,   1,   1) <5>\n(   0,   1,   2) <6>\n",
        ReadFile(PathOf("u.ciif")));
    EXPECT_EQ(2, ReadBack(PathOf("u.ciif")).status);  // USER_SPECIFIC is not readable
}

TEST_F(CCiifFile, FormatterGetsAtLeast564FreeCharactersOnEveryCall) {
    // With 4000 columns the highest index is 3999, so the coordinate part stays at 16 characters.
    // Each line then has 582 characters and the file exactly 2328000, which would change if one
    // call's text were cut.
    std::vector<uint16_t> pixels(4000, 7);
    Meta meta(4000, 1, 1, 1, CiifFile::eCiifRAW16, CiifFile::eLeftToRight, CiifFile::eDataFormatDefault, "",
              2);
    const auto formatter = [](const unsigned char*, char* out) {
        std::memset(out, 'x', 564);
        return 564;
    };
    ASSERT_EQ(0, CiifFile::Write(PathOf("big.ciif"), reinterpret_cast<const unsigned char*>(pixels.data()),
                                 meta, formatter, false));
    // "(   0,   0,   x)" + " " + 564 characters + line end: every call got its 564 characters.
    EXPECT_EQ(4000u * (16 + 1 + 564 + 1), ReadFile(PathOf("big.ciif")).size());
}

TEST_F(CCiifFile, WriteStatuses) {
    const unsigned char pixel = 1;
    Meta meta = MakeMeta(1, 1, CiifFile::eCiifRAW8);
    boost::filesystem::create_directory(PathOf("folder"));
    // The target is an existing folder, which gives status 3. The folder must also stay empty, so
    // no partial or temporary file may be left inside it.
    EXPECT_EQ(3, CiifFile::Write(PathOf("folder"), &pixel, meta, nullptr, true));
    EXPECT_TRUE(boost::filesystem::is_empty(PathOf("folder")));

    // The return type is spelled out because a body that just throws would otherwise be deduced as
    // void and not fit the formatter's signature.
    const auto throwing = [](const unsigned char*, char*) -> int {
        throw std::runtime_error("formatter failed");
    };
    WriteFile("t.ciif", "older frame");
    // An exception from the formatter is turned into status 4 and does not reach the caller. The
    // older content must survive, so the new text may not replace it before formatting has
    // succeeded.
    EXPECT_EQ(4, CiifFile::Write(PathOf("t.ciif"), &pixel, meta, throwing, true));
    EXPECT_EQ("older frame", ReadFile(PathOf("t.ciif")));

    // A link is not written through.
    WriteFile("pointed", "kept");
    boost::filesystem::create_symlink(PathOf("pointed"), PathOf("l.ciif"));
    EXPECT_EQ(5, CiifFile::Write(PathOf("l.ciif"), &pixel, meta, nullptr, true));
    EXPECT_EQ("kept", ReadFile(PathOf("pointed")));

    // The parent folder is created, one level deep.
    EXPECT_EQ(0, CiifFile::Write(PathOf("new/p.ciif"), &pixel, meta, nullptr, true));
    EXPECT_EQ(0, ReadBack(PathOf("new/p.ciif")).status);
}

TEST_F(CCiifFile, WriteReplacesAnExistingFile) {
    const unsigned char pixel = 1;
    Meta meta = MakeMeta(1, 1, CiifFile::eCiifRAW8);
    // The old content is much longer than the new 20-character line, so any tail left from it
    // would show in the comparison.
    WriteFile("r.ciif", std::string(1000, 'z'));
    ASSERT_EQ(0, CiifFile::Write(PathOf("r.ciif"), &pixel, meta, nullptr, false));
    EXPECT_EQ("(   0,   0,   0) 01\n", ReadFile(PathOf("r.ciif")));
}

TEST_F(CCiifFile, HeaderWithZeroSizeIsNotWritten) {
    const unsigned char pixel = 1;
    // Width 0 here and disparity count 0 in the next call must both write nothing, neither header
    // nor pixel line, for the file to read as empty after the two calls.
    CiifFile::ExportCIIF(PathOf("z.ciif"), MakeMeta(0, 1, CiifFile::eCiifRAW8), 0, &pixel, true);
    CiifFile::ExportCIIF(PathOf("z.ciif"), MakeMeta(1, 1, CiifFile::eCiifRAW8, 0), 0, &pixel, true);
    EXPECT_EQ("", ReadFile(PathOf("z.ciif")));
}

TEST_F(CCiifFile, CarriageReturnsOnlyCountInThePixelFormatLine) {
    const std::string crlfHeader =
        "//Frame_width=1\r\n//Frame_height=1\r\n//Number_disparities=1\r\n//Number_frames=1\r\n"
        "//Pixel_format=(16)\r\n//Line_direction=LeftToRight\r\n//Data_format=\r\n";
    // The carriage returns do not disturb the numbers or the pixel format, but the line direction
    // keeps its one, matches no known name and becomes eLineDirectionOther. The body line ends in
    // a plain line feed because a carriage return there is refused, as the last check shows.
    const ReadResult good = ReadBack(WriteFile("crlf.ciif", crlfHeader + "(   0,   0,   0) 1234\n"));
    EXPECT_EQ(0, good.status);
    EXPECT_EQ(CiifFile::eCiifRAW16, good.meta.Format);
    EXPECT_EQ(CiifFile::eLineDirectionOther, good.meta.LineDirection);
    EXPECT_EQ((std::vector<unsigned char>{0x34, 0x12}), good.bytes);

    EXPECT_EQ(2, ReadBack(WriteFile("crlf-body.ciif", crlfHeader + "(   0,   0,   0) 1234\r\n")).status);
}

// Status 1 stands for a header that ends too early, 2 for content that is refused.
struct BadFileCase {
    const char* name;
    std::string text;
    int status;
};

class CCiifFileBadFiles : public TovCommonTest::ScratchFolderTest,
                          public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(CCiifFileBadFiles, AreRefusedWithoutAllocating) {
    Meta meta = EmptyMeta();
    unsigned char* buffer = nullptr;
    EXPECT_EQ(GetParam().status,
              CiifFile::Read(WriteFile("bad.ciif", GetParam().text), meta, buffer, nullptr));
    // Frees whatever Read may have allocated before it refused the file; delete[] on a null
    // pointer does nothing.
    delete[] buffer;
}

// The sizes are passed as text so that a case can announce a negative or huge number. The default
// format makes a value four hex digits, stored as two bytes.
std::string Header(const std::string& width, const std::string& height, const std::string& frames,
                   const std::string& format = "(16)") {
    return "//Frame_width=" + width + "\n//Frame_height=" + height +
           "\n//Number_disparities=1\n//Number_frames=" + frames + "\n//Pixel_format=" + format +
           "\n//Line_direction=LeftToRight\n//Data_format=\n";
}

// HugeSize multiplies three values near 2^31, about 2^93, which no 64-bit size can hold, so the
// reader must notice the overflow and not allocate a wrapped size. MoreThanTheFileHolds announces
// 10000 values over a single body line. ValueTooShort has one digit, which makes one byte where
// the format needs two.
INSTANTIATE_TEST_SUITE_P(
    Cases, CCiifFileBadFiles,
    ::testing::Values(
        BadFileCase{"EndsInHeader",
                    "//Frame_width=1\n//Frame_height=1\n//Number_disparities=1\n//Number_frames=1\n"
                    "//Pixel_format=(16)\n",
                    1},
        BadFileCase{"UnknownFormat", Header("1", "1", "1", "(48)"), 2},
        BadFileCase{"ZeroWidth", Header("0", "1", "1") + "(0,0,0) 0001\n", 2},
        BadFileCase{"NegativeHeight", Header("1", "-1", "1") + "(0,0,0) 0001\n", 2},
        BadFileCase{"ZeroFrames", Header("1", "1", "0") + "(0,0,0) 0001\n", 2},
        BadFileCase{"HugeSize", Header("2147483647", "2147483647", "2147483647") + "(0,0,0) 0001\n", 2},
        BadFileCase{"MoreThanTheFileHolds", Header("100", "100", "1") + "(0,0,0) 0001\n", 2},
        BadFileCase{"ValueTooLong", Header("1", "1", "1") + "(0,0,0) " + std::string(4000, 'f') + "\n", 2},
        BadFileCase{"ValueTooShort", Header("1", "1", "1") + "(0,0,0) f\n", 2},
        BadFileCase{"NotABodyLine", Header("1", "1", "1") + "0,0,0 0001\n", 2},
        BadFileCase{"MoreValuesThanAnnounced", Header("1", "1", "1") + "(0,0,0) 0001\n(0,0,1) 0002\n", 2}),
    [](const ::testing::TestParamInfo<BadFileCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(CCiifFile, MissingFileReadsAsAnUnknownFormat) {
    Meta meta = EmptyMeta();
    unsigned char* buffer = nullptr;
    // A file that cannot be opened gives the same status as an unknown pixel format, not the 1 of
    // a header that ends early, so callers cannot tell these two cases apart by status.
    EXPECT_EQ(2, CiifFile::Read(PathOf("missing.ciif"), meta, buffer, nullptr));
    EXPECT_EQ(nullptr, buffer);
}

TEST_F(CCiifFile, ReadFillsACallerBufferAndStopsAtItsEnd) {
    // Values are stored in line order; the coordinates are not used for placement.
    const std::string text = Header("2", "1", "1") + "(0,0,1) beef\n\n( 0, 0, 0) 0102\n";
    unsigned char buffer[4] = {};
    unsigned char* pointer = buffer;
    Meta meta = EmptyMeta();
    ASSERT_EQ(0, CiifFile::Read(WriteFile("c.ciif", text), meta, pointer, nullptr));
    // The pointer must come back unchanged: a non-null pointer means the memory is the caller's,
    // and replacing it would lose the caller's buffer.
    EXPECT_EQ(buffer, pointer);
    EXPECT_EQ((std::vector<unsigned char>{0xEF, 0xBE, 0x02, 0x01}),
              std::vector<unsigned char>(buffer, buffer + 4));
}

TEST_F(CCiifFile, ShortBodyLeavesTheRestOfAnAllocatedBufferZero) {
    // Long enough to be able to hold three values, but it holds one.
    const ReadResult result =
        ReadBack(WriteFile("s.ciif", Header("3", "1", "1") + "(0,0,0)" + std::string(30, ' ') + "abcd\n"));
    ASSERT_EQ(0, result.status);
    // The single value fills the first two bytes and the other two announced values stay zero. A
    // body that ends early is accepted with status 0, so allocated memory has to be cleared first.
    EXPECT_EQ((std::vector<unsigned char>{0xCD, 0xAB, 0, 0, 0, 0}), result.bytes);
}

TEST_F(CCiifFile, UserParserDecidesTheBytes) {
    const std::string path = WriteFile("p.ciif", Header("1", "2", "1") + "(0,0,0) 7\n(0,1,0) 9\n");
    Meta meta = EmptyMeta();
    unsigned char* buffer = nullptr;
    // The parser gets the text after the coordinates, writes the bytes itself and returns how many
    // it wrote, here the 2 that a 16-bit value takes. The default conversion would refuse "7", as
    // one digit yields one byte.
    const auto parser = [](const std::string& value, unsigned char* out) {
        out[0] = static_cast<unsigned char>(value[0] - '0');
        out[1] = 0xEE;
        return 2;
    };
    ASSERT_EQ(0, CiifFile::Read(path, meta, buffer, parser));
    std::unique_ptr<unsigned char[]> owned(buffer);
    EXPECT_EQ((std::vector<unsigned char>{7, 0xEE, 9, 0xEE}), std::vector<unsigned char>(buffer, buffer + 4));
}

TEST_F(CCiifFile, ReadDataRefusesAStreamThatIsNotGood) {
    std::istringstream empty;
    empty.setstate(std::ios::failbit);
    unsigned char* buffer = nullptr;
    // The stream state is checked before anything is allocated, which is why the pointer must
    // still be null.
    EXPECT_EQ(1, CiifFile::ReadData(empty, buffer, 1, 1, 1, 1, nullptr));
    EXPECT_EQ(nullptr, buffer);
}

TEST_F(CCiifFile, MetaDataTextMustLeaveRoomForItsTerminator) {
    // This text has 19 characters and needs 20 with its terminator, the most that fits. The next
    // one has 20 characters and would need 21.
    const Meta fits(1, 1, 1, 1, CiifFile::eCiifRAW8, CiifFile::eLeftToRight, CiifFile::eDataFormatDefault,
                    "0123456789012345678", 1);
    EXPECT_STREQ("0123456789012345678", fits.DataFormatString);
    try {
        const Meta tooLong(1, 1, 1, 1, CiifFile::eCiifRAW8, CiifFile::eLeftToRight,
                           CiifFile::eDataFormatDefault, "01234567890123456789", 1);
        // Reached only when the constructor does not throw. The exception is a plain C string, so
        // the handler must catch const char*; a handler for std::exception would miss it.
        FAIL() << "a 20-character text was accepted";
    } catch (const char* text) {
        EXPECT_STREQ("Buffer too Small", text);
    }
}

TEST_F(CCiifFile, StringToHexStoresTheLeastSignificantByteFirst) {
    struct Case {
        const char* text;
        std::vector<unsigned char> bytes;
    };
    // Digits are paired from the right, so "abc" gives 0xBC and then 0x0A, and an odd count rounds
    // up to a whole byte. Characters that are not hex digits count as zero but still take their
    // place: "zz01" gives two bytes.
    const Case cases[] = {{"abc", {0xBC, 0x0A}},
                          {"f", {0x0F}},
                          {"", {}},
                          {"DEADbeef", {0xEF, 0xBE, 0xAD, 0xDE}},
                          {"zz01", {0x01, 0x00}}};
    for (const Case& c : cases) {
        unsigned char out[8] = {};
        const int count = CiifFile::StringToHex(c.text, out);
        EXPECT_EQ(c.bytes, std::vector<unsigned char>(out, out + count)) << c.text;
    }
}

TEST_F(CCiifFile, PrintHexPaddedKeepsTheLowDigits) {
    char area[9];
    std::memset(area, '#', sizeof(area));
    // Starting one character into the array keeps the expected return value, the position just
    // before the field, inside it.
    char* out = area + 1;
    EXPECT_EQ(area, CiifFile::PrintHexPadded(out, 0x0AB, 4));
    EXPECT_EQ("00ab####", std::string(out, 8));
    CiifFile::PrintHexPadded(out, 0x12345, 3);
    // Three digits keep 345 of 0x12345 and overwrite three characters. The b is left from the
    // previous call, which shows that neither a terminator nor a fourth digit is written.
    EXPECT_EQ("345b####", std::string(out, 8));
}

TEST_F(CCiifFile, FormatDescriptorListsComponentsMostSignificantFirst) {
    // The input lists bit counts from the least significant component up, while the outputs start
    // at the most significant. The unused fourth entry is dropped, and the return value is the
    // index of the last component: 2 for three of them. The given format text is repeated per
    // component, joined by underscores.
    const int bits[4] = {8, 8, 8, 0};
    int digits[4] = {};
    int shifts[4] = {};
    unsigned long masks[4] = {};
    int widths[4] = {};
    std::string format = " %0*x";
    ASSERT_EQ(2, CiifFile::BuildCiifFormatDescriptor(bits, digits, shifts, masks, widths, format));
    EXPECT_EQ((std::vector<int>{8, 8, 8}), std::vector<int>(widths, widths + 3));
    EXPECT_EQ((std::vector<int>{2, 2, 2}), std::vector<int>(digits, digits + 3));
    EXPECT_EQ((std::vector<int>{16, 8}), std::vector<int>(shifts, shifts + 2));
    EXPECT_EQ(0xFFul, masks[0]);
    EXPECT_EQ(" %0*x_%0*x_%0*x", format);

    // A single component of 64 bits needs 64 / 4 = 16 digits and a mask with every bit set.
    // Computing that mask as 1 shifted by 64 would be undefined, so this width is an edge case of
    // its own.
    const int wide[4] = {64, 0, 0, 0};
    std::string single;
    ASSERT_EQ(0, CiifFile::BuildCiifFormatDescriptor(wide, digits, shifts, masks, widths, single));
    EXPECT_EQ(16, digits[0]);
    EXPECT_EQ(~0ul, masks[0]);
    EXPECT_EQ("", single);

    // A zero between used components keeps its slot, unlike one at the top. Each shift is the sum
    // of the bits below the component: 4 + 12 + 0 = 16 for the 2-bit one, 4 + 12 = 16 for the
    // empty one and 4 for the 12-bit one.
    const int mixed[4] = {4, 12, 0, 2};
    ASSERT_EQ(3, CiifFile::BuildCiifFormatDescriptor(mixed, digits, shifts, masks, widths, single));
    EXPECT_EQ((std::vector<int>{2, 0, 12, 4}), std::vector<int>(widths, widths + 4));
    EXPECT_EQ((std::vector<int>{16, 16, 4}), std::vector<int>(shifts, shifts + 3));
    EXPECT_EQ(0xFFFul, masks[2]);
}

TEST_F(CCiifFile, StaticTables) {
    EXPECT_EQ(14u, CiifFile::mPixelFormatMapper.size());
    EXPECT_EQ(CiifFile::eCiifRAW64, CiifFile::mPixelFormatMapper.at("(64)"));
    EXPECT_EQ(CiifFile::eCiifRGB24, CiifFile::mPixelFormatMapper.at("(24)"));
    // The index is the number of digits, so entry 16 suits a 64-bit value; entry 0 prints without
    // padding.
    EXPECT_STREQ("%x", CiifFile::mHexOutWidth[0]);
    EXPECT_STREQ("%016x", CiifFile::mHexOutWidth[16]);
}

TEST_F(CCiifFile, FifoReadsLikeAMissingFile) {
    const std::string fifo = PathOf("fifo.ciif");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    Meta meta = EmptyMeta();
    unsigned char* buffer = nullptr;
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. Read
    // has to recognise that this is not a regular file, or the test would hang.
    EXPECT_EQ(2, CiifFile::Read(fifo, meta, buffer, nullptr));
    EXPECT_EQ(nullptr, buffer);
}

// A line far longer than memory (a hole in a sparse file) in the header or the body is refused at its
// first 64 KiB instead of being read whole.
TEST_F(CCiifFile, OverlongLineIsRefusedUnread) {
    // This is 1 TiB. The cast comes before the shift because 1 << 40 does not fit in an int.
    const off_t huge = off_t(1) << 40;
    const std::string header =
        "//Frame_width=1\n//Frame_height=1\n//Number_disparities=1\n//Number_frames=1\n"
        "//Pixel_format=(16)\n//Line_direction=LeftToRight\n//Data_format=\n";
    // The first text puts the endless line into the header's first entry, the second into the
    // value of the first body line after a complete header, so both reading stages are covered.
    for (const std::string& head : {std::string("//Frame_width="), header + "(0,0,0) "}) {
        Meta meta = EmptyMeta();
        unsigned char* buffer = nullptr;
        EXPECT_EQ(2, CiifFile::Read(WriteSparseFile("huge.ciif", head, huge), meta, buffer, nullptr)) << head;
        delete[] buffer;
    }
}
