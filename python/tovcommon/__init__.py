"""Frames, images, calibrations, recordings, point clouds, stores, configuration files and the logger of
libTovCommonUtilities, with numpy arrays for pixels.

File and network I/O runs without the GIL; failures raise OSError (files that cannot be opened) or
ValueError (content the library rejects); arguments of the wrong type raise a one-line TypeError.

Every public function and class is reached under this package's name, so that functions, classes and
value objects (FrameMetadata, FrameHeader, Calibration, ...) pickle by reference to ``tovcommon.<name>``
and travel to process pools and Dask workers.
"""
from . import _tovcommon
from ._binding import adopt as _adopt
from ._binding import publish as _publish
from ._version import __version__

__all__ = _publish(_tovcommon, globals())

from ._recording import Recording, StreamArrays, read_frames  # noqa: E402  (needs the published names)

for _value in (Recording, StreamArrays, read_frames):
    _adopt(_value)
__all__ += ["Recording", "StreamArrays", "read_frames"]
