/*
 * Scan lists a folder's TIFF files in natural name order, reads each header and groups the
 * readable frames into streams; files whose header cannot be read go to a separate list. A stream
 * holds positions in mFrames, not frames, so mFrames must be complete before the grouping and keep
 * its order afterwards. Timing works on one stream: it collects the metadata in stream order, then
 * derives gaps from the indices and intervals and rates from the timestamps. FindGaps has to run
 * before MeasureTimes, which uses its hasIndices and index range.
 */
#include <TovCommon/Recording.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <stdexcept>
#include <tuple>

#include "files/RecordingFolder.h"

namespace TovCommon {
namespace {

namespace fs = boost::filesystem;
using RecordingFolder::LoadMetaData;
using RecordingFolder::NaturalLess;
using RecordingFolder::SensorOf;

std::vector<std::string> FrameFiles(const std::string& folder) {
    boost::system::error_code error;
    if (!fs::is_directory(folder, error)) {
        throw std::runtime_error("recording: " + folder + " is not a folder");
    }
    std::vector<std::string> files;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == CTiffFile::TIFF_FILE_EXT && fs::is_regular_file(it->status())) {
            files.push_back(it->path().string());
        }
    }
    if (error) {
        throw std::runtime_error("recording: cannot list " + folder + ": " + error.message());
    }
    std::sort(files.begin(), files.end(), NaturalLess);
    return files;
}

// Frames share a stream only when sensor, format, width and height all match, so a sensor that
// changes its frame size yields two streams. Streams are numbered by their first frame.
void GroupIntoStreams(CRecording& recording) {
    std::map<std::tuple<std::string, uint32_t, unsigned int, unsigned int>, size_t> streamOf;
    for (size_t i = 0; i < recording.mFrames.size(); ++i) {
        const CRecording::CFrame& frame = recording.mFrames[i];
        const auto key = std::make_tuple(SensorOf(frame.meta), static_cast<uint32_t>(frame.format),
                                         frame.width, frame.height);
        auto found = streamOf.find(key);
        if (found == streamOf.end()) {
            found = streamOf.emplace(key, recording.mStreams.size()).first;
            CRecording::CStream stream;
            stream.sensor = std::get<0>(key);
            stream.format = frame.format;
            stream.width = frame.width;
            stream.height = frame.height;
            recording.mStreams.push_back(stream);
        }
        recording.mStreams[found->second].frames.push_back(i);
    }
    for (CRecording::CStream& stream : recording.mStreams) {
        // Frames with an index come first, ascending, then those without. The stable sort keeps
        // the file name order among equal indices and among frames that have none.
        std::stable_sort(stream.frames.begin(), stream.frames.end(), [&recording](size_t a, size_t b) {
            const auto& ia = recording.mFrames[a].meta.FrameIndex;
            const auto& ib = recording.mFrames[b].meta.FrameIndex;
            if (ia.IsSet() != ib.IsSet()) return ia.IsSet();
            return ia.IsSet() && ia.mValue < ib.mValue;
        });
    }
}

// Nearest rank: the smallest value with at least `fraction` of the values at or below it.
double Percentile(const std::vector<double>& sorted, double fraction) {
    // For 10 values and 0.99 the rank is ceil(9.9) = 10, the largest; for 150 it is ceil(148.5) =
    // 149. The input must be sorted and not empty.
    const size_t rank = static_cast<size_t>(std::ceil(fraction * sorted.size()));
    return sorted[std::max<size_t>(rank, 1) - 1];
}

// An even count averages the two middle values: 1, 2, 4, 9 give 3. The input must be sorted and
// not empty.
double Median(const std::vector<double>& sorted) {
    const size_t middle = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2.0;
}

