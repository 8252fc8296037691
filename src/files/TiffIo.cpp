// libtiff client I/O for CTiffFile: positioned reads of the file being read.
#include "files/TiffIo.h"

#include <TovCommon/TiffFile.h>

#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/PosixIo.h"

namespace TovCommon {
namespace TiffIo {
namespace {

// Headroom for libtiff's own buffers (directory, strip arrays, one strip) above the file's size; a
// crafted file cannot make libtiff allocate much more than it holds.
constexpr tmsize_t LIBTIFF_ALLOCATION_HEADROOM = 16 * 1024 * 1024;

template <typename Image>
tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t count) {
    if (count < 0) {
        return -1;
    }
    return static_cast<tmsize_t>(static_cast<Image*>(handle)->ReadAt(data, static_cast<size_t>(count)));
}

template <typename Image>
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    return static_cast<Image*>(handle)->Seek(static_cast<int64_t>(offset), whence);
}

tmsize_t FileWriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t FileSizeProc(thandle_t handle) { return static_cast<CFileSource*>(handle)->FileSize(); }

int CloseProc(thandle_t) { return 0; }

// No memory mapping: reads go through ReadProc, which is what lets the pixel rows skip libtiff.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// Resolves a libtiff seek against the current position and size; returns false for a position before
// the start or beyond what a 64-bit offset holds.
bool ResolveSeek(int64_t offset, int whence, uint64_t position, uint64_t size, uint64_t& result) {
    uint64_t base = 0;
    switch (whence) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = position;
            break;
        case SEEK_END:
            base = size;
            break;
        default:
            return false;
    }
    if (offset < 0) {
        const uint64_t back = static_cast<uint64_t>(-(offset + 1)) + 1;
        if (back > base) {
            return false;
        }
        result = base - back;
        return true;
    }
    const uint64_t forward = static_cast<uint64_t>(offset);
    if (forward > std::numeric_limits<uint64_t>::max() - base) {
        return false;
    }
    result = base + forward;
    return true;
}

// Moves position as libtiff's seek asks and returns it, or returns -1 and leaves it for a bad target.
uint64_t Reposition(int64_t offset, int whence, uint64_t size, uint64_t& position) {
    uint64_t target = 0;
    if (!ResolveSeek(offset, whence, position, size, target)) {
        return static_cast<uint64_t>(-1);
    }
    position = target;
    return position;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

CFileSource::~CFileSource() {
    if (mFd >= 0) {
        ::close(mFd);
    }
}

bool CFileSource::Open(const std::string& path) {
    // O_NONBLOCK keeps a FIFO or device from stalling the open; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
        ::close(fd);
        return false;
    }
    mFd = fd;
    mSize = static_cast<uint64_t>(status.st_size);
    mPosition = 0;
    return true;
}

bool CFileSource::ReadExactly(void* data, size_t count, uint64_t offset) const {
    return PosixIo::PreadAll(mFd, data, count, offset);
}

bool CFileSource::ReadExactly(void* first, size_t firstCount, void* second, size_t secondCount,
                              uint64_t offset) const {
    iovec pieces[2] = {{first, firstCount}, {second, secondCount}};
    const ssize_t done =
        PosixIo::RetryOnInterrupt([&] { return ::preadv(mFd, pieces, 2, static_cast<off_t>(offset)); });
    if (done < 0) {
        return false;
    }
    // A short read is finished piece by piece.
    const auto got = static_cast<size_t>(done);
    if (got < firstCount) {
        return ReadExactly(static_cast<unsigned char*>(first) + got, firstCount - got, offset + got) &&
               ReadExactly(second, secondCount, offset + firstCount);
    }
    const size_t secondGot = got - firstCount;
    return ReadExactly(static_cast<unsigned char*>(second) + secondGot, secondCount - secondGot,
                       offset + got);
}

TIFF* CFileSource::OpenTiff(const std::string& name) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        return nullptr;
    }
    const uint64_t limit =
        std::min<uint64_t>(mSize, static_cast<uint64_t>(std::numeric_limits<tmsize_t>::max() / 2));
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(limit) + LIBTIFF_ALLOCATION_HEADROOM);
    mPosition = 0;
    TIFF* tif =
        TIFFClientOpenExt(name.c_str(), "rm", this, ReadProc<CFileSource>, FileWriteProc,
                          SeekProc<CFileSource>, CloseProc, FileSizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

bool CFileSource::ServeFromWindow(void* data, size_t count) {
    // The first read is the 8-byte header; a directory that follows it, or one at the end of the file
    // (frames of older writers), fits with its strip arrays and texts in one window.
    constexpr size_t HEADER_WINDOW = 4096;
    constexpr size_t DIRECTORY_WINDOW = 64 * 1024;
    const auto inWindow = [&] {
        return mPosition >= mWindowStart && mPosition - mWindowStart <= mWindow.size() &&
               count <= mWindow.size() - (mPosition - mWindowStart);
    };
    if (!inWindow()) {
        const size_t window = mPosition < HEADER_WINDOW ? HEADER_WINDOW : DIRECTORY_WINDOW;
        if (count >= window) {
            return false;
        }
        const size_t length = static_cast<size_t>(std::min<uint64_t>(window, mSize - mPosition));
        mWindow.resize(length);
        mWindowStart = mPosition;
        if (!ReadExactly(mWindow.data(), length, mPosition)) {
            mWindow.clear();
            return false;
        }
        if (!inWindow()) {
            return false;
        }
    }
    std::memcpy(data, mWindow.data() + (mPosition - mWindowStart), count);
    mPosition += count;
    return true;
}

size_t CFileSource::ReadAt(void* data, size_t count) {
    if (mPosition >= mSize) {
        return 0;
    }
    if (ServeFromWindow(data, count)) {
        return count;
    }
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, mSize - mPosition));
    // An error reads as nothing; libtiff takes any short read as a damaged file.
    const ssize_t got = PosixIo::PreadUpTo(mFd, data, wanted, mPosition);
    const size_t read = got < 0 ? 0 : static_cast<size_t>(got);
    mPosition += read;
    return read;
}

uint64_t CFileSource::Seek(int64_t offset, int whence) {
    return Reposition(offset, whence, mSize, mPosition);
}

}  // namespace TiffIo
}  // namespace TovCommon
