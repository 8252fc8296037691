// Recording folders through their index: frames by number or time, all streams in time order, frames of
// several streams taken together, and the recording check.
#include <TovCommon/RecordingCheck.h>
#include <TovCommon/RecordingIndex.h>

#include <pybind11/stl.h>

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "Common.h"

namespace TovCommonPython {

namespace {

using TovCommon::CRecordingCheck;
using TovCommon::CRecordingIndex;

// Marks a missing frame, stream or position in the C++ index. It is translated by Found() and
// should not reach Python as a number.
constexpr size_t NOT_FOUND = CRecordingIndex::NOT_FOUND;

// Turns the C++ marker into None and leaves all other numbers alone, so 0, a valid number, stays
// 0. Python callers therefore have to test for None and not for a false value.
std::optional<size_t> Found(size_t frame) {
    return frame == NOT_FOUND ? std::nullopt : std::optional<size_t>(frame);
}

// Gives a missing folder or a plain file the same OSError from every function that takes a path.
// Its callers run it before they release the GIL, because raising a Python error needs it.
void RaiseIfNoFolder(const std::string& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        // errno is read directly after the failed stat, before anything else can change it.
        RaiseOsError(errno, folder);
    }
    if (!S_ISDIR(status.st_mode)) {
        RaiseOsError(ENOTDIR, folder);
    }
}

// Backs RecordingIndex.open(). The word is checked before the folder, so a misspelt one raises
// ValueError even when the folder does not exist either. The comparison is exact: "Files" is
// refused.
CRecordingIndex OpenIndex(const FilePath& folder, const std::string& verify) {
    if (verify != "folder" && verify != "files") {
        throw py::value_error("verify takes \"folder\" or \"files\", not \"" + verify + "\"");
    }
    RaiseIfNoFolder(folder.value);
    // Opening may read many files, so other Python threads run meanwhile. Everything that raises a
    // Python error on purpose stands above this line.
    py::gil_scoped_release release;
    // Only two words get past the check above, so whatever is not "files" here is "folder". A
    // third word needs a case of its own here as well, or it would silently act as "folder".
    return CRecordingIndex::Open(folder.value, verify == "files" ? CRecordingIndex::EVerify::eFiles
                                                                 : CRecordingIndex::EVerify::eFolder);
}

// Backs RecordingIndex.build(). It takes no verify argument because it does not start from a
// sidecar.
CRecordingIndex BuildIndex(const FilePath& folder) {
    RaiseIfNoFolder(folder.value);
    py::gil_scoped_release release;
    return CRecordingIndex::Build(folder.value);
}

// Returns the number it was given, so calls into the index can wrap their argument in it. With 3
// streams, 0 to 2 pass and 3 raises IndexError. Negative numbers do not count from the end as they
// do in RecordingSummary.timing(): the parameter is unsigned, and pybind11 refuses them with a
// TypeError.
size_t CheckedStream(const CRecordingIndex& index, size_t stream) {
    if (stream >= index.Streams().size()) {
        throw py::index_error("no stream " + std::to_string(stream) + " (there are " +
                              std::to_string(index.Streams().size()) + ")");
    }
    return stream;
}

// Checks the number before the index is asked, so a wrong one becomes an IndexError. The frame is
// returned by value and Python owns it independently of the index.
CRecordingIndex::CFrame FrameOf(const CRecordingIndex& index, size_t frame) {
    if (frame >= index.FrameCount()) {
        throw py::index_error("no frame " + std::to_string(frame) + " (there are " +
                              std::to_string(index.FrameCount()) + ")");
    }
    return index.Frame(frame);
}

// Accepts either an index that is already open or anything that converts to a path, and hands both
// to the check with the same options. The argument stays a py::object because the choice is made
// at run time.
std::vector<CRecordingCheck::CFinding> Check(const py::object& recording, double ticksPerSecond) {
    if (ticksPerSecond <= 0.0) {
        throw py::value_error("ticks_per_second must be positive");
    }
    CRecordingCheck::COptions options;
    options.ticksPerSecond = ticksPerSecond;
    // Tested first, as an index is not a path and the conversion below would fail on it.
    if (py::isinstance<CRecordingIndex>(recording)) {
        // Borrows the C++ object inside the Python one without copying the index. The caller's
        // argument keeps it alive while the check runs without the GIL.
        const CRecordingIndex& index = recording.cast<const CRecordingIndex&>();
        py::gil_scoped_release release;
        return CRecordingCheck::Run(index, options);
    }
    // The path is copied into a C++ string while the GIL is still held, since the conversion reads
    // a Python object. An argument that is neither an index nor a path fails here.
    const std::string folder = recording.cast<FilePath>().value;
    RaiseIfNoFolder(folder);
    py::gil_scoped_release release;
    // The findings are returned as C++ values and become Python objects after the GIL is back.
    return CRecordingCheck::Run(folder, options);
}

}  // namespace

