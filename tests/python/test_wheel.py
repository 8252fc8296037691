"""The wheel `make wheel` builds installs with `pip install --no-deps` into a fresh virtual environment of
any CPython 3.11 and works there from its own folder, the library it carries included. `make test-python`
builds the wheel and names its folder in TOVCOMMON_WHEEL_DIR."""
import os
import pathlib
import subprocess

import pytest

WHEEL_DIR = os.environ.get("TOVCOMMON_WHEEL_DIR")

# Debian's interpreter, and another CPython 3.11 where this machine has one (pyenv's).
INTERPRETERS = ["/usr/bin/python3", "/root/.pyenv/versions/3.11.7/bin/python3"]

# Reads back a frame it writes, and names where the package and the library it loaded come from.
PROBE = """
import numpy, tovcommon
path = tovcommon.write_frame("depth", numpy.arange(12, dtype=numpy.uint16).reshape(3, 4), tovcommon.FrameFormat.DEPTH,
                             tovcommon.FrameMetadata(FrameIndex=7))
pixels, meta = tovcommon.read_frame_mapped(path)
assert pixels.tolist() == [[0, 1, 2, 3], [4, 5, 6, 7], [8, 9, 10, 11]] and meta.FrameIndex == 7
print(tovcommon.__file__)
print(tovcommon.__version__)
print(next(line.split()[-1] for line in open("/proc/self/maps") if "libTovCommonUtilities" in line))
"""


def wheel():
    if not WHEEL_DIR:
        pytest.skip("no wheel to install: `make test-python` builds one and sets TOVCOMMON_WHEEL_DIR")
    wheels = sorted(pathlib.Path(WHEEL_DIR).glob("tovcommon-*.whl"))
    assert len(wheels) == 1, f"expected one wheel in {WHEEL_DIR}, found {wheels}"
    return wheels[0]


def run(command, cwd, **options):
    # Neither the build folder's package nor a user's site folder may stand in for the installed one.
    environment = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "PYTHONHOME")}
    environment["PYTHONNOUSERSITE"] = "1"
    result = subprocess.run(command, cwd=cwd, env=environment, capture_output=True, text=True, timeout=300, **options)
    assert result.returncode == 0, result.stderr
    return result.stdout


@pytest.mark.parametrize("interpreter", INTERPRETERS)
def test_the_wheel_installs_and_reads_frames_in_a_fresh_virtual_environment(interpreter, scratch):
    package = wheel()
    if not os.path.exists(interpreter):
        pytest.skip(f"{interpreter} is not on this machine")
    version = run([interpreter, "-c", "import sys; print(sys.version_info[:2])"], scratch).strip()
    if version != "(3, 11)":
        pytest.skip(f"{interpreter} is Python {version}, the wheel is for 3.11")
    venv = scratch / "venv"
    # Debian's pip installs into it: seeding every environment with a pip of its own takes a minute.
    run([interpreter, "-m", "venv", "--without-pip", "--system-site-packages", str(venv)], scratch)
    python = str(venv / "bin" / "python")
    site = pathlib.Path(run([python, "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"], scratch).strip())
    if run([python, "-c", "import importlib.util; print(importlib.util.find_spec('numpy') is None)"],
           scratch).strip() == "True":
        # An interpreter without numpy of its own borrows Debian's (same CPython ABI), and nothing else.
        borrowed = venv / "borrowed"
        borrowed.mkdir()
        (borrowed / "numpy").symlink_to("/usr/lib/python3/dist-packages/numpy")
        (site / "borrowed.pth").write_text(f"{borrowed}\n")
    run(["/usr/bin/python3", "-m", "pip", "--python", python, "install", "--no-deps",
         "--no-index", "--quiet", str(package)], scratch)

    elsewhere = scratch / "elsewhere"
    elsewhere.mkdir()
    location, version, library = run([python, "-c", PROBE], elsewhere).splitlines()
    assert pathlib.Path(location) == site / "tovcommon" / "__init__.py"
    assert package.name.startswith(f"tovcommon-{version}-cp311-cp311-")
    assert pathlib.Path(library).parent == site / "tovcommon"
