"""The package as others use it: functions, classes and value objects pickle by reference to the
package's names (process pools and Dask workers receive them), arguments of the wrong type fail with one
line, and type checkers find the stubs."""
import concurrent.futures
import inspect
import pathlib
import pickle
import subprocess
import textwrap

import numpy
import pytest

import tovcommon

ROOT = pathlib.Path(__file__).resolve().parents[2]


def public_callables():
    for name in tovcommon.__all__:
        value = getattr(tovcommon, name)
        if inspect.isclass(value) and not issubclass(value, int):
            yield name, value
            for member_name in vars(value):
                member = getattr(value, member_name)
                if not member_name.startswith("_") and inspect.isroutine(member):
                    yield f"{name}.{member_name}", member
        elif callable(value):
            yield name, value


@pytest.mark.parametrize("name, value", list(public_callables()),
                         ids=lambda item: item if isinstance(item, str) else "")
def test_functions_and_classes_pickle_by_reference(name, value):
    assert pickle.loads(pickle.dumps(value)) is value
    assert f"{value.__module__}.{value.__qualname__}" == f"tovcommon.{name}"


def describe(value, depth=0):
    """Everything a value object shows through its attributes, as plain data, to compare two of them."""
    if isinstance(value, (str, bytes, int, float, bool, type(None), pathlib.PurePath)):
        return value
    if isinstance(value, (list, tuple)):
        return [describe(item, depth + 1) for item in value]
    if hasattr(value, "items") and callable(value.items):
        return {key: describe(item, depth + 1) for key, item in value.items()}
    if isinstance(value, numpy.ndarray):
        return value.tolist()
    assert depth < 8, f"{type(value).__name__} nests too deep to describe"
    names = [name for name in dir(type(value)) if isinstance(getattr(type(value), name, None), property)]
    assert names, f"{type(value).__name__} has no attributes to compare"
    return {name: describe(getattr(value, name), depth + 1) for name in names}


@pytest.fixture
def recording(scratch):
    folder = scratch / "recording"
    folder.mkdir()
    for index in (2, 0, 1, 4):
        meta = tovcommon.FrameMetadata(FrameIndex=index, Timestamp=1000 * index, SensorName="depth")
        tovcommon.write_frame(folder / "depth", numpy.full((6, 8), index, numpy.uint16), tovcommon.FrameFormat.DEPTH,
                              meta, index=index)
    return tovcommon.Recording(folder)


def calibration():
    value = tovcommon.Calibration()
    sensor = tovcommon.Sensor()
    sensor.type = "IR"
    sensor.real.valid, sensor.real.hor_res, sensor.real.ver_res = True, 1280, 800
    sensor.real.intrinsic.valid = True
    sensor.real.intrinsic.kc = [0.1, -0.02, 0.0, 0.001, 0.0]
    value.sensors[1] = sensor
    value.baselines[(0, 1)] = 50.5
    return value


def register_script(scratch):
    record = tovcommon.RegisterRecord()
    record.address, record.data = 0x104, 7
    tovcommon.write_ireg(scratch / "regs.ireg", [record], video_size=(640, 480))
    return tovcommon.read_ireg(scratch / "regs.ireg")


def ciif_header(scratch):
    tovcommon.write_ciif(scratch / "values.ciif", numpy.ones((3, 4), numpy.uint16), tovcommon.CiifFormat.RAW16)
    return tovcommon.read_ciif(scratch / "values.ciif")[1]


def recording_metadata():
    value = tovcommon.RecordingMetadata()
    value.sensor_id, value.fps, value.resolution = "SN-7", 30, tovcommon.Resolution.FULL
    return value


VALUES = {
    "FrameMetadata": lambda scratch, recording: tovcommon.FrameMetadata(FrameIndex=3, AnalogGain=(1.5, 2.0)),
    "FrameHeader": lambda scratch, recording: tovcommon.read_header(recording.frames[0].path),
    "Calibration": lambda scratch, recording: calibration(),
    "RecordingMetadata": lambda scratch, recording: recording_metadata(),
    "IregScript": lambda scratch, recording: register_script(scratch),
    "CiifHeader": lambda scratch, recording: ciif_header(scratch),
    "RecordingSummaryFrame": lambda scratch, recording: recording.frames[1],
    "RecordingSummaryStream": lambda scratch, recording: recording.streams[0],
    "StreamTiming": lambda scratch, recording: recording.timing(0),
    "Recording": lambda scratch, recording: recording,
    "RecordingSummary": lambda scratch, recording: tovcommon.RecordingSummary.scan(recording.folder),
}


@pytest.mark.parametrize("name", sorted(VALUES))
def test_value_objects_survive_a_pickle_round_trip(name, scratch, recording):
    value = VALUES[name](scratch, recording)
    assert type(value) is getattr(tovcommon, name)
    copy = pickle.loads(pickle.dumps(value))
    assert type(copy) is type(value)
    assert describe(copy) == describe(value)


def test_a_process_pool_maps_the_reader_itself(recording):
    paths = recording.frame_paths(0)
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        results = list(pool.map(tovcommon.read_frame, paths))
    assert [int(pixels[0, 0]) for pixels, _ in results] == [0, 1, 2, 4]
    assert [meta.FrameIndex for _, meta in results] == [0, 1, 2, 4]


