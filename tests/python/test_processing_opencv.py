"""Lens models, maps and registration against OpenCV (Debian's python3-opencv with the contrib rgbd module)
on the same cameras: every distortion model the calibration export names."""
import numpy as np
import pytest

import tovcommon

cv2 = pytest.importorskip("cv2")

WIDTH, HEIGHT = 1280, 800

# kc as the calibration holds it: none, radial-tangential with 4 and 5 coefficients, rational with 8.
MODELS = {
    "none": [],
    "radtan4": [-0.11, 0.045, 0.0009, -0.0006],
    "radtan5": [-0.16, 0.09, 0.001, -0.0005, -0.03],
    "rational8": [0.5, 0.1, 0.0007, -0.0004, 0.005, 0.9, 0.2, 0.01],
}
PARTNER_KC = [-0.14, 0.07, -0.0008, 0.0004, -0.02]


def sensor(fc, cc, kc, om=(0.0, 0.0, 0.0), t=(0.0, 0.0, 0.0), size=(WIDTH, HEIGHT)):
    record = tovcommon.Sensor()
    camera = record.real
    camera.valid = True
    intrinsic = camera.intrinsic
    intrinsic.valid = True
    intrinsic.fc = list(fc)
    intrinsic.cc = list(cc)
    intrinsic.kc = list(kc)
    camera.intrinsic = intrinsic
    extrinsic = camera.extrinsic
    extrinsic.valid = True
    extrinsic.om = list(om)
    extrinsic.t = list(t)
    camera.extrinsic = extrinsic
    camera.hor_res, camera.ver_res = size
    record.real = camera
    return record


def stereo_calibration(kc):
    """Sensor 0 with the lens under test, sensor 1 a partner 50 mm to its right, slightly turned."""
    calibration = tovcommon.Calibration()
    calibration.sensors[0] = sensor((640.5, 641.25), (639.1, 401.3), kc)
    calibration.sensors[1] = sensor((642.0, 640.3), (641.7, 398.2), PARTNER_KC, om=(0.004, -0.01, 0.003),
                                    t=(-50.1, 0.2, 0.4))
    calibration.baselines[(0, 1)] = 50.1
    return calibration


def opencv_camera(calibration, index):
    model = tovcommon.camera_model(calibration, index)
    return model["camera_matrix"], model["distortion_coefficients"]


def pose(om, t):
    return cv2.Rodrigues(np.array(om, dtype=np.float64))[0], np.array(t, dtype=np.float64)


@pytest.mark.parametrize("model", MODELS)
def test_projection_equals_project_points(model):
    calibration = stereo_calibration(MODELS[model])
    k, d = opencv_camera(calibration, 0)
    points = np.random.default_rng(7).uniform([-1.2, -0.8, 0.6], [1.2, 0.8, 4.0], (2000, 3))
    expected, _ = cv2.projectPoints(points, np.zeros(3), np.zeros(3), k, d)
    ours = tovcommon.project_points(calibration, 0, points)
    assert np.abs(ours - expected[:, 0]).max() < 0.01


@pytest.mark.parametrize("model", MODELS)
def test_deprojection_with_five_steps_equals_undistort_points(model):
    calibration = stereo_calibration(MODELS[model])
    k, d = opencv_camera(calibration, 0)
    pixels = np.random.default_rng(8).uniform([0, 0], [WIDTH - 1, HEIGHT - 1], (2000, 2))
    expected = cv2.undistortPoints(pixels.reshape(-1, 1, 2), k, d)[:, 0]
    ours = tovcommon.deproject_pixels(calibration, 0, pixels, iterations=5)
    # 0.01 px at the focal length: normalised units are pixels / fx.
    assert np.abs(ours - expected).max() * 640 < 0.01


