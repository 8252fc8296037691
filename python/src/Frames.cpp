// Recorded frames (TIFF files with the private metadata tags) as numpy arrays and FrameMetadata objects.
#include <TovCommon/OsUtilities.h>
#include <TovCommon/TiffFile.h>

#include <pybind11/stl.h>

#include <sys/stat.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "Common.h"

namespace TovCommonPython {

namespace {

using TovCommon::CTiffFile;
using CMetaData = CTiffFile::CMetaData;

// How one metadata attribute is seen from Python: its value, or None when it is not set.
struct AttributeAccess {
    // Serves both as the Python property name and as the key FindAttribute searches for, so it
    // must be unique in the list.
    std::string name;
    std::function<py::object(const CMetaData&)> get;
    // Takes None to clear the attribute and raises TypeError for a value the C++ type cannot hold.
    std::function<void(CMetaData&, const py::handle&)> set;
    std::string doc;  // what the attribute holds and its unit
};

// Every attribute in the order of the C++ record; filled once when the module is initialised.
std::vector<AttributeAccess>& Attributes() {
    // The entries capture member pointers and C strings but no Python objects, so the list can
    // outlive an interpreter. FindAttribute hands out references into this vector; appending after
    // initialisation could move the entries and leave such references dangling.
    static std::vector<AttributeAccess> attributes;
    return attributes;
}

template <typename T>
py::object AttributeValue(const T& value, const char* enumName) {
    // An enumeration with a registered Python name goes through EnumOrInt, so that a number the
    // enumeration does not list still reads as an int. Without a name the plain number is
    // returned. Other types use pybind11's own conversion, which turns a std::pair into a tuple.
    if constexpr (std::is_enum_v<T>) {
        const auto number = static_cast<int64_t>(value);
        return enumName != nullptr ? EnumOrInt(enumName, number) : py::int_(number);
    } else {
        return py::cast(value);
    }
}

template <typename T>
T AttributeFromPython(const py::handle& value) {
    // The value is read as the enumeration's underlying integer and then cast, without checking it
    // against the listed names. A number found in a file but not listed can thus be assigned back
    // unchanged; one that does not fit the underlying type fails in the cast.
    if constexpr (std::is_enum_v<T>) {
        return static_cast<T>(value.cast<std::underlying_type_t<T>>());
    } else {
        return value.cast<T>();
    }
}

// Registers an attribute; enumName names the Python enumeration its values are shown as.
template <typename T>
void AddAttribute(const char* name, CTiffFile::CMetaDataAttribute<T> CMetaData::*member, const char* enumName,
                  const char* doc) {
    // Builds the type-erased getter and setter for one member of the record. name and enumName are
    // kept as bare pointers inside the lambdas, so they must outlive the list; the string literals
    // passed by AddAllAttributes do.
    AttributeAccess access;
    access.name = name;
    access.doc = std::string(doc) + " None when not set.";
    access.get = [member, enumName](const CMetaData& meta) -> py::object {
        const auto& attribute = meta.*member;
        return attribute.IsSet() ? AttributeValue(attribute.mValue, enumName) : py::none();
    };
    access.set = [member, name](CMetaData& meta, const py::handle& value) {
        auto& attribute = meta.*member;
        // Clearing writes the attribute's default value back. There is no separate flag here, so
        // the getter depends on IsSet reporting false for that default.
        if (value.is_none()) {
            attribute.mValue = attribute.mDefaultValue;
            return;
        }
        // The conversion finishes before the assignment, so a value that does not fit leaves the
        // old one in place. pybind11's cast error names neither the attribute nor the value; it is
        // replaced by a TypeError that gives both.
        try {
            attribute.mValue = AttributeFromPython<T>(value);
        } catch (const py::cast_error&) {
            throw py::type_error(std::string("FrameMetadata.") + name + ": cannot hold " +
                                 py::repr(value).cast<std::string>());
        }
    };
    Attributes().push_back(std::move(access));
}

// The order of these calls is the order seen in keys(), to_dict() and repr(). An enumeration name
// given here has to match the one AddFrameEnums registers, because values are looked up by that
// name when they are read. A new attribute needs just one more call: the properties, equality and
// pickling all work from the list.
void AddAllAttributes() {
    AddAttribute("SensorID", &CMetaData::SensorID, nullptr,
                 "Identifier of the camera module (text; tag 5001).");
    AddAttribute("SensorNumber", &CMetaData::SensorNumber, nullptr,
                 "Sensor indices (left, right) of the stereo pair (tags 5036/5037).");
    AddAttribute("FirstSensorNumber", &CMetaData::FirstSensorNumber, nullptr,
                 "First sensor index of the module (tag 5038).");
    AddAttribute("SensorName", &CMetaData::SensorName, nullptr,
                 "Name of the sensor that produced the frame; groups frames into streams (text; tag 5002).");
    AddAttribute("CalibrationRevision", &CMetaData::CalibrationRevision, nullptr,
                 "Revision of the calibration in force (tag 5003).");
    AddAttribute("Resolution", &CMetaData::Resolution, "Resolution",
                 "Sensor resolution mode, a Resolution (tag 5004).");
    AddAttribute("Interleaved", &CMetaData::Interleaved, "Interleaved",
                 "How a stereo pair shares the frame, an Interleaved (tag 5005).");
    AddAttribute("AdditionalData", &CMetaData::AdditionalData, nullptr,
                 "Free text of the recording software (tag 5007).");
    AddAttribute("SensorModel", &CMetaData::SensorModel, nullptr,
                 "Model name of the sensor (text; tag 5008).");
    AddAttribute("HWType", &CMetaData::HWType, "HWType", "Processor hardware, an HWType (tag 5009).");
    AddAttribute(
        "DisparityOffset", &CMetaData::DisparityOffset, nullptr,
        "Offset added to a disparity value before it is converted to depth, in disparity units (tag 5010).");
    AddAttribute("FrameIndex", &CMetaData::FrameIndex, nullptr,
                 "Running number of the frame within its stream, in frames; a step above 1 means dropped "
                 "frames (tag 5011).");
    AddAttribute("Timestamp", &CMetaData::Timestamp, nullptr,
                 "Capture time in ticks of the recording clock, microseconds unless the recording says "
                 "otherwise (tags 5012/5013).");
    AddAttribute("MinDisparity", &CMetaData::MinDisparity, nullptr,
                 "Smallest disparity of the search range, in disparity units (tag 5014).");
    AddAttribute("MaxDisparity", &CMetaData::MaxDisparity, nullptr,
                 "Largest disparity of the search range, in disparity units (tag 5015).");
    AddAttribute("AnalogGain", &CMetaData::AnalogGain, nullptr,
                 "Analog gain (left, right) of the sensors, as a factor (tags 5016/5017).");
    AddAttribute("DigitalGain", &CMetaData::DigitalGain, nullptr,
                 "Digital gain (left, right) of the sensors, as a factor (tags 5018/5019).");
    AddAttribute("ISPGain", &CMetaData::ISPGain, nullptr,
                 "Gain (left, right) of the image signal processor, as a factor (tags 5044/5045).");
    AddAttribute(
        "Exposure", &CMetaData::Exposure, nullptr,
        "Exposure (left, right) of the sensors, in the sensor's own exposure units (tags 5020/5021).");
    AddAttribute("ProjectorType", &CMetaData::ProjectorType, nullptr,
                 "Projector fitted to the module, a number of the recording software (tag 5042).");
    AddAttribute("OpticalFocalLenLeft", &CMetaData::OpticalFocalLenLeft, nullptr,
                 "Focal lengths (x, y) of the left camera, in pixels (tags 5023/5024).");
    AddAttribute("OpticalFocalLenRight", &CMetaData::OpticalFocalLenRight, nullptr,
                 "Focal lengths (x, y) of the right camera, in pixels (tags 5025/5026).");
    AddAttribute("OpticalCenterLeft", &CMetaData::OpticalCenterLeft, nullptr,
                 "Optical centre (column, row) of the left camera, in pixels (tags 5027/5028).");
    AddAttribute("OpticalCenterRight", &CMetaData::OpticalCenterRight, nullptr,
                 "Optical centre (column, row) of the right camera, in pixels (tags 5029/5030).");
    AddAttribute("OpticalBaseline", &CMetaData::OpticalBaseline, nullptr,
                 "Distance between the stereo cameras, in millimetres (tag 5032).");
    AddAttribute("CalibrationTemperature", &CMetaData::CalibrationTemperature, nullptr,
                 "Temperature at which the calibration was made, in the unit of the temperature calibration "
                 "(tag 5033).");
    // With a scale of 1000 a depth value of 1500 is 1.5 m; with 10000 the same value is 0.15 m.
    AddAttribute("DepthScale", &CMetaData::DepthScale, nullptr,
                 "Depth units per metre: 1000 means depth values are millimetres (tag 5034).");
    AddAttribute(
        "DepthPosition", &CMetaData::DepthPosition, nullptr,
        "Position of the depth image as the recording software numbers it, not interpreted (tag 5035).");
    AddAttribute("VendorName", &CMetaData::VendorName, nullptr,
                 "Maker named in the TIFF Artist tag (text; tag 315).");
    AddAttribute("DepthRegistrationType", &CMetaData::DepthRegistrationType, nullptr,
                 "How the depth image was registered to another sensor: 0 none (tag 5043).");
}

// Searches the list by exact, case-sensitive name. The KeyError suits item access directly;
// MetadataFromMapping turns it into TypeError. The returned reference stays valid because the list
// does not change once it is filled.
const AttributeAccess& FindAttribute(const std::string& name) {
    for (const auto& attribute : Attributes()) {
        if (attribute.name == name) {
            return attribute;
        }
    }
    throw py::key_error(name);
}

// Unset attributes are included as None, so two records give dictionaries with the same keys.
// __eq__ and pickling depend on this, and MetadataFromMapping reads the None values back as not
// set.
py::dict MetadataToDict(const CMetaData& meta) {
    py::dict values;
    for (const auto& attribute : Attributes()) {
        values[py::str(attribute.name)] = attribute.get(meta);
    }
    return values;
}

// Starts from a default record and applies the given values, so names left out stay not set. It
// serves both the keyword constructor and unpickling, and is the inverse of MetadataToDict.
CMetaData MetadataFromMapping(const py::dict& values) {
    CMetaData meta;
    for (const auto& item : values) {
        const auto name = item.first.cast<std::string>();
        try {
            // The lookup raises KeyError for an unknown name, which becomes the TypeError Python
            // gives for an unexpected keyword. A TypeError from set, for a value of the wrong
            // type, is not caught here and keeps its own message.
            FindAttribute(name).set(meta, item.second);
        } catch (const py::key_error&) {
            throw py::type_error("FrameMetadata has no attribute " + name);
        }
    }
    return meta;
}

std::string MetadataRepr(const CMetaData& meta) {
    std::string text = "FrameMetadata(";
    // Stays empty until the first set attribute has been written, so no comma leads the list. A
    // record with only SensorName "left" and FrameIndex 7 set gives
    // FrameMetadata(SensorName='left', FrameIndex=7).
    const char* separator = "";
    for (const auto& attribute : Attributes()) {
        const py::object value = attribute.get(meta);
        if (!value.is_none()) {
            text += separator + attribute.name + "=" + py::repr(value).cast<std::string>();
            separator = ", ";
        }
    }
    return text + ")";
}

void BindMetadata(py::module_& module) {
    if (Attributes().empty()) {  // a second interpreter initialising the module must not add them again
        AddAllAttributes();
    }
    py::class_<CMetaData> metadata(module, "FrameMetadata", R"doc(
The metadata of one frame. Attributes carry the names of the C++ record; an attribute that is not set
reads as None, and assigning None clears it. Pairs are tuples (left, right) or (x, y). dict(meta) and
meta.to_dict() give every attribute by name.)doc");
    metadata.def(py::init([](const py::kwargs& values) { return MetadataFromMapping(values); }),
                 "A record with the attributes given as keywords set and every other one not set.");
    for (const auto& attribute : Attributes()) {
        // The lambdas keep a copy of the name and search again on each access, so they hold no
        // reference to the loop's entry. The setter takes a py::object, which lets None through to
        // clear the attribute.
        const std::string name = attribute.name;
        metadata.def_property(
            attribute.name.c_str(), [name](const CMetaData& meta) { return FindAttribute(name).get(meta); },
            [name](CMetaData& meta, const py::object& value) { FindAttribute(name).set(meta, value); },
            attribute.doc.c_str());
    }
    metadata.def("to_dict", &MetadataToDict, "Every attribute by name, None for those not set.");
    // dict(meta) works through this method together with __getitem__: Python's dict() asks an
    // object that has keys() for its keys and then fetches each item.
    metadata.def(
        "keys",
        [](const CMetaData&) {
            py::list names;
            for (const auto& attribute : Attributes()) {
                names.append(attribute.name);
            }
            return names;
        },
        "The attribute names, in the order of the C++ record.");
    metadata.def(
        "__getitem__",
        [](const CMetaData& meta, const std::string& name) { return FindAttribute(name).get(meta); },
        "The attribute of that name (KeyError for an unknown name).");
    // Both records are turned into dictionaries and compared as Python objects, so attributes that
    // are not set match as None == None. If an attribute reads as NaN, the records are unequal,
    // even when a record is compared with itself.
    metadata.def(
        "__eq__",
        [](const CMetaData& meta, const py::object& other) -> py::object {
            if (!py::isinstance<CMetaData>(other)) {
                // NotImplemented lets Python try the other operand's comparison and then fall back
                // to identity, so meta == 5 is False and raises nothing.
                return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            }
            return py::bool_(MetadataToDict(meta).equal(MetadataToDict(other.cast<const CMetaData&>())));
        },
        "Equal when every attribute is.");
    metadata.def("__repr__", &MetadataRepr, "The attributes that are set, as keywords.");
    // The state is the dictionary of names and values, so the order of the attributes may change
    // without breaking stored pickles. Renaming or removing an attribute does break them:
    // MetadataFromMapping rejects a name it does not know.
    metadata.def(py::pickle([](const CMetaData& meta) { return MetadataToDict(meta); },
                            [](const py::dict& values) { return MetadataFromMapping(values); }));
    // Records can be changed and compare by value, so a hash could go stale while a record is a
    // key of a dict or set. With None here, hash(meta) raises TypeError.
    metadata.attr("__hash__") = py::none();
}

void AddFrameEnums(py::module_& module) {
    // These numbers must agree with CTiffFile::ETiffFormat, because formats pass between Python
    // and C++ as bare numbers: read results are looked up here by value, and write_frame casts the
    // number it receives.
    AddIntEnum(module, "FrameFormat",
               {{"EMPTY", 0},
                {"DEPTH", 1},
                {"BGR", 2},
                {"BGRA", 3},
                {"DISPARITY", 4},
                {"RGB565", 5},
                {"RESERVED6", 6},
                {"RGBA", 7},
                {"DEPTH_WITH_CONFIDENCE", 8},
                {"POINT_CLOUD", 9},
                {"YUV422", 10},
                {"RESERVED11", 11},
                {"RESERVED12", 12},
                {"RGB", 13},
                {"YUV422_B0", 15},
                {"YUV", 100},
                {"Y", 101},
                {"UNPACKED_YUV", 102},
                {"YUV_FLOAT", 103},
                {"BAYER_GRBG", 104},
                {"BAYER_RGGB", 105},
                {"BAYER_BGGR", 106},
                {"BAYER_GBRG", 107},
                {"DEPTH_A0", 108},
                {"DEPTH_B0", 109},
                {"Y8", 110},
                {"DEPRECATED_RAW", 200},
                {"UNKNOWN_FORMAT", 201},
                {"Y10_MSB", 300},
                {"YUV_10B", 301},
                {"RAW8", 302}},
               "Pixel format of a frame. Files may carry values not listed; they are returned as int.");
    // The enumerations from here on belong to metadata attributes. AddAttribute refers to them by
    // these same names, and the numbers must agree with the C++ enumerations whose values they
    // show.
    AddIntEnum(module, "Resolution",
               {{"UNKNOWN", 0}, {"BINNING", 1}, {"VERTICAL_BINNING", 2}, {"FULL", 3}, {"ALTERNATE", 4}},
               "Sensor resolution mode.");
    AddIntEnum(module, "Interleaved",
               {{"NOT_INTERLEAVED", 0}, {"LEFT_FIRST", 1}, {"RIGHT_FIRST", 2}, {"UNKNOWN", 3}},
               "How the two images of a stereo pair share a frame.");
    AddIntEnum(
        module, "HWType", {{"SECOND_GEN_A", 5}, {"SECOND_GEN_B", 6}, {"SECOND_GEN_C", 7}, {"UNKNOWN", 100}},
        "Hardware that produced a recording. Files may carry values not listed; they are returned as int.");
}

// dtype and trailing shape of one pixel: two-byte formats are uint16 images, the float YUV format holds
// three float32, every other size is that many uint8 per pixel (one byte: a plain uint8 image).
struct PixelLayout {
    py::dtype dtype;
    // Empty for formats with one value per pixel, whose frames are plain (height, width) arrays;
    // {3} adds a third dimension of three components.
    std::vector<py::ssize_t> pixelShape;
};

// The float format is tested first, since the byte count alone would lead to uint8 components. A
// size of 0 would give an empty last dimension; ReadFrame and CheckFramePixels reject that size
// before calling.
PixelLayout LayoutOf(CTiffFile::ETiffFormat format, unsigned int bytesPerPixel) {
    if (format == CTiffFile::eYUVFloat) {
        return {py::dtype::of<float>(), {3}};
    }
    if (bytesPerPixel == 2) {
        return {py::dtype::of<uint16_t>(), {}};
    }
    if (bytesPerPixel == 1) {
        return {py::dtype::of<uint8_t>(), {}};
    }
    return {py::dtype::of<uint8_t>(), {static_cast<py::ssize_t>(bytesPerPixel)}};
}

// Height comes first, as numpy counts rows before columns. A frame 640 wide and 480 high gives
// (480, 640) for a two-byte format and (480, 640, 3) for three bytes per pixel.
std::vector<py::ssize_t> FrameShape(unsigned int width, unsigned int height, const PixelLayout& layout) {
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)};
    shape.insert(shape.end(), layout.pixelShape.begin(), layout.pixelShape.end());
    return shape;
}

