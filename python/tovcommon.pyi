"""Frames, images, calibrations, stores, configuration files and the logger of libTovCommonUtilities."""
import enum
import os
from pathlib import Path
from typing import Any, Iterator, Optional, Sequence, Union, overload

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

# --- Images ---

def read_png(path: PathArg) -> numpy.ndarray: ...
def write_png(path: PathArg, pixels: numpy.ndarray) -> None: ...
def read_png_grey16(path: PathArg) -> numpy.ndarray: ...
def write_png_grey16(path: PathArg, values: numpy.ndarray) -> None: ...
def read_jpeg(path: PathArg) -> numpy.ndarray: ...
def write_jpeg(path: PathArg, pixels: numpy.ndarray, quality: int = 90) -> None: ...

class CiifFormat(enum.IntEnum):
    RGB24 = 0
    YUV24 = 1
    RAW8 = 2
    RAW12 = 3
    RAW16 = 4
    RAW24 = 5
    RAW32 = 6
    RAW64 = 7

class CiifHeader:
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def num_disparities(self) -> int: ...
    @property
    def num_frames(self) -> int: ...
    @property
    def format(self) -> Union[CiifFormat, int]: ...
    @property
    def bytes_per_value(self) -> int: ...

def read_ciif(path: PathArg) -> tuple[numpy.ndarray, CiifHeader]: ...
def write_ciif(path: PathArg, values: numpy.ndarray, format: Union[CiifFormat, int], num_disparities: int = 1,
               data_format_text: str = "") -> None: ...

class CaptureMode(enum.IntEnum):
    DECIMAL = 1
    HEXADECIMAL = 2
    BINARY = 3

class RecordImage(enum.IntEnum):
    FIRST = 1
    SECOND = 2
    BOTH = 3

FEATURE_RECORD_DTYPE: numpy.dtype
FEATURE_RECORD_EXTENDED_DTYPE: numpy.dtype
RECONSTRUCTED_FEATURE_DTYPE: numpy.dtype

def write_feature_records(path: PathArg, records: numpy.ndarray, capture_mode: Union[CaptureMode, int] = ...,
                          record_image: Union[RecordImage, int] = ..., image_width: int = 0, image_height: int = 0,
                          frame_index: int = 0, feature_type: int = 0) -> None: ...
def reconstruct_feature_frame(path: PathArg) -> tuple[numpy.ndarray, dict[str, int]]: ...

# --- Calibration ---

class CameraIntrinsics:
    valid: bool
    fc: tuple[float, float]
    cc: tuple[float, float]
    kc: list[float]
    alphac: float
    model: int
    rc: list[float]
    def __init__(self) -> None: ...
    def to_dict(self) -> dict[str, Any]: ...

class CameraExtrinsics:
    valid: bool
    t: tuple[float, float, float]
    om: tuple[float, float, float]
    def __init__(self) -> None: ...
    def to_dict(self) -> dict[str, Any]: ...

class Camera:
    valid: bool
    intrinsic: CameraIntrinsics
    extrinsic: CameraExtrinsics
    hor_res: int
    ver_res: int
    hor_pix_size: float
    ver_pix_size: float
    def __init__(self) -> None: ...
    def to_dict(self) -> dict[str, Any]: ...

class Sensor:
    type: str
    real: Camera
    virtual: Camera
    def __init__(self) -> None: ...
    def to_dict(self) -> dict[str, Any]: ...

class ImuIntrinsics:
    valid: bool
    misalignment: tuple[tuple[float, float, float], ...]
    scale: tuple[tuple[float, float, float], ...]
    bias: tuple[float, float, float]
    noise: tuple[float, float, float]
    def __init__(self) -> None: ...
    def to_dict(self) -> dict[str, Any]: ...

class ImuTemperature:
    valid: bool
    slope: tuple[float, float, float]
    reference: float
    def __init__(self) -> None: ...
    def to_dict(self) -> dict[str, Any]: ...

