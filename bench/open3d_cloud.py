#!/usr/bin/python3
"""Times Open3D 0.16 doing what cloud_bench times the library doing: a 16-bit depth image to a binary PLY.

usage: open3d_cloud.py DEPTH.u16 WIDTH HEIGHT FX FY CX CY DEPTH_SCALE OUT.ply ITERATIONS

DEPTH.u16 holds the raw little-endian 16-bit values; it is stored once as a 16-bit PNG (Open3D reads no
TIFF). Prints one line: the median seconds of read+project+write, the median of project+write, and the
point count.
"""
import statistics
import sys
import time

import numpy as np
import open3d as o3d


def main():
    raw, width, height, fx, fy, cx, cy, scale, out, iterations = sys.argv[1:]
    width, height, iterations = int(width), int(height), int(iterations)
    depth = np.fromfile(raw, dtype="<u2").reshape(height, width)
    png = out + ".depth.png"
    o3d.io.write_image(png, o3d.geometry.Image(depth))
    intrinsic = o3d.camera.PinholeCameraIntrinsic(width, height, float(fx), float(fy), float(cx), float(cy))
    whole, project_write = [], []
    points = 0
    for _ in range(iterations):
        start = time.perf_counter()
        image = o3d.io.read_image(png)
        read = time.perf_counter()
        cloud = o3d.geometry.PointCloud.create_from_depth_image(image, intrinsic, depth_scale=float(scale),
                                                                depth_trunc=1e9, stride=1)
        o3d.io.write_point_cloud(out, cloud, write_ascii=False, compressed=False)
        end = time.perf_counter()
        whole.append(end - start)
        project_write.append(end - read)
        points = len(cloud.points)
    print(f"{statistics.median(whole):.6f} {statistics.median(project_write):.6f} {points}")


if __name__ == "__main__":
    main()
