/*
 * Tests the JPEG writer and reader against each other and against the file format. A computed
 * gradient is written and either decoded again or taken apart into its segments, so header fields
 * and quantization tables are checked byte by byte. Decode wraps the reader and keeps what it left
 * in each output, which lets the tests tell an untouched value from one that was set. The statuses
 * pinned for reading are 0 for colour, 3 for greyscale and 1 for unreadable input, and for writing
 * 0 and 2.
 */
#include <TovCommon/JpegFile.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "TestSources.h"

// The suite's fixture takes the class's name, so the class itself goes by this alias here.
using JpegFile = TovCommon::CJpegFile;

namespace {

using Bytes = std::vector<unsigned char>;

// Smooth ramps lose little in JPEG compression, which keeps the round trip's error small. Dividing
// by the size keeps the ramps below 255: at width 64 the last column holds 63 * 255 / 64 = 251.
// The third channel swings between 68 and 188.
Bytes Gradient(int width, int height) {
    Bytes pixels(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(size_t(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(x * 255 / width);
            p[1] = static_cast<unsigned char>(y * 255 / height);
            p[2] = static_cast<unsigned char>(128 + 60 * std::sin(x * 0.1));
        }
    }
    return pixels;
}

// The segments before the scan data, by marker (several of one marker in file order).
std::multimap<int, Bytes> Segments(const std::string& file) {
    std::multimap<int, Bytes> segments;
    // Skips the two-byte start marker, which has no length field.
    size_t position = 2;
    while (position + 4 <= file.size() && static_cast<unsigned char>(file[position]) == 0xFF) {
        const int marker = static_cast<unsigned char>(file[position + 1]);
        const size_t length = (size_t(static_cast<unsigned char>(file[position + 2])) << 8) |
                              static_cast<unsigned char>(file[position + 3]);
        // The big-endian length counts its own two bytes but not the marker. An APP0 length of 16
        // thus means 14 bytes of payload, and the next marker lies 18 bytes after this one. The
        // input must be a complete JPEG, as the lengths are taken as they stand.
        segments.emplace(marker, Bytes(file.begin() + position + 4, file.begin() + position + 2 + length));
        // Entropy-coded data follows the scan header without any length, so walking by segments
        // has to end here.
        if (marker == 0xDA) {
            break;
        }
        position += 2 + length;
    }
    return segments;
}

// Outcome of one read. The sizes start at -1, so a value that the reader did not set stays
// visible.
struct Decoded {
    int status;
    bool bufferSet;
    Bytes pixels;
    int size;
    int width;
    int height;
};

Decoded Decode(const std::string& path) {
    // Starts as a non-null pointer, its own address, so a reader that fails without clearing it
    // shows up as bufferSet.
    unsigned char* buffer = reinterpret_cast<unsigned char*>(&buffer);  // must be overwritten
    Decoded result{0, false, {}, -1, -1, -1};
    result.status = JpegFile::Read(path, buffer, result.size, result.width, result.height);
    result.bufferSet = buffer != nullptr;
    // With status 1 the pointer may still be the initial one, which must be neither read nor
    // freed.
    if (buffer != nullptr && result.status != 1) {
        // Counted from width and height because size stays -1 for greyscale. The caller owns the
        // buffer and releases it with free, not delete.
        result.pixels.assign(buffer, buffer + size_t(result.width) * result.height * 3);
        std::free(buffer);
    }
    return result;
}

class CJpegFile : public TovCommonTest::ScratchFolderTest {};

}  // namespace

TEST_F(CJpegFile, ColourPictureReadsBackCloseToTheOriginal) {
    const Bytes pixels = Gradient(64, 48);
    ASSERT_EQ(0, JpegFile::Write(PathOf("c.jpg"), pixels.data(), 64, 48, 90));
    const Decoded decoded = Decode(PathOf("c.jpg"));
    ASSERT_EQ(0, decoded.status);
    EXPECT_EQ(64, decoded.width);
    EXPECT_EQ(48, decoded.height);
    EXPECT_EQ(64 * 48 * 3, decoded.size);
    ASSERT_EQ(pixels.size(), decoded.pixels.size());
    double error = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        error += std::abs(int(pixels[i]) - int(decoded.pixels[i]));
    }
    // JPEG is lossy and the chrominance is stored at half resolution, so only the mean difference
    // per byte is bounded.
    EXPECT_LT(error / pixels.size(), 3.0);
}

