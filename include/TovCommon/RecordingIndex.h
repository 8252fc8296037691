// An index of every frame of a recording folder, kept in a sidecar file beside the frames, and random
// access through it: a frame by number or by time, all frames in time order, and the frames of several
// streams taken together.
#pragma once

#include <TovCommon/Export.h>
#include <TovCommon/TiffFile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TovCommon {

class TOVCOMMON_API CRecordingIndex {
public:
    // Name of the sidecar file inside the recording folder.
    static const std::string SIDECAR_FILE_NAME;
    // What the lookups return when there is no such frame.
    static constexpr size_t NOT_FOUND = static_cast<size_t>(-1);

    // How Open makes sure the sidecar still describes the folder.
    enum class EVerify {
        // The folder's modification time against the one the sidecar was stamped with: any file added,
        // removed, renamed or replaced (as the library's writers replace files) shows there. Costs two
        // stats. Falls back to eFiles where the stamp cannot be trusted.
        eFolder,
        // The folder listing and a stat of every frame file against the sizes and modification times
        // the sidecar holds: also catches a file changed in place.
        eFiles,
    };

    // How the index came about.
    enum class EOrigin {
        eLoaded,   // read from the sidecar, nothing changed
        eUpdated,  // read from the sidecar, the headers of new or changed files read again
        eBuilt,    // every header read (no sidecar, an unreadable one, or Build)
    };

    // Header state of one file.
    enum class EFileState : uint8_t {
        eReadable = 0,
        eUnreadable = 1,  // the header cannot be read (no TIFF, a required tag missing, ...)
        eTruncated = 2,   // the header says the pixel data runs past the end of the file
    };

    // "loaded", "updated" or "built"; "readable", "unreadable" or "truncated": the names the tool and the
    // Python module give these values.
    static const char* OriginName(EOrigin origin);
    static const char* StateName(EFileState state);

    // One frame file. Timestamps are in the ticks the recorder wrote (microseconds for this library's
    // recorders).
    struct CFrame {
        std::string file;  // name inside the folder
        uint64_t fileSize = 0;
        int64_t modifiedNanoseconds = 0;  // since the epoch
        EFileState state = EFileState::eReadable;
        size_t stream = NOT_FOUND;    // into Streams(); NOT_FOUND for an unreadable file
        size_t position = NOT_FOUND;  // within the stream's frames
        bool hasFrameIndex = false;
        uint32_t frameIndex = 0;
        bool hasTimestamp = false;
        uint64_t timestamp = 0;
        std::string sensorId;     // SensorID, empty when not set
        uint32_t resolution = 0;  // EResolution, 0 when not set
        bool hasCalibrationRevision = false;
        uint16_t calibrationRevision = 0;
    };

    // The frames of one sensor in one format and size, in ascending frame index (frames without an
    // index follow in name order), as CRecording groups them. Files whose header cannot be read belong
    // to no stream; truncated ones keep their place (reading their pixels fails).
    struct CStream {
        std::string sensor;  // SensorName, else SensorID, else empty
        CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int bytesPerPixel = 0;
        std::vector<size_t> frames;  // into Frames(), in stream order

        // "SENSOR/FORMAT" (the format's number when it has no name), the name rec info prints.
        std::string Name() const;
    };

    // The frames of several streams taken together: one entry per stream asked for.
    struct CSyncSet {
        std::vector<size_t> frames;  // into Frames(); NOT_FOUND where a stream had none close enough
        uint64_t timestamp = 0;      // of the first stream's frame
        uint64_t spread = 0;         // latest minus earliest timestamp of the set
    };

    // Loads the sidecar when it describes the folder as `verify` checks it, reading again only the
    // headers of files that are new or changed; reads every header when there is no usable sidecar.
    // Writes the sidecar (atomically) when it changed; a sidecar that cannot be written (a read-only
    // folder) is no error. Throws std::runtime_error naming the folder when it is no readable folder.
    static CRecordingIndex Open(const std::string& folder, EVerify verify = EVerify::eFolder);
    // Reads every header whatever the sidecar says, and writes the sidecar as Open does.
    static CRecordingIndex Build(const std::string& folder);

    CRecordingIndex();
    ~CRecordingIndex();
    CRecordingIndex(const CRecordingIndex& other);
    CRecordingIndex& operator=(const CRecordingIndex& other);
    CRecordingIndex(CRecordingIndex&& other) noexcept;
    CRecordingIndex& operator=(CRecordingIndex&& other) noexcept;

    const std::string& Folder() const;
    EOrigin Origin() const;
    // Whether the sidecar now on disk describes this index (false when it could not be written).
    bool SidecarCurrent() const;

    // Every ".tif" file directly in the folder, readable or not, in natural name order
    // ("frame_2.tif" before "frame_10.tif").
    size_t FrameCount() const;
    CFrame Frame(size_t frame) const;
    // The folder joined with the frame's file name.
    std::string Path(size_t frame) const;
    const std::vector<CStream>& Streams() const;
    // The streams whose Name() is name, or whose SENSOR/NUMBER names the format by its number; a
    // "/WxH" suffix narrows to the streams of that size.
    std::vector<size_t> FindStreams(const std::string& name) const;

    // The frame at a position of a stream; NOT_FOUND past its end or for no such stream.
    size_t FrameAt(size_t stream, size_t position) const;
    // The first frame of a stream with the given frame index; NOT_FOUND when none has it.
    size_t FrameWithIndex(size_t stream, uint32_t frameIndex) const;
    // The frame of a stream with the latest timestamp at or before `timestamp` (the earliest file of
    // equal timestamps in stream order); NOT_FOUND when every frame is later or none has a timestamp.
    size_t FrameAtOrBefore(size_t stream, uint64_t timestamp) const;
    // Every frame with a timestamp, of all streams, in ascending timestamp (equal ones by stream, then
    // position). Frames without a timestamp have no place in it.
    const std::vector<size_t>& TimeOrder() const;
    // The median interval between consecutive timestamps of a stream, in ticks; 0 when it has fewer
    // than two frames with timestamps.
    uint64_t MedianInterval(size_t stream) const;
    // For each frame of streams[0] with a timestamp, the frame of each other stream nearest to it in
    // time, when it lies within `tolerance` ticks. A negative tolerance means half the smallest median
    // interval of the streams. Only complete sets (every stream found) unless `partial`.
    // std::invalid_argument for an unknown stream or an empty list.
    std::vector<CSyncSet> Synchronised(const std::vector<size_t>& streams, double tolerance = -1.0,
                                       bool partial = false) const;

    // The sidecar's bytes for this index, and an index from such bytes (the reader of untrusted
    // sidecars: bounded and validated; std::runtime_error saying what is wrong). Exposed for tools and
    // tests; Open uses them.
    std::string Serialise() const;
    static CRecordingIndex Deserialise(const std::string& bytes, const std::string& folder);
    // Bytes before the payload in a sidecar: magic, version, payload size and payload checksum.
    static const size_t SIDECAR_HEADER_BYTES;
    // A sidecar of the current version around `payload` (what follows SIDECAR_HEADER_BYTES), with its
    // checksum: for tests and fuzzing, which edit payloads and want them to reach the validation.
    static std::string SealSidecar(const std::string& payload);

private:
    class CImpl;
    explicit CRecordingIndex(std::shared_ptr<const CImpl> impl);
    std::shared_ptr<const CImpl> mImpl;
};

}  // namespace TovCommon
