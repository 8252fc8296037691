// Depth filters on numpy arrays: decimation, threshold, spatial and temporal smoothing, hole filling and
// filter chains. Arrays are 2-D uint16 (rows, columns) in the frame's units, 0 meaning no measurement.
#include <TovCommon/DepthFilters.h>

#include <pybind11/stl.h>

#include <cstring>
#include <optional>
#include <utility>

#include "Common.h"

namespace TovCommonPython {

namespace {

using TovCommon::CDepthFilterChain;
using TovCommon::CDepthFilters;
using TovCommon::CDepthImage;
using TovCommon::CTemporalFilter;
using TovCommon::CTiffFile;

// Copies the array into a CDepthImage, so that a filter can run without touching Python memory.
// RequireContiguous is asked for uint16 values in one block, which the single memcpy below depends
// on. The disparity flag changes no value; it only sets the format the filters see.
CDepthImage ImageFromArray(const py::array& depth, bool disparity) {
    if (depth.ndim() != 2) {
        throw py::value_error("depth filters take a 2-D array (rows, columns), not one of " +
                              std::to_string(depth.ndim()) + " dimensions");
    }
    const py::array contiguous = RequireContiguous(depth, py::dtype::of<uint16_t>(), "depth values");
    CDepthImage image;
    image.height = static_cast<unsigned int>(contiguous.shape(0));
    image.width = static_cast<unsigned int>(contiguous.shape(1));
    // The casts above cut each size to 32 bits, so widening back and comparing shows whether
    // anything was lost: 4294967297 rows would become 1 and differ. The test has to come before
    // the resize, which would otherwise use the cut size.
    if (size_t(image.height) != size_t(contiguous.shape(0)) ||
        size_t(image.width) != size_t(contiguous.shape(1))) {
        throw py::value_error("depth filters take at most 2^32 - 1 rows and columns");
    }
    image.format = disparity ? CTiffFile::eDisparity : CTiffFile::eDepth;
    // One factor is widened to size_t first; a 32-bit product would wrap to 0 for 65536 x 65536
    // pixels.
    image.values.resize(size_t(image.width) * image.height);
    // An array without rows or columns gives an empty image. memcpy is skipped then because its
    // pointers may be null, which it does not permit even for a length of 0.
    if (!image.values.empty()) {
        std::memcpy(image.values.data(), contiguous.data(), image.values.size() * sizeof(uint16_t));
    }
    return image;
}

// Creating the numpy array needs the GIL, which is why callers leave their release scope first.
// The shape comes from the image and not from the input array, because a filter may have changed
// the size.
py::array ArrayFromImage(const CDepthImage& image) {
    py::array_t<uint16_t> array({py::ssize_t(image.height), py::ssize_t(image.width)});
    if (!image.values.empty()) {
        std::memcpy(array.mutable_data(), image.values.data(), image.values.size() * sizeof(uint16_t));
    }
    return std::move(array);
}

// Runs filter on a copy of the array without the GIL and returns the result as a new array.
template <typename Filter>
py::array Filtered(const py::array& depth, bool disparity, Filter filter) {
    // The GIL is held for the copies on both sides and given up only while filter runs, so filter
    // must not touch Python objects. If filter throws, leaving the scope takes the GIL back before
    // pybind11 translates the exception.
    CDepthImage image = ImageFromArray(depth, disparity);
    {
        py::gil_scoped_release release;
        filter(image);
    }
    return ArrayFromImage(image);
}

py::tuple Decimate(const py::array& depth, unsigned int factor,
                   std::optional<CTiffFile::CMetaData> metadata) {
    CDepthImage result;
    const CDepthImage image = ImageFromArray(depth, false);
    {
        py::gil_scoped_release release;
        result = CDepthFilters::Decimate(image, factor);
        // metadata is this function's own copy, made when the argument was converted, so scaling
        // it leaves the caller's record as it was. With the documented formula and factor 2, an
        // optical centre of 319.5 becomes (319.5 + 0.5) / 2 - 0.5 = 159.5.
        if (metadata) {
            CDepthFilters::ScaleIntrinsics(*metadata, factor);
        }
    }
    return py::make_tuple(ArrayFromImage(result), metadata ? py::cast(*metadata) : py::none());
}

CDepthFilters::EHoleFill HoleFillMode(const std::string& name) {
    // The initial value is a placeholder: mode is used only when HoleFillFromName reports that it
    // knew the name.
    CDepthFilters::EHoleFill mode = CDepthFilters::EHoleFill::eNearest;
    if (!CDepthFilters::HoleFillFromName(name, mode)) {
        throw py::value_error("hole filling takes \"left\", \"farthest\" or \"nearest\", not \"" + name +
                              "\"");
    }
    return mode;
}

CTemporalFilter MakeTemporalFilter(double alpha, double delta,
                                   std::optional<std::pair<unsigned int, unsigned int>> persist) {
    CTemporalFilter::COptions options;
    options.alpha = alpha;
    options.delta = delta;
    // Without persist, persistValid and persistWindow keep the defaults of COptions; (3, 8) sets
    // them to 3 and 8. No range is checked here, so that is left to the CTemporalFilter
    // constructor.
    if (persist) {
        options.persistValid = persist->first;
        options.persistWindow = persist->second;
    }
    return CTemporalFilter(options);
}

void AddFunctions(py::module_& module) {
    module.def("decimate", &Decimate, py::arg("depth"), py::arg("factor"), py::arg("metadata") = py::none(),
               R"doc(
Shrinks a depth or disparity array by factor (1 to 16) in both directions: each output pixel is the median
of the valid (non-zero) values of its factor x factor block (the lower of the two middle ones for an even
count), 0 when the block holds none; partial blocks at the right and bottom are dropped. Returns the new
array and, when metadata is given, a copy of it whose focal lengths become f / factor and optical centres
(c + 0.5) / factor - 0.5 (else None). ValueError for a factor outside 1..16.)doc");
    // pybind11 converts both bounds to uint16_t before the lambda runs, so a bound such as 70000
    // or -1 ends in TypeError and does not wrap into the range.
    module.def(
        "threshold",
        [](const py::array& depth, uint16_t minimum, uint16_t maximum) {
            return Filtered(depth, false,
                            [=](CDepthImage& image) { CDepthFilters::Threshold(image, minimum, maximum); });
        },
        py::arg("depth"), py::arg("minimum"), py::arg("maximum"), R"doc(
A copy of the array in which every value outside [minimum, maximum] is 0.)doc");
    module.def(
        "spatial_filter",
        [](const py::array& depth, double alpha, double delta, unsigned int iterations) {
            // By the formula below with alpha 0.5 and delta 20, a step from J[n-1] = 100 to I[n] =
            // 120 has w = 0.5 ** 2 = 0.25 and gives 120 + 0.25 * (100 - 120) = 115.
            CDepthFilters::CSpatialOptions options;
            options.alpha = alpha;
            options.delta = delta;
            options.iterations = iterations;
            return Filtered(depth, false,
                            [&](CDepthImage& image) { CDepthFilters::Spatial(image, options); });
        },
        py::arg("depth"), py::arg("alpha") = 0.5, py::arg("delta") = 20.0, py::arg("iterations") = 2, R"doc(
Edge-preserving smoothing by the recursive domain-transform filter, along rows then columns, iterations
times (1 to 5): J[n] = I[n] + w (J[n-1] - I[n]) with w = (1 - alpha) ** (1 + |I[n] - J[n-1]| / delta).
alpha in (0, 1] is the weight of the new sample on a flat surface; delta (in the array's units) sets which
steps are edges. Holes (0) stay holes and are not blurred into. Returns a new array.)doc");
    module.def(
        "fill_holes",
        [](const py::array& depth, const std::string& mode, bool disparity) {
            const CDepthFilters::EHoleFill fill = HoleFillMode(mode);
            return Filtered(depth, disparity,
                            [=](CDepthImage& image) { CDepthFilters::FillHoles(image, fill); });
        },
        py::arg("depth"), py::arg("mode") = "nearest", py::arg("disparity") = false, R"doc(
A copy of the array with its holes filled: "left" from the nearest valid pixel to the left in the row;
"farthest" or "nearest" from the farthest or nearest valid one of the eight neighbours, in one pass in row
order (neighbours above and to the left already filled). disparity=True: larger values are nearer.)doc");
}

void AddTemporalFilter(py::module_& module) {
    py::class_<CTemporalFilter> temporal(module, "TemporalFilter", R"doc(
Temporal smoothing of the frames of one stream, fed in order with apply(). A pixel valid now and within
delta of its last filtered value S becomes alpha * value + (1 - alpha) * S; other valid pixels keep their
value. With persist=(M, N) a hole is bridged with S when the pixel was valid in at least M of the last N
frames (N up to 8). A frame of another size starts anew.)doc");
    temporal.def(py::init(&MakeTemporalFilter), py::arg("alpha") = 0.4, py::arg("delta") = 20.0,
                 py::arg("persist") = py::none(), "ValueError for parameters outside their ranges.");
    // Apply works on state kept in the filter, so a result depends on the frames fed before it.
    // The GIL is released meanwhile and does not order calls on one object; callers must feed the
    // frames one after another.
    temporal.def(
        "apply",
        [](CTemporalFilter& filter, const py::array& depth) {
            return Filtered(depth, false, [&](CDepthImage& image) { filter.Apply(image); });
        },
        py::arg("depth"), "Filters the next frame of the stream; returns a new array.");
    temporal.def("reset", &CTemporalFilter::Reset, "Forgets every frame fed so far.");
}

void AddFilterChain(py::module_& module) {
    py::class_<CDepthFilterChain> chain(module, "FilterChain", R"doc(
A chain of depth filters from a text such as "decimate:2,spatial,temporal,holes:nearest": steps separated
by commas, each a name with arguments after ':' in order or as name=value (decimate:K,
threshold:MIN:MAX, spatial:ALPHA:DELTA:ITERATIONS, temporal:ALPHA:DELTA:PERSIST with PERSIST off or M/N,
holes:left|farthest|nearest). A chain with a temporal step keeps state between frames.)doc");
    chain.def(py::init(&CDepthFilterChain::Parse), py::arg("text"),
              "ValueError naming the step and what is wrong when the text is not a chain.");
    chain.def_property_readonly("text", &CDepthFilterChain::Text,
                                "The chain with every argument spelled out.");
    chain.def(
        "apply",
        [](CDepthFilterChain& filters, const py::array& depth, std::optional<CTiffFile::CMetaData> metadata,
           bool disparity) {
            // Apply takes a record in either case; without one from the caller a default record is
            // passed and dropped afterwards.
            CTiffFile::CMetaData meta = metadata ? *metadata : CTiffFile::CMetaData();
            const py::array result =
                Filtered(depth, disparity, [&](CDepthImage& image) { filters.Apply(image, meta); });
            // meta is converted only after Filtered has returned, since filters.Apply may change
            // it during that call.
            return py::make_tuple(result, metadata ? py::cast(meta) : py::none());
        },
        py::arg("depth"), py::arg("metadata") = py::none(), py::arg("disparity") = false, R"doc(
Runs every step on the next frame. Returns the new array and, when metadata is given, a copy of it that
follows the frame (intrinsics scaled by a decimation), else None.)doc");
    chain.def("reset", &CDepthFilterChain::Reset, "Forgets the frames the temporal steps have seen.");
    chain.def("__repr__",
              [](const CDepthFilterChain& filters) { return "FilterChain('" + filters.Text() + "')"; });
}

}  // namespace

// Arguments named metadata accept a FrameMetadata only once that class is registered, which
// RegisterFrames does.
void RegisterFilters(py::module_& module) {
    AddFunctions(module);
    AddTemporalFilter(module);
    AddFilterChain(module);
}

}  // namespace TovCommonPython
