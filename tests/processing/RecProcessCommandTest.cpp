/*
 * Runs "rec process" of the tovcommon tool on generated recordings and compares the written frames
 * with what the library gives for the same steps. The fixture makes a recording in a scratch
 * folder; ExpectedDepth sends its depth frames through the library's filter chain, and the tests
 * hold the tool's output against that. Another test builds its own recording of a wall to check
 * undistortion and alignment ahead of the filters. The remaining ones cover thread counts, and
 * misuse with its exit codes and messages.
 */
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/DepthFilters.h>
#include <TovCommon/Lens.h>
#include <TovCommon/Recording.h>
#include <TovCommon/Registration.h>
#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../files/RecordingTestSupport.h"
#include "ProcessingFixtures.h"
#include "ToolRunner.h"

namespace {

namespace fs = boost::filesystem;
using TovCommon::CDepthFilterChain;
using TovCommon::CDepthImage;
using TovCommon::CRecording;
using TovCommon::CTiffFile;
using TovCommonTest::FilesIn;
using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

// Written in short form, with defaults left out. The tool reports the completed form, so "spatial"
// comes back as "spatial:0.5:20:2" and the temporal step as "temporal:0.4:20:1/2".
const char* const CHAIN = "decimate:2,spatial,temporal:persist=1/2,holes:nearest";

struct CReadFrame {
    unsigned int width = 0;
    unsigned int height = 0;
    CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
    CTiffFile::CMetaData meta;
    std::vector<uint16_t> values;
};

// Uses EXPECT_EQ because the fatal ASSERT macros cannot be used in a function that returns a
// value. A failed read is therefore recorded and the caller still gets a frame.
CReadFrame ReadDepth(const std::string& path) {
    CReadFrame frame;
    unsigned char* buffer = nullptr;
    unsigned int bytesPerPixel = 0;
    EXPECT_EQ(
        CTiffFile::Read(path, buffer, frame.width, frame.height, bytesPerPixel, frame.format, frame.meta), 0)
        << path;
    // Takes over the library's array so that it is freed with delete[] on every way out.
    const std::unique_ptr<unsigned char[]> owned(buffer);
    // Only pixels of two bytes fit into values; for any other format values stays empty while
    // size, format and metadata are still filled in.
    if (buffer != nullptr && bytesPerPixel == 2) {
        frame.values.resize(size_t(frame.width) * frame.height);
        std::memcpy(frame.values.data(), buffer, frame.values.size() * 2);
    }
    return frame;
}

class RecProcessCommandTest : public TovCommonTest::ToolCommandTest {
protected:
    void SetUp() override {
        ToolCommandTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for here
        // before the recording is made.
        if (IsSkipped()) {
            return;
        }
        TovCommonTest::MakeRecording(PathOf("rec"), plan);
        TovCommonTest::SaveRecordingMetaData(PathOf("rec"), 30);
    }

    // The depth frames of the recording, in order, through the library's chain.
    std::vector<CReadFrame> ExpectedDepth() const {
        // One chain serves all frames and must not be made anew inside the loop: the temporal step
        // builds on the frames before, so both the order and the state carried along affect the
        // values.
        CDepthFilterChain chain = CDepthFilterChain::Parse(CHAIN);
        const CRecording recording = CRecording::Scan(PathOf("rec"));
        std::vector<CReadFrame> frames;
        for (const CRecording::CStream& stream : recording.mStreams) {
            if (stream.format != CTiffFile::eDepth) {
                continue;
            }
            // A stream holds indexes into mFrames, not the frames themselves.
            for (const size_t index : stream.frames) {
                CReadFrame frame = ReadDepth(recording.mFrames[index].path);
                CDepthImage image;
                image.width = frame.width;
                image.height = frame.height;
                image.values = frame.values;
                chain.Apply(image, frame.meta);
                // The size is copied back together with the values because the decimate step
                // shrinks the image.
                frame.width = image.width;
                frame.height = image.height;
                frame.values = image.values;
                frames.push_back(frame);
            }
        }
        return frames;
    }

