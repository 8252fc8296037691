// Shared pieces of the Python bindings: path arguments, the exceptions that replace the library's status
// values, Python enumerations and numpy arrays that take over the buffers the library allocates.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TovCommonPython {

namespace py = pybind11;

// A file-system path argument: str, bytes or any os.PathLike, encoded as the file system expects.
// Returned to Python as a pathlib.Path.
struct FilePath {
    std::string value;
};

// The registration function of each family of bindings; module.cpp calls them in this order.
void RegisterLogging(py::module_& module);
void RegisterFrames(py::module_& module);
void RegisterImages(py::module_& module);
void RegisterCalibration(py::module_& module);
void RegisterStorage(py::module_& module);
void RegisterConfig(py::module_& module);
void RegisterRecordings(py::module_& module);
void RegisterProcessing(py::module_& module);
void RegisterRecordingSummary(py::module_& module);
void RegisterPointClouds(py::module_& module);
void RegisterFilters(py::module_& module);

// Raises OSError (its subclass for the error, such as FileNotFoundError) with the path.
[[noreturn]] void RaiseOsError(int error, const std::string& path);
// OSError with the system's reason when path cannot be opened for reading (or is a folder); returns
// when it can.
void RaiseIfCannotOpen(const std::string& path);
// For a file a reader reported as impossible to open: OSError with the system's reason when the file
// cannot be opened for reading (or is a folder); otherwise the library refused its content, which is a
// ValueError naming the kind of file expected.
[[noreturn]] void RaiseUnreadable(const std::string& path, const std::string& kind);
// The most likely reason, as an errno value, that a file cannot be created at path (missing or read-only
// folder, a folder in the way); 0 when nothing on the path explains it.
int CreationError(const std::string& path);
// For a file a writer could not create: OSError with CreationError, EIO when that finds no reason.
[[noreturn]] void RaiseUnwritable(const std::string& path);
// ValueError "<what> <path>: <reason> (status N)" for content the library rejected.
[[noreturn]] void RaiseBadContent(const std::string& what, const std::string& path, const std::string& reason,
                                  int status);

// Creates a Python enum.IntEnum (enum.IntFlag with flag) named name in module with the members given.
void AddIntEnum(py::module_& module, const char* name,
                const std::vector<std::pair<const char*, int64_t>>& members, const char* doc,
                bool flag = false);
// The member of the module's enumeration typeName with that value, or the plain int for a value the
// enumeration does not list (files carry such values unchanged).
py::object EnumOrInt(const char* typeName, int64_t value);

// A numpy array over a buffer the library allocated with new[]; the array frees it with delete[] when
// the last view of it goes away. The buffer is released at once if the array cannot be made.
py::array ArrayOwningNewBuffer(unsigned char* buffer, const py::dtype& dtype,
                               const std::vector<py::ssize_t>& shape);
// The same for a buffer allocated with malloc(), freed with free().
py::array ArrayOwningMallocBuffer(unsigned char* buffer, const py::dtype& dtype,
                                  const std::vector<py::ssize_t>& shape);
// The array as a C-contiguous array of exactly dtype (no conversion: a different dtype is a TypeError
// naming what), copied only when it is not contiguous already.
py::array RequireContiguous(const py::array& array, const py::dtype& dtype, const std::string& what);

}  // namespace TovCommonPython

namespace pybind11 {
namespace detail {

template <>
struct type_caster<TovCommonPython::FilePath> {
    PYBIND11_TYPE_CASTER(TovCommonPython::FilePath, const_name("os.PathLike"));

    bool load(handle source, bool) {
        PyObject* encoded = nullptr;
        if (PyUnicode_FSConverter(source.ptr(), &encoded) == 0) {
            PyErr_Clear();
            return false;
        }
        const auto bytes = reinterpret_steal<pybind11::bytes>(encoded);
        value.value = static_cast<std::string>(bytes);
        return true;
    }

    static handle cast(const TovCommonPython::FilePath& path, return_value_policy, handle) {
        auto text = reinterpret_steal<object>(
            PyUnicode_DecodeFSDefaultAndSize(path.value.data(), static_cast<ssize_t>(path.value.size())));
        if (!text) {
            throw error_already_set();
        }
        return module_::import("pathlib").attr("Path")(text).release();
    }
};

}  // namespace detail
}  // namespace pybind11
