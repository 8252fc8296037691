// The tool's whole-file outputs: either the complete new file or no file at all.
#pragma once

#include <TovCommon/AtomicWriter.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/Leftovers.h"

namespace TovCommonTool {
namespace OutputFile {

// A name in path's folder for a temporary sibling, unique within the process.
inline std::string TemporarySibling(const std::string& path) {
    static std::atomic<unsigned long> counter{0};
    // The sibling must live in the target's folder: rename is atomic only within one file system.
    return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// Removes the temporary siblings of path that killed runs left (those of live processes stay), so that
// kills do not pile them up beside the output.
inline void RemoveAbandonedSiblings(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!name.empty()) {
        TovCommon::RemoveLeftovers(folder, name + ".tmp-");
    }
}

inline bool WriteAll(int descriptor, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(descriptor, data, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// For writers that take a file name: write(temporary) fills a temporary sibling and returns whether it
// succeeded; only then is it renamed over path. Throws std::runtime_error (text: component, path and
// what failed) and removes the temporary file otherwise.
template <typename Writer>
void ReplaceWith(const std::string& path, Writer write, const std::string& component) {
    RemoveAbandonedSiblings(path);
    const std::string temporary = TemporarySibling(path);
    if (!write(temporary)) {
        ::unlink(temporary.c_str());
        throw std::runtime_error(component + ": cannot write " + path);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::runtime_error(component + ": cannot write " + path + ": " + std::strerror(error));
    }
}

// Writes the pieces, in order, into path through the library's atomic writer: path holds the old file
// or the complete new one, whatever happens (a kill, a full disk). A replaced file keeps its mode and
// owner; a link at path is refused. The file reaches the disk as `sync` says: by default as the
// library's bulk outputs do (tovcommon --sync makes them durable). Throws std::runtime_error (text:
// component, path and the system's error) when any step fails.
template <typename Pieces>
void Replace(const std::string& path, const Pieces& pieces, const std::string& component,
             TovCommon::CAtomicWriter::ESync sync = TovCommon::CAtomicWriter::GetBulkOutputSync()) {
    TovCommon::CAtomicWriter writer(path);
    bool written = writer.Open();
    for (const auto& piece : pieces) {
        written = written && (piece.second == 0 || writer.Write(piece.first, piece.second));
    }
    if (!written || !writer.Commit(sync)) {
        throw std::runtime_error(component + ": cannot write " + path + ": " + std::strerror(errno));
    }
}

// One-piece form of Replace.
inline void Replace(const std::string& path, const void* data, size_t size, const std::string& component,
                    TovCommon::CAtomicWriter::ESync sync = TovCommon::CAtomicWriter::GetBulkOutputSync()) {
    const std::pair<const void*, size_t> pieces[1] = {{data, size}};
    Replace(path, pieces, component, sync);
}

}  // namespace OutputFile
}  // namespace TovCommonTool