    TovCommonTest::RecordingPlan plan;
};

TEST_F(RecProcessCommandTest, WritesFilteredFramesWithTheirTimingAndScaledIntrinsics) {
    // notes.tif cannot be read as a frame and would turn the exit code into 2, as the thread test
    // below expects.
    fs::remove(PathOf("rec/notes.tif"));
    const ToolResult result =
        RunTool({"rec", "process", PathOf("rec"), "--filter", CHAIN, "--out", PathOf("out")});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    EXPECT_THAT(result.output, testing::HasSubstr("processed 25 of 28 frames to " + PathOf("out") +
                                                  " with decimate:2,spatial:0.5:20:2,temporal:0.4:20:1/2,"
                                                  "holes:nearest in "));
    EXPECT_THAT(result.output, testing::HasSubstr("; 3 copied unchanged, 0 failed\n"));

    // Every frame and the metadata document are there, under the names they had.
    std::set<std::string> expectedNames = FilesIn(PathOf("rec"));
    // Comparing whole sets of names catches files that are missing as well as files that should
    // not be there.
    EXPECT_EQ(FilesIn(PathOf("out")), expectedNames);

    const std::vector<CReadFrame> expected = ExpectedDepth();
    ASSERT_EQ(expected.size(), 25u);
    for (const CReadFrame& want : expected) {
        // The metadata's frame index leads to the file name, so frame 7 is looked up as
        // depth_7.tif.
        const std::string name = "depth_" + std::to_string(want.meta.FrameIndex.mValue) + ".tif";
        const CReadFrame got = ReadDepth(PathOf("out/" + name));
        EXPECT_EQ(got.width, plan.width / 2) << name;
        EXPECT_EQ(got.height, plan.height / 2) << name;
        EXPECT_EQ(got.format, CTiffFile::eDepth) << name;
        EXPECT_EQ(got.values, want.values) << name;
        EXPECT_EQ(got.meta.Timestamp.mValue, want.meta.Timestamp.mValue) << name;
        // The intrinsics are compared with fixed numbers and not with want.meta, which comes from
        // the same library chain and would share its mistakes.
        EXPECT_EQ(got.meta.OpticalFocalLenLeft.mValue, CTiffFile::DoublePair(10.0, 10.0)) << name;
        EXPECT_EQ(got.meta.OpticalCenterLeft.mValue, CTiffFile::DoublePair(3.5, 2.0)) << name;
        EXPECT_EQ(got.meta.DepthScale.mValue, 1000u) << name;
    }
    // The recording's timing is the one it had: the same gaps and timestamps.
    const CRecording before = CRecording::Scan(PathOf("rec"));
    const CRecording after = CRecording::Scan(PathOf("out"));
    // Fatal, because the loop below indexes the streams. They are paired by position, which relies
    // on both scans listing them in the same order.
    ASSERT_EQ(after.mStreams.size(), 2u);
    EXPECT_TRUE(after.mHasMetaData);
    for (size_t i = 0; i < 2; ++i) {
        const CRecording::CTiming was = before.Timing(before.mStreams[i]);
        const CRecording::CTiming is = after.Timing(after.mStreams[i]);
        EXPECT_EQ(is.gaps, was.gaps);
        EXPECT_EQ(is.firstTimestamp, was.firstTimestamp);
        EXPECT_EQ(is.intervals, was.intervals);
    }
    // Colour frames are not filtered, so the copy has to match the original file byte for byte.
    EXPECT_EQ(ReadFile(PathOf("out/colour_1.tif")), ReadFile(PathOf("rec/colour_1.tif")));
}

// The temporal step needs the frames in recording order whatever thread handles them. The run with
// one job serves as the reference for the run with three.
TEST_F(RecProcessCommandTest, GivesTheSameFramesOnAnyNumberOfThreads) {
    for (const char* jobs : {"1", "3"}) {
        const ToolResult result =
            RunTool({"rec", "process", PathOf("rec"), "--filter", CHAIN, "--stream", "depth-sensor/Depth",
                     "--jobs", jobs, "--out", PathOf(std::string("out") + jobs)});
        // notes.tif is no frame: named, and the exit code is 2, while the frames are written.
        EXPECT_EQ(result.exitCode, 2) << result.error;
        EXPECT_THAT(result.error, testing::HasSubstr("rec process: " + PathOf("rec/notes.tif") +
                                                     ": cannot read the frame's header\n"));
        // With --stream the output holds the 25 depth frames alone: neither the colour frames nor
        // the metadata document are added.
        EXPECT_EQ(FilesIn(PathOf(std::string("out") + jobs)).size(), 25u) << jobs;
    }
    // Goes by the names in out1; as both folders hold 25 files, a name missing from out3 shows up
    // as a failed read.
    for (const std::string& name : FilesIn(PathOf("out1"))) {
        EXPECT_EQ(ReadDepth(PathOf("out1/" + name)).values, ReadDepth(PathOf("out3/" + name)).values) << name;
    }
}

TEST_F(RecProcessCommandTest, MisuseAndFailuresAreNamedInOneLine) {
    // words follow "rec process DIR" on the command line; message is a part of the error text, not
    // all of it.
    struct Case {
        std::vector<std::string> words;
        int exitCode;
        std::string message;
    };
    // Exit code 1 goes with mistakes visible in the command line: a misspelt filter, a missing
    // --out, "rec/." as another spelling of the input folder, and 257 jobs, one above the limit.
    // The unknown stream gives 2, since it takes the recording's contents to find out.
    const Case cases[] = {
        {{"--filter", "decimate:2,spatail", "--out", PathOf("out")},
         1,
         "--filter: filter chain: step 2 \"spatail\": unknown filter"},
        {{"--filter", "spatial"},
         1,
         "--out and at least one of --filter, --undistort and --align-to are required"},
        {{"--filter", "spatial", "--out", PathOf("rec/.")}, 1, "--out must be another folder than DIR"},
        {{"--filter", "spatial", "--out", PathOf("out"), "--jobs", "257"}, 1, "--jobs must lie in 1 to 256"},
        {{"--filter", "spatial", "--out", PathOf("out"), "--stream", "nobody/Depth"},
         2,
         "no stream \"nobody/Depth\" in"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"rec", "process", PathOf("rec")};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const ToolResult result = RunTool(words);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.message << ": " << result.error;
        EXPECT_THAT(result.error, testing::HasSubstr(c.message));
        // The recording still contains notes.tif, which gets an error line of its own when frames
        // are processed. A single line for the unknown stream therefore also shows that the run
        // stopped before that.
        EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 1) << result.error;
    }
    // None of the failures may leave an output folder behind, not even an empty one.
    EXPECT_FALSE(fs::exists(PathOf("out")));
}

