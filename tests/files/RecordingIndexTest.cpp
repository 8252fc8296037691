/*
 * Builds recording indexes from folders of frames and checks lookup, ordering and pairing, and how
 * the sidecar file keeps an index between openings. Open is the way in for most tests: it loads
 * the sidecar, updates it or builds the index afresh, and Origin tells which. Lookups return frame
 * positions that Frame turns into a file, a state and a timestamp, or NOT_FOUND. The sidecar tests
 * depend on the order of their steps, as each Open may rewrite the sidecar that the next one
 * reads.
 */
#include <TovCommon/Recording.h>
#include <TovCommon/RecordingIndex.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "RecordingTestSupport.h"
#include "ScratchFolder.h"
#include "SynchronisedRecording.h"

using TovCommon::CRecording;
using TovCommon::CRecordingIndex;
using TovCommon::CTiffFile;

namespace {

namespace fs = boost::filesystem;

// The helpers turn frame positions into file names, so that a failed comparison shows which frame
// was found.
class CRecordingIndexTest : public TovCommonTest::ScratchFolderTest {
protected:
    const TovCommonTest::DeferredFrameWrites mDeferred;

    size_t StreamNamed(const CRecordingIndex& index, const std::string& name) const {
        const std::vector<size_t> found = index.FindStreams(name);
        if (found.size() != 1) {
            // Throws because an ASSERT cannot be used in a function that returns a value. No match
            // and several are both errors, so the tests never go on with the wrong stream.
            throw std::runtime_error(std::to_string(found.size()) + " streams named " + name);
        }
        return found[0];
    }
    std::string FileOf(const CRecordingIndex& index, size_t frame) const {
        // NOT_FOUND is no position, so it must not reach Frame.
        return frame == CRecordingIndex::NOT_FOUND ? "none" : index.Frame(frame).file;
    }
    std::vector<std::string> FilesOf(const CRecordingIndex& index, size_t stream) const {
        std::vector<std::string> files;
        for (size_t frame : index.Streams()[stream].frames) files.push_back(index.Frame(frame).file);
        return files;
    }
};

TEST_F(CRecordingIndexTest, GroupsFramesIntoTheStreamsScanFinds) {
    TovCommonTest::MakeRecording(PathOf("rec"), TovCommonTest::RecordingPlan());
    const CRecording recording = CRecording::Scan(PathOf("rec"));
    const CRecordingIndex index = CRecordingIndex::Open(PathOf("rec"));
    // Files that cannot be read are counted as well, so the index has an entry for each file the
    // scan saw.
    EXPECT_EQ(index.FrameCount(), recording.mFrames.size() + recording.mUnreadable.size());
    ASSERT_EQ(index.Streams().size(), recording.mStreams.size());
    for (const CRecording::CStream& scanned : recording.mStreams) {
        std::vector<std::string> expected;
        for (size_t frame : scanned.frames) {
            expected.push_back(fs::path(recording.mFrames[frame].path).filename().string());
        }
        const std::string name = scanned.sensor + "/" + CTiffFile::FormatName(scanned.format);
        const size_t stream = StreamNamed(index, name);
        // Compares names in order, so the frames within a stream must be sorted as the scan sorts
        // them.
        EXPECT_EQ(FilesOf(index, stream), expected) << name;
        EXPECT_EQ(index.Streams()[stream].width, scanned.width);
        EXPECT_EQ(index.Streams()[stream].Name(), name);
    }
    const size_t notes = index.FrameCount() - 1;  // "notes.tif" sorts last
    EXPECT_EQ(index.Frame(notes).file, "notes.tif");
    EXPECT_EQ(index.Frame(notes).state, CRecordingIndex::EFileState::eUnreadable);
    // Without a readable format or size the file cannot be put into a stream.
    EXPECT_EQ(index.Frame(notes).stream, CRecordingIndex::NOT_FOUND);
    // The extra slashes at the end of the folder's name are dropped before the file name is joined
    // to it.
    EXPECT_EQ(CRecordingIndex::Open(PathOf("rec//")).Path(notes), PathOf("rec/notes.tif"));
}

TEST_F(CRecordingIndexTest, FindsFramesByIndexPositionAndTime) {
    const TovCommonTest::RecordingPlan plan;  // depth 100..129 without 105, 110-112 and 120
    TovCommonTest::MakeRecording(PathOf("rec"), plan);
    const CRecordingIndex index = CRecordingIndex::Open(PathOf("rec"));
    const size_t depth = StreamNamed(index, "depth-sensor/" + CTiffFile::FormatName(CTiffFile::eDepth));
    // The format may be given by number instead of name, and the size may follow it. A size that
    // does not match finds nothing rather than falling back to the format.
    EXPECT_EQ(index.FindStreams("depth-sensor/1"), std::vector<size_t>{depth});
    EXPECT_EQ(index.FindStreams("depth-sensor/1/16x10"), std::vector<size_t>{depth});
    EXPECT_TRUE(index.FindStreams("depth-sensor/1/16x11").empty());

    EXPECT_EQ(FileOf(index, index.FrameWithIndex(depth, 104)), "depth_104.tif");
    EXPECT_EQ(FileOf(index, index.FrameWithIndex(depth, 113)), "depth_113.tif");
    EXPECT_EQ(FileOf(index, index.FrameWithIndex(depth, 105)), "none");
    EXPECT_EQ(FileOf(index, index.FrameWithIndex(depth, 130)), "none");
    EXPECT_EQ(FileOf(index, index.FrameAt(depth, 0)), "depth_100.tif");
    // Positions count the frames that exist: 100 to 104 take 0 to 4, so 5 is index 106.
    EXPECT_EQ(FileOf(index, index.FrameAt(depth, 5)), "depth_106.tif");
    // There are 25 frames, so 24 is the last position. Neither this nor the unknown stream 99
    // below throws.
    EXPECT_EQ(FileOf(index, index.FrameAt(depth, 25)), "none");
    EXPECT_EQ(FileOf(index, index.FrameAt(99, 0)), "none");

    // The planned time of an index, also for the ones left out, so that a lookup can be aimed into
    // a gap.
    const auto at = [&plan](uint32_t frameIndex) {
        return plan.firstTimestamp + (frameIndex - plan.firstIndex) * plan.periodTicks;
    };
    EXPECT_EQ(FileOf(index, index.FrameAtOrBefore(depth, at(104))), "depth_104.tif");
    // One tick before a frame's time, that frame has not been taken yet and the one before it
    // counts.
    EXPECT_EQ(FileOf(index, index.FrameAtOrBefore(depth, at(104) - 1)), "depth_103.tif");
    EXPECT_EQ(FileOf(index, index.FrameAtOrBefore(depth, at(111))), "depth_109.tif");  // 110-112 dropped
    EXPECT_EQ(FileOf(index, index.FrameAtOrBefore(depth, at(100) - 1)), "none");
    // The largest possible time gives the last frame, while a time before the first gives none.
    EXPECT_EQ(FileOf(index, index.FrameAtOrBefore(depth, ~uint64_t(0))), "depth_129.tif");
    // Of the 24 intervals only 3 are longer, those across the missing frames, so the median is
    // still one period where a mean would not be.
    EXPECT_EQ(index.MedianInterval(depth), plan.periodTicks);
}

TEST_F(CRecordingIndexTest, OrdersAllStreamsByTimeAndPairsFramesTakenTogether) {
    // Depth at 30 frames per second; grey at 15, each grey frame 1 ms after a depth frame.
    const TovCommonTest::SynchronisedPlan plan;
    fs::create_directories(PathOf("rec"));
    for (uint32_t i = 0; i < 30; ++i) {
        TovCommonTest::WriteSynchronisedFrame(PathOf("rec"), plan, true, i,
                                              TovCommonTest::SynchronisedMeta(plan, true, i));
    }
    for (uint32_t i = 0; i < 15; ++i) {
        CTiffFile::CMetaData meta = TovCommonTest::SynchronisedMeta(plan, false, i);
        // Grey frame i belongs to depth frame 2 * i; grey 3, for example, lies 1000 ticks after
        // depth 6.
        meta.Timestamp = TovCommonTest::TimestampOf(plan, 2 * i) + 1000;
        TovCommonTest::WriteSynchronisedFrame(PathOf("rec"), plan, false, i, meta);
    }
    const CRecordingIndex index = CRecordingIndex::Open(PathOf("rec"));
    const size_t depth = StreamNamed(index, "depth-sensor/1");
    const size_t grey = StreamNamed(index, "grey-sensor/" + std::to_string(CTiffFile::eY8));

    const std::vector<size_t>& order = index.TimeOrder();
    // 30 depth and 15 grey frames.
    ASSERT_EQ(order.size(), 45u);
    for (size_t i = 1; i < order.size(); ++i) {
        EXPECT_LE(index.Frame(order[i - 1]).timestamp, index.Frame(order[i]).timestamp) << i;
    }
    // depth_0 comes first, then grey_0 1000 ticks later, well before depth_1.
    EXPECT_EQ(index.Frame(order[1]).file, "grey_0.tif");

    // The first stream named leads: there is one set for each of its frames, and frames follows
    // the order of the streams asked for.
    const auto greyFirst = index.Synchronised({grey, depth});
    ASSERT_EQ(greyFirst.size(), 15u);
    for (size_t i = 0; i < greyFirst.size(); ++i) {
        EXPECT_EQ(index.Frame(greyFirst[i].frames[1]).frameIndex, 2 * i);
        EXPECT_EQ(greyFirst[i].spread, 1000u);
    }
    // Odd depth frames lie half a grey interval from any grey frame: beyond the default tolerance (half
    // the smaller interval), so only the even ones make complete sets.
    EXPECT_EQ(index.Synchronised({depth, grey}).size(), 15u);
    // A negative tolerance asks for the default one. The last argument keeps incomplete sets, so
    // each of the 30 depth frames has one.
    const auto partial = index.Synchronised({depth, grey}, -1.0, true);
    ASSERT_EQ(partial.size(), 30u);
    // Set 1 belongs to depth frame 1, which has no grey partner.
    EXPECT_EQ(partial[1].frames[1], CRecordingIndex::NOT_FOUND);
    // One tick less than the 1000 between the partners, so no pair is close enough.
    EXPECT_TRUE(index.Synchronised({depth, grey}, 999.0).empty());
    // The recording has two streams, so 7 names none of them.
    EXPECT_THROW(index.Synchronised({depth, 7}), std::invalid_argument);
}

TEST_F(CRecordingIndexTest, ReopensFromTheSidecarAndSeesFilesAddedRemovedOrChanged) {
    const TovCommonTest::SynchronisedPlan plan;
    TovCommonTest::MakeSynchronisedRecording(PathOf("rec"), plan);
    const CRecordingIndex built = CRecordingIndex::Open(PathOf("rec"));
    EXPECT_EQ(built.Origin(), CRecordingIndex::EOrigin::eBuilt);
    // The index in memory and the file beside the frames agree, which is what lets the next Open
    // load it.
    EXPECT_TRUE(built.SidecarCurrent());
    EXPECT_TRUE(fs::is_regular_file(PathOf("rec/" + CRecordingIndex::SIDECAR_FILE_NAME)));
    const CRecordingIndex loaded = CRecordingIndex::Open(PathOf("rec"));
    EXPECT_EQ(loaded.Origin(), CRecordingIndex::EOrigin::eLoaded);
    // What was loaded must serialise to the same bytes as what was built, so nothing is lost on
    // the way through the file.
    EXPECT_EQ(loaded.Serialise(), built.Serialise());

    // A frame written right after the index was stamped, within the same clock tick, still counts.
    TovCommonTest::WriteSynchronisedFrame(PathOf("rec"), plan, true, plan.frames,
                                          TovCommonTest::SynchronisedMeta(plan, true, plan.frames));
    const CRecordingIndex added = CRecordingIndex::Open(PathOf("rec"));
    EXPECT_EQ(added.Origin(), CRecordingIndex::EOrigin::eUpdated);
    // This position is used again for the indexes opened below; adding or removing depth frames
    // does not move the stream.
    const size_t depth = StreamNamed(added, "depth-sensor/1");
    EXPECT_EQ(FileOf(added, added.FrameWithIndex(depth, plan.frames)), "depth_40.tif");

    fs::remove(PathOf("rec/depth_3.tif"));
    const CRecordingIndex removed = CRecordingIndex::Open(PathOf("rec"));
    EXPECT_EQ(removed.Origin(), CRecordingIndex::EOrigin::eUpdated);
    EXPECT_EQ(removed.FrameWithIndex(depth, 3), CRecordingIndex::NOT_FOUND);
    // One frame was added and one removed, so the count is back at that of the two full streams.
    EXPECT_EQ(removed.FrameCount(), 2 * plan.frames);

    // Cut short in place: the folder does not change, the file's size does.
    fs::resize_file(PathOf("rec/depth_5.tif"), fs::file_size(PathOf("rec/depth_5.tif")) - 4);
    // eFiles is needed to look at the files themselves, as the folder gives no sign of this
    // change.
    const CRecordingIndex changed = CRecordingIndex::Open(PathOf("rec"), CRecordingIndex::EVerify::eFiles);
    EXPECT_EQ(changed.Origin(), CRecordingIndex::EOrigin::eUpdated);
    EXPECT_EQ(changed.Frame(changed.FrameWithIndex(depth, 5)).state, CRecordingIndex::EFileState::eTruncated);
    // The update above was written to the sidecar, so an ordinary Open can load it again.
    EXPECT_EQ(CRecordingIndex::Open(PathOf("rec")).Origin(), CRecordingIndex::EOrigin::eLoaded);
}

TEST_F(CRecordingIndexTest, RebuildsOverADamagedSidecarAndCopesWithOneItCannotWrite) {
    const TovCommonTest::SynchronisedPlan plan;
    TovCommonTest::MakeSynchronisedRecording(PathOf("rec"), plan);
    const std::string sidecar = PathOf("rec/" + CRecordingIndex::SIDECAR_FILE_NAME);
    // A sidecar that makes no sense is no error for Open: it reads the frames again and reports
    // the index as built.
    std::ofstream(sidecar) << "TOVRIDX\nnot an index";
    const CRecordingIndex rebuilt = CRecordingIndex::Open(PathOf("rec"));
    EXPECT_EQ(rebuilt.Origin(), CRecordingIndex::EOrigin::eBuilt);
    EXPECT_EQ(rebuilt.FrameCount(), 2 * plan.frames);

    fs::remove(sidecar);
    // A directory under the sidecar's name cannot be opened for writing. The index still has to
    // work in memory, and SidecarCurrent tells that it was not saved.
    fs::create_directory(sidecar);
    const CRecordingIndex unwritable = CRecordingIndex::Open(PathOf("rec"));
    EXPECT_FALSE(unwritable.SidecarCurrent());
    EXPECT_EQ(unwritable.FrameCount(), 2 * plan.frames);
    // Unlike a bad sidecar, a missing folder leaves nothing to build from and throws.
    EXPECT_THROW(CRecordingIndex::Open(PathOf("missing")), std::runtime_error);
}

TEST_F(CRecordingIndexTest, SidecarReaderRejectsWhatDoesNotHoldTogether) {
    const TovCommonTest::SynchronisedPlan plan;
    TovCommonTest::MakeSynchronisedRecording(PathOf("rec"), plan);
    const std::string bytes = CRecordingIndex::Open(PathOf("rec")).Serialise();
    const std::string payload = bytes.substr(CRecordingIndex::SIDECAR_HEADER_BYTES);
    // Sealing the unchanged payload must give the same bytes back. The cases below rely on it:
    // they alter the payload and seal it again, so the header fits and the reader has to find the
    // fault in the content.
    ASSERT_EQ(CRecordingIndex::SealSidecar(payload), bytes);

    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        // from must occur in the text, since replace throws when find gives npos.
        return text.replace(text.find(from), from.size(), to);
    };
    std::string flipped = bytes;
    // Flipping one bit keeps the length, so only the checksum can tell.
    flipped.back() = static_cast<char>(flipped.back() ^ 1);
    std::string version = bytes;
    version[8] = 2;
    std::string hugeCount = payload;
    // The payload starts with a count, and these bytes make it more than two billion in either
    // byte order. The reader must refuse it against the size of the data before relying on it.
    hugeCount.replace(0, 4, "\xff\xff\xff\x7f");
    // The error text is part of each case, so that a file refused for another reason than the one
    // meant fails the test. "../pt_10.tif" has the same 12 characters as the name it replaces,
    // which leaves the lengths in the payload right.
    const struct {
        std::string name;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"empty", "", "not a recording index"},
        {"cut short", bytes.substr(0, bytes.size() - 3), "the payload is"},
        {"checksum", flipped, "checksum"},
        {"version", version, "version 2"},
        {"a name leaving the folder",
         CRecordingIndex::SealSidecar(replaced(payload, "depth_10.tif", "../pt_10.tif")), "no valid name"},
        {"a count beyond the file", CRecordingIndex::SealSidecar(hugeCount), "does not fit"},
        {"a payload cut short", CRecordingIndex::SealSidecar(payload.substr(0, payload.size() - 5)),
         "cut short"},
    };
    for (const auto& row : cases) {
        try {
            CRecordingIndex::Deserialise(row.bytes, PathOf("rec"));
            // Reached only if the bytes were accepted. An exception that is not a runtime_error is
            // not caught here and fails the test by itself.
            ADD_FAILURE() << row.name << ": accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(row.error), std::string::npos)
                << row.name << ": " << error.what();
        }
    }
}

}  // namespace