void FindGaps(const std::vector<const CTiffFile::CMetaData*>& metas, CRecording::CTiming& timing) {
    // A single frame without an index switches gap detection off for the whole stream.
    timing.hasIndices =
        std::all_of(metas.begin(), metas.end(), [](const auto* m) { return m->FrameIndex.IsSet(); });
    if (!timing.hasIndices) {
        return;
    }
    timing.firstIndex = metas.front()->FrameIndex.mValue;
    timing.lastIndex = metas.back()->FrameIndex.mValue;
    for (size_t i = 1; i < metas.size(); ++i) {
        const uint32_t previous = metas[i - 1]->FrameIndex.mValue;
        const uint32_t current = metas[i]->FrameIndex.mValue;
        // Indices 4 then 8 record the gap 5 to 7 and add 3 to dropped; 4 then 4 adds nothing.
        if (current > previous + 1u) {
            timing.gaps.emplace_back(previous + 1u, current - 1u);
            timing.dropped += current - previous - 1u;
        }
    }
}

void MeasureTimes(const std::vector<const CTiffFile::CMetaData*>& metas, double ticksPerSecond,
                  CRecording::CTiming& timing) {
    // Two timestamps are the least that give an interval, so the median and percentile below have
    // at least one value.
    timing.hasTimestamps = metas.size() >= 2 && std::all_of(metas.begin(), metas.end(), [](const auto* m) {
                               return m->Timestamp.IsSet();
                           });
    if (!timing.hasTimestamps) {
        return;
    }
    timing.firstTimestamp = metas.front()->Timestamp.mValue;
    timing.lastTimestamp = metas.back()->Timestamp.mValue;
    for (size_t i = 1; i < metas.size(); ++i) {
        // Signed: a clock that stepped back shows as a negative interval instead of a huge one.
        const double ticks = static_cast<double>(
            static_cast<int64_t>(metas[i]->Timestamp.mValue - metas[i - 1]->Timestamp.mValue));
        timing.intervals.push_back(ticks / ticksPerSecond);
    }
    timing.durationSeconds =
        static_cast<double>(static_cast<int64_t>(timing.lastTimestamp - timing.firstTimestamp)) /
        ticksPerSecond;
    std::vector<double> sorted = timing.intervals;
    std::sort(sorted.begin(), sorted.end());
    timing.medianInterval = Median(sorted);
    timing.percentile99Interval = Percentile(sorted, 0.99);
    // A zero or negative duration gives no usable rate, and both rates keep their defaults.
    if (timing.durationSeconds > 0.0) {
        // The rate counts dropped frames as steps, the delivered rate does not: 9 frames with
        // indices 10 to 20 over one second give 10 and 8.
        const double steps =
            timing.hasIndices ? double(timing.lastIndex) - timing.firstIndex : metas.size() - 1.0;
        timing.rate = steps / timing.durationSeconds;
        timing.deliveredRate = (metas.size() - 1.0) / timing.durationSeconds;
    }
}

}  // namespace

const std::string CRecording::METADATA_FILE_NAME = "RecordingMetaData.xml";

CRecording CRecording::Scan(const std::string& folder) {
    CRecording recording;
    recording.mFolder = folder;
    for (const std::string& path : FrameFiles(folder)) {
        CFrame frame;
        frame.path = path;
        if (CTiffFile::ReadHeader(path, frame.width, frame.height, frame.bytesPerPixel, frame.format,
                                  frame.meta) == CTiffFile::eSuccess) {
            recording.mFrames.push_back(std::move(frame));
        } else {
            recording.mUnreadable.push_back(path);
        }
    }
    GroupIntoStreams(recording);
    // A folder without a usable metadata document still scans; only the flag tells.
    recording.mHasMetaData = LoadMetaData(folder, recording.mMetaData);
    return recording;
}

CRecording::CTiming CRecording::Timing(const CStream& stream, double ticksPerSecond) const {
    CTiming timing;
    timing.frames = stream.frames.size();
    if (stream.frames.empty()) {
        return timing;
    }
    std::vector<const CTiffFile::CMetaData*> metas;
    for (size_t index : stream.frames) {
        // The stream must belong to this recording, as its frames are positions in mFrames; at()
        // throws for one past the end.
        metas.push_back(&mFrames.at(index).meta);
    }
    FindGaps(metas, timing);
    MeasureTimes(metas, ticksPerSecond, timing);
    return timing;
}

}  // namespace TovCommon
