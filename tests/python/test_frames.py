"""Frames: numpy round trips per pixel format, the metadata record, files of other TIFF writers and
the errors raised for files that cannot be read or written."""
import pickle

import cv2
import numpy
import pytest
import tifffile

import tovcommon
from tovcommon import FrameFormat

RNG = numpy.random.default_rng(7)


def random_pixels(dtype, shape):
    if numpy.dtype(dtype).kind == "f":
        return RNG.standard_normal(shape).astype(dtype)
    return RNG.integers(0, numpy.iinfo(dtype).max, shape, dtype=dtype, endpoint=True)


@pytest.mark.parametrize(
    "frame_format, dtype, pixel_shape",
    [
        (FrameFormat.DEPTH, numpy.uint16, ()),
        (FrameFormat.DISPARITY, numpy.uint16, ()),
        (FrameFormat.BAYER_RGGB, numpy.uint16, ()),
        (FrameFormat.Y8, numpy.uint8, ()),
        (FrameFormat.RGB, numpy.uint8, (3,)),
        (FrameFormat.BGR, numpy.uint8, (3,)),
        (FrameFormat.RGBA, numpy.uint8, (4,)),
        (FrameFormat.BGRA, numpy.uint8, (4,)),
        (FrameFormat.YUV_10B, numpy.uint8, (3,)),
        (FrameFormat.POINT_CLOUD, numpy.uint8, (4,)),
        (FrameFormat.YUV_FLOAT, numpy.float32, (3,)),
    ],
)
@pytest.mark.parametrize("reader", [tovcommon.read_frame, tovcommon.read_frame_mapped], ids=["copied", "mapped"])
def test_round_trip_keeps_pixels_dtype_and_shape(frame_format, dtype, pixel_shape, reader):
    pixels = random_pixels(dtype, (37, 53) + pixel_shape)
    path = tovcommon.write_frame("frame.tif", pixels, frame_format)

    read, _ = reader(path)
    header = tovcommon.read_header(path)

    assert read.dtype == numpy.dtype(dtype)
    assert read.shape == pixels.shape
    numpy.testing.assert_array_equal(read, pixels)
    assert (header.width, header.height, header.format) == (53, 37, frame_format)
    assert header.bytes_per_pixel == tovcommon.bytes_per_pixel(frame_format)


def test_read_array_owns_the_library_buffer_without_a_copy():
    pixels = random_pixels(numpy.uint16, (8, 8))
    pixels_read, _ = tovcommon.read_frame(tovcommon.write_frame("frame.tif", pixels, FrameFormat.DEPTH))

    assert not pixels_read.flags.owndata
    assert type(pixels_read.base).__name__ == "PyCapsule"
    assert pixels_read.flags.c_contiguous and pixels_read.flags.writeable
    pixels_read[0, 0] ^= 1  # the buffer is the caller's to change
    del pixels_read  # frees it through the capsule


def mapped_files():
    with open("/proc/self/maps") as maps:
        return maps.read()


def test_mapped_read_is_a_read_only_view_of_the_file_that_outlives_a_rewrite(scratch):
    pixels = random_pixels(numpy.uint16, (800, 1280))
    path = tovcommon.write_frame(scratch / "depth.tif", pixels, FrameFormat.DEPTH,
                                 tovcommon.FrameMetadata(FrameIndex=5))

    mapped, meta = tovcommon.read_frame_mapped(path)
    assert str(path) in mapped_files()
    assert not mapped.flags.writeable and not mapped.flags.owndata
    with pytest.raises(ValueError, match="read-only"):
        mapped[0, 0] = 1
    # Writing the same name replaces the file: the mapping keeps the frame it was made of.
    tovcommon.write_frame(path, pixels ^ 0xFFFF, FrameFormat.DEPTH, tovcommon.FrameMetadata(FrameIndex=6))
    numpy.testing.assert_array_equal(mapped, pixels)
    assert meta.FrameIndex == 5
    populated, _ = tovcommon.read_frame_mapped(path, populate=True)
    numpy.testing.assert_array_equal(populated, pixels ^ 0xFFFF)
    del populated
    view = mapped[100:200]
    del mapped
    assert str(path) in mapped_files()  # a view keeps the mapping alive
    numpy.testing.assert_array_equal(view, pixels[100:200])
    del view
    assert str(path) not in mapped_files()


# Writers of frames the mapped read cannot map; each returns the pixels it wrote.
def write_big_endian(path):
    pixels = numpy.arange(40 * 60, dtype=">u2").reshape(40, 60)
    tifffile.imwrite(path, pixels, byteorder=">", photometric="minisblack")
    return pixels


def write_lzw(path):
    # Noise, so that the compressed strips are no smaller than the frame, which the reader decodes.
    pixels = random_pixels(numpy.uint16, (40, 60))
    cv2.imwrite(str(path), pixels)
    return pixels


