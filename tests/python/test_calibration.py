"""The calibration model: building it from Python, saving and loading through the library, defaults,
re-indexing, folder merges and the errors of bad documents."""
import numpy as np
import pytest

import tovcommon


def make_sensor(kind, focal, offset):
    sensor = tovcommon.Sensor()
    sensor.type = kind
    camera = sensor.real
    camera.valid = True
    camera.intrinsic.valid = True
    camera.intrinsic.fc = (focal, focal + 0.5)
    camera.intrinsic.cc = (320.25, 240.75)
    camera.intrinsic.kc = [0.125, -0.0625, 0.0, 0.0, 0.5]
    camera.extrinsic.valid = True
    camera.extrinsic.t = (offset, 0.0, 1.5)
    camera.hor_res, camera.ver_res = 1280, 800
    camera.hor_pix_size, camera.ver_pix_size = 0.0030517578125, 0.0030517578125  # exact in single precision
    return sensor


def make_calibration():
    calibration = tovcommon.Calibration()
    calibration.version = "4.12"
    for index, (kind, focal) in enumerate([("IR", 640.0), ("IR", 641.0), ("RGB", 900.0), ("FE", 300.0),
                                           ("FE", 301.0)]):
        calibration.sensors[index] = make_sensor(kind, focal, 10.0 * index)
    calibration.baselines[(0, 1)] = 55.25
    accelerometer = calibration.imu.accelerometer
    accelerometer.valid = True
    accelerometer.bias = (0.5, -0.25, 0.125)
    accelerometer.scale = [[1, 0, 0], [0, 2, 0], [0, 0, 4]]
    calibration.imu.extrinsic_valid = True
    calibration.imu.extrinsic = [[1, 0, 0, 5], [0, 1, 0, 6], [0, 0, 1, 7], [0, 0, 0, 1]]
    return calibration


def test_save_and_load_keep_the_model(scratch):
    calibration = make_calibration()
    calibration.save(scratch)

    loaded = tovcommon.Calibration.load(scratch)
    assert loaded.to_dict() == calibration.to_dict()
    assert (scratch / "SystemParameters.yml").is_file()
    assert tovcommon.Calibration.from_yaml(calibration.to_yaml()).to_dict() == calibration.to_dict()


def test_model_objects_refer_to_the_calibration():
    calibration = make_calibration()
    calibration.sensors[2].real.intrinsic.fc = (1.0, 2.0)
    calibration.baselines[(3, 4)] = 12.5
    model = calibration.to_dict()
    assert model["sensors"][2]["real"]["intrinsic"]["fc"] == (1.0, 2.0)
    assert model["baselines"] == {(0, 1): 55.25, (3, 4): 12.5}
    assert model["imu"]["accelerometer"]["scale"] == ((1, 0, 0), (0, 2, 0), (0, 0, 4))
    assert list(calibration.sensors.keys()) == [0, 1, 2, 3, 4]
    with pytest.raises(ValueError, match="fc takes 2"):
        calibration.sensors[0].real.intrinsic.fc = (1.0, 2.0, 3.0)


def test_defaults_fill_the_sensors_their_baselines_do_not_name(scratch):
    loaded_folder = scratch / "device"
    loaded_folder.mkdir()
    make_calibration().save(loaded_folder)
    defaults = make_calibration()
    defaults.sensors[2].type = "RGB-default"
    defaults.sensors[0].type = "IR-default"  # named by the baseline (0, 1): not taken

    loaded = tovcommon.Calibration.load(loaded_folder, defaults=defaults)
    assert loaded.sensors[2].type == "RGB-default"
    assert loaded.sensors[0].type == "IR"


def test_reindex_moves_sensors_and_the_ir_baseline():
    calibration = make_calibration()
    calibration.reindex(ir_ids=(10, 11), rgb_id=12)
    assert list(calibration.sensors.keys()) == [10, 11, 12]  # FE sensors without ids are dropped
    assert calibration.sensors[12].type == "RGB"
    assert dict(calibration.baselines) == {(10, 11): 55.25}


def test_merge_takes_the_overlay_document_on_top_of_the_base(scratch):
    base, overlay, output = scratch / "base", scratch / "overlay", scratch / "output"
    base.mkdir()
    overlay.mkdir()
    make_calibration().save(base)
    (base / "table.bin").write_bytes(b"base")
    (base / "notes.txt").write_text("kept")
    recalibrated = make_calibration()
    recalibrated.sensors[2].real.intrinsic.fc = (905.0, 905.5)
    recalibrated.save(overlay)
    (overlay / "table.bin").write_bytes(b"overlay")

    tovcommon.merge_calibration_folders(base, overlay, output)
    assert tovcommon.Calibration.load(output).sensors[2].real.intrinsic.fc == (905.0, 905.5)
    assert (output / "table.bin").read_bytes() == b"overlay"
    assert (output / "notes.txt").read_text() == "kept"


