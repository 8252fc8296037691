// The tovcommon tiff info and tiff preview commands, run as a user would run them.
#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "FilesTestSupport.h"
#include "TiffDirectory.h"
#include "ToolRunner.h"

namespace {

using TovCommon::CTiffFile;
using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;
using Bytes = std::vector<unsigned char>;

class TiffCommand : public TovCommonTest::ToolCommandTest {};

}  // namespace

TEST_F(TiffCommand, InfoNamesEverySetAttributeAndFailsOnOtherFiles) {
    CTiffFile::CMetaData meta = TovCommonTest::FullMeta();
    // The bell character is unprintable, so the tool must show byte 7 as the four characters \x07;
    // a raw control byte would otherwise reach the user's terminal.
    meta.SensorName = std::string("bell\a");
    const std::string frame = PathOf("frame.tif");
    const Bytes pixels(16 * 8 * 2, 0x5A);
    ASSERT_EQ(0, CTiffFile::Write(frame, pixels.data(), 16, 8, CTiffFile::eDepth, meta, ~0UL, ""));
    const ToolResult info = RunTool({"tiff", "info", frame});
    EXPECT_EQ(0, info.exitCode) << info.error;
    // The timestamp is 0x0123456789ABCDEF in decimal, so its two stored 32-bit halves differ and a
    // swap of them would show.
    for (const char* line :
         {"size: 16 x 8", "format: Depth (1)", "bytes per pixel: 2", "TIFF version: 16", "FrameIndex: 123456",
          "SensorID: \"SN-0042\"", "Resolution: VerticalBinning (2)", "Timestamp: 81985529216486895",
          "AnalogGain: (1.5, 2.25)", "VendorName: \"Tovarix\"", "SensorName: \"bell\\x07\""}) {
        EXPECT_NE(std::string::npos, info.output.find(line)) << line << "\n" << info.output;
    }
    EXPECT_EQ(std::string::npos, info.output.find("5011")) << "tags are named, not numbered";

    const std::string text = WriteFile("notes.tif", "not a frame");
    // The unreadable file goes first: its error must not end the run before the good frame is
    // described, yet the exit code must still be 2.
    const ToolResult failed = RunTool({"tiff", "info", text, frame});
    EXPECT_EQ(2, failed.exitCode);
    EXPECT_NE(std::string::npos, failed.error.find("notes.tif: not a TIFF file")) << failed.error;
    EXPECT_NE(std::string::npos, failed.output.find("FrameIndex: 123456"))
        << "the other file is still described";
}

TEST_F(TiffCommand, PreviewShowsDepthThroughTheColourMapWithZerosBlack) {
    // With the range 100 to 200, the values 100 and 200 meet the two ends of the colour map and
    // 150 falls halfway, (150 - 100) / (200 - 100) = 0.5. Zero lies below the range and must come
    // out black instead of taking the near colour.
    const uint16_t depth[4] = {0, 100, 150, 200};
    ASSERT_EQ(0, CTiffFile::Write(PathOf("depth.tif"), reinterpret_cast<const unsigned char*>(depth), 4, 1,
                                  CTiffFile::eDepth, CTiffFile::CMetaData(), ~0UL, ""));
    ASSERT_EQ(0, RunTool({"tiff", "preview", PathOf("depth.tif"), PathOf("depth.png"), "--range", "100,200"})
                     .exitCode);
    const TovCommonTest::PngImage image = TovCommonTest::LoadPng(PathOf("depth.png"));
    ASSERT_EQ(0, image.status);
    // Pixels are four bytes of RGBA, so pixel n starts at byte 4n; a wrong width must stop the
    // test before the slices below run past the data.
    ASSERT_EQ(4u, image.width);
    EXPECT_EQ((Bytes{0, 0, 0, 255}), Bytes(image.pixels.begin(), image.pixels.begin() + 4));
    // The first and last entries of the viridis colour map, (68, 1, 84) and (253, 231, 37), mark
    // the ends of the range.
    EXPECT_EQ((Bytes{68, 1, 84, 255}), Bytes(image.pixels.begin() + 4, image.pixels.begin() + 8));
    EXPECT_EQ((Bytes{253, 231, 37, 255}), Bytes(image.pixels.begin() + 12, image.pixels.end()));
    // The middle is brighter than the near end and darker than the far end.
    EXPECT_GT(image.pixels[9], image.pixels[5]);
    // Bytes 5, 9 and 13 are the green channels of pixels 1, 2 and 3; green climbs from 1 to 231
    // along this map, so it can stand for brightness.
    EXPECT_LT(image.pixels[9], image.pixels[13]);

    // Exit code 1 is for a command line that makes no sense, here a range with one bound; 2 is for
    // a file that cannot be read.
    EXPECT_EQ(1,
              RunTool({"tiff", "preview", PathOf("depth.tif"), PathOf("bad.png"), "--range", "5"}).exitCode);
    EXPECT_EQ(2, RunTool({"tiff", "preview", PathOf("missing.tif"), PathOf("bad.png")}).exitCode);
}

