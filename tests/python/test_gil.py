"""The readers release the GIL while they work on a file. With the switch interval raised far beyond
the test's length, a thread waiting for the GIL gets it only when the running thread lets go of it by
itself; a helper thread that counts each time it gets the GIL therefore counts nothing while the main
thread reads unless the reader releases the GIL. The helper may lose the race for the GIL after a short
release, so the main thread reads until the helper got in once, up to a time bound."""
import sys
import threading
import time

import numpy
import pytest

import tovcommon


def count_gil_handovers_during(work):
    """work(turns) runs on this thread; turns() counts the helper's turns since work started."""
    started, stop = threading.Event(), threading.Event()
    handovers = [0]

    def helper():
        started.set()
        while not stop.is_set():
            time.sleep(0)  # lets go of the GIL and waits to get it back
            handovers[0] += 1

    previous = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    thread = threading.Thread(target=helper)
    try:
        thread.start()
        started.wait()
        before = handovers[0]  # turns the helper took while this thread woke up
        work(lambda: handovers[0] - before)
        during = handovers[0] - before
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(previous)
    return during


def write_depth(path):
    depth = numpy.random.default_rng(3).integers(0, 65535, (800, 1280), dtype=numpy.uint16)
    return tovcommon.write_frame(path, depth, tovcommon.FrameFormat.DEPTH)


def write_png(path):
    path = path.with_suffix(".png")
    tovcommon.write_png(path, numpy.zeros((600, 800, 4), numpy.uint8))
    return path


def write_jpeg(path):
    path = path.with_suffix(".jpg")
    tovcommon.write_jpeg(path, numpy.zeros((600, 800, 3), numpy.uint8))
    return path


def write_ciif(path):
    tovcommon.write_ciif(path, numpy.zeros((20, 30), numpy.uint16), tovcommon.CiifFormat.RAW16)
    return path


def write_calibration(path):
    path.mkdir()
    calibration = tovcommon.Calibration()
    calibration.sensors[0] = tovcommon.Sensor()
    calibration.save(path)
    return path


READERS = {
    "read_frame": (write_depth, tovcommon.read_frame),
    "read_frame_mapped": (write_depth, tovcommon.read_frame_mapped),
    "read_header": (write_depth, tovcommon.read_header),
    "read_png": (write_png, tovcommon.read_png),
    "read_jpeg": (write_jpeg, tovcommon.read_jpeg),
    "read_ciif": (write_ciif, tovcommon.read_ciif),
    "Calibration.load": (write_calibration, tovcommon.Calibration.load),
}


@pytest.mark.parametrize("name", sorted(READERS))
def test_reading_lets_other_threads_run(name, scratch):
    write, read = READERS[name]
    path = write(scratch / "input")

    def read_repeatedly(turns):
        deadline = time.monotonic() + 10.0  # a bound for a machine so loaded that the helper rarely runs
        while not turns() and time.monotonic() < deadline:
            read(path)

    assert count_gil_handovers_during(read_repeatedly) > 0


def test_python_work_without_release_gets_no_handover():
    # The same measure over code that keeps the GIL: it must see nothing, or the test above proves nothing.
    def keep_the_gil(turns):
        deadline = time.perf_counter() + 0.2
        while time.perf_counter() < deadline:
            pass

    assert count_gil_handovers_during(keep_the_gil) == 0
