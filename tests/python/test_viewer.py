"""tovcommon rec view in a real browser: Debian's chromium, headless, driven by tests/js/viewer-check.mjs,
on a recording with a depth stream (known drops) and a colour stream. Skipped only where chromium is
missing."""
import http.client
import json
import os
import re
import shutil
import subprocess
from pathlib import Path

import numpy
import pytest

import tovcommon
from tovcommon import FrameFormat, FrameMetadata

REPOSITORY = Path(__file__).resolve().parents[2]
CHECKS = REPOSITORY / "tests" / "js"
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")

WIDTH, HEIGHT = 64, 40
INDICES = [i for i in range(30) if i not in (7, 15, 16)]
PERIOD_US = 33333
FX, FY, CX, CY = 50.0, 52.0, 31.5, 19.5


def tool_path():
    """The tool of the build the package came from (build/release/python/tovcommon -> build/release/tools)."""
    if "TOVCOMMON_TOOL" in os.environ:
        return Path(os.environ["TOVCOMMON_TOOL"])
    return Path(tovcommon.__file__).resolve().parents[2] / "tools" / "tovcommon" / "tovcommon"


def depth_value(u, v, index):
    return 0 if u == 0 else 800 + 20 * u + 3 * v + 10 * index


def colour_value(u, v, index):
    return (8 * index, 4 * u, 6 * v)


def make_recording(folder):
    folder.mkdir()
    us, vs = numpy.meshgrid(numpy.arange(WIDTH), numpy.arange(HEIGHT))
    for index in INDICES:
        depth = numpy.where(us == 0, 0, 800 + 20 * us + 3 * vs + 10 * index).astype(numpy.uint16)
        meta = FrameMetadata(SensorName="depth", FrameIndex=index, Timestamp=5_000_000 + index * PERIOD_US,
                             OpticalFocalLenLeft=(FX, FY), OpticalCenterLeft=(CX, CY), DepthScale=1000)
        tovcommon.write_frame(folder / "depth", depth, FrameFormat.DEPTH, meta, index)
        colour = numpy.stack([numpy.full_like(us, 8 * index), 4 * us, 6 * vs], axis=-1).astype(numpy.uint8)
        # Stamped half a millisecond after the depth frame taken with it.
        meta = FrameMetadata(SensorName="colour", FrameIndex=index, Timestamp=5_000_500 + index * PERIOD_US)
        tovcommon.write_frame(folder / "colour", colour, FrameFormat.RGB, meta, index)


@pytest.fixture
def viewer(scratch):
    tool = tool_path()
    if not tool.exists():
        pytest.fail(f"{tool} is not built")
    make_recording(scratch / "rec")
    process = subprocess.Popen([str(tool), "rec", "view", str(scratch / "rec"), "--port", "0"],
                               stdout=subprocess.PIPE, text=True)
    try:
        line = process.stdout.readline()
        match = re.search(r"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))", line)
        assert match, line
        yield {"url": match.group(1), "port": int(match.group(2)), "token": match.group(3),
               "output": tool.parent.parent.parent / "test-output"}
    finally:
        process.terminate()
        assert process.wait(timeout=10) == 0


def request(viewer, target, host=None):
    connection = http.client.HTTPConnection("127.0.0.1", viewer["port"], timeout=10)
    connection.putrequest("GET", target, skip_host=True)
    connection.putheader("Host", host or f"127.0.0.1:{viewer['port']}")
    connection.endheaders()
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response.status, body


def test_viewer_refuses_strangers_foreign_hosts_and_paths_outside_the_recording(viewer):
    token = viewer["token"]
    port = viewer["port"]
    cases = [
        ("/api/recording", None, 403),
        (f"/api/recording?token={token}", f"attacker.example:{port}", 403),
        (f"/%2e%2e/%2e%2e/etc/passwd?token={token}", None, 404),
        (f"/../../etc/passwd?token={token}", None, 404),
        (f"//etc/passwd?token={token}", None, 404),
        (f"/api/frame?stream=0&frame=..%2F..%2Fetc%2Fpasswd&token={token}", None, 400),
        (f"/api/recording?token={token}", None, 200),
    ]
    for target, host, expected in cases:
        status, body = request(viewer, target, host)
        assert status == expected, (target, host, body)
        assert b"root:" not in body