// Holds what the library reports about a frame file without its pixels. The defaults describe a
// header that has not been read: zero sizes and an unknown format.
struct FrameHeader {
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int bytesPerPixel = 0;
    CTiffFile::ETiffFormat format = CTiffFile::eUnknownFormat;
    CMetaData metadata;

    bool IsDeprecatedRaw() const { return format == CTiffFile::eDeprecatedRaw; }
};

// Returns only for eSuccess. The other cases have no break, so each Raise function must throw; one
// that returned would run on into the next case. Its callers have the GIL back by then, which
// raising a Python exception needs.
void RaiseForHeaderStatus(int status, const std::string& path) {
    switch (status) {
        case CTiffFile::eSuccess:
            return;
        case CTiffFile::eCannotOpen:
            RaiseUnreadable(path, "TIFF frame");
        case CTiffFile::eTagMissing:
            RaiseBadContent("frame", path, "a required TIFF tag is missing", status);
        case CTiffFile::eUnsupportedLayout:
            RaiseBadContent("frame", path, "RGB layout of another writer is not supported", status);
        default:
            RaiseBadContent("frame", path, "header not readable", status);
    }
}

// Meant to be called with the GIL released: it touches no Python object and hands the status back,
// so that the caller can raise once it holds the GIL again. The header is meaningful only when the
// status is eSuccess.
FrameHeader ReadHeaderReleased(const std::string& path, int& status) {
    FrameHeader header;
    status = CTiffFile::ReadHeader(path, header.width, header.height, header.bytesPerPixel, header.format,
                                   header.metadata);
    return header;
}

