/*
 * Writes small recordings into a scratch folder, scans them and compares the streams, gaps and
 * timing found with the plan they were written from. Scan comes first and yields the frames, the
 * streams that refer to them and the metadata; Timing then works on one stream of that result,
 * with the tick rate as an optional argument. The expected numbers follow from the defaults of
 * RecordingPlan, so a change there must be carried over here.
 */
#include <TovCommon/Recording.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "RecordingTestSupport.h"
#include "ScratchFolder.h"

using TovCommon::CRecording;
using TovCommon::CTiffFile;

namespace {

class CRecordingTest : public TovCommonTest::ScratchFolderTest {};

// Returns a reference into recording, which must outlive it, so never pass a temporary. A missing
// sensor throws, which gtest reports as a failure of the test.
const CRecording::CStream& StreamOf(const CRecording& recording, const std::string& sensor) {
    for (const auto& stream : recording.mStreams) {
        if (stream.sensor == sensor) {
            return stream;
        }
    }
    throw std::runtime_error("no stream of " + sensor);
}

TEST_F(CRecordingTest, GroupsFramesIntoStreamsInIndexOrder) {
    const TovCommonTest::RecordingPlan plan;
    TovCommonTest::MakeRecording(PathOf("rec"), plan);
    const CRecording recording = CRecording::Scan(PathOf("rec"));
    // 30 depth indices less 5 dropped, plus 3 colour frames; notes.tif is not counted but listed
    // as unreadable.
    EXPECT_EQ(recording.mFrames.size(), 25u + 3u);
    ASSERT_EQ(recording.mStreams.size(), 2u);
    EXPECT_EQ(recording.mUnreadable, std::vector<std::string>{PathOf("rec/notes.tif")});
    EXPECT_FALSE(recording.mHasMetaData);

    const CRecording::CStream& depth = StreamOf(recording, "depth-sensor");
    EXPECT_EQ(depth.format, CTiffFile::eDepth);
    EXPECT_EQ(depth.width, plan.width);
    EXPECT_EQ(depth.height, plan.height);
    ASSERT_EQ(depth.frames.size(), 25u);
    // depth_100 ... depth_129: "depth_99" would sort after "depth_100" by plain text; index order holds.
    uint32_t previous = 0;
    // A stream holds positions in mFrames, not the frames themselves. Starting from 0 works
    // because the first depth index is 100.
    for (size_t index : depth.frames) {
        EXPECT_GT(recording.mFrames[index].meta.FrameIndex.mValue, previous);
        previous = recording.mFrames[index].meta.FrameIndex.mValue;
    }
    EXPECT_EQ(StreamOf(recording, "colour-sensor").format, CTiffFile::eRGB);
}

TEST_F(CRecordingTest, TimingFindsDroppedFramesAndRates) {
    const TovCommonTest::RecordingPlan plan;
    TovCommonTest::MakeRecording(PathOf("rec"), plan);
    TovCommonTest::SaveRecordingMetaData(PathOf("rec"), 30);
    const CRecording recording = CRecording::Scan(PathOf("rec"));
    ASSERT_TRUE(recording.mHasMetaData);
    EXPECT_EQ(recording.mMetaData.mFPS, 30u);
    EXPECT_EQ(recording.mMetaData.mSensorID, "SN-42");

    // Without a second argument a tick counts as a microsecond, so 33333 ticks are 0.033333 s.
    const CRecording::CTiming timing = recording.Timing(StreamOf(recording, "depth-sensor"));
    EXPECT_EQ(timing.frames, 25u);
    ASSERT_TRUE(timing.hasIndices);
    EXPECT_EQ(timing.firstIndex, 100u);
    EXPECT_EQ(timing.lastIndex, 129u);
    // Each pair is the first and last missing index, both included: 1 + 3 + 1 gives the 5 dropped
    // frames.
    const std::vector<std::pair<uint32_t, uint32_t>> gaps = {{105, 105}, {110, 112}, {120, 120}};
    EXPECT_EQ(timing.gaps, gaps);
    EXPECT_EQ(timing.dropped, 5u);
    ASSERT_TRUE(timing.hasTimestamps);
    EXPECT_EQ(timing.firstTimestamp, 5000000u);
    EXPECT_EQ(timing.lastTimestamp, 5000000u + 29u * 33333u);
    EXPECT_DOUBLE_EQ(timing.durationSeconds, 29 * 0.033333);
    EXPECT_NEAR(timing.rate, 1 / 0.033333, 1e-9);
    // The rate follows the typical interval and stays near 30, while the delivered rate divides
    // the 24 intervals by the whole duration and falls to about 24.8.
    EXPECT_NEAR(timing.deliveredRate, 24 / (29 * 0.033333), 1e-9);
    ASSERT_EQ(timing.intervals.size(), 24u);
    // 21 single steps, two double steps (over 105 and 120) and one quadruple (over 110-112).
    EXPECT_DOUBLE_EQ(timing.medianInterval, 0.033333);
    EXPECT_DOUBLE_EQ(timing.percentile99Interval, 4 * 0.033333);
}

TEST_F(CRecordingTest, TimingWithoutIndicesOrTimestamps) {
    const TovCommonTest::RecordingPlan plan;
    TovCommonTest::MakeRecording(PathOf("rec"), plan);
    const CRecording recording = CRecording::Scan(PathOf("rec"));
    const CRecording::CTiming colour = recording.Timing(StreamOf(recording, "colour-sensor"), 1000.0);
    EXPECT_TRUE(colour.hasIndices);
    EXPECT_TRUE(colour.gaps.empty());
    EXPECT_FALSE(colour.hasTimestamps);
    // Without timestamps the rate is a plain 0, not the result of a division by zero.
    EXPECT_EQ(colour.rate, 0.0);
    EXPECT_TRUE(colour.intervals.empty());
}

TEST_F(CRecordingTest, TicksPerSecondScalesTheTimes) {
    TovCommonTest::RecordingPlan plan;
    // With no gaps every interval is the same, so even the 99th percentile is one period: 50 ticks
    // at 1000 per second are 0.05 s.
    plan.dropped.clear();
    plan.periodTicks = 50;  // milliseconds: 20 frames per second
    TovCommonTest::MakeRecording(PathOf("rec"), plan);
    const CRecording recording = CRecording::Scan(PathOf("rec"));
    const CRecording::CTiming timing = recording.Timing(StreamOf(recording, "depth-sensor"), 1000.0);
    EXPECT_DOUBLE_EQ(timing.rate, 20.0);
    EXPECT_DOUBLE_EQ(timing.percentile99Interval, 0.05);
}

TEST_F(CRecordingTest, MetaDataOfAnotherRecordingInTheWorkingFolderIsNotTaken) {
    TovCommonTest::MakeRecording(PathOf("rec"), TovCommonTest::RecordingPlan());
    TovCommonTest::SaveRecordingMetaData(PathOf("rec"), 30);
    TovCommonTest::SaveRecordingMetaData(PathOf("elsewhere"), 60);
    boost::filesystem::current_path(PathOf("elsewhere"));
    // The scan reports no metadata here although "rec" has a document of its own, because the
    // working folder holds a different one.
    EXPECT_FALSE(CRecording::Scan(PathOf("rec")).mHasMetaData);
    boost::filesystem::current_path(PathOf("rec"));
    // Now the scanned and the working folder are the same; 30 and not 60 shows whose document was
    // read.
    const CRecording recording = CRecording::Scan(".");
    ASSERT_TRUE(recording.mHasMetaData);
    EXPECT_EQ(recording.mMetaData.mFPS, 30u);
}

TEST_F(CRecordingTest, MissingFolderThrows) {
    EXPECT_THROW(CRecording::Scan(PathOf("absent")), std::runtime_error);
    WriteFile("file", "x");
    // A path that exists but is a file is refused like a missing one.
    EXPECT_THROW(CRecording::Scan(PathOf("file")), std::runtime_error);
}

}  // namespace
