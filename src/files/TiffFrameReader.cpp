// Reading recorded frames through the small directory reader or through libtiff.
#include "files/TiffFrameReader.h"

#include <tiffio.h>

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "files/TiffMetaData.h"
#include "files/TiffStripCodec.h"
#include "files/TiffTags.h"

namespace TovCommon {
namespace TiffFrameReader {

bool FrameBytes(unsigned int width, unsigned int height, unsigned int bytesPerPixel, uint64_t& bytes) {
    const uint64_t rowBytes = static_cast<uint64_t>(width) * bytesPerPixel;  // cannot overflow
    if (height != 0 && rowBytes > std::numeric_limits<size_t>::max() / height) {
        return false;
    }
    bytes = rowBytes * height;
    return true;
}

namespace {

using namespace TiffTags;

constexpr uint64_t TIFF_HEADER_BYTES = 8;
// The largest file read whole with its directory: frames are a few megabytes; a larger file, whose
// pixels may lie elsewhere, is not read twice.
constexpr uint64_t LARGEST_READ_AHEAD = uint64_t{64} << 20;

// Format of an RGB raster from another writer (no TovInputType). Only 8-bit three- and four-sample
// rasters are taken: their rows match the byte layout of eRGB/eBGR/eRGBA/eBGRA.
int FormatOfForeignRgb(const CTagSource& tags, CTiffFile::ETiffFormat& format) {
    std::string description;
    tags.GetText(TIFFTAG_IMAGEDESCRIPTION, description);
    uint16_t samples = 0;
    if (!tags.Get(TIFFTAG_SAMPLESPERPIXEL, samples)) {
        format = description == "RGB" ? CTiffFile::eRGB : CTiffFile::eBGR;
        return CTiffFile::eUnsupportedLayout;
    }
    uint16_t bitsPerSample = 0;
    const bool eightBit = tags.Get(TIFFTAG_BITSPERSAMPLE, bitsPerSample) && bitsPerSample == 8;
    if (samples == 4 && eightBit) {
        format = description == "RGBA" ? CTiffFile::eRGBA : CTiffFile::eBGRA;
        return CTiffFile::eSuccess;
    }
    if (samples == 3 && eightBit) {
        format = description == "BGR" ? CTiffFile::eBGR : CTiffFile::eRGB;
        return CTiffFile::eSuccess;
    }
    return CTiffFile::eUnsupportedLayout;
}

int ReadHeaderFrom(const CTagSource& tags, unsigned int& width, unsigned int& height,
                   unsigned int& bytesPerPixel, CTiffFile::ETiffFormat& format, CTiffFile::CMetaData& meta) {
    format = CTiffFile::eUnknownFormat;
    int status = CTiffFile::eSuccess;
    uint16_t version = 0;
    tags.Get(TAG_TIFF_VERSION_NUMBER, version);

    uint32_t fileWidth = 0;
    uint32_t fileHeight = 0;
    const bool hasWidth = tags.Get(TIFFTAG_IMAGEWIDTH, fileWidth);
    const bool hasHeight = tags.Get(TIFFTAG_IMAGELENGTH, fileHeight);
    width = hasWidth ? fileWidth : 0;
    height = hasHeight ? fileHeight : 0;
    if (!hasWidth || !hasHeight) {
        status = CTiffFile::eTagMissing;
    } else {
        uint16_t inputType = 0;
        uint16_t photometric = 0;
        if (tags.Get(TAG_INPUT_TYPE, inputType)) {
            format = static_cast<CTiffFile::ETiffFormat>(inputType);
        } else if (tags.Get(TIFFTAG_PHOTOMETRIC, photometric)) {
            if (photometric == PHOTOMETRIC_RGB) {
                status = FormatOfForeignRgb(tags, format);
            }
        } else {
            status = CTiffFile::eTagMissing;
        }
        if (format == CTiffFile::eUnknownFormat) {
            uint16_t bitsPerSample = 0;
            if (!tags.Get(TIFFTAG_BITSPERSAMPLE, bitsPerSample)) {
                status = CTiffFile::eTagMissing;
            }
            bytesPerPixel = bitsPerSample / 8u;
            uint16_t samples = 0;
            if (tags.Get(TIFFTAG_SAMPLESPERPIXEL, samples)) {
                bytesPerPixel *= samples;
            }
        } else {
            bytesPerPixel = CTiffFile::BytesPerPixels(format);
        }
    }
    TiffMetaData::Read(tags, version, status, meta);
    return status;
}

// Hands out the caller's buffer or a new one of the given size; false when it cannot be allocated.
bool EnsureBuffer(unsigned char*& buffer, uint64_t bytes) {
    if (buffer == nullptr) {
        buffer = new (std::nothrow) unsigned char[static_cast<size_t>(bytes)];
    }
    return buffer != nullptr;
}

// The settings of a raster that decide how the bytes of its strips become rows.
struct CRasterLayout {
    uint16_t compression = COMPRESSION_NONE;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t bitsPerSample = 1;
    uint16_t samples = 1;