FrameHeader ReadHeader(const FilePath& path) {
    int status = 0;
    FrameHeader header;
    {
        py::gil_scoped_release release;
        header = ReadHeaderReleased(path.value, status);
    }
    RaiseForHeaderStatus(status, path.value);
    return header;
}

// Returns only for eSuccess. DescribeCompressedData is asked just for eCompressedData; should it
// return no text, the status still ends in the general message at the bottom.
void RaiseForDataStatus(int status, const std::string& path) {
    if (status == CTiffFile::eCannotOpen) {
        RaiseUnreadable(path, "TIFF frame");
    }
    const std::string compression =
        status == CTiffFile::eCompressedData ? CTiffFile::DescribeCompressedData(path) : std::string();
    if (!compression.empty()) {
        RaiseBadContent("frame", path, compression, status);
    }
    if (status != CTiffFile::eSuccess) {
        RaiseBadContent("frame", path, "pixel data missing or shorter than the frame", status);
    }
}

// A headerless raw frame records no size: its bytes are read as one flat uint8 array of the file's size.
py::array ReadDeprecatedRaw(const std::string& path) {
    // The struct keyword is needed because the function stat hides the type of the same name.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        RaiseOsError(errno, path);
    }
    // numpy allocates the memory while the GIL is still held; only the plain pointer is used after
    // the release. The local array keeps that memory alive during the read.
    py::array_t<uint8_t> bytes(static_cast<py::ssize_t>(status.st_size));
    unsigned char* buffer = bytes.mutable_data();
    int result = 0;
    {
        py::gil_scoped_release release;
        // The whole file is described as a single row of one-byte pixels: a file of 1000 bytes is
        // read as width 1000, height 1. The buffer already exists here, whereas ReadFrame passes a
        // null pointer and receives a buffer from the library.
        result = CTiffFile::ReadData(path, buffer, static_cast<unsigned int>(status.st_size), 1, 1);
    }
    RaiseForDataStatus(result, path);
    return std::move(bytes);
}

