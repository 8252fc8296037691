"""Recordings: streams in FrameIndex order, each as a lazy Dask array with its metadata as a DataFrame,
computed alike by the local scheduler and by a distributed cluster of worker processes."""
import pathlib

import dask
import distributed
import numpy
import pytest

import tovcommon
from tovcommon import FrameFormat

# Written out of order and numbered past 9: file-name order (0, 1, 10, 11, 2, ...) is not FrameIndex order.
INDICES = (11, 2, 0, 10, 1, 13)


@pytest.fixture(autouse=True)
def deferred_writes():
    # The frames of these tests need not reach the disk before the next one is written.
    previous = tovcommon.get_write_sync()
    tovcommon.set_write_sync(tovcommon.WriteSync.DEFERRED)
    assert tovcommon.get_write_sync() is tovcommon.WriteSync.DEFERRED
    yield
    tovcommon.set_write_sync(previous)


def write_recording(folder, seed=0, with_metadata=True):
    folder.mkdir(parents=True)
    rng = numpy.random.default_rng(seed)
    for index in INDICES:
        depth = rng.integers(0, 65535, (12, 16), dtype=numpy.uint16)
        tovcommon.write_frame(folder / "depth", depth, FrameFormat.DEPTH,
                              tovcommon.FrameMetadata(FrameIndex=index, Timestamp=33_333 * index, SensorName="depth",
                                                      Exposure=(100 + index, 120)), index=index)
        colour = rng.integers(0, 255, (6, 8, 3), dtype=numpy.uint8)
        tovcommon.write_frame(folder / "colour", colour, FrameFormat.RGB,
                              tovcommon.FrameMetadata(FrameIndex=index, SensorName="colour"), index=index)
    if with_metadata:
        metadata = tovcommon.RecordingMetadata()
        metadata.sensor_id, metadata.sensor_name, metadata.fps = f"SN-{seed}", "test", 30
        metadata.sw_version, metadata.revision, metadata.resolution = "tests", 1, tovcommon.Resolution.FULL
        metadata.device_data, metadata.config_ireg = "synthetic", "REG 0x00000104 = 0x00000001\n"
        metadata.save(tovcommon.Store(tovcommon.StorageType.XML, folder, "RecordingMetaData"))
    return folder


def serial_stream(folder, prefix):
    """The stream read frame by frame in FrameIndex order, the way a caller would without the package."""
    frames = [tovcommon.read_frame(folder / f"{prefix}_{index}.tif") for index in sorted(INDICES)]
    return numpy.stack([pixels for pixels, _ in frames]), [meta for _, meta in frames]


def test_streams_group_frames_by_sensor_in_frame_index_order(scratch):
    folder = write_recording(scratch / "rec")
    (folder / "broken.tif").write_bytes(b"II*\0 not a frame")
    recording = tovcommon.Recording(folder)

    assert [(s.sensor, s.format, s.width, s.height) for s in recording.streams] == [
        ("colour", FrameFormat.RGB, 8, 6), ("depth", FrameFormat.DEPTH, 16, 12)]
    assert [recording.stream_name(n) for n in range(2)] == ["colour_rgb_8x6", "depth_depth_16x12"]
    assert [path.name for path in recording.frame_paths(1)] == [f"depth_{i}.tif" for i in sorted(INDICES)]
    assert recording.unreadable == [folder / "broken.tif"]
    assert recording.metadata.sensor_id == "SN-0"
    timing = recording.timing(recording.streams[1])
    assert (timing.frames, timing.gaps, timing.dropped) == (6, [(3, 9), (12, 12)], 8)


