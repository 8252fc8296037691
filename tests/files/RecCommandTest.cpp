/*
 * Runs the tovcommon tool with complete argument lists on a small recording and checks exit code,
 * printed text and the files left behind. The fixture builds the recording anew for each test: 25
 * depth frames with gaps in their index, 3 colour frames, and notes.tif, which is not a frame. The
 * exit codes tested are 0 for success, 1 for a command line that makes no sense, and 2 for work
 * that failed wholly or in part. Because notes.tif alone turns an export's result into 2, tests
 * that expect an export to succeed delete it first. Written files are read back through the
 * library and compared with the fixture's plan, from which the depth pixels can be computed again.
 */
#include <TovCommon/PngFile.h>
#include <TovCommon/Recording.h>
#include <TovCommon/RecordingIndex.h>

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FilesTestSupport.h"
#include "RecordingTestSupport.h"
#include "ScratchFolder.h"
#include "ToolRunner.h"

namespace {

namespace fs = boost::filesystem;
using TovCommonTest::FilesIn;
using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class RecCommandTest : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        // Comes first because PathOf refers to the scratch folder that the base class prepares.
        ScratchFolderTest::SetUp();
        if (!TovCommonTest::ToolAvailable()) {
            // Skipping returns from SetUp at once, so no recording is made, and the test body does
            // not run.
            GTEST_SKIP() << "the tovcommon tool is not built";
        }
        TovCommonTest::MakeRecording(PathOf("rec"), plan);
        // Records 30 frames/s as the stated rate, which info prints beside the rates it measures.
        TovCommonTest::SaveRecordingMetaData(PathOf("rec"), 30);
    }

    // Kept as a member so that tests can ask DepthPixels for the values a given frame was written
    // with.
    TovCommonTest::RecordingPlan plan;
};

