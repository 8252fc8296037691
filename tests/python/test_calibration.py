"""The calibration model: building it from Python, saving and loading through the library, defaults,
re-indexing, folder merges and the errors of bad documents."""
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