TEST_F(CJpegFile, OutputIsBaselineJfifWithScaledAnnexKTables) {
    const Bytes pixels = Gradient(32, 16);
    struct Case {
        int quality;
        Bytes luminance;  // first four entries, zig-zag order
        Bytes chrominance;
    };
    // Quality 50 gives the base tables. From 50 up the percentage is 200 - 2 * quality, below it
    // 5000 / quality, and entries are rounded and kept within 1 to 255. At 90 that is 20 percent:
    // 16 becomes (16 * 20 + 50) / 100 = 3. At 1 all hit 255, and at 100 the zeros are raised to 1.
    const Case cases[] = {{50, {16, 11, 12, 14}, {17, 18, 18, 24}},
                          {90, {3, 2, 2, 3}, {3, 4, 4, 5}},
                          {10, {80, 55, 60, 70}, {85, 90, 90, 120}},
                          {1, {255, 255, 255, 255}, {255, 255, 255, 255}},
                          {100, {1, 1, 1, 1}, {1, 1, 1, 1}}};
    for (const Case& c : cases) {
        ASSERT_EQ(0, JpegFile::Write(PathOf("q.jpg"), pixels.data(), 32, 16, c.quality)) << c.quality;
        const std::string file = ReadFile(PathOf("q.jpg"));
        ASSERT_EQ("\xFF\xD8", file.substr(0, 2));
        const auto segments = Segments(file);

        ASSERT_EQ(1u, segments.count(0xE0));
        const Bytes app0 = segments.find(0xE0)->second;
        // The identifier with its zero byte, version 1.1, no density unit, density 1 x 1 and no
        // thumbnail.
        EXPECT_EQ((Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}), app0);

        ASSERT_EQ(1u, segments.count(0xC0)) << "baseline frame";
        const Bytes frame = segments.find(0xC0)->second;
        // Eight bits per sample, then height 16 before width 32, then three components. The first
        // is sampled 2 x 2 with table 0, the other two 1 x 1 with table 1.
        EXPECT_EQ((Bytes{8, 0, 16, 0, 32, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}), frame);

        Bytes tables;
        // The two tables may share a segment or have one each; joining the payloads in file order
        // makes both layouts look alike.
        for (auto range = segments.equal_range(0xDB); range.first != range.second; ++range.first) {
            tables.insert(tables.end(), range.first->second.begin(), range.first->second.end());
        }
        // Each table is one byte of precision and number followed by 64 entries, so the second
        // begins at offset 65.
        ASSERT_EQ(2u * 65, tables.size());
        EXPECT_EQ(0, tables[0]);
        EXPECT_EQ(c.luminance, Bytes(tables.begin() + 1, tables.begin() + 5)) << c.quality;
        EXPECT_EQ(1, tables[65]);
        EXPECT_EQ(c.chrominance, Bytes(tables.begin() + 66, tables.begin() + 70)) << c.quality;

        // Standard luminance DC table: code lengths 0 1 5 1 1 1 1 1 1 0 ...
        const Bytes huffman = segments.find(0xC4)->second;
        // The leading 0 stands for DC table 0; the 16 counts after it add up to 12 codes.
        EXPECT_EQ((Bytes{0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}),
                  Bytes(huffman.begin(), huffman.begin() + 17));
    }
}

