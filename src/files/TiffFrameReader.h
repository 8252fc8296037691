// Reading a recorded frame: the header, the metadata and the pixels of one file. Frames whose layout
// the small directory reader knows are read with a read of the directory and one of the pixels; all
// other files (other writers, compressed or scattered strips, big-endian, BigTIFF, odd tags) go
// through libtiff, with the same results.
#pragma once

#include <TovCommon/TiffFile.h>

#include <cstdint>
#include <memory>
#include <string>

#include "files/TiffFastDirectory.h"
#include "files/TiffIo.h"

namespace TovCommon {
namespace TiffFrameReader {

// "LZW (5)": the name libtiff gives a TIFF compression scheme, and its number.
std::string CompressionName(uint16_t compression);

// The most a TIFF compression scheme can expand its data: a frame larger than this times its file
// cannot be stored in it, and is not allocated.
uint64_t LargestExpansion(uint16_t compression);

// The size in bytes of a frame, or false when it does not fit in memory.
bool FrameBytes(unsigned int width, unsigned int height, unsigned int bytesPerPixel, uint64_t& bytes);

enum class EReader {
    eFastWhenPossible,
    eLibTiffOnly,  // what every file would get without the directory reader
};

// An open frame: the file and either its directory as the small reader took it or a libtiff handle.
// A file neither takes is still read when its name marks it as a deprecated headerless raw frame.
class COpenFrame {
public:
    // With pixelsAhead (a read of the whole frame into a new buffer), a file whose pixels may follow the
    // directory's head is read whole with the head, into the buffer ReadData then hands out.
    COpenFrame(const std::string& name, EReader reader, bool pixelsAhead = false);
    ~COpenFrame();
    COpenFrame(const COpenFrame&) = delete;
    COpenFrame& operator=(const COpenFrame&) = delete;

    // The CTiffFile operations on this file, with their results.
    int ReadHeader(unsigned int& width, unsigned int& height, unsigned int& bytesPerPixel,
                   CTiffFile::ETiffFormat& format, CTiffFile::CMetaData& meta);
    int ReadData(unsigned char*& buffer, unsigned int width, unsigned int height, unsigned int bytesPerPixel);
    // Where the frame's width * height * bytesPerPixel bytes start, when the directory reader took the
    // file and they lie back to back inside it as rows of exactly that width; false otherwise.
    bool ContiguousPixels(unsigned int width, unsigned int height, unsigned int bytesPerPixel,
                          uint64_t& offset) const;
    const TiffIo::CFileSource& File() const { return mFile; }
    unsigned int TiffVersionNumber() const;
    // The TIFF Compression of the pixel data (1 for none); 0 when the file is no TIFF.
    uint16_t Compression() const;
    // Whether the directory places pixel data past the end of the file (a frame cut short), told from
    // the directory alone: a strip that ends beyond the file or, for uncompressed data, fewer bytes
    // from the first strip on than a raster of the given size needs. False when the file is no TIFF.
    bool PixelDataBeyondFile(unsigned int width, unsigned int height, unsigned int bytesPerPixel) const;

private:
    // The directory's tags, whichever reader took the file; null when none did.
    const TiffTags::CTagSource* Tags() const;

    TiffIo::CFileSource mFile;
    TiffFastDirectory::CFrameDirectory mDirectory;
    bool mFast = false;
    TIFF* mTif = nullptr;
    std::unique_ptr<TiffTags::CLibTiffTags> mLibTiffTags;
    bool mIsDeprecatedRaw;
    // The file's bytes after the directory's head, read with it (pixelsAhead); null when not read.
    std::unique_ptr<unsigned char[]> mAhead;
    uint64_t mAheadBytes = 0;
};

}  // namespace TiffFrameReader
}  // namespace TovCommon
