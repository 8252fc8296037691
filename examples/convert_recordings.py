#!/usr/bin/python3
"""Converts a folder of recordings, one process per recording, into numpy and JSON files.

A recording is a sub-folder holding frames (*.tif) and, optionally, its recording metadata in an XML
store named "recording". Each one becomes, in the output folder:

    <name>.npz    the frames' pixels, stacked in file-name order (array "frames")
    <name>.json   the recording metadata and each frame's metadata
    <name>.png    a greyscale preview of the first frame

    /usr/bin/python3 examples/convert_recordings.py INPUT OUTPUT [--workers N]
    /usr/bin/python3 examples/convert_recordings.py INPUT OUTPUT --make-samples 4   # sample input first
"""
import argparse
import concurrent.futures
import json
import pathlib

import numpy

import tovcommon


def recording_metadata(folder):
    store = tovcommon.Store(tovcommon.StorageType.XML, folder, "recording")
    if not store.loaded:
        return None
    metadata = tovcommon.RecordingMetadata()
    metadata.load(store)
    return metadata.to_dict()


def preview(depth):
    """Depth scaled into 0-255 grey, as the RGBA the PNG writer takes."""
    span = max(int(depth.max()) - int(depth.min()), 1)
    grey = ((depth.astype(numpy.float32) - depth.min()) * (255.0 / span)).astype(numpy.uint8)
    return numpy.dstack([grey, grey, grey, numpy.full_like(grey, 255)])


def convert(folder, output):
    """Converts one recording; runs in a worker process and returns a one-line summary."""
    paths = sorted(folder.glob("*.tif"))
    if not paths:
        return f"{folder.name}: no frames"
    frames, frame_metadata = [], []
    for path in paths:
        pixels, meta = tovcommon.read_frame(path)
        frames.append(pixels)
        frame_metadata.append(dict(meta.to_dict(), file=path.name))
    stack = numpy.stack(frames)
    numpy.savez_compressed(output / f"{folder.name}.npz", frames=stack)
    document = {"recording": recording_metadata(folder), "frames": frame_metadata}
    (output / f"{folder.name}.json").write_text(json.dumps(document, indent=1, default=int))
    if stack.ndim == 3 and stack.dtype == numpy.uint16:
        tovcommon.write_png(output / f"{folder.name}.png", preview(stack[0]))
    return f"{folder.name}: {len(paths)} frames {stack.shape[1:]} {stack.dtype}"


def make_samples(root, count, frames=5):
    """Writes count recordings of synthetic depth frames with their metadata."""
    rng = numpy.random.default_rng(0)
    rows, columns = numpy.mgrid[0:240, 0:320]
    for number in range(count):
        folder = root / f"recording_{number}"
        folder.mkdir(parents=True, exist_ok=True)
        for index in range(frames):
            depth = (1000 + 8 * rows + 2 * columns + 50 * index + rng.integers(0, 20, rows.shape)).astype(numpy.uint16)
            meta = tovcommon.FrameMetadata(FrameIndex=index, Timestamp=1_000_000 + 33_333 * index,
                                           SensorID=f"SN-{number:04d}", DepthScale=1000)
            tovcommon.write_frame(folder / "depth", depth, tovcommon.FrameFormat.DEPTH, meta, index=index)
        metadata = tovcommon.RecordingMetadata()
        metadata.sensor_id, metadata.sensor_name, metadata.fps = f"SN-{number:04d}", "sample", 30
        metadata.sw_version, metadata.revision = tovcommon.__name__ + " sample", 1
        metadata.resolution = tovcommon.Resolution.FULL
        metadata.device_data, metadata.config_ireg = "synthetic", "REG 0x00000104 = 0x00000001\n"
        metadata.save(tovcommon.Store(tovcommon.StorageType.XML, folder, "recording"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input", type=pathlib.Path, help="folder whose sub-folders are recordings")
    parser.add_argument("output", type=pathlib.Path, help="folder for the converted files")
    parser.add_argument("--workers", type=int, default=None, help="processes (default: one per CPU)")
    parser.add_argument("--make-samples", type=int, metavar="N", help="first write N sample recordings")
    arguments = parser.parse_args()
    if arguments.make_samples:
        make_samples(arguments.input, arguments.make_samples)
    arguments.output.mkdir(parents=True, exist_ok=True)
    recordings = sorted(path for path in arguments.input.iterdir() if path.is_dir())
    with concurrent.futures.ProcessPoolExecutor(arguments.workers) as pool:
        jobs = {pool.submit(convert, folder, arguments.output): folder for folder in recordings}
        for job in concurrent.futures.as_completed(jobs):
            print(job.result())


if __name__ == "__main__":
    main()