TEST_F(CJpegFile, WriteRefusesBadArguments) {
    const Bytes pixels = Gradient(8, 8);
    // Quality 0 and 101 lie just outside the accepted range, and the last two calls show that 100
    // and 1 lie within it. A path that cannot be created gives the same status as a bad argument.
    EXPECT_EQ(2, JpegFile::Write(PathOf("a.jpg"), pixels.data(), 8, 8, 0));
    EXPECT_EQ(2, JpegFile::Write(PathOf("b.jpg"), pixels.data(), 8, 8, 101));
    EXPECT_EQ(2, JpegFile::Write(PathOf("c.jpg"), pixels.data(), 0, 8, 90));
    EXPECT_EQ(2, JpegFile::Write(PathOf("d.jpg"), pixels.data(), 8, -1, 90));
    EXPECT_EQ(2, JpegFile::Write(PathOf("no/such/folder/e.jpg"), pixels.data(), 8, 8, 90));
    EXPECT_EQ(0, JpegFile::Write(PathOf("f.jpg"), pixels.data(), 8, 8, 100));
    EXPECT_EQ(0, JpegFile::Write(PathOf("g.jpg"), pixels.data(), 1, 1, 1));
}

TEST_F(CJpegFile, GreyscaleIsDecodedWithStatus3) {
    const Decoded decoded = Decode(TovCommonTest::TestSourcePath("files/data/jpeg-grey-16x8.jpg"));
    EXPECT_EQ(3, decoded.status);
    ASSERT_TRUE(decoded.bufferSet);
    // Status 3 still delivers pixels, width and height, but leaves size untouched.
    EXPECT_EQ(-1, decoded.size);
    EXPECT_EQ(16, decoded.width);
    EXPECT_EQ(8, decoded.height);
    ASSERT_EQ(16u * 8 * 3, decoded.pixels.size());
    for (size_t i = 0; i < decoded.pixels.size(); i += 3) {
        // Grey is expanded to three equal bytes per pixel, so callers can treat it like colour.
        EXPECT_EQ(decoded.pixels[i], decoded.pixels[i + 1]);
        EXPECT_EQ(decoded.pixels[i], decoded.pixels[i + 2]);
    }
}

TEST_F(CJpegFile, ProgressiveColourIsDecoded) {
    const Decoded decoded = Decode(TovCommonTest::TestSourcePath("files/data/jpeg-progressive-16x8.jpg"));
    EXPECT_EQ(0, decoded.status);
    EXPECT_EQ(16 * 8 * 3, decoded.size);
}

TEST_F(CJpegFile, UnreadableFilesGiveStatus1AndANullBuffer) {
    const Bytes pixels = Gradient(16, 16);
    ASSERT_EQ(0, JpegFile::Write(PathOf("ok.jpg"), pixels.data(), 16, 16, 90));
    std::string file = ReadFile(PathOf("ok.jpg"));

    // Claims 60000 x 60000 pixels: a file of a few hundred bytes cannot hold them.
    std::string huge = file;
    const size_t frame = huge.find("\xFF\xC0");
    ASSERT_NE(std::string::npos, frame);
    // After the marker come two length bytes and the precision, so height is at offsets 5 and 6
    // and width at 7 and 8. 0xEA60 is 60000; at three bytes per pixel the picture would need 10.8
    // billion bytes.
    huge[frame + 5] = huge[frame + 7] = '\xEA';
    huge[frame + 6] = huge[frame + 8] = '\x60';

    const std::string paths[] = {WriteFile("text.jpg", "not a picture at all"), WriteFile("empty.jpg", ""),
                                 WriteFile("header-only.jpg", file.substr(0, 20)),
                                 WriteFile("huge.jpg", huge), PathOf("missing.jpg")};
    for (const std::string& path : paths) {
        const Decoded decoded = Decode(path);
        EXPECT_EQ(1, decoded.status) << path;
        // Decode starts from a non-null pointer, so this holds only if the reader cleared it.
        EXPECT_FALSE(decoded.bufferSet) << path;
    }
}

TEST_F(CJpegFile, ThreeComponentsPerPixel) { EXPECT_EQ(3, JpegFile::mTypeOfMatrix); }

// Opening a FIFO for reading normally blocks until a writer opens it. None ever does here, so a
// reader that simply opened the path would hang the test.
TEST_F(CJpegFile, FifoIsRefusedWithoutWaiting) {
    const std::string fifo = PathOf("fifo.jpg");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    unsigned char* buffer = nullptr;
    int size = 0;
    int width = 0;
    int height = 0;
    EXPECT_EQ(1, JpegFile::Read(fifo, buffer, size, width, height));
    EXPECT_EQ(nullptr, buffer);
}
