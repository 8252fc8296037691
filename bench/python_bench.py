#!/usr/bin/python3
"""Frame reading from Python: the tovcommon package against tifffile, 8 threads against one, and a
recording converted by 4 Dask worker processes against one.

Reads depth frames of 1280x800 into numpy arrays with their metadata (tifffile: imread of the page and
its tags), the readers alternating frame by frame, and prints the median of the per-frame time ratios,
for the memory-mapped read (read_frame_mapped) and the copying one (read_frame). Then reads different
files on 8 threads and on one and prints the throughput ratio, with 8 processes doing the same as the
ceiling the machine allows. Last, converts a recording (each frame to metres, compressed) on a
LocalCluster of 1 and of 4 worker processes, from Recording.to_dask, and prints the time ratio (not in
the --quick run: starting the clusters alone takes seconds). Targets: mapped read at least 10x
tifffile, copying read at least 2x; 8 threads at least 4x one thread (mapped read); 4 workers at least
3x one.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py [--quick]
"""
import argparse
import concurrent.futures
import functools
import os
import pathlib
import statistics
import tempfile
import time
import zlib

import numpy
import tifffile

import tovcommon

WIDTH, HEIGHT = 1280, 800


def write_frames(folder, count):
    rng = numpy.random.default_rng(1)
    paths = []
    for index in range(count):
        depth = rng.integers(0, 65535, (HEIGHT, WIDTH), dtype=numpy.uint16)
        meta = tovcommon.FrameMetadata(FrameIndex=index, Timestamp=1_000_000 + 33_333 * index, SensorID="bench",
                                       SensorName="depth", Exposure=(100, 120), AnalogGain=(1.5, 1.5))
        paths.append(tovcommon.write_frame(folder / "depth", depth, tovcommon.FrameFormat.DEPTH, meta, index=index))
    return paths


def read_with_tovcommon(path):
    pixels, meta = tovcommon.read_frame(path)
    return pixels, meta.to_dict()


def read_mapped(path):
    pixels, meta = tovcommon.read_frame_mapped(path)
    return pixels, meta.to_dict()


def read_populated(path):
    pixels, meta = tovcommon.read_frame_mapped(path, populate=True)
    return pixels, meta.to_dict()


def read_with_tifffile(path):
    with tifffile.TiffFile(path) as tiff:
        page = tiff.pages[0]
        tags = {tag.name: tag.value for tag in page.tags}
        return page.asarray(), tags


def summed(reader):
    """reader followed by a pass over every pixel (the tifffile side of the comparison gets the same)."""
    def read_and_sum(path):
        pixels, tags = reader(path)
        return int(pixels.sum(dtype=numpy.uint64)), tags
    read_and_sum.__name__ = reader.__name__ + "_and_sum"
    return read_and_sum


read_mapped_and_sum = summed(read_mapped)
read_populated_and_sum = summed(read_populated)
read_copied_and_sum = summed(read_with_tovcommon)
read_tifffile_and_sum = summed(read_with_tifffile)


def timed(reader, path):
    start = time.perf_counter()
    reader(path)
    return time.perf_counter() - start


def compare_readers(paths, passes, reader, other_reader=read_with_tifffile):
    ratios, ours, theirs = [], [], []
    for repetition in range(passes):
        for number, path in enumerate(paths):
            # Alternate which reader goes first so that neither always finds the file warmer.
            if (number + repetition) % 2 == 0:
                mine, other = timed(reader, path), timed(other_reader, path)
            else:
                other, mine = timed(other_reader, path), timed(reader, path)
            ours.append(mine)
            theirs.append(other)
            ratios.append(other / mine)
    return statistics.median(ours), statistics.median(theirs), statistics.median(ratios)


def read_all(paths, reader=tovcommon.read_frame):
    for path in paths:
        reader(path)


def compare_threads(paths, threads, repetitions, reader):
    """Wall time of one thread reading every file and of `threads` threads reading a share each, and the
    cores the threads kept busy (process CPU time over wall time): with the GIL released that is close
    to `threads` unless the machine has fewer free cores."""
    shares = [paths[i::threads] for i in range(threads)]
    single, parallel, busy = [], [], []
    work = functools.partial(read_all, reader=reader)
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        for _ in range(repetitions):
            start = time.perf_counter()
            work(paths)
            single.append(time.perf_counter() - start)
            start, cpu = time.perf_counter(), time.process_time()
            list(pool.map(work, shares))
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