DEPTH = numpy.zeros((4, 4), numpy.uint16)
ERRORS = [
    ("read_frame(5)", lambda: tovcommon.read_frame(5), TypeError, "read_frame(): arguments (int) do not match"),
    ("write_frame big-endian", lambda: tovcommon.write_frame("x", DEPTH.astype(">u2"), tovcommon.FrameFormat.DEPTH),
     TypeError, "byte order, not >u2"),
    ("write_frame int32", lambda: tovcommon.write_frame("x", DEPTH.astype(numpy.int32), tovcommon.FrameFormat.DEPTH),
     TypeError, "must have dtype uint16, not int32"),
    ("write_frame (0, 0)", lambda: tovcommon.write_frame("x", numpy.zeros((0, 0), numpy.uint16),
                                                         tovcommon.FrameFormat.DEPTH),
     ValueError, "at least one row and one column"),
    ("write_frame (0, 5)", lambda: tovcommon.write_frame("x", numpy.zeros((0, 5), numpy.uint16),
                                                         tovcommon.FrameFormat.DEPTH),
     ValueError, "at least one row and one column"),
    ("write_ciif (0, 0)", lambda: tovcommon.write_ciif("x.ciif", numpy.zeros((0, 0), numpy.uint16),
                                                        tovcommon.CiifFormat.RAW16),
     ValueError, "at least one row and one column"),
    ("write_frame rank", lambda: tovcommon.write_frame("x", numpy.zeros(4, numpy.uint16), tovcommon.FrameFormat.DEPTH),
     ValueError, "must have the shape (height, width)"),
    ("method", lambda: tovcommon.Calibration().reindex("a"), TypeError, "Calibration.reindex(): arguments (str)"),
    ("static method", lambda: tovcommon.Calibration.from_yaml(3), TypeError, "Calibration.from_yaml(): arguments"),
    ("constructor", lambda: tovcommon.Store(1), TypeError, "Store.__init__(): arguments (int) do not match"),
    ("keyword", lambda: tovcommon.read_frame(path=1.5), TypeError, "arguments (path=float)"),
    ("write sync", lambda: tovcommon.set_write_sync(7), ValueError, "WriteSync.DURABLE or WriteSync.DEFERRED"),
    ("attribute", lambda: setattr(tovcommon.Camera(), "hor_res", "wide"), TypeError,
     "Camera.hor_res: cannot be set to str; expects (self: tovcommon.Camera, arg0: int) -> None"),
    ("metadata attribute", lambda: setattr(tovcommon.FrameMetadata(), "FrameIndex", "x"), TypeError,
     "FrameMetadata.FrameIndex: cannot hold 'x'"),
    ("stream type", lambda: tovcommon.Recording(".").to_dask("depth"), TypeError, "stream must be an int"),
]


@pytest.mark.parametrize("call, exception, fragment", [error[1:] for error in ERRORS],
                         ids=[error[0] for error in ERRORS])
def test_wrong_arguments_fail_with_one_line(call, exception, fragment):
    with pytest.raises(exception) as raised:
        call()
    message = str(raised.value)
    assert fragment in message
    assert "\n" not in message


MYPY_SNIPPET = '''\
import tovcommon

pixels, meta = tovcommon.read_frame("depth.tif")
index: int = meta.FrameIndex
tovcommon.write_frame("x", pixels, tovcommon.FrameFormat.DEPTH, metadata="not metadata")
name: str = tovcommon.read_header("depth.tif").width
tovcommon.Recording(42)
version: str = tovcommon.__version__
'''


# The packages the examples import besides numpy are taken as untyped: analysing them would take minutes.
MYPY_CONFIG = """\
[mypy]
ignore_missing_imports = True
[mypy-dask.*,distributed.*,pandas.*,tifffile.*,matplotlib.*,cv2.*]
follow_imports = skip
"""


@pytest.fixture(scope="module")
def mypy_cache(tmp_path_factory):
    # Shared by the runs of this module, so that numpy's stubs are analysed once.
    return tmp_path_factory.mktemp("mypy-cache")


def run_mypy(*arguments, cwd, cache):
    # Debian's mypy, with the package found on the path the tests import it from.
    (cwd / "mypy.ini").write_text(MYPY_CONFIG)
    environment = {"MYPYPATH": str(pathlib.Path(tovcommon.__file__).parents[1]), "PATH": "/usr/bin:/bin"}
    return subprocess.run(["/usr/bin/python3", "-m", "mypy", "--config-file", "mypy.ini", "--cache-dir", str(cache),
                           "--python-executable", "/usr/bin/python3", *arguments], cwd=cwd, env=environment,
                          capture_output=True, text=True, timeout=300)


def test_mypy_finds_the_stubs_and_reports_the_planted_errors(scratch, mypy_cache):
    (scratch / "snippet.py").write_text(MYPY_SNIPPET)
    result = run_mypy("snippet.py", cwd=scratch, cache=mypy_cache)
    reported = sorted(int(line.split(":")[1]) for line in result.stdout.splitlines() if ": error:" in line)
    # line 4: Optional[int] into int; 5: a str as metadata; 6: an int into str; 7: an int as folder
    assert reported == [4, 5, 6, 7], result.stdout
    assert "missing library stubs" not in result.stdout and "Cannot find implementation" not in result.stdout


def test_mypy_passes_the_examples(scratch, mypy_cache):
    result = run_mypy(str(ROOT / "examples"), str(ROOT / "bench" / "python_bench.py"), cwd=scratch, cache=mypy_cache)
    assert result.returncode == 0, result.stdout