def write_strips_apart(path):
    # Two strips stored in reverse order: the rows do not lie back to back.
    pixels = numpy.arange(40 * 60, dtype=numpy.uint16).reshape(40, 60)
    with tifffile.TiffWriter(path) as tiff:
        tiff.write(pixels, rowsperstrip=20, photometric="minisblack")
    data = bytearray(path.read_bytes())
    page = tifffile.TiffFile(path).pages[0]
    (first, second), size = page.dataoffsets, page.databytecounts[0]
    data[first:first + size], data[second:second + size] = data[second:second + size], data[first:first + size]
    offsets_tag = page.tags["StripOffsets"]
    data[offsets_tag.valueoffset:offsets_tag.valueoffset + 8] = numpy.array([second, first], "<u4").tobytes()
    path.write_bytes(bytes(data))
    return pixels


@pytest.mark.parametrize("write", [write_big_endian, write_lzw, write_strips_apart])
def test_mapped_read_reads_files_it_cannot_map(write, scratch):
    path = scratch / "other.tif"
    written = write(path)

    pixels, _ = tovcommon.read_frame_mapped(path)
    assert pixels.flags.writeable and str(path) not in mapped_files()
    numpy.testing.assert_array_equal(pixels, written)


def test_mapped_read_of_a_cut_frame_fails_as_the_copying_read(scratch):
    path = tovcommon.write_frame(scratch / "depth.tif", random_pixels(numpy.uint16, (64, 64)), FrameFormat.DEPTH)
    with open(path, "r+b") as file:
        file.truncate(path.stat().st_size - 100)
    for reader in (tovcommon.read_frame, tovcommon.read_frame_mapped):
        with pytest.raises(ValueError, match="shorter than the frame"):
            reader(path)


def test_non_contiguous_pixels_are_written_as_seen():
    pixels = random_pixels(numpy.uint16, (20, 30))[::2, ::3]
    read, _ = tovcommon.read_frame(tovcommon.write_frame("frame.tif", pixels, FrameFormat.DEPTH))
    numpy.testing.assert_array_equal(read, pixels)


FULL_METADATA = dict(
    SensorID="SN-0042",
    SensorNumber=(11, 12),
    FirstSensorNumber=3,
    SensorName="left-ir",
    CalibrationRevision=17,
    Resolution=tovcommon.Resolution.FULL,
    Interleaved=tovcommon.Interleaved.LEFT_FIRST,
    AdditionalData="extra",
    SensorModel="model-7",
    HWType=tovcommon.HWType.SECOND_GEN_B,
    DisparityOffset=9,
    FrameIndex=1234,
    Timestamp=(1 << 32) | 2,
    MinDisparity=1,
    MaxDisparity=96,
    AnalogGain=(1.5, 2.25),
    DigitalGain=(3.0, 4.5),
    ISPGain=(0.5, 0.75),
    Exposure=(100, 200),
    ProjectorType=2,
    OpticalFocalLenLeft=(640.5, 641.25),
    OpticalFocalLenRight=(642.5, 643.75),
    OpticalCenterLeft=(320.5, 240.25),
    OpticalCenterRight=(321.5, 241.75),
    OpticalBaseline=55.5,
    CalibrationTemperature=40,
    DepthScale=1000,
    DepthPosition=2,
    DepthRegistrationType=1,
)


def test_every_metadata_attribute_round_trips():
    meta = tovcommon.FrameMetadata(**FULL_METADATA)
    _, read = tovcommon.read_frame(tovcommon.write_frame("m.tif", numpy.zeros((2, 2), numpy.uint16),
                                                         FrameFormat.DEPTH, meta))
    assert read.to_dict() == dict(FULL_METADATA, VendorName="Tovarix")
    assert isinstance(read.Resolution, tovcommon.Resolution)
    assert isinstance(read.HWType, tovcommon.HWType)


def test_default_metadata_reads_back_with_only_the_vendor_set():
    _, read = tovcommon.read_frame(tovcommon.write_frame("m.tif", numpy.zeros((2, 2), numpy.uint16),
                                                         FrameFormat.DEPTH))
    assert {name for name, value in read.to_dict().items() if value is not None} == {"VendorName"}


def test_metadata_behaves_as_a_record_of_optional_attributes():
    meta = tovcommon.FrameMetadata(FrameIndex=5, HWType=77)

    assert meta.HWType == 77 and not isinstance(meta.HWType, tovcommon.HWType)  # unlisted values stay ints
    meta.FrameIndex = None
    assert meta.FrameIndex is None
    assert list(dict(meta)) == meta.keys() == list(FULL_METADATA)[:28] + ["VendorName", "DepthRegistrationType"]
    assert pickle.loads(pickle.dumps(meta)) == meta
    assert meta != tovcommon.FrameMetadata()
    with pytest.raises(TypeError, match="NoSuchAttribute"):
        tovcommon.FrameMetadata(NoSuchAttribute=1)
    with pytest.raises(TypeError, match="FrameIndex"):
        meta.FrameIndex = "five"
    with pytest.raises(TypeError, match="CalibrationRevision"):
        meta.CalibrationRevision = 70000  # beyond 16 bits


def test_file_names_follow_index_and_suffix(scratch):
    pixels = numpy.zeros((1, 1), numpy.uint16)
    assert tovcommon.write_frame(scratch / "depth", pixels, FrameFormat.DEPTH, index=3, suffix="_L") == (
        scratch / "depth_3_L.tif")
    assert tovcommon.write_frame(b"plain", pixels, FrameFormat.DEPTH).name == "plain.tif"
    assert (scratch / "plain.tif").is_file()