    explicit CRasterLayout(TIFF* tif) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    }
    // Rows of one plane: samples interleaved, or only one of them.
    bool Interleaved() const { return planar == PLANARCONFIG_CONTIG || samples == 1; }
};

// Where the first `height` rows of an uncompressed, unswapped raster lie back to back in the file, the
// offset of the first one; false for any other layout (those go through libtiff row by row).
bool ContiguousRowsOffset(TIFF* tif, uint64_t rowBytes, unsigned int height, uint64_t fileSize,
                          uint64_t& offset) {
    const CRasterLayout layout(tif);
    uint32_t imageLength = 0;
    uint32_t rowsPerStrip = 0;
    if (TIFFIsTiled(tif) || layout.compression != COMPRESSION_NONE || layout.fillOrder != FILLORDER_MSB2LSB ||
        !layout.Interleaved() || (TIFFIsByteSwapped(tif) && layout.bitsPerSample > 8) ||
        !GetTag(tif, TIFFTAG_IMAGELENGTH, imageLength) || height > imageLength ||
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) != 1 || rowsPerStrip == 0) {
        return false;
    }
    const uint64_t* offsets = nullptr;
    const uint64_t* byteCounts = nullptr;
    if (TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &byteCounts) != 1 || offsets == nullptr ||
        byteCounts == nullptr) {
        return false;
    }
    const uint64_t rowsPerFullStrip = std::min<uint64_t>(rowsPerStrip, imageLength);
    const uint64_t strips = (static_cast<uint64_t>(height) + rowsPerFullStrip - 1) / rowsPerFullStrip;
    if (strips > TIFFNumberOfStrips(tif)) {
        return false;
    }
    const uint64_t stripBytes = rowsPerFullStrip * rowBytes;
    for (uint64_t strip = 0; strip < strips; ++strip) {
        const uint64_t rowsInStrip = std::min<uint64_t>(rowsPerFullStrip, height - strip * rowsPerFullStrip);
        if (offsets[strip] != offsets[0] + strip * stripBytes || byteCounts[strip] < rowsInStrip * rowBytes) {
            return false;
        }
    }
    offset = offsets[0];
    return offset <= fileSize && rowBytes * height <= fileSize - offset;
}

// Where the pixels of a file start: its first strip, or right after the 8-byte file header when it
// names none (frames of old writers kept their rows there).
uint64_t FirstStripOffset(TIFF* tif) {
    const uint64_t* offsets = nullptr;
    if (TIFFNumberOfStrips(tif) > 0 && TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) == 1 &&
        offsets != nullptr) {
        return offsets[0];
    }
    return TIFF_HEADER_BYTES;
}

// Rows whose size differs from what the directory says (a caller's bytes per pixel that does not
// match the file) are taken as they stand from the first row on.
int ReadUnsizedRows(TiffIo::CFileSource& file, unsigned char*& buffer, uint64_t bytes, uint64_t pixelOffset) {
    if (pixelOffset > file.FileSize() || bytes > file.FileSize() - pixelOffset ||
        !EnsureBuffer(buffer, bytes)) {
        return CTiffFile::eReadDataFailed;
    }
    return file.ReadExactly(buffer, static_cast<size_t>(bytes), pixelOffset) ? CTiffFile::eSuccess
                                                                             : CTiffFile::eReadDataFailed;
}