@pytest.mark.parametrize(
    "document, error",
    [
        ("version: [1\n", "end of sequence"),  # YAML syntax error
        ("version: 1\nstereo: ~\n", "rejected"),  # no sensor
        ("version: 1\nimagers:\n  nounderscore: {}\nstereo: ~\n", "rejected"),
    ],
)
def test_bad_documents_raise_value_error(document, error, scratch):
    (scratch / "SystemParameters.yml").write_text(document)
    with pytest.raises(ValueError, match=error):
        tovcommon.Calibration.load(scratch)


def test_huge_documents_raise_value_error_unread(scratch):
    """A document far larger than memory (a hole in a sparse file) is refused from its size."""
    huge = scratch / "huge"
    huge.mkdir()
    document = huge / "SystemParameters.yml"
    with open(document, "wb") as out:
        out.write(b"version: 1\n# ")
        out.truncate(1 << 40)
    make_calibration().save(scratch)
    limit = f"{document} is larger than 4194304 bytes"
    for load in (
        lambda: tovcommon.Calibration.load(huge),
        lambda: tovcommon.Calibration.load_yaml(document),
        lambda: tovcommon.merge_calibration_folders(scratch, huge, scratch / "merged"),
    ):
        with pytest.raises(ValueError, match=limit):
            load()


def test_missing_document_and_unwritable_folder_raise_os_errors(scratch):
    with pytest.raises(FileNotFoundError) as missing:
        tovcommon.Calibration.load(scratch / "none")
    assert missing.value.filename.endswith("SystemParameters.yml")
    with pytest.raises(FileNotFoundError):
        make_calibration().save(scratch / "none")


# --- Interchange with other camera tools ------------------------------------------------------------------

def stereo_pair(offset, kc_first, kc_second, om_first=(0.01, -0.02, 0.003), om_second=(-0.005, 0.015, 0.0)):
    """Sensors 0 and 1 of make_calibration, the second moved by offset (millimetres) and both turned."""
    calibration = make_calibration()
    for index, kc, om in ((0, kc_first, om_first), (1, kc_second, om_second)):
        sensor = calibration.sensors[index]
        sensor.real.intrinsic.kc = kc
        sensor.real.extrinsic.om = om
        sensor.real.extrinsic.t = tuple(1.5 + i + (offset[i] if index == 1 else 0.0) for i in range(3))
        calibration.sensors[index] = sensor
    return calibration


def camera_matrix(sensor):
    intrinsic = sensor.real.intrinsic
    return np.array([[intrinsic.fc[0], intrinsic.alphac * intrinsic.fc[0], intrinsic.cc[0]],
                     [0.0, intrinsic.fc[1], intrinsic.cc[1]], [0.0, 0.0, 1.0]])


def relation(calibration, first, second):
    """R and T with X_second = R X_first + T, from the two extrinsic blocks."""
    import cv2
    r_first, _ = cv2.Rodrigues(np.array(calibration.sensors[first].real.extrinsic.om))
    r_second, _ = cv2.Rodrigues(np.array(calibration.sensors[second].real.extrinsic.om))
    rotation = r_second @ r_first.T
    t_first = np.array(calibration.sensors[first].real.extrinsic.t).reshape(3, 1)
    t_second = np.array(calibration.sensors[second].real.extrinsic.t).reshape(3, 1)
    return rotation, t_second - rotation @ t_first


def ros_matrices(text):
    import yaml
    document = yaml.safe_load(text)
    return (np.array(document["rectification_matrix"]["data"]).reshape(3, 3),
            np.array(document["projection_matrix"]["data"]).reshape(3, 4))


