"""Recording folders through their index: random access, frames of streams taken together, and the check."""
import shutil

import numpy
import pytest

import tovcommon
from tovcommon import FrameFormat

PERIOD = 33333


def make_recording(folder, frames=12, grey_offset=500):
    """Depth and 8-bit grey frames of indices 0..frames-1 at 30 frames per second."""
    folder.mkdir()
    for index in range(frames):
        for name, fmt, dtype, offset in (("depth", FrameFormat.DEPTH, numpy.uint16, 0),
                                         ("grey", FrameFormat.Y8, numpy.uint8, grey_offset)):
            meta = tovcommon.FrameMetadata()
            meta.SensorName = name
            meta.FrameIndex = index
            meta.Timestamp = 1_000_000 + index * PERIOD + offset
            tovcommon.write_frame(folder / name, numpy.full((4, 8), index, dtype), fmt, meta, index)
    return folder


def test_index_finds_frames_by_index_position_and_time(tmp_path):
    folder = make_recording(tmp_path / "rec")
    index = tovcommon.RecordingIndex.open(folder)
    assert index.origin == "built" and index.sidecar_current
    assert len(index) == 24
    [depth] = index.find_streams("depth/Depth")
    stream = index.streams[depth]
    assert (stream.name, stream.format, stream.width, stream.height) == ("depth/Depth", FrameFormat.DEPTH, 8, 4)

    frame = index.frame(index.frame_with_index(depth, 5))
    assert (frame.file, frame.frame_index, frame.timestamp, frame.state) == ("depth_5.tif", 5, 1_000_000 + 5 * PERIOD,
                                                                            "readable")
    assert index.frame(index.frame_at(depth, 3)).file == "depth_3.tif"
    assert index.frame(index.frame_at_or_before(depth, 1_000_000 + 7 * PERIOD - 1)).file == "depth_6.tif"
    assert index.frame_with_index(depth, 12) is None
    assert index.frame_at_or_before(depth, 999_999) is None
    pixels, _ = tovcommon.read_frame(index.path(index.frame_with_index(depth, 5)))
    assert (pixels == 5).all()
    with pytest.raises(IndexError):
        index.frame(24)
    with pytest.raises(IndexError):
        index.frame_at(7, 0)

    assert tovcommon.RecordingIndex.open(folder).origin == "loaded"
    (folder / "depth_11.tif").unlink()
    assert tovcommon.RecordingIndex.open(folder, verify="files").origin == "updated"
    with pytest.raises(NotADirectoryError):
        tovcommon.RecordingIndex.open(folder / "depth_1.tif")


def test_time_order_and_synchronised_sets(tmp_path):
    index = tovcommon.RecordingIndex.open(make_recording(tmp_path / "rec"))
    [depth] = index.find_streams("depth/1")
    [grey] = index.find_streams("grey/110")
    stamps = [index.frame(f).timestamp for f in index.time_order()]
    assert stamps == sorted(stamps) and len(stamps) == 24
    sets = index.synchronised([depth, grey])
    assert len(sets) == 12
    assert [index.frame(f).file for f in sets[4].frames] == ["depth_4.tif", "grey_4.tif"]
    assert sets[4].spread == 500
    assert index.synchronised([depth, grey], tolerance=100) == []
    assert [s.frames[1] for s in index.synchronised([depth, grey], tolerance=100, partial=True)] == [None] * 12


def test_check_lists_each_fault_with_its_file(tmp_path):
    folder = make_recording(tmp_path / "rec")
    assert tovcommon.check_recording(folder) == []
    (folder / "depth_4.tif").unlink()
    shutil.copy(folder / "grey_2.tif", folder / "grey_2_copy.tif")
    (folder / "notes.tif").write_text("not a frame")
    found = sorted((f.kind, f.stream, f.file) for f in tovcommon.check_recording(folder))
    assert found == [("drops", "depth/Depth", "depth_5.tif"), ("duplicates", "grey/Y8", "grey_2_copy.tif"),
                     ("unreadable", None, "notes.tif")]
    drop = next(f for f in tovcommon.check_recording(tovcommon.RecordingIndex.open(folder)) if f.kind == "drops")
    assert drop.frame_index == 5 and "index 4 missing" in drop.message