// ReadData for a file the directory reader took: its rows lie back to back from PixelOffset.
int ReadDataFast(const TiffFastDirectory::CFrameDirectory& directory, TiffIo::CFileSource& file,
                 unsigned char*& buffer, unsigned int width, unsigned int height,
                 unsigned int bytesPerPixel) {
    uint64_t bytes = 0;
    if (!FrameBytes(width, height, bytesPerPixel, bytes) || bytes > file.FileSize()) {
        return CTiffFile::eReadDataFailed;
    }
    const uint64_t rowBytes = static_cast<uint64_t>(width) * bytesPerPixel;
    if (directory.RowBytes() != rowBytes) {
        return ReadUnsizedRows(file, buffer, bytes, directory.PixelOffset());
    }
    if (!EnsureBuffer(buffer, bytes)) {
        return CTiffFile::eReadDataFailed;
    }
    // Rows beyond the image fail as libtiff's row reads would, after the ones that exist.
    const uint64_t present = std::min<uint64_t>(height, directory.Height()) * rowBytes;
    if (present > 0 && !file.ReadExactly(buffer, static_cast<size_t>(present), directory.PixelOffset())) {
        return CTiffFile::eReadDataFailed;
    }
    return height > directory.Height() ? CTiffFile::eReadDataFailed : CTiffFile::eSuccess;
}

}  // namespace

uint64_t LargestExpansion(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return 1032;  // Deflate's own limit: a 258-byte match in a single bit
        case COMPRESSION_PACKBITS:
            return 64;  // two bytes repeat one byte at most 128 times
        default:
            // Zstandard reaches some 40000 to 1 on a frame of one value (a block of one repeated byte in
            // a three-byte header); nothing a camera records comes close to this.
            return 65536;
    }
}

namespace {

// Compressed pixel data is decoded strip by strip where libtiff has the codec, the raster is in strips,
// and the frame is no larger than the scheme could expand the whole file to: the bound that keeps a small
// file from making the reader allocate without limit. For anything else the stored bytes are no pixels:
// eCompressedData. Rows of the size asked for are decoded straight into the buffer; rows of another size
// (a caller's bytes per pixel that does not match the file) are taken as they stand from the first row on,
// as for uncompressed frames.
// Whether this raster's strips can be decoded with the codecs directly: Deflate or Zstandard, with or
// without horizontal differencing on whole-byte samples in this machine's byte order and bit order, rows
// of one plane. `predictor` is then the raster's.
bool IsDirectlyDecoded(TIFF* tif, const CRasterLayout& layout, TiffStripCodec::EMethod& method,
                       uint16_t& predictor) {
    // libtiff keeps the Predictor in the codec's state: it is asked for only once the codec is known.
    if (!TiffStripCodec::MethodOf(layout.compression, method) ||
        TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor) != 1) {
        return false;
    }
    return layout.fillOrder == FILLORDER_MSB2LSB && layout.Interleaved() && layout.bitsPerSample % 8 == 0 &&
           (!TIFFIsByteSwapped(tif) || layout.bitsPerSample == 8) &&
           (predictor == PREDICTOR_NONE ||
            (predictor == PREDICTOR_HORIZONTAL && TiffStripCodec::HasPredictor(layout.bitsPerSample)));
}

// Decodes strip `index` (its `stored` bytes of rows) and puts its first `wanted` bytes at `out`.
int DecodeStrip(TIFF* tif, const TiffIo::CFileSource& file, TiffStripCodec::EMethod method, uint32_t index,
                uint64_t stored, uint64_t wanted, unsigned char* out) {
    thread_local std::vector<unsigned char> data;
    thread_local std::vector<unsigned char> rows;
    int error = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, index, &error);
    const uint64_t size = error == 0 ? TIFFGetStrileByteCountWithErr(tif, index, &error) : 0;
    // The stored bytes are bounded by the file, the decoded ones by the frame the caller sized.
    if (error != 0 || offset > file.FileSize() || size > file.FileSize() - offset) {
        return CTiffFile::eReadDataFailed;
    }
    data.resize(static_cast<size_t>(size));
    if (size > 0 && !file.ReadExactly(data.data(), data.size(), offset)) {
        return CTiffFile::eReadDataFailed;
    }
    unsigned char* target = out;
    if (wanted < stored) {
        rows.resize(static_cast<size_t>(stored));
        target = rows.data();
    }
    if (!TiffStripCodec::Decode(method, data.data(), data.size(), target, static_cast<size_t>(stored))) {
        return CTiffFile::eReadDataFailed;
    }
    if (target != out) {
        std::copy(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(wanted), out);
    }
    return CTiffFile::eSuccess;
}