class Imu:
    accelerometer: ImuIntrinsics
    accelerometer_temperature: ImuTemperature
    gyroscope: ImuIntrinsics
    gyroscope_temperature: ImuTemperature
    extrinsic_valid: bool
    extrinsic: tuple[tuple[float, float, float, float], ...]
    def __init__(self) -> None: ...
    def to_dict(self) -> dict[str, Any]: ...

class SensorMap:
    def __getitem__(self, index: int) -> Sensor: ...
    def __setitem__(self, index: int, sensor: Sensor) -> None: ...
    def __delitem__(self, index: int) -> None: ...
    def __contains__(self, index: object) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[int]: ...
    def keys(self) -> Iterator[int]: ...
    def values(self) -> Iterator[Sensor]: ...
    def items(self) -> Iterator[tuple[int, Sensor]]: ...

class BaselineMap:
    def __getitem__(self, pair: tuple[int, int]) -> float: ...
    def __setitem__(self, pair: tuple[int, int], value: float) -> None: ...
    def __delitem__(self, pair: tuple[int, int]) -> None: ...
    def __contains__(self, pair: object) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[tuple[int, int]]: ...
    def keys(self) -> Iterator[tuple[int, int]]: ...
    def values(self) -> Iterator[float]: ...
    def items(self) -> Iterator[tuple[tuple[int, int], float]]: ...

class Calibration:
    version: str
    sensors: SensorMap
    baselines: BaselineMap
    imu: Imu
    def __init__(self) -> None: ...
    def to_dict(self) -> dict[str, Any]: ...
    @staticmethod
    def load(folder: PathArg, defaults: Optional[Calibration] = None, lenient: bool = False,
             hw_type: Union[HWType, int] = HWType.UNKNOWN) -> Calibration: ...
    @staticmethod
    def load_yaml(path: PathArg, lenient: bool = False) -> Calibration: ...
    @staticmethod
    def from_yaml(text: str, lenient: bool = False) -> Calibration: ...
    def to_yaml(self) -> str: ...
    def save(self, folder: PathArg) -> None: ...
    def reindex(self, ir_ids: tuple[int, int] = (-1, -1), fe_ids: tuple[int, int] = (-1, -1),
                rgb_id: int = -1) -> None: ...

def merge_calibration_folders(base: PathArg, overlay: PathArg, output: PathArg) -> None: ...

# --- Stores and recording metadata ---

class StorageType(enum.IntEnum):
    XML = 0
    FILE_SYSTEM = 1

class Store:
    def __init__(self, kind: Union[StorageType, int], folder: PathArg, name: str) -> None: ...
    @property
    def loaded(self) -> bool: ...
    @property
    def folder(self) -> Path: ...
    def select_table(self, table: str, from_current: bool = False) -> None: ...
    def select_sub_table(self, table: str, sub_table: str, from_current: bool = False) -> None: ...
    def add_table(self, table: str) -> None: ...
    def get(self, key: str, default: Any = None) -> Any: ...
    def set(self, key: str, value: str) -> None: ...
    def get_uint(self, key: str, default: Any = None) -> Any: ...
    def set_uint(self, key: str, value: int) -> None: ...
    def records(self) -> list[tuple[str, str]]: ...
    def commit(self) -> None: ...

class RecordingMetadata:
    sensor_id: str
    sensor_name: str
    date: str
    time: str
    sw_version: str
    fps: int
    revision: int
    resolution: Union[Resolution, int]
    frame_width: int
    frame_height: int
    device_data: str
    config_ireg: str
    def __init__(self) -> None: ...
    def to_dict(self) -> dict[str, Any]: ...
    def load(self, store: Store) -> None: ...
    def save(self, store: Store, now: Optional[int] = None) -> None: ...

# --- Configuration files ---

