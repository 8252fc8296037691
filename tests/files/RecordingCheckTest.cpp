/*
 * Checks that a scan of a recording reports each kind of fault when it is there and stays silent
 * when it is not. The first test writes a clean synchronised recording per table row, plants one
 * fault in it and compares the set of kinds found with the one expected. Extra findings therefore
 * fail a row just as missing ones do. The second test runs the check on a recording with several
 * known faults and compares the exact messages.
 */
#include <TovCommon/Recording.h>
#include <TovCommon/RecordingCheck.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "RecordingTestSupport.h"
#include "ScratchFolder.h"
#include "SynchronisedRecording.h"

using TovCommon::CRecordingCheck;
using TovCommon::CTiffFile;
using EKind = CRecordingCheck::EKind;

namespace {

namespace fs = boost::filesystem;
using TovCommonTest::SynchronisedMeta;
using TovCommonTest::SynchronisedPlan;
using TovCommonTest::TimestampOf;
using TovCommonTest::WriteSynchronisedFrame;

// mDeferred is never used by name: it lives from before the test body until after it, and so
// covers all frames a test writes.
class CRecordingCheckTest : public TovCommonTest::ScratchFolderTest {
    const TovCommonTest::DeferredFrameWrites mDeferred;
};

// A set, because one fault may give several findings of its kind; their number and order do not
// matter to the comparison.
std::set<std::string> KindsOf(const std::vector<CRecordingCheck::CFinding>& findings) {
    std::set<std::string> kinds;
    for (const auto& finding : findings) kinds.insert(CRecordingCheck::KindName(finding.kind));
    return kinds;
}

std::string Describe(const std::vector<CRecordingCheck::CFinding>& findings) {
    std::string text;
    for (const auto& f : findings) {
        text += CRecordingCheck::KindName(f.kind) + " " + f.stream + " " + f.file + ": " + f.message + "\n";
    }
    return text;
}

// Rewrites a depth frame with changed metadata.
void RewriteDepth(const std::string& folder, const SynchronisedPlan& plan, uint32_t index,
                  const std::function<void(CTiffFile::CMetaData&)>& change) {
    // Starts from the metadata the frame was planned with, so nothing but what change touches
    // differs from the clean recording. The true chooses the depth stream, and the same index
    // makes it replace the frame already there.
    CTiffFile::CMetaData meta = SynchronisedMeta(plan, true, index);
    change(meta);
    WriteSynchronisedFrame(folder, plan, true, index, meta);
}

TEST_F(CRecordingCheckTest, FindsEachPlantedFaultAndNothingElse) {
    SynchronisedPlan plan;
    plan.frames = 24;
    // Each plant must cause its own kind and no other, which is why several rows change more than
    // one frame or pick their amounts with care.
    const struct {
        const char* expected;  // the one kind found, or "" for the clean recording
        std::function<void(const std::string&)> plant;
        const char* file;  // the file the finding names, where it names one
    } cases[] = {
        {"", [](const std::string&) {}, ""},
        {"drops", [](const std::string& rec) { fs::remove(rec + "/depth_10.tif"); }, "depth_11.tif"},
        {"duplicates",
         [](const std::string& rec) { fs::copy_file(rec + "/depth_10.tif", rec + "/depth_10_copy.tif"); },
         "depth_10_copy.tif"},
        {"backwards",
         [&plan](const std::string& rec) {
             // Half a period before frame 19: the frame index still goes up while the time goes
             // back, so nothing counts as dropped.
             RewriteDepth(rec, plan, 20, [&plan](CTiffFile::CMetaData& meta) {
                 meta.Timestamp = TimestampOf(plan, 19) - plan.periodTicks / 2;
             });
         },
         "depth_20.tif"},
        {"gaps",  // the sensor stalled for one frame interval before frame 20
         [&plan](const std::string& rec) {
             // All later frames move by the same period. Only the step from 19 to 20 is doubled;
             // moving frame 20 alone would also have squeezed the step to 21.
             for (uint32_t i = 20; i < plan.frames; ++i) {
                 RewriteDepth(rec, plan, i, [&plan, i](CTiffFile::CMetaData& meta) {
                     meta.Timestamp = TimestampOf(plan, i) + plan.periodTicks;
                 });
             }
         },
         "depth_20.tif"},
        {"rate", [](const std::string& rec) { TovCommonTest::SaveRecordingMetaData(rec, 15); }, ""},
        {"skew",
         [&plan](const std::string& rec) {
             for (uint32_t i = 0; i < plan.frames; ++i) {
                 CTiffFile::CMetaData meta = SynchronisedMeta(plan, false, i);
                 // Two fifths of a period, 40 ticks for a period of 100, is less than half, so
                 // each grey frame stays nearest to its own depth frame. All move alike, so the
                 // intervals show no gap. Multiplying first matters, as 2 / 5 in integers is 0.
                 meta.Timestamp = TimestampOf(plan, i) + plan.periodTicks * 2 / 5;
                 WriteSynchronisedFrame(rec, plan, false, i, meta);
             }
         },
         ""},
        {"no-metadata",
         [&plan](const std::string& rec) {
             // A timestamp with all bits set counts as none at all, not as a very late one.
             RewriteDepth(rec, plan, 7, [](CTiffFile::CMetaData& meta) { meta.Timestamp = ~uint64_t(0); });
         },
         "depth_7.tif"},
        {"unreadable",
         [](const std::string& rec) { std::ofstream(rec + "/depth_notes.tif") << "no frame\n"; },
         "depth_notes.tif"},
        {"truncated",
         [](const std::string& rec) {
             // Only the last 10 bytes go, so the file can still be told to be a frame and is
             // reported as truncated rather than unreadable.
             fs::resize_file(rec + "/depth_12.tif", fs::file_size(rec + "/depth_12.tif") - 10);
         },
         "depth_12.tif"},
        {"metadata",
         [&plan](const std::string& rec) {
             // Frame 3 alone gets this sensor ID, so it disagrees with the rest of its stream.
             RewriteDepth(rec, plan, 3, [](CTiffFile::CMetaData& meta) { meta.SensorID = "SN-7"; });
         },
         "depth_3.tif"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const auto& row = cases[i];
        // A folder for each row keeps one planted fault from showing up in the next.
        const std::string folder = PathOf("rec" + std::to_string(i));
        TovCommonTest::MakeSynchronisedRecording(folder, plan);
        row.plant(folder);
        const std::vector<CRecordingCheck::CFinding> findings = CRecordingCheck::Run(folder);
        // The clean row needs an empty set, not a set that holds an empty name.
        const std::set<std::string> expected =
            std::string(row.expected).empty() ? std::set<std::string>() : std::set<std::string>{row.expected};
        EXPECT_EQ(KindsOf(findings), expected) << Describe(findings);
        // A failed EXPECT does not stop the loop, and front on an empty vector is undefined, so a
        // row without findings ends here.
        if (std::string(row.file).empty() || findings.empty()) continue;
        EXPECT_EQ(findings.front().file, row.file) << Describe(findings);
    }
}

TEST_F(CRecordingCheckTest, NamesTheDroppedRangeAndAStreamWithoutTimestamps) {
    // This recording has its faults built in: missing depth indices, a colour stream without
    // timestamps and a file that is no frame.
    TovCommonTest::MakeRecording(PathOf("rec"), TovCommonTest::RecordingPlan());
    const std::vector<CRecordingCheck::CFinding> findings = CRecordingCheck::Run(PathOf("rec"));
    std::vector<std::string> drops;
    bool colourWithoutTimestamps = false;
    for (const auto& finding : findings) {
        if (finding.kind == EKind::eDrops) drops.push_back(finding.message);
        // rfind from position 0 can match only at the start, which makes it a test for the prefix.
        if (finding.kind == EKind::eNoMetadata && finding.stream.rfind("colour-sensor/", 0) == 0) {
            // The finding concerns the stream as a whole, so it names no file.
            EXPECT_TRUE(finding.file.empty()) << finding.message;
            colourWithoutTimestamps = finding.message == "no frame of the stream has a Timestamp";
        }
    }
    // Neighbouring missing indices are joined into one range: 110 to 112 give one message with a
    // count of 3.
    EXPECT_EQ(drops, (std::vector<std::string>{"frame index 105 missing (1 dropped) before this frame",
                                               "frame indices 110-112 missing (3 dropped) before this frame",
                                               "frame index 120 missing (1 dropped) before this frame"}));
    EXPECT_TRUE(colourWithoutTimestamps) << Describe(findings);
    EXPECT_EQ(KindsOf(findings), (std::set<std::string>{"drops", "no-metadata", "unreadable"}));
}

}  // namespace