@pytest.mark.parametrize("frames_per_chunk, chunks", [(1, (1,) * 6), (4, (4, 2)), (10, (6,))])
def test_to_dask_gives_the_stream_in_order_with_its_metadata(scratch, frames_per_chunk, chunks):
    folder = write_recording(scratch / "rec")
    recording = tovcommon.Recording(folder)
    expected, metadata = serial_stream(folder, "depth")

    frames, table = recording.to_dask(1, frames_per_chunk=frames_per_chunk)
    assert frames.chunks[0] == chunks
    assert (frames.shape, frames.dtype) == (expected.shape, expected.dtype)
    numpy.testing.assert_array_equal(frames.compute(scheduler="synchronous"), expected)
    numpy.testing.assert_array_equal(frames[3].compute(scheduler="threads"), expected[3])
    assert list(table["FrameIndex"]) == sorted(INDICES)
    assert list(table["Exposure"]) == [meta.Exposure for meta in metadata]
    assert list(table["path"]) == [str(folder / f"depth_{i}.tif") for i in sorted(INDICES)]

    colour, _ = recording.to_dask(0, frames_per_chunk=frames_per_chunk)
    numpy.testing.assert_array_equal(colour.compute(), serial_stream(folder, "colour")[0])


def test_a_frame_changed_after_the_scan_is_named_when_computed(scratch):
    folder = write_recording(scratch / "rec")
    recording = tovcommon.Recording(folder)
    frames, _ = recording.to_dask(1)
    tovcommon.write_frame(folder / "depth_10.tif", numpy.zeros((5, 5), numpy.uint16), FrameFormat.DEPTH)
    with pytest.raises(ValueError, match=r"depth_10\.tif: pixels uint16 \(5, 5\) no longer match"):
        frames.compute(scheduler="synchronous")


def test_folders_that_are_no_recording_and_streams_it_lacks_are_refused(scratch):
    (scratch / "file").write_text("")
    with pytest.raises(FileNotFoundError):
        tovcommon.Recording(scratch / "missing")
    with pytest.raises(NotADirectoryError):
        tovcommon.Recording(scratch / "file")
    recording = tovcommon.Recording(write_recording(scratch / "rec"))
    with pytest.raises(IndexError, match="stream 2 of a recording with 2 streams"):
        recording.to_dask(2)
    with pytest.raises(ValueError, match="frames_per_chunk must be a positive int"):
        recording.to_dask(0, frames_per_chunk=0)


def convert(folder):
    """A small conversion of one recording: every stream as an array and the depth exposure column."""
    recording = tovcommon.Recording(folder)
    arrays = {recording.stream_name(n): recording.to_dask(n, frames_per_chunk=2) for n in range(len(recording.streams))}
    return {name: (frames, list(table["FrameIndex"])) for name, (frames, table) in arrays.items()}


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as connected:
            yield connected


def test_a_cluster_of_worker_processes_converts_recordings_exactly_as_done_serially(scratch, client):
    folders = [write_recording(scratch / f"rec{number}", seed=number) for number in range(3)]
    conversions = [convert(folder) for folder in folders]

    serial = dask.compute(conversions, scheduler="synchronous")[0]
    distributed_result = dask.compute(conversions, scheduler=client)[0]
    pids = client.run(lambda: __import__("os").getpid())

    assert len(set(pids.values())) == 2
    for got, expected in zip(distributed_result, serial):
        assert got.keys() == expected.keys() == {"colour_rgb_8x6", "depth_depth_16x12"}
        for name in expected:
            numpy.testing.assert_array_equal(got[name][0], expected[name][0])
            assert got[name][1] == expected[name][1] == sorted(INDICES)
    numpy.testing.assert_array_equal(serial[2]["depth_depth_16x12"][0], serial_stream(folders[2], "depth")[0])


def test_tasks_run_on_the_workers_with_the_package_names(scratch, client):
    # The functions reach the worker processes by reference: tovcommon.read_frame_mapped itself.
    folder = write_recording(scratch / "rec")
    path = pathlib.Path(folder / "depth_2.tif")
    pixels, meta = client.submit(tovcommon.read_frame_mapped, path).result()
    numpy.testing.assert_array_equal(pixels, tovcommon.read_frame(path)[0])
    assert meta.FrameIndex == 2
