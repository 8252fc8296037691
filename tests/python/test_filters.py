"""Depth filters from Python: the binding's results on hand-checked arrays, the binding against the tool's
`rec process` (the C++ library without Python) on the same recording, and the spatial filter next to
OpenCV's domain-transform filter."""
import pathlib
import subprocess

import numpy as np
import pytest

import tovcommon


def u16(rows):
    return np.array(rows, dtype=np.uint16)


def test_filters_give_the_hand_checked_results():
    depth = u16([[10, 20, 0, 0, 1], [30, 0, 0, 0, 1], [7, 9, 0, 0, 1], [8, 100, 0, 5, 1], [1, 1, 1, 1, 1]])
    metadata = tovcommon.FrameMetadata(OpticalFocalLenLeft=(600.0, 610.0), OpticalCenterLeft=(319.5, 239.5))
    decimated, scaled = tovcommon.decimate(depth, 2, metadata)
    assert decimated.tolist() == [[20, 0], [8, 5]]
    assert scaled.OpticalFocalLenLeft == (300.0, 305.0)
    assert scaled.OpticalCenterLeft == (159.5, 119.5)
    assert metadata.OpticalFocalLenLeft == (600.0, 610.0)  # the caller's record is left alone
    assert tovcommon.decimate(depth, 2)[1] is None

    assert tovcommon.threshold(u16([[0, 99, 100, 5000, 5001]]), 100, 5000).tolist() == [[0, 0, 100, 5000, 0]]
    row = u16([[10, 30, 0]])
    assert tovcommon.spatial_filter(row, alpha=0.5, delta=1e9, iterations=1).tolist() == [[15, 20, 0]]
    assert tovcommon.spatial_filter(row.T.copy(), alpha=0.5, delta=1e9, iterations=1).tolist() == [[15], [20], [0]]
    assert row.tolist() == [[10, 30, 0]]

    around = u16([[10, 20, 30], [40, 0, 50], [60, 70, 80]])
    assert tovcommon.fill_holes(around, "farthest")[1, 1] == 80
    assert tovcommon.fill_holes(around, "nearest")[1, 1] == 10
    assert tovcommon.fill_holes(around, "farthest", disparity=True)[1, 1] == 10
    assert tovcommon.fill_holes(u16([[0, 5, 0, 0, 7, 0]]), "left").tolist() == [[0, 5, 5, 5, 7, 7]]

    temporal = tovcommon.TemporalFilter(alpha=0.5, delta=20.0, persist=(2, 3))
    outputs = [int(temporal.apply(u16([[value]]))[0, 0]) for value in (100, 110, 120, 200, 0, 0, 0)]
    assert outputs == [100, 105, 113, 200, 200, 200, 0]
    temporal.reset()
    assert temporal.apply(u16([[0]]))[0, 0] == 0


@pytest.mark.parametrize("call, message", [
    (lambda: tovcommon.decimate(u16([[1]]), 0), "decimation: the factor must lie in 1 to 16, not 0"),
    (lambda: tovcommon.threshold(u16([[1]]), 9, 3), "threshold: the minimum 9 lies above the maximum 3"),
    (lambda: tovcommon.spatial_filter(u16([[1]]), alpha=0.0), "spatial filter: alpha must lie in (0, 1], not 0"),
    (lambda: tovcommon.fill_holes(u16([[1]]), "middle"), 'not "middle"'),
    (lambda: tovcommon.TemporalFilter(persist=(5, 4)), "persistence needs at most 4 valid frames of 4, not 5"),
    (lambda: tovcommon.FilterChain("decimate:2,spatail"), 'filter chain: step 2 "spatail": unknown filter'),
    (lambda: tovcommon.spatial_filter(np.zeros((2, 2, 2), np.uint16)), "2-D array"),
])
def test_bad_arguments_raise_value_error_naming_them(call, message):
    with pytest.raises(ValueError, match=None) as error:
        call()
    assert message in str(error.value)


def test_wrong_dtype_is_a_type_error():
    with pytest.raises(TypeError, match="uint16"):
        tovcommon.spatial_filter(np.zeros((2, 2), np.int32))