TEST_F(RecCommandTest, InfoReportsGapsAndRates) {
    const ToolResult text = RunTool({"rec", "info", PathOf("rec")});
    ASSERT_EQ(text.exitCode, 0) << text.error;
    // Indices 100 to 129 make 30 frames; without the five listed, 25 remain.
    EXPECT_NE(text.output.find("frame index 100 to 129, 5 dropped: 105, 110-112, 120\n"), std::string::npos)
        << text.output;
    // The delivered rate counts the intervals between the frames that exist: 24 intervals over 29
    // periods of 1/30 s give 24.83. The first rate is not lowered by the gaps.
    EXPECT_NE(text.output.find("rate 30.00 frames/s from the timestamps (24.83 delivered), 30 stated\n"),
              std::string::npos)
        << text.output;
    // The longest interval runs from frame 109 to 113, four periods of 33.333 ms, which makes
    // 133.332 ms.
    EXPECT_NE(text.output.find("frame interval median 33.333 ms, 99th percentile 133.332 ms\n"),
              std::string::npos)
        << text.output;
    // A file that cannot be read is named in the normal output here, and info still exits with 0.
    EXPECT_NE(text.output.find("unreadable: " + PathOf("rec/notes.tif")), std::string::npos) << text.output;

    const ToolResult json = RunTool({"rec", "info", PathOf("rec"), "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.error;
    const nlohmann::json document = nlohmann::json::parse(json.output);
    EXPECT_EQ(document["stated_fps"], 30);
    ASSERT_EQ(document["streams"].size(), 2u);
    // The order of the streams is not relied on: the depth stream is picked by its sensor name.
    const nlohmann::json& depth =
        document["streams"][0]["sensor"] == "depth-sensor" ? document["streams"][0] : document["streams"][1];
    // Both ends of a gap are included, so a single lost frame appears as [105,105].
    EXPECT_EQ(depth["gaps"], nlohmann::json::parse("[[105,105],[110,112],[120,120]]"));
    EXPECT_EQ(depth["dropped"], 5);
    EXPECT_EQ(depth["frames"], 25);
}

TEST_F(RecCommandTest, ExportWritesOneFilePerFrameAndSkipsWhatTheTargetCannotHold) {
    struct Case {
        const char* target;
        const char* extension;
        size_t files;  // depth 25; colour 3 where the target holds colour
    };
    // png16, ply and csv hold depth only, so the three colour frames are skipped there: 28 - 3 =
    // 25.
    const Case cases[] = {{"png", ".png", 28}, {"png16", ".png", 25}, {"ply", ".ply", 25},
                          {"csv", ".csv", 25}, {"ciif", ".ciif", 28}, {"raw", ".raw", 28}};
    for (const Case& c : cases) {
        const std::string out = PathOf(std::string("out-") + c.target);
        const ToolResult result = RunTool({"rec", "export", PathOf("rec"), "--to", c.target, "--out", out});
        // notes.tif is no frame: reported as failed, so the exit code is 2 while the others are written.
        EXPECT_EQ(result.exitCode, 2) << c.target << ": " << result.error;
        EXPECT_NE(result.error.find("notes.tif"), std::string::npos) << result.error;
        const std::set<std::string> files = FilesIn(out);
        EXPECT_EQ(files.size(), c.files) << c.target;
        // An output keeps the name of its source frame and changes only the extension.
        EXPECT_EQ(files.count(std::string("depth_129") + c.extension), 1u) << c.target;
        EXPECT_NE(result.output.find("exported " + std::to_string(c.files) + " of 29 frames"),
                  std::string::npos)
            << result.output;
        // Exported, skipped and failed add up to 29. For ply that is 25 + 3 + 1; a skipped frame
        // is not a failure.
        EXPECT_NE(result.output.find("; " + std::to_string(28 - c.files) + " skipped, 1 failed\n"),
                  std::string::npos)
            << result.output;
    }
    // The first 14 characters of the first row: the pixel without measurement as 0, then three
    // depths.
    EXPECT_EQ(ReadFile(PathOf("out-csv/depth_100.csv")).substr(0, 14), "0,610,620,630,");
    unsigned char* rgba = nullptr;
    unsigned int width = 0;
    unsigned int height = 0;
    ASSERT_EQ(TovCommon::CPngFile::Read(PathOf("out-png/depth_100.png"), rgba, width, height), 0);
    // The reader hands over an array the caller must delete, so it is given an owner as soon as
    // the read has succeeded.
    const std::unique_ptr<unsigned char[]> owned(rgba);
    EXPECT_EQ(width, plan.width);
    // The fourth byte, alpha, is left out of the sum.
    EXPECT_EQ(rgba[0] + rgba[1] + rgba[2], 0);  // no measurement: black

    uint16_t* values = nullptr;
    ASSERT_EQ(TovCommon::CPngFile::ReadGrey16(PathOf("out-png16/depth_100.png"), values, width, height), 0);
    const std::unique_ptr<uint16_t[]> ownedValues(values);
    const std::vector<unsigned char> depth = TovCommonTest::DepthPixels(plan, 100);
    // Checked before the loop, which indexes both buffers by the same count of two bytes per
    // pixel.
    ASSERT_EQ(size_t(width) * height * 2, depth.size());
    for (size_t i = 0; i < depth.size() / 2; ++i) {
        // The plan's bytes are low byte first, while the PNG reader returns whole values, so the
        // pair is joined before comparing.
        ASSERT_EQ(values[i], depth[2 * i] | (depth[2 * i + 1] << 8)) << "pixel " << i;
    }
}

// A killed export leaves "NAME.tmp-PID-N" beside its outputs; the next export writing NAME removes those
// of processes that are gone (a link among them is removed, not followed) and keeps those of a live one.
TEST_F(RecCommandTest, ExportRemovesTemporariesOfKilledExports) {
    // Without it the export has nothing to report, and exit code 0 can be demanded below.
    fs::remove(PathOf("rec/notes.tif"));
    const std::string dead = std::to_string(ExitedProcessId());
    // The test's own process is certain to be alive while the tool runs.
    const std::string live = std::to_string(::getpid());
    // Lies outside the export folder and is the target of the link below; its text shows whether
    // the link was followed.
    const std::string outside = WriteFile("outside.txt", "keep");
    for (const char* target : {"csv", "raw"}) {
        const std::string out = std::string("out-") + target;
        // Killed exports left temporaries beside an output they were replacing.
        const std::string file = std::string("depth_100.") + target;
        WriteFile(out + "/" + file, "previous export");
        // Temporaries are hidden files: for csv the name starts with ".depth_100.csv.tmp-",
        // followed by the process id and a suffix.
        const std::string stem = out + "/." + file + ".tmp-";
        const std::string deadFile = WriteFile(stem + dead + "-0a1b2c3d4e5f6789", "half");
        const std::string deadLink = PathOf(stem + dead + "-00000000000000ff");
        fs::create_symlink(outside, deadLink);
        const std::string liveFile = WriteFile(stem + live + "-0123456789abcdef", "busy");
        // Limited to the depth stream, which includes depth_100, the output whose temporaries were
        // planted.
        const ToolResult result = RunTool({"rec", "export", PathOf("rec"), "--to", target, "--stream",
                                           "depth-sensor/Depth", "--out", PathOf(out)});
        ASSERT_EQ(result.exitCode, 0) << target << ": " << result.error;
        EXPECT_FALSE(fs::exists(fs::symlink_status(deadFile))) << target;
        // symlink_status looks at the link itself. A plain exists would follow it and also report
        // false for a link that remained but whose target was gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(deadLink))) << target;
        EXPECT_EQ(ReadFile(liveFile), "busy") << target;
    }
    EXPECT_EQ(ReadFile(outside), "keep");
}

TEST_F(RecCommandTest, ExportSelectsAStreamByTheNameInfoGivesIt) {
    const ToolResult info = RunTool({"rec", "info", PathOf("rec"), "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.error;
    const nlohmann::json document = nlohmann::json::parse(info.output);
    std::set<std::string> names;
    for (const nlohmann::json& stream : document["streams"]) {
        names.insert(stream["name"].get<std::string>());
    }
    // A stream's name is its sensor and its format joined by a slash.
    EXPECT_EQ(names, (std::set<std::string>{"depth-sensor/Depth", "colour-sensor/RGB"}));
    const ToolResult text = RunTool({"rec", "info", PathOf("rec")});
    EXPECT_NE(text.output.find(" colour-sensor/RGB: sensor \"colour-sensor\", RGB (13), 16 x 10, 3 frames\n"),
              std::string::npos)
        << text.output;

    fs::remove(PathOf("rec/notes.tif"));
    struct Case {
        const char* stream;
        const char* file;  // one of the files exported
        size_t files;
    };
    // The format may also be given as the number info prints in brackets, so colour-sensor/13
    // selects the same stream as colour-sensor/RGB.
    const Case cases[] = {{"depth-sensor/Depth", "depth_129.raw", 25},
                          {"colour-sensor/RGB", "colour_0.raw", 3},
                          {"colour-sensor/13", "colour_2.raw", 3}};
    for (const Case& c : cases) {
        // Folders are numbered by the case's position in the table, since a stream name contains a
        // slash and would create a nested folder.
        const std::string out = PathOf(std::string("out-") + std::to_string(&c - cases));
        const ToolResult result =
            RunTool({"rec", "export", PathOf("rec"), "--to", "raw", "--stream", c.stream, "--out", out});
        EXPECT_EQ(result.exitCode, 0) << c.stream << ": " << result.error;
        const std::set<std::string> files = FilesIn(out);
        EXPECT_EQ(files.size(), c.files) << c.stream;
        EXPECT_EQ(files.count(c.file), 1u) << c.stream;
    }

    // The name must match in full: a sensor alone, a format alone, a pair that does not occur and
    // a different letter case are all refused.
    for (const char* unknown : {"depth-sensor", "Depth", "colour-sensor/Depth", "depth-sensor/depth"}) {
        const ToolResult result = RunTool(
            {"rec", "export", PathOf("rec"), "--to", "raw", "--stream", unknown, "--out", PathOf("none")});
        EXPECT_EQ(result.exitCode, 2) << unknown;
        EXPECT_NE(result.error.find(std::string("no stream \"") + unknown + "\" in " + PathOf("rec")),
                  std::string::npos)
            << result.error;
        // The message lists the streams that do exist, so the user can correct the name.
        EXPECT_NE(result.error.find("depth-sensor/Depth"), std::string::npos) << result.error;
        EXPECT_NE(result.error.find("colour-sensor/RGB"), std::string::npos) << result.error;
        // The stream is looked up before the output folder is created.
        EXPECT_FALSE(fs::exists(PathOf("none")));
    }
}

TEST_F(RecCommandTest, ExportRangeEveryAndAFrameThatFails) {
    fs::remove(PathOf("rec/notes.tif"));
    fs::create_directories(PathOf("out/depth_108.raw"));  // a folder where one output belongs
    // Runs with three jobs, so the check also covers a failure in one frame while others are being
    // written.
    const ToolResult result = RunTool({"rec", "export", PathOf("rec"), "--to", "raw", "--range", "101:110",
                                       "--every", "2", "--out", PathOf("out"), "--jobs", "3"});
    EXPECT_EQ(result.exitCode, 2) << result.error;
    EXPECT_NE(result.error.find("depth_108.tif: rec export: cannot write " + PathOf("out/depth_108.raw")),
              std::string::npos)
        << result.error;
    // Frames 101..110 that were not dropped: 101 102 103 104 106 107 108 109; every second: 101 103 106 108.
    EXPECT_EQ(FilesIn(PathOf("out")),
              (std::set<std::string>{"depth_101.raw", "depth_103.raw", "depth_106.raw", "depth_108.raw"}));
    // The obstacle is still a folder, neither replaced nor removed.
    EXPECT_TRUE(fs::is_directory(PathOf("out/depth_108.raw")));
    // Raw output is the pixels alone, two bytes each with no header: 16 x 10 x 2 = 320 bytes.
    EXPECT_EQ(fs::file_size(PathOf("out/depth_101.raw")), plan.width * plan.height * 2);
    EXPECT_NE(result.output.find("exported 3 of 4 frames"), std::string::npos) << result.output;
}

// Every frame is rewritten in place with the chosen compression, its pixels and metadata unchanged; frames
// already so are skipped, and a file that is no frame is named and left alone.
TEST_F(RecCommandTest, CompressRewritesEveryFrameInPlace) {
    // Taken before any conversion, as the reference for paths, formats and metadata. The scan
    // leaves out notes.tif, hence 28 and not 29.
    const TovCommon::CRecording before = TovCommon::CRecording::Scan(PathOf("rec"));
    ASSERT_EQ(28u, before.mFrames.size());
    const std::string notes = ReadFile(PathOf("rec/notes.tif"));
    // The steps build on each other: each starts from the compression the previous one left, so
    // there is always something to convert. Without options the tool's default method applies.
    const struct {
        std::vector<std::string> options;
        unsigned int compression;
    } steps[] = {{{}, 50000}, {{"--method", "deflate", "--jobs", "3"}, 8}, {{"--method", "none"}, 1}};
    for (const auto& step : steps) {
        std::vector<std::string> words = {"rec", "compress", PathOf("rec")};
        words.insert(words.end(), step.options.begin(), step.options.end());
        // The first method runs twice: the second time every frame is already so.
        const std::vector<const char*> runs = {"compressed 28 of 29 frames", "compressed 0 of 29 frames"};
        // Only the step without options goes round twice, and the second run must find nothing to
        // do.
        for (size_t run = 0; run < (step.options.empty() ? 2u : 1u); ++run) {
            const char* converted = runs[run];
            SCOPED_TRACE(std::to_string(step.compression) + ": " + converted);
            const ToolResult result = RunTool(words);
            // Still 2 on the run that converts nothing, because notes.tif fails each time.
            EXPECT_EQ(result.exitCode, 2) << result.error;
            EXPECT_NE(result.error.find("rec compress: " + PathOf("rec/notes.tif")), std::string::npos)
                << result.error;
            EXPECT_NE(result.output.find(converted), std::string::npos) << result.output;
            // Compared byte for byte: the failed file has not been touched.
            EXPECT_EQ(ReadFile(PathOf("rec/notes.tif")), notes);
        }
        for (const auto& frame : before.mFrames) {
            SCOPED_TRACE(frame.path);
            // Asks the file itself, so a tool that only reported success would not pass.
            EXPECT_EQ(TovCommon::CTiffFile::ReadCompression(frame.path), step.compression);
            unsigned char* buffer = nullptr;
            unsigned int width = 0;
            unsigned int height = 0;
            unsigned int bytesPerPixel = 0;
            TovCommon::CTiffFile::ETiffFormat format = TovCommon::CTiffFile::eEmpty;
            TovCommon::CTiffFile::CMetaData meta;
            ASSERT_EQ(
                TovCommon::CTiffFile::Read(frame.path, buffer, width, height, bytesPerPixel, format, meta),
                0);
            const std::unique_ptr<unsigned char[]> owned(buffer);
            EXPECT_EQ(format, frame.format);
            EXPECT_EQ(meta.FrameIndex.mValue, frame.meta.FrameIndex.mValue);
            EXPECT_EQ(meta.Timestamp.mValue, frame.meta.Timestamp.mValue);
            EXPECT_EQ(meta.SensorName.mValue, frame.meta.SensorName.mValue);
            const std::vector<unsigned char> pixels(buffer, buffer + size_t(width) * height * bytesPerPixel);
            // Only depth frames are compared by pixel, as their expected values can be computed
            // from the frame index. Colour frames are checked for format and metadata.
            if (frame.format == TovCommon::CTiffFile::eDepth) {
                EXPECT_EQ(pixels, TovCommonTest::DepthPixels(plan, frame.meta.FrameIndex.mValue));
            }
        }
    }
    // With an index, the conversion brings it up to date: its sizes are those of the compressed files.
    ASSERT_EQ(RunTool({"rec", "index", PathOf("rec")}).exitCode, 0);
    // The last step left the frames uncompressed, so this run has files to rewrite, and the index
    // just made no longer fits them.
    const ToolResult indexed = RunTool({"rec", "compress", PathOf("rec")});
    EXPECT_NE(indexed.output.find("; index refreshed\n"), std::string::npos) << indexed.output;
    const TovCommon::CRecordingIndex index = TovCommon::CRecordingIndex::Open(PathOf("rec"));
    EXPECT_EQ(index.Origin(), TovCommon::CRecordingIndex::EOrigin::eLoaded);
    // An unknown method and a level that is not accepted are errors of the command line, so 1; the
    // absent folder below is a failure of the work, so 2.
    EXPECT_EQ(RunTool({"rec", "compress", PathOf("rec"), "--method", "lz4"}).exitCode, 1);
    EXPECT_EQ(RunTool({"rec", "compress", PathOf("rec"), "--level", "20"}).exitCode, 1);
    EXPECT_EQ(RunTool({"rec", "compress", PathOf("absent")}).exitCode, 2);
}

// A frame of another writer whose format the library does not know would lose its pixels if written again:
// it is named and left as it was, while the others are converted.
TEST_F(RecCommandTest, CompressLeavesFramesItCannotWriteAgain) {
    // A folder of its own holds just the two files under test, which gives the count of 2 below.
    const std::string folder = PathOf("foreign");
    fs::create_directories(folder);
    std::vector<uint16_t> grey(32 * 8);
    for (size_t i = 0; i < grey.size(); ++i) {
        grey[i] = static_cast<uint16_t>(1000 + i * 3);
    }
    ASSERT_TRUE(TovCommonTest::WriteCompressedTiff(folder + "/grey.tif", 1, 32, 8, grey));
    const std::string before = ReadFile(folder + "/grey.tif");
    // An ordinary frame beside it shows that the refused one does not stop the rest.
    fs::copy_file(PathOf("rec/depth_100.tif"), folder + "/depth_100.tif");

    const ToolResult result = RunTool({"rec", "compress", folder, "--method", "deflate"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.error.find("rec compress: " + folder + "/grey.tif: left as it is"), std::string::npos)
        << result.error;
    EXPECT_NE(result.output.find("compressed 1 of 2 frames"), std::string::npos) << result.output;
    EXPECT_EQ(ReadFile(folder + "/grey.tif"), before);
    EXPECT_EQ(TovCommon::CTiffFile::ReadCompression(folder + "/depth_100.tif"), 8u);
}

TEST_F(RecCommandTest, ExportMisuse) {
    // Three misuses follow: an unknown target, no output folder, and a range without its second
    // number. Each gives 1, while a missing recording gives 2.
    EXPECT_EQ(RunTool({"rec", "export", PathOf("rec"), "--to", "gif", "--out", PathOf("o")}).exitCode, 1);
    EXPECT_EQ(RunTool({"rec", "export", PathOf("rec"), "--to", "png"}).exitCode, 1);
    EXPECT_EQ(RunTool({"rec", "export", PathOf("rec"), "--to", "png", "--out", PathOf("o"), "--range", "5"})
                  .exitCode,
              1);
    EXPECT_EQ(RunTool({"rec", "info", PathOf("absent")}).exitCode, 2);
}

TEST_F(RecCommandTest, ExportOfARangeThatMatchesNoFrameFails) {
    const ToolResult result =
        RunTool({"rec", "export", PathOf("rec"), "--to", "raw", "--range", "900:910", "--out", PathOf("o")});
    EXPECT_EQ(result.exitCode, 2);
    // Compared in full, so nothing else may appear among the errors. A range that selects nothing
    // is a failure and not an empty success.
    EXPECT_EQ(result.error,
              "tovcommon rec export: --range 900:910 matches no frame of " + PathOf("rec") + "\n");
    EXPECT_FALSE(fs::exists(PathOf("o")));
}

TEST_F(RecCommandTest, SheetWritesThePictureKindItsNameAsksFor) {
    const struct {
        // The first word is the output name, the rest are extra options.
        std::vector<std::string> words;
        // The leading bytes that identify the picture type. They are checked because the file's
        // name proves nothing about its content.
        std::string magic;
    } cases[] = {
        {{"s.jpg"}, "\xFF\xD8\xFF"}, {{"s.PNG"}, "\x89PNG"}, {{"s.txt", "--format", "png"}, "\x89PNG"}};
    for (const auto& c : cases) {
        std::vector<std::string> words = {"rec", "sheet", PathOf("rec"), PathOf(c.words[0]), "--count", "2"};
        // Skips the file name, which is already in its place as an argument.
        words.insert(words.end(), c.words.begin() + 1, c.words.end());
        const ToolResult result = RunTool(words);
        ASSERT_EQ(result.exitCode, 0) << c.words[0] << ": " << result.error;
        // The cases show that the extension is matched without regard to case, and that --format
        // decides where the extension says nothing.
        EXPECT_EQ(ReadFile(PathOf(c.words[0])).substr(0, c.magic.size()), c.magic) << c.words[0];
    }
    // Neither a known extension nor --format: the tool does not guess but lists the kinds it can
    // write.
    const ToolResult refused = RunTool({"rec", "sheet", PathOf("rec"), PathOf("sheet.txt")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.error.find("png (.png), jpeg (.jpg, .jpeg)"), std::string::npos) << refused.error;
    EXPECT_FALSE(fs::exists(PathOf("sheet.txt")));
}

TEST_F(RecCommandTest, SheetShowsThumbnailsAndMarksLateFrames) {
    const ToolResult result = RunTool({"rec", "sheet", PathOf("rec"), PathOf("sheet.png"), "--count", "4",
                                       "--columns", "2", "--width", "32"});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    // No stream was named, and the sheet is made from the depth sensor's 25 frames, not the colour
    // sensor's 3.
    EXPECT_NE(result.output.find("4 of 25 frames of sensor \"depth-sensor\", 5 dropped"), std::string::npos)
        << result.output;
    unsigned char* rgba = nullptr;
    unsigned int width = 0;
    unsigned int height = 0;
    ASSERT_EQ(TovCommon::CPngFile::Read(PathOf("sheet.png"), rgba, width, height), 0);
    const std::unique_ptr<unsigned char[]> owned(rgba);
    // Two columns of 32-pixel thumbnails (20 high for 16 x 10 frames) with 8-pixel margins.
    EXPECT_EQ(width, 8u + 2u * (32u + 8u));
    // Four bytes per pixel, rows from top to bottom. The index is widened to size_t before
    // multiplying.
    auto pixel = [&](unsigned int x, unsigned int y) { return rgba + (size_t(y) * width + x) * 4; };
    // The thumbnail's first column is the frame's first column: no measurement, black.
    EXPECT_EQ(pixel(8, 8)[0] + pixel(8, 8)[1] + pixel(8, 8)[2], 0);
    // The thumbnail starts at x = 8 and is twice the frame's size, so x = 30 shows frame column
    // (30 - 8) / 2 = 11, which has a measurement.
    EXPECT_NE(pixel(30, 8)[0] + pixel(30, 8)[1] + pixel(30, 8)[2], 0);
    // The strip has one red bar per late interval: three.
    unsigned int redColumns = 0;
    for (unsigned int x = 0; x < width; ++x) {
        bool red = false;
        // Only the bottom 128 rows are searched, so that colours in the thumbnails are not counted
        // as bars.
        for (unsigned int y = height - 128; y < height; ++y) {
            // One matching pixel is enough to mark the whole column.
            red = red || (pixel(x, y)[0] == 230 && pixel(x, y)[1] == 40);
        }
        redColumns += red;
    }
    // Five frames were dropped, but in three gaps: after 104, 109 and 119. Columns are counted, so
    // this also requires each bar to be one pixel wide.
    EXPECT_EQ(redColumns, 3u);
}

}  // namespace
