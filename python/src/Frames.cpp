// Recorded frames (TIFF files with the private metadata tags) as numpy arrays and FrameMetadata objects.
#include <TovCommon/OsUtilities.h>
#include <TovCommon/TiffFile.h>

#include <pybind11/stl.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <type_traits>

#include "Common.h"

namespace TovCommonPython {

namespace {

using TovCommon::CTiffFile;
using CMetaData = CTiffFile::CMetaData;

// How one metadata attribute is seen from Python: its value, or None when it is not set.
struct AttributeAccess {
    std::string name;
    std::function<py::object(const CMetaData&)> get;
    std::function<void(CMetaData&, const py::handle&)> set;
};

// Every attribute in the order of the C++ record; filled once when the module is initialised.
std::vector<AttributeAccess>& Attributes() {
    static std::vector<AttributeAccess> attributes;
    return attributes;
}

template <typename T>
py::object AttributeValue(const T& value, const char* enumName) {
    if constexpr (std::is_enum_v<T>) {
        const auto number = static_cast<int64_t>(value);
        return enumName != nullptr ? EnumOrInt(enumName, number) : py::int_(number);
    } else {
        return py::cast(value);
    }
}

template <typename T>
T AttributeFromPython(const py::handle& value) {
    if constexpr (std::is_enum_v<T>) {
        return static_cast<T>(value.cast<std::underlying_type_t<T>>());
    } else {
        return value.cast<T>();
    }
}

// Registers an attribute; enumName names the Python enumeration its values are shown as.
template <typename T>
void AddAttribute(const char* name, CTiffFile::CMetaDataAttribute<T> CMetaData::*member,
                  const char* enumName = nullptr) {
    AttributeAccess access;
    access.name = name;
    access.get = [member, enumName](const CMetaData& meta) -> py::object {
        const auto& attribute = meta.*member;
        return attribute.IsSet() ? AttributeValue(attribute.mValue, enumName) : py::none();
    };
    access.set = [member, name](CMetaData& meta, const py::handle& value) {
        auto& attribute = meta.*member;
        if (value.is_none()) {
            attribute.mValue = attribute.mDefaultValue;
            return;
        }
        try {
            attribute.mValue = AttributeFromPython<T>(value);
        } catch (const py::cast_error&) {
            throw py::type_error(std::string("FrameMetadata.") + name + ": cannot hold " +
                                 py::repr(value).cast<std::string>());
        }
    };
    Attributes().push_back(std::move(access));
}

void AddAllAttributes() {
    AddAttribute("SensorID", &CMetaData::SensorID);
    AddAttribute("SensorNumber", &CMetaData::SensorNumber);
    AddAttribute("FirstSensorNumber", &CMetaData::FirstSensorNumber);
    AddAttribute("SensorName", &CMetaData::SensorName);
    AddAttribute("CalibrationRevision", &CMetaData::CalibrationRevision);
    AddAttribute("Resolution", &CMetaData::Resolution, "Resolution");
    AddAttribute("Interleaved", &CMetaData::Interleaved, "Interleaved");
    AddAttribute("AdditionalData", &CMetaData::AdditionalData);
    AddAttribute("SensorModel", &CMetaData::SensorModel);
    AddAttribute("HWType", &CMetaData::HWType, "HWType");
    AddAttribute("DisparityOffset", &CMetaData::DisparityOffset);
    AddAttribute("FrameIndex", &CMetaData::FrameIndex);
    AddAttribute("Timestamp", &CMetaData::Timestamp);
    AddAttribute("MinDisparity", &CMetaData::MinDisparity);
    AddAttribute("MaxDisparity", &CMetaData::MaxDisparity);
    AddAttribute("AnalogGain", &CMetaData::AnalogGain);
    AddAttribute("DigitalGain", &CMetaData::DigitalGain);
    AddAttribute("ISPGain", &CMetaData::ISPGain);
    AddAttribute("Exposure", &CMetaData::Exposure);
    AddAttribute("ProjectorType", &CMetaData::ProjectorType);
    AddAttribute("OpticalFocalLenLeft", &CMetaData::OpticalFocalLenLeft);
    AddAttribute("OpticalFocalLenRight", &CMetaData::OpticalFocalLenRight);
    AddAttribute("OpticalCenterLeft", &CMetaData::OpticalCenterLeft);
    AddAttribute("OpticalCenterRight", &CMetaData::OpticalCenterRight);
    AddAttribute("OpticalBaseline", &CMetaData::OpticalBaseline);
    AddAttribute("CalibrationTemperature", &CMetaData::CalibrationTemperature);
    AddAttribute("DepthScale", &CMetaData::DepthScale);
    AddAttribute("DepthPosition", &CMetaData::DepthPosition);
    AddAttribute("VendorName", &CMetaData::VendorName);
    AddAttribute("DepthRegistrationType", &CMetaData::DepthRegistrationType);
}

const AttributeAccess& FindAttribute(const std::string& name) {
    for (const auto& attribute : Attributes()) {
        if (attribute.name == name) {
            return attribute;
        }
    }
    throw py::key_error(name);
}

py::dict MetadataToDict(const CMetaData& meta) {
    py::dict values;
    for (const auto& attribute : Attributes()) {
        values[py::str(attribute.name)] = attribute.get(meta);
    }
    return values;
}

CMetaData MetadataFromMapping(const py::dict& values) {
    CMetaData meta;
    for (const auto& item : values) {
        const auto name = item.first.cast<std::string>();
        try {
            FindAttribute(name).set(meta, item.second);
        } catch (const py::key_error&) {
            throw py::type_error("FrameMetadata has no attribute " + name);
        }
    }
    return meta;
}

std::string MetadataRepr(const CMetaData& meta) {
    std::string text = "FrameMetadata(";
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
        const std::string name = attribute.name;
        metadata.def_property(
            attribute.name.c_str(), [name](const CMetaData& meta) { return FindAttribute(name).get(meta); },
            [name](CMetaData& meta, const py::object& value) { FindAttribute(name).set(meta, value); });
    }
    metadata.def("to_dict", &MetadataToDict, "Every attribute by name, None for those not set.");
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
    metadata.def(
        "__eq__",
        [](const CMetaData& meta, const py::object& other) -> py::object {
            if (!py::isinstance<CMetaData>(other)) {
                return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            }
            return py::bool_(MetadataToDict(meta).equal(MetadataToDict(other.cast<const CMetaData&>())));
        },
        "Equal when every attribute is.");
    metadata.def("__repr__", &MetadataRepr, "The attributes that are set, as keywords.");
    metadata.def(py::pickle([](const CMetaData& meta) { return MetadataToDict(meta); },
                            [](const py::dict& values) { return MetadataFromMapping(values); }));
    metadata.attr("__hash__") = py::none();
}

void AddFrameEnums(py::module_& module) {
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
    std::vector<py::ssize_t> pixelShape;
};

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

std::vector<py::ssize_t> FrameShape(unsigned int width, unsigned int height, const PixelLayout& layout) {
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)};
    shape.insert(shape.end(), layout.pixelShape.begin(), layout.pixelShape.end());
    return shape;
}