@pytest.mark.parametrize("model", MODELS)
def test_deprojection_converged_inverts_projection(model):
    calibration = stereo_calibration(MODELS[model])
    pixels = np.random.default_rng(9).uniform([100, 80], [WIDTH - 100, HEIGHT - 80], (2000, 2))
    rays = tovcommon.deproject_pixels(calibration, 0, pixels)
    back = tovcommon.project_points(calibration, 0, np.column_stack([rays, np.ones(len(rays))]))
    assert np.abs(back - pixels).max() < 0.01


@pytest.mark.parametrize("model", MODELS)
@pytest.mark.parametrize("out_size", [(WIDTH, HEIGHT), (640, 400)])
def test_undistortion_map_equals_init_undistort_rectify_map(model, out_size):
    calibration = stereo_calibration(MODELS[model])
    k, d = opencv_camera(calibration, 0)
    map_x, map_y, new_k = tovcommon.undistortion_map(calibration, 0, WIDTH, HEIGHT, *out_size)
    assert map_x.shape == (out_size[1], out_size[0])
    # The new camera is the old one without distortion, scaled to the output size.
    scale = out_size[0] / WIDTH
    assert new_k[0, 0] == pytest.approx(k[0, 0] * scale)
    assert new_k[0, 2] == pytest.approx((k[0, 2] + 0.5) * scale - 0.5)
    expected_x, expected_y = cv2.initUndistortRectifyMap(k, d, None, new_k, out_size, cv2.CV_32FC1)
    assert np.abs(map_x - expected_x).max() < 0.01
    assert np.abs(map_y - expected_y).max() < 0.01


@pytest.mark.parametrize("model", MODELS)
def test_rectification_equals_stereo_rectify(model):
    calibration = stereo_calibration(MODELS[model])
    k1, d1 = opencv_camera(calibration, 0)
    k2, d2 = opencv_camera(calibration, 1)
    rotation, translation = pose((0.004, -0.01, 0.003), (-50.1, 0.2, 0.4))
    r1, r2, p1, p2, q, _, _ = cv2.stereoRectify(k1, d1, k2, d2, (WIDTH, HEIGHT), rotation, translation)
    ours = tovcommon.stereo_rectify(calibration, 0, 1, WIDTH, HEIGHT)
    assert np.abs(ours["R1"] - r1).max() < 1e-9
    assert np.abs(ours["R2"] - r2).max() < 1e-9
    # Pixel quantities (focal length, centres, f * baseline / f) within 0.01 px.
    assert np.abs(ours["P1"] - p1).max() < 0.01
    assert np.abs(ours["P2"][:, :3] - p2[:, :3]).max() < 0.01
    assert ours["P2"][0, 3] / ours["P2"][0, 0] == pytest.approx(p2[0, 3] / p2[0, 0], abs=1e-6)
    assert np.abs(ours["Q"] - q).max() < 0.01
    for index, (k, d, r, p) in enumerate([(k1, d1, r1, p1), (k2, d2, r2, p2)]):
        map_x, map_y, new_k = tovcommon.rectification_map(calibration, index, 1 - index, WIDTH, HEIGHT)
        assert np.abs(new_k - p[:, :3]).max() < 0.01
        expected_x, expected_y = cv2.initUndistortRectifyMap(k, d, r, p, (WIDTH, HEIGHT), cv2.CV_32FC1)
        assert np.abs(map_x - expected_x).max() < 0.01
        assert np.abs(map_y - expected_y).max() < 0.01


