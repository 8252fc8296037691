// A recording folder as a whole: its TIFF frames grouped into streams (one per sensor, format and size)
// and, when present, its RecordingMetaData.xml; with the timing of each stream.
#pragma once

#include <TovCommon/Export.h>
#include <TovCommon/RecordingMetaData.h>
#include <TovCommon/TiffFile.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TovCommon {

class TOVCOMMON_API CRecording {
public:
    // Name of the recording's metadata document inside its folder.
    static const std::string METADATA_FILE_NAME;

    // One frame file, as its header describes it.
    struct CFrame {
        std::string path;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int bytesPerPixel = 0;
        CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
        CTiffFile::CMetaData meta;
    };

    // The frames of one sensor in one format and size, in ascending frame index (files without a frame
    // index keep their name order, after those with one).
    struct CStream {
        std::string sensor;  // SensorName, else SensorID, else empty
        CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
        unsigned int width = 0;
        unsigned int height = 0;
        std::vector<size_t> frames;  // indices into mFrames
    };

    // Timing of a stream. Timestamps are counted in ticks of 1 / ticksPerSecond seconds.
    struct CTiming {
        size_t frames = 0;
        bool hasIndices = false;  // every frame has a FrameIndex
        uint32_t firstIndex = 0;
        uint32_t lastIndex = 0;
        // Frame indices missing between first and last, as inclusive ranges; and how many in all.
        std::vector<std::pair<uint32_t, uint32_t>> gaps;
        uint64_t dropped = 0;
        bool hasTimestamps = false;  // at least two frames, every one with a Timestamp
        uint64_t firstTimestamp = 0;
        uint64_t lastTimestamp = 0;
        double durationSeconds = 0.0;
        // Frames per second the sensor ran at ((lastIndex - firstIndex) / duration, or, without indices,
        // (frames - 1) / duration), and the rate of the frames that arrived ((frames - 1) / duration).
        double rate = 0.0;
        double deliveredRate = 0.0;
        // Of the intervals between consecutive frames, in seconds: median and 99th percentile (nearest
        // rank).
        double medianInterval = 0.0;
        double percentile99Interval = 0.0;
        std::vector<double> intervals;  // seconds from each frame to the next, in frame order
    };

    // Reads the header of every "*.tif" file directly in folder (not below) and the metadata document
    // when there is one. Files whose header cannot be read are listed in mUnreadable, not thrown about.
    // Throws std::runtime_error when folder is not a readable folder.
    static CRecording Scan(const std::string& folder);

    // The timing of one of mStreams.
    CTiming Timing(const CStream& stream, double ticksPerSecond = 1e6) const;

    std::string mFolder;
    std::vector<CFrame> mFrames;  // in file-name order
    std::vector<CStream> mStreams;
    std::vector<std::string> mUnreadable;
    // The document exists and every value of it was found. False also when the working folder holds a
    // different document of the same name, which the XML store would read in its place.
    bool mHasMetaData = false;
    CRecordingMetaData mMetaData;
};

}  // namespace TovCommon