struct FrameHeader {
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int bytesPerPixel = 0;
    CTiffFile::ETiffFormat format = CTiffFile::eUnknownFormat;
    CMetaData metadata;

    bool IsDeprecatedRaw() const { return format == CTiffFile::eDeprecatedRaw; }
};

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
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        RaiseOsError(errno, path);
    }
    py::array_t<uint8_t> bytes(static_cast<py::ssize_t>(status.st_size));
    unsigned char* buffer = bytes.mutable_data();
    int result = 0;
    {
        py::gil_scoped_release release;
        result = CTiffFile::ReadData(path, buffer, static_cast<unsigned int>(status.st_size), 1, 1);
    }
    RaiseForDataStatus(result, path);
    return std::move(bytes);
}

py::tuple ReadFrame(const FilePath& path) {
    int headerStatus = 0;
    int dataStatus = 0;
    FrameHeader header;
    unsigned char* buffer = nullptr;
    {
        py::gil_scoped_release release;
        header = ReadHeaderReleased(path.value, headerStatus);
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
        delete[] buffer;
        RaiseForDataStatus(dataStatus, path.value);
    }
    if (header.bytesPerPixel == 0) {
        RaiseBadContent("frame", path.value, "the pixel size is unknown", headerStatus);
    }
    const PixelLayout layout = LayoutOf(header.format, header.bytesPerPixel);
    py::array pixels =
        ArrayOwningNewBuffer(buffer, layout.dtype, FrameShape(header.width, header.height, layout));
    return py::make_tuple(pixels, header.metadata);
}

// The array's height and width, after checking that its pixels have the size and type of the format.
std::pair<unsigned int, unsigned int> CheckFramePixels(const py::array& pixels,
                                                       CTiffFile::ETiffFormat format) {
    const unsigned int bytesPerPixel = CTiffFile::BytesPerPixels(format);
    if (bytesPerPixel == 0) {
        throw py::value_error("format " + std::to_string(format) +
                              " has no fixed pixel size and cannot be written");
    }
    const PixelLayout layout = LayoutOf(format, bytesPerPixel);
    const auto expectedDimensions = static_cast<py::ssize_t>(2 + layout.pixelShape.size());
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
    return {static_cast<unsigned int>(pixels.shape(0)), static_cast<unsigned int>(pixels.shape(1))};
}

py::object WriteFrame(const FilePath& path, const py::array& pixels, uint32_t formatValue,
                      const CMetaData* metadata, const py::object& index, const std::string& suffix) {
    const auto format = static_cast<CTiffFile::ETiffFormat>(formatValue);
    const auto size = CheckFramePixels(pixels, format);
    const PixelLayout layout = LayoutOf(format, CTiffFile::BytesPerPixels(format));
    const py::array contiguous = RequireContiguous(pixels, layout.dtype, "pixels");
    const CMetaData meta = metadata != nullptr ? *metadata : CMetaData();
    const unsigned long fileIndex = index.is_none() ? ~0UL : index.cast<unsigned long>();
    const std::string written =
        TovCommon::COsUtilities::BuildFileName(path.value, CTiffFile::TIFF_FILE_EXT, fileIndex, suffix);
    const auto* data = static_cast<const unsigned char*>(contiguous.data());
    int status = 0;
    {
        py::gil_scoped_release release;
        status = CTiffFile::Write(path.value, data, size.second, size.first, format, meta, fileIndex, suffix);
    }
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

void RegisterFrames(py::module_& module) {
    AddFrameEnums(module);
    BindMetadata(module);

    py::class_<FrameHeader>(module, "FrameHeader", "Size, pixel format and metadata of a frame file.")
        .def_readonly("width", &FrameHeader::width)
        .def_readonly("height", &FrameHeader::height)
        .def_readonly("bytes_per_pixel", &FrameHeader::bytesPerPixel)
        .def_property_readonly(
            "format", [](const FrameHeader& header) { return EnumOrInt("FrameFormat", header.format); },
            "FrameFormat, or an int for a value the enumeration does not list.")
        .def_readonly("metadata", &FrameHeader::metadata)
        .def("__repr__", [](const FrameHeader& header) {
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
