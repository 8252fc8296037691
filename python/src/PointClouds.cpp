// Depth and disparity frames as point clouds (numpy arrays and PLY files), a calibration's sensor in the
// files other camera tools read, and how frame writes reach the disk.
#include <TovCommon/AtomicWriter.h>
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/CalibrationExport.h>
#include <TovCommon/PointCloud.h>
#include <TovCommon/TiffFile.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Common.h"

namespace TovCommonPython {

namespace {

using TovCommon::CCalibrationDataImp;
using TovCommon::CCalibrationExport;
using TovCommon::CPointCloud;
using TovCommon::CTiffFile;

// (points, pixels, colours): float32 (N, 3) in metres, uint32 (N,) source pixel row * width + column,
// uint8 (N, 3) RGB or None.
py::tuple CloudArrays(const CPointCloud& cloud) {
    // NumPy shapes are signed, hence the cast. This count sizes all three arrays, so mPixels, and
    // mColours when it is filled, must hold exactly one entry per point; a longer vector would be
    // copied past the end of its array.
    const auto count = static_cast<py::ssize_t>(cloud.mPoints.size());
    py::array_t<float> points({count, static_cast<py::ssize_t>(3)});
    // An empty vector may return a null data pointer, which memcpy must not be given even for a
    // length of 0. The arrays then keep the shapes (0, 3) and (0,).
    if (count > 0) {
        // The block copy relies on CPoint being three packed floats, x, y and z: 12 bytes a point,
        // so 1000 points fill the 12000 bytes of a (1000, 3) float32 array. A further member in
        // CPoint would break it.
        std::memcpy(points.mutable_data(), cloud.mPoints.data(),
                    cloud.mPoints.size() * sizeof(CPointCloud::CPoint));
    }
    py::array_t<uint32_t> pixels(count);
    if (count > 0) {
        std::memcpy(pixels.mutable_data(), cloud.mPixels.data(), cloud.mPixels.size() * sizeof(uint32_t));
    }
    py::object colours = py::none();
    if (!cloud.mColours.empty()) {
        py::array_t<uint8_t> rgb({count, static_cast<py::ssize_t>(3)});
        // As with the points, CColour must be exactly three bytes in the order of the array's
        // columns.
        std::memcpy(rgb.mutable_data(), cloud.mColours.data(),
                    cloud.mColours.size() * sizeof(CPointCloud::CColour));
        colours = std::move(rgb);
    }
    return py::make_tuple(points, pixels, colours);
}

// The match is exact and case-sensitive. PointCloudFromFrame calls this even when no PLY file is
// wanted, so a misspelt encoding is reported in that case too.
CPointCloud::EPlyEncoding EncodingFromName(const std::string& name) {
    if (name == "binary") {
        return CPointCloud::EPlyEncoding::eBinaryLittleEndian;
    }
    if (name == "ascii") {
        return CPointCloud::EPlyEncoding::eAscii;
    }
    throw py::value_error("PLY encoding must be \"binary\" or \"ascii\", not \"" + name + "\"");
}

// Runs work without the GIL; the library's std::runtime_error becomes a ValueError with its text.
template <typename Work>
auto Released(Work&& work) -> decltype(work()) {
    // The text is kept outside the inner block so that the ValueError is thrown only after the
    // block has ended and the GIL is held again. Every std::exception is caught, so other library
    // errors, such as std::invalid_argument, end up as ValueError as well.
    std::string failure;
    {
        py::gil_scoped_release release;
        try {
            // The result is built before release is destroyed, so the GIL is taken back only when
            // the work is complete.
            return work();
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    throw py::value_error(failure);
}

py::tuple PointCloudFromFrame(const FilePath& frame, const CCalibrationDataImp* calibration, int32_t sensor,
                              const py::object& colour, const py::object& ply, const std::string& encoding) {
    // Files are tested before the work starts because Released turns failures into ValueError;
    // testing here is what lets a file that cannot be opened surface as OSError.
    RaiseIfCannotOpen(frame.value);
    std::string colourPath;
    if (!colour.is_none()) {
        colourPath = colour.cast<FilePath>().value;
        RaiseIfCannotOpen(colourPath);
    }
    // An empty path stands for no PLY output, here and in the test inside the work below. The
    // Python arguments are converted to C++ values now because that work runs without the GIL.
    const std::string plyPath = ply.is_none() ? std::string() : ply.cast<FilePath>().value;
    const auto plyEncoding = EncodingFromName(encoding);
    const CPointCloud cloud = Released([&] {
        // calibration is null when the caller gave none; the projection then comes from the
        // frame's own metadata.
        CPointCloud made = CPointCloud::FromFile(frame.value, calibration, sensor);
        if (!colourPath.empty()) {
            // Colours must be added before WritePly, otherwise the file would be written without
            // them. A colour frame that is rejected also ends the work here, before any PLY file
            // is written.
            made.ColouriseFromFile(colourPath);
        }
        if (!plyPath.empty()) {
            made.WritePly(plyPath, plyEncoding);
        }
        return made;
    });
    // Creating NumPy arrays needs the GIL, so the conversion stays outside the released work.
    return CloudArrays(cloud);
}

// The format name is resolved first, so an unknown format is reported before the calibration is
// looked at.
std::string ExportText(const CCalibrationDataImp& calibration, const std::string& format,
                       const py::object& sensor) {
    const auto chosenFormat = [&] {
        try {
            return CCalibrationExport::FormatFromName(format);
        } catch (const std::invalid_argument& error) {
            throw py::value_error(error.what());
        }
    }();
    return Released([&] {
        const int32_t chosen =
            sensor.is_none() ? CCalibrationExport::DefaultSensor(calibration) : sensor.cast<int32_t>();
        return CCalibrationExport::Text(calibration, chosen, chosenFormat);
    });
}

}  // namespace

void RegisterPointClouds(py::module_& module) {
    // The calibration parameter is a pointer, not a reference, so that None is accepted and
    // arrives as null.
    module.def("point_cloud", &PointCloudFromFrame, py::arg("frame"), py::arg("calibration") = nullptr,
               py::arg("sensor") = 0, py::arg("colour") = py::none(), py::arg("ply") = py::none(),
               py::arg("encoding") = "binary", R"doc(
Projects a depth or disparity frame file to 3-D points (pinhole model, no lens distortion) and returns
(points, pixels, colours): points float32 (N, 3) in metres in the camera frame (x right, y down, z along
the optical axis), pixels uint32 (N,) the source pixel as row * width + column (pixels of value 0 give no
point), colours uint8 (N, 3) RGB when a colour frame of the same size is given, else None.
The projection comes from the frame's metadata (left focal lengths and optical centre in pixels,
DepthScale depth units per metre, OpticalBaseline in mm and DisparityOffset for disparity), or from the
real camera of sensor in calibration when one is given. With ply, also writes a PLY file ("binary"
little-endian or "ascii" encoding), replaced only when complete.
OSError when a file cannot be opened; ValueError naming what is missing or wrong otherwise.)doc");

    module.def("export_calibration", &ExportText, py::arg("calibration"), py::arg("format"),
               py::arg("sensor") = py::none(), R"doc(
The text of one sensor of calibration in a format other camera tools read: "opencv" (FileStorage YAML:
camera_matrix, distortion_coefficients, R, T), "ros" (camera_info YAML), "kalibr" (camchain YAML) or
"json". Lengths stay in millimetres except Kalibr's T_cn_cnm1, in metres. sensor None chooses the first
sensor of the first complete baseline, else the lowest index. ValueError naming the sensor and the reason
when the sensor is missing or its values cannot be expressed in the format.)doc");
    module.def(
        "write_calibration_export",
        [](const FilePath& path, const CCalibrationDataImp& calibration, const std::string& format,
           const py::object& sensor) {
            // The text is made before the file is touched. Problems with the format, the sensor or
            // its values therefore raise ValueError here, and a runtime_error from the Write below
            // can be reported as a file that cannot be written.
            const std::string text = ExportText(calibration, format, sensor);
            const auto chosenFormat = CCalibrationExport::FormatFromName(format);
            // This must be the same choice as in ExportText, or the returned text and the file
            // could describe different sensors.
            const int32_t chosen =
                sensor.is_none() ? CCalibrationExport::DefaultSensor(calibration) : sensor.cast<int32_t>();
            try {
                py::gil_scoped_release release;
                // When this throws, release is destroyed before the handler runs, so
                // RaiseUnwritable has the GIL again.
                CCalibrationExport::Write(path.value, calibration, chosen, chosenFormat);
            } catch (const std::runtime_error&) {
                RaiseUnwritable(path.value);
            }
            return text;
        },
        py::arg("path"), py::arg("calibration"), py::arg("format"), py::arg("sensor") = py::none(), R"doc(
Writes export_calibration's text to path (the file is either the complete export or untouched) and
returns it. Errors as export_calibration; OSError when the file cannot be written.)doc");

    // set_write_sync and get_write_sync spell out the same 0 and 1; the three places must change
    // together.
    AddIntEnum(module, "WriteSync", {{"DURABLE", 0}, {"DEFERRED", 1}}, R"doc(
How the library's bulk outputs (frames of write_frame, PNG and JPEG pictures, CIIF files, point clouds)
reach the disk. DEFERRED (the default): the system writes them back in its own time, as fast as plain
writes; a crash of the machine or a power cut (never of the process alone) may lose the files of the last
few seconds. DURABLE: each write returns once the file and its folder entry are on the disk. Either way a
file is replaced whole. Calibrations, settings and metadata are always written DURABLE.)doc");
    module.def(
        "set_write_sync",
        [](uint32_t sync) {
            // The parameter is unsigned, so pybind11 already refuses negative numbers with a
            // TypeError; only values from 2 upwards are left to reject.
            if (sync > 1) {
                throw py::value_error("write sync must be WriteSync.DURABLE or WriteSync.DEFERRED, not " +
                                      std::to_string(sync));
            }
            CTiffFile::SetWriteSync(sync == 0 ? CTiffFile::EWriteSync::eDurable
                                              : CTiffFile::EWriteSync::eDeferred);
        },
        py::arg("sync"), "Sets the WriteSync of every later bulk output of the process (any thread).");
    module.def(
        "get_write_sync",
        []() {
            return EnumOrInt("WriteSync",
                             CTiffFile::GetWriteSync() == CTiffFile::EWriteSync::eDurable ? 0 : 1);
        },
        "The WriteSync bulk outputs use now.");
    module.def(
        "sync_file_system",
        [](const FilePath& folder) {
            bool synced = false;
            {
                // Flushing a whole file system can take long, so it runs without the GIL. The
                // outcome is carried out of the block because raising the Python error needs the
                // GIL back.
                py::gil_scoped_release release;
                synced = TovCommon::CAtomicWriter::SyncFileSystemOf(folder.value);
            }
            if (!synced) {
                RaiseOsError(errno, folder.value);
            }
        },
        py::arg("folder"), R"doc(
Puts everything written to the file system that holds folder on the disk (syncfs): one call at the end
of a recording written DEFERRED makes all its frames durable. OSError when it fails.)doc");
}

}  // namespace TovCommonPython
