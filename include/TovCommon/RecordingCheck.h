// Checking a recording folder from the frames' headers alone: dropped, duplicated and unordered frames,
// irregular timing, streams out of step, missing metadata, damaged files and a folder metadata document
// that disagrees with the frames.
#pragma once

#include <TovCommon/Export.h>
#include <TovCommon/RecordingIndex.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TovCommon {

class TOVCOMMON_API CRecordingCheck {
public:
    enum class EKind {
        eDrops,       // frame indices missing within a stream
        eDuplicates,  // a frame index twice in a stream
        eBackwards,   // a timestamp earlier than the one of the frame before it
        eGaps,        // an interval between frames far from the stream's frame interval
        eRate,        // a stream's rate far from the rate the metadata document states
        eSkew,        // the frames of two streams regularly apart in time
        eNoMetadata,  // frames without FrameIndex or Timestamp
        eUnreadable,  // a ".tif" file whose header cannot be read
        eTruncated,   // a file shorter than its header says
        eMetadata,    // the metadata document is incomplete or disagrees with the frames
    };

    // One thing found. Folder-wide findings have an empty stream; findings about a stream as a whole
    // have no frame.
    struct CFinding {
        EKind kind = EKind::eDrops;
        std::string stream;  // CRecordingIndex::CStream::Name()
        size_t streamNumber = CRecordingIndex::NOT_FOUND;
        bool hasFrameIndex = false;
        uint32_t frameIndex = 0;
        std::string file;  // name inside the folder; empty when no file is concerned
        std::string message;
    };

    struct COptions {
        double ticksPerSecond = 1e6;  // what the timestamps count
        // An interval is a gap when it differs from the expected one by more than this fraction of
        // the stream's frame interval.
        double intervalTolerance = 0.5;
        // A stream's rate is off when it differs from the stated one by more than this fraction.
        double rateTolerance = 0.1;
        // Two streams are skewed when their frames lie apart by more than this fraction of the
        // smaller frame interval, as a median over the frames.
        double skewTolerance = 0.25;
    };

    // Checks the recording the index describes, with the folder's metadata document when it has one.
    // Findings come by stream and, within one, in frame order.
    static std::vector<CFinding> Run(const CRecordingIndex& index, const COptions& options);
    static std::vector<CFinding> Run(const CRecordingIndex& index);
    // Opens the folder's index comparing every file (CRecordingIndex::EVerify::eFiles) and checks it.
    // std::runtime_error when folder is no readable folder.
    static std::vector<CFinding> Run(const std::string& folder, const COptions& options);
    static std::vector<CFinding> Run(const std::string& folder);

    // "drops", "duplicates", "backwards", "gaps", "rate", "skew", "no-metadata", "unreadable",
    // "truncated", "metadata": the names tools use for the kinds.
    static std::string KindName(EKind kind);
    // The kind of a name; false for an unknown name.
    static bool KindFromName(const std::string& name, EKind& kind);
    static const std::vector<EKind>& Kinds();
};

}  // namespace TovCommon