// Header and pixels are read within one release of the GIL, so nothing can be raised in between.
// Both statuses are kept and examined afterwards, the header's first, because the other fields
// mean nothing when it failed.
py::tuple ReadFrame(const FilePath& path) {
    int headerStatus = 0;
    int dataStatus = 0;
    FrameHeader header;
    unsigned char* buffer = nullptr;
    {
        py::gil_scoped_release release;
        header = ReadHeaderReleased(path.value, headerStatus);
        // Pixels are read only when the header gives a usable size. A headerless raw frame is left
        // to ReadDeprecatedRaw, which takes its size from the file. Otherwise buffer stays null.
        if (headerStatus == CTiffFile::eSuccess && !header.IsDeprecatedRaw() && header.bytesPerPixel != 0) {
            dataStatus =
                CTiffFile::ReadData(path.value, buffer, header.width, header.height, header.bytesPerPixel);
        }
    }
    RaiseForHeaderStatus(headerStatus, path.value);
    if (header.IsDeprecatedRaw()) {
        return py::make_tuple(ReadDeprecatedRaw(path.value), header.metadata);
    }
    if (dataStatus != CTiffFile::eSuccess) {
        // The buffer belongs to this function until an array takes it over, so it has to be
        // released before the exception. delete[] accepts the null pointer left when nothing was
        // allocated. RaiseForDataStatus cannot return here, since the status is not eSuccess.
        delete[] buffer;
        RaiseForDataStatus(dataStatus, path.value);
    }
    // The pixel read was skipped for this size, so there is no buffer to free. Going on would pass
    // a null pointer to the array.
    if (header.bytesPerPixel == 0) {
        RaiseBadContent("frame", path.value, "the pixel size is unknown", headerStatus);
    }
    const PixelLayout layout = LayoutOf(header.format, header.bytesPerPixel);
    // Ownership of buffer passes to the array here, so it must not be deleted in this function
    // afterwards.
    py::array pixels =
        ArrayOwningNewBuffer(buffer, layout.dtype, FrameShape(header.width, header.height, layout));
    return py::make_tuple(pixels, header.metadata);
}

