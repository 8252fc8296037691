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


def test_convert_recordings_converts_each_recording(scratch):
    result = run_python([str(ROOT / "examples" / "convert_recordings.py"), "in", "out", "--make-samples", "3",
                         "--workers", "2"], scratch)
    assert result.returncode == 0, result.stderr
    assert sorted(result.stdout.splitlines()) == [f"recording_{n}: 5 frames (240, 320) uint16" for n in range(3)]

    frames = numpy.load(scratch / "out" / "recording_1.npz")["frames"]
    first, _ = tovcommon.read_frame(scratch / "in" / "recording_1" / "depth_0.tif")
    numpy.testing.assert_array_equal(frames[0], first)
    document = json.loads((scratch / "out" / "recording_1.json").read_text())
    assert document["recording"]["sensor_id"] == "SN-0001"
    assert [frame["FrameIndex"] for frame in document["frames"]] == list(range(5))
    assert tovcommon.read_png(scratch / "out" / "recording_1.png").shape == (240, 320, 4)


def test_documented_session_prints_what_the_document_shows(scratch):
    text = (ROOT / "docs" / "python.md").read_text()
    session = re.search(r"## A session.*?```python\n(.*?)```", text, re.S).group(1)
    shown = re.search(r"Output:\n\n```\n(.*?)```", text, re.S).group(1)
    (scratch / "session.py").write_text(session)

    result = run_python(["session.py"], scratch)
    assert result.returncode == 0, result.stderr
    assert result.stdout == shown
    assert (scratch / "depth.png").stat().st_size > 0
