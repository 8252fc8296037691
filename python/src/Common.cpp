/*
 * Turns failed file operations into Python exceptions, builds Python enumerations and wraps raw
 * buffers as numpy arrays. The file error helpers run after a failure and probe the path again, by
 * opening it for a read or by checking folder and permissions for a creation, to find an errno to
 * report. EnumOrInt looks up by name what AddIntEnum stored, so the enumeration has to be added
 * first. Helpers that create Python objects need the GIL held by the caller.
 */
#include "Common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace TovCommonPython {

namespace {

// errno of opening path for reading, EISDIR for a folder, 0 when it opens. Non-blocking, so that a FIFO
// without a writer does not hang the error report.
int ReadOpenError(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        return errno;
    }
    struct stat status {};
    // A read-only open of a folder succeeds, so the type is checked on the descriptor. When fstat
    // fails the path counts as no folder and the result is 0.
    const bool isFolder = ::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode);
    ::close(descriptor);
    return isFolder ? EISDIR : 0;
}

// Purely textual: "out.ini" gives ".", "/out.ini" gives "/" and "/tmp/out.ini" gives "/tmp".
std::string ParentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int CreationError(const std::string& path) {
    struct stat status {};
    const std::string parent = ParentOf(path);
    // The folder comes first, so that a missing one is reported with stat's own errno, such as
    // ENOENT.
    if (::stat(parent.c_str(), &status) != 0) {
        return errno;
    }
    if (!S_ISDIR(status.st_mode)) {
        return ENOTDIR;
    }
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            return EISDIR;
        }
        // For a file that exists only its own write permission counts; the folder's matters when
        // the file has yet to be created.
        return ::access(path.c_str(), W_OK) != 0 ? errno : 0;
    }
    return ::access(parent.c_str(), W_OK) != 0 ? errno : 0;
}

void RaiseOsError(int error, const std::string& path) {
    const auto fileName = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
    const py::object exception =
        py::reinterpret_borrow<py::object>(PyExc_OSError)(error, std::strerror(error), fileName);
    // Calling OSError with an errno yields an instance of the matching subclass, FileNotFoundError
    // for ENOENT, so the type to raise is read from the instance.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

void RaiseIfCannotOpen(const std::string& path) {
    const int error = ReadOpenError(path);
    if (error != 0) {
        RaiseOsError(error, path);
    }
}

void RaiseUnreadable(const std::string& path, const std::string& kind) {
    RaiseIfCannotOpen(path);
    throw py::value_error(path + ": not a readable " + kind);
}

void RaiseUnwritable(const std::string& path) {
    const int error = CreationError(path);
    RaiseOsError(error != 0 ? error : EIO, path);
}

void RaiseBadContent(const std::string& what, const std::string& path, const std::string& reason,
                     int status) {
    throw py::value_error(what + " " + path + ": " + reason + " (status " + std::to_string(status) + ")");
}

void AddIntEnum(py::module_& module, const char* name,
                const std::vector<std::pair<const char*, int64_t>>& members, const char* doc, bool flag) {
    py::list items;
    for (const auto& member : members) {
        items.append(py::make_tuple(member.first, member.second));
    }
    const py::module_ enumModule = py::module_::import("enum");
    // The module argument becomes the type's __module__, through which pickle finds the
    // enumeration again.
    py::object type =
        enumModule.attr(flag ? "IntFlag" : "IntEnum")(name, items, py::arg("module") = "tovcommon");
    type.attr("__doc__") = doc;
    module.attr(name) = type;
}

py::object EnumOrInt(const char* typeName, int64_t value) {
    const py::object type = py::module_::import("tovcommon").attr(typeName);
    // The map goes from value to member: with RegisterType, 3 gives RegisterType.I2C, while 7 is
    // not in it and comes back as the int 7.
    const py::dict byValue = type.attr("_value2member_map_");
    const py::int_ key(value);
    return byValue.contains(key) ? py::object(byValue[key]) : py::object(key);
}

namespace {

// The cast restores the type used with new[]; delete[] on a void pointer is undefined.
void DeleteArray(void* buffer) { delete[] static_cast<unsigned char*>(buffer); }

py::array ArrayOwning(unsigned char* buffer, void (*release)(void*), const py::dtype& dtype,
                      const std::vector<py::ssize_t>& shape) {
    // Guards the buffer until the capsule exists. After release() the capsule is the sole owner,
    // and it frees the buffer if making the array throws.
    std::unique_ptr<unsigned char, void (*)(void*)> owned(buffer, release);
    py::capsule owner(buffer, release);
    owned.release();
    // Passing owner as the base makes numpy refer to the buffer instead of copying it, and keeps
    // the capsule alive as long as the array.
    return py::array(dtype, shape, buffer, owner);
}

}  // namespace

py::array ArrayOwningNewBuffer(unsigned char* buffer, const py::dtype& dtype,
                               const std::vector<py::ssize_t>& shape) {
    return ArrayOwning(buffer, DeleteArray, dtype, shape);
}

py::array ArrayOwningMallocBuffer(unsigned char* buffer, const py::dtype& dtype,
                                  const std::vector<py::ssize_t>& shape) {
    return ArrayOwning(buffer, std::free, dtype, shape);
}

py::array RequireContiguous(const py::array& array, const py::dtype& dtype, const std::string& what) {
    // A swapped dtype has the same name as the native one: say what differs.
    if (!array.dtype().attr("isnative").cast<bool>() && array.dtype().kind() == dtype.kind() &&
        array.dtype().itemsize() == dtype.itemsize()) {
        // The str form shows the order: a big-endian array reads ">u2" where "<u2" is wanted,
        // though both are named uint16.
        throw py::type_error(what + " must be in the machine's byte order, not " +
                             array.dtype().attr("str").cast<std::string>() + ": convert with astype(\"" +
                             dtype.attr("str").cast<std::string>() + "\")");
    }
    if (!array.dtype().equal(dtype)) {
        throw py::type_error(what + " must have dtype " + dtype.attr("name").cast<std::string>() + ", not " +
                             array.dtype().attr("name").cast<std::string>());
    }
    return py::array::ensure(array, py::array::c_style);
}

}  // namespace TovCommonPython
