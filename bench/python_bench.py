#!/usr/bin/python3
"""Frame reading from Python: the tovcommon module against tifffile, and 8 threads against one.

Reads depth frames of 1280x800 into numpy arrays with their metadata (tifffile: the page's tags), the
two readers alternating frame by frame, and prints the median of the per-frame time ratios. Then
reads different files on 8 threads and on one and prints the throughput ratio, with 8 processes doing
the same as the ceiling the machine allows. Targets: tovcommon at least 1.5x tifffile, 8 threads at
least 4x one thread.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py [--quick]
"""
import argparse
import concurrent.futures
import os
import pathlib
import statistics
import tempfile
import time

import numpy
import tifffile

import tovcommon

WIDTH, HEIGHT = 1280, 800


def write_frames(folder, count):
    rng = numpy.random.default_rng(1)
    paths = []
    for index in range(count):
        depth = rng.integers(0, 65535, (HEIGHT, WIDTH), dtype=numpy.uint16)
        meta = tovcommon.FrameMetadata(FrameIndex=index, Timestamp=1_000_000 + index, SensorID="bench",
                                       Exposure=(100, 120), AnalogGain=(1.5, 1.5))
        paths.append(tovcommon.write_frame(folder / "depth", depth, tovcommon.FrameFormat.DEPTH, meta, index=index))
    return paths


def read_with_tovcommon(path):
    pixels, meta = tovcommon.read_frame(path)
    return pixels, meta.to_dict()


def read_with_tifffile(path):
    with tifffile.TiffFile(path) as tiff:
        page = tiff.pages[0]
        tags = {tag.name: tag.value for tag in page.tags}
        return page.asarray(), tags


def timed(reader, path):
    start = time.perf_counter()
    reader(path)
    return time.perf_counter() - start


def compare_readers(paths, passes):
    ratios, ours, theirs = [], [], []
    for repetition in range(passes):
        for number, path in enumerate(paths):
            # Alternate which reader goes first so that neither always finds the file warmer.
            if (number + repetition) % 2 == 0:
                mine, other = timed(read_with_tovcommon, path), timed(read_with_tifffile, path)
            else:
                other, mine = timed(read_with_tifffile, path), timed(read_with_tovcommon, path)
            ours.append(mine)
            theirs.append(other)
            ratios.append(other / mine)
    return statistics.median(ours), statistics.median(theirs), statistics.median(ratios)


def read_all(paths):
    for path in paths:
        tovcommon.read_frame(path)


def compare_threads(paths, threads, repetitions):
    """Wall time of one thread reading every file and of `threads` threads reading a share each, and the
    cores the threads kept busy (process CPU time over wall time): with the GIL released that is close
    to `threads` unless the machine has fewer free cores."""
    shares = [paths[i::threads] for i in range(threads)]
    single, parallel, busy = [], [], []
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        for _ in range(repetitions):
            start = time.perf_counter()
            read_all(paths)
            single.append(time.perf_counter() - start)
            start, cpu = time.perf_counter(), time.process_time()
            list(pool.map(read_all, shares))
            parallel.append(time.perf_counter() - start)
            busy.append((time.process_time() - cpu) / parallel[-1])
    return statistics.median(single), statistics.median(parallel), statistics.median(busy)


def time_processes(paths, processes, repetitions):
    """Wall time of `processes` worker processes reading a share each: what the machine gives without
    any shared interpreter, the ceiling for the threads."""
    shares = [paths[i::processes] for i in range(processes)]
    times = []
    with concurrent.futures.ProcessPoolExecutor(processes) as pool:
        list(pool.map(read_all, shares))  # start the workers and import the module in each
        for _ in range(repetitions):
            start = time.perf_counter()
            list(pool.map(read_all, shares))
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a short run for CI: few frames, one pass")
    arguments = parser.parse_args()
    frames, passes, repetitions = (16, 1, 1) if arguments.quick else (200, 3, 5)
    with tempfile.TemporaryDirectory() as scratch:
        paths = write_frames(pathlib.Path(scratch), frames)
        for path in paths:  # one read of each so that both readers find the files cached
            path.read_bytes()
        mine, other, ratio = compare_readers(paths, passes)
        print(f"python_bench: {frames} depth frames {WIDTH}x{HEIGHT} with metadata, median per frame: "
              f"tovcommon {mine * 1e3:.3f} ms, tifffile {other * 1e3:.3f} ms, "
              f"ratio tifffile/tovcommon {ratio:.2f} (target >= 1.5)")
        single, parallel, busy = compare_threads(paths, 8, repetitions)
        print(f"python_bench: {frames} frames on 1 thread {single * 1e3:.1f} ms, on 8 threads "
              f"{parallel * 1e3:.1f} ms, ratio {single / parallel:.2f} (target >= 4); cores busy {busy:.1f}, "
              f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
        processes = time_processes(paths, 8, repetitions)
        print(f"python_bench: {frames} frames on 8 processes {processes * 1e3:.1f} ms, ratio to 1 thread "
              f"{single / processes:.2f}: the machine's ceiling for the 8 threads")


if __name__ == "__main__":
    main()
