// Lens models, undistortion and rectification maps, depth units and registration on numpy arrays.
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/DepthUnits.h>
#include <TovCommon/Lens.h>
#include <TovCommon/Registration.h>

#include <deque>
#include <stdexcept>
#include <string>

#include "Common.h"

namespace TovCommonPython {

namespace {

using TovCommon::CCalibrationDataImp;
using TovCommon::CCameraModel;
using TovCommon::CDepthRegistration;
using TovCommon::CDepthUnits;
using TovCommon::CLens;
using TovCommon::CMapOptions;
using TovCommon::CRemapMap;
using TovCommon::CStereoRectification;
using TovCommon::EDistortionModel;
using TovCommon::EInterpolation;
using Scale = TovCommon::CPointCloud::CProjection;

// The library's errors about the input become ValueError, like every rejected content in this module.
template <typename Function>
auto Checked(Function function) -> decltype(function()) {
    // The two handlers cover the standard library's logic and runtime errors. Others, such as
    // std::bad_alloc, pass through and keep pybind11's own translation (MemoryError). Checked does
    // not release the GIL itself; callers that want that do so inside function, where unwinding
    // takes the GIL back before a handler runs.
    try {
        return function();
    } catch (const std::logic_error& error) {
        throw py::value_error(error.what());
    } catch (const std::runtime_error& error) {
        throw py::value_error(error.what());
    }
}

// The size is deduced from the C array, so one template serves matrices of different shapes, and a
// wrong size cannot be passed. The values are copied, so the result does not depend on the
// lifetime of the source struct.
template <size_t Rows, size_t Columns>
py::array_t<double> Matrix(const double (&values)[Rows][Columns]) {
    py::array_t<double> matrix({py::ssize_t(Rows), py::ssize_t(Columns)});
    // The unchecked view skips bounds and dimension tests for each element; the loops stay inside
    // because they use the same Rows and Columns as the allocation.
    auto view = matrix.mutable_unchecked<2>();
    for (size_t i = 0; i < Rows; ++i) {
        for (size_t j = 0; j < Columns; ++j) {
            view(i, j) = values[i][j];
        }
    }
    return matrix;
}

// The rows follow the usual pinhole layout, u = fx * x + skew * y + cx and v = fy * y + cy. With
// fx 600, skew 0 and cx 320, a normalised x of 0.1 lands at u = 60 + 320 = 380.
py::array_t<double> CameraMatrix(const CCameraModel& camera) {
    const double k[3][3] = {
        {camera.fx, camera.skew, camera.cx}, {0.0, camera.fy, camera.cy}, {0.0, 0.0, 1.0}};
    return Matrix(k);
}

const char* DistortionName(EDistortionModel model) {
    switch (model) {
        case EDistortionModel::eRadialTangential:
            return "radtan";
        case EDistortionModel::eRational:
            return "rational";
        // Covers eNone, so a model newly added to the enum is also called "none" until it gets a
        // case here.
        default:
            return "none";
    }
}

// Shared form of a camera for Python. The distortion name and the number of coefficients are
// chosen separately, so a new model has to be added both in DistortionName and in the count below.
py::dict CameraDict(const CCameraModel& camera) {
    py::dict result;
    result["width"] = camera.width;
    result["height"] = camera.height;
    result["camera_matrix"] = CameraMatrix(camera);
    result["distortion_model"] = DistortionName(camera.distortion);
    const size_t count = camera.distortion == EDistortionModel::eRational ? 8
                         : camera.distortion == EDistortionModel::eNone   ? 0
                                                                          : 5;
    // A camera without distortion gives an empty array of shape (0,), not None, so callers can
    // read the length without a special case.
    py::array_t<double> coefficients{py::ssize_t(count)};
    for (size_t i = 0; i < count; ++i) {
        coefficients.mutable_at(i) = camera.k[i];
    }
    result["distortion_coefficients"] = coefficients;
    return result;
}

// Only the lookup in the calibration is wrapped in Checked, since that is where a missing or
// unusable sensor is rejected; building the dict afterwards works on a plain copy of the camera.
py::dict CameraModel(const CCalibrationDataImp& calibration, int32_t sensor) {
    return CameraDict(Checked([&] { return CLens::CameraFromCalibration(calibration, sensor); }));
}

// An (n, columns) float64 array of points or pixels.
py::array_t<double> Rows(const py::array& array, py::ssize_t columns, const char* what) {
    // ensure copies when it has to: a float32 or strided input becomes packed doubles in row
    // order, which the library's pointer-and-count functions need. On failure it clears the Python
    // error and returns a null object, which is why the next test begins with !rows.
    auto rows = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    // No rows at all is accepted: an array of shape (0, 3) passes for points and leads to an empty
    // result.
    if (!rows || rows.ndim() != 2 || rows.shape(1) != columns) {
        throw py::value_error(std::string(what) + " must be an array of shape (n, " +
                              std::to_string(columns) + ")");
    }
    return rows;
}

// The library sees only raw pointers and a row count. For 4 points it reads 12 doubles from rows
// and fills the 8 doubles of pixels, so the shapes checked in Rows and allocated here are what
// keeps it within both buffers.
py::array_t<double> ProjectPoints(const CCalibrationDataImp& calibration, int32_t sensor,
                                  const py::array& points) {
    // rows must stay a named variable: it may own a converted copy, and its buffer is read until
    // Project returns.
    const py::array_t<double> rows = Rows(points, 3, "points");
    const CCameraModel camera = Checked([&] { return CLens::CameraFromCalibration(calibration, sensor); });
    py::array_t<double> pixels({rows.shape(0), py::ssize_t(2)});
    CLens::Project(camera, rows.data(), size_t(rows.shape(0)), pixels.mutable_data());
    return pixels;
}

py::array_t<double> DeprojectPixels(const CCalibrationDataImp& calibration, int32_t sensor,
                                    const py::array& pixels, int iterations) {
    const py::array_t<double> rows = Rows(pixels, 2, "pixels");
    // Both ends are allowed. The upper limit bounds the work per pixel, which matters because the
    // GIL is held during the loop.
    if (iterations < 0 || iterations > 1000) {
        throw py::value_error("iterations must be between 0 and 1000, not " + std::to_string(iterations));
    }
    const CCameraModel camera = Checked([&] { return CLens::CameraFromCalibration(calibration, sensor); });
    // Two doubles for each pixel row: x/z and y/z. The depth itself is not recoverable from a
    // pixel, so callers multiply by a known z to get a point.
    py::array_t<double> normalised({rows.shape(0), py::ssize_t(2)});
    CLens::Deproject(camera, rows.data(), size_t(rows.shape(0)), normalised.mutable_data(), iterations);
    return normalised;
}

// Sets only the output size; the other options keep the defaults of CMapOptions. The Python
// functions default both sizes to 0, and a 0 is passed on to the library as it is.
CMapOptions Options(uint32_t width, uint32_t height) {
    CMapOptions options;
    options.width = width;
    options.height = height;
    return options;
}

// width and height describe the incoming frames, while outWidth and outHeight describe the
// rectified ones and travel in the options. Swapping the two pairs would still compile, as all
// four are uint32_t.
py::dict StereoRectify(const CCalibrationDataImp& calibration, int32_t sensor, int32_t partner,
                       uint32_t width, uint32_t height, uint32_t outWidth, uint32_t outHeight) {
    const CStereoRectification r = Checked([&] {
        return CLens::RectifyPair(calibration, sensor, partner, width, height, Options(outWidth, outHeight));
    });
    py::dict result;
    result["R1"] = Matrix(r.rotation1);
    result["R2"] = Matrix(r.rotation2);
    result["P1"] = Matrix(r.projection1);
    result["P2"] = Matrix(r.projection2);
    result["Q"] = Matrix(r.disparityToDepth);
    result["baseline_mm"] = r.baselineMm;
    result["vertical"] = r.vertical;
    return result;
}

// Arrays are indexed by row first, so the shape is (height, width): a map 640 wide and 480 high
// gives (480, 640). Both coordinate maps must hold width * height values in row order for the flat
// copies below to fit.
py::tuple MapArrays(const CRemapMap& map) {
    const std::vector<py::ssize_t> shape = {py::ssize_t(map.Height()), py::ssize_t(map.Width())};
    py::array_t<float> mapX(shape);
    py::array_t<float> mapY(shape);
    // The coordinates are copied, not shared, so Python code may change the returned arrays
    // without altering the map object the library handed out.
    std::copy(map.MapX().begin(), map.MapX().end(), mapX.mutable_data());
    std::copy(map.MapY().begin(), map.MapY().end(), mapY.mutable_data());
    return py::make_tuple(mapX, mapY, CameraMatrix(map.OutputCamera()));
}

// The map returned by Checked is a temporary, which lives until MapArrays has finished copying
// from it.
py::tuple UndistortionMap(const CCalibrationDataImp& calibration, int32_t sensor, uint32_t width,
                          uint32_t height, uint32_t outWidth, uint32_t outHeight) {
    return MapArrays(Checked([&] {
        return CLens::CachedUndistortionMap(calibration, sensor, width, height, Options(outWidth, outHeight));
    }));
}

// Returns the map of sensor only; partner just defines the pair. To rectify both images of a pair,
// call it a second time with the two swapped.
py::tuple RectificationMap(const CCalibrationDataImp& calibration, int32_t sensor, int32_t partner,
                           uint32_t width, uint32_t height, uint32_t outWidth, uint32_t outHeight) {
    return MapArrays(Checked([&] {
        return CLens::CachedRectificationMap(calibration, sensor, partner, width, height,
                                             Options(outWidth, outHeight));
    }));
}

// Exact, case-sensitive names. The choice matters for the data: bilinear blends neighbours, so at
// an object's edge depths of 1000 and 3000 could mix to 2000, where there is no surface; nearest
// keeps measured values.
EInterpolation InterpolationNamed(const std::string& name) {
    if (name == "nearest") return EInterpolation::eNearest;
    if (name == "bilinear") return EInterpolation::eBilinear;
    throw py::value_error("interpolation must be \"nearest\" or \"bilinear\", not \"" + name + "\"");
}

// An image of shape (height, width) or (height, width, channels) of uint8 or uint16.
struct CImage {
    // Holds the reference that keeps the pixel buffer alive while the library reads it through a
    // raw pointer.
    py::array array;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 1;
    uint32_t bytesPerSample = 1;
};

// Describes the array for the library's untyped pixel functions. Shapes (h, w) and (h, w, 1) both
// give one channel, so callers that must return the same number of dimensions have to look at the
// ndim of the original array.
CImage ImageOf(const py::array& array, const char* what) {
    CImage image;
    if ((array.ndim() != 2 && array.ndim() != 3) ||
        (array.ndim() == 3 && (array.shape(2) < 1 || array.shape(2) > 4))) {
        throw py::value_error(std::string(what) +
                              " must have the shape (height, width) or (height, width, 1 to 4)");
    }
    // uint16 is recognised here and everything else is held against uint8 below, so an unsupported
    // dtype is measured against uint8 in the RequireContiguous call.
    const bool wide = array.dtype().equal(py::dtype::of<uint16_t>());
    image.array = RequireContiguous(array, wide ? py::dtype::of<uint16_t>() : py::dtype::of<uint8_t>(), what);
    // NumPy gives the rows first: shape (480, 640, 3) means height 480, width 640 and 3 channels.
    image.height = uint32_t(array.shape(0));
    image.width = uint32_t(array.shape(1));
    image.channels = array.ndim() == 3 ? uint32_t(array.shape(2)) : 1;
    image.bytesPerSample = wide ? 2 : 1;
    return image;
}

py::tuple Undistort(const py::array& pixels, const CCalibrationDataImp& calibration, int32_t sensor,
                    py::object partner, const std::string& interpolation, uint32_t outWidth,
                    uint32_t outHeight) {
    const CImage image = ImageOf(pixels, "image");
    const EInterpolation mode = InterpolationNamed(interpolation);
    // A negative number stands for no partner, so passing a negative sensor index from Python has
    // the same effect as None: plain undistortion instead of rectification.
    const int32_t other = partner.is_none() ? -1 : partner.cast<int32_t>();
    const CRemapMap map = Checked([&] {
        // The map is requested for the size of this very image, because its coordinates point into
        // a source of that size.
        return other < 0 ? CLens::CachedUndistortionMap(calibration, sensor, image.width, image.height,
                                                        Options(outWidth, outHeight))
                         : CLens::CachedRectificationMap(calibration, sensor, other, image.width,
                                                         image.height, Options(outWidth, outHeight));
    });
    // The result takes its size from the map, not from the input, as the caller may have asked for
    // another output size.
    std::vector<py::ssize_t> shape = {py::ssize_t(map.Height()), py::ssize_t(map.Width())};
    // The channel axis is added only if the input had one, so (480, 640, 1) stays
    // three-dimensional and (480, 640) two-dimensional.
    if (pixels.ndim() == 3) {
        shape.push_back(image.channels);
    }
    py::array result(image.array.dtype(), shape);
    {
        // The pixel loop needs only the raw buffers, and image and result keep these alive, so
        // other Python threads can run meanwhile.
        py::gil_scoped_release release;
        map.Apply(image.array.data(), image.width, image.height, image.channels, image.bytesPerSample, mode,
                  result.mutable_data());
    }
    // The new image has its own camera matrix; using the calibration's original one with it would
    // project to the wrong pixels.
    return py::make_tuple(result, CameraMatrix(map.OutputCamera()));
}

// Depth has to be handed over as uint16 values in a single plane. Unlike Convert, this asks for
// the dtype instead of casting to it, since float metres cast to integers would lose nearly all
// their information.
py::array_t<uint16_t> DepthArray(const py::array& depth, const char* what) {
    if (depth.ndim() != 2) {
        throw py::value_error(std::string(what) + " must have the shape (height, width)");
    }
    return RequireContiguous(depth, py::dtype::of<uint16_t>(), what);
}

py::array_t<uint16_t> RegisterDepth(const py::array& depth, const CCalibrationDataImp& calibration,
                                    int32_t depthSensor, int32_t colourSensor,
                                    std::pair<uint32_t, uint32_t> colourSize, double depthUnit, bool splat,
                                    bool undistortedDepth) {
    const py::array_t<uint16_t> values = DepthArray(depth, "depth");
    // The registration is built for this exact frame size, and DepthToColour gets no size of its
    // own, so the buffers passed to it must match the sizes given to Cached.
    const auto height = uint32_t(values.shape(0));
    const auto width = uint32_t(values.shape(1));
    const CDepthRegistration registration = Checked([&] {
        return CDepthRegistration::Cached(calibration, depthSensor, colourSensor, width, height,
                                          colourSize.first, colourSize.second, undistortedDepth);
    });
    // colourSize is (width, height) but the array is (height, width), hence second before first: a
    // colour size of (1280, 720) gives an array of shape (720, 1280).
    py::array_t<uint16_t> registered({py::ssize_t(colourSize.second), py::ssize_t(colourSize.first)});
    TovCommon::CRegistrationOptions options;
    options.splat = splat;
    Checked([&] {
        // Releasing inside the function given to Checked matters: if DepthToColour throws, the GIL
        // is back before Checked turns the error into a ValueError.
        py::gil_scoped_release release;
        registration.DepthToColour(values.data(), depthUnit, registered.mutable_data(), options);
        return 0;
    });
    return registered;
}

// The reverse direction of RegisterDepth: the result has the depth frame's size and the colour
// image's channels. Both functions build their registration from the same kind of key, with the
// colour size taken here from the image itself.
py::array ColourToDepth(const py::array& colour, const py::array& depth,
                        const CCalibrationDataImp& calibration, int32_t depthSensor, int32_t colourSensor,
                        double depthUnit, bool undistortedDepth) {
    const py::array_t<uint16_t> values = DepthArray(depth, "depth");
    const CImage image = ImageOf(colour, "colour");
    // ImageOf also accepts uint16, but ColourToDepth reads the buffer as uint8_t, so wider samples
    // have to be refused before the cast below.
    if (image.bytesPerSample != 1) {
        throw py::value_error("colour must have dtype uint8");
    }
    const auto height = uint32_t(values.shape(0));
    const auto width = uint32_t(values.shape(1));
    const CDepthRegistration registration = Checked([&] {
        return CDepthRegistration::Cached(calibration, depthSensor, colourSensor, width, height, image.width,
                                          image.height, undistortedDepth);
    });
    // The shape follows the depth frame. For depth (480, 640) and colour (1080, 1920, 3) the
    // result is (480, 640, 3); a colour image without a channel axis gives (480, 640).
    std::vector<py::ssize_t> shape = {py::ssize_t(height), py::ssize_t(width)};
    if (colour.ndim() == 3) {
        shape.push_back(image.channels);
    }
    py::array_t<uint8_t> coloured(shape);
    Checked([&] {
        py::gil_scoped_release release;
        registration.ColourToDepth(values.data(), depthUnit, static_cast<const uint8_t*>(image.array.data()),
                                   image.channels, coloured.mutable_data());
        return 0;
    });
    return coloured;
}

// Turns the Python arguments into the projection CDepthUnits takes. All five are doubles, so a
// swapped pair goes unnoticed by the compiler. Example: with fx 600 and a baseline of 0.05 m, 480
// disparity units of 1/16 pixel and offset 0 are d = 30 pixels, so Z = 600 * 0.05 / 30 = 1 m, or
// 1000 depth units of 0.001 m.
Scale ScaleOf(double fx, double baselineMetres, double depthUnit, double disparityOffset,
              double disparityUnit) {
    Scale scale;
    scale.fx = fx;
    scale.baselineMetres = baselineMetres;
    scale.metresPerDepthUnit = depthUnit;
    scale.disparityOffset = disparityOffset;
    scale.pixelsPerDisparityUnit = disparityUnit;
    return scale;
}

// Converts an array of In into an array of Out of the same shape with one of CDepthUnits' functions.
template <typename In, typename Out>
py::array_t<Out> Convert(const py::array& values, const Scale& scale,
                         void (*convert)(const In*, size_t, const Scale&, Out*)) {
    // forcecast lets other dtypes in by casting them to In, so float64 works for the float
    // functions. For the uint16 functions a fraction is cut off before the conversion: 1500.9 is
    // read as 1500.
    const auto input = py::array_t<In, py::array::c_style | py::array::forcecast>::ensure(values);
    if (!input) {
        throw py::type_error("the values cannot be read as an array");
    }
    // Copying the shape keeps any number of dimensions. Input and output are both in C order, so
    // the library can treat them as flat lists of size() values and element i of one belongs to
    // element i of the other.
    std::vector<py::ssize_t> shape(input.shape(), input.shape() + input.ndim());
    py::array_t<Out> output(shape);
    // The GIL stays held here; Checked only turns the library's errors into ValueError.
    Checked([&] {
        convert(input.data(), size_t(input.size()), scale, output.mutable_data());
        return 0;
    });
    return output;
}

// The eight conversions share one Python signature and differ only in the function and the first
// docstring line, so a change to the arguments or defaults is made once, in define.
void BindConversions(py::module_& module) {
    const char* const units = R"doc(

Units: depth in depth units of depth_unit metres (0.001: millimetres); disparity in pixels, or in disparity
units where d = (value + disparity_offset) * disparity_unit pixels (disparity_unit 1/16 for sixteenths);
depth from disparity Z = fx * baseline_m / d. 0 (and NaN) stays 0: no measurement. 16-bit results are
rounded to the nearest value; one a 16-bit frame cannot hold is 0.)doc";
    // pybind11 keeps a pointer to the docstring: the texts must outlive the module.
    static std::deque<std::string> docs;
    // A deque does not move its existing elements on push_back, so the pointers from
    // docs.back().c_str() stay valid as later texts are added; a vector could relocate the
    // strings.
    auto define = [&](const char* name, auto function, const char* doc) {
        docs.push_back(std::string(doc) + units);
        // fx and baseline_m default to 0 because conversions between depth units and metres do not
        // use them; those that go through disparity need real values from the caller.
        module.def(
            name,
            [function](const py::array& values, double fx, double baselineMetres, double depthUnit,
                       double disparityOffset, double disparityUnit) {
                // function is captured by value, since define has long returned when Python calls
                // the binding.
                return function(values,
                                ScaleOf(fx, baselineMetres, depthUnit, disparityOffset, disparityUnit));
            },
            py::arg("values"), py::arg("fx") = 0.0, py::arg("baseline_m") = 0.0,
            py::arg("depth_unit") = 0.001, py::arg("disparity_offset") = 0.0, py::arg("disparity_unit") = 1.0,
            docs.back().c_str());
    };
    define(
        "depth_to_metres",
        [](const py::array& v, const Scale& s) {
            // The template arguments must match the pointer's signature, input type first.
            // Example: 1500 units of 0.001 m become 1.5 m.
            return Convert<uint16_t, float>(v, s, &CDepthUnits::DepthUnitsToMetres);
        },
        "uint16 depth to float32 metres.");
    define(
        "metres_to_depth",
        [](const py::array& v, const Scale& s) {
            // Rounding and range apply here: 1.2346 m becomes 1235 units of 0.001 m, while 70 m
            // would need 70000, above the 65535 of uint16, and becomes 0.
            return Convert<float, uint16_t>(v, s, &CDepthUnits::MetresToDepthUnits);
        },
        "float32 metres to uint16 depth.");
    define(
        "depth_to_disparity_pixels",
        [](const py::array& v, const Scale& s) {
            // With fx 600, a baseline of 0.05 m and depth 2000 in millimetres, Z is 2 m and the
            // disparity 600 * 0.05 / 2 = 15 pixels.
            return Convert<uint16_t, float>(v, s, &CDepthUnits::DepthUnitsToDisparityPixels);
        },
        "uint16 depth to float32 disparity in pixels (needs fx and baseline_m).");
    define(
        "disparity_pixels_to_depth",
        [](const py::array& v, const Scale& s) {
            // The inverse of the example above: 15 pixels give 30 / 15 = 2 m, stored as 2000.
            return Convert<float, uint16_t>(v, s, &CDepthUnits::DisparityPixelsToDepthUnits);
        },
        "float32 disparity in pixels to uint16 depth.");
    define(
        "disparity_to_metres",
        [](const py::array& v, const Scale& s) {
            // The offset is added before scaling: value 464 with offset 16 and unit 1/16 is 480 /
            // 16 = 30 pixels, which is 1 m for fx 600 and a 0.05 m baseline.
            return Convert<uint16_t, float>(v, s, &CDepthUnits::DisparityUnitsToMetres);
        },
        "uint16 disparity units to float32 metres.");
    define(
        "metres_to_disparity",
        [](const py::array& v, const Scale& s) {
            // Solves the same formula for the value, d / disparity_unit - disparity_offset: 2 m is
            // 15 pixels, which gives 240 with unit 1/16 and offset 0.
            return Convert<float, uint16_t>(v, s, &CDepthUnits::MetresToDisparityUnits);
        },
        "float32 metres to uint16 disparity units.");
    define(
        "depth_to_disparity",
        [](const py::array& v, const Scale& s) {
            // The disparity unit decides how much precision survives. Depth 1700 mm is 30 / 1.7 =
            // 17.65 pixels, stored as 18 with the default unit of 1 but as 282 with 1/16.
            return Convert<uint16_t, uint16_t>(v, s, &CDepthUnits::DepthUnitsToDisparityUnits);
        },
        "uint16 depth to uint16 disparity units.");
    define(
        "disparity_to_depth",
        [](const py::array& v, const Scale& s) {
            // A round trip is therefore not exact: the 18 from the example above returns as 1667
            // mm and the 282 as 1702 mm, where the depth was 1700.
            return Convert<uint16_t, uint16_t>(v, s, &CDepthUnits::DisparityUnitsToDepthUnits);
        },
        "uint16 disparity units to uint16 depth.");
}

}  // namespace

