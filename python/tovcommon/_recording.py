"""Recordings as a whole: streams of frames, their timing, and each stream as a lazy Dask array with its
per-frame metadata as a pandas DataFrame.

Dask and pandas are imported only by to_dask and metadata_table, so the rest of the package needs
neither.
"""
from typing import NamedTuple

import numpy

from . import _tovcommon


class StreamArrays(NamedTuple):
    """A stream of a recording as Recording.to_dask gives it."""

    frames: "object"
    """dask.array.Array (frames, height, width[, channels]): the pixels, one chunk per frames_per_chunk
    frames; nothing is read before it is computed."""
    metadata: "object"
    """pandas.DataFrame: one row per frame in the same order, the frame's file in column "path" and every
    FrameMetadata attribute in a column of its name (None where a frame does not carry it)."""


def read_frames(paths, shape, dtype):
    """Reads frame files into one (len(paths), *shape) array of dtype: the task of each Dask chunk.
    ValueError naming the file when a frame no longer has the stream's shape and dtype."""
    # The copying read: a chunk touches every pixel, which costs a page fault per page of a mapping.
    stack = None
    for number, path in enumerate(paths):
        pixels, _ = _tovcommon.read_frame(path)
        if pixels.shape != tuple(shape) or pixels.dtype != dtype:
            raise ValueError(f"frame {path}: pixels {pixels.dtype} {pixels.shape} no longer match the "
                             f"stream's {numpy.dtype(dtype)} {tuple(shape)}")
        if len(paths) == 1:
            return pixels[numpy.newaxis]  # the array the library read into, without another copy
        if stack is None:
            stack = numpy.empty((len(paths), *shape), dtype=dtype)
        stack[number] = pixels
    return stack


class Recording:
    """A recording folder: every frame file directly in it, grouped into streams (one per sensor, format
    and size, frames in ascending FrameIndex), and its RecordingMetaData.xml. The folder is scanned once,
    reading each frame's header; pixels are read when asked for.

    OSError when the folder cannot be opened; ValueError when it is no folder."""

    def __init__(self, folder):
        self._summary = _tovcommon.RecordingSummary.scan(folder)

    def __reduce__(self):
        return Recording, (self.folder,)

    def __repr__(self):
        return f"Recording({str(self.folder)!r}, streams={len(self.streams)}, frames={len(self.frames)})"

    @property
    def folder(self):
        """The recording's folder (pathlib.Path)."""
        return self._summary.folder

    @property
    def frames(self):
        """Every RecordingSummaryFrame (path, size, format, metadata), in file-name order."""
        return self._summary.frames

    @property
    def streams(self):
        """The RecordingSummaryStream of each sensor, format and size."""
        return self._summary.streams

    @property
    def unreadable(self):
        """Frame files whose header could not be read."""
        return self._summary.unreadable

    @property
    def metadata(self):
        """The RecordingMetadata of RecordingMetaData.xml, or None without a complete one."""
        return self._summary.metadata

    def _stream_index(self, stream):
        if isinstance(stream, _tovcommon.RecordingSummaryStream):
            for number, candidate in enumerate(self.streams):
                if (candidate.sensor, candidate.format, candidate.width, candidate.height) == (
                        stream.sensor, stream.format, stream.width, stream.height):
                    return number
            raise ValueError(f"{stream!r} is no stream of {self!r}")
        if isinstance(stream, bool) or not isinstance(stream, int):
            raise TypeError(f"stream must be an int or a RecordingSummaryStream, not {type(stream).__name__}")
        if not -len(self.streams) <= stream < len(self.streams):
            raise IndexError(f"stream {stream} of a recording with {len(self.streams)} streams")
        return stream % len(self.streams)

    def stream_name(self, stream):
        """A name for the stream, unique in the recording: "<sensor>_<format>_<width>x<height>" (the format
        in lower case, "sensor" for a sensor without name)."""
        chosen = self.streams[self._stream_index(stream)]
        name = getattr(chosen.format, "name", str(chosen.format)).lower()
        return f"{chosen.sensor or 'sensor'}_{name}_{chosen.width}x{chosen.height}"

    def timing(self, stream, ticks_per_second=1e6):
        """The StreamTiming of a stream (an index into streams, or one of them): frames, FrameIndex gaps,
        rates in frames per second and intervals in seconds; Timestamps count 1 / ticks_per_second s."""
        return self._summary.timing(self._stream_index(stream), ticks_per_second)

    def frame_paths(self, stream):
        """The frame files of a stream, in its order: ascending FrameIndex."""
        chosen = self.streams[self._stream_index(stream)]
        return [self.frames[number].path for number in chosen.frames]

    def metadata_table(self, stream):
        """pandas.DataFrame of a stream's frames in its order: the file in column "path", every
        FrameMetadata attribute in a column of its name (units as FrameMetadata documents them)."""
        import pandas

        chosen = self.streams[self._stream_index(stream)]
        rows = []
        for number in chosen.frames:
            frame = self.frames[number]
            rows.append(dict(path=str(frame.path), **frame.metadata.to_dict()))
        columns = ["path", *_tovcommon.FrameMetadata().keys()]
        return pandas.DataFrame(rows, columns=columns)

    def to_dask(self, stream, frames_per_chunk=1):
        """The stream as StreamArrays(frames, metadata): frames a lazy dask.array.Array of shape
        (frames, height, width[, channels]) in the stream's order (ascending FrameIndex), one chunk per
        frames_per_chunk frames, each chunk read by read_frames;
        metadata the metadata_table of the stream. The graph holds only file names and picklable
        functions of this package, so any Dask scheduler, a distributed cluster included, computes it."""
        import dask.array
        from dask.base import tokenize
        from dask.highlevelgraph import HighLevelGraph

        if isinstance(frames_per_chunk, bool) or not isinstance(frames_per_chunk, int) or frames_per_chunk < 1:
            raise ValueError(f"frames_per_chunk must be a positive int, not {frames_per_chunk!r}")
        number = self._stream_index(stream)
        chosen = self.streams[number]
        if chosen.format == _tovcommon.FrameFormat.DEPRECATED_RAW or not chosen.frames:
            raise ValueError(f"stream {number} of {self.folder} has no frames of a known size")
        first = self.frames[chosen.frames[0]]
        dtype, pixel_shape = _layout(first)
        shape = (chosen.height, chosen.width, *pixel_shape)
        paths = [str(path) for path in self.frame_paths(number)]
        name = "tovcommon-frames-" + tokenize(paths, shape, str(dtype), frames_per_chunk)
        graph = {}
        sizes = []
        for chunk, start in enumerate(range(0, len(paths), frames_per_chunk)):
            part = tuple(paths[start:start + frames_per_chunk])
            sizes.append(len(part))
            key = (name, chunk) + (0,) * len(shape)
            graph[key] = (read_frames, part, shape, dtype.str)
        chunks = (tuple(sizes), *((size,) for size in shape))
        layers = HighLevelGraph.from_collections(name, graph, dependencies=())
        frames = dask.array.Array(layers, name, chunks, dtype=dtype)
        return StreamArrays(frames, self.metadata_table(number))


def _layout(frame):
    """dtype and pixel shape of a frame's pixels, as read_frame gives them."""
    if frame.format == _tovcommon.FrameFormat.YUV_FLOAT:
        return numpy.dtype(numpy.float32), (3,)
    if frame.bytes_per_pixel == 2:
        return numpy.dtype(numpy.uint16), ()
    if frame.bytes_per_pixel == 1:
        return numpy.dtype(numpy.uint8), ()
    return numpy.dtype(numpy.uint8), (frame.bytes_per_pixel,)
