// Configuration files: INI documents and IREG register scripts.
#include <TovCommon/IniFile.h>
#include <TovCommon/IregFile.h>

#include <pybind11/stl.h>

#include <stdexcept>
#include <vector>

#include "Common.h"

namespace TovCommonPython {

using namespace pybind11::literals;

namespace {

using TovCommon::CIniFile;
using TovCommon::CIregFile;
using Register = TovCommon::CRegistersSet::CRegisterData;
using SizePair = std::pair<unsigned, unsigned>;

// A document that does not parse (a repeated section or key, a line without '=') is refused with the
// reader's reason rather than kept as it was: a save after it would replace the file with what little
// the document held.
void LoadIni(CIniFile& ini, const FilePath& path) {
    // Both are filled without the GIL and judged after it is held again, because raising an
    // OSError creates Python objects.
    bool loaded = false;
    std::string problem;
    {
        // Lets other Python threads run during the file access; the closing brace takes the GIL
        // back.
        py::gil_scoped_release release;
        loaded = ini.Load(path.value, problem);
    }
    if (!loaded) {
        // Returns when the file opens, which leaves the content as the cause, and then the
        // reader's text becomes the ValueError. A missing file ends here as FileNotFoundError.
        RaiseIfCannotOpen(path.value);
        throw py::value_error(problem);
    }
}

// Works on the file alone, without an IniFile object, which is why it is bound as a static method.
void SetIniInFile(const FilePath& path, const std::string& key, const std::string& value) {
    bool set = false;
    std::string problem;
    {
        py::gil_scoped_release release;
        set = CIniFile::SetValueInFile(path.value, key, value, problem);
    }
    if (!set) {
        // The path is examined only after the failure. A read-only file or a missing folder gives
        // an errno and so an OSError; 0 means that the path is not to blame and the reason in
        // problem is raised as ValueError.
        if (CreationError(path.value) != 0) {
            RaiseUnwritable(path.value);
        }
        throw py::value_error(problem);
    }
}

void SaveIni(const CIniFile& ini, const FilePath& path) {
    bool saved = false;
    {
        py::gil_scoped_release release;
        saved = ini.Save(path.value);
    }
    if (!saved) {
        // Save reports no reason, so the cause is inferred: when nothing about the path prevents
        // writing, the document itself is taken to be what cannot be written.
        if (CreationError(path.value) != 0) {
            RaiseUnwritable(path.value);
        }
        throw py::value_error("INI file " + path.value + ": the document cannot be written as INI");
    }
}

// A false result of GetValue becomes a KeyError carrying the dotted key as it was asked for.
std::string GetIni(const CIniFile& ini, const std::string& key) {
    std::string value;
    if (!ini.GetValue(key, value)) {
        throw py::key_error(key);
    }
    return value;
}

std::string GetIniInSection(const CIniFile& ini, const std::string& section, const std::string& key) {
    std::string value;
    if (!ini.GetValue(section, key, value)) {
        // The dot is what separates section and key in the dotted form, so neither part may
        // contain one. The message shows both parts, as either can be at fault.
        throw py::value_error("INI section and key must not contain '.': " + section + ", " + key);
    }
    return value;
}

void SetIniInSection(CIniFile& ini, const std::string& section, const std::string& key,
                     const std::string& value) {
    // Same rule on names as in GetIniInSection, and the same message when the document refuses the
    // pair.
    if (!ini.SetValue(section, key, value)) {
        throw py::value_error("INI section and key must not contain '.': " + section + ", " + key);
    }
}

std::vector<unsigned int> GetIniNumbers(const CIniFile& ini, const std::string& key, int capacity) {
    // The clamp matters for a negative max_items: -1 cast to size_t would ask for an enormous
    // vector.
    std::vector<unsigned int> numbers(static_cast<size_t>(std::max(capacity, 0)));
    // Goes in as the room available and is read afterwards as the number of items found.
    int count = capacity;
    if (!ini.GetValue<unsigned int>(key, numbers.data(), count)) {
        throw py::value_error("INI key " + key + ": no list of at most " + std::to_string(capacity) +
                              " unsigned 32-bit numbers");
    }
    // Cuts off the unused tail: with room for 256 and the value "1,2,3", count is 3 and the vector
    // shrinks from 256 to 3 items.
    numbers.resize(static_cast<size_t>(count));
    return numbers;
}

// The content of a register script.
struct IregScript {
    // Filled by ReadIreg or by restoring a pickled state. The zero defaults keep the sizes and
    // numbers defined for whatever the reader does not set.
    std::vector<Register> records;
    SizePair videoSize{0, 0};
    SizePair depthSize{0, 0};
    SizePair webcamSize{0, 0};
    unsigned imageFormat = 0;
    unsigned shiftY = 0;
    std::string configurator;
};

// Failure arrives in two ways, as an exception from a line that does not parse or as a nonzero
// status, and both end as Python exceptions with the path. The script is returned only for status
// 0.
IregScript ReadIreg(const FilePath& path, const py::object& group) {
    IregScript script;
    // Has to happen before the GIL is released, since it reads a Python object. None becomes
    // KEEP_LINE_GROUP, which leaves each line its own group; passing that same number as group has
    // the same effect.
    const unsigned forcedGroup = group.is_none() ? CIregFile::KEEP_LINE_GROUP : group.cast<unsigned>();
    int status = 0;
    // Number conversions of the standard library throw invalid_argument and out_of_range, both
    // logic_errors. Uncaught, pybind11 would turn the second into IndexError; here both become a
    // ValueError naming the file. Unwinding takes the GIL back before the handler runs.
    try {
        py::gil_scoped_release release;
        status =
            CIregFile::Read(script.records, path.value, script.videoSize, script.depthSize, script.webcamSize,
                            script.imageFormat, script.shiftY, script.configurator, false, forcedGroup);
    } catch (const std::logic_error& error) {
        throw py::value_error("register script " + path.value + ": " + error.what());
    }
    if (status != 0) {
        // Does not return: OSError when the file cannot be opened, otherwise ValueError saying
        // that it is not a readable register script.
        RaiseUnreadable(path.value, "register script");
    }
    return script;
}

// The webcam size and the configurator text of an IregScript have no parameter here, so handing
// the other fields of a read script to this function does not carry those two over.
void WriteIreg(const FilePath& path, const std::vector<Register>& records, SizePair videoSize,
               SizePair depthSize, unsigned imageFormat, unsigned shiftY) {
    int status = 0;
    {
        // The records are a C++ vector that pybind11 filled from the Python sequence before the
        // call, so writing them touches no Python object and can go on without the GIL.
        py::gil_scoped_release release;
        status = CIregFile::Write(records, path.value, videoSize, depthSize, imageFormat, shiftY, 0);
    }
    if (status != 0) {
        // Each nonzero status becomes an OSError, with EIO when the checks on the path find no
        // reason.
        RaiseUnwritable(path.value);
    }
}

// Also the basis of equality between records, so a field left out here would be ignored by __eq__
// as well as by to_dict.
py::dict RegisterToDict(const Register& data) {
    return py::dict("register_type"_a = EnumOrInt("RegisterType", data.mRegisterType),
                    "address"_a = data.mAddress, "data"_a = data.mData, "group"_a = data.mGroup,
                    "mask"_a = data.mMask, "data_size"_a = data.mDataSize, "left_sensor"_a = data.mLeftSensor,
                    "i2c_bus"_a = data.mI2cBus, "i2c_write"_a = data.mI2cWrite,
                    "i2c_slave_address"_a = data.mI2cSlaveAddress, "address_size"_a = data.mAddressSize);
}

// get and set are each bound twice, and pybind11 picks the overload by the arguments:
// get("Section.Key") reaches GetIni, get("Section", "Key") reaches GetIniInSection.
void BindIni(py::module_& module) {
    py::class_<CIniFile>(module, "IniFile", "An INI document in memory, addressed by \"Section.Key\".")
        .def(py::init<>(), "An empty document.")
        .def("load", &LoadIni, py::arg("path"), R"doc(
Reads the file into the document; OSError when it cannot be opened, ValueError naming the line and the
cause when its content does not parse (a repeated section or key, a line without '='), when it is too
large or has an overlong line. A refused file leaves the document as it was.)doc")
        .def("save", &SaveIni, py::arg("path"), R"doc(
Writes the document's sections, keys and values (not the comments and blank lines of a file it was loaded
from: set_in_file changes one key of a file and keeps the rest); OSError when the file cannot be written,
ValueError when the document cannot be written as INI.)doc")
        .def_static("set_in_file", &SetIniInFile, py::arg("path"), py::arg("key"), py::arg("value"), R"doc(
Sets the dotted key ("Section.Key" or "Key") in the file itself: only the key's line changes or is added,
comments, blank lines, the file's mode and owner stay; the file is created when missing. Concurrent
writers of one file take turns. OSError when the file or its folder cannot be written; ValueError with the
cause otherwise: the file does not parse, stays locked by another writer, is a link, or the key or value
cannot be written as one INI line.)doc")
        .def("get", &GetIni, py::arg("key"), "The text of the dotted key; empty when missing.")
        .def("get", &GetIniInSection, py::arg("section"), py::arg("key"), "The text of key in section.")
        .def(
            "set",
            [](CIniFile& ini, const std::string& key, const std::string& value) { ini.SetValue(key, value); },
            py::arg("key"), py::arg("value"), "Stores value under the dotted key.")
        .def("set", &SetIniInSection, py::arg("section"), py::arg("key"), py::arg("value"),
             "Stores value under key in section.")
        .def("get_numbers", &GetIniNumbers, py::arg("key"), py::arg("max_items") = 256, R"doc(
The key's list of unsigned 32-bit numbers (separated by ',', ' ', ':' or ';'); ValueError when the value
is missing, has more than max_items items or an item that is not such a number.)doc");
}

void BindIreg(py::module_& module) {
    // The numbers have to agree with CRegistersSet::RegisterType, because records convert to and
    // from it by plain casts. The name has to match the string given to EnumOrInt, which looks it
    // up at run time.
    AddIntEnum(module, "RegisterType", {{"REG", 0}, {"SEN", 1}, {"WAIT", 2}, {"I2C", 3}},
               "Kind of register operation.");
    // Bound before the functions that take or return records, so that their generated signatures
    // show the Python name of the type.
    py::class_<Register>(module, "RegisterRecord", "One register operation of a register script.")
        .def(py::init<>())
        .def_property(
            "register_type",
            [](const Register& data) { return EnumOrInt("RegisterType", data.mRegisterType); },
            [](Register& data, int32_t value) {
                // Takes any 32-bit integer, enumeration members included, and does not check it
                // against the list. For a number not listed the getter falls back to a plain int.
                data.mRegisterType = static_cast<TovCommon::CRegistersSet::RegisterType>(value);
            },
            "RegisterType.")
        .def_readwrite("address", &Register::mAddress, "Register address.")
        .def_readwrite("data", &Register::mData, "Value to write, or the time of a wait.")
        .def_readwrite("group", &Register::mGroup, "Group the line belongs to.")
        .def_readwrite("mask", &Register::mMask, "0xFFFFFFFF: the whole register.")
        .def_readwrite("data_size", &Register::mDataSize,
                       "Length token of SEN and I2C lines, carried as read.")
        .def_readwrite("left_sensor", &Register::mLeftSensor, "The line addresses the left sensor.")
        .def_readwrite("i2c_bus", &Register::mI2cBus, "I2C bus number.")
        .def_readwrite("i2c_write", &Register::mI2cWrite, "The I2C operation writes.")
        .def_readwrite("i2c_slave_address", &Register::mI2cSlaveAddress, "I2C address of the device.")
        .def_readwrite("address_size", &Register::mAddressSize, "I2C address length token, carried as read.")
        .def("to_dict", &RegisterToDict, "Every field by name.")
        .def("__eq__", [](const Register& first, const Register& second) {
            // Compares field by field through the dictionaries. An unlisted register type takes
            // part as an int, so it compares like the listed ones.
            return RegisterToDict(first).equal(RegisterToDict(second));
        });

    // The fields are read-only from Python. Reading records builds a new list each time, so
    // appending to that list does not change the script.
    py::class_<IregScript>(module, "IregScript", "The operations and metadata of a register script.")
        .def_readonly("records", &IregScript::records, "The RegisterRecord list, in file order.")
        .def_readonly("video_size", &IregScript::videoSize, "(width, height) of the video image in pixels.")
        .def_readonly("depth_size", &IregScript::depthSize, "(width, height) of the depth image in pixels.")
        .def_readonly("webcam_size", &IregScript::webcamSize,
                      "(width, height) of the webcam image in pixels.")
        .def_readonly("image_format", &IregScript::imageFormat, "Image format number of the metadata block.")
        .def_readonly("shift_y", &IregScript::shiftY, "Vertical shift of the metadata block, in rows.")
        .def_readonly("configurator", &IregScript::configurator,
                      "Text naming the tool that wrote the script.")
        .def(py::pickle(
            [](const IregScript& script) {
                // The order of these seven values is the contract with the restoring function
                // below, which picks them by position. A new field has to be added in both places,
                // together with the expected count.
                return py::make_tuple(script.records, script.videoSize, script.depthSize, script.webcamSize,
                                      script.imageFormat, script.shiftY, script.configurator);
            },
            [](const py::tuple& state) {
                // Checked before the indexing, so that a state of another length is refused with a
                // clear ValueError. An element of the wrong type fails later, in its cast.
                if (state.size() != 7) {
                    throw py::value_error("IregScript: a pickled state of 7 values expected");
                }
                IregScript script;
                script.records = state[0].cast<std::vector<Register>>();
                script.videoSize = state[1].cast<SizePair>();
                script.depthSize = state[2].cast<SizePair>();
                script.webcamSize = state[3].cast<SizePair>();
                script.imageFormat = state[4].cast<unsigned>();
                script.shiftY = state[5].cast<unsigned>();
                script.configurator = state[6].cast<std::string>();
                return script;
            }));

    // The default None reaches ReadIreg as a Python object, which is how a group that was not
    // given stays distinct from group 0.
    module.def("read_ireg", &ReadIreg, py::arg("path"), py::arg("group") = py::none(), R"doc(
Reads a register script; group, when given, replaces every line's own group. OSError when the file
cannot be opened; ValueError for a line that does not parse.)doc");
    // pybind11 converts the defaults to Python objects once, at this call, so the sizes show up as
    // the tuple (0, 0).
    module.def("write_ireg", &WriteIreg, py::arg("path"), py::arg("records"),
               py::arg("video_size") = SizePair{0, 0}, py::arg("depth_size") = SizePair{0, 0},
               py::arg("image_format") = 1, py::arg("shift_y") = 0, R"doc(
Writes the records and the metadata block (video and depth size, image format, shift) as a register
script; OSError when the file cannot be written.)doc");
}

}  // namespace

// The two calls do not depend on each other. The module has to be the one importable as tovcommon,
// because EnumOrInt looks there for the RegisterType that BindIreg adds.
void RegisterConfig(py::module_& module) {
    BindIni(module);
    BindIreg(module);
}

}  // namespace TovCommonPython
