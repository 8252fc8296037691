#!/usr/bin/python3
"""Times tifffile (Debian's python3-tifffile) doing what compression_bench times the library doing: a 16-bit
depth frame written as TIFF with compression='zlib', predictor=True, and a Deflate frame read back.

usage: tifffile_compress.py DEPTH.u16 WIDTH HEIGHT OUT.tif LIBRARY_DEFLATE.tif ITERATIONS

DEPTH.u16 holds the raw little-endian 16-bit values. Prints one line: the median seconds of a write with
tifffile's defaults (it compresses strips on several threads), of a write on one thread (maxworkers=1),
the size of the file written, and the median seconds of reading LIBRARY_DEFLATE.tif.
"""
import os
import statistics
import sys
import time

import numpy as np
import tifffile


def median_seconds(action, iterations):
    times = []
    for _ in range(iterations):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    raw, width, height, out, library_file, iterations = sys.argv[1:]
    depth = np.fromfile(raw, dtype="<u2").reshape(int(height), int(width))
    iterations = int(iterations)
    default = median_seconds(lambda: tifffile.imwrite(out, depth, compression="zlib", predictor=True), iterations)
    one_thread = median_seconds(
        lambda: tifffile.imwrite(out, depth, compression="zlib", predictor=True, maxworkers=1), iterations)
    size = os.path.getsize(out)
    if not np.array_equal(tifffile.imread(out), depth):
        sys.exit("tifffile did not read its own frame back")
    read = median_seconds(lambda: tifffile.imread(library_file), iterations)
    print(f"{default:.6f} {one_thread:.6f} {size} {read:.6f}")


if __name__ == "__main__":
    main()