def test_tifffile_reads_our_frames_and_we_read_theirs():
    depth = random_pixels(numpy.uint16, (40, 60))
    ours = tovcommon.write_frame("ours.tif", depth, FrameFormat.DEPTH, tovcommon.FrameMetadata(FrameIndex=99))
    with tifffile.TiffFile(ours) as tiff:
        page = tiff.pages[0]
        numpy.testing.assert_array_equal(page.asarray(), depth)
        assert page.tags[5011].value == 99
        assert page.tags["ImageDescription"].value == "Depth"

    tifffile.imwrite("theirs.tif", depth, photometric="minisblack")
    read, meta = tovcommon.read_frame("theirs.tif")
    numpy.testing.assert_array_equal(read, depth)
    assert tovcommon.read_header("theirs.tif").format == FrameFormat.UNKNOWN_FORMAT
    assert meta.FrameIndex is None


def test_opencv_reads_our_frames_and_we_read_its_compressed_ones():
    depth = random_pixels(numpy.uint16, (30, 50))
    rgb = random_pixels(numpy.uint8, (30, 50, 3))
    numpy.testing.assert_array_equal(
        cv2.imread(str(tovcommon.write_frame("d.tif", depth, FrameFormat.DEPTH)), cv2.IMREAD_UNCHANGED), depth)
    bgr_seen_by_opencv = cv2.imread(str(tovcommon.write_frame("c.tif", rgb, FrameFormat.RGB)), cv2.IMREAD_UNCHANGED)
    numpy.testing.assert_array_equal(bgr_seen_by_opencv, rgb[..., ::-1])

    assert cv2.imwrite("cv.tif", depth)  # OpenCV compresses with LZW
    read, _ = tovcommon.read_frame("cv.tif")
    numpy.testing.assert_array_equal(read, depth)


def test_headerless_raw_frame_reads_as_its_bytes():
    data = bytes(range(256)) * 3
    with open("old.raw", "wb") as raw:
        raw.write(data)
    read, meta = tovcommon.read_frame("old.raw")
    assert read.dtype == numpy.uint8 and read.tobytes() == data
    assert tovcommon.read_header("old.raw").format == FrameFormat.DEPRECATED_RAW
    assert meta.to_dict() == tovcommon.FrameMetadata().to_dict()


@pytest.mark.parametrize("reader", [tovcommon.read_frame, tovcommon.read_header])
def test_files_that_cannot_be_opened_raise_os_errors_with_the_path(reader, scratch):
    with pytest.raises(FileNotFoundError) as missing:
        reader(scratch / "missing.tif")
    assert missing.value.filename == str(scratch / "missing.tif")
    with pytest.raises(IsADirectoryError):
        reader(scratch)


def test_content_that_is_no_frame_raises_value_error():
    with open("text.tif", "w") as text:
        text.write("not a tiff at all")
    with pytest.raises(ValueError, match="text.tif"):
        tovcommon.read_frame("text.tif")

    whole = tovcommon.write_frame("cut.tif", random_pixels(numpy.uint16, (64, 64)), FrameFormat.DEPTH).read_bytes()
    with open("cut.tif", "wb") as cut:
        cut.write(whole[: len(whole) // 2])
    with pytest.raises(ValueError, match="cut.tif"):
        tovcommon.read_frame("cut.tif")


def test_bad_arguments_to_write_frame(scratch):
    depth = numpy.zeros((4, 4), numpy.uint16)
    with pytest.raises(FileNotFoundError):
        tovcommon.write_frame(scratch / "no" / "folder.tif", depth, FrameFormat.DEPTH)
    with pytest.raises(ValueError, match="shape"):
        tovcommon.write_frame("x.tif", numpy.zeros((4, 4, 3), numpy.uint8), FrameFormat.DEPTH)
    with pytest.raises(TypeError, match="uint16"):
        tovcommon.write_frame("x.tif", depth.astype(numpy.int32), FrameFormat.DEPTH)
    with pytest.raises(ValueError, match="no fixed pixel size"):
        tovcommon.write_frame("x.tif", depth, FrameFormat.EMPTY)
    with pytest.raises(TypeError):
        tovcommon.write_frame(42, depth, FrameFormat.DEPTH)


def test_compressed_frames_of_other_writers_are_read():
    depth = numpy.full((40, 60), 1200, numpy.uint16)
    tifffile.imwrite("smooth.tif", depth, photometric="minisblack", compression="zlib")
    numpy.testing.assert_array_equal(tovcommon.read_frame("smooth.tif")[0], depth)
    assert tovcommon.read_header("smooth.tif").width == 60


def test_bulk_outputs_are_deferred_unless_asked_and_a_file_system_can_be_flushed(tmp_path):
    assert tovcommon.get_write_sync() is tovcommon.WriteSync.DEFERRED
    tovcommon.sync_file_system(tmp_path)
    with pytest.raises(FileNotFoundError):
        tovcommon.sync_file_system(tmp_path / "missing")
