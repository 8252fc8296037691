// CopyRegularFile: an in-kernel copy with a read/write fallback.
#include "platform/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/PosixIo.h"

namespace TovCommon {
namespace {

constexpr size_t COPY_BLOCK_SIZE = 256 * 1024;

// Closes a descriptor on every way out of a scope.
class CDescriptor {
public:
    explicit CDescriptor(int descriptor) : mDescriptor(descriptor) {}
    ~CDescriptor() {
        if (mDescriptor >= 0) {
            ::close(mDescriptor);
        }
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Get() const { return mDescriptor; }
    // Closes now, so that an error the close reports (a delayed write error) is seen.
    bool Close() {
        const int descriptor = mDescriptor;
        mDescriptor = -1;
        return ::close(descriptor) == 0;
    }

private:
    int mDescriptor;
};

// Errors with which copy_file_range says "not here" rather than "failed": two file systems (EXDEV on
// kernels and libraries that do not copy across them themselves), no support in the kernel or the file
// system.
bool KernelCopyRefused(int error) {
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EPERM;
}

enum class ECopied { eDone, eFailed, eRefused };

ECopied KernelCopy(int from, int to) {
    bool movedAny = false;
    for (;;) {
        const ssize_t done = PosixIo::RetryOnInterrupt(
            [&] { return ::copy_file_range(from, nullptr, to, nullptr, COPY_BLOCK_SIZE, 0); });
        if (done == 0) {
            return ECopied::eDone;
        }
        if (done < 0) {
            return !movedAny && KernelCopyRefused(errno) ? ECopied::eRefused : ECopied::eFailed;
        }
        movedAny = true;
    }
}

// Calls `write` with every block read from `from` until the end of the file.
template <typename Write>
bool ReadLoop(int from, Write&& write) {
    std::vector<unsigned char> block(COPY_BLOCK_SIZE);
    for (;;) {
        const ssize_t got =
            PosixIo::RetryOnInterrupt([&] { return ::read(from, block.data(), block.size()); });
        if (got == 0) {
            return true;
        }
        if (got < 0 || !write(block.data(), static_cast<size_t>(got))) {
            return false;
        }
    }
}

bool CopyBytes(int from, int to) {
    const ECopied copied = KernelCopy(from, to);
    if (copied != ECopied::eRefused) {
        return copied == ECopied::eDone;
    }
    return ReadLoop(from, [to](const void* data, size_t size) { return PosixIo::WriteAll(to, data, size); });
}

bool CopyToNewFile(int from, mode_t mode, const std::string& target, CAtomicFile::ESync sync) {
    CDescriptor to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (to.Get() < 0) {
        return false;
    }
    const bool copied = CopyBytes(from, to.Get()) && ::fchmod(to.Get(), mode) == 0 &&
                        (sync == CAtomicFile::ESync::eNone || ::fsync(to.Get()) == 0);
    if (!to.Close() || !copied) {
        const int error = errno;
        ::unlink(target.c_str());
        errno = error;
        return false;
    }
    return true;
}

bool ReplaceWithCopy(int from, mode_t mode, const std::string& target, CAtomicFile::ESync sync) {
    CAtomicFile file(target, mode);
    return file.Open() &&
           ReadLoop(from, [&file](const void* data, size_t size) { return file.Write(data, size); }) &&
           file.Commit(sync);
}

}  // namespace

bool CopyRegularFile(const std::string& source, const std::string& target, EExistingTarget existing,
                     CAtomicFile::ESync sync) {
    // O_NONBLOCK: a pipe put in place of the source must not block the open.
    CDescriptor from(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (from.Get() < 0) {
        return false;
    }
    struct stat status {};
    if (::fstat(from.Get(), &status) != 0) {
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return false;
    }
    const mode_t mode = status.st_mode & 07777;
    return existing == EExistingTarget::eFail ? CopyToNewFile(from.Get(), mode, target, sync)
                                              : ReplaceWithCopy(from.Get(), mode, target, sync);
}

}  // namespace TovCommon