class IniFile:
    def __init__(self) -> None: ...
    def load(self, path: PathArg) -> None: ...
    def save(self, path: PathArg) -> None: ...
    @overload
    def get(self, key: str) -> str: ...
    @overload
    def get(self, section: str, key: str) -> str: ...
    @overload
    def set(self, key: str, value: str) -> None: ...
    @overload
    def set(self, section: str, key: str, value: str) -> None: ...
    def get_numbers(self, key: str, max_items: int = 256) -> list[int]: ...
    @staticmethod
    def set_in_file(path: PathArg, key: str, value: str) -> None: ...

class RegisterType(enum.IntEnum):
    REG = 0
    SEN = 1
    WAIT = 2
    I2C = 3

class RegisterRecord:
    register_type: Union[RegisterType, int]
    address: int
    data: int
    group: int
    mask: int
    data_size: int
    left_sensor: bool
    i2c_bus: int
    i2c_write: bool
    i2c_slave_address: int
    address_size: int
    def __init__(self) -> None: ...
    def to_dict(self) -> dict[str, Any]: ...

class IregScript:
    @property
    def records(self) -> list[RegisterRecord]: ...
    @property
    def video_size(self) -> tuple[int, int]: ...
    @property
    def depth_size(self) -> tuple[int, int]: ...
    @property
    def webcam_size(self) -> tuple[int, int]: ...
    @property
    def image_format(self) -> int: ...
    @property
    def shift_y(self) -> int: ...
    @property
    def configurator(self) -> str: ...

def read_ireg(path: PathArg, group: Optional[int] = None) -> IregScript: ...
def write_ireg(path: PathArg, records: Sequence[RegisterRecord], video_size: tuple[int, int] = (0, 0),
               depth_size: tuple[int, int] = (0, 0), image_format: int = 1, shift_y: int = 0) -> None: ...

# --- Logger ---

class Severity(enum.IntEnum):
    DEBUG = 1
    INFO = 2
    WARNING = 3
    ERROR = 4
    NOTICE = 5

class LogSink(enum.IntFlag):
    CONSOLE = 1
    TEXT_FILE = 2
    SYSTEM_LOG = 4

DEFAULT_SEVERITY_PREFIX: str

def log(message: str, severity: Union[Severity, int] = Severity.INFO, prefix: str = "Common") -> None: ...
def set_severity(prefix: str, severity: Union[Severity, int]) -> None: ...
def clear_severity(prefix: str) -> None: ...
def set_sinks(sinks: Union[LogSink, int], force: bool = False) -> None: ...
def set_log_folder(folder: PathArg) -> None: ...
def log_files_folder() -> Path: ...
def shutdown() -> None: ...

# --- Depth filters ---

def decimate(depth: numpy.typing.NDArray[numpy.uint16], factor: int,
             metadata: Optional[FrameMetadata] = None) -> tuple[numpy.ndarray, Optional[FrameMetadata]]: ...
def threshold(depth: numpy.typing.NDArray[numpy.uint16], minimum: int, maximum: int) -> numpy.ndarray: ...
def spatial_filter(depth: numpy.typing.NDArray[numpy.uint16], alpha: float = 0.5, delta: float = 20.0,
                   iterations: int = 2) -> numpy.ndarray: ...
def fill_holes(depth: numpy.typing.NDArray[numpy.uint16], mode: str = "nearest",
               disparity: bool = False) -> numpy.ndarray: ...

class TemporalFilter:
    def __init__(self, alpha: float = 0.4, delta: float = 20.0,
                 persist: Optional[tuple[int, int]] = None) -> None: ...
    def apply(self, depth: numpy.typing.NDArray[numpy.uint16]) -> numpy.ndarray: ...
    def reset(self) -> None: ...

class FilterChain:
    def __init__(self, text: str) -> None: ...
    @property
    def text(self) -> str: ...
    def apply(self, depth: numpy.typing.NDArray[numpy.uint16], metadata: Optional[FrameMetadata] = None,
              disparity: bool = False) -> tuple[numpy.ndarray, Optional[FrameMetadata]]: ...
    def reset(self) -> None: ...