TEST_F(TiffCommand, FailuresSayWhyAFileCannotBeRead) {
    const ToolResult missing = RunTool({"tiff", "info", PathOf("missing.tif")});
    EXPECT_EQ(2, missing.exitCode);
    EXPECT_NE(std::string::npos, missing.error.find("missing.tif: cannot open: No such file or directory"))
        << missing.error;
    const ToolResult folder = RunTool({"tiff", "preview", Scratch(), PathOf("out.png")});
    EXPECT_EQ(2, folder.exitCode);
    EXPECT_NE(std::string::npos, folder.error.find("it is a folder")) << folder.error;

    // A depth frame in a scheme libtiff has no codec for: its header is described, its pixels are refused
    // by name.
    TovCommonTest::CTiffBuilder unknown;
    // Tag 259 is the TIFF Compression tag and 5006 the private tag for the frame format. The 16
    // bytes match 4 x 2 pixels of 16 bits, so the scheme is the only reason to refuse the pixels.
    unknown.Raster(4, 2, 1, 16, 1, std::vector<unsigned char>(16, 7))
        .Short(259, {60000})
        .Short(5006, {CTiffFile::eDepth});
    const std::string unread = WriteFile("unknown.tif", unknown.Build());
    EXPECT_EQ(0, RunTool({"tiff", "info", unread}).exitCode);
    const ToolResult refused = RunTool({"tiff", "preview", unread, PathOf("unknown.png")});
    EXPECT_EQ(2, refused.exitCode);
    EXPECT_NE(
        std::string::npos,
        refused.error.find(
            "unknown.tif: the pixel data is compressed with an unknown scheme (60000), which this reader"))
        << refused.error;
}

TEST_F(TiffCommand, PreviewWritesThePictureKindItsNameAsksFor) {
    const uint16_t depth[4] = {0, 100, 150, 200};
    ASSERT_EQ(0, CTiffFile::Write(PathOf("depth.tif"), reinterpret_cast<const unsigned char*>(depth), 4, 1,
                                  CTiffFile::eDepth, CTiffFile::CMetaData(), ~0UL, ""));
    // Files are recognised by their leading bytes, FF D8 FF for JPEG and 89 50 4E 47 for PNG,
    // since the extension alone would not prove the encoding. The entry depth.JPEG shows that the
    // case of the extension is ignored.
    const struct {
        const char* name;
        std::string magic;
    } pictures[] = {{"depth.jpg", "\xFF\xD8\xFF"}, {"depth.JPEG", "\xFF\xD8\xFF"}, {"depth.png", "\x89PNG"}};
    for (const auto& picture : pictures) {
        // The range given as one word, --range=MIN,MAX.
        const ToolResult written =
            RunTool({"tiff", "preview", PathOf("depth.tif"), PathOf(picture.name), "--range=100,200"});
        ASSERT_EQ(0, written.exitCode) << picture.name << ": " << written.error;
        EXPECT_EQ(picture.magic, ReadFile(PathOf(picture.name)).substr(0, picture.magic.size()))
            << picture.name;
    }
    const ToolResult refused = RunTool({"tiff", "preview", PathOf("depth.tif"), PathOf("depth.bmp")});
    EXPECT_EQ(1, refused.exitCode);
    EXPECT_NE(std::string::npos,
              refused.error.find("name it png (.png), jpeg (.jpg, .jpeg), or give --format"))
        << refused.error;
    EXPECT_FALSE(boost::filesystem::exists(PathOf("depth.bmp")));
    // --format decides whatever the name says.
    const ToolResult forced =
        RunTool({"tiff", "preview", PathOf("depth.tif"), PathOf("depth.bmp"), "--format", "jpeg"});
    ASSERT_EQ(0, forced.exitCode) << forced.error;
    EXPECT_EQ("\xFF\xD8\xFF", ReadFile(PathOf("depth.bmp")).substr(0, 3));
    EXPECT_EQ(1,
              RunTool({"tiff", "preview", PathOf("depth.tif"), PathOf("d.png"), "--format", "gif"}).exitCode);
}

TEST_F(TiffCommand, InfoJsonDescribesEachFileOrItsError) {
    const std::string frame = PathOf("frame.tif");
    const Bytes pixels(16 * 8 * 2, 0x5A);
    ASSERT_EQ(0, CTiffFile::Write(frame, pixels.data(), 16, 8, CTiffFile::eDepth, TovCommonTest::FullMeta(),
                                  ~0UL, ""));
    const ToolResult info = RunTool({"tiff", "info", frame, PathOf("missing.tif"), "--json"});
    // One missing file sets the exit code to 2, but the output must still be one complete JSON
    // array, as parse throws on malformed text.
    EXPECT_EQ(2, info.exitCode);
    const nlohmann::json files = nlohmann::json::parse(info.output);
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ(frame, files[0]["path"]);
    EXPECT_EQ(16, files[0]["width"]);
    EXPECT_EQ(8, files[0]["height"]);
    // A braced list whose elements are all pairs starting with a string becomes a JSON object; the
    // plain {1.5, 2.25} further down becomes an array.
    EXPECT_EQ((nlohmann::json{{"name", "Depth"}, {"number", 1}}), files[0]["format"]);
    EXPECT_EQ("SN-0042", files[0]["metadata"]["SensorID"]);
    EXPECT_EQ((nlohmann::json{{"name", "VerticalBinning"}, {"number", 2}}),
              files[0]["metadata"]["Resolution"]);
    EXPECT_EQ((nlohmann::json{1.5, 2.25}), files[0]["metadata"]["AnalogGain"]);
    EXPECT_EQ("cannot open: No such file or directory", files[1]["error"]);
}
