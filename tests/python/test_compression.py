"""Frames written compressed: read back bit-exact by the library and by outside readers (libtiff's own
tools, tifffile and Pillow), and the process-wide setting that chooses the compression."""
import shutil
import subprocess

import numpy
import PIL.Image
import pytest
import tifffile

import tovcommon
from tovcommon import FrameFormat

TIFFINFO = shutil.which("tiffinfo")
TIFFCP = shutil.which("tiffcp")
METHODS = {"deflate": (8, "AdobeDeflate"), "zstd": (50000, "ZSTD")}


@pytest.fixture
def compression():
    yield
    tovcommon.set_write_compression("none")


def depth_frame(height=200, width=333):
    """A surface with noise and a hole: several strips of an odd row length."""
    rng = numpy.random.default_rng(5)
    y, x = numpy.mgrid[0:height, 0:width]
    depth = (1500 + x // 2 + y // 3 + rng.integers(0, 16, (height, width))).astype(numpy.uint16)
    depth[40:90, 100:160] = 0
    return depth


FRAMES = [
    (FrameFormat.DEPTH, depth_frame()),
    (FrameFormat.Y8, (depth_frame() & 0xFF).astype(numpy.uint8)),
    (FrameFormat.RGB, numpy.random.default_rng(6).integers(0, 256, (150, 257, 3), dtype=numpy.uint8)),
    (FrameFormat.RGBA, numpy.random.default_rng(7).integers(0, 256, (90, 401, 4), dtype=numpy.uint8)),
]


def write(path, frame_format, pixels, method):
    tovcommon.set_write_compression(method)
    return tovcommon.write_frame(path, pixels, frame_format, tovcommon.FrameMetadata(FrameIndex=7))


@pytest.mark.usefixtures("compression")
@pytest.mark.parametrize("method", sorted(METHODS))
@pytest.mark.parametrize("frame_format, pixels", FRAMES, ids=lambda v: getattr(v, "name", ""))
def test_compressed_frames_read_back_bit_exact_here_and_in_libtiff(method, frame_format, pixels):
    path = write("frame.tif", frame_format, pixels, method)
    assert tovcommon.read_compression(path) == METHODS[method][0]
    read, meta = tovcommon.read_frame(path)
    numpy.testing.assert_array_equal(read, pixels)
    assert meta.FrameIndex == 7

    info = subprocess.run([TIFFINFO, str(path)], capture_output=True, text=True, check=True).stdout
    assert f"Compression Scheme: {METHODS[method][1]}" in info
    assert "Predictor: horizontal differencing 2 (0x2)" in info
    # libtiff decodes the strips and stores them again uncompressed; the library reads that copy.
    subprocess.run([TIFFCP, "-c", "none", str(path), "plain.tif"], capture_output=True, check=True)
    assert tovcommon.read_compression("plain.tif") == 1
    plain, _ = tovcommon.read_frame("plain.tif")
    numpy.testing.assert_array_equal(plain, pixels)


@pytest.mark.usefixtures("compression")
@pytest.mark.parametrize("frame_format, pixels", FRAMES, ids=lambda v: getattr(v, "name", ""))
def test_deflate_frames_read_back_bit_exact_in_tifffile_and_pillow(frame_format, pixels):
    path = write("frame.tif", frame_format, pixels, "deflate")
    with tifffile.TiffFile(path) as tiff:
        page = tiff.pages[0]
        assert page.compression == 8 and page.predictor == 2
        assert len(page.dataoffsets) > 1
        numpy.testing.assert_array_equal(page.asarray(), pixels)
    with PIL.Image.open(path) as image:
        seen = numpy.asarray(image)
    if frame_format == FrameFormat.DEPTH:
        seen = seen.astype(numpy.uint16)  # Pillow gives 16-bit grey as "I;16"
    numpy.testing.assert_array_equal(seen, pixels)


def test_libtiff_compressed_frames_are_read_and_others_named():
    depth = depth_frame()
    tovcommon.write_frame("plain.tif", depth, FrameFormat.DEPTH)
    for scheme, number in (("zip:p2", 8), ("lzw:2", 5), ("zstd", 50000), ("packbits", 32773)):
        subprocess.run([TIFFCP, "-c", scheme, "plain.tif", "copy.tif"], capture_output=True, check=True)
        assert tovcommon.read_compression("copy.tif") == number
        numpy.testing.assert_array_equal(tovcommon.read_frame("copy.tif")[0], depth)

    with tifffile.TiffFile("plain.tif", mode="r+b") as tiff:
        tiff.pages[0].tags["Compression"].overwrite(60000)
    with pytest.raises(ValueError, match=r"compressed with an unknown scheme \(60000\), which this reader does not"):
        tovcommon.read_frame("plain.tif")
    assert tovcommon.read_header("plain.tif").width == depth.shape[1]


@pytest.mark.usefixtures("compression")
def test_setting_names_the_method_and_clamps_the_level():
    assert tovcommon.get_write_compression() == ("none", 0)
    tovcommon.set_write_compression("deflate", 6)
    assert tovcommon.get_write_compression() == ("deflate", 6)
    tovcommon.set_write_compression("zstd", 99)
    assert tovcommon.get_write_compression() == ("zstd", 19)
    tovcommon.set_write_compression("zstd")
    assert tovcommon.get_write_compression() == ("zstd", 1)
    with pytest.raises(ValueError, match="lzw"):
        tovcommon.set_write_compression("lzw")
    assert tovcommon.read_compression("missing.tif") == 0