def test_nearest_undistortion_equals_remap_with_the_same_map():
    calibration = stereo_calibration(MODELS["rational8"])
    rng = np.random.default_rng(10)
    depth = rng.integers(0, 65535, (HEIGHT, WIDTH), dtype=np.uint16)
    ours, _ = tovcommon.undistort(depth, calibration, 0)
    map_x, map_y, _ = tovcommon.undistortion_map(calibration, 0, WIDTH, HEIGHT)
    expected = cv2.remap(depth, map_x, map_y, cv2.INTER_NEAREST, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    assert np.array_equal(ours, expected)


def test_bilinear_undistortion_agrees_with_remap():
    calibration = stereo_calibration(MODELS["radtan5"])
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH]
    waves = [128 + 100 * np.sin(xx / 40.0), 128 + 100 * np.cos(yy / 25.0), 128 + 100 * np.sin((xx + yy) / 60.0)]
    colour = np.rint(np.stack(waves, axis=-1)).astype(np.uint8)
    ours, _ = tovcommon.undistort(colour, calibration, 0, interpolation="bilinear")
    map_x, map_y, _ = tovcommon.undistortion_map(calibration, 0, WIDTH, HEIGHT)
    expected = cv2.remap(colour, map_x, map_y, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    # OpenCV weighs in 32nds of a pixel and the library in 128ths: on gradients of up to 4 levels per pixel
    # that moves a result by at most one level. Compared where all four neighbours lie inside the source
    # (OpenCV blends the border with black, the library leaves such pixels black).
    inside = (map_x >= 0) & (map_x <= WIDTH - 1) & (map_y >= 0) & (map_y <= HEIGHT - 1)
    assert inside.mean() > 0.8
    assert np.abs(ours.astype(int) - expected.astype(int))[inside].max() <= 1
    assert (ours[~inside] == 0).all()


def registration_scene():
    """A depth camera and a colour camera 15 mm apart with a distorted lens; a wavy wall with a box in front."""
    calibration = tovcommon.Calibration()
    calibration.sensors[0] = sensor((640.5, 641.2), (639.1, 401.3), [])
    calibration.sensors[2] = sensor((905.0, 903.5), (641.7, 398.2), [0.12, -0.25, 0.0008, -0.0004, 0.1],
                                    om=(0.004, -0.01, 0.003), t=(-15.1, 0.2, 0.4), size=(1280, 800))
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH]
    depth = (800 + 0.6 * xx + 0.3 * yy + 150 * np.sin(xx / 37.0) * np.cos(yy / 23.0)).astype(np.uint16)
    depth[200:400, 300:500] = 450
    depth[np.random.default_rng(3).random(depth.shape) < 0.05] = 0
    return calibration, depth


def register_depth_opencv(calibration, depth, splat=False):
    k_depth, _ = opencv_camera(calibration, 0)
    k_colour, d_colour = opencv_camera(calibration, 2)
    rotation, translation = pose((0.004, -0.01, 0.003), (-15.1, 0.2, 0.4))
    rt = np.eye(4)
    rt[:3, :3] = rotation
    rt[:3, 3] = translation / 1000.0
    return cv2.rgbd.registerDepth(k_depth, k_colour, d_colour, rt, depth, (1280, 800), depthDilation=splat)


def test_registration_agrees_with_register_depth():
    calibration, depth = registration_scene()
    expected = register_depth_opencv(calibration, depth)
    ours = tovcommon.register_depth(depth, calibration, 0, 2, (1280, 800))
    valid = (expected > 0) | (ours > 0)
    agree = valid & (np.abs(expected.astype(int) - ours.astype(int)) <= 1)
    assert valid.sum() > 400000
    assert agree.sum() / valid.sum() >= 0.995


def test_splat_fills_the_holes_and_keeps_the_nearest_surface():
    calibration, depth = registration_scene()
    plain = tovcommon.register_depth(depth, calibration, 0, 2, (1280, 800))
    splat = tovcommon.register_depth(depth, calibration, 0, 2, (1280, 800), splat=True)
    inner = (slice(100, 700), slice(100, 1180))
    assert (splat[inner] == 0).mean() < (plain[inner] == 0).mean() / 5
    # No pixel gets a farther value than the nearest point landing on it.
    both = (plain > 0) & (splat > 0)
    assert (splat[both] <= plain[both]).all()
    # The box (450 mm in front of a wall beyond 750 mm) grows by at most a pixel on each side.
    box_plain, box_splat = (plain > 0) & (plain < 600), (splat > 0) & (splat < 600)
    rows, columns = np.nonzero(box_plain)
    grown = np.zeros_like(box_plain)
    grown[rows.min() - 1:rows.max() + 2, columns.min() - 1:columns.max() + 2] = True
    assert box_splat.sum() > box_plain.sum() and not (box_splat & ~grown).any()


