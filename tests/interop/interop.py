#!/usr/bin/python3
"""Reads the files tovcommon wrote with other tools and compares them with what they must hold.

usage: interop.py open3d|opencv|yaml|recinfo|png16 DIR

DIR is prepared by the files test InteropTest: fixture.json describes every file in it. Exit status 0 when
every comparison holds, 1 with a message otherwise, 77 when a Python module the check needs is missing.
"""
import importlib
import json
import os
import sys

SKIP = 77


def need(module):
    try:
        return importlib.import_module(module)
    except ImportError as error:
        print(f"skipped: {error}")
        sys.exit(SKIP)


def fail(message):
    print(f"FAILED: {message}")
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


# --- The depth patterns the test wrote, recomputed here ---------------------------------------------------

def depth_pattern(np, item):
    """Depth values in depth units, row-major, as the test's frame generators make them."""
    v, u = np.mgrid[0:item["height"], 0:item["width"]]
    if item["pattern"] == "interop":
        depth = 300 + (u * 7 + v * 13) % 4000
        depth[(u * 3 + v * 5) % 11 == 0] = 0
    else:  # a frame of the recording: its first column carries no measurement
        depth = 500 + 10 * u + v + item["index"]
        depth[:, 0] = 0
    return depth.astype(np.float64), u, v


def expected_points(np, item):
    depth, u, v = depth_pattern(np, item)
    valid = depth != 0
    z = depth[valid] / item["scale"]
    x = (u[valid] - item["cx"]) * z / item["fx"]
    y = (v[valid] - item["cy"]) * z / item["fy"]
    return np.stack([x, y, z], axis=1), np.stack([u[valid], v[valid]], axis=1)


def read_binary_ply(np, path):
    """The vertices of a binary little-endian PLY with float x, y, z first (the layout tovcommon writes)."""
    with open(path, "rb") as ply:
        data = ply.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode()
    count = int(header.split("element vertex ")[1].split("\n")[0])
    coloured = "property uchar red" in header
    record = np.dtype([("xyz", "<f4", 3)] + ([("rgb", "u1", 3)] if coloured else []))
    return np.frombuffer(data, dtype=record, count=count, offset=end)["xyz"].astype(np.float64)


# --- Checks -----------------------------------------------------------------------------------------------

def check_open3d(directory, fixture):
    np = need("numpy")
    o3d = need("open3d")
    for item in fixture["clouds"]:
        path = os.path.join(directory, item["ply"])
        cloud = o3d.io.read_point_cloud(path, format="ply")
        points = np.asarray(cloud.points)
        expected, _ = expected_points(np, item)
        check(len(points) == len(expected), f"{path}: Open3D read {len(points)} points, {len(expected)} expected")
        error = np.abs(points - expected).max()
        check(error <= 1e-6 * max(1.0, np.abs(expected).max()), f"{path}: coordinates differ by up to {error}")
        if item.get("colour"):
            check(cloud.has_colors(), f"{path}: Open3D found no colours")
            colours = np.asarray(cloud.colors) * 255.0
            _, pixels = expected_points(np, item)
            expected_colours = np.stack([(pixels[:, 0] * 5) % 256, (pixels[:, 1] * 3) % 256,
                                         (pixels[:, 0] + pixels[:, 1]) % 256], axis=1)
            check(np.abs(colours - expected_colours).max() < 0.5, f"{path}: colours differ")
        print(f"{item['ply']}: {len(points)} points as expected")


def rotation(cv2, np, om):
    return cv2.Rodrigues(np.array(om, dtype=np.float64))[0]


def expected_relation(cv2, np, fixture):
    first, second = fixture["calibration"]["sensors"]
    ra = rotation(cv2, np, first["om"])
    rb = rotation(cv2, np, second["om"])
    r = rb @ ra.T
    return r, np.array(second["T"]) - r @ np.array(first["T"])


def camera_matrix(np, sensor):
    return np.array([[sensor["fc"][0], 0.0, sensor["cc"][0]], [0.0, sensor["fc"][1], sensor["cc"][1]],
                     [0.0, 0.0, 1.0]])


