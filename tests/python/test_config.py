"""INI documents and register scripts."""
import pytest

import tovcommon
from tovcommon import RegisterType


def test_ini_values_and_number_lists(scratch):
    (scratch / "params.ini").write_text("[Sensor]\nWidth=1280\nIds=1,2;3:-1\nBad=1,x\n")
    ini = tovcommon.IniFile()
    ini.load(scratch / "params.ini")

    assert ini.get("Sensor.Width") == "1280"
    assert ini.get("Sensor", "Width") == "1280"
    assert ini.get("Sensor.Missing") == ""
    assert ini.get_numbers("Sensor.Ids") == [1, 2, 3, 4294967295]
    with pytest.raises(ValueError, match="at most 2"):
        ini.get_numbers("Sensor.Ids", max_items=2)
    with pytest.raises(ValueError):
        ini.get_numbers("Sensor.Bad")
    with pytest.raises(ValueError, match="'.'"):
        ini.set("Sen.sor", "Key", "1")

    ini.set("Other", "Key", "value")
    ini.save(scratch / "copy.ini")
    copy = tovcommon.IniFile()
    copy.load(scratch / "copy.ini")
    assert copy.get("Other.Key") == "value" and copy.get("Sensor.Width") == "1280"


def test_ini_errors(scratch):
    with pytest.raises(FileNotFoundError):
        tovcommon.IniFile().load(scratch / "missing.ini")
    with pytest.raises(FileNotFoundError):
        tovcommon.IniFile().save(scratch / "no" / "x.ini")
    nested = tovcommon.IniFile()
    nested.set("A.B.C", "too deep")
    with pytest.raises(ValueError, match="INI"):
        nested.save(scratch / "nested.ini")


# Seven lines that the INI reader refuses: section A comes twice.
REPEATED_SECTION = "; camera\n[A]\nx=1\ny=2\n\n[A]\nz=3\n"


@pytest.mark.parametrize(
    "text, reason",
    [
        (REPEATED_SECTION, "duplicate section name \\(line 6\\)"),
        ("[A]\nx=1\nx=2\n", "duplicate key name \\(line 3\\)"),
        ("[A]\nx\n", "'=' character not found in line \\(line 2\\)"),
    ],
)
def test_ini_load_refuses_what_it_cannot_read_faithfully(scratch, text, reason):
    path = scratch / "refused.ini"
    path.write_text(text)
    ini = tovcommon.IniFile()
    ini.set("Held", "key", "1")
    with pytest.raises(ValueError, match=reason):
        ini.load(path)
    # The document keeps what it held, and the file what it had.
    assert ini.get("Held.key") == "1"
    with pytest.raises(ValueError):
        tovcommon.IniFile.set_in_file(path, "A.x", "5")
    assert path.read_text() == text


def test_ini_set_in_file_changes_only_its_line(scratch):
    path = scratch / "camera.ini"
    path.write_text("; camera\n[Camera]\n# gain in dB\nGain = 4\n\n[Other]\nGain = 9\n")
    path.chmod(0o600)
    tovcommon.IniFile.set_in_file(path, "Camera.Gain", "6")
    tovcommon.IniFile.set_in_file(path, "Camera.Mode", "fast")
    assert path.read_text() == (
        "; camera\n[Camera]\n# gain in dB\nGain = 6\nMode = fast\n\n[Other]\nGain = 9\n"
    )
    assert path.stat().st_mode & 0o777 == 0o600
    with pytest.raises(ValueError, match="SECTION.KEY"):
        tovcommon.IniFile.set_in_file(path, "A.B.C", "1")
    with pytest.raises(FileNotFoundError):
        tovcommon.IniFile.set_in_file(scratch / "no" / "x.ini", "A.x", "1")


def register(kind, **fields):
    record = tovcommon.RegisterRecord()
    record.register_type = kind
    for name, value in fields.items():
        setattr(record, name, value)
    return record


def test_register_script_round_trip(scratch):
    records = [
        register(RegisterType.REG, address=0x104, data=1),
        register(RegisterType.REG, address=0x108, mask=0xFF00, data=0x120, group=2),
        register(RegisterType.I2C, i2c_bus=0, i2c_write=True, i2c_slave_address=0x20, address_size=2,
                 address=0x3000, data_size=1, data=0x12),
        register(RegisterType.WAIT, data=50),
    ]
    tovcommon.write_ireg(scratch / "config.ireg", records, video_size=(1280, 800), depth_size=(640, 400),
                         shift_y=2)

    script = tovcommon.read_ireg(scratch / "config.ireg")
    assert script.records == records
    assert (script.video_size, script.depth_size, script.image_format, script.shift_y) == ((1280, 800),
                                                                                          (640, 400), 1, 2)
    assert tovcommon.read_ireg(scratch / "config.ireg", group=5).records[0].group == 5


def test_register_script_errors(scratch):
    with pytest.raises(FileNotFoundError):
        tovcommon.read_ireg(scratch / "missing.ireg")
    (scratch / "bad.ireg").write_text("REG zz = 0x1\n")
    with pytest.raises(ValueError, match="bad.ireg"):
        tovcommon.read_ireg(scratch / "bad.ireg")
