"""PNG, JPEG, CIIF and feature-tracking records as numpy arrays, checked against OpenCV where it reads
the same files."""
import cv2
import numpy
import pytest

import tovcommon

RNG = numpy.random.default_rng(11)


def smooth_rgb(height, width):
    """A gradient picture: JPEG keeps it close, unlike noise."""
    rows, columns = numpy.mgrid[0:height, 0:width]
    return numpy.stack([rows * 255 // height, columns * 255 // width, (rows + columns) * 127 // (height + width)],
                       axis=-1).astype(numpy.uint8)


def test_png_round_trip_and_opencv_agree():
    rgba = RNG.integers(0, 256, (21, 34, 4), dtype=numpy.uint8)
    tovcommon.write_png("a.png", rgba)

    read = tovcommon.read_png("a.png")
    assert read.dtype == numpy.uint8 and read.shape == (21, 34, 4)
    numpy.testing.assert_array_equal(read, rgba)
    numpy.testing.assert_array_equal(cv2.imread("a.png", cv2.IMREAD_UNCHANGED), rgba[..., [2, 1, 0, 3]])


def test_png_of_another_writer_reads_as_rgba():
    grey16 = RNG.integers(0, 65536, (9, 13), dtype=numpy.uint16)
    assert cv2.imwrite("grey16.png", grey16)
    read = tovcommon.read_png("grey16.png")
    numpy.testing.assert_array_equal(read[..., 0], grey16 >> 8)  # 16-bit samples keep their high byte
    numpy.testing.assert_array_equal(read[..., 1], read[..., 0])
    assert (read[..., 3] == 255).all()


GREY16_TABLE = numpy.array([[0, 1, 255, 256], [65535, 0x1234, 0xFF00, 0x00FF], [32768, 32767, 4095, 257]],
                           dtype=numpy.uint16)


@pytest.mark.parametrize("values", [GREY16_TABLE, RNG.integers(0, 65536, (23, 41), dtype=numpy.uint16),
                                    GREY16_TABLE.astype(">u2"), GREY16_TABLE.T],
                         ids=["table", "random", "big-endian", "transposed"])
def test_png_grey16_round_trip_and_opencv_agree(values):
    tovcommon.write_png_grey16("d.png", values)

    read = tovcommon.read_png_grey16("d.png")
    assert read.dtype == numpy.uint16 and read.shape == values.shape
    numpy.testing.assert_array_equal(read, values)
    opencv = cv2.imread("d.png", cv2.IMREAD_UNCHANGED)
    assert opencv.dtype == numpy.uint16
    numpy.testing.assert_array_equal(opencv, values)


def test_png_grey16_reads_pictures_of_another_writer():
    values = RNG.integers(0, 65536, (9, 13), dtype=numpy.uint16)
    assert cv2.imwrite("grey16.png", values)
    numpy.testing.assert_array_equal(tovcommon.read_png_grey16("grey16.png"), values)
    grey8 = RNG.integers(0, 256, (5, 6), dtype=numpy.uint8)
    assert cv2.imwrite("grey8.png", grey8)
    numpy.testing.assert_array_equal(tovcommon.read_png_grey16("grey8.png"), grey8)  # not scaled
    assert cv2.imwrite("colour.png", numpy.zeros((2, 2, 3), numpy.uint8))
    with pytest.raises(ValueError, match="greyscale"):
        tovcommon.read_png_grey16("colour.png")


def test_png_grey16_writer_checks_shape_dtype_and_folder(scratch):
    with pytest.raises(ValueError, match="height, width"):
        tovcommon.write_png_grey16("x.png", numpy.zeros((4, 4, 1), numpy.uint16))
    with pytest.raises(ValueError, match="above 0"):
        tovcommon.write_png_grey16("x.png", numpy.zeros((0, 4), numpy.uint16))
    with pytest.raises(TypeError, match="uint16"):
        tovcommon.write_png_grey16("x.png", numpy.zeros((4, 4), numpy.int32))
    with pytest.raises(FileNotFoundError):
        tovcommon.write_png_grey16(scratch / "no" / "x.png", numpy.zeros((4, 4), numpy.uint16))


def test_jpeg_round_trip_and_opencv_agree():
    rgb = smooth_rgb(48, 64)
    tovcommon.write_jpeg("a.jpg", rgb, quality=95)

    read = tovcommon.read_jpeg("a.jpg")
    assert read.dtype == numpy.uint8 and read.shape == (48, 64, 3)
    assert numpy.abs(read.astype(int) - rgb).mean() < 3
    opencv_rgb = cv2.imread("a.jpg")[..., ::-1]
    assert numpy.abs(opencv_rgb.astype(int) - read).max() <= 8  # decoders may round differently


def test_greyscale_jpeg_of_another_writer_reads_as_rgb():
    grey = smooth_rgb(16, 16)[..., 0]
    assert cv2.imwrite("grey.jpg", grey)
    read = tovcommon.read_jpeg("grey.jpg")
    assert read.shape == (16, 16, 3)
    numpy.testing.assert_array_equal(read[..., 0], read[..., 2])


@pytest.mark.parametrize("reader, kind", [(tovcommon.read_png, "PNG"), (tovcommon.read_png_grey16, "PNG"),
                                          (tovcommon.read_jpeg, "JPEG"), (tovcommon.read_ciif, "CIIF")])
def test_picture_readers_raise_os_error_for_missing_and_value_error_for_bad_files(reader, kind):
    with pytest.raises(FileNotFoundError):
        reader("missing")
    with open("garbage", "wb") as garbage:
        garbage.write(b"\x89PNG\r\n\x1a\n" + bytes(range(200)))
    with pytest.raises(ValueError, match=kind):
        reader("garbage")


def test_picture_writers_check_shape_quality_and_folder(scratch):
    with pytest.raises(ValueError, match="height, width, 4"):
        tovcommon.write_png("x.png", numpy.zeros((4, 4, 3), numpy.uint8))
    with pytest.raises(ValueError, match="above 0"):
        tovcommon.write_png("x.png", numpy.zeros((0, 4, 4), numpy.uint8))
    with pytest.raises(ValueError, match="quality"):
        tovcommon.write_jpeg("x.jpg", numpy.zeros((4, 4, 3), numpy.uint8), quality=0)
    with pytest.raises(TypeError, match="uint8"):
        tovcommon.write_jpeg("x.jpg", numpy.zeros((4, 4, 3), numpy.float32))
    with pytest.raises(FileNotFoundError):
        tovcommon.write_png(scratch / "no" / "x.png", numpy.zeros((4, 4, 4), numpy.uint8))


@pytest.mark.parametrize(
    "ciif_format, dtype, pixel_shape",
    [
        (tovcommon.CiifFormat.RAW8, numpy.uint8, ()),
        (tovcommon.CiifFormat.RAW16, numpy.uint16, ()),
        (tovcommon.CiifFormat.RAW32, numpy.uint32, ()),
        (tovcommon.CiifFormat.RAW64, numpy.uint64, ()),
        (tovcommon.CiifFormat.RGB24, numpy.uint8, (3,)),
    ],
)
def test_ciif_round_trip(ciif_format, dtype, pixel_shape):
    values = RNG.integers(0, numpy.iinfo(dtype).max, (5, 7) + pixel_shape, dtype=dtype, endpoint=True)
    tovcommon.write_ciif("v.ciif", values, ciif_format, data_format_text="test")

    read, header = tovcommon.read_ciif("v.ciif")
    assert read.dtype == numpy.dtype(dtype)
    assert read.shape == (1, 5, 7) + pixel_shape
    numpy.testing.assert_array_equal(read[0], values)
    assert (header.width, header.height, header.num_frames, header.format) == (7, 5, 1, ciif_format)
    with open("v.ciif") as text:
        assert text.read().splitlines()[6] == "//Data_format=test"


def test_ciif_text_is_what_the_format_says():
    tovcommon.write_ciif("v.ciif", numpy.array([[0x12, 0xAB]], numpy.uint8), tovcommon.CiifFormat.RAW8)
    with open("v.ciif") as text:
        lines = text.read().splitlines()
    assert lines[0] == "//Frame_width=2" and lines[4] == "//Pixel_format=(8)"
    assert lines[7:] == ["(   0,   0,   0) 12", "(   0,   0,   1) ab"]


def test_ciif_with_two_values_per_position_reads_back():
    values = numpy.arange(12, dtype=numpy.uint16).reshape(2, 6)
    tovcommon.write_ciif("d.ciif", values, tovcommon.CiifFormat.RAW16, num_disparities=2)
    with open("d.ciif") as text:
        lines = text.read().splitlines()
    assert lines[0] == "//Frame_width=3" and lines[7] == "(   0,   0,   0) 0000 0001"
    read, header = tovcommon.read_ciif("d.ciif")
    numpy.testing.assert_array_equal(read[0], values)
    assert (header.width, header.num_disparities) == (6, 2)


def test_ciif_writer_checks_its_arguments():
    with pytest.raises(ValueError, match="shorter than 20"):
        tovcommon.write_ciif("v.ciif", numpy.zeros((2, 2), numpy.uint8), tovcommon.CiifFormat.RAW8,
                             data_format_text="x" * 20)
    with pytest.raises(ValueError, match="multiple"):
        tovcommon.write_ciif("v.ciif", numpy.zeros((2, 3), numpy.uint8), tovcommon.CiifFormat.RAW8,
                             num_disparities=2)
    with pytest.raises(IsADirectoryError):
        tovcommon.write_ciif(".", numpy.zeros((2, 2), numpy.uint8), tovcommon.CiifFormat.RAW8)


def feature_records(dtype, count):
    records = numpy.zeros(count, dtype)
    records["descriptor"] = RNG.integers(0, 256, (count, 64), dtype=numpy.uint8)
    records["x"] = numpy.arange(count) * 1.25
    records["y"] = numpy.arange(count) * 0.5 + 3
    records["float_value"] = 0.75
    records["int_value"] = numpy.arange(count) + 100
    records["image_index"] = numpy.arange(count) % 2
    return records


def test_feature_records_reconstruct_from_a_binary_recording():
    records = feature_records(tovcommon.FEATURE_RECORD_DTYPE, 9)
    tovcommon.write_feature_records("f.bin", records, image_width=640, image_height=480, frame_index=77)

    rebuilt, header = tovcommon.reconstruct_feature_frame("f.bin")
    assert rebuilt.dtype == tovcommon.RECONSTRUCTED_FEATURE_DTYPE and len(rebuilt) == 9
    numpy.testing.assert_array_equal(rebuilt["descriptor"], records["descriptor"])
    numpy.testing.assert_array_equal(rebuilt["x"], (records["x"] * 16384).astype(numpy.int32))
    numpy.testing.assert_array_equal(rebuilt["y"], (records["y"] * 16384).astype(numpy.int32))
    numpy.testing.assert_array_equal(rebuilt["float_bits"], records["float_value"].view(numpy.uint32))
    numpy.testing.assert_array_equal(rebuilt["second_image"], records["image_index"] != 0)
    assert (header["total_count"], header["first_count"], header["second_count"]) == (9, 5, 4)
    assert (header["image_width"], header["image_height"], header["frame_index"]) == (640, 480, 77)


def test_feature_records_in_text_are_not_a_binary_recording():
    records = feature_records(tovcommon.FEATURE_RECORD_EXTENDED_DTYPE, 3)
    tovcommon.write_feature_records("f.txt", records, capture_mode=tovcommon.CaptureMode.DECIMAL,
                                    record_image=tovcommon.RecordImage.FIRST)
    with pytest.raises(ValueError, match="f.txt"):
        tovcommon.reconstruct_feature_frame("f.txt")
    with pytest.raises(TypeError, match="FEATURE_RECORD_DTYPE"):
        tovcommon.write_feature_records("f.bin", numpy.zeros(3, numpy.uint32))