// Unmapping waits for the process's address-space lock, which threads mapping other frames hold in
// turn: it runs without the GIL, except while the interpreter shuts down.
void DeleteMapping(void* mapping) {
    auto* pixels = static_cast<CTiffFile::CMappedPixels*>(mapping);
    // A thread that asks for the GIL back while the interpreter shuts down may be ended or blocked
    // by Python, so in that state the mapping is deleted without giving the GIL up.
    if (_Py_IsFinalizing()) {
        delete pixels;
        return;
    }
    py::gil_scoped_release release;
    delete pixels;
}

// A read-only array over mapped pixels; the array's base owns the mapping and unmaps it with the last view.
py::array ArrayOverMapping(CTiffFile::CMappedPixels&& mapped, const py::dtype& dtype,
                           const std::vector<py::ssize_t>& shape) {
    // The mapping moves to the heap because it has to outlive this call and the capsule stores
    // only a pointer. The data pointer is taken from the moved object, which now holds the
    // mapping.
    auto owned = std::make_unique<CTiffFile::CMappedPixels>(std::move(mapped));
    const unsigned char* data = owned->Data();
    py::capsule owner(owned.get(), DeleteMapping);
    // Given up only after the capsule exists: if creating the capsule throws, the unique_ptr still
    // unmaps. From here on DeleteMapping does so, and a second owner would free it twice.
    owned.release();
    // With a base object pybind11 wraps the memory as it is; without one it would copy the pixels.
    py::array pixels(dtype, shape, data, owner);
    // Clears numpy's writeable flag, so an assignment to an element raises ValueError instead of
    // storing into the mapping. Views taken from the array inherit this.
    py::detail::array_proxy(pixels.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return pixels;
}

py::tuple ReadFrameMapped(const FilePath& path, bool populate) {
    int status = 0;
    FrameHeader header;
    CTiffFile::CMappedPixels mapped;
    {
        py::gil_scoped_release release;
        status = CTiffFile::ReadHeaderMapped(path.value, header.width, header.height, header.bytesPerPixel,
                                             header.format, header.metadata, mapped, populate);
    }
    // This test comes before the status is looked at. Without a mapping, whether because of the
    // file's layout or because reading failed, ReadFrame starts again from the path and either
    // returns a copied frame or raises the fitting error.
    if (!mapped.IsMapped()) {
        return ReadFrame(path);
    }
    RaiseForHeaderStatus(status, path.value);
    const PixelLayout layout = LayoutOf(header.format, header.bytesPerPixel);
    // Ownership goes from the local object to the array's base. Had the status raised just above,
    // the local would have been destroyed with this function.
    py::array pixels =
        ArrayOverMapping(std::move(mapped), layout.dtype, FrameShape(header.width, header.height, layout));
    return py::make_tuple(pixels, header.metadata);
}

// The array's height and width, after checking that its pixels have the size and type of the format.
std::pair<unsigned int, unsigned int> CheckFramePixels(const py::array& pixels,
                                                       CTiffFile::ETiffFormat format) {
    // The format number comes from the caller unchecked; a size of 0 is how a format that cannot
    // be written shows itself, and it has to be caught before LayoutOf is asked.
    const unsigned int bytesPerPixel = CTiffFile::BytesPerPixels(format);
    if (bytesPerPixel == 0) {
        throw py::value_error("format " + std::to_string(format) +
                              " has no fixed pixel size and cannot be written");
    }
    const PixelLayout layout = LayoutOf(format, bytesPerPixel);
    const auto expectedDimensions = static_cast<py::ssize_t>(2 + layout.pixelShape.size());
    // The dimension count is compared first, and fits then guards the loop, so shape(2) is not
    // requested from a 2-D array. For a format of three bytes per pixel, (480, 640, 3) passes
    // while (480, 640) and (480, 640, 4) do not.
    bool fits = pixels.ndim() == expectedDimensions;
    for (size_t i = 0; fits && i < layout.pixelShape.size(); ++i) {
        fits = pixels.shape(static_cast<py::ssize_t>(2 + i)) == layout.pixelShape[i];
    }
    if (!fits) {
        std::string expected = "(height, width";
        for (const auto size : layout.pixelShape) {
            expected += ", " + std::to_string(size);
        }
        throw py::value_error("pixels of format " + std::to_string(format) + " must have the shape " +
                              expected + ")");
    }
    if (pixels.shape(0) == 0 || pixels.shape(1) == 0) {
        throw py::value_error("pixels must hold at least one row and one column, not the shape (" +
                              std::to_string(pixels.shape(0)) + ", " + std::to_string(pixels.shape(1)) + ")");
    }
    // Checked before the casts below, which would turn 4294967296 rows into 0.
    if (pixels.shape(0) > std::numeric_limits<uint32_t>::max() ||
        pixels.shape(1) > std::numeric_limits<uint32_t>::max()) {
        throw py::value_error("pixels are too large for a frame: at most 4294967295 rows and columns");
    }
    // Height comes first in the pair, in the order of the array's shape; WriteFrame swaps the two
    // because CTiffFile::Write takes the width first.
    return {static_cast<unsigned int>(pixels.shape(0)), static_cast<unsigned int>(pixels.shape(1))};
}

// Everything that needs Python objects is prepared first: the checks, the contiguous array, the
// metadata copy and the file name. Then the GIL is released for the write itself, and the status
// is turned into a result or an exception after it is back.
py::object WriteFrame(const FilePath& path, const py::array& pixels, uint32_t formatValue,
                      const CMetaData* metadata, const py::object& index, const std::string& suffix) {
    const auto format = static_cast<CTiffFile::ETiffFormat>(formatValue);
    const auto size = CheckFramePixels(pixels, format);
    const PixelLayout layout = LayoutOf(format, CTiffFile::BytesPerPixels(format));
    // CheckFramePixels looked only at the shape; the dtype is handed over here. The local must
    // live until the write ends, since data points into it.
    const py::array contiguous = RequireContiguous(pixels, layout.dtype, "pixels");
    // A copy, so that another Python thread changing the record during the write, when the GIL is
    // free, does not affect what is written. A null pointer stands for metadata=None and gives a
    // record with nothing set.
    const CMetaData meta = metadata != nullptr ? *metadata : CMetaData();
    // None is passed on as the largest unsigned long, so that number is not available as a real
    // index.
    const unsigned long fileIndex = index.is_none() ? ~0UL : index.cast<unsigned long>();
    // Write receives the unchanged path and returns just a status, so the name is built separately
    // for the return value and the error messages. Both calls must get the same index and suffix,
    // or the path reported would not be the file written.
    const std::string written =
        TovCommon::COsUtilities::BuildFileName(path.value, CTiffFile::TIFF_FILE_EXT, fileIndex, suffix);
    const auto* data = static_cast<const unsigned char*>(contiguous.data());
    int status = 0;
    {
        py::gil_scoped_release release;
        status = CTiffFile::Write(path.value, data, size.second, size.first, format, meta, fileIndex, suffix);
    }
    // The cases after eSuccess have no break and depend on the Raise functions throwing. A status
    // without a case of its own is reported as a general input/output error.
    switch (status) {
        case CTiffFile::eSuccess:
            return py::cast(FilePath{written});
        case CTiffFile::eCannotOpen:
            RaiseUnwritable(written);
        case CTiffFile::eTagRefused:
            RaiseBadContent("frame", written, "the TIFF library refused a tag", status);
        default:
            RaiseOsError(EIO, written);
    }
}

}  // namespace

