// The calibration model (sensors, cameras, baselines, IMU) as Python objects, loaded, saved, re-indexed
// and merged by the library.
#include <TovCommon/CalibrationData2Yaml.h>
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/CalibrationExport.h>
#include <TovCommon/CalibrationImport.h>
#include <TovCommon/CalibrationTablesUtilities.h>

#include <boost/filesystem/exception.hpp>
#include <pybind11/stl_bind.h>

#include <map>
#include <optional>
#include <sstream>
#include <utility>

using SensorMap = std::map<int32_t, TovCommon::CCalibrationData::COneSensorData>;
using BaselineMap = std::map<std::pair<int32_t, int32_t>, double>;
// The maps are bound as Python mappings that refer to the calibration, so that
// calibration.sensors[0].type = "x" changes the calibration itself.
PYBIND11_MAKE_OPAQUE(SensorMap)
PYBIND11_MAKE_OPAQUE(BaselineMap)

#include <pybind11/stl.h>

#include "Common.h"

namespace TovCommonPython {
using namespace pybind11::literals;

namespace {

using TovCommon::CCalibrationData;
using TovCommon::CCalibrationDataImp;
using Sensor = CCalibrationData::COneSensorData;
using Camera = Sensor::CCameraData;
using Imu = CCalibrationData::CImuData;

// Builds a new tuple from a fixed-size array whose length is deduced from its type, so the caller
// gets a copy and nothing done to it reaches the calibration. This overload has to stay above the
// matrix one, which calls it for its rows: double has no namespace of its own through which a
// later declaration could be found.
template <size_t N>
py::tuple ToTuple(const double (&values)[N]) {
    py::tuple result(N);
    for (size_t i = 0; i < N; ++i) {
        result[i] = values[i];
    }
    return result;
}

// A matrix becomes a tuple of row tuples: values[i] has type double[C], which selects the overload
// above. A 3x3 identity gives ((1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)).
template <size_t R, size_t C>
py::tuple ToTuple(const double (&values)[R][C]) {
    py::tuple result(R);
    for (size_t i = 0; i < R; ++i) {
        result[i] = ToTuple(values[i]);
    }
    return result;
}

// The reverse of ToTuple for one row. The count is checked before the first write, so a sequence
// of the wrong length leaves the array as it was and raises ValueError, for example "fc takes 2
// values" when three are given.
template <size_t N>
void Assign(double (&values)[N], const py::sequence& items, const char* name) {
    if (items.size() != N) {
        throw py::value_error(std::string(name) + " takes " + std::to_string(N) + " values");
    }
    for (size_t i = 0; i < N; ++i) {
        // The cast accepts Python ints as well as floats.
        values[i] = items[i].cast<double>();
    }
}

// The outer size must equal the number of rows; the length of a row is checked when that row is
// reached.
template <size_t R, size_t C>
void Assign(double (&values)[R][C], const py::sequence& rows, const char* name) {
    if (rows.size() != R) {
        throw py::value_error(std::string(name) + " takes " + std::to_string(R) + " rows");
    }
    for (size_t i = 0; i < R; ++i) {
        // The attribute's name goes down to the row overload, so a short row of a 3x3 matrix is
        // reported as, for example, "misalignment takes 3 values".
        Assign(values[i], rows[i].cast<py::sequence>(), name);
    }
}

// A fixed-size array member as a tuple (a tuple of rows for a matrix), assigned from any sequence.
template <typename Class, typename Array>
void DefArray(py::class_<Class>& cls, const char* name, Array Class::*member, const char* doc) {
    // A property rather than def_readwrite, because the getter hands out a tuple copy: scripts
    // replace the whole attribute, and writing to one element raises TypeError instead of changing
    // a lost copy. The lambdas keep the name pointer for as long as the class exists, so name must
    // be a string literal or live equally long.
    cls.def_property(
        name, [member](const Class& object) { return ToTuple(object.*member); },
        [member, name](Class& object, const py::sequence& values) { Assign(object.*member, values, name); },
        doc);
}

// The dicts are snapshots whose keys equal the attribute names bound further down; a new field
// needs an entry in both places. A block with valid false is still written out with whatever
// values it holds, so a reader of the dict has to test valid first.
py::dict IntrinsicToDict(const Camera::CIntrinsicData& data) {
    return py::dict("valid"_a = data.mValid, "fc"_a = ToTuple(data.mFc), "cc"_a = ToTuple(data.mCc),
                    "kc"_a = data.mKc, "alphac"_a = data.mAlphac, "model"_a = data.mModel, "rc"_a = data.mRc);
}

py::dict ExtrinsicToDict(const Camera::CExtrinsicData& data) {
    return py::dict("valid"_a = data.mValid, "t"_a = ToTuple(data.mT), "om"_a = ToTuple(data.mOm));
}

py::dict CameraToDict(const Camera& camera) {
    return py::dict("valid"_a = camera.mValid, "intrinsic"_a = IntrinsicToDict(camera.mIntrinsic),
                    "extrinsic"_a = ExtrinsicToDict(camera.mExtrinsic), "hor_res"_a = camera.mHorRes,
                    "ver_res"_a = camera.mVerRes, "hor_pix_size"_a = camera.mHorPixSize,
                    "ver_pix_size"_a = camera.mVerPixSize);
}

py::dict SensorToDict(const Sensor& sensor) {
    return py::dict("type"_a = sensor.mType, "real"_a = CameraToDict(sensor.mReal),
                    "virtual"_a = CameraToDict(sensor.mVirtual));
}

// Serves the accelerometer and the gyroscope alike, as both use the same C++ type. Here
// misalignment and scale are matrices and come out as tuples of rows, bias and noise as flat
// tuples.
py::dict ImuIntrinsicToDict(const Imu::CIntrinsicData& data) {
    return py::dict("valid"_a = data.mValid, "misalignment"_a = ToTuple(data.mMisalignment),
                    "scale"_a = ToTuple(data.mScale), "bias"_a = ToTuple(data.mBias),
                    "noise"_a = ToTuple(data.mNoise));
}

py::dict ImuTemperatureToDict(const Imu::CTemperatureData& data) {
    return py::dict("valid"_a = data.mValid, "slope"_a = ToTuple(data.mSlope),
                    "reference"_a = data.mReference);
}

// The temperature models sit next to the intrinsic blocks, not inside them, just as they do on the
// Imu class. The transform's flag is the separate key extrinsic_valid, since the matrix itself is
// a plain tuple.
py::dict ImuToDict(const Imu& imu) {
    return py::dict("accelerometer"_a = ImuIntrinsicToDict(imu.mAccelerometer),
                    "accelerometer_temperature"_a = ImuTemperatureToDict(imu.mAccelerometerTemperature),
                    "gyroscope"_a = ImuIntrinsicToDict(imu.mGyroscope),
                    "gyroscope_temperature"_a = ImuTemperatureToDict(imu.mGyroscopeTemperature),
                    "extrinsic_valid"_a = imu.mExtrinsicValid, "extrinsic"_a = ToTuple(imu.mExtrinsic));
}

// Sensors are keyed by int and baselines by a tuple of two ints, e.g. {(0, 1): 55.0}. Both dicts
// follow the ascending order of the C++ maps. The tuple keys mean that Python's json module does
// not take the result directly.
py::dict CalibrationToDict(const CCalibrationData& data) {
    py::dict sensors;
    for (const auto& [index, sensor] : data.mSensors) {
        sensors[py::int_(index)] = SensorToDict(sensor);
    }
    py::dict baselines;
    for (const auto& [pair, value] : data.mBaselines) {
        baselines[py::make_tuple(pair.first, pair.second)] = value;
    }
    return py::dict("version"_a = data.mVersion, "sensors"_a = sensors, "baselines"_a = baselines,
                    "imu"_a = ImuToDict(data.mImu));
}

// Used for error messages: loading and saving pass the folder itself to the library, which forms
// its own path. The separator is added unconditionally, so "calib/" shows up with a double slash.
std::string DocumentPath(const FilePath& folder) {
    return folder.value + "/" + CCalibrationDataImp::OPTICAL_DATA_FILE_NAME;
}

// Runs a reading or merging step with the GIL released; the errors of the YAML reader and of number
// conversions, which the library lets pass, become ValueError naming the path.
template <typename Step>
int RunParsing(const std::string& path, Step step) {
    try {
        // The lock is released inside the try block on purpose: leaving the block, by return or by
        // exception, takes it back before a handler or the caller runs. The step itself must
        // therefore not touch any Python object.
        py::gil_scoped_release release;
        return step();
    } catch (const YAML::Exception& error) {
        // Without this handler pybind11 would report a YAML error as RuntimeError. The three
        // exception types caught here are unrelated, so their order does not matter; anything else
        // passes through, which MergeFolders relies on for file-system errors.
        throw py::value_error(path + ": " + error.what());
    } catch (const std::invalid_argument& error) {
        throw py::value_error(path + ": " + error.what());
    } catch (const std::out_of_range& error) {
        // pybind11 turns std::out_of_range into IndexError by default, which would mislead a
        // caller whose document merely holds a number that is too large.
        throw py::value_error(path + ": " + error.what());
    }
}

// Returns for OK and raises for every other status. The cases have no break, so the Raise helpers
// must not return; one that did would let control fall into the next case and report the wrong
// error.
void RaiseForLoadStatus(int status, const std::string& document) {
    switch (status) {
        case CCalibrationDataImp::OK:
            return;
        case CCalibrationDataImp::NO_DOCUMENT:
            RaiseOsError(ENOENT, document);
        case CCalibrationDataImp::CANNOT_OPEN:
            RaiseUnreadable(document, "calibration document");
        default:
            RaiseBadContent("calibration document", document, "the document was rejected", status);
    }
}

// Fills a fresh object that is returned after the status check, so a failed load hands no
// half-read calibration to Python. defaults is null when the script passes None or leaves it out.
CCalibrationDataImp Load(const FilePath& folder, const CCalibrationDataImp* defaults, bool lenient,
                         uint32_t hwType) {
    CCalibrationDataImp calibration;
    const std::string document = DocumentPath(folder);
    const int status = RunParsing(document, [&] {
        // hwType is cast without a range check because EHWType values outside the listed ones are
        // carried unchanged.
        return calibration.Load(folder.value, static_cast<TovCommon::CTiffFile::EHWType>(hwType), defaults,
                                lenient);
    });
    RaiseForLoadStatus(status, document);
    return calibration;
}

// Takes the document's own path instead of a folder, so the path given is also the one named in
// errors. There is no hardware type and no defaults calibration to combine with here.
CCalibrationDataImp LoadYaml(const FilePath& path, bool lenient) {
    CCalibrationDataImp calibration;
    const int status = RunParsing(path.value, [&] { return calibration.LoadFromYaml(path.value, lenient); });
    RaiseForLoadStatus(status, path.value);
    return calibration;
}

// The text has already been copied into a C++ string, so it can be parsed with the lock released.
// The words "calibration text" stand where the other loaders put the path in an error message.
CCalibrationDataImp FromYaml(const std::string& text, bool lenient) {
    CCalibrationDataImp calibration;
    std::istringstream input(text);
    const int accepted = RunParsing("calibration text", [&] {
        // RunParsing returns an int, hence the cast. The value is a yes or no, not one of the
        // status codes: 0 means rejected, which is why RaiseForLoadStatus is not used on it.
        return static_cast<int>(TovCommon::CCalibrationData2Yaml::Load(calibration, input, lenient));
    });
    if (accepted == 0) {
        throw py::value_error("calibration text: the document was rejected");
    }
    return calibration;
}

// Works in memory and keeps the interpreter lock throughout, unlike Save.
std::string ToYaml(const CCalibrationDataImp& calibration) {
    std::ostringstream output;
    TovCommon::CCalibrationData2Yaml::Save(calibration, output);
    return output.str();
}

void Save(const CCalibrationDataImp& calibration, const FilePath& folder) {
    int status = 0;
    {
        // The inner braces end the release before the status is looked at, so the lock is held
        // again when RaiseUnwritable runs. status is declared outside them to outlive the block.
        py::gil_scoped_release release;
        status = calibration.Save(folder.value);
    }
    if (status != CCalibrationDataImp::OK) {
        RaiseUnwritable(DocumentPath(folder));
    }
}

// Changes the calibration in place. The pairs are ordered right, then left, matching default
// indices 0, 1 and 3, 4. A group the script leaves out arrives as -1 and so counts as absent, not
// as unchanged: passing rgb_id alone also drops the IR and FE records.
void Reindex(CCalibrationDataImp& calibration, std::pair<int, int> irIds, std::pair<int, int> feIds,
             int rgbId) {
    // Set before each call, so that the result does not depend on what an earlier load or reindex
    // left in the flag.
    calibration.mUpdateSensorsIdPending = true;
    calibration.UpdateSensorsID(irIds, feIds, rgbId);
}

// Errors are translated in two layers: RunParsing handles YAML and number errors, naming base,
// while a boost file-system error passes through it and becomes an OSError with the system's error
// code and the path that failed. By then the lock is held again.
void MergeFolders(const FilePath& base, const FilePath& overlay, const FilePath& output) {
    int status = 0;
    try {
        status = RunParsing(base.value, [&] {
            return TovCommon::CCalibrationTablesUtilities::MergeCalibration(base.value, overlay.value,
                                                                            output.value, std::string());
        });
    } catch (const boost::filesystem::filesystem_error& error) {
        RaiseOsError(error.code().value(), error.path1().string());
    }
    // Statuses 1 and 2 are documents that could not be merged and become ValueError. As in
    // RaiseForLoadStatus, the cases depend on the Raise helpers not returning.
    switch (status) {
        case 0:
            return;
        case 1:
            RaiseBadContent("calibration merge of", base.value, "merging SystemParameters.yml failed",
                            status);
        case 2:
            RaiseBadContent("calibration merge of", base.value, "merging the processor parameter file failed",
                            status);
        default:
            // The remaining statuses carry no system error code, so the general I/O error is
            // reported against the output folder.
            RaiseOsError(EIO, output.value);
    }
}

// Shared by export and import, so an unknown format name gives the same ValueError in both. The
// conversion is needed here because std::invalid_argument is not a std::runtime_error and would
// miss the handlers of those functions.
TovCommon::CCalibrationExport::EFormat InterchangeFormat(const std::string& name) {
    try {
        return TovCommon::CCalibrationExport::FormatFromName(name);
    } catch (const std::invalid_argument& error) {
        throw py::value_error(error.what());
    }
}

std::string ExportText(const CCalibrationDataImp& calibration, int32_t sensor, const std::string& format,
                       const std::string& cameraName, const std::string& topic,
                       const std::string& partnerTopic, bool dropK3) {
    TovCommon::CCalibrationExportOptions options;
    options.cameraName = cameraName;
    options.topic = topic;
    options.partnerTopic = partnerTopic;
    options.dropK3 = dropK3;
    std::vector<std::string> warnings;
    std::string text;
    try {
        // InterchangeFormat runs inside this try. The py::value_error it may throw is itself a
        // std::runtime_error, so the handler below catches it and throws it again with the same
        // text.
        text = TovCommon::CCalibrationExport::Text(calibration, sensor, InterchangeFormat(format), options,
                                                   &warnings);
    } catch (const std::runtime_error& error) {
        throw py::value_error(error.what());
    }
    // Warnings are issued once the text is complete, outside the try. Stack level 1 attributes
    // them to the script line that called export_text.
    for (const std::string& warning : warnings) {
        if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) {
            // PyErr_WarnEx returns non-zero when the script's filters turn warnings into errors.
            // The Python error is then already set and has to be thrown on; returning the text
            // with an error pending would make the interpreter raise SystemError.
            throw py::error_already_set();
        }
    }
    return text;
}

CCalibrationDataImp ImportCalibration(const FilePath& path, const std::string& format,
                                      const std::optional<FilePath>& right, int32_t firstSensor,
                                      int32_t secondSensor) {
    TovCommon::CCalibrationImportOptions options;
    options.firstSensor = firstSensor;
    options.secondSensor = secondSensor;
    const TovCommon::CCalibrationExport::EFormat kind = InterchangeFormat(format);
    // Checked before a file is touched, so a wrong combination of arguments is reported even when
    // the paths do not exist either.
    if (right.has_value() && kind != TovCommon::CCalibrationExport::EFormat::eRos) {
        throw py::value_error("a right camera file is for the ros format only");
    }
    // Both files are probed first because each std::runtime_error from the reader below becomes
    // ValueError; a file that cannot be opened has to be caught here to surface as OSError.
    RaiseIfCannotOpen(path.value);
    if (right.has_value()) {
        RaiseIfCannotOpen(right->value);
    }
    CCalibrationDataImp calibration;
    try {
        // Assigns through a reference to the base class, so the reader's result replaces the model
        // part of the object, and members that belong to CCalibrationDataImp keep their defaults.
        static_cast<TovCommon::CCalibrationData&>(calibration) =
            right.has_value() ? TovCommon::CCalibrationImport::ReadRosPair(path.value, right->value, options)
                              : TovCommon::CCalibrationImport::Read(path.value, kind, options);
    } catch (const std::runtime_error& error) {
        throw py::value_error(error.what());
    }
    return calibration;
}

// Members that are bound classes are returned as references into their owner, so
// camera.intrinsic.alphac = 0.0 changes the camera. kc and rc are converted lists: appending to
// one changes a copy, and the script has to assign the whole list back.
void BindCameras(py::module_& module) {
    // Kept in a variable, unlike Camera and Sensor below, because DefArray is a free function that
    // needs the class object after the chained definitions.
    py::class_<Camera::CIntrinsicData> intrinsic(
        module, "CameraIntrinsics", "Pinhole parameters of a camera; valid says they are present.");
    intrinsic.def(py::init<>())
        .def_readwrite("valid", &Camera::CIntrinsicData::mValid, "The intrinsic block is present.")
        .def_readwrite("kc", &Camera::CIntrinsicData::mKc, "Distortion coefficients (a list copy).")
        .def_readwrite("alphac", &Camera::CIntrinsicData::mAlphac,
                       "Skew coefficient (angle between the pixel axes).")
        .def_readwrite("model", &Camera::CIntrinsicData::mModel,
                       "Distortion model number, carried unchanged.")
        .def_readwrite("rc", &Camera::CIntrinsicData::mRc, "rc coefficients (a list copy).")
        .def("to_dict", &IntrinsicToDict, "The parameters as a dict.");
    DefArray(intrinsic, "fc", &Camera::CIntrinsicData::mFc, "Focal lengths (x, y).");
    DefArray(intrinsic, "cc", &Camera::CIntrinsicData::mCc, "Principal point (x, y).");

    py::class_<Camera::CExtrinsicData> extrinsic(
        module, "CameraExtrinsics", "Translation t and rotation vector om; valid says they are present.");
    extrinsic.def(py::init<>())
        .def_readwrite("valid", &Camera::CExtrinsicData::mValid, "The extrinsic block is present.")
        .def("to_dict", &ExtrinsicToDict, "The parameters as a dict.");
    DefArray(extrinsic, "t", &Camera::CExtrinsicData::mT, "Translation (x, y, z).");
    DefArray(extrinsic, "om", &Camera::CExtrinsicData::mOm, "Rotation vector.");

    py::class_<Camera>(module, "Camera", "The real or virtual camera of a sensor; valid says it is present.")
        .def(py::init<>())
        .def_readwrite("valid", &Camera::mValid, "The camera record is present.")
        .def_readwrite("intrinsic", &Camera::mIntrinsic,
                       "CameraIntrinsics: focal lengths, centre, distortion.")
        .def_readwrite("extrinsic", &Camera::mExtrinsic, "CameraExtrinsics: rotation and translation.")
        .def_readwrite("hor_res", &Camera::mHorRes, "Image width in pixels; 0 when unknown.")
        .def_readwrite("ver_res", &Camera::mVerRes, "Image height in pixels; 0 when unknown.")
        .def_readwrite("hor_pix_size", &Camera::mHorPixSize, "-1.0: the record never had a sensor block.")
        .def_readwrite("ver_pix_size", &Camera::mVerPixSize, "Vertical pixel size; -1.0 as hor_pix_size.")
        .def("to_dict", &CameraToDict, "The camera as a dict.");

    py::class_<Sensor>(module, "Sensor", "One image sensor: its kind and its real and virtual camera.")
        .def(py::init<>())
        .def_readwrite("type", &Sensor::mType, "Free text naming the kind of sensor.")
        .def_readwrite("real", &Sensor::mReal, "The real Camera, the one the distortion describes.")
        .def_readwrite("virtual", &Sensor::mVirtual, "The virtual (rectified) Camera.")
        .def("to_dict", &SensorToDict, "The sensor as a dict.");
}

// ImuIntrinsics and ImuTemperature are registered ahead of Imu, whose members use them, so that
// generated signatures show the Python names instead of C++ ones.
void BindImu(py::module_& module) {
    py::class_<Imu::CIntrinsicData> intrinsic(
        module, "ImuIntrinsics", "Calibration of one inertial sensor; valid says it is present.");
    intrinsic.def(py::init<>()).def_readwrite("valid", &Imu::CIntrinsicData::mValid, "The block is present.");
    intrinsic.def("to_dict", &ImuIntrinsicToDict, "The calibration as a dict.");
    DefArray(intrinsic, "misalignment", &Imu::CIntrinsicData::mMisalignment, "3x3 matrix, as rows.");
    DefArray(intrinsic, "scale", &Imu::CIntrinsicData::mScale, "3x3 matrix, as rows.");
    DefArray(intrinsic, "bias", &Imu::CIntrinsicData::mBias, "Bias per axis.");
    DefArray(intrinsic, "noise", &Imu::CIntrinsicData::mNoise, "Noise per axis.");

    py::class_<Imu::CTemperatureData> temperature(module, "ImuTemperature",
                                                  "Temperature dependence of an inertial sensor.");
    temperature.def(py::init<>())
        .def_readwrite("valid", &Imu::CTemperatureData::mValid, "The block is present.")
        .def_readwrite("reference", &Imu::CTemperatureData::mReference, "Reference temperature of the model.")
        .def("to_dict", &ImuTemperatureToDict, "The values as a dict.");
    DefArray(temperature, "slope", &Imu::CTemperatureData::mSlope, "Slope per axis.");

    py::class_<Imu> imu(module, "Imu", "The inertial unit: accelerometer, gyroscope and their transform.");
    imu.def(py::init<>())
        .def_readwrite("accelerometer", &Imu::mAccelerometer, "ImuIntrinsics of the accelerometer.")
        .def_readwrite("accelerometer_temperature", &Imu::mAccelerometerTemperature,
                       "ImuTemperature model of the accelerometer.")
        .def_readwrite("gyroscope", &Imu::mGyroscope, "ImuIntrinsics of the gyroscope.")
        .def_readwrite("gyroscope_temperature", &Imu::mGyroscopeTemperature,
                       "ImuTemperature model of the gyroscope.")
        .def_readwrite("extrinsic_valid", &Imu::mExtrinsicValid, "The IMU-to-camera transform is present.")
        .def("to_dict", &ImuToDict, "The inertial unit as a dict.");
    // Assigning the matrix does not set extrinsic_valid; a script that fills in a transform sets
    // both. The value must be nested: 16 numbers in a flat list are refused with "extrinsic takes
    // 4 rows".
    DefArray(imu, "extrinsic", &Imu::mExtrinsic, "4x4 transform, as rows.");
}

void BindCalibration(py::module_& module) {
    // Indexing gives a reference to the stored sensor, but storing copies: after sensors[7] = s,
    // later changes to s do not reach the calibration.
    py::bind_map<SensorMap>(module, "SensorMap", "Sensors by index, in ascending order.");
    py::bind_map<BaselineMap>(module, "BaselineMap", "Stereo baselines by (first index, second index).");

    // Only the derived class is registered, not its base CCalibrationData. That is why to_dict
    // goes through a lambda: CalibrationToDict takes the base type, which pybind11 could not
    // convert from a Python object. save, reindex and the other free functions become methods by
    // taking the calibration as first parameter.
    py::class_<CCalibrationDataImp>(module, "Calibration", "The calibration model of one camera module.")
        .def(py::init<>(), "An empty calibration.")
        .def_readwrite("version", &CCalibrationDataImp::mVersion, "Carried unchanged, never interpreted.")
        .def_readwrite("sensors", &CCalibrationDataImp::mSensors, "SensorMap: the sensors by index.")
        .def_readwrite("baselines", &CCalibrationDataImp::mBaselines,
                       "BaselineMap: baselines by sensor pair.")
        .def_readwrite("imu", &CCalibrationDataImp::mImu, "Imu: the inertial unit's model.")
        .def(
            "to_dict", [](const CCalibrationDataImp& calibration) { return CalibrationToDict(calibration); },
            "The whole model as nested dicts.")
        .def_static("load", &Load, py::arg("folder"), py::arg("defaults") = nullptr,
                    py::arg("lenient") = false,
                    py::arg("hw_type") = static_cast<uint32_t>(TovCommon::CTiffFile::eHWTypeUnknown), R"doc(
Loads folder/SystemParameters.yml. With defaults, their sensors not named by any of their baselines
replace or add the loaded ones, and their IMU replaces the loaded one when it has a valid block.
FileNotFoundError without the document; ValueError for a document the reader rejects.)doc")
        .def_static("load_yaml", &LoadYaml, py::arg("path"), py::arg("lenient") = false,
                    "Loads a calibration document from any path; errors as for load.")
        .def_static("from_yaml", &FromYaml, py::arg("text"), py::arg("lenient") = false,
                    "Reads a calibration document from text; ValueError when it is rejected.")
        .def("to_yaml", &ToYaml, "The calibration document as text.")
        .def("save", &Save, py::arg("folder"),
             "Writes folder/SystemParameters.yml (the folder must exist); OSError when it cannot be written.")
        .def("reindex", &Reindex, py::arg("ir_ids") = std::make_pair(-1, -1),
             py::arg("fe_ids") = std::make_pair(-1, -1), py::arg("rgb_id") = -1, R"doc(
Moves the sensors from the default indices (IR right 0, IR left 1, RGB 2, FE right 3, FE left 4) to a
device's indices: ir_ids for (0, 1), fe_ids for (3, 4), rgb_id for 2; -1 means no such sensor, and its
record is dropped. The first baseline naming index 0 is re-keyed to ir_ids.)doc")
        .def("export_text", &ExportText, py::arg("sensor"), py::arg("format"), py::arg("camera_name") = "",
             py::arg("topic") = "", py::arg("partner_topic") = "", py::arg("drop_k3") = false, R"doc(
The real camera of a sensor as an "opencv", "ros", "kalibr" or "json" file's text, as tovcommon calib
export writes it (with a partner: the pair's R and T, or for ros the rectified pair's R and P). A dropped
k3 (drop_k3, kalibr) is reported with a UserWarning. ValueError for what the format cannot express.)doc");

    // The default None for right becomes an empty optional, which selects the single-file reader.
    module.def("import_calibration", &ImportCalibration, py::arg("path"), py::arg("format"),
               py::arg("right") = py::none(), py::arg("first_sensor") = -1, py::arg("second_sensor") = -1,
               R"doc(
A Calibration read from an "opencv", "ros", "kalibr" or "json" camera file (with right, the ROS pair's
right camera), as tovcommon calib import reads it: the first camera at the origin, a second one placed
by the file, lengths in millimetres. first_sensor and second_sensor choose the indices (-1: the file's,
else 0, 1). OSError when a file cannot be read; ValueError for content the reader refuses.)doc");

    module.def("merge_calibration_folders", &MergeFolders, py::arg("base"), py::arg("overlay"),
               py::arg("output"),
               R"doc(
Builds the calibration folder output from base with the tables overlay provides: SystemParameters.yml
merged as YAML (overlay on top), the processor parameter file merged as INI, tables from overlay where it
has them, everything else from base. Never overwrites. OSError for file failures; ValueError when a
document cannot be merged.)doc");
}

}  // namespace

// The classes are bound from the inside out: Sensor exists before SensorMap and Calibration refer
// to it. Call this once per module, since pybind11 refuses to register the same C++ type twice.
void RegisterCalibration(py::module_& module) {
    BindCameras(module);
    BindImu(module);
    BindCalibration(module);
}

}  // namespace TovCommonPython
