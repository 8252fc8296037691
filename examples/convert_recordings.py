#!/usr/bin/python3
"""Converts a folder of recordings into numpy arrays, CSV tables and JSON on a Dask distributed cluster.

A recording is a sub-folder holding frames (*.tif) and, optionally, its RecordingMetaData.xml. Its
frames are grouped into streams (one per sensor, format and size) and ordered by FrameIndex. Each
recording becomes a folder of the same name in the output folder:

    <stream>.npy      the stream's pixels, one array (frames, height, width[, channels])
    <stream>.csv      the stream's per-frame metadata, one row per frame
    recording.json    the recording metadata and, per stream, its frames, gaps and rates

where <stream> is "<sensor>_<format>_<width>x<height>". Each recording is one task on the cluster; a
recording that fails is reported on its own line and the others are still converted (exit status 1).

    /usr/bin/python3 examples/convert_recordings.py INPUT OUTPUT [--workers N]        # a local cluster
    /usr/bin/python3 examples/convert_recordings.py INPUT OUTPUT --scheduler tcp://host:8786
    /usr/bin/python3 examples/convert_recordings.py INPUT OUTPUT --make-samples 4     # sample input first
"""
import argparse
import json
import pathlib
import sys

import dask.array
import distributed
import numpy

import tovcommon


def recording_document(recording):
    """The recording metadata and the timing of each stream, as JSON-ready data."""
    metadata = recording.metadata
    streams = {}
    for number in range(len(recording.streams)):
        timing = recording.timing(number)
        streams[recording.stream_name(number)] = {
            "frames": timing.frames, "first_index": timing.first_index, "last_index": timing.last_index,
            "gaps": timing.gaps, "dropped": timing.dropped, "rate": timing.rate,
            "delivered_rate": timing.delivered_rate,
        }
    return {
        "recording": None if metadata is None else {
            "sensor_id": metadata.sensor_id, "sensor_name": metadata.sensor_name, "fps": metadata.fps,
            "sw_version": metadata.sw_version, "revision": metadata.revision,
            "resolution": int(metadata.resolution), "date": metadata.date, "time": metadata.time,
        },
        "streams": streams,
        "unreadable": [path.name for path in recording.unreadable],
    }


def convert_recording(folder, output):
    """Converts one recording (runs as a task on a worker) and returns a one-line summary."""
    folder, output = pathlib.Path(folder), pathlib.Path(output)
    recording = tovcommon.Recording(folder)
    if not recording.streams:
        raise ValueError(f"no readable frames in {folder}")
    target = output / folder.name
    target.mkdir(parents=True, exist_ok=True)
    shapes = []
    for number in range(len(recording.streams)):
        name = recording.stream_name(number)
        frames, metadata = recording.to_dask(number, frames_per_chunk=16)
        # The frames go straight into the .npy file, chunk by chunk, on this worker.
        array = numpy.lib.format.open_memmap(target / f"{name}.npy", mode="w+", dtype=frames.dtype,
                                             shape=frames.shape)
        dask.array.store(frames, array, lock=False, scheduler="synchronous")
        array.flush()
        del array
        metadata.to_csv(target / f"{name}.csv", index=False)
        shapes.append(f"{name} {frames.shape[0]} frames")
    document = recording_document(recording)
    (target / "recording.json").write_text(json.dumps(document, indent=1))
    return f"{folder.name}: " + ", ".join(shapes)


def convert_all(recordings, output, client):
    """Converts every recording folder on the cluster of client. Returns (summaries, failures), each a
    list of one-line texts in the order of recordings."""
    # Workers find the files by absolute path: on many machines, the folders must be shared under one name.
    futures = [client.submit(convert_recording, str(pathlib.Path(folder).resolve()), str(output), pure=False)
               for folder in recordings]
    summaries, failures = [], []
    for folder, future in zip(recordings, futures):
        try:
            summaries.append(future.result())
        except Exception as error:  # one recording's failure does not stop the others
            failures.append(f"{pathlib.Path(folder).name}: failed: {error}")
    return summaries, failures


def make_samples(root, count, frames=5):
    """Writes count recordings of a depth and a colour stream each (frame files numbered past 9, so that
    file-name order differs from FrameIndex order) with their RecordingMetaData.xml."""
    tovcommon.set_write_sync(tovcommon.WriteSync.DEFERRED)  # samples need not survive a power cut
    rng = numpy.random.default_rng(0)
    rows, columns = numpy.mgrid[0:240, 0:320]
    for number in range(count):
        folder = root / f"recording_{number}"
        folder.mkdir(parents=True, exist_ok=True)
        for index in range(8, 8 + frames):
            depth = (1000 + 8 * rows + 2 * columns + 50 * index + rng.integers(0, 20, rows.shape)).astype(numpy.uint16)
            meta = tovcommon.FrameMetadata(FrameIndex=index, Timestamp=1_000_000 + 33_333 * index,
                                           SensorID=f"SN-{number:04d}", SensorName="depth", DepthScale=1000)
            tovcommon.write_frame(folder / "depth", depth, tovcommon.FrameFormat.DEPTH, meta, index=index)
            colour = rng.integers(0, 255, (120, 160, 3), dtype=numpy.uint8)
            meta = tovcommon.FrameMetadata(FrameIndex=index, Timestamp=1_000_000 + 33_333 * index,
                                           SensorID=f"SN-{number:04d}", SensorName="colour")
            tovcommon.write_frame(folder / "colour", colour, tovcommon.FrameFormat.RGB, meta, index=index)
        metadata = tovcommon.RecordingMetadata()
        metadata.sensor_id, metadata.sensor_name, metadata.fps = f"SN-{number:04d}", "sample", 30
        metadata.sw_version, metadata.revision = "convert_recordings sample", 1
        metadata.resolution = tovcommon.Resolution.FULL
        metadata.device_data, metadata.config_ireg = "synthetic", "REG 0x00000104 = 0x00000001\n"
        metadata.save(tovcommon.Store(tovcommon.StorageType.XML, folder, "RecordingMetaData"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input", type=pathlib.Path, help="folder whose sub-folders are recordings")
    parser.add_argument("output", type=pathlib.Path, help="folder for the converted files")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster")
    parser.add_argument("--scheduler", help="address of a running scheduler instead of a local cluster")
    parser.add_argument("--make-samples", type=int, metavar="N", help="first write N sample recordings")
    arguments = parser.parse_args()
    if arguments.make_samples:
        make_samples(arguments.input, arguments.make_samples)
    arguments.output.mkdir(parents=True, exist_ok=True)
    recordings = sorted(path for path in arguments.input.iterdir() if path.is_dir())
    output = arguments.output.resolve()
    if arguments.scheduler:
        with distributed.Client(arguments.scheduler) as client:
            summaries, failures = convert_all(recordings, output, client)
    else:
        with distributed.LocalCluster(n_workers=arguments.workers, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, distributed.Client(cluster) as client:
            summaries, failures = convert_all(recordings, output, client)
    for line in summaries:
        print(line)
    for line in failures:
        print(line, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
