"""Point clouds of depth frames and a calibration's sensor exported for other camera tools, from Python."""
import numpy
import pytest
import yaml

import tovcommon
from tovcommon import FrameFormat

FX, FY, CX, CY = 500.0, 400.0, 3.0, 2.0


def write_depth(path, depth, **metadata):
    meta = tovcommon.FrameMetadata(OpticalFocalLenLeft=(FX, FY), OpticalCenterLeft=(CX, CY), DepthScale=1000,
                                   **metadata)
    return tovcommon.write_frame(path, depth, FrameFormat.DEPTH, meta)


def test_points_follow_the_pinhole_model_and_skip_empty_pixels(scratch):
    depth = numpy.arange(1, 49, dtype=numpy.uint16).reshape(6, 8) * 100
    depth[0, 0] = 0
    frame = write_depth(scratch / "depth.tif", depth)
    colours = numpy.random.default_rng(1).integers(0, 255, (6, 8, 3), dtype=numpy.uint8)
    colour = tovcommon.write_frame(scratch / "colour.tif", colours, FrameFormat.RGB)

    points, pixels, rgb = tovcommon.point_cloud(frame, colour=colour, ply=scratch / "cloud.ply")

    assert (points.dtype, points.shape, pixels.tolist()) == (numpy.float32, (47, 3), list(range(1, 48)))
    rows, columns = numpy.divmod(pixels, 8)
    z = depth[rows, columns] / 1000.0
    numpy.testing.assert_allclose(points, numpy.stack([(columns - CX) * z / FX, (rows - CY) * z / FY, z], 1), rtol=1e-6)
    numpy.testing.assert_array_equal(rgb, colours[rows, columns])
    header = (scratch / "cloud.ply").read_bytes().split(b"end_header\n")[0].decode()
    assert "element vertex 47" in header and "property uchar red" in header


def test_point_cloud_errors_name_what_is_wrong(scratch):
    bare = tovcommon.write_frame(scratch / "bare.tif", numpy.ones((4, 4), numpy.uint16), FrameFormat.DEPTH)
    with pytest.raises(ValueError, match="OpticalFocalLenLeft"):
        tovcommon.point_cloud(bare)
    with pytest.raises(FileNotFoundError):
        tovcommon.point_cloud(scratch / "missing.tif")
    frame = write_depth(scratch / "depth.tif", numpy.ones((4, 4), numpy.uint16))
    with pytest.raises(ValueError, match="PLY encoding must be"):
        tovcommon.point_cloud(frame, ply=scratch / "x.ply", encoding="utf8")
    assert not (scratch / "x.ply").exists()


def calibration():
    value = tovcommon.Calibration()
    sensor = tovcommon.Sensor()
    camera = sensor.real
    camera.valid, camera.hor_res, camera.ver_res = True, 1280, 800
    camera.intrinsic.valid = True
    camera.intrinsic.fc, camera.intrinsic.cc = (640.0, 641.0), (630.0, 400.0)
    camera.intrinsic.kc = [0.1, -0.02, 0.001, 0.002, 0.0]
    value.sensors[1] = sensor
    return value


def test_calibration_exports_for_other_tools(scratch):
    text = tovcommon.export_calibration(calibration(), "ros")
    document = yaml.safe_load(text)
    assert document["camera_matrix"]["data"][:3] == [640.0, 0.0, 630.0]
    assert document["distortion_model"] == "plumb_bob"

    written = tovcommon.write_calibration_export(scratch / "camera.json", calibration(), "json", sensor=1)
    assert (scratch / "camera.json").read_text() == written

    with pytest.raises(ValueError, match="opencv"):
        tovcommon.export_calibration(calibration(), "matlab")
    with pytest.raises(ValueError, match="7"):
        tovcommon.export_calibration(calibration(), "ros", sensor=7)
    with pytest.raises(FileNotFoundError):
        tovcommon.write_calibration_export(scratch / "no" / "camera.json", calibration(), "json")
