// libtiff client I/O for CTiffFile: frames are composed in memory and reach the disk with one write,
// and are read with positioned reads so that the pixel rows can go straight into the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct tiff TIFF;

namespace TovCommon {
namespace TiffIo {

// An in-memory image of a file that libtiff writes into. Bytes that libtiff hands over straight from
// the caller's pixel buffer are referred to, not copied; the rest (header, directory) is copied. The
// file is then written from these pieces with one gathered write.
class CMemoryImage {
public:
    // pixels..pixels+pixelBytes may be referred to until WriteToFile; ownedReserve sizes the copied part.
    CMemoryImage(const unsigned char* pixels, size_t pixelBytes, size_t ownedReserve);

    // Opens a libtiff handle for writing into this image; null on failure. The image must outlive it.
    TIFF* OpenForWriting(const std::string& name);
    // Writes the image to a new file at path (created or truncated), retrying short writes.
    // CTiffFile::eSuccess; eCannotOpen when the file cannot be created; eWriteRowFailed when writing or
    // closing it failed.
    int WriteToFile(const std::string& path) const;

    // The client I/O procedures libtiff calls with this object as its handle.
    size_t WriteAt(const void* data, size_t count);
    size_t ReadAt(void* data, size_t count);
    uint64_t Seek(int64_t offset, int whence);
    uint64_t Size() const { return mSize; }

private:
    // A run of the file: either borrowed from the caller's pixels or a range of mOwned.
    struct Piece {
        uint64_t fileOffset;
        size_t length;
        const unsigned char* borrowed;  // null for owned bytes
        size_t ownedOffset;
    };
    const unsigned char* DataOf(const Piece& piece) const;
    bool IsBorrowable(const unsigned char* data, size_t count) const;
    void Append(const unsigned char* data, size_t count);
    void Overwrite(const unsigned char* data, size_t count);
    // Copies every borrowed piece, so that any byte of the image can be changed.
    void MakeAllOwned();

    const unsigned char* mPixels;
    size_t mPixelBytes;
    std::vector<Piece> mPieces;
    std::vector<unsigned char> mOwned;
    uint64_t mSize = 0;
    uint64_t mPosition = 0;
};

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
    // Reads exactly count bytes at offset; false on a short read or an error.
    bool ReadExactly(void* data, size_t count, uint64_t offset) const;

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
