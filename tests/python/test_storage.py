"""The two stores and the recording metadata kept in them."""
import pytest

import tovcommon
from tovcommon import StorageType


def test_xml_store_round_trip(scratch):
    store = tovcommon.Store(StorageType.XML, scratch, "settings")
    assert not store.loaded
    store.add_table("Camera")
    store.select_table("Camera")
    store.set("Name", "left <ir> & \"quoted\"")
    store.set_uint("Gain", 4294967295)
    store.commit()

    again = tovcommon.Store(StorageType.XML, scratch, "settings")
    assert again.loaded
    again.select_table("Camera")
    assert again.get("Name") == "left <ir> & \"quoted\""
    assert again.get_uint("Gain") == 4294967295
    assert again.get("Missing", "fallback") == "fallback"
    with pytest.raises(KeyError):
        again.select_table("NoSuchTable")
    with pytest.raises(TypeError, match="records"):
        again.records()


def test_folder_store_reads_table_files(scratch):
    (scratch / "General.txt").write_text("SensorID=S-1\nFPS=30\n# comment\nName,with comma\n")
    store = tovcommon.Store(StorageType.FILE_SYSTEM, scratch, "General.txt")
    assert store.loaded
    assert store.records() == [("SensorID", "S-1"), ("FPS", "30"), ("Name", "with comma")]
    assert store.get_uint("FPS") == 30
    assert store.get_uint("SensorID", default=-1) == -1
    with pytest.raises(ValueError):
        store.add_table("Other")  # folder stores cannot create tables
    assert store.folder == scratch


def test_recording_metadata_round_trips_through_an_xml_store(scratch):
    metadata = tovcommon.RecordingMetadata()
    metadata.sensor_id, metadata.sensor_name, metadata.sw_version = "S-9", "cam", "4.36"
    metadata.fps, metadata.revision = 60, 7
    metadata.resolution = tovcommon.Resolution.ALTERNATE
    metadata.device_data, metadata.config_ireg = "device", "REG 0x00000104 = 0x00000001\n"
    metadata.save(tovcommon.Store(StorageType.XML, scratch, "recording"), now=0)

    loaded = tovcommon.RecordingMetadata()
    loaded.load(tovcommon.Store(StorageType.XML, scratch, "recording"))
    assert loaded.to_dict() == metadata.to_dict()
    assert loaded.resolution is tovcommon.Resolution.ALTERNATE
    assert len(loaded.date) == 10 and len(loaded.time) == 8


def test_recording_metadata_errors(scratch):
    with pytest.raises(ValueError, match="missing"):
        tovcommon.RecordingMetadata().load(tovcommon.Store(StorageType.XML, scratch, "empty"))
    store = tovcommon.Store(StorageType.XML, scratch / "no-folder", "recording")
    with pytest.raises(FileNotFoundError):
        tovcommon.RecordingMetadata().save(store)
    folder_store = tovcommon.Store(StorageType.FILE_SYSTEM, scratch, "")
    with pytest.raises(ValueError, match="table files"):
        tovcommon.RecordingMetadata().save(folder_store)
    assert not (scratch / "General").exists()
