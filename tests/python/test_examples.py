"""The example program and the session in docs/python.md run as they are shown."""
import json
import os
import pathlib
import re
import subprocess
import sys

import numpy

import tovcommon

ROOT = pathlib.Path(__file__).resolve().parents[2]


def run_python(arguments, cwd):
    environment = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(tovcommon.__file__)), MPLBACKEND="Agg")
    return subprocess.run([sys.executable, *arguments], cwd=cwd, env=environment, capture_output=True, text=True,
                          timeout=120)


def test_convert_recordings_converts_each_recording_and_reports_failures(scratch):
    (scratch / "in" / "recording_9_empty").mkdir(parents=True)
    result = run_python([str(ROOT / "examples" / "convert_recordings.py"), "in", "out", "--make-samples", "3",
                         "--workers", "2"], scratch)
    assert result.returncode == 1, result.stderr
    assert result.stdout.splitlines() == [
        f"recording_{n}: colour_rgb_160x120 5 frames, depth_depth_320x240 5 frames" for n in range(3)]
    assert f"recording_9_empty: failed: no readable frames in {scratch / 'in' / 'recording_9_empty'}" in result.stderr

    # Frames 8 to 12: in FrameIndex order, not in the file-name order 10, 11, 12, 8, 9.
    folder, out = scratch / "in" / "recording_1", scratch / "out" / "recording_1"
    expected = numpy.stack([tovcommon.read_frame(folder / f"depth_{index}.tif")[0] for index in range(8, 13)])
    numpy.testing.assert_array_equal(numpy.load(out / "depth_depth_320x240.npy"), expected)
    assert numpy.load(out / "colour_rgb_160x120.npy").shape == (5, 120, 160, 3)
    table = (out / "depth_depth_320x240.csv").read_text().splitlines()
    frame_index = table[0].split(",").index("FrameIndex")
    assert [int(row.split(",")[frame_index]) for row in table[1:]] == list(range(8, 13))
    document = json.loads((out / "recording.json").read_text())
    assert document["recording"]["sensor_id"] == "SN-0001"
    assert document["streams"]["depth_depth_320x240"]["frames"] == 5


def test_documented_session_prints_what_the_document_shows(scratch):
    text = (ROOT / "docs" / "python.md").read_text()
    session = re.search(r"## A session.*?```python\n(.*?)```", text, re.S).group(1)
    shown = re.search(r"Output:\n\n```\n(.*?)```", text, re.S).group(1)
    (scratch / "session.py").write_text(session)

    result = run_python(["session.py"], scratch)
    assert result.returncode == 0, result.stderr
    assert result.stdout == shown
    assert (scratch / "depth.png").stat().st_size > 0


def test_documented_cluster_session_prints_what_the_document_shows(scratch):
    text = (ROOT / "docs" / "python.md").read_text()
    section = re.search(r"## Recordings as Dask arrays.*?(?=\n## )", text, re.S).group(0)
    session = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    shown = re.search(r"Output:\n\n```\n(.*?)```", section, re.S).group(1)
    (scratch / "cluster.py").write_text(session)

    result = run_python(["cluster.py"], scratch)
    assert result.returncode == 0, result.stderr
    assert result.stdout == shown
