"""The module as a whole: every public name is in the type stubs and every function and method says what
it does."""
import ast
import inspect
import pathlib
import re

import pytest

import tovcommon

# The stubs as the package carries them, where type checkers find them.
STUBS = pathlib.Path(tovcommon.__file__).with_name("__init__.pyi")


# The mapping classes pybind11 generates for the sensor and baseline maps: their view types (named like
# "KeysView[int]", not importable names) and their standard mapping methods.
GENERATED_MAPPINGS = ("SensorMap", "BaselineMap")


def public_names():
    return {name for name in dir(tovcommon) if not name.startswith("_") and name.isidentifier()}


def stub_names():
    tree = ast.parse(STUBS.read_text())
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
    return names - {"PathArg", "StreamArg", "__version__"}


def test_stubs_declare_exactly_the_public_names():
    assert public_names() == stub_names()


def routines():
    for name in sorted(public_names()):
        value = getattr(tovcommon, name)
        if inspect.isroutine(value):
            yield name, value
        elif inspect.isclass(value) and not issubclass(value, int) and name not in GENERATED_MAPPINGS:
            for member_name, member in vars(value).items():
                if not member_name.startswith("_") and inspect.isroutine(member):
                    yield f"{name}.{member_name}", getattr(value, member_name)


@pytest.mark.parametrize("name, routine", list(routines()), ids=lambda item: item if isinstance(item, str) else "")
def test_every_function_has_a_description(name, routine):
    # pybind11 starts each docstring with the signature; a description must follow it.
    lines = [line for line in (routine.__doc__ or "").splitlines() if line.strip()]
    assert len(lines) >= 2 or (lines and "(" not in lines[0]), f"{name} has no description"


def attributes():
    for name in sorted(public_names()):
        value = getattr(tovcommon, name)
        if inspect.isclass(value) and not issubclass(value, int):
            for member_name, member in vars(value).items():
                if isinstance(member, property):
                    yield f"{name}.{member_name}", member


@pytest.mark.parametrize("name, attribute", list(attributes()), ids=lambda item: item if isinstance(item, str) else "")
def test_every_attribute_has_a_description(name, attribute):
    assert (attribute.__doc__ or "").strip(), f"{name} has no description"


# A metadata attribute whose unit matters, and the unit its description must name.
METADATA_UNITS = {
    "Timestamp": "microseconds", "FrameIndex": "frames", "Exposure": "exposure units",
    "AnalogGain": "factor", "DigitalGain": "factor", "ISPGain": "factor", "OpticalBaseline": "millimetres",
    "OpticalFocalLenLeft": "pixels", "OpticalFocalLenRight": "pixels", "OpticalCenterLeft": "pixels",
    "OpticalCenterRight": "pixels", "DepthScale": "per metre", "DisparityOffset": "disparity units",
    "MinDisparity": "disparity units", "MaxDisparity": "disparity units",
}


def test_metadata_attributes_name_their_units():
    documented = {name: getattr(tovcommon.FrameMetadata, name).__doc__ for name in tovcommon.FrameMetadata().keys()}
    assert {name: unit for name, unit in METADATA_UNITS.items() if unit not in documented[name]} == {}


def test_version_is_the_projects_release():
    project = (pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
    major, minor, patch = re.search(r"project\(TovCommonUtilities VERSION (\d+)\.(\d+)\.(\d+)", project).groups()
    assert tovcommon.__version__ == f"{major}.{minor}.{patch}"