// Classes are bound before the functions that use them, because pybind11 writes the type names
// into a function's signature when it is defined; a class bound later would appear there under its
// C++ name.
void RegisterFrames(py::module_& module) {
    AddFrameEnums(module);
    BindMetadata(module);

    // The fields cannot be replaced from Python, but metadata is handed out as a reference into
    // the header: setting an attribute on header.metadata changes the header's own record.
    py::class_<FrameHeader>(module, "FrameHeader", "Size, pixel format and metadata of a frame file.")
        .def_readonly("width", &FrameHeader::width, "Width in pixels.")
        .def_readonly("height", &FrameHeader::height, "Height in pixels.")
        .def_readonly("bytes_per_pixel", &FrameHeader::bytesPerPixel, "Bytes one pixel occupies.")
        .def_property_readonly(
            "format", [](const FrameHeader& header) { return EnumOrInt("FrameFormat", header.format); },
            "FrameFormat, or an int for a value the enumeration does not list.")
        .def_readonly("metadata", &FrameHeader::metadata, "The frame's FrameMetadata.")
        .def(py::pickle(
            [](const FrameHeader& header) {
                // The format is stored as a plain number, so a pickle does not depend on the
                // Python enumeration and keeps values it does not list. The record goes in as an
                // object and is pickled by its own rules.
                return py::make_tuple(header.width, header.height, header.bytesPerPixel,
                                      static_cast<uint32_t>(header.format), header.metadata);
            },
            [](const py::tuple& state) {
                // The fields are read back by position, so their order must match the tuple above.
                // A field added there needs this count changed too, and pickles made before would
                // then be refused.
                if (state.size() != 5) {
                    throw py::value_error("FrameHeader: a pickled state of 5 values expected");
                }
                FrameHeader header;
                header.width = state[0].cast<unsigned int>();
                header.height = state[1].cast<unsigned int>();
                header.bytesPerPixel = state[2].cast<unsigned int>();
                header.format = static_cast<CTiffFile::ETiffFormat>(state[3].cast<uint32_t>());
                header.metadata = state[4].cast<CMetaData>();
                return header;
            }))
        .def("__repr__", [](const FrameHeader& header) {
            // The metadata is left out to keep the text short enough for one line; its own repr
            // shows it.
            return "FrameHeader(width=" + std::to_string(header.width) +
                   ", height=" + std::to_string(header.height) +
                   ", bytes_per_pixel=" + std::to_string(header.bytesPerPixel) +
                   ", format=" + py::repr(EnumOrInt("FrameFormat", header.format)).cast<std::string>() + ")";
        });

    module.def("read_header", &ReadHeader, py::arg("path"), R"doc(
Reads the size, pixel format and metadata of a frame file without its pixels.
OSError when the file cannot be opened; ValueError when it is no frame the library can read.)doc");
    module.def("read_frame", &ReadFrame, py::arg("path"), R"doc(
Reads a frame file into (pixels, metadata). pixels is a numpy array in the frame's shape: uint16
(height, width) for depth, disparity, Bayer and the other two-byte formats; uint8 (height, width, 3) for
RGB and BGR, (height, width, 4) for RGBA and BGRA; uint8 (height, width) for one-byte formats; a flat
uint8 array for a headerless ".raw" frame. The array owns the buffer the library read the pixels into.
OSError when the file cannot be opened; ValueError when its content cannot be read as a frame.)doc");
    module.def("read_frame_mapped", &ReadFrameMapped, py::arg("path"), py::arg("populate") = false, R"doc(
Reads a frame file into (pixels, metadata) like read_frame, without copying the pixels when they lie
uncompressed in one block of the file, as write_frame stores them: pixels is then a read-only array
mapped from the file (its base object holds the mapping, released with the last view of the array).
Pages are mapped as the array's elements are first touched, so reading part of a frame costs that part
only; populate=True maps every page at once, sparing the page faults of a later pass over all pixels.
Other files (compressed, another writer's layout, ".raw") are read as read_frame reads them, into a
writable array. A mapped array reads the file as it is on the disk: frames written by this library are
replaced, never changed in place, so the array keeps the frame it mapped; a file truncated in place by
another program while the array lives makes reading the array end the process with SIGBUS.
OSError when the file cannot be opened; ValueError when its content cannot be read as a frame.)doc");
    // A default of nullptr reaches Python as None and comes back to WriteFrame as a null pointer,
    // so leaving metadata out and passing None are the same.
    module.def("write_frame", &WriteFrame, py::arg("path"), py::arg("pixels"), py::arg("format"),
               py::arg("metadata") = nullptr, py::arg("index") = py::none(), py::arg("suffix") = "", R"doc(
Writes pixels as a frame file of the given FrameFormat with the metadata that is set, and returns the
path written: ".tif" is appended (after "_<index>" and the suffix) unless the name ends with it. pixels
must have the dtype and shape read_frame gives for the format. OSError when the file cannot be created
or written; ValueError when the TIFF library refused the metadata.)doc");
    module.def(
        "bytes_per_pixel",
        [](uint32_t format) {
            return CTiffFile::BytesPerPixels(static_cast<CTiffFile::ETiffFormat>(format));
        },
        py::arg("format"), "Bytes one pixel of the format occupies; 0 for formats without a fixed size.");
    module.def(
        "set_write_compression",
        [](const std::string& method, int level) {
            // The names are matched exactly, so "Deflate" raises ValueError. The setting is stored
            // in the library and not in this module, so it also applies to frames written from C++
            // in the same process.
            static const std::map<std::string, CTiffFile::ECompression> METHODS = {
                {"none", CTiffFile::ECompression::eNone},
                {"deflate", CTiffFile::ECompression::eDeflate},
                {"zstd", CTiffFile::ECompression::eZstd}};
            const auto found = METHODS.find(method);
            if (found == METHODS.end()) {
                throw py::value_error("compression must be \"none\", \"deflate\" or \"zstd\", not \"" +
                                      method + "\"");
            }
            CTiffFile::SetWriteCompression(found->second, level);
        },
        py::arg("method"), py::arg("level") = 0, R"doc(
How write_frame (and every writer of frames in this process) stores pixels from now on: "none"
(uncompressed, the default and fastest), "deflate" (Deflate with horizontal differencing, read by
nearly every TIFF reader) or "zstd" (Zstandard with horizontal differencing, read by libtiff-based
tools). level 0 takes the method's default; others are clamped to its range. ValueError for another
method.)doc");
    module.def(
        "get_write_compression",
        []() {
            // Indexed by the number of the ECompression value, so the order must follow that
            // enumeration. A new method has to be added both here and to METHODS in
            // set_write_compression.
            static const char* const NAMES[] = {"none", "deflate", "zstd"};
            return py::make_tuple(NAMES[static_cast<int>(CTiffFile::GetWriteCompression())],
                                  CTiffFile::GetWriteCompressionLevel());
        },
        "The (method, level) set_write_compression set; level 0 for \"none\".");
    module.def(
        "read_compression", [](const FilePath& path) { return CTiffFile::ReadCompression(path.value); },
        py::arg("path"), R"doc(
The TIFF Compression of a frame file's pixel data: 1 uncompressed, 8 Deflate, 50000 Zstandard, or
another scheme's number; 0 when the file cannot be read as TIFF.)doc");
}

}  // namespace TovCommonPython