def scene(seed, height=48, width=64, noise=6.0):
    """A box before a tilted wall with sensor noise and holes; also the noise-free surface."""
    rng = np.random.default_rng(seed)
    u = np.arange(width)[None, :]
    v = np.arange(height)[:, None]
    truth = np.where((u > 20) & (u < 44) & (v > 12) & (v < 36), 1200.0 + 0.5 * u, 2500.0 + 2.0 * v)
    noisy = np.round(truth + rng.normal(0.0, noise, truth.shape)).astype(np.uint16)
    return noisy, truth


def tool_path():
    # The package is built beside the tool: <build>/python/tovcommon/ and <build>/tools/tovcommon/tovcommon.
    return pathlib.Path(tovcommon.__file__).resolve().parents[2] / "tools" / "tovcommon" / "tovcommon"


def test_chain_gives_what_rec_process_writes(tmp_path):
    if not tool_path().exists():
        pytest.skip("the tovcommon tool is not built beside the module")
    chain_text = "decimate:2,spatial,temporal:persist=1/2,holes:nearest"
    recording = tmp_path / "rec"
    recording.mkdir()
    frames = []
    for index in range(6):
        depth, _ = scene(index)
        depth[(np.arange(depth.size).reshape(depth.shape) + index) % 9 == 0] = 0
        metadata = tovcommon.FrameMetadata(SensorName="depth", FrameIndex=index, Timestamp=1000 + 33333 * index,
                                           OpticalFocalLenLeft=(50.0, 50.0), OpticalCenterLeft=(31.5, 23.5))
        tovcommon.write_frame(recording / f"depth_{index}.tif", depth, tovcommon.FrameFormat.DEPTH, metadata)
        frames.append((f"depth_{index}.tif", depth, metadata))
    subprocess.run([str(tool_path()), "rec", "process", str(recording), "--filter", chain_text, "--out",
                    str(tmp_path / "out"), "--jobs", "2"], check=True, capture_output=True)
    chain = tovcommon.FilterChain(chain_text)
    for name, depth, metadata in frames:
        expected, expected_metadata = chain.apply(depth, metadata)
        written, written_metadata = tovcommon.read_frame(tmp_path / "out" / name)
        np.testing.assert_array_equal(written, expected, err_msg=name)
        assert written_metadata.OpticalCenterLeft == expected_metadata.OpticalCenterLeft == (15.5, 11.5)
        assert written_metadata.Timestamp == metadata.Timestamp


def test_spatial_filter_smooths_and_keeps_edges_as_opencv_dtfilter_does():
    cv2 = pytest.importorskip("cv2")
    if not hasattr(cv2, "ximgproc"):
        pytest.skip("OpenCV without the contrib ximgproc module")
    noisy, truth = scene(3, 120, 160)
    alpha, delta, iterations = 0.5, 20.0, 3
    # The same recursive filter in OpenCV's terms: 1 - alpha = exp(-sqrt(2) / sigma_s), 1 / delta =
    # sigma_s / sigma_r. OpenCV narrows the kernel from iteration to iteration where ours keeps it, so the
    # two agree in kind, not value by value.
    sigma_spatial = -np.sqrt(2.0) / np.log(1.0 - alpha)
    ours = tovcommon.spatial_filter(noisy, alpha, delta, iterations).astype(float)
    as_float = noisy.astype(np.float32)
    theirs = cv2.ximgproc.dtFilter(as_float, as_float, sigma_spatial, sigma_spatial * delta,
                                   mode=cv2.ximgproc.DTF_RF, numIters=iterations).astype(float)
    noise = (noisy - truth).std()
    flat = np.zeros(truth.shape, bool)
    flat[:10, 60:] = True
    edges = np.zeros(truth.shape, bool)
    edges[14:34, 19:23] = edges[14:34, 42:46] = edges[11:14, 22:42] = True
    for result in (ours, theirs):
        assert (result - truth)[flat].std() < noise / 2  # noise on a surface: less than half
        assert np.abs(result - truth)[edges].mean() < noise / 2  # a step of 1300 is not blurred
    assert np.abs(ours - truth)[edges].max() < 3 * noise
    assert np.abs(ours - theirs).mean() < noise / 3
