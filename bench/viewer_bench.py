#!/usr/bin/python3
"""rec view's page scrubbing through 1280x800 depth frames in headless chromium.

Writes a recording of depth frames (with a colour stream beside them when asked), starts `tovcommon rec
view` on it and lets bench/viewer_scrub.mjs step the page through the depth stream, each step waiting for
the frame to be drawn. Prints the frames displayed per second (goal: at least 30) and the median time
from request to drawn frame against the median of the tool's own read of the frame (Server-Timing), as a
ratio. Not a test: it prints figures and fails only when the page cannot be driven.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/viewer_bench.py \
        --tool build/release/tools/tovcommon/tovcommon [--quick] [--colour] [--recording DIR]
"""
import argparse
import json
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

import numpy

REPOSITORY = pathlib.Path(__file__).resolve().parents[1]
WIDTH, HEIGHT = 1280, 800


def write_recording(folder, count, colour):
    import tovcommon

    folder.mkdir(parents=True, exist_ok=True)
    us, vs = numpy.meshgrid(numpy.arange(WIDTH), numpy.arange(HEIGHT))
    for index in range(count):
        depth = (600 + us + 2 * vs + 13 * index).astype(numpy.uint16)
        meta = tovcommon.FrameMetadata(SensorName="depth", FrameIndex=index, Timestamp=1_000_000 + 33333 * index,
                                       OpticalFocalLenLeft=(640.0, 640.0), OpticalCenterLeft=(639.5, 399.5),
                                       DepthScale=1000)
        tovcommon.write_frame(folder / "depth", depth, tovcommon.FrameFormat.DEPTH, meta, index)
        if colour:
            rgb = numpy.stack([(us + index) % 256, vs % 256, numpy.full_like(us, 128)], axis=-1).astype(numpy.uint8)
            meta = tovcommon.FrameMetadata(SensorName="colour", FrameIndex=index, Timestamp=1_000_000 + 33333 * index)
            tovcommon.write_frame(folder / "colour", rgb, tovcommon.FrameFormat.RGB, meta, index)


def scrub(tool, folder, passes):
    viewer = subprocess.Popen([str(tool), "rec", "view", str(folder), "--port", "0"], stdout=subprocess.PIPE, text=True)
    try:
        line = viewer.stdout.readline()
        url = re.search(r"http://\S+", line).group(0)
        document = subprocess.run(["node", "-e", "fetch(process.argv[1]).then(r => r.text()).then(t => console.log(t))",
                                   url.replace("/?", "/api/recording?")], capture_output=True, text=True, check=True)
        streams = json.loads(document.stdout)["streams"]
        depth = next(s["id"] for s in streams if s["kind"] in ("depth", "disparity") and s["width"] == WIDTH)
        run = subprocess.run(["node", str(REPOSITORY / "bench" / "viewer_scrub.mjs"), url, str(depth), str(passes),
                              str(4 if passes == 1 else 16)],
                             capture_output=True, text=True, timeout=600)
        if run.returncode != 0:
            sys.exit("viewer_bench: the page could not be driven:\n" + run.stderr)
        return json.loads(run.stdout), len(streams)
    finally:
        viewer.terminate()
        viewer.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=str(REPOSITORY / "build" / "release" / "tools" / "tovcommon" / "tovcommon"))
    parser.add_argument("--quick", action="store_true", help="a few frames, one pass: shows that it runs")
    parser.add_argument("--colour", action="store_true", help="a colour stream of the same size beside the depth")
    parser.add_argument("--recording", help="scrub this recording folder instead of writing one")
    arguments = parser.parse_args()
    if not pathlib.Path("/usr/bin/chromium").exists() or shutil.which("node") is None:
        print("viewer_bench: skipped, chromium or node is missing")
        return
    with tempfile.TemporaryDirectory() as scratch:
        folder = pathlib.Path(arguments.recording or pathlib.Path(scratch) / "recording")
        if not arguments.recording:
            write_recording(folder, 8 if arguments.quick else 60, arguments.colour)
        figures, streams = scrub(arguments.tool, folder, 1 if arguments.quick else 4)
    drawn = statistics.median(figures["requestToDrawnMs"])
    read = statistics.median(figures["readMs"])
    print(f"viewer_bench: {figures['shown']} steps through {figures['frames']} depth frames of {WIDTH}x{HEIGHT} "
          f"({streams} streams): {figures['shown'] / figures['seconds']:.1f} frames displayed/s (goal >= 30); "
          f"request to drawn {drawn:.2f} ms median vs the tool's read {read:.2f} ms: ratio {drawn / read:.1f}; "
          f"while scrubbing, medians of colour-mapping {statistics.median(figures['scrub']['paintMs']):.2f} ms, "
          f"3D points {statistics.median(figures['scrub']['cloudMs'] or [0]):.2f} ms")
    if figures["errors"]:
        sys.exit("viewer_bench: page errors: " + "; ".join(figures["errors"]))


if __name__ == "__main__":
    main()
