/*
 * Tests reading and writing of PNG files as RGBA and as 16-bit grey. Written pictures are read
 * back and compared, while files in other formats are assembled byte by byte: rows are wrapped in
 * a zlib stream, the stream in chunks, and the chunks in a file in the scratch folder. Because
 * these helpers compute their own checksums, a test can damage one checksum and keep the others
 * right. Failed reads have to return their status and leave the caller's buffer pointer alone.
 */
#include <TovCommon/PngFile.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "FilesTestSupport.h"
#include "ScratchFolder.h"

// The suite's fixture takes the class's name, so the class itself goes by this alias here.
using PngFile = TovCommon::CPngFile;
using TovCommonTest::LoadPng;
using TovCommonTest::PngImage;

namespace {

using Bytes = std::vector<unsigned char>;

// The CRC-32 that PNG uses, computed bit by bit without a table. The register starts with all bits
// set and is inverted at the end.
uint32_t Crc32(const unsigned char* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction gives a mask of all ones if the lowest bit is set and zero
            // otherwise, so the polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc ^ 0xFFFFFFFFu;
}

// PNG chunk fields and the zlib checksum store their highest byte first: 0x01020304 becomes 1, 2,
// 3, 4.
void PutBigEndian(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

// Writes length, type, data and CRC. The length counts the data alone, whereas the CRC covers type
// and data, which is why the start is noted after the length has been written. The type has to
// have at least four characters.
void AppendChunk(Bytes& png, const char* type, const Bytes& data) {
    PutBigEndian(png, static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBigEndian(png, Crc32(&png[start], png.size() - start));
}

// A zlib stream made of stored (uncompressed) deflate blocks, so that the test needs no encoder.
Bytes StoredZlib(const Bytes& raw) {
    // The two-byte zlib header. Read as one big-endian number it has to be a multiple of 31:
    // 0x7801 is 30721 = 31 * 991.
    Bytes out = {0x78, 0x01};
    size_t position = 0;
    // The body runs at least once, so empty input still gets the final block that a deflate stream
    // needs.
    do {
        // A stored block has a 16-bit length. 70000 bytes would become blocks of 65535 and 4465,
        // with only the second marked as last.
        const size_t length = std::min<size_t>(raw.size() - position, 65535);
        const bool last = position + length == raw.size();
        out.push_back(last ? 1 : 0);
        // The length goes low byte first, followed by its complement in the same order, which
        // decoders compare. The casts keep just the byte wanted from the wider value.
        out.push_back(static_cast<unsigned char>(length));
        out.push_back(static_cast<unsigned char>(length >> 8));
        out.push_back(static_cast<unsigned char>(~length));
        out.push_back(static_cast<unsigned char>(~length >> 8));
        out.insert(out.end(), raw.begin() + position, raw.begin() + position + length);
        position += length;
    } while (position < raw.size());
    // Adler-32 of the uncompressed bytes: a sums the bytes starting from 1, b sums the values of
    // a. For 0, 1, 2 they end as 4 and 7, giving 0x00070004.
    uint32_t a = 1;
    uint32_t b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBigEndian(out, (b << 16) | a);
    return out;
}

// A PNG as another writer would make it. rows: every row with its filter byte in front.
Bytes MakePng(uint32_t width, uint32_t height, unsigned char bitDepth, unsigned char colorType,
              const Bytes& rows, const std::vector<std::pair<std::string, Bytes>>& extraChunks = {}) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    PutBigEndian(header, width);
    PutBigEndian(header, height);
    // The three zeros select deflate compression, the standard filter set and no interlacing.
    // Nothing compares the rows with the header, so tests can build files whose header and data
    // disagree.
    header.insert(header.end(), {bitDepth, colorType, 0, 0, 0});
    AppendChunk(png, "IHDR", header);
    // Palette and transparency chunks have to stand before the picture data, and a PLTE before its
    // tRNS; they are written in the order given.
    for (const auto& chunk : extraChunks) {
        AppendChunk(png, chunk.first.c_str(), chunk.second);
    }
    AppendChunk(png, "IDAT", StoredZlib(rows));
    AppendChunk(png, "IEND", {});
    return png;
}

// One case for the reader: a single encoded row and the RGBA pixels it should give. The test
// doubles both to get a picture two rows high.
struct ForeignPng {
    const char* name;
    uint32_t width;
    unsigned char bitDepth;
    unsigned char colorType;
    Bytes row;  // one row, filter byte first
    std::vector<std::pair<std::string, Bytes>> chunks;
    Bytes rgba;
};

// Serves plain and parameterised tests alike; GetParam() may be called only in the TEST_P ones.
class CPngFile : public TovCommonTest::ScratchFolderTest, public ::testing::WithParamInterface<ForeignPng> {
protected:
    std::string Save(const std::string& name, const Bytes& bytes) {
        // Built from a range and not from a C string, so zero bytes inside the picture do not cut
        // the file short.
        return WriteFile(name, std::string(bytes.begin(), bytes.end()));
    }
};

}  // namespace

TEST_F(CPngFile, TwoPixelsReadBackUnchanged) {
    const unsigned char pixels[8] = {1, 2, 3, 4, 250, 251, 252, 253};
    ASSERT_EQ(0, PngFile::Write(PathOf("two.png"), pixels, 2, 1, 4, 0));
    const PngImage image = LoadPng(PathOf("two.png"));
    ASSERT_EQ(0, image.status);
    EXPECT_EQ(2u, image.width);
    EXPECT_EQ(1u, image.height);
    EXPECT_EQ(Bytes(pixels, pixels + 8), image.pixels);
}

TEST_F(CPngFile, RandomPicturesRoundTripWithAndWithoutTransparency) {
    // A fixed seed gives the same pixels in each run, so a failure can be repeated.
    std::mt19937 random(42);
    for (const bool opaque : {true, false}) {
        const unsigned int width = 97;
        const unsigned int height = 31;
        Bytes pixels(width * height * 4);
        for (size_t i = 0; i < pixels.size(); ++i) {
            // Every fourth byte is alpha. In the opaque round it is always 255, and the reader has
            // to return it as such however the file stores it.
            pixels[i] = (opaque && i % 4 == 3) ? 255 : static_cast<unsigned char>(random());
        }
        const std::string path = PathOf(opaque ? "opaque.png" : "alpha.png");
        ASSERT_EQ(0, PngFile::Write(path, pixels.data(), width, height, 4, 0));
        const PngImage image = LoadPng(path);
        ASSERT_EQ(0, image.status);
        EXPECT_EQ(width, image.width);
        EXPECT_EQ(height, image.height);
        EXPECT_EQ(pixels, image.pixels);
    }
}

// Zero width, missing pixels and a folder that does not exist all give status 2, whereas failed
// reads give 1.
TEST_F(CPngFile, WriteRefusesWhatItCannotEncodeOrStore) {
    const unsigned char pixels[4] = {1, 2, 3, 4};
    EXPECT_EQ(2, PngFile::Write(PathOf("zero.png"), pixels, 0, 1, 4, 0));
    EXPECT_EQ(2, PngFile::Write(PathOf("null.png"), nullptr, 1, 1, 4, 0));
    EXPECT_EQ(2, PngFile::Write(PathOf("no/such/folder/x.png"), pixels, 1, 1, 4, 0));
}

TEST_P(CPngFile, ForeignFilesReadAs8BitRgba) {
    const ForeignPng& c = GetParam();
    Bytes rows = c.row;
    // Repeating the row is valid because the cases use filter 0 or 1, neither of which refers to
    // the row above.
    rows.insert(rows.end(), c.row.begin(), c.row.end());  // two equal rows
    const PngImage image =
        LoadPng(Save("foreign.png", MakePng(c.width, 2, c.bitDepth, c.colorType, rows, c.chunks)));
    ASSERT_EQ(0, image.status);
    EXPECT_EQ(c.width, image.width);
    EXPECT_EQ(2u, image.height);
    Bytes expected = c.rgba;
    expected.insert(expected.end(), c.rgba.begin(), c.rgba.end());
    EXPECT_EQ(expected, image.pixels);
}

// Some cases traced: Grey1 holds 0xA0, whose top bits 1, 0, 1 become white, black, white. Palette2
// has one tRNS entry, so index 0 gets alpha 128 and the others 255. In Rgb8ColourKey the key is
// stored as 16-bit samples 4, 5, 6 and makes just the second pixel transparent. SubFilter stores
// differences: 10, then 10 + 5 = 15. Samples of 16 bits keep their high byte. The names become
// part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    ColourTypes, CPngFile,
    ::testing::Values(
        ForeignPng{"Grey8", 2, 8, 0, {0, 0x10, 0x80}, {}, {0x10, 0x10, 0x10, 255, 0x80, 0x80, 0x80, 255}},
        ForeignPng{"Grey1", 3, 1, 0, {0, 0xA0}, {}, {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        ForeignPng{"Grey16",
                   2,
                   16,
                   0,
                   {0, 0x12, 0x34, 0xAB, 0xCD},
                   {},
                   {0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255}},
        ForeignPng{"GreyTransparent", 2, 8, 0, {0, 7, 9}, {{"tRNS", {0, 7}}}, {7, 7, 7, 0, 9, 9, 9, 255}},
        ForeignPng{"GreyAlpha", 1, 8, 4, {0, 0x40, 0x80}, {}, {0x40, 0x40, 0x40, 0x80}},
        ForeignPng{"Rgb8ColourKey",
                   2,
                   8,
                   2,
                   {0, 1, 2, 3, 4, 5, 6},
                   {{"tRNS", {0, 4, 0, 5, 0, 6}}},
                   {1, 2, 3, 255, 4, 5, 6, 0}},
        ForeignPng{"Rgba16",
                   1,
                   16,
                   6,
                   {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
                   {},
                   {0x11, 0x33, 0x55, 0x77}},
        ForeignPng{"Palette2",
                   3,
                   2,
                   3,
                   {0, 0x24},  // indexes 0, 2, 1
                   {{"PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90}}, {"tRNS", {128}}},
                   {10, 20, 30, 128, 70, 80, 90, 255, 40, 50, 60, 255}},
        ForeignPng{"SubFilter", 2, 8, 0, {1, 10, 5}, {}, {10, 10, 10, 255, 15, 15, 15, 255}}),
    [](const ::testing::TestParamInfo<ForeignPng>& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(CPngFile, DamagedFilesAreRefusedAndTheBufferIsKept) {
    const Bytes good = MakePng(2, 2, 8, 0, {0, 1, 2, 0, 3, 4});
    ASSERT_EQ(0, LoadPng(Save("good.png", good)).status);

    Bytes badCrc = good;
    // The offset skips the signature (8), the chunk's length and type (8) and its 13 data bytes.
    badCrc[8 + 8 + 13] ^= 0x01;  // the IHDR chunk's CRC
    // The cut removes IEND (12 bytes), the CRC of IDAT (4) and the Adler-32 (4). All pixel bytes
    // are still there, so the reader has to notice the missing end.
    Bytes truncated(good.begin(), good.end() - 20);
    const std::string notPng = "this is not a picture";

    // The pointer is passed by reference; still pointing here after a failed read shows that it
    // was not replaced.
    unsigned char sentinel[1] = {0};
    for (const auto& file : {std::make_pair("crc.png", badCrc), std::make_pair("trunc.png", truncated)}) {
        unsigned char* buffer = sentinel;
        unsigned int width = 0;
        unsigned int height = 0;
        EXPECT_EQ(1, PngFile::Read(Save(file.first, file.second), buffer, width, height)) << file.first;
        EXPECT_EQ(sentinel, buffer) << file.first;
    }
    unsigned char* buffer = sentinel;
    unsigned int width = 0;
    unsigned int height = 0;
    EXPECT_EQ(1, PngFile::Read(WriteFile("text.png", notPng), buffer, width, height));
    EXPECT_EQ(1, PngFile::Read(PathOf("missing.png"), buffer, width, height));
    EXPECT_EQ(sentinel, buffer);
}

TEST_F(CPngFile, ZlibChecksumIsVerified) {
    Bytes png = MakePng(2, 1, 8, 0, {0, 1, 2});
    // Find IDAT, flip a bit of the Adler-32 at the end of its data and fix the chunk's CRC.
    const size_t idat = std::string(png.begin(), png.end()).find("IDAT");
    ASSERT_NE(std::string::npos, idat);
    // The chunk's big-endian length occupies the four bytes before its type.
    const uint32_t length =
        (uint32_t(png[idat - 4]) << 24) | (png[idat - 3] << 16) | (png[idat - 2] << 8) | png[idat - 1];
    png[idat + 4 + length - 1] ^= 0x01;
    // With a stale CRC the file would be refused for that reason, and the zlib checksum would go
    // untested.
    const uint32_t crc = Crc32(&png[idat], 4 + length);
    for (int i = 0; i < 4; ++i) {
        png[idat + 4 + length + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    }
    EXPECT_EQ(1, LoadPng(Save("adler.png", png)).status);
}

TEST_F(CPngFile, DimensionsBeyondWhatTheFileCouldHoldAreRefused) {
    // Claims 60000 x 60000 RGBA (14 GB of pixels) with a few bytes of data.
    const Bytes png = MakePng(60000, 60000, 8, 6, {0, 1, 2, 3, 4});
    EXPECT_EQ(1, LoadPng(Save("huge.png", png)).status);
}

// Nobody opens the other end, so a reader that opened the pipe in the ordinary blocking way would
// hang here and never return.
TEST_F(CPngFile, FifoIsRefusedWithoutWaiting) {
    const std::string fifo = PathOf("fifo.png");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    unsigned char* buffer = nullptr;
    unsigned int width = 0;
    unsigned int height = 0;
    EXPECT_EQ(1, PngFile::Read(fifo, buffer, width, height));
}

namespace {

// The result of a grey read; values stays empty unless status is 0.
struct Grey16Image {
    int status;
    std::vector<uint16_t> values;
    unsigned int width;
    unsigned int height;
};

Grey16Image LoadGrey16(const std::string& path) {
    uint16_t* buffer = nullptr;
    Grey16Image image{0, {}, 0, 0};
    image.status = PngFile::ReadGrey16(path, buffer, image.width, image.height);
    // Takes ownership at once, so the array is released on each way out. The buffer starts as
    // null, which makes a failed read harmless here.
    std::unique_ptr<uint16_t[]> owned(buffer);
    if (image.status == 0) {
        // Widened before multiplying, so the product is not limited to 32 bits.
        image.values.assign(buffer, buffer + size_t(image.width) * image.height);
    }
    return image;
}

}  // namespace

TEST_F(CPngFile, Grey16ValuesRoundTripExactly) {
    // Values whose two bytes differ, or of which one byte is zero, show a swapped byte order.
    const std::vector<uint16_t> table = {0,      1,      255,   256,   65535, 0x1234,
                                         0xFF00, 0x00FF, 32768, 32767, 4095,  257};
    std::mt19937 random(7);
    std::vector<uint16_t> random16(37 * 11);
    for (uint16_t& value : random16) {
        value = static_cast<uint16_t>(random());
    }
    // The height follows from the size: 12 values at width 4 make 3 rows, 407 at width 37 make 11.
    // The size has to be a multiple of the width.
    const std::pair<std::vector<uint16_t>, unsigned int> cases[] = {{table, 4}, {random16, 37}};
    for (const auto& c : cases) {
        const unsigned int width = c.second;
        const unsigned int height = static_cast<unsigned int>(c.first.size() / width);
        const std::string path = PathOf("grey16-" + std::to_string(width) + ".png");
        ASSERT_EQ(0, PngFile::WriteGrey16(path, c.first.data(), width, height));
        const Grey16Image image = LoadGrey16(path);
        ASSERT_EQ(0, image.status);
        EXPECT_EQ(width, image.width);
        EXPECT_EQ(height, image.height);
        EXPECT_EQ(c.first, image.values);

        // The RGBA reader keeps the high byte of 16-bit samples: it sees the file as a 16-bit grey PNG.
        const PngImage rgba = LoadPng(path);
        ASSERT_EQ(0, rgba.status);
        for (size_t i = 0; i < c.first.size(); ++i) {
            // For example 0x1234 reads as 0x12, and 255 as 0, since its high byte is empty.
            ASSERT_EQ(c.first[i] >> 8, rgba.pixels[4 * i]) << "value " << c.first[i];
            ASSERT_EQ(255, rgba.pixels[4 * i + 3]);
        }
    }
}

// Samples keep their stored numbers and are not stretched to 16 bits: the 4-bit row 0x3F gives 3
// and 15. With the sub filter each byte adds to the one two bytes earlier, so 01 02 followed by 01
// 01 gives 0x0102 and 0x0203. A tRNS chunk changes nothing, as there is no alpha to return.
TEST_F(CPngFile, Grey16ReadsTheSamplesOfForeignGreyPicturesUnscaled) {
    struct Case {
        const char* name;
        uint32_t width;
        unsigned char bitDepth;
        Bytes row;  // filter byte first
        std::vector<std::pair<std::string, Bytes>> chunks;
        std::vector<uint16_t> values;
    };
    const Case cases[] = {
        {"16-bit", 3, 16, {0, 0x12, 0x34, 0x00, 0x01, 0xFF, 0x00}, {}, {0x1234, 1, 0xFF00}},
        {"16-bit, sub filter", 2, 16, {1, 0x01, 0x02, 0x01, 0x01}, {}, {0x0102, 0x0203}},
        {"8-bit", 2, 8, {0, 0x10, 0xFF}, {}, {0x10, 0xFF}},
        {"4-bit", 2, 4, {0, 0x3F}, {}, {3, 15}},
        {"1-bit", 3, 1, {0, 0xA0}, {}, {1, 0, 1}},
        {"8-bit, transparency ignored", 2, 8, {0, 7, 9}, {{"tRNS", {0, 7}}}, {7, 9}},
    };
    for (const Case& c : cases) {
        Bytes rows = c.row;
        rows.insert(rows.end(), c.row.begin(), c.row.end());
        const Grey16Image image =
            LoadGrey16(Save("foreign16.png", MakePng(c.width, 2, c.bitDepth, 0, rows, c.chunks)));
        ASSERT_EQ(0, image.status) << c.name;
        EXPECT_EQ(c.width, image.width) << c.name;
        EXPECT_EQ(2u, image.height) << c.name;
        std::vector<uint16_t> expected = c.values;
        expected.insert(expected.end(), c.values.begin(), c.values.end());
        EXPECT_EQ(expected, image.values) << c.name;
    }
}

// Two kinds of refusal are told apart: status 3 for intact pictures that are not plain grey, and 1
// for files that are damaged, implausibly large, missing or not PNG at all.
TEST_F(CPngFile, Grey16RefusesColourAlphaAndDamagedFilesAndKeepsTheBuffer) {
    const Bytes good = MakePng(1, 1, 16, 0, {0, 1, 2});
    Bytes badCrc = good;
    badCrc[8 + 8 + 13] ^= 0x01;
    const Bytes huge = MakePng(60000, 60000, 16, 0, {0, 1, 2});
    struct Case {
        const char* name;
        Bytes file;
        int status;
    };
    const Case cases[] = {{"rgb", MakePng(1, 1, 8, 2, {0, 1, 2, 3}), 3},
                          {"grey-alpha", MakePng(1, 1, 8, 4, {0, 1, 2}), 3},
                          {"palette", MakePng(1, 1, 8, 3, {0, 0}, {{"PLTE", {1, 2, 3}}}), 3},
                          {"crc", badCrc, 1},
                          {"truncated", Bytes(good.begin(), good.end() - 20), 1},
                          {"huge", huge, 1},
                          {"text", Bytes{'n', 'o', 't'}, 1}};
    uint16_t sentinel[1] = {0};
    for (const Case& c : cases) {
        // Set anew for each case, so one case cannot affect the next.
        uint16_t* values = sentinel;
        unsigned int width = 0;
        unsigned int height = 0;
        EXPECT_EQ(c.status,
                  PngFile::ReadGrey16(Save(std::string(c.name) + ".png", c.file), values, width, height))
            << c.name;
        EXPECT_EQ(sentinel, values) << c.name;
    }
    uint16_t* values = sentinel;
    unsigned int width = 0;
    unsigned int height = 0;
    EXPECT_EQ(1, PngFile::ReadGrey16(PathOf("missing.png"), values, width, height));
    EXPECT_EQ(sentinel, values);
}

// The same status 2 as the RGBA writer gives for these three faults.
TEST_F(CPngFile, Grey16WriteRefusesWhatItCannotEncodeOrStore) {
    const uint16_t values[2] = {1, 2};
    EXPECT_EQ(2, PngFile::WriteGrey16(PathOf("zero.png"), values, 0, 1));
    EXPECT_EQ(2, PngFile::WriteGrey16(PathOf("null.png"), nullptr, 1, 1));
    EXPECT_EQ(2, PngFile::WriteGrey16(PathOf("no/such/folder/x.png"), values, 2, 1));
}
