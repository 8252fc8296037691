// libtiff client I/O for CTiffFile: frames are read with positioned reads so that the pixel rows can go
// straight into the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct tiff TIFF;

namespace TovCommon {
namespace TiffIo {

// A regular file opened for reading; libtiff reads it with positioned reads.
class CFileSource {
public:
    CFileSource() = default;
    ~CFileSource();
    CFileSource(const CFileSource&) = delete;
    CFileSource& operator=(const CFileSource&) = delete;

    // False when the path cannot be opened or is not a regular file (a FIFO never blocks the caller).
    bool Open(const std::string& path);
    bool IsOpen() const { return mFd >= 0; }
    uint64_t FileSize() const { return mSize; }
    int Descriptor() const { return mFd; }
    // Reads exactly count bytes at offset; false on a short read or an error.
    bool ReadExactly(void* data, size_t count, uint64_t offset) const;
    // Reads exactly firstCount bytes at offset into first and the secondCount bytes after them into
    // second, with one system call where the file gives them all at once.
    bool ReadExactly(void* first, size_t firstCount, void* second, size_t secondCount, uint64_t offset) const;

    // Opens a libtiff handle reading this file; null when libtiff does not take it as a TIFF.
    TIFF* OpenTiff(const std::string& name);

    size_t ReadAt(void* data, size_t count);
    uint64_t Seek(int64_t offset, int whence);

private:
    // Serves libtiff's many small reads of the header and the directory from one window of the file,
    // so that opening a frame costs a few system calls instead of one per tag.
    bool ServeFromWindow(void* data, size_t count);

    int mFd = -1;
    uint64_t mSize = 0;
    uint64_t mPosition = 0;
    std::vector<unsigned char> mWindow;
    uint64_t mWindowStart = 0;
};

}  // namespace TiffIo
}  // namespace TovCommon