@pytest.mark.parametrize("offset, kc_first, kc_second, left", [
    # T = -10 mm along x: sensor 1 sits 10 mm along +x of sensor 0, which is the left camera
    ((-10.0, 0.3, 0.2), [-0.25, 0.07, 0.001, -0.0005, 0.01], [0.1, -0.02, 0.0, 0.0], 0),
    ((55.0, -1.0, 2.0), [0.1, -0.2, 0.001, 0.002, 0.3, 0.01, 0.02, 0.03], [], 1),
    # a vertical pair: sensor 1 is the upper camera
    ((0.5, 20.0, -0.25), [-0.1, 0.01, 0.0, 0.0, 0.0], [-0.12, 0.02, 0.0, 0.0, 0.001], 1),
])
def test_ros_export_of_a_pair_rectifies_as_opencv(scratch, offset, kc_first, kc_second, left):
    cv2 = pytest.importorskip("cv2")
    calibration = stereo_pair(offset, kc_first, kc_second)
    right = 1 - left
    rotation, translation = relation(calibration, left, right)
    expected = cv2.stereoRectify(camera_matrix(calibration.sensors[left]), np.array(kc_first if left == 0 else kc_second),
                                 camera_matrix(calibration.sensors[right]),
                                 np.array(kc_second if left == 0 else kc_first), (1280, 800), rotation, translation)
    r_left, p_left, r_right, p_right = expected[0], expected[2], expected[1], expected[3]
    for sensor, r_expected, p_expected in ((left, r_left, p_left), (right, r_right, p_right)):
        r_exported, p_exported = ros_matrices(calibration.export_text(sensor, "ros"))
        np.testing.assert_allclose(r_exported, r_expected, rtol=0, atol=1e-12)
        p_expected = p_expected.copy()
        p_expected[:, 3] /= 1000.0  # ROS reads Tx in metres
        np.testing.assert_allclose(p_exported, p_expected, rtol=1e-9, atol=1e-9)
    # The left camera's Tx is 0; the right one's is -fx' * baseline along the rectified axis.
    assert p_left[0, 3] == 0.0 and p_left[1, 3] == 0.0
    assert p_right[0, 3] < 0.0 or p_right[1, 3] < 0.0


def numbers(text):
    import re
    return [float(number) for number in re.findall(r"[-+]?[0-9]+\.[0-9]*(?:[eE][-+]?[0-9]+)?", text)]


@pytest.mark.parametrize("format, sensor, options", [
    ("opencv", 0, {}), ("json", 1, {}), ("kalibr", 0, {"drop_k3": True}), ("ros", 2, {}),
])
def test_exported_files_import_to_the_same_export(scratch, format, sensor, options):
    calibration = stereo_pair((-10.0, 0.3, 0.2), [0.1, -0.02, 0.0, 0.0, 0.0], [0.1, -0.02, 0.001, 0.0])
    text = calibration.export_text(sensor, format, **options)
    (scratch / "camera.txt").write_text(text)
    imported = tovcommon.import_calibration(scratch / "camera.txt", format, first_sensor=sensor,
                                            second_sensor=1 - sensor if sensor < 2 else -1)
    again = imported.export_text(sensor, format, **options)
    assert numbers(again) == pytest.approx(numbers(text), rel=1e-9, abs=1e-12)


def test_ros_pair_imports_from_two_files(scratch):
    calibration = stereo_pair((-10.0, 0.3, 0.2), [-0.25, 0.07, 0.001, -0.0005, 0.01], [0.1, -0.02, 0.0, 0.0])
    for sensor in (0, 1):
        (scratch / f"{sensor}.yaml").write_text(calibration.export_text(sensor, "ros", camera_name=f"cam{sensor}"))
    # sensor 0 is the left camera
    imported = tovcommon.import_calibration(scratch / "0.yaml", "ros", right=scratch / "1.yaml", first_sensor=0,
                                            second_sensor=1)
    assert list(imported.baselines.keys()) == [(0, 1)]
    for sensor in (0, 1):
        assert numbers(imported.export_text(sensor, "ros")) == pytest.approx(
            numbers(calibration.export_text(sensor, "ros")), rel=1e-9, abs=1e-12)


def test_kalibr_export_drops_k3_only_when_asked(scratch):
    calibration = make_calibration()
    with pytest.raises(ValueError, match="drop it explicitly"):
        calibration.export_text(0, "kalibr")
    with pytest.warns(UserWarning, match="k3 = 0.5 dropped"):
        text = calibration.export_text(0, "kalibr", drop_k3=True, topic="/left/image_raw")
    assert "rostopic: /left/image_raw\n" in text


def test_import_refuses_bad_files_with_value_error(scratch):
    (scratch / "bad.yml").write_text("camera_matrix: [[1, 2], [3, 4]]\n")
    with pytest.raises(ValueError, match="camera_matrix is 2 x 2, not 3 x 3"):
        tovcommon.import_calibration(scratch / "bad.yml", "opencv")
    with pytest.raises(FileNotFoundError):
        tovcommon.import_calibration(scratch / "missing.yml", "opencv")
    with pytest.raises(ValueError, match="ros format only"):
        tovcommon.import_calibration(scratch / "bad.yml", "kalibr", right=scratch / "bad.yml")
