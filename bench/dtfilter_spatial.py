#!/usr/bin/python3
"""Times OpenCV's domain-transform filter (cv2.ximgproc.dtFilter, recursive mode) on one thread, on the
depth frame filters_bench smooths with CDepthFilters::Spatial.

usage: dtfilter_spatial.py DEPTH.u16 WIDTH HEIGHT SIGMA_SPATIAL SIGMA_COLOR ITERATIONS REPEATS

DEPTH.u16 holds the raw little-endian 16-bit values. dtFilter takes 8-bit or 32-bit float images only, so
the frame is converted to float32 once, outside the timed loop; the frame is its own guide. Prints the
median seconds of one filtering.
"""
import statistics
import sys
import time

import cv2
import numpy as np


def main():
    raw, width, height, sigma_spatial, sigma_color, iterations, repeats = sys.argv[1:]
    depth = np.fromfile(raw, dtype="<u2").reshape(int(height), int(width)).astype(np.float32)
    cv2.setNumThreads(1)
    times = []
    for _ in range(int(repeats)):
        start = time.perf_counter()
        cv2.ximgproc.dtFilter(depth, depth, float(sigma_spatial), float(sigma_color), mode=cv2.ximgproc.DTF_RF,
                              numIters=int(iterations))
        times.append(time.perf_counter() - start)
    print(f"{statistics.median(times):.6f}")


if __name__ == "__main__":
    main()