int ReadCompressedRows(TIFF* tif, const TiffIo::CFileSource& file, unsigned char*& buffer, unsigned int width,
                       unsigned int height, unsigned int bytesPerPixel, uint16_t compression) {
    uint64_t bytes = 0;
    const uint64_t expansion = LargestExpansion(compression);
    const uint64_t stripSize = static_cast<uint64_t>(std::max<int64_t>(TIFFStripSize64(tif), 0));
    if (!TIFFIsCODECConfigured(compression) || TIFFIsTiled(tif) ||
        !FrameBytes(width, height, bytesPerPixel, bytes) || bytes / expansion > file.FileSize() ||
        stripSize / expansion > file.FileSize()) {
        return CTiffFile::eCompressedData;
    }
    uint32_t rowsPerStrip = 0;
    uint32_t imageLength = 0;
    if (!GetTag(tif, TIFFTAG_IMAGELENGTH, imageLength) ||
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) != 1 || rowsPerStrip == 0 ||
        !EnsureBuffer(buffer, bytes)) {
        return CTiffFile::eReadDataFailed;
    }
    rowsPerStrip = std::min(rowsPerStrip, std::max(imageLength, 1u));
    const uint64_t rowBytes = static_cast<uint64_t>(width) * bytesPerPixel;
    const uint64_t storedRowBytes = static_cast<uint64_t>(TIFFScanlineSize64(tif));
    const bool sameRows = storedRowBytes == rowBytes;
    const CRasterLayout layout(tif);
    TiffStripCodec::EMethod method = TiffStripCodec::EMethod::eDeflate;
    uint16_t predictor = PREDICTOR_NONE;
    const bool direct = sameRows && IsDirectlyDecoded(tif, layout, method, predictor);
    uint32_t imageWidth = 0;
    GetTag(tif, TIFFTAG_IMAGEWIDTH, imageWidth);
    std::vector<unsigned char> strip;
    uint64_t done = 0;
    for (uint32_t index = 0; done < bytes; ++index) {
        // A strip that decodes to fewer bytes than its rows is a fault of the file, as is one past the last.
        const uint64_t firstRow = uint64_t{index} * rowsPerStrip;
        if (index >= TIFFNumberOfStrips(tif) || firstRow >= imageLength) {
            return CTiffFile::eReadDataFailed;
        }
        const uint64_t stored = std::min<uint64_t>(rowsPerStrip, imageLength - firstRow) * storedRowBytes;
        const uint64_t wanted = std::min(stored, bytes - done);
        if (direct) {
            const int status = DecodeStrip(tif, file, method, index, stored, wanted, buffer + done);
            if (status != CTiffFile::eSuccess) {
                return status;
            }
            if (predictor == PREDICTOR_HORIZONTAL) {
                // Differences run along the file's rows, whose bytes the caller's rows match.
                TiffStripCodec::Accumulate(buffer + done, wanted / rowBytes, imageWidth, layout.samples,
                                           layout.bitsPerSample);
            }
        } else if (sameRows) {
            if (TIFFReadEncodedStrip(tif, index, buffer + done, static_cast<tmsize_t>(wanted)) !=
                static_cast<tmsize_t>(wanted)) {
                return CTiffFile::eReadDataFailed;
            }
        } else {
            strip.resize(static_cast<size_t>(stored));
            if (TIFFReadEncodedStrip(tif, index, strip.data(), static_cast<tmsize_t>(stored)) !=
                static_cast<tmsize_t>(stored)) {
                return CTiffFile::eReadDataFailed;
            }
            std::copy(strip.begin(), strip.begin() + static_cast<std::ptrdiff_t>(wanted), buffer + done);
        }
        done += wanted;
    }
    return CTiffFile::eSuccess;
}