// Binds the value classes first and the index and check after them, so that the signatures
// pybind11 writes into the help texts can name them. Streams and frames refer to each other by
// number: a number from a stream's frames list goes to frame() or path() of the same index.
void RegisterRecordings(py::module_& module) {
    py::class_<CRecordingIndex::CStream>(
        module, "RecordingStream", "The frames of one sensor in one format and size, in frame index order.")
        .def_property_readonly("name", &CRecordingIndex::CStream::Name,
                               "SENSOR/FORMAT, the name the tool's rec commands take.")
        .def_readonly("sensor", &CRecordingIndex::CStream::sensor, "SensorName, else SensorID, else empty.")
        .def_property_readonly(
            "format",
            [](const CRecordingIndex::CStream& stream) { return EnumOrInt("FrameFormat", stream.format); },
            "Pixel format of the stream's frames (FrameFormat, or the number for one without a name).")
        .def_readonly("width", &CRecordingIndex::CStream::width, "Frame width in pixels.")
        .def_readonly("height", &CRecordingIndex::CStream::height, "Frame height in pixels.")
        .def_readonly("bytes_per_pixel", &CRecordingIndex::CStream::bytesPerPixel, "Bytes one pixel takes.")
        .def_readonly("frames", &CRecordingIndex::CStream::frames,
                      "Frame numbers of the index, in stream order.")
        .def("__repr__", [](const CRecordingIndex::CStream& stream) {
            // Gives, for 12 frames of 640 by 480 pixels, the stream's name followed by "640x480,
            // 12 frames".
            return "<RecordingStream " + stream.Name() + " " + std::to_string(stream.width) + "x" +
                   std::to_string(stream.height) + ", " + std::to_string(stream.frames.size()) + " frames>";
        });

    py::class_<CRecordingIndex::CFrame>(module, "RecordingFrame", "One frame file as the index describes it.")
        .def_readonly("file", &CRecordingIndex::CFrame::file, "Name inside the folder.")
        .def_readonly("file_size", &CRecordingIndex::CFrame::fileSize, "Size of the file in bytes.")
        .def_readonly("modified_ns", &CRecordingIndex::CFrame::modifiedNanoseconds,
                      "Modification time of the file, nanoseconds since 1970.")
        .def_property_readonly(
            "state",
            [](const CRecordingIndex::CFrame& frame) { return CRecordingIndex::StateName(frame.state); },
            "\"readable\", \"unreadable\" or \"truncated\".")
        .def_property_readonly(
            "stream", [](const CRecordingIndex::CFrame& frame) { return Found(frame.stream); },
            "Number of the stream, None for an unreadable file.")
        .def_property_readonly(
            "position", [](const CRecordingIndex::CFrame& frame) { return Found(frame.position); },
            "Place of the frame in its stream (0 first), None for an unreadable file.")
        .def_property_readonly(
            "frame_index",
            [](const CRecordingIndex::CFrame& frame) {
                // The flag decides and not the number, because 0 is a possible frame index and
                // must stay distinct from a frame without one.
                return frame.hasFrameIndex ? std::optional<uint32_t>(frame.frameIndex) : std::nullopt;
            },
            "FrameIndex of the frame's metadata, None when it has none.")
        .def_property_readonly(
            "timestamp",
            [](const CRecordingIndex::CFrame& frame) {
                // As for the frame index, a timestamp of 0 is reported as 0 and only a missing one
                // as None.
                return frame.hasTimestamp ? std::optional<uint64_t>(frame.timestamp) : std::nullopt;
            },
            "Timestamp of the frame's metadata in ticks, None when it has none.")
        .def_readonly("sensor_id", &CRecordingIndex::CFrame::sensorId,
                      "SensorID of the frame's metadata, or empty.")
        .def("__repr__",
             [](const CRecordingIndex::CFrame& frame) { return "<RecordingFrame " + frame.file + ">"; });

    py::class_<CRecordingIndex::CSyncSet>(module, "SyncSet", "Frames of several streams taken together.")
        .def_property_readonly(
            "frames",
            [](const CRecordingIndex::CSyncSet& set) {
                // Built anew at each access. Missing frames keep their place as None, so entry i
                // belongs to stream i of the request: for streams [2, 0] with only the first
                // matched by frame 14, the list is [14, None].
                std::vector<std::optional<size_t>> frames;
                for (size_t frame : set.frames) frames.push_back(Found(frame));
                return frames;
            },
            "One frame number per stream asked for; None where a stream had none close enough.")
        .def_readonly("timestamp", &CRecordingIndex::CSyncSet::timestamp, "Of the first stream's frame.")
        .def_readonly("spread", &CRecordingIndex::CSyncSet::spread, "Latest minus earliest timestamp.");

    // Nothing bound here sets a field, and instances come only from open() and build(). Methods
    // that take a stream number pass it through CheckedStream(), so an unknown stream raises
    // IndexError, while a search that finds nothing in a known stream gives None. Because __len__
    // is bound, an index without frames counts as false in Python.
    py::class_<CRecordingIndex>(module, "RecordingIndex", R"doc(
The index of a recording folder: every .tif file with its stream, frame index and timestamp, kept in a
sidecar file in the folder. Immutable; safe to share between threads.)doc")
        .def_static("open", &OpenIndex, py::arg("folder"), py::arg("verify") = "folder", R"doc(
Loads the sidecar when it still describes the folder (verify="folder": the folder's time; "files": every
file's size and time), reading only the headers of new or changed files; reads every header without a
usable sidecar. Writes the sidecar when it changed (a folder that cannot take it is no error). OSError
when folder is no folder.)doc")
        .def_static("build", &BuildIndex, py::arg("folder"), "Reads every header and writes the sidecar.")
        .def_property_readonly(
            "folder", [](const CRecordingIndex& index) { return FilePath{index.Folder()}; },
            "The recording folder.")
        .def_property_readonly(
            "origin",
            [](const CRecordingIndex& index) { return CRecordingIndex::OriginName(index.Origin()); },
            "\"loaded\", \"updated\" or \"built\".")
        .def_property_readonly("sidecar_current", &CRecordingIndex::SidecarCurrent,
                               "Whether the sidecar file in the folder holds this index.")
        .def_property_readonly("streams", &CRecordingIndex::Streams, "The RecordingStream of each stream.")
        .def("__len__", &CRecordingIndex::FrameCount)
        .def("frame", &FrameOf, py::arg("frame"),
             "The frame with that number (0 .. len - 1); IndexError beyond.")
        .def(
            "path",
            [](const CRecordingIndex& index, size_t frame) {
                // Called only for its range check; the frame it returns is dropped. Without it a
                // wrong number would reach Path() unchecked.
                FrameOf(index, frame);
                return FilePath{index.Path(frame)};
            },
            py::arg("frame"), "The frame's file in the folder.")
        .def("find_streams", &CRecordingIndex::FindStreams, py::arg("name"),
             "Numbers of the streams named SENSOR/FORMAT (or SENSOR/NUMBER), optionally with /WxH.")
        .def(
            "frame_at",
            [](const CRecordingIndex& index, size_t stream, size_t position) {
                // Only the stream number is checked here; a position past the end of the stream is
                // left to the index and comes out as None.
                return Found(index.FrameAt(CheckedStream(index, stream), position));
            },
            py::arg("stream"), py::arg("position"), "The frame at a position of the stream, or None.")
        .def(
            "frame_with_index",
            [](const CRecordingIndex& index, size_t stream, uint32_t frameIndex) {
                // The number searched for is the FrameIndex from the metadata, not the position.
                // In a stream whose indices are 5, 6 and 8, index 8 is the frame at position 2 and
                // 7 gives None.
                return Found(index.FrameWithIndex(CheckedStream(index, stream), frameIndex));
            },
            py::arg("stream"), py::arg("frame_index"), "The stream's frame with that frame index, or None.")
        .def(
            "frame_at_or_before",
            [](const CRecordingIndex& index, size_t stream, uint64_t timestamp) {
                // The timestamp is in the ticks of the recording, not in seconds. With frames
                // stamped 100, 200 and 300, a search for 250 gives the one stamped 200, and 99
                // gives None.
                return Found(index.FrameAtOrBefore(CheckedStream(index, stream), timestamp));
            },
            py::arg("stream"), py::arg("timestamp"),
            "The stream's latest frame stamped at or before, or None.")
        .def("time_order", &CRecordingIndex::TimeOrder,
             "Every frame with a timestamp, of all streams, in ascending time.")
        .def(
            "median_interval",
            [](const CRecordingIndex& index, size_t stream) {
                // The 0 of a stream with too few timestamps is passed on as it is, so a caller who
                // divides by the interval has to test for it.
                return index.MedianInterval(CheckedStream(index, stream));
            },
            py::arg("stream"), "Median ticks between the stream's timestamps; 0 with fewer than two.")
        .def(
            "synchronised",
            [](const CRecordingIndex& index, const std::vector<size_t>& streams,
               std::optional<double> tolerance, bool partial) {
                // The first stream supplies the frames the others are matched to, so an empty list
                // would leave nothing to match.
                if (streams.empty()) throw py::value_error("synchronised needs at least one stream");
                // All numbers are checked before any matching starts; the return value is not
                // needed here.
                for (size_t stream : streams) CheckedStream(index, stream);
                // A negative tolerance has to be refused because the call below uses a negative
                // number to ask for the default.
                if (tolerance && *tolerance < 0.0) throw py::value_error("tolerance must not be negative");
                // None becomes -1.0, which makes the index choose the tolerance itself. An
                // explicit 0.0 is passed on as 0.0 and is not taken for a missing value, since the
                // test is on the optional and not on its content.
                return index.Synchronised(streams, tolerance ? *tolerance : -1.0, partial);
            },
            py::arg("streams"), py::arg("tolerance") = py::none(), py::arg("partial") = false, R"doc(
For each frame of streams[0] with a timestamp, the nearest frame of each other stream within tolerance
ticks (default: half the smallest median frame interval). Only complete sets unless partial.)doc");

    // Findings store absent details as empty strings, an unset flag or the missing-number marker;
    // the properties turn all three into None, so Python code needs a single test.
    py::class_<CRecordingCheck::CFinding>(module, "RecordingFinding", "One thing the recording check found.")
        .def_property_readonly(
            "kind",
            [](const CRecordingCheck::CFinding& finding) { return CRecordingCheck::KindName(finding.kind); },
            "drops, duplicates, backwards, gaps, rate, skew, no-metadata, unreadable, truncated or metadata.")
        .def_property_readonly(
            "stream",
            [](const CRecordingCheck::CFinding& finding) {
                // An empty name means that the finding belongs to no single stream.
                return finding.stream.empty() ? std::nullopt : std::optional<std::string>(finding.stream);
            },
            "Name of the stream concerned, None for the recording as a whole.")
        .def_property_readonly(
            "stream_number",
            [](const CRecordingCheck::CFinding& finding) { return Found(finding.streamNumber); },
            "Number of the stream concerned, or None.")
        .def_property_readonly(
            "frame_index",
            [](const CRecordingCheck::CFinding& finding) {
                // Decided by the flag, so a finding about frame index 0 still reports 0.
                return finding.hasFrameIndex ? std::optional<uint32_t>(finding.frameIndex) : std::nullopt;
            },
            "Frame index the finding is about, or None.")
        .def_property_readonly(
            "file",
            [](const CRecordingCheck::CFinding& finding) {
                return finding.file.empty() ? std::nullopt : std::optional<std::string>(finding.file);
            },
            "File the finding is about, or None.")
        .def_readonly("message", &CRecordingCheck::CFinding::message, "What was found, in one line.")
        .def("__repr__", [](const CRecordingCheck::CFinding& finding) {
            return "<RecordingFinding " + CRecordingCheck::KindName(finding.kind) + ": " + finding.message +
                   ">";
        });

    // Binds one function for folders and open indices. Passing an index that is already open
    // spares opening the folder's index again, but the check then works with the frames as that
    // index holds them.
    module.def("check_recording", &Check, py::arg("recording"), py::arg("ticks_per_second") = 1e6, R"doc(
The findings of the recording check on a folder (its index opened comparing every file) or on a
RecordingIndex, from the frames' headers and the folder's RecordingMetaData.xml.)doc");
}

}  // namespace TovCommonPython
