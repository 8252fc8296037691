// The tovcommon ciif export and ciif import commands, run as a user would run them.
#include <TovCommon/TiffFile.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ToolRunner.h"

namespace {

using TovCommon::CTiffFile;
using TovCommonTest::RunTool;

class CiifCommand : public TovCommonTest::ToolCommandTest {};

}  // namespace

TEST_F(CiifCommand, ExportAndImportKeepTheFrame) {
    // The expected text below follows from this array: with three values per row, index 3 (0x1234)
    // is row 1, column 0. 0 and 0xFFFF cover the ends of the 16-bit range.
    const uint16_t depth[6] = {0, 1, 0x0FFF, 0x1234, 0xFFFF, 42};
    ASSERT_EQ(0, CTiffFile::Write(PathOf("in.tif"), reinterpret_cast<const unsigned char*>(depth), 3, 2,
                                  CTiffFile::eDepth, CTiffFile::CMetaData(), ~0UL, ""));
    ASSERT_EQ(0, RunTool({"ciif", "export", PathOf("in.tif"), PathOf("f.ciif")}).exitCode);
    const std::string text = ReadFile(PathOf("f.ciif"));
    EXPECT_NE(std::string::npos, text.find("//Pixel_format=(16)\n"));
    EXPECT_NE(std::string::npos, text.find("(   0,   1,   0) 1234\n"));
    ASSERT_EQ(0, RunTool({"ciif", "import", PathOf("f.ciif"), PathOf("out.tif")}).exitCode);

    unsigned char* buffer = nullptr;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int bytesPerPixel = 0;
    CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
    CTiffFile::CMetaData meta;
    ASSERT_EQ(0, CTiffFile::Read(PathOf("out.tif"), buffer, width, height, bytesPerPixel, format, meta));
    // Read hands over an array the caller must free. Taking ownership here frees it even when a
    // later ASSERT leaves the test early.
    std::unique_ptr<unsigned char[]> owned(buffer);
    EXPECT_EQ(3u, width);
    EXPECT_EQ(2u, height);
    EXPECT_EQ(CTiffFile::eDepth, format);  // carried by the Data_format line
    EXPECT_EQ(0, std::memcmp(depth, buffer, sizeof(depth)));
    // The TIFF compression tag holds 1 for uncompressed data, so an import without --compress
    // stores the pixels plainly.
    EXPECT_EQ(1u, CTiffFile::ReadCompression(PathOf("out.tif")));

    // The same frame compressed on request.
    ASSERT_EQ(
        0, RunTool({"ciif", "import", PathOf("f.ciif"), PathOf("zstd.tif"), "--compress", "zstd"}).exitCode);
    EXPECT_EQ(50000u, CTiffFile::ReadCompression(PathOf("zstd.tif")));
    // A second pointer is needed because the first buffer is still owned above; width, height and
    // format are simply overwritten.
    unsigned char* unpacked = nullptr;
    ASSERT_EQ(0, CTiffFile::Read(PathOf("zstd.tif"), unpacked, width, height, bytesPerPixel, format, meta));
    std::unique_ptr<unsigned char[]> ownedUnpacked(unpacked);
    EXPECT_EQ(0, std::memcmp(depth, unpacked, sizeof(depth)));
    // Exit code 1 marks an argument the command does not accept, while 2 below marks a valid
    // request that fails on this frame.
    EXPECT_EQ(1,
              RunTool({"ciif", "import", PathOf("f.ciif"), PathOf("x.tif"), "--compress", "lzw"}).exitCode);

    // RAW8 stores one byte per value: it cannot hold a 16-bit frame.
    EXPECT_EQ(2,
              RunTool({"ciif", "export", PathOf("in.tif"), PathOf("g.ciif"), "--format", "RAW8"}).exitCode);
    // The option takes format names such as RAW8; the parenthesised form belongs to the file's
    // Pixel_format line and is refused as an argument.
    EXPECT_EQ(1,
              RunTool({"ciif", "export", PathOf("in.tif"), PathOf("g.ciif"), "--format", "(16)"}).exitCode);
}