def test_page_shows_timeline_frames_values_and_points(viewer, scratch):
    if not Path(CHROMIUM).exists():
        pytest.skip(f"{CHROMIUM} is missing: the viewer's page is not checked in a browser")
    node = shutil.which("node")
    assert node, "node is missing: scripts/install-deps installs it"
    assert (CHECKS / "node_modules" / "playwright-core").is_dir(), "run scripts/install-deps (npm ci in tests/js)"

    document = json.loads(request(viewer, f"/api/recording?token={viewer['token']}")[1])
    names = [stream["sensor"] for stream in document["streams"]]
    depth_stream, colour_stream = names.index("depth"), names.index("colour")
    frame = 10  # position 10 of the depth stream: index 11, after the drop of index 7
    index = INDICES[frame]
    u, v = 23, 17
    low, high = depth_value(1, 0, index), depth_value(WIDTH - 1, HEIGHT - 1, index)
    viewer["output"].mkdir(parents=True, exist_ok=True)
    screenshot = viewer["output"] / "viewer.png"
    plan = {"url": viewer["url"], "screenshot": str(screenshot), "depthStream": depth_stream,
            "colourStream": colour_stream, "frame": frame, "pixel": [u, v], "range": [low, high],
            "points": [[u, v], [0, 5], [1, 0], [WIDTH - 1, HEIGHT - 1]]}
    (scratch / "plan.json").write_text(json.dumps(plan))
    run = subprocess.run([node, str(CHECKS / "viewer-check.mjs"), str(scratch / "plan.json")],
                         capture_output=True, text=True, timeout=90, cwd=CHECKS)
    assert run.returncode == 0, run.stderr
    report = json.loads(run.stdout)

    assert report["errors"] == [] and report["failedRequests"] == [], report
    depth_summary = next(line for line in report["summary"] if line.startswith("depth/"))
    assert "27 frames, index 0 to 29, 3 dropped (7, 15-16)" in depth_summary
    drops = [(m["from"], m["to"], m["colour"]) for m in report["marks"] if m["stream"] == depth_stream]
    assert [(f, t) for f, t, _ in drops] == [(7, 7), (15, 16)]
    assert all(colour == [255, 59, 59] for _, _, colour in drops), drops

    # rec check's findings: the drop of index 7 is listed and a click shows the frame after it.
    drop = next(f for f in report["findings"] if f["text"].startswith("drops (depth/Depth)"))
    assert drop["stream"] == str(depth_stream) and drop["frame"] == "7", report["findings"]
    assert "frame 8 of 27 (index 8)" in report["findingTitle"]

    assert f"frame {frame + 1} of 27 (index {index})" in report["depthTitle"]
    assert f"(index {index})" in report["colourTitle"]
    value = depth_value(u, v, index)
    z = value / 1000
    expected = f"u {u}, v {v}: raw {value}, depth {z:.4f} m, point ({(u - CX) * z / FX:.4f}, {(v - CY) * z / FY:.4f}, {z:.4f}) m"
    assert report["readout"] == expected
    assert report["pixels"]["colour"] == [list(colour_value(x, y, index)) for x, y in plan["points"]]
    pointer, empty, lowest, highest = report["pixels"]["depth"]
    assert empty == [0, 0, 0]  # no measurement
    assert lowest == report["pixels"]["barLow"] and highest == report["pixels"]["barHigh"]
    assert pointer not in (lowest, highest, empty)

    assert 0 < report["cloudPoints"] <= 65536
    assert report["cloudLitPixels"] > 100
    assert ["DepthScale", "5034", "1000", "depth units per metre"] in report["metadataRows"]
    assert report["withoutTokenStatus"] == 403
    assert screenshot.stat().st_size > 10000
