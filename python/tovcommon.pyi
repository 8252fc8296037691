"""Frames, images, calibrations, stores, configuration files and the logger of libTovCommonUtilities."""
import enum
import os
from pathlib import Path
from typing import Any, Iterator, Mapping, Optional, Sequence, Union

import numpy
import numpy.typing

PathArg = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

# --- Frames ---

class FrameFormat(enum.IntEnum):
    EMPTY = 0
    DEPTH = 1
    BGR = 2
    BGRA = 3
    DISPARITY = 4
    RGB565 = 5
    RESERVED6 = 6
    RGBA = 7
    DEPTH_WITH_CONFIDENCE = 8
    POINT_CLOUD = 9
    YUV422 = 10
    RESERVED11 = 11
    RESERVED12 = 12
    RGB = 13
    YUV422_B0 = 15
    YUV = 100
    Y = 101
    UNPACKED_YUV = 102
    YUV_FLOAT = 103
    BAYER_GRBG = 104
    BAYER_RGGB = 105
    BAYER_BGGR = 106
    BAYER_GBRG = 107
    DEPTH_A0 = 108
    DEPTH_B0 = 109
    Y8 = 110
    DEPRECATED_RAW = 200
    UNKNOWN_FORMAT = 201
    Y10_MSB = 300
    YUV_10B = 301
    RAW8 = 302

class Resolution(enum.IntEnum):
    UNKNOWN = 0
    BINNING = 1
    VERTICAL_BINNING = 2
    FULL = 3
    ALTERNATE = 4

class Interleaved(enum.IntEnum):
    NOT_INTERLEAVED = 0
    LEFT_FIRST = 1
    RIGHT_FIRST = 2
    UNKNOWN = 3

class HWType(enum.IntEnum):
    SECOND_GEN_A = 5
    SECOND_GEN_B = 6
    SECOND_GEN_C = 7
    UNKNOWN = 100

class FrameMetadata:
    """The metadata of one frame; None marks an attribute that is not set."""
    SensorID: Optional[str]
    SensorNumber: Optional[tuple[int, int]]
    FirstSensorNumber: Optional[int]
    SensorName: Optional[str]
    CalibrationRevision: Optional[int]
    Resolution: Optional[Union[Resolution, int]]
    Interleaved: Optional[Union[Interleaved, int]]
    AdditionalData: Optional[str]
    SensorModel: Optional[str]
    HWType: Optional[Union[HWType, int]]
    DisparityOffset: Optional[int]
    FrameIndex: Optional[int]
    Timestamp: Optional[int]
    MinDisparity: Optional[int]
    MaxDisparity: Optional[int]
    AnalogGain: Optional[tuple[float, float]]
    DigitalGain: Optional[tuple[float, float]]
    ISPGain: Optional[tuple[float, float]]
    Exposure: Optional[tuple[int, int]]
    ProjectorType: Optional[int]
    OpticalFocalLenLeft: Optional[tuple[float, float]]
    OpticalFocalLenRight: Optional[tuple[float, float]]
    OpticalCenterLeft: Optional[tuple[float, float]]
    OpticalCenterRight: Optional[tuple[float, float]]
    OpticalBaseline: Optional[float]
    CalibrationTemperature: Optional[int]
    DepthScale: Optional[int]
    DepthPosition: Optional[int]
    VendorName: Optional[str]
    DepthRegistrationType: Optional[int]
    def __init__(self, **attributes: Any) -> None: ...
    def to_dict(self) -> dict[str, Any]: ...
    def keys(self) -> list[str]: ...
    def __getitem__(self, name: str) -> Any: ...

class FrameHeader:
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def bytes_per_pixel(self) -> int: ...
    @property
    def format(self) -> Union[FrameFormat, int]: ...
    @property
    def metadata(self) -> FrameMetadata: ...

def read_header(path: PathArg) -> FrameHeader: ...
def read_frame(path: PathArg) -> tuple[numpy.ndarray, FrameMetadata]: ...
def write_frame(path: PathArg, pixels: numpy.typing.ArrayLike, format: Union[FrameFormat, int],
                metadata: Optional[FrameMetadata] = None, index: Optional[int] = None, suffix: str = "") -> Path: ...
def bytes_per_pixel(format: Union[FrameFormat, int]) -> int: ...
