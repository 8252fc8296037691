// The summary of a recording folder: its frames grouped into streams and the timing of each stream, as
// the tool's recording summary shows them. The package's Recording class (tovcommon/recording.py) is
// built on it.
#include <TovCommon/Recording.h>

#include <pybind11/stl.h>

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

#include "Common.h"

namespace TovCommonPython {

namespace {

using TovCommon::CRecording;

// Reads a folder for both the Python scan() and the unpickling of a RecordingSummary, so the two
// report errors alike. The path is tested with stat first: a folder that is missing or is a plain
// file then raises an OSError with its errno, and only what fails during the scan itself becomes a
// ValueError.
CRecording Scan(const FilePath& folder) {
    struct stat status {};
    // stat follows symbolic links, so a link to a folder is accepted. errno is passed on at once,
    // before another library call could overwrite it.
    if (::stat(folder.value.c_str(), &status) != 0) {
        RaiseOsError(errno, folder.value);
    }
    if (!S_ISDIR(status.st_mode)) {
        RaiseOsError(ENOTDIR, folder.value);
    }
    // Other Python threads may run while the headers are read. From here on no Python object may
    // be touched until the GIL is held again, which is why the path comes in as a plain C++ string
    // inside FilePath.
    py::gil_scoped_release release;
    try {
        return CRecording::Scan(folder.value);
    } catch (const std::runtime_error& error) {
        // The handler still runs under the release above, so it takes the GIL back before it
        // builds the Python-facing error. Leaving the handler undoes both in reverse order, and
        // the caller holds the GIL as before. Exceptions not derived from std::runtime_error pass
        // through unchanged.
        py::gil_scoped_acquire acquire;
        throw py::value_error(std::string("recording ") + folder.value + ": " + error.what());
    }
}

// Resolves a Python-style index, where negative numbers count from the end. With 3 streams, 2 and
// -1 both give the last one, -3 gives the first, and 3 or -4 raise IndexError; without streams
// every index raises. The returned reference points into the recording and is valid only as long
// as that lives unchanged.
const CRecording::CStream& StreamAt(const CRecording& recording, py::ssize_t index) {
    // The count is made signed because -count on a size_t would wrap to a huge number and the
    // range test below would go wrong.
    const auto count = static_cast<py::ssize_t>(recording.mStreams.size());
    if (index < -count || index >= count) {
        throw py::index_error("stream " + std::to_string(index) + " of a recording with " +
                              std::to_string(count) + " streams");
    }
    return recording.mStreams[static_cast<size_t>(index < 0 ? index + count : index)];
}

// The pickled form of a frame, read back by position in FrameFromState: the order and number of
// values must change in both together. The format travels as a plain number, so a value the
// enumeration does not list survives the round trip. The metadata goes in as an object of its own
// and must itself be picklable.
py::tuple FrameState(const CRecording::CFrame& frame) {
    return py::make_tuple(FilePath{frame.path}, frame.width, frame.height, frame.bytesPerPixel,
                          static_cast<uint32_t>(frame.format), frame.meta);
}

CRecording::CFrame FrameFromState(const py::tuple& state) {
    // The size is tested before any element is read, so a state of another layout fails with a
    // clear message and not halfway through the fields.
    if (state.size() != 6) {
        throw py::value_error("RecordingFrame: a pickled state of 6 values expected");
    }
    CRecording::CFrame frame;
    frame.path = state[0].cast<FilePath>().value;
    frame.width = state[1].cast<unsigned int>();
    frame.height = state[2].cast<unsigned int>();
    frame.bytesPerPixel = state[3].cast<unsigned int>();
    // The number is cast without a check against the enumeration; EnumOrInt deals with unlisted
    // values when Python asks for the format.
    frame.format = static_cast<TovCommon::CTiffFile::ETiffFormat>(state[4].cast<uint32_t>());
    frame.meta = state[5].cast<TovCommon::CTiffFile::CMetaData>();
    return frame;
}

void BindFrameAndStream(py::module_& module) {
    py::class_<CRecording::CFrame>(module, "RecordingSummaryFrame",
                                   "One frame file of a recording, as its header describes it.")
        .def_property_readonly(
            "path", [](const CRecording::CFrame& frame) { return FilePath{frame.path}; }, "The frame file.")
        .def_readonly("width", &CRecording::CFrame::width, "Width in pixels.")
        .def_readonly("height", &CRecording::CFrame::height, "Height in pixels.")
        .def_readonly("bytes_per_pixel", &CRecording::CFrame::bytesPerPixel, "Bytes one pixel occupies.")
        .def_property_readonly(
            "format", [](const CRecording::CFrame& frame) { return EnumOrInt("FrameFormat", frame.format); },
            "FrameFormat, or an int for a value the enumeration does not list.")
        .def_readonly("metadata", &CRecording::CFrame::meta, "The frame's FrameMetadata.")
        .def(py::pickle(&FrameState, &FrameFromState));

    py::class_<CRecording::CStream>(module, "RecordingSummaryStream", R"doc(
The frames of one sensor in one format and size, in ascending FrameIndex (frames without one follow in
file-name order).)doc")
        .def_readonly("sensor", &CRecording::CStream::sensor, "SensorName, else SensorID, else empty.")
        .def_property_readonly(
            "format",
            [](const CRecording::CStream& stream) { return EnumOrInt("FrameFormat", stream.format); },
            "FrameFormat of every frame of the stream.")
        .def_readonly("width", &CRecording::CStream::width, "Width of every frame in pixels.")
        .def_readonly("height", &CRecording::CStream::height, "Height of every frame in pixels.")
        .def_readonly("frames", &CRecording::CStream::frames,
                      "Indices into RecordingSummary.frames, in order.")
        .def("__repr__",
             [](const CRecording::CStream& stream) {
                 // py::repr quotes and escapes the sensor name, so an empty one shows as '' and a
                 // quote in the name cannot blur the fields. Only the number of frames is printed,
                 // since the list may be long.
                 return "RecordingStream(sensor=" + py::repr(py::str(stream.sensor)).cast<std::string>() +
                        ", format=" + py::repr(EnumOrInt("FrameFormat", stream.format)).cast<std::string>() +
                        ", width=" + std::to_string(stream.width) +
                        ", height=" + std::to_string(stream.height) +
                        ", frames=" + std::to_string(stream.frames.size()) + ")";
             })
        .def(py::pickle(
            [](const CRecording::CStream& stream) {
                // Five values, in the order the function below reads them. The frames are numbers
                // into the frames of the recording, not the frames themselves, so a stream pickled
                // alone has meaning only next to the recording it came from.
                return py::make_tuple(stream.sensor, static_cast<uint32_t>(stream.format), stream.width,
                                      stream.height, stream.frames);
            },
            [](const py::tuple& state) {
                if (state.size() != 5) {
                    throw py::value_error("RecordingStream: a pickled state of 5 values expected");
                }
                CRecording::CStream stream;
                stream.sensor = state[0].cast<std::string>();
                stream.format = static_cast<TovCommon::CTiffFile::ETiffFormat>(state[1].cast<uint32_t>());
                stream.width = state[2].cast<unsigned int>();
                stream.height = state[3].cast<unsigned int>();
                // A value that does not convert, such as a negative number in the list, makes
                // pybind11 throw here, so no half-filled stream reaches Python.
                stream.frames = state[4].cast<std::vector<size_t>>();
                return stream;
            }));
}

// Binds the timing as a read-only set of values. It holds no link to its recording and is pickled
// value by value, so it comes back the same even when the folder has changed or is gone.
void BindTiming(py::module_& module) {
    using Timing = CRecording::CTiming;
    py::class_<Timing>(module, "StreamTiming", R"doc(
The timing of a stream. Timestamps are in ticks of the ticks_per_second given to timing() (microseconds
by default); durations, intervals and rates are in seconds and frames per second.)doc")
        .def_readonly("frames", &Timing::frames, "Frames in the stream.")
        .def_readonly("has_indices", &Timing::hasIndices, "Every frame has a FrameIndex.")
        .def_readonly("first_index", &Timing::firstIndex, "Lowest FrameIndex.")
        .def_readonly("last_index", &Timing::lastIndex, "Highest FrameIndex.")
        .def_readonly("gaps", &Timing::gaps, "Missing frame indices as inclusive (first, last) ranges.")
        .def_readonly("dropped", &Timing::dropped, "Frame indices missing between the first and the last.")
        .def_readonly("has_timestamps", &Timing::hasTimestamps,
                      "At least two frames, every one with a Timestamp.")
        .def_readonly("first_timestamp", &Timing::firstTimestamp, "Timestamp of the first frame, in ticks.")
        .def_readonly("last_timestamp", &Timing::lastTimestamp, "Timestamp of the last frame, in ticks.")
        .def_readonly("duration_seconds", &Timing::durationSeconds, "From the first frame to the last, in s.")
        .def_readonly("rate", &Timing::rate, "Frames per second the sensor ran at (counting dropped ones).")
        .def_readonly("delivered_rate", &Timing::deliveredRate, "Frames per second that arrived.")
        .def_readonly("median_interval", &Timing::medianInterval, "Median interval between frames, in s.")
        .def_readonly("percentile99_interval", &Timing::percentile99Interval,
                      "99th percentile (nearest rank) of the intervals, in s.")
        .def_readonly("intervals", &Timing::intervals, "Seconds from each frame to the next, in frame order.")
        .def(py::pickle(
            [](const Timing& timing) {
                // The order here is the contract with the reader below, which knows the values
                // only by position. Neighbours of the same type, such as rate and deliveredRate,
                // would be swapped without any error if only one side were reordered.
                return py::make_tuple(timing.frames, timing.hasIndices, timing.firstIndex, timing.lastIndex,
                                      timing.gaps, timing.dropped, timing.hasTimestamps,
                                      timing.firstTimestamp, timing.lastTimestamp, timing.durationSeconds,
                                      timing.rate, timing.deliveredRate, timing.medianInterval,
                                      timing.percentile99Interval, timing.intervals);
            },
            [](const py::tuple& state) {
                // Has to match the number of values written above; a new field needs a place in
                // both functions and a higher number here.
                if (state.size() != 15) {
                    throw py::value_error("StreamTiming: a pickled state of 15 values expected");
                }
                Timing timing;
                timing.frames = state[0].cast<size_t>();
                timing.hasIndices = state[1].cast<bool>();
                // The casts to fixed-width integers refuse negative or too large Python ints
                // instead of wrapping them.
                timing.firstIndex = state[2].cast<uint32_t>();
                timing.lastIndex = state[3].cast<uint32_t>();
                // Each gap was pickled as a pair and must come back as a sequence of exactly two
                // numbers.
                timing.gaps = state[4].cast<std::vector<std::pair<uint32_t, uint32_t>>>();
                timing.dropped = state[5].cast<uint64_t>();
                timing.hasTimestamps = state[6].cast<bool>();
                timing.firstTimestamp = state[7].cast<uint64_t>();
                timing.lastTimestamp = state[8].cast<uint64_t>();
                timing.durationSeconds = state[9].cast<double>();
                timing.rate = state[10].cast<double>();
                timing.deliveredRate = state[11].cast<double>();
                timing.medianInterval = state[12].cast<double>();
                timing.percentile99Interval = state[13].cast<double>();
                timing.intervals = state[14].cast<std::vector<double>>();
                return timing;
            }));
}

// Binds the recording itself. Python gets one only through scan() or unpickling, as no constructor
// is bound, and both go through Scan().
void BindSummary(py::module_& module) {
    py::class_<CRecording>(module, "RecordingSummary", R"doc(
A recording folder read as a whole: the header of every "*.tif" file directly in it grouped into streams
(one per sensor, format and size) and its RecordingMetaData.xml when there is one. Pickles as its folder:
unpickling scans the folder again.)doc")
        .def_static("scan", &Scan, py::arg("folder"), R"doc(
Reads the header of every frame file in folder and its metadata document. Files whose header cannot be
read are listed in unreadable. OSError when folder cannot be opened; ValueError when it is no folder.)doc")
        .def_property_readonly(
            "folder", [](const CRecording& recording) { return FilePath{recording.mFolder}; },
            "The recording's folder.")
        .def_readonly("frames", &CRecording::mFrames, "Every RecordingFrame, in file-name order.")
        .def_readonly("streams", &CRecording::mStreams,
                      "The RecordingStream of each sensor, format and size.")
        .def_property_readonly(
            "unreadable",
            [](const CRecording& recording) {
                // Each path is wrapped in FilePath, so the list holds the same kind of object as
                // the folder property.
                py::list paths;
                for (const auto& path : recording.mUnreadable) {
                    paths.append(FilePath{path});
                }
                return paths;
            },
            "Frame files whose header could not be read.")
        .def_property_readonly(
            "metadata",
            [](const CRecording& recording) -> py::object {
                // py::cast copies an lvalue by default, so Python gets metadata of its own that
                // outlives the recording. The flag decides, so empty metadata is never mistaken
                // for a document that was read.
                return recording.mHasMetaData ? py::cast(recording.mMetaData) : py::none();
            },
            "The RecordingMetadata of RecordingMetaData.xml, or None without a complete one.")
        .def(
            "timing",
            [](const CRecording& recording, py::ssize_t stream, double ticksPerSecond) {
                // Written as a negated comparison so that NaN is refused too: every comparison
                // with NaN is false, and a plain test for <= 0 would let it through.
                if (!(ticksPerSecond > 0.0)) {
                    throw py::value_error("ticks_per_second must be positive, not " +
                                          std::to_string(ticksPerSecond));
                }
                // Looked up before the GIL is released. The reference stays valid during the call
                // because the caller's recording object is alive for its whole length.
                const auto& chosen = StreamAt(recording, stream);
                // Held until the lambda returns; pybind11 converts the result to a Python object
                // only after that, with the GIL taken back.
                py::gil_scoped_release release;
                return recording.Timing(chosen, ticksPerSecond);
            },
            py::arg("stream"), py::arg("ticks_per_second") = 1e6, R"doc(
The StreamTiming of streams[stream]; Timestamps count ticks of 1 / ticks_per_second seconds.
IndexError for a stream the recording does not have.)doc")
        .def(py::pickle(
            [](const CRecording& recording) { return py::make_tuple(FilePath{recording.mFolder}); },
            [](const py::tuple& state) {
                if (state.size() != 1) {
                    throw py::value_error("RecordingSummary: a pickled folder expected");
                }
                // Only the folder was stored, so the result shows the folder as it is now, with
                // frames added or removed since. Unpickling where the path does not exist raises
                // the same OSError as scan().
                return Scan(state[0].cast<FilePath>());
            }));
}

}  // namespace

// The frame, stream and timing classes come before the summary because pybind11 writes signatures
// when a method is bound: a type not yet registered would appear in the help text of timing()
// under its C++ name.
void RegisterRecordingSummary(py::module_& module) {
    BindFrameAndStream(module);
    BindTiming(module);
    BindSummary(module);
}

}  // namespace TovCommonPython