int ReadDataFrom(TIFF* tif, TiffIo::CFileSource& file, unsigned char*& buffer, unsigned int width,
                 unsigned int height, unsigned int bytesPerPixel) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_NONE) {
        return ReadCompressedRows(tif, file, buffer, width, height, bytesPerPixel, compression);
    }
    uint64_t bytes = 0;
    if (!FrameBytes(width, height, bytesPerPixel, bytes) || bytes > file.FileSize()) {
        return CTiffFile::eReadDataFailed;
    }
    const uint64_t rowBytes = static_cast<uint64_t>(width) * bytesPerPixel;
    if (static_cast<uint64_t>(TIFFScanlineSize64(tif)) == rowBytes) {
        if (!EnsureBuffer(buffer, bytes)) {
            return CTiffFile::eReadDataFailed;
        }
        if (bytes == 0) {
            return CTiffFile::eSuccess;
        }
        uint64_t offset = 0;
        if (ContiguousRowsOffset(tif, rowBytes, height, file.FileSize(), offset)) {
            return file.ReadExactly(buffer, static_cast<size_t>(bytes), offset) ? CTiffFile::eSuccess
                                                                                : CTiffFile::eReadDataFailed;
        }
        for (unsigned int row = 0; row < height; ++row) {
            if (TIFFReadScanline(tif, buffer + row * rowBytes, row, 0) < 0) {
                return CTiffFile::eReadDataFailed;
            }
        }
        return CTiffFile::eSuccess;
    }
    return ReadUnsizedRows(file, buffer, bytes, FirstStripOffset(tif));
}

// A headerless raw frame: `bytes` of it into the caller's buffer, or the whole file into a new one.
int ReadDeprecatedRaw(TiffIo::CFileSource& file, unsigned char*& buffer, unsigned int width,
                      unsigned int height, unsigned int bytesPerPixel) {
    if (buffer == nullptr) {
        const uint64_t size = file.FileSize();
        if (size > std::numeric_limits<size_t>::max() || !EnsureBuffer(buffer, size)) {
            return CTiffFile::eReadDataFailed;
        }
        return file.ReadExactly(buffer, static_cast<size_t>(size), 0) ? CTiffFile::eSuccess
                                                                      : CTiffFile::eReadDataFailed;
    }
    uint64_t bytes = 0;
    if (!FrameBytes(width, height, bytesPerPixel, bytes) || bytes > file.FileSize()) {
        return CTiffFile::eReadDataFailed;
    }
    return file.ReadExactly(buffer, static_cast<size_t>(bytes), 0) ? CTiffFile::eSuccess
                                                                   : CTiffFile::eReadDataFailed;
}

void ReportDeprecatedRaw(unsigned int& width, unsigned int& height, unsigned int& bytesPerPixel,
                         CTiffFile::ETiffFormat& format, CTiffFile::CMetaData& meta) {
    format = CTiffFile::eDeprecatedRaw;
    width = 0xFFFFFFFFu;
    height = 0xFFFFFFFFu;
    bytesPerPixel = 0xFFFFFFFFu;
    meta = CTiffFile::CMetaData();
}

}  // namespace

COpenFrame::COpenFrame(const std::string& name, EReader reader, bool pixelsAhead)
    : mIsDeprecatedRaw(CTiffFile::IsDeprecatedRawFile(name)) {
    if (!mFile.Open(name)) {
        return;
    }
    using TiffFastDirectory::CFrameDirectory;
    const uint64_t size = mFile.FileSize();
    if (pixelsAhead && reader == EReader::eFastWhenPossible && size > CFrameDirectory::HEAD_BYTES &&
        size - CFrameDirectory::HEAD_BYTES <= LARGEST_READ_AHEAD) {
        mAheadBytes = size - CFrameDirectory::HEAD_BYTES;
        mAhead.reset(new (std::nothrow) unsigned char[static_cast<size_t>(mAheadBytes)]);
    }
    if (mAhead != nullptr) {
        mFast = mDirectory.Load(mFile, mAhead.get(), static_cast<size_t>(mAheadBytes));
    } else {
        mFast = reader == EReader::eFastWhenPossible && mDirectory.Load(mFile);
    }
    if (!mFast) {
        mAhead.reset();
        mTif = mFile.OpenTiff(name);
        if (mTif != nullptr) {
            mLibTiffTags = std::make_unique<CLibTiffTags>(mTif);
        }
    }
}

COpenFrame::~COpenFrame() {
    if (mTif != nullptr) {
        TIFFClose(mTif);
    }
}

const CTagSource* COpenFrame::Tags() const {
    return mFast ? static_cast<const CTagSource*>(&mDirectory) : mLibTiffTags.get();
}