// --undistort and --align-to run the calibration's lens and registration on each depth frame before the
// filters, as CLens::UndistortFrame and CDepthRegistration::DepthToColourFrame do.
TEST_F(RecProcessCommandTest, UndistortsAndAlignsWithTheCalibrationBeforeTheFilters) {
    TovCommon::CCalibrationDataImp calibration;
    static_cast<TovCommon::CCalibrationData&>(calibration) = TovCommonTest::StereoCalibration();
    fs::create_directories(PathOf("calib"));
    ASSERT_EQ(calibration.Save(PathOf("calib")), 0);
    // The expected frames are computed from the calibration as read back from disk, as the tool
    // reads it, so that any rounding in the saved files affects both sides alike.
    TovCommon::CCalibrationDataImp loaded;
    ASSERT_EQ(loaded.Load(PathOf("calib"), CTiffFile::eHWTypeUnknown, nullptr, false), 0);
    fs::create_directories(PathOf("wall"));
    std::vector<TovCommon::CFrameBuffer> inputs;
    for (uint32_t index = 0; index < 3; ++index) {
        TovCommon::CFrameBuffer frame =
            TovCommonTest::DepthFrame(160, 100, static_cast<uint16_t>(1200 + index));
        frame.meta.SensorName = "depth";
        frame.meta.FrameIndex = index;
        frame.meta.Timestamp = 1000 + 33333 * uint64_t(index);
        // The path is only the stem: the index is added to it, and the frames are found again as
        // depth_0.tif to depth_2.tif.
        ASSERT_EQ(CTiffFile::Write(PathOf("wall/depth"), frame.pixels.data(), frame.width, frame.height,
                                   frame.format, frame.meta, index, ""),
                  0);
        inputs.push_back(frame);
    }
    const ToolResult result =
        RunTool({"rec", "process", PathOf("wall"), "--calib", PathOf("calib"), "--undistort", "--align-to",
                 "2", "--filter", "spatial", "--out", PathOf("out")});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    EXPECT_THAT(result.output, testing::HasSubstr(" with undistort,align-to:2,spatial:0.5:20:2 in "));
    // The depth sensor is calibrated at 640 x 400: the same camera at a quarter of the size, said once.
    const std::string note =
        "is calibrated at 640x400, the frame is 160x100: its focal lengths and optical "
        "centre are scaled by 0.25\n";
    // Must be fatal and come first: for an absent note find and rfind both return npos, and the
    // check for a single occurrence would pass.
    ASSERT_NE(result.error.find(note), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find(note), result.error.rfind(note)) << result.error;
    for (uint32_t index = 0; index < 3; ++index) {
        // Repeats the tool's steps in their order, undistort, align, then spatial filter. Each
        // step works on the result of the one before, so another order would give other values.
        const TovCommon::CFrameBuffer undistorted = TovCommon::CLens::UndistortFrame(
            loaded, 0, -1, inputs[index], TovCommon::EInterpolation::eNearest, TovCommon::CMapOptions());
        // No output size is given to the tool, so the aligned frame takes the 640 x 400 of the
        // colour sensor's calibration.
        const TovCommon::CFrameBuffer aligned =
            TovCommon::CDepthRegistration::DepthToColourFrame(loaded, 0, 2, undistorted, 640, 400, true);
        CDepthImage expected;
        expected.width = aligned.width;
        expected.height = aligned.height;
        expected.values.resize(aligned.pixels.size() / 2);
        std::memcpy(expected.values.data(), aligned.pixels.data(), aligned.pixels.size());
        // Nearly every one of the 160 x 100 depth pixels of the wall lands in the colour picture.
        EXPECT_GT(std::count(expected.values.begin(), expected.values.end(), uint16_t(0)), 0);
        // At least 14400 of the 16000 depth pixels must have arrived; otherwise two nearly empty
        // pictures could agree and prove little. The picture has 256000 pixels, so gaps remain
        // even if a point fills four of them, which the check above expects.
        EXPECT_GT(expected.values.size() -
                      size_t(std::count(expected.values.begin(), expected.values.end(), uint16_t(0))),
                  160u * 100u * 9u / 10u);
        // Default options have to mean the same as the bare word "spatial" in the command,
        // reported above as 0.5:20:2.
        TovCommon::CDepthFilters::Spatial(expected, TovCommon::CDepthFilters::CSpatialOptions());

        const CReadFrame got = ReadDepth(PathOf("out/depth_" + std::to_string(index) + ".tif"));
        EXPECT_EQ(got.width, 640u);
        EXPECT_EQ(got.height, 400u);
        EXPECT_EQ(got.values, expected.values) << index;
        EXPECT_EQ(got.meta.OpticalFocalLenLeft.mValue, aligned.meta.OpticalFocalLenLeft.mValue);
        EXPECT_EQ(got.meta.Timestamp.mValue, inputs[index].meta.Timestamp.mValue);
    }

    // Another aspect ratio is another camera: the frame fails.
    fs::create_directories(PathOf("tall"));
    // 160 / 640 is 0.25 but 120 / 400 is 0.3, so no common factor fits the 640 x 400 calibration.
    const TovCommon::CFrameBuffer tall = TovCommonTest::DepthFrame(160, 120, 1200);
    ASSERT_EQ(CTiffFile::Write(PathOf("tall/depth"), tall.pixels.data(), tall.width, tall.height, tall.format,
                               tall.meta, 0, ""),
              0);
    const ToolResult otherAspect = RunTool({"rec", "process", PathOf("tall"), "--calib", PathOf("calib"),
                                            "--undistort", "--out", PathOf("out3")});
    EXPECT_EQ(otherAspect.exitCode, 2);
    EXPECT_THAT(otherAspect.error, testing::HasSubstr("is calibrated at 640x400, the frame is 160x120, "
                                                      "another aspect ratio"));

    const ToolResult noCalibration =
        RunTool({"rec", "process", PathOf("wall"), "--undistort", "--out", PathOf("out2")});
    EXPECT_EQ(noCalibration.exitCode, 1);
    EXPECT_THAT(noCalibration.error, testing::HasSubstr("--undistort and --align-to need --calib CALIB"));
    // A calibration that no step would use is refused as well, rather than passed over in silence.
    const ToolResult unusedCalibration =
        RunTool({"rec", "process", PathOf("wall"), "--calib", PathOf("calib"), "--filter", "spatial", "--out",
                 PathOf("out2")});
    EXPECT_EQ(unusedCalibration.exitCode, 1);
    EXPECT_THAT(unusedCalibration.error, testing::HasSubstr("--calib and --depth-sensor serve --undistort"));
}

}  // namespace