def check_opencv(directory, fixture):
    np = need("numpy")
    cv2 = need("cv2")
    first, second = fixture["calibration"]["sensors"]
    storage = cv2.FileStorage(os.path.join(directory, "opencv.yaml"), cv2.FILE_STORAGE_READ)
    check(storage.isOpened(), "cv2.FileStorage cannot open opencv.yaml")
    k = storage.getNode("camera_matrix").mat()
    check(k is not None and np.array_equal(k, camera_matrix(np, first)), f"camera_matrix is {k}")
    distortion = storage.getNode("distortion_coefficients").mat()
    check(np.array_equal(distortion.ravel(), np.array(first["kc"])), f"distortion_coefficients are {distortion}")
    check(np.array_equal(storage.getNode("second_camera_matrix").mat(), camera_matrix(np, second)),
          "second_camera_matrix differs")
    check(int(storage.getNode("image_width").real()) == first["width"], "image_width differs")
    r, t = expected_relation(cv2, np, fixture)
    check(np.abs(storage.getNode("R").mat() - r).max() < 1e-12, f"R is {storage.getNode('R').mat()}, not {r}")
    check(np.abs(storage.getNode("T").mat().ravel() - t).max() < 1e-9, f"T is {storage.getNode('T').mat()}")
    print("opencv.yaml: camera matrices, distortion, R and T as the calibration holds them")

    # Points of the cloud made with the calibration's camera land on their pixels again.
    depth = cv2.imread(os.path.join(directory, "depth.tif"), cv2.IMREAD_UNCHANGED)
    check(depth is not None and depth.dtype == np.uint16, "OpenCV cannot read depth.tif as 16-bit")
    rows, columns = np.nonzero(depth)  # row-major order, as the cloud lists its points
    points = read_binary_ply(np, os.path.join(directory, "calibrated.ply"))
    check(len(points) == len(rows), f"{len(points)} points for {len(rows)} pixels with depth")
    projected, _ = cv2.projectPoints(points, np.zeros(3), np.zeros(3), k, None)
    projected = projected.reshape(-1, 2)
    error = np.abs(projected - np.stack([columns, rows], axis=1)).max()
    check(error <= 1e-3, f"projected points miss their pixels by up to {error} pixels")
    print(f"calibrated.ply: {len(points)} points project onto their pixels within {error:.2e} pixels")


def check_yaml(directory, fixture):
    np = need("numpy")
    cv2 = need("cv2")
    yaml = need("yaml")
    first, second = fixture["calibration"]["sensors"]
    with open(os.path.join(directory, "ros.yaml")) as text:
        ros = yaml.safe_load(text)
    keys = {"image_width", "image_height", "camera_name", "camera_matrix", "distortion_model",
            "distortion_coefficients", "rectification_matrix", "projection_matrix"}
    check(set(ros) == keys, f"ROS keys are {sorted(ros)}")
    check(ros["image_width"] == first["width"] and ros["image_height"] == first["height"], "ROS image size")
    check(ros["camera_name"] == "sensor_0", f"camera_name is {ros['camera_name']}")
    k = camera_matrix(np, first)
    check(ros["camera_matrix"] == {"rows": 3, "cols": 3, "data": k.ravel().tolist()}, "ROS camera_matrix")
    check(ros["distortion_model"] == "plumb_bob", "ROS distortion_model")
    check(ros["distortion_coefficients"]["data"] == first["kc"], "ROS distortion_coefficients")
    # Sensor 0 has a partner: R and P are those of the rectified pair as OpenCV computes them, the left
    # camera first (its P has Tx = 0; the right one's is negative, in metres).
    r, t = expected_relation(cv2, np, fixture)
    size = (first["width"], first["height"])
    k_second = camera_matrix(np, second)
    d_first, d_second = np.array(first["kc"]), np.array(second["kc"])
    rect = cv2.stereoRectify(k, d_first, k_second, d_second, size, r, t.reshape(3, 1))
    if rect[3][0, 3] < 0 or rect[3][1, 3] < 0:
        expected_r, expected_p = rect[0], rect[2]
    else:
        rect = cv2.stereoRectify(k_second, d_second, k, d_first, size, r.T, (-r.T @ t).reshape(3, 1))
        expected_r, expected_p = rect[1], rect[3]
    expected_p = expected_p.copy()
    expected_p[:, 3] /= 1000.0
    rectification = np.array(ros["rectification_matrix"]["data"]).reshape(3, 3)
    projection = np.array(ros["projection_matrix"]["data"]).reshape(3, 4)
    check(np.abs(rectification - expected_r).max() < 1e-12, f"ROS rectification_matrix is {rectification}")
    check(np.abs(projection - expected_p).max() < 1e-9, f"ROS projection_matrix is {projection}, not {expected_p}")
    print("ros.yaml: every camera_info key with the calibration's values, R and P as cv2.stereoRectify gives")

    with open(os.path.join(directory, "kalibr.yaml")) as text:
        chain = yaml.safe_load(text)
    check(sorted(chain) == ["cam0", "cam1"], f"Kalibr cameras are {sorted(chain)}")
    for name, sensor in (("cam0", first), ("cam1", second)):
        camera = chain[name]
        check(camera["camera_model"] == "pinhole" and camera["distortion_model"] == "radtan", f"{name} models")
        check(camera["intrinsics"] == [sensor["fc"][0], sensor["fc"][1], sensor["cc"][0], sensor["cc"][1]],
              f"{name} intrinsics are {camera['intrinsics']}")
        check(camera["distortion_coeffs"] == sensor["kc"][:4], f"{name} distortion_coeffs")
        check(camera["resolution"] == [sensor["width"], sensor["height"]], f"{name} resolution")
    r, t = expected_relation(cv2, np, fixture)
    transform = np.array(chain["cam1"]["T_cn_cnm1"])
    check(transform.shape == (4, 4), "T_cn_cnm1 is not 4 x 4")
    check(np.abs(transform[:3, :3] - r).max() < 1e-12, "T_cn_cnm1 rotation")
    check(np.abs(transform[:3, 3] - t / 1000.0).max() < 1e-12, "T_cn_cnm1 translation (metres)")
    check(transform[3].tolist() == [0.0, 0.0, 0.0, 1.0], "T_cn_cnm1 last row")
    print("kalibr.yaml: cam0 and cam1 with the calibration's values and their transform in metres")


