// POSIX I/O helpers: calls retried on EINTR and loops that move a whole buffer.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace TovCommon {
namespace PosixIo {

// Calls `call` again while it fails with EINTR; returns its last result (errno is left as it set it).
template <typename Call>
auto RetryOnInterrupt(Call&& call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// Writes all `count` bytes; false on an error or a write that makes no progress (errno tells which).
inline bool WriteAll(int descriptor, const void* data, size_t count) {
    const auto* next = static_cast<const unsigned char*>(data);
    while (count > 0) {
        const ssize_t done = RetryOnInterrupt([&] { return ::write(descriptor, next, count); });
        if (done <= 0) {
            return false;
        }
        next += done;
        count -= static_cast<size_t>(done);
    }
    return true;
}

// Writes all bytes of `count` pieces with gathered writes, resuming a short write inside the piece it
// stopped in; false on an error or a write that makes no progress. The pieces are consumed on the way.
inline bool WritevAll(int descriptor, iovec* pieces, size_t count) {
    size_t next = 0;
    while (next < count) {
        const int batch = static_cast<int>(std::min<size_t>(count - next, IOV_MAX));
        ssize_t done = RetryOnInterrupt([&] { return ::writev(descriptor, pieces + next, batch); });
        if (done <= 0) {
            return false;
        }
        while (next < count && static_cast<size_t>(done) >= pieces[next].iov_len) {
            done -= static_cast<ssize_t>(pieces[next].iov_len);
            ++next;
        }
        if (next < count) {
            pieces[next].iov_base = static_cast<unsigned char*>(pieces[next].iov_base) + done;
            pieces[next].iov_len -= static_cast<size_t>(done);
        }
    }
    return true;
}

// Sends all `count` bytes on a stream socket without raising SIGPIPE; false on an error.
inline bool SendAll(int socket, const void* data, size_t count, int flags = MSG_NOSIGNAL) {
    const auto* next = static_cast<const unsigned char*>(data);
    while (count > 0) {
        const ssize_t done = RetryOnInterrupt([&] { return ::send(socket, next, count, flags); });
        if (done <= 0) {
            return false;
        }
        next += done;
        count -= static_cast<size_t>(done);
    }
    return true;
}

// Reads from `offset` until `count` bytes are in or the file ends; returns how many arrived, or -1 on an
// error.
inline ssize_t PreadUpTo(int descriptor, void* data, size_t count, uint64_t offset) {
    auto* next = static_cast<unsigned char*>(data);
    size_t got = 0;
    while (got < count) {
        const ssize_t done = RetryOnInterrupt(
            [&] { return ::pread(descriptor, next + got, count - got, static_cast<off_t>(offset + got)); });
        if (done < 0) {
            return -1;
        }
        if (done == 0) {
            break;
        }
        got += static_cast<size_t>(done);
    }
    return static_cast<ssize_t>(got);
}

// Reads exactly `count` bytes from `offset`; false on an error or an early end of file.
inline bool PreadAll(int descriptor, void* data, size_t count, uint64_t offset) {
    return PreadUpTo(descriptor, data, count, offset) == static_cast<ssize_t>(count);
}

}  // namespace PosixIo
}  // namespace TovCommon