def test_colour_to_depth_samples_where_each_point_projects():
    calibration, depth = registration_scene()
    yy, xx = np.mgrid[0:800, 0:1280]
    colour = np.stack([xx % 256, yy % 256, (xx // 256) * 16 + yy // 256], axis=-1).astype(np.uint8)
    coloured = tovcommon.colour_to_depth(colour, depth, calibration, 0, 2)
    assert coloured.shape == (HEIGHT, WIDTH, 3)
    # The colour camera's pixel of each depth point, from the depth camera's rays and the pose.
    v, u = np.nonzero(depth)
    z = depth[v, u].astype(np.float64)
    rays = tovcommon.deproject_pixels(calibration, 0, np.column_stack([u, v]).astype(np.float64))
    points = np.column_stack([rays * z[:, None], z])
    rotation, translation = pose((0.004, -0.01, 0.003), (-15.1, 0.2, 0.4))
    pixels = tovcommon.project_points(calibration, 2, points @ rotation.T + translation)
    column, row = np.rint(pixels[:, 0]).astype(int), np.rint(pixels[:, 1]).astype(int)
    inside = (column >= 0) & (column < 1280) & (row >= 0) & (row < 800)
    sampled = coloured[v[inside], u[inside]].astype(int)
    code = sampled[:, 0] + 256 * (sampled[:, 2] // 16)
    assert inside.mean() > 0.4
    # Positions that round the other way in float give the neighbour: allow one column or row in a thousand.
    assert (np.abs(code - column[inside]) <= 1).all()
    assert (np.abs(code - column[inside]) == 0).mean() > 0.999
    assert (coloured[depth == 0] == 0).all()


def test_depth_disparity_round_trips_are_exact():
    depth = np.arange(1, 65536, dtype=np.uint16)
    scale = dict(fx=641.25, baseline_m=0.0501, depth_unit=0.0001)
    pixels = tovcommon.depth_to_disparity_pixels(depth, **scale)
    assert np.array_equal(tovcommon.disparity_pixels_to_depth(pixels, **scale), depth)
    sub_pixel = dict(fx=641.25, baseline_m=0.0501, disparity_offset=3, disparity_unit=1 / 32)
    metres = tovcommon.disparity_to_metres(depth, **sub_pixel)
    assert np.array_equal(tovcommon.metres_to_disparity(metres, **sub_pixel), depth)
    assert tovcommon.depth_to_metres(np.array([0, 1500], np.uint16)).tolist() == [0.0, 1.5]


def test_bad_inputs_raise_value_error():
    calibration = stereo_calibration([0.1, 0.2, 0.3])
    with pytest.raises(ValueError, match="3 distortion coefficients"):
        tovcommon.camera_model(calibration, 0)
    calibration = stereo_calibration([])
    with pytest.raises(ValueError, match="no sensor 7"):
        tovcommon.undistortion_map(calibration, 7, WIDTH, HEIGHT)
    with pytest.raises(ValueError, match="larger than an image may be"):
        tovcommon.undistortion_map(calibration, 0, WIDTH, HEIGHT, 100000, 100000)
    with pytest.raises(ValueError, match="depth_unit|metres"):
        tovcommon.depth_to_metres(np.ones(3, np.uint16), depth_unit=-1.0)
    with pytest.raises(ValueError, match="interpolation"):
        tovcommon.undistort(np.zeros((HEIGHT, WIDTH), np.uint16), calibration, 0, interpolation="cubic")