def check_recinfo(directory, fixture):
    with open(os.path.join(directory, "recinfo.json")) as text:
        info = json.load(text)
    plan = fixture["recording"]
    check(info["stated_fps"] == plan["stated_fps"], f"stated rate {info['stated_fps']}")
    depth = [stream for stream in info["streams"] if stream["sensor"] == "depth-sensor"]
    check(len(depth) == 1, "no single depth stream")
    depth = depth[0]
    missing = [index for first, last in depth["gaps"] for index in range(first, last + 1)]
    check(missing == plan["dropped"], f"missing frames {missing}, dropped {plan['dropped']}")
    check(depth["frames"] == plan["last_index"] - plan["first_index"] + 1 - len(plan["dropped"]), "frame count")
    period = plan["period_ticks"] / 1e6
    check(abs(depth["rate_fps"] - 1.0 / period) < 1e-6, f"rate {depth['rate_fps']}, {1.0 / period} expected")
    check(abs(depth["interval_median_s"] - period) < 1e-12, f"median interval {depth['interval_median_s']}")
    print(f"recinfo.json: dropped {missing}, {depth['rate_fps']:.3f} frames/s")


def check_png16(directory, fixture):
    cv2 = need("cv2")
    np = need("numpy")
    for item in fixture["grey16"]:
        path = os.path.join(directory, item["png"])
        picture = cv2.imread(path, cv2.IMREAD_UNCHANGED)
        check(picture is not None, f"{item['png']}: OpenCV cannot read it")
        check(picture.dtype == np.uint16, f"{item['png']}: {picture.dtype}, not 16-bit")
        check(picture.shape == (item["height"], item["width"]), f"{item['png']}: shape {picture.shape}")
        if "values" in item:
            expected = np.array(item["values"], dtype=np.uint16).reshape(item["height"], item["width"])
        else:
            expected = depth_pattern(np, item)[0].astype(np.uint16)
        wrong = np.argwhere(picture != expected)
        check(len(wrong) == 0, f"{item['png']}: {len(wrong)} values differ, first at (row, column) "
              f"{wrong[:1].tolist()}: {picture[tuple(wrong[0])] if len(wrong) else ''}")
        print(f"{item['png']}: {item['width']} x {item['height']} 16-bit grey values as written")


CHECKS = {"open3d": check_open3d, "opencv": check_opencv, "yaml": check_yaml, "recinfo": check_recinfo,
          "png16": check_png16}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in CHECKS:
        print(__doc__)
        sys.exit(2)
    with open(os.path.join(sys.argv[2], "fixture.json")) as fixture_text:
        CHECKS[sys.argv[1]](sys.argv[2], json.load(fixture_text))