void RegisterProcessing(py::module_& module) {
    module.def("camera_model", &CameraModel, py::arg("calibration"), py::arg("sensor"), R"doc(
The real camera of the calibration's sensor as a dict: width, height (0 when unknown), camera_matrix (3x3,
skew = alphac * fx in [0, 1]), distortion_model ("none", "radtan" or "rational") and
distortion_coefficients in OpenCV's order (0, 5 or 8). ValueError for a sensor without usable intrinsics.)doc");
    module.def("project_points", &ProjectPoints, py::arg("calibration"), py::arg("sensor"), py::arg("points"),
               R"doc(
Pixels (n, 2) where the sensor's lens projects the points (n, 3) of its camera frame (x right, y down, z
forward, any unit); NaN for points with z <= 0. cv2.projectPoints with no rotation and translation.)doc");
    module.def("deproject_pixels", &DeprojectPixels, py::arg("calibration"), py::arg("sensor"),
               py::arg("pixels"), py::arg("iterations") = 0, R"doc(
Normalised points (x/z, y/z) (n, 2) seen at the pixels (n, 2). iterations 0 solves to convergence; a
positive count takes that many of cv2.undistortPoints' fixed-point steps (it takes 5).)doc");
    module.def("stereo_rectify", &StereoRectify, py::arg("calibration"), py::arg("sensor"),
               py::arg("partner"), py::arg("width"), py::arg("height"), py::arg("out_width") = 0,
               py::arg("out_height") = 0, R"doc(
cv2.stereoRectify of the pair (CALIB_ZERO_DISPARITY, alpha -1) for frames of width x height; the first
camera is the lower sensor index. A dict of R1, R2, P1, P2, Q, baseline_mm and vertical.)doc");
    module.def("undistortion_map", &UndistortionMap, py::arg("calibration"), py::arg("sensor"),
               py::arg("width"), py::arg("height"), py::arg("out_width") = 0, py::arg("out_height") = 0,
               R"doc(
(map_x, map_y, camera_matrix): the cached map that undistorts the sensor's frames of width x height, as
cv2.initUndistortRectifyMap's float32 maps, and the new camera matrix.)doc");
    module.def("rectification_map", &RectificationMap, py::arg("calibration"), py::arg("sensor"),
               py::arg("partner"), py::arg("width"), py::arg("height"), py::arg("out_width") = 0,
               py::arg("out_height") = 0, R"doc(
(map_x, map_y, camera_matrix): the cached map that rectifies the sensor's frames for the pair with partner.)doc");
    module.def("undistort", &Undistort, py::arg("image"), py::arg("calibration"), py::arg("sensor"),
               py::arg("partner") = py::none(), py::arg("interpolation") = "nearest",
               py::arg("out_width") = 0, py::arg("out_height") = 0, R"doc(
(image, camera_matrix): the image (uint8 or uint16, (h, w) or (h, w, 1..4)) undistorted, or rectified for
the pair with partner, with the cached map; "nearest" (depth, disparity) or "bilinear" (colour, infrared).
Pixels from outside the source are 0.)doc");
    // colour_size has no default because the registered image is allocated from it; unlike the
    // array shapes, it is given as width, then height.
    module.def("register_depth", &RegisterDepth, py::arg("depth"), py::arg("calibration"),
               py::arg("depth_sensor"), py::arg("colour_sensor"), py::arg("colour_size"),
               py::arg("depth_unit") = 0.001, py::arg("splat") = false, py::arg("undistorted_depth") = false,
               R"doc(
The uint16 depth (h, w) as the colour sensor sees it: an array of colour_size (width, height), values in the
same units (depth_unit metres each), the nearest surface where several land on a pixel, 0 where none does.
splat also fills the pixels right, below and below right of each; undistorted_depth drops the depth lens's
distortion (for depth frames undistorted already).)doc");
    module.def("colour_to_depth", &ColourToDepth, py::arg("colour"), py::arg("depth"), py::arg("calibration"),
               py::arg("depth_sensor"), py::arg("colour_sensor"), py::arg("depth_unit") = 0.001,
               py::arg("undistorted_depth") = false, R"doc(
The uint8 colour image ((h, w) or (h, w, 1..4)) sampled at every depth pixel: an image of the depth's size,
0 where the depth is 0 or its point falls outside the colour image.)doc");
    // The unit conversions work without a calibration object, taking their scale as plain numbers,
    // and are registered separately for that reason.
    BindConversions(module);
}

}  // namespace TovCommonPython
