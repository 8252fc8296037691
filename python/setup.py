"""Builds the wheel of the tovcommon package from an installed package folder: the extension, the
pure-Python modules, the stubs and libTovCommonUtilities beside the extension (whose RPATH starts with
$ORIGIN). CMake's target tovcommon_wheel (`make wheel`) stages the folder and runs

    python3 setup.py --package-dir STAGE/.../tovcommon --version X.Y.Z bdist_wheel --dist-dir DIR

with Debian's setuptools and wheel; nothing is fetched. The wheel is tagged for the CPython version and
platform the extension was built for, and installs with `pip install --no-deps` (numpy must be there).
"""
import argparse
import os
import sys

from setuptools import setup
from setuptools.dist import Distribution


class CompiledDistribution(Distribution):
    """Marks the wheel as platform-specific: it carries compiled code setuptools did not build."""

    def has_ext_modules(self):
        return True


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--package-dir", required=True, help="the installed tovcommon folder")
    parser.add_argument("--version", required=True, help="the library's release")
    known, rest = parser.parse_known_args()
    sys.argv = [sys.argv[0], *rest]
    package = os.path.abspath(known.package_dir)
    # setuptools wants package folders relative to the current folder; its scratch files stay in the stage.
    os.chdir(os.path.dirname(package))
    setup(
        name="tovcommon",
        version=known.version,
        description="Frames, images, calibrations, recordings and point clouds of libTovCommonUtilities",
        packages=["tovcommon"],
        package_dir={"tovcommon": os.path.basename(package)},
        package_data={"tovcommon": ["*.so", "*.so.*", "*.pyi", "py.typed"]},
        python_requires=f"=={sys.version_info.major}.{sys.version_info.minor}.*",
        install_requires=["numpy"],
        distclass=CompiledDistribution,
        zip_safe=False,
    )


if __name__ == "__main__":
    main()