int COpenFrame::ReadHeader(unsigned int& width, unsigned int& height, unsigned int& bytesPerPixel,
                           CTiffFile::ETiffFormat& format, CTiffFile::CMetaData& meta) {
    format = CTiffFile::eUnknownFormat;
    if (Tags() != nullptr) {
        return ReadHeaderFrom(*Tags(), width, height, bytesPerPixel, format, meta);
    }
    if (!mIsDeprecatedRaw) {
        return CTiffFile::eCannotOpen;
    }
    ReportDeprecatedRaw(width, height, bytesPerPixel, format, meta);
    return CTiffFile::eSuccess;
}

int COpenFrame::ReadData(unsigned char*& buffer, unsigned int width, unsigned int height,
                         unsigned int bytesPerPixel) {
    uint64_t bytes = 0;
    if (mFast && buffer == nullptr && mAhead != nullptr &&
        mDirectory.PixelOffset() == TiffFastDirectory::CFrameDirectory::HEAD_BYTES &&
        mDirectory.RowBytes() == static_cast<uint64_t>(width) * bytesPerPixel &&
        height <= mDirectory.Height() && FrameBytes(width, height, bytesPerPixel, bytes) &&
        bytes <= mAheadBytes) {
        buffer = mAhead.release();
        return CTiffFile::eSuccess;
    }
    if (mFast) {
        return ReadDataFast(mDirectory, mFile, buffer, width, height, bytesPerPixel);
    }
    if (mTif != nullptr) {
        return ReadDataFrom(mTif, mFile, buffer, width, height, bytesPerPixel);
    }
    if (!mIsDeprecatedRaw || !mFile.IsOpen()) {
        return CTiffFile::eCannotOpen;
    }
    return ReadDeprecatedRaw(mFile, buffer, width, height, bytesPerPixel);
}

bool COpenFrame::ContiguousPixels(unsigned int width, unsigned int height, unsigned int bytesPerPixel,
                                  uint64_t& offset) const {
    uint64_t bytes = 0;
    if (!mFast || !FrameBytes(width, height, bytesPerPixel, bytes) || bytes == 0 ||
        mDirectory.RowBytes() != static_cast<uint64_t>(width) * bytesPerPixel ||
        mDirectory.Height() < height) {
        return false;
    }
    offset = mDirectory.PixelOffset();
    return offset <= mFile.FileSize() && bytes <= mFile.FileSize() - offset;
}

uint16_t COpenFrame::Compression() const {
    uint16_t compression = 0;
    if (mFast) {
        return COMPRESSION_NONE;
    }
    if (mTif != nullptr) {
        TIFFGetFieldDefaulted(mTif, TIFFTAG_COMPRESSION, &compression);
    }
    return compression;
}

bool COpenFrame::PixelDataBeyondFile(unsigned int width, unsigned int height,
                                     unsigned int bytesPerPixel) const {
    const uint64_t fileSize = mFile.FileSize();
    if (mFast) {
        // The directory reader takes only rows that lie within the file.
        return false;
    }
    if (mTif == nullptr) {
        return false;
    }
    const uint64_t* offsets = nullptr;
    const uint64_t* byteCounts = nullptr;
    const bool tiled = TIFFIsTiled(mTif) != 0;
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(mTif) : TIFFNumberOfStrips(mTif);
    const ttag_t offsetTag = tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
    const ttag_t countTag = tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
    if (pieces == 0 || TIFFGetField(mTif, offsetTag, &offsets) != 1 ||
        TIFFGetField(mTif, countTag, &byteCounts) != 1 || offsets == nullptr || byteCounts == nullptr) {
        return false;
    }
    for (uint32_t piece = 0; piece < pieces; ++piece) {
        if (offsets[piece] > fileSize || byteCounts[piece] > fileSize - offsets[piece]) {
            return true;
        }
    }
    uint64_t bytes = 0;
    return Compression() == COMPRESSION_NONE && !tiled && FrameBytes(width, height, bytesPerPixel, bytes) &&
           (offsets[0] > fileSize || bytes > fileSize - offsets[0]);
}

std::string CompressionName(uint16_t compression) {
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    const std::string name = codec != nullptr && codec->name != nullptr ? codec->name : "an unknown scheme";
    return name + " (" + std::to_string(compression) + ")";
}

unsigned int COpenFrame::TiffVersionNumber() const {
    uint16_t version = 0;
    if (Tags() != nullptr) {
        Tags()->Get(TAG_TIFF_VERSION_NUMBER, version);
    }
    return version;
}

}  // namespace TiffFrameReader
}  // namespace TovCommon
