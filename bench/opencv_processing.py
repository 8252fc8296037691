#!/usr/bin/python3
"""Times OpenCV doing what processing_bench times the library doing, on one thread (cv2.setNumThreads(1)).

usage: opencv_processing.py PREFIX WIDTH HEIGHT ITERATIONS register|remap-nearest|remap-bilinear

PREFIX.depth.u16 holds the depth frame (little-endian 16-bit millimetres), PREFIX.colour.u8 an RGB frame,
PREFIX.mapx.f32 and PREFIX.mapy.f32 the undistortion map (the library's, so that both sides sample the same
positions) and PREFIX.json the cameras: depth_matrix, colour_matrix, colour_distortion and the 4x4
depth-to-colour transform rt in metres. Prints the median processor seconds (the
process's, which runs OpenCV on one thread) of the scenario: cv2.rgbd.registerDepth,
cv2.remap nearest of the depth frame or cv2.remap bilinear of the colour frame (these two, being short,
take ten times the iterations).
"""
import json
import statistics
import sys
import time

import cv2
import numpy as np


def median_seconds(function, iterations):
    times = []
    for _ in range(iterations):
        start = time.process_time()
        function()
        times.append(time.process_time() - start)
    return statistics.median(times)


def main():
    prefix, width, height, iterations, scenario = sys.argv[1:]
    width, height, iterations = int(width), int(height), int(iterations)
    cv2.setNumThreads(1)
    depth = np.fromfile(prefix + ".depth.u16", dtype="<u2").reshape(height, width)
    colour = np.fromfile(prefix + ".colour.u8", dtype=np.uint8).reshape(height, width, 3)
    map_x = np.fromfile(prefix + ".mapx.f32", dtype="<f4").reshape(height, width)
    map_y = np.fromfile(prefix + ".mapy.f32", dtype="<f4").reshape(height, width)
    with open(prefix + ".json") as file:
        cameras = {key: np.array(value, dtype=np.float64) for key, value in json.load(file).items()}

    def register():
        cv2.rgbd.registerDepth(cameras["depth_matrix"], cameras["colour_matrix"], cameras["colour_distortion"],
                               cameras["rt"], depth, (width, height), depthDilation=False)

    def remap_nearest():
        cv2.remap(depth, map_x, map_y, cv2.INTER_NEAREST, borderMode=cv2.BORDER_CONSTANT, borderValue=0)

    def remap_bilinear():
        cv2.remap(colour, map_x, map_y, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)

    scenarios = {"register": (register, iterations), "remap-nearest": (remap_nearest, iterations * 10),
                 "remap-bilinear": (remap_bilinear, iterations * 10)}
    function, count = scenarios[scenario]
    print(f"{median_seconds(function, count):.6f}")


if __name__ == "__main__":
    main()