def convert_chunk(block):
    """The conversion of a chunk of frames: depth in metres, compressed; returns the compressed size."""
    metres = block.astype(numpy.float32) * numpy.float32(0.001)
    return numpy.array([len(zlib.compress(metres.tobytes(), 6))], dtype=numpy.int64)


def convert_recording(folder, client):
    frames, metadata = tovcommon.Recording(folder).to_dask(0, frames_per_chunk=2)
    sizes = frames.map_blocks(convert_chunk, chunks=((1,) * frames.numblocks[0],), drop_axis=[1, 2],
                              dtype=numpy.int64)
    return int(client.compute(sizes.sum()).result()), len(metadata)


def time_cluster(folder, workers, repetitions):
    """Median time of converting the recording on a LocalCluster of `workers` single-threaded worker
    processes, started (and warmed up by one conversion) before the clock runs; and the result."""
    import distributed

    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        result = convert_recording(folder, client)
        times = []
        for _ in range(repetitions):
            start = time.perf_counter()
            assert convert_recording(folder, client) == result
            times.append(time.perf_counter() - start)
    return statistics.median(times), result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a short run for CI: few frames, one pass")
    arguments = parser.parse_args()
    frames, passes, repetitions = (16, 1, 1) if arguments.quick else (200, 3, 5)
    with tempfile.TemporaryDirectory() as scratch:
        folder = pathlib.Path(scratch)
        paths = write_frames(folder, frames)
        for path in paths:  # one read of each so that both readers find the files cached
            path.read_bytes()
        for name, reader, target in (("mapped", read_mapped, 10), ("copying", read_with_tovcommon, 2)):
            mine, other, ratio = compare_readers(paths, passes, reader)
            print(f"python_bench: {frames} depth frames {WIDTH}x{HEIGHT} with metadata, median per frame: "
                  f"tovcommon {name} read {mine * 1e3:.3f} ms, tifffile {other * 1e3:.3f} ms, "
                  f"ratio tifffile/tovcommon {ratio:.2f} (target >= {target})")
        # What the lazy mapping defers: a read followed by a pass over every pixel.
        for name, reader, full in (("mapped", read_mapped, read_mapped_and_sum),
                                   ("mapped populated", read_populated, read_populated_and_sum),
                                   ("copying", read_with_tovcommon, read_copied_and_sum)):
            mine, other, ratio = compare_readers(paths, passes, full, read_tifffile_and_sum)
            print(f"python_bench: {name} read and a sum of every pixel {mine * 1e3:.3f} ms, tifffile read "
                  f"and sum {other * 1e3:.3f} ms, ratio {ratio:.2f}")
        for name, reader in (("mapped", tovcommon.read_frame_mapped), ("copying", tovcommon.read_frame)):
            single, parallel, busy = compare_threads(paths, 8, repetitions, reader)
            print(f"python_bench: {frames} frames, {name} read, on 1 thread {single * 1e3:.1f} ms, on 8 threads "
                  f"{parallel * 1e3:.1f} ms, ratio {single / parallel:.2f}"
                  f"{' (target >= 4)' if name == 'mapped' else ''}; cores busy {busy:.1f}, "
                  f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
        processes = time_processes(paths, 8, repetitions)
        print(f"python_bench: {frames} frames on 8 processes {processes * 1e3:.1f} ms, ratio to 1 thread "
              f"{single / processes:.2f}: the machine's ceiling for the 8 threads")
        if arguments.quick:
            print("python_bench: the conversion on 1 and 4 Dask worker processes is left to the full run")
            return
        recording = folder / "recording"  # 48 of the frames: a conversion of seconds on one worker
        recording.mkdir()
        for path in paths[:48]:
            os.link(path, recording / path.name)
        one, result = time_cluster(recording, 1, repetitions=2)
        four, same = time_cluster(recording, 4, repetitions=2)
        assert same == result
        print(f"python_bench: a recording of {result[1]} frames converted on 1 Dask worker process "
              f"{one * 1e3:.0f} ms, on 4 {four * 1e3:.0f} ms, ratio {one / four:.2f} (target >= 3); "
              f"load average {os.getloadavg()[0]:.1f}")

if __name__ == "__main__":
    main()
