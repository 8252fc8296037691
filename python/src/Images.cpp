// Pictures and text images as numpy arrays: PNG (RGBA and 16-bit grey), JPEG (RGB), CIIF and
// feature-tracking records.
#include <TovCommon/CiifFile.h>
#include <TovCommon/FeaturesTrackingCiif.h>
#include <TovCommon/JpegFile.h>
#include <TovCommon/PngFile.h>

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "Common.h"

namespace TovCommonPython {

namespace {

using TovCommon::CCiifFile;
using TovCommon::CFeaturesTrackingCiif;
using TovCommon::CJpegFile;
using TovCommon::CPngFile;

// Height and width of an image array of shape (height, width, channels) and dtype uint8.
std::pair<int, int> CheckImage(const py::array& pixels, py::ssize_t channels, const char* kind) {
    // The number of dimensions is tested first because shape(2) is valid only on an array of three
    // axes. An array of shape (480, 640, 4) passes for channels 4 and yields the pair (480, 640),
    // while (480, 640) and (0, 640, 4) both end in ValueError. The dtype is not looked at here;
    // the callers hand the wanted one to RequireContiguous.
    if (pixels.ndim() != 3 || pixels.shape(2) != channels || pixels.shape(0) == 0 || pixels.shape(1) == 0) {
        throw py::value_error(std::string(kind) + " pixels must have the shape (height, width, " +
                              std::to_string(channels) + ") with a height and width above 0");
    }
    // Rows come first, as numpy orders them, so callers take the height from first and the width
    // from second. The library's writers want the width before the height, which is why the calls
    // below pass second ahead of first.
    return {static_cast<int>(pixels.shape(0)), static_cast<int>(pixels.shape(1))};
}

// The decoder allocates the buffer and reports its size through the reference arguments. The array
// returned then takes that memory over, so the pixels are not copied a second time.
py::array ReadPng(const FilePath& path) {
    unsigned char* buffer = nullptr;
    unsigned int width = 0;
    unsigned int height = 0;
    int status = 0;
    {
        // Other Python threads can run while the file is decoded. Nothing inside this block may
        // touch a Python object; raising an exception needs the interpreter lock again, so the
        // status is kept and examined after the block has closed.
        py::gil_scoped_release release;
        status = CPngFile::Read(path.value, buffer, width, height);
    }
    if (status != 0) {
        RaiseUnreadable(path.value, "PNG picture");
    }
    // Four channels are fixed because the decoder delivers RGBA. A picture 640 wide and 480 high
    // becomes an array of shape (480, 640, 4).
    return ArrayOwningNewBuffer(buffer, py::dtype::of<uint8_t>(), {height, width, 4});
}

void WritePng(const FilePath& path, const py::array& pixels) {
    const auto size = CheckImage(pixels, 4, "PNG");
    // This local must live until the write has finished, because data points into its memory. It
    // is also what keeps that memory alive while the interpreter lock is released and other
    // threads may drop their own references to the pixels.
    const py::array contiguous = RequireContiguous(pixels, py::dtype::of<uint8_t>(), "PNG pixels");
    const auto* data = static_cast<const unsigned char*>(contiguous.data());
    int status = 0;
    {
        py::gil_scoped_release release;
        status = CPngFile::Write(path.value, data, static_cast<unsigned int>(size.second),
                                 static_cast<unsigned int>(size.first), 4, 0);
    }
    if (status != 0) {
        RaiseUnwritable(path.value);
    }
}

py::array ReadPngGrey16(const FilePath& path) {
    uint16_t* buffer = nullptr;
    unsigned int width = 0;
    unsigned int height = 0;
    int status = 0;
    {
        py::gil_scoped_release release;
        status = CPngFile::ReadGrey16(path.value, buffer, width, height);
    }
    // Status 3 gets its own message, as the file is a PNG picture but of a kind this function does
    // not accept. It has to be tested before the general check below, which would otherwise report
    // such a picture as unreadable.
    if (status == 3) {
        RaiseBadContent("PNG picture", path.value, "only greyscale pictures without alpha hold 16-bit values",
                        status);
    }
    if (status != 0) {
        RaiseUnreadable(path.value, "PNG picture");
    }
    // Guards the buffer while the capsule is being created, since that step can throw. Once the
    // capsule exists it is responsible for the delete[], so the guard must let go; without the
    // release the memory would be freed twice.
    std::unique_ptr<uint16_t[]> owned(buffer);
    py::capsule owner(buffer, [](void* values) { delete[] static_cast<uint16_t*>(values); });
    owned.release();
    // Passing the capsule as the base makes the array use the buffer in place and keep the capsule
    // alive for as long as the array or a view of it exists. Without a base, pybind11 would copy
    // the values.
    return py::array(py::dtype::of<uint16_t>(), {height, width}, buffer, owner);
}

void WritePngGrey16(const FilePath& path, const py::array& values) {
    if (values.ndim() != 2 || values.shape(0) == 0 || values.shape(1) == 0) {
        throw py::value_error(
            "16-bit PNG values must have the shape (height, width) with a height and width above 0");
    }
    // Starts as another reference to the caller's array, not a copy. It is replaced below only
    // when the byte order has to change, so the caller's own array is never modified.
    py::array native = values;
    // Values read from a big-endian source keep their numbers; only the bytes in memory change.
    if (values.dtype().kind() == 'u' && values.dtype().itemsize() == 2 &&
        !values.dtype().equal(py::dtype::of<uint16_t>())) {
        native = values.attr("astype")(py::dtype::of<uint16_t>());
    }
    const py::array contiguous = RequireContiguous(native, py::dtype::of<uint16_t>(), "16-bit PNG values");
    const auto* data = static_cast<const uint16_t*>(contiguous.data());
    int status = 0;
    {
        py::gil_scoped_release release;
        // The shape can be taken from values even when native was converted, because astype
        // changes the element type and leaves the shape alone.
        status = CPngFile::WriteGrey16(path.value, data, static_cast<unsigned int>(values.shape(1)),
                                       static_cast<unsigned int>(values.shape(0)));
    }
    if (status != 0) {
        RaiseUnwritable(path.value);
    }
}

py::array ReadJpeg(const FilePath& path) {
    unsigned char* buffer = nullptr;
    int size = 0;
    int width = 0;
    int height = 0;
    int status = 0;
    {
        py::gil_scoped_release release;
        status = CJpegFile::Read(path.value, buffer, size, width, height);
    }
    // Status 3 with a buffer is a greyscale picture already expanded to RGB.
    if (buffer == nullptr || (status != 0 && status != 3)) {
        // Memory from the JPEG decoder is released with free, unlike the PNG and CIIF buffers,
        // which use delete[]; the two must not be mixed. A null pointer is harmless here, and the
        // release has to come before the calls below because they throw.
        std::free(buffer);
        if (status == 3) {
            RaiseBadContent("JPEG picture", path.value, "only one- and three-component pictures are read",
                            status);
        }
        RaiseUnreadable(path.value, "JPEG picture");
    }
    return ArrayOwningMallocBuffer(buffer, py::dtype::of<uint8_t>(), {height, width, 3});
}

void WriteJpeg(const FilePath& path, const py::array& pixels, int quality) {
    // Both ends of the range are accepted, so 1 and 100 pass while 0 and 101 raise ValueError. The
    // check comes before the pixels are examined or the file is touched.
    if (quality < 1 || quality > 100) {
        throw py::value_error("JPEG quality must lie within 1-100, not " + std::to_string(quality));
    }
    const auto size = CheckImage(pixels, 3, "JPEG");
    const py::array contiguous = RequireContiguous(pixels, py::dtype::of<uint8_t>(), "JPEG pixels");
    const auto* data = static_cast<const unsigned char*>(contiguous.data());
    int status = 0;
    {
        py::gil_scoped_release release;
        status = CJpegFile::Write(path.value, data, size.second, size.first, quality);
    }
    if (status != 0) {
        RaiseUnwritable(path.value);
    }
}

// --- CIIF ---

// Values of one and two, four or eight bytes are unsigned integers; three-byte values are their three
// bytes, least significant first.
py::dtype CiifValueDtype(unsigned int bytesPerValue) {
    // Sizes 1 and 3 share uint8 because a three-byte value is spread over an additional last axis
    // instead of being one number. The value 0x010203 thus appears as 3, 2, 1.
    switch (bytesPerValue) {
        case 1:
        case 3:
            return py::dtype::of<uint8_t>();
        case 2:
            return py::dtype::of<uint16_t>();
        case 4:
            return py::dtype::of<uint32_t>();
        default:
            return py::dtype::of<uint64_t>();
    }
}

// A neutral header for Read to fill in. ReadCiif returns it only after a status of 0, so these
// zeros and the RAW8 format do not reach Python as if they had come from a file.
CCiifFile::CMetaData EmptyCiifHeader() {
    return CCiifFile::CMetaData(0, 0, 0, 0, CCiifFile::eCiifRAW8, CCiifFile::eLeftToRight,
                                CCiifFile::eDataFormatDefault, "", 0);
}

py::tuple ReadCiif(const FilePath& path) {
    CCiifFile::CMetaData meta = EmptyCiifHeader();
    unsigned char* buffer = nullptr;
    int status = 0;
    {
        py::gil_scoped_release release;
        status = CCiifFile::Read(path.value, meta, buffer, CCiifFile::Parser());
    }
    if (status != 0) {
        // The buffer may already exist when reading fails, and no array owns it yet. It is freed
        // before the raising calls, since these leave the function; delete[] accepts null as well.
        delete[] buffer;
        // The cause is narrowed down in this order: a file that cannot be opened gives OSError,
        // and control reaches the next call, which blames the content, only if opening was not the
        // problem.
        RaiseIfCannotOpen(path.value);
        RaiseBadContent("CIIF file", path.value,
                        status == 1 ? "it ends within the header" : "unknown pixel format, bad size or value",
                        status);
    }
    // Frames form the outermost axis even when there is just one. Two frames of 480 rows with 640
    // values each give (2, 480, 640), or (2, 480, 640, 3) when a value takes three bytes.
    std::vector<py::ssize_t> shape{meta.NumFrames, meta.Height, meta.Width};
    if (meta.BytesPerPixel == 3) {
        shape.push_back(3);
    }
    return py::make_tuple(ArrayOwningNewBuffer(buffer, CiifValueDtype(meta.BytesPerPixel), shape), meta);
}

void WriteCiif(const FilePath& path, const py::array& values, int format, int disparities,
               const std::string& dataFormatText) {
    // This range check has to come before the lookup below, because format is used directly as an
    // index into mBytesPerPixel and is later cast to the enumeration.
    if (format < CCiifFile::eCiifRGB24 || format > CCiifFile::eCiifRAW64) {
        throw py::value_error("unknown CIIF format " + std::to_string(format));
    }
    const unsigned int bytesPerValue = CCiifFile::mBytesPerPixel[format];
    const py::ssize_t dimensions = bytesPerValue == 3 ? 3 : 2;
    if (values.ndim() != dimensions || (dimensions == 3 && values.shape(2) != 3)) {
        throw py::value_error(dimensions == 3
                                  ? "CIIF values of three bytes must have the shape (height, width, 3)"
                                  : "CIIF values must have the shape (height, width)");
    }
    // An empty row would pass the divisibility test below, since 0 is a multiple of every positive
    // number, so empty arrays are rejected here.
    if (values.shape(0) == 0 || values.shape(1) == 0) {
        throw py::value_error("CIIF values must hold at least one row and one column, not the shape (" +
                              std::to_string(values.shape(0)) + ", " + std::to_string(values.shape(1)) + ")");
    }
    // The test for values below 1 stands first so that the remainder is never taken with a divisor
    // of 0. With 32 disparities a row of 20480 values is accepted as 640 positions, while 20481
    // values are refused.
    if (disparities < 1 || values.shape(1) % disparities != 0) {
        throw py::value_error("the row length must be a multiple of the number of disparities");
    }
    // A text as long as the field is refused too, because the field needs one more byte for the
    // terminating zero.
    if (dataFormatText.size() >= sizeof(CCiifFile::CMetaData::DataFormatString)) {
        throw py::value_error("the data format text must be shorter than 20 characters");
    }
    const py::array contiguous = RequireContiguous(values, CiifValueDtype(bytesPerValue), "CIIF values");
    // The width given to the header is the full row length, already including the disparities, and
    // the number of frames is fixed at 1. A row of 20480 values with 32 disparities is therefore
    // described by 20480 and 32, not by 640 and 32.
    CCiifFile::CMetaData meta(static_cast<int>(values.shape(1)), static_cast<int>(values.shape(0)),
                              disparities, 1, static_cast<CCiifFile::ECiifFormat>(format),
                              CCiifFile::eLeftToRight, CCiifFile::eDataFormatDefault, dataFormatText.c_str(),
                              bytesPerValue);
    const auto* data = static_cast<const unsigned char*>(contiguous.data());
    int status = 0;
    try {
        // The release object lives inside the try block so that unwinding destroys it before the
        // handler runs. The handler then holds the interpreter lock again, which it needs to raise
        // a Python exception; declared outside the try, the lock would still be released there.
        py::gil_scoped_release release;
        status = CCiifFile::Write(path.value, data, meta, CCiifFile::Formatter(), true);
    } catch (const boost::filesystem::filesystem_error& error) {
        RaiseOsError(error.code().value(), path.value);
    }
    // Translated into the system's error for a directory, so Python callers get an OSError for the
    // path and not the ValueError used for the other non-zero statuses.
    if (status == 3) {
        RaiseOsError(EISDIR, path.value);
    }
    if (status != 0) {
        RaiseBadContent("CIIF file", path.value, "exporting the values failed", status);
    }
    // The writer gives no status for an output it could not open.
    if (!boost::filesystem::exists(path.value)) {
        RaiseUnwritable(path.value);
    }
}

// --- Feature-tracking records ---

py::dtype MakeDtype(const std::vector<std::tuple<const char*, const char*, int>>& fields) {
    // Builds the list of tuples that numpy accepts as a structured dtype. A count above 1 adds a
    // shape, so ("descriptor", "u1", 64) becomes a field of 64 bytes; a count of 1 leaves the
    // shape out, which makes the field a plain scalar without an axis of length 1.
    py::list description;
    for (const auto& [name, type, count] : fields) {
        description.append(count > 1 ? py::make_tuple(name, type, py::make_tuple(count))
                                     : py::make_tuple(name, type));
    }
    return py::dtype::from_args(description);
}

py::dtype FeatureRecordDtype() {
    // Fields follow each other without padding, giving 64 + 5 * 4 = 84 bytes per record. The
    // library receives the records as an untyped pointer, so order, sizes and the little-endian
    // types here are part of the binary interface and cannot be changed on the Python side alone.
    return MakeDtype({{"descriptor", "u1", 64},
                      {"x", "<f4", 1},
                      {"y", "<f4", 1},
                      {"float_value", "<f4", 1},
                      {"int_value", "<u4", 1},
                      {"image_index", "<u4", 1}});
}

py::dtype FeatureRecordExtendedDtype() {
    // The same layout as the basic record with two more integers at the end, 92 bytes in total.
    // WriteFeatureRecords tells the two kinds apart by comparing dtypes, so they must stay
    // different.
    return MakeDtype({{"descriptor", "u1", 64},
                      {"x", "<f4", 1},
                      {"y", "<f4", 1},
                      {"float_value", "<f4", 1},
                      {"int_value", "<u4", 1},
                      {"image_index", "<u4", 1},
                      {"extra_value1", "<u4", 1},
                      {"extra_value2", "<u4", 1}});
}

py::dtype ReconstructedFeatureDtype() {
    return MakeDtype({{"descriptor", "u1", 64},
                      {"x", "<i4", 1},
                      {"y", "<i4", 1},
                      {"float_bits", "<u4", 1},
                      {"int_value", "<u4", 1},
                      {"second_image", "<u4", 1}});
}

void WriteFeatureRecords(const FilePath& path, const py::array& records, uint32_t captureMode,
                         uint32_t recordImage, unsigned short imageWidth, unsigned short imageHeight,
                         unsigned long long frameIndex, uint32_t featureType) {
    namespace FT = TovCommon::FeaturesTracking;
    FT::EOutputType outputType = FT::eKeyPoints;
    // The dtype alone selects the output type, which tells the library how to interpret the
    // untyped data. The comparison is by equality, so an equivalent dtype built in Python works as
    // well as the module's constant.
    if (records.dtype().equal(FeatureRecordExtendedDtype())) {
        outputType = FT::eKeyPointsExtended;
    } else if (!records.dtype().equal(FeatureRecordDtype())) {
        throw py::type_error("records must have FEATURE_RECORD_DTYPE or FEATURE_RECORD_EXTENDED_DTYPE");
    }
    if (records.ndim() != 1) {
        throw py::value_error("records must be one-dimensional");
    }
    // The library gets a bare pointer and a count, with no stride, so the records must lie one
    // after another. A slice such as records[::2] is copied into a compact array here; one that is
    // already compact is used as it is.
    const py::array contiguous = py::array::ensure(records, py::array::c_style);
    const auto count = static_cast<unsigned int>(contiguous.shape(0));
    const py::array imageIndex = contiguous.attr("__getitem__")("image_index");
    // Each record with a non-zero image index counts for the second image, and the rest for the
    // first. The indices 0, 0, 1, 0, 1 give a second count of 2 and a first count of 3. Both
    // counts cover the whole array, whatever recordImage selects, and the sum runs in numpy, so it
    // must come before the lock is released.
    const auto secondCount = imageIndex.attr("__ne__")(0).attr("sum")().cast<unsigned int>();
    const void* data = contiguous.data();
    bool written = false;
    {
        py::gil_scoped_release release;
        written = CFeaturesTrackingCiif::write(
            outputType, static_cast<CFeaturesTrackingCiif::ECaptureMode>(captureMode), count,
            count - secondCount, secondCount, imageWidth, imageHeight, frameIndex,
            static_cast<FT::EFeatureType>(featureType), data, path.value,
            static_cast<CFeaturesTrackingCiif::ERecordImage>(recordImage));
    }
    if (!written) {
        RaiseUnwritable(path.value);
    }
}

py::tuple ReconstructFeatureFrame(const FilePath& path) {
    struct stat status {};
    // The size is needed to allocate the output before reading. A failure is reported from errno
    // at once, before another call can overwrite it.
    if (::stat(path.value.c_str(), &status) != 0) {
        RaiseOsError(errno, path.value);
    }
    // Every record takes at least RAW_RECORD_SIZE bytes of the file, which bounds their number.
    const auto capacity = static_cast<size_t>(status.st_size) / CFeaturesTrackingCiif::RAW_RECORD_SIZE + 1;
    py::array output(ReconstructedFeatureDtype(),
                     std::vector<py::ssize_t>{static_cast<py::ssize_t>(capacity)});
    // Fetched while the interpreter lock is still held, because it goes through the array object.
    // The reader below then works on the plain pointer, with capacity telling it how many records
    // fit.
    void* data = output.mutable_data();
    TovCommon::FeaturesTracking::EOutputType outputType{};
    CFeaturesTrackingCiif::ECaptureMode captureMode{};
    unsigned int totalCount = 0;
    unsigned int firstCount = 0;
    unsigned int secondCount = 0;
    unsigned short width = 0;
    unsigned short height = 0;
    unsigned long long frameIndex = 0;
    TovCommon::FeaturesTracking::EFeatureType featureType{};
    size_t stored = 0;
    bool read = false;
    {
        py::gil_scoped_release release;
        read = CFeaturesTrackingCiif::ReconstructFrameFromRecordedData(
            path.value, outputType, captureMode, totalCount, firstCount, secondCount, width, height,
            frameIndex, featureType, data, capacity, stored);
    }
    if (!read) {
        RaiseUnreadable(path.value, "raw feature-tracking recording of key points");
    }
    py::dict header;
    header["output_type"] = static_cast<uint32_t>(outputType);
    // A mode the Python enumeration does not list is handed on as a plain integer, so an unusual
    // header value does not make the call fail.
    header["capture_mode"] = EnumOrInt("CaptureMode", captureMode);
    header["total_count"] = totalCount;
    header["first_count"] = firstCount;
    header["second_count"] = secondCount;
    header["image_width"] = width;
    header["image_height"] = height;
    header["frame_index"] = frameIndex;
    header["feature_type"] = static_cast<uint32_t>(featureType);
    // Cuts the array down to the records actually stored, as the places after them were never
    // filled. The result is a view, so the whole allocation stays in memory for as long as the
    // records are in use.
    const py::object records = output.attr("__getitem__")(py::slice(0, static_cast<py::ssize_t>(stored), 1));
    return py::make_tuple(records, header);
}

void BindCiif(py::module_& module) {
    // These numbers have to match the library's ECiifFormat, because WriteCiif casts the integer
    // it is given straight to that type.
    AddIntEnum(module, "CiifFormat",
               {{"RGB24", 0},
                {"YUV24", 1},
                {"RAW8", 2},
                {"RAW12", 3},
                {"RAW16", 4},
                {"RAW24", 5},
                {"RAW32", 6},
                {"RAW64", 7}},
               "Pixel format of a CIIF file.");
    // The fields are read-only in Python, so a header keeps describing the values it was returned
    // with.
    py::class_<CCiifFile::CMetaData>(module, "CiifHeader", "The header of a CIIF file.")
        .def_readonly("width", &CCiifFile::CMetaData::Width,
                      "Values per row: frame width times num_disparities.")
        .def_readonly("height", &CCiifFile::CMetaData::Height, "Rows per frame.")
        .def_readonly("num_disparities", &CCiifFile::CMetaData::NumDisparities, "Values per pixel position.")
        .def_readonly("num_frames", &CCiifFile::CMetaData::NumFrames, "Frames in the file.")
        .def_property_readonly(
            "format", [](const CCiifFile::CMetaData& meta) { return EnumOrInt("CiifFormat", meta.Format); },
            "CiifFormat of the values, or an int for a value the enumeration does not list.")
        .def_readonly("bytes_per_value", &CCiifFile::CMetaData::BytesPerPixel, "Bytes one value occupies.")
        .def_property_readonly(
            "data_format_text",
            [](const CCiifFile::CMetaData& meta) { return std::string(meta.DataFormatString); },
            "The header's \"//Data_format=\" text.")
        .def(py::pickle(
            [](const CCiifFile::CMetaData& meta) {
                // The order of these nine values is the pickle format: the restoring function
                // below picks them by position, with the text at 7 and the value size at 8. A
                // change here must be made there too, and pickles saved earlier would no longer be
                // restored correctly.
                return py::make_tuple(meta.Width, meta.Height, meta.NumDisparities, meta.NumFrames,
                                      static_cast<int>(meta.Format), static_cast<int>(meta.LineDirection),
                                      static_cast<int>(meta.DataFormat), std::string(meta.DataFormatString),
                                      meta.BytesPerPixel);
            },
            [](const py::tuple& state) {
                if (state.size() != 9) {
                    throw py::value_error("CiifHeader: a pickled state of 9 values expected");
                }
                const auto text = state[7].cast<std::string>();
                // The same length limit as in WriteCiif, repeated because a pickled state reaches
                // the header constructor without passing through that function.
                if (text.size() >= sizeof(CCiifFile::CMetaData::DataFormatString)) {
                    throw py::value_error("CiifHeader: the pickled data format text is too long");
                }
                return CCiifFile::CMetaData(state[0].cast<int>(), state[1].cast<int>(), state[2].cast<int>(),
                                            state[3].cast<int>(),
                                            static_cast<CCiifFile::ECiifFormat>(state[4].cast<int>()),
                                            static_cast<CCiifFile::ELineDirection>(state[5].cast<int>()),
                                            static_cast<CCiifFile::EDataFormat>(state[6].cast<int>()),
                                            text.c_str(), state[8].cast<unsigned int>());
            }));
    module.def("read_ciif", &ReadCiif, py::arg("path"), R"doc(
Reads a CIIF file into (values, header): values has the shape (frames, height, width) with one unsigned
integer per value (uint8, uint16, uint32 or uint64 by the value size), or (frames, height, width, 3)
uint8 for three-byte values. In a file of several disparities written with all the values of a position
on its line, width counts every value of a row (frame width times num_disparities), as write_ciif takes
it. OSError when the file cannot be opened; ValueError for bad content.)doc");
    module.def("write_ciif", &WriteCiif, py::arg("path"), py::arg("values"), py::arg("format"),
               py::arg("num_disparities") = 1, py::arg("data_format_text") = "", R"doc(
Writes one frame of values as a CIIF file of the given CiifFormat, replacing the file. values has the
shape (height, width) and the dtype read_ciif gives for the format, or (height, width, 3) uint8 for
three-byte formats; width counts every value of a row (frame width times num_disparities).)doc");
}

void BindFeatureTracking(py::module_& module) {
    // WriteFeatureRecords casts these integers directly to the library's types, so they must keep
    // the library's numbering. The default of 3 in write_feature_records stands for BINARY as its
    // capture mode and for BOTH as its record image.
    AddIntEnum(module, "CaptureMode", {{"DECIMAL", 1}, {"HEXADECIMAL", 2}, {"BINARY", 3}},
               "Encoding of feature-tracking records in a file.");
    AddIntEnum(module, "RecordImage", {{"FIRST", 1}, {"SECOND", 2}, {"BOTH", 3}},
               "Which feature-tracking records are written, by their image index.");
    module.attr("FEATURE_RECORD_DTYPE") = FeatureRecordDtype();
    module.attr("FEATURE_RECORD_EXTENDED_DTYPE") = FeatureRecordExtendedDtype();
    module.attr("RECONSTRUCTED_FEATURE_DTYPE") = ReconstructedFeatureDtype();
    module.def("write_feature_records", &WriteFeatureRecords, py::arg("path"), py::arg("records"),
               py::arg("capture_mode") = 3, py::arg("record_image") = 3, py::arg("image_width") = 0,
               py::arg("image_height") = 0, py::arg("frame_index") = 0, py::arg("feature_type") = 0, R"doc(
Writes one frame of key points (a 1-D array of FEATURE_RECORD_DTYPE, or FEATURE_RECORD_EXTENDED_DTYPE
for records with two extra values) to path in the CaptureMode given, keeping the records RecordImage
selects. OSError when the file cannot be written.)doc");
    module.def("reconstruct_feature_frame", &ReconstructFeatureFrame, py::arg("path"), R"doc(
Reads a binary recording of key points into (records, header): records of RECONSTRUCTED_FEATURE_DTYPE
(x and y in units of 1/16384, float_bits the bit pattern of the float value, second_image 0 or 1) and
the header values as a dict. OSError when the file cannot be opened; ValueError when it is no such
recording (the library logs the reason).)doc");
}

}  // namespace

void RegisterImages(py::module_& module) {
    module.def("read_png", &ReadPng, py::arg("path"), R"doc(
Reads a PNG picture of any colour type as uint8 RGBA of shape (height, width, 4), in the buffer the
library decoded into. OSError when the file cannot be opened; ValueError when it is no valid PNG.)doc");
    module.def("write_png", &WritePng, py::arg("path"), py::arg("pixels"), R"doc(
Writes uint8 RGBA pixels of shape (height, width, 4) as a PNG file (lossless). OSError when the file
cannot be written.)doc");
    module.def("read_png_grey16", &ReadPngGrey16, py::arg("path"), R"doc(
Reads a greyscale PNG picture (no colour, no alpha) as uint16 values of shape (height, width): 16-bit
samples exactly as stored, those of 8-bit and smaller pictures unscaled. OSError when the file cannot be
opened; ValueError when it is no valid PNG or has colour or alpha.)doc");
    module.def("write_png_grey16", &WritePngGrey16, py::arg("path"), py::arg("values"), R"doc(
Writes uint16 values of shape (height, width) (depth, disparity) as a 16-bit greyscale PNG file that
holds each value exactly. OSError when the file cannot be written.)doc");
    module.def("read_jpeg", &ReadJpeg, py::arg("path"), R"doc(
Decodes a JPEG picture as uint8 RGB of shape (height, width, 3) (greyscale repeated into the three
channels), in the buffer the library decoded into. OSError when the file cannot be opened; ValueError
when it cannot be decoded.)doc");
    module.def("write_jpeg", &WriteJpeg, py::arg("path"), py::arg("pixels"), py::arg("quality") = 90, R"doc(
Writes uint8 RGB pixels of shape (height, width, 3) as a baseline JPEG file of the quality given (1-100).
OSError when the file cannot be written.)doc");
    // Registers CiifHeader, which read_ciif needs at run time to convert the header it returns;
    // without the registration that conversion would raise a TypeError.
    BindCiif(module);
    BindFeatureTracking(module);
}

}  // namespace TovCommonPython
