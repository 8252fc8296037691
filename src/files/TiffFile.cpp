// The frame operations of CTiffFile (Write, ReadHeader, ReadData, Read) and the raster code under them.
#include <TovCommon/OsUtilities.h>
#include <TovCommon/TiffFile.h>
#include <tiffio.h>

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "files/TiffIo.h"
#include "files/TiffMetaData.h"
#include "files/TiffTags.h"

namespace TovCommon {
namespace {

using namespace TiffTags;

// How Write lays out the samples of a format.
enum class ELayout { eGrey, eColour3, eColour4, eOther };

ELayout LayoutOf(CTiffFile::ETiffFormat format) {
    switch (format) {
        case CTiffFile::eDepth:
        case CTiffFile::eDisparity:
        case CTiffFile::eReserved6:
        case CTiffFile::eDepthWithConfidence:
        case CTiffFile::eYUV422:
        case CTiffFile::eYUV422_B0:
        case CTiffFile::eYUV:
        case CTiffFile::eY:
        case CTiffFile::eBayerGRBG:
        case CTiffFile::eBayerRGGB:
        case CTiffFile::eBayerBGGR:
        case CTiffFile::eBayerGBRG:
        case CTiffFile::eDepthA0:
        case CTiffFile::eDepthB0:
        case CTiffFile::eY8:
        case CTiffFile::eY10MSB:
        case CTiffFile::eYUV_10B:
        case CTiffFile::eRAW8:
            return ELayout::eGrey;
        case CTiffFile::eBGR:
        case CTiffFile::eRGB:
            return ELayout::eColour3;
        case CTiffFile::eBGRA:
        case CTiffFile::eRGBA:
            return ELayout::eColour4;
        default:
            return ELayout::eOther;
    }
}

void SetRasterTags(CTagWriter& tags, unsigned int width, unsigned int height, CTiffFile::ETiffFormat format) {
    const unsigned int bytesPerPixel = CTiffFile::BytesPerPixels(format);
    tags.Set(TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    tags.Set(TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    switch (LayoutOf(format)) {
        case ELayout::eGrey:
            tags.Set(TIFFTAG_BITSPERSAMPLE, static_cast<unsigned int>(8 * bytesPerPixel));
            tags.Set(TIFFTAG_PHOTOMETRIC, static_cast<unsigned int>(PHOTOMETRIC_MINISBLACK));
            tags.Set(TIFFTAG_SAMPLESPERPIXEL, 1u);
            break;
        case ELayout::eColour3:
            tags.Set(TIFFTAG_BITSPERSAMPLE, 8u);
            tags.Set(TIFFTAG_PHOTOMETRIC, static_cast<unsigned int>(PHOTOMETRIC_RGB));
            tags.Set(TIFFTAG_SAMPLESPERPIXEL, 3u);
            break;
        case ELayout::eColour4: {
            // The fourth sample is declared as alpha: a four-sample RGB raster without ExtraSamples is
            // not valid TIFF and other readers would guess its layout.
            tags.Set(TIFFTAG_BITSPERSAMPLE, 8u);
            tags.Set(TIFFTAG_PHOTOMETRIC, static_cast<unsigned int>(PHOTOMETRIC_RGB));
            tags.Set(TIFFTAG_SAMPLESPERPIXEL, 4u);
            static uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
            tags.Set(TIFFTAG_EXTRASAMPLES, 1u, alpha);
            break;
        }
        case ELayout::eOther: {
            // Formats without a natural TIFF raster: each byte of a pixel becomes an 8-bit sample (the
            // first grey, the others unspecified), so a row holds width x bytes-per-pixel bytes exactly
            // as in the caller's buffer and other readers still see a valid grey image.
            tags.Set(TIFFTAG_PHOTOMETRIC, static_cast<unsigned int>(PHOTOMETRIC_MINISBLACK));
            tags.Set(TIFFTAG_BITSPERSAMPLE, 8u);
            const unsigned int samples = bytesPerPixel > 0 ? bytesPerPixel : 1;
            tags.Set(TIFFTAG_SAMPLESPERPIXEL, samples);
            if (samples > 1) {
                static uint16_t unspecified[16] = {};
                tags.Set(TIFFTAG_EXTRASAMPLES, samples - 1, unspecified);
            }
            break;
        }
    }
    tags.Set(TIFFTAG_COMPRESSION, static_cast<unsigned int>(COMPRESSION_NONE));
    tags.Set(TIFFTAG_FILLORDER, static_cast<unsigned int>(FILLORDER_MSB2LSB));
    tags.SetText(TIFFTAG_IMAGEDESCRIPTION, CTiffFile::FormatName(format));
    tags.Set(TIFFTAG_ORIENTATION, static_cast<unsigned int>(ORIENTATION_TOPLEFT));
    tags.Set(TIFFTAG_ROWSPERSTRIP, 1u);
    tags.Set(TIFFTAG_PLANARCONFIG, static_cast<unsigned int>(PLANARCONFIG_CONTIG));
    tags.Set(TIFFTAG_RESOLUTIONUNIT, static_cast<unsigned int>(RESUNIT_CENTIMETER));
    tags.SetText(TIFFTAG_SOFTWARE, COsUtilities::GetExeFileName());
    tags.SetText(TIFFTAG_ARTIST, CTiffFile::TOVARIX_VENDOR_NAME);
    tags.Set(TAG_TIFF_VERSION_NUMBER, static_cast<unsigned int>(WRITER_VERSION));
    tags.Set(TAG_INPUT_TYPE, static_cast<unsigned int>(format));
}

// Format of an RGB raster from another writer (no TovInputType). Only 8-bit three- and four-sample
// rasters are taken: their rows match the byte layout of eRGB/eBGR/eRGBA/eBGRA.
int FormatOfForeignRgb(TIFF* tif, CTiffFile::ETiffFormat& format) {
    std::string description;
    GetText(tif, TIFFTAG_IMAGEDESCRIPTION, description);
    uint16_t samples = 0;
    if (!GetTag(tif, TIFFTAG_SAMPLESPERPIXEL, samples)) {
        format = description == "RGB" ? CTiffFile::eRGB : CTiffFile::eBGR;
        return CTiffFile::eUnsupportedLayout;
    }
    uint16_t bitsPerSample = 0;
    const bool eightBit = GetTag(tif, TIFFTAG_BITSPERSAMPLE, bitsPerSample) && bitsPerSample == 8;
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

int ReadHeaderFrom(TIFF* tif, unsigned int& width, unsigned int& height, unsigned int& bytesPerPixel,
                   CTiffFile::ETiffFormat& format, CTiffFile::CMetaData& meta) {
    format = CTiffFile::eUnknownFormat;
    int status = CTiffFile::eSuccess;
    uint16_t version = 0;
    GetTag(tif, TAG_TIFF_VERSION_NUMBER, version);

    uint32_t fileWidth = 0;
    uint32_t fileHeight = 0;
    const bool hasWidth = GetTag(tif, TIFFTAG_IMAGEWIDTH, fileWidth);
    const bool hasHeight = GetTag(tif, TIFFTAG_IMAGELENGTH, fileHeight);
    width = hasWidth ? fileWidth : 0;
    height = hasHeight ? fileHeight : 0;
    if (!hasWidth || !hasHeight) {
        status = CTiffFile::eTagMissing;
    } else {
        uint16_t inputType = 0;
        uint16_t photometric = 0;
        if (GetTag(tif, TAG_INPUT_TYPE, inputType)) {
            format = static_cast<CTiffFile::ETiffFormat>(inputType);
        } else if (GetTag(tif, TIFFTAG_PHOTOMETRIC, photometric)) {
            if (photometric == PHOTOMETRIC_RGB) {
                status = FormatOfForeignRgb(tif, format);
            }
        } else {
            status = CTiffFile::eTagMissing;
        }
        if (format == CTiffFile::eUnknownFormat) {
            uint16_t bitsPerSample = 0;
            if (!GetTag(tif, TIFFTAG_BITSPERSAMPLE, bitsPerSample)) {
                status = CTiffFile::eTagMissing;
            }
            bytesPerPixel = bitsPerSample / 8u;
            uint16_t samples = 0;
            if (GetTag(tif, TIFFTAG_SAMPLESPERPIXEL, samples)) {
                bytesPerPixel *= samples;
            }
        } else {
            bytesPerPixel = CTiffFile::BytesPerPixels(format);
        }
    }
    TiffMetaData::Read(tif, version, status, meta);
    return status;
}

// The size in bytes of a frame, or false when it does not fit in memory.
bool FrameBytes(unsigned int width, unsigned int height, unsigned int bytesPerPixel, uint64_t& bytes) {
    const uint64_t rowBytes = static_cast<uint64_t>(width) * bytesPerPixel;  // cannot overflow
    if (height != 0 && rowBytes > std::numeric_limits<size_t>::max() / height) {
        return false;
    }
    bytes = rowBytes * height;
    return true;
}

// Hands out the caller's buffer or a new one of the given size; false when it cannot be allocated.
bool EnsureBuffer(unsigned char*& buffer, uint64_t bytes) {
    if (buffer == nullptr) {
        buffer = new (std::nothrow) unsigned char[static_cast<size_t>(bytes)];
    }
    return buffer != nullptr;
}

// Where the first `height` rows of an uncompressed, unswapped raster lie back to back in the file, the
// offset of the first one; false for any other layout (those go through libtiff row by row).
bool ContiguousRowsOffset(TIFF* tif, uint64_t rowBytes, unsigned int height, uint64_t fileSize,
                          uint64_t& offset) {
    uint16_t compression = COMPRESSION_NONE;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t bitsPerSample = 1;
    uint16_t samples = 1;
    uint32_t imageLength = 0;
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (TIFFIsTiled(tif) || compression != COMPRESSION_NONE || fillOrder != FILLORDER_MSB2LSB ||
        (planar != PLANARCONFIG_CONTIG && samples > 1) || (TIFFIsByteSwapped(tif) && bitsPerSample > 8) ||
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

int ReadDataFrom(TIFF* tif, TiffIo::CFileSource& file, unsigned char*& buffer, unsigned int width,
                 unsigned int height, unsigned int bytesPerPixel) {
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
    // Rows that libtiff sizes differently are taken as they stand after the 8-byte file header.
    constexpr uint64_t TIFF_HEADER_BYTES = 8;
    if (file.FileSize() < TIFF_HEADER_BYTES || bytes > file.FileSize() - TIFF_HEADER_BYTES ||
        !EnsureBuffer(buffer, bytes)) {
        return CTiffFile::eReadDataFailed;
    }
    return file.ReadExactly(buffer, static_cast<size_t>(bytes), TIFF_HEADER_BYTES)
               ? CTiffFile::eSuccess
               : CTiffFile::eReadDataFailed;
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

// An open frame: the file and, when libtiff took it, its TIFF handle. A file libtiff does not take is
// still read when its name marks it as a deprecated headerless raw frame.
class COpenFrame {
public:
    explicit COpenFrame(const std::string& name) : mIsDeprecatedRaw(CTiffFile::IsDeprecatedRawFile(name)) {
        if (mFile.Open(name)) {
            mTif = mFile.OpenTiff(name);
        }
    }
    ~COpenFrame() {
        if (mTif != nullptr) {
            TIFFClose(mTif);
        }
    }
    COpenFrame(const COpenFrame&) = delete;
    COpenFrame& operator=(const COpenFrame&) = delete;

    TIFF* Tif() const { return mTif; }

    int ReadHeader(unsigned int& width, unsigned int& height, unsigned int& bytesPerPixel,
                   CTiffFile::ETiffFormat& format, CTiffFile::CMetaData& meta) {
        format = CTiffFile::eUnknownFormat;
        if (mTif != nullptr) {
            return ReadHeaderFrom(mTif, width, height, bytesPerPixel, format, meta);
        }
        if (!mIsDeprecatedRaw) {
            return CTiffFile::eCannotOpen;
        }
        ReportDeprecatedRaw(width, height, bytesPerPixel, format, meta);
        return CTiffFile::eSuccess;
    }

    int ReadData(unsigned char*& buffer, unsigned int width, unsigned int height,
                 unsigned int bytesPerPixel) {
        if (mTif != nullptr) {
            return ReadDataFrom(mTif, mFile, buffer, width, height, bytesPerPixel);
        }
        if (!mIsDeprecatedRaw || !mFile.IsOpen()) {
            return CTiffFile::eCannotOpen;
        }
        return ReadDeprecatedRaw(mFile, buffer, width, height, bytesPerPixel);
    }

private:
    TiffIo::CFileSource mFile;
    TIFF* mTif = nullptr;
    bool mIsDeprecatedRaw;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------

const std::string CTiffFile::TIFF_FILE_EXT = ".tif";
const std::string CTiffFile::TOVARIX_VENDOR_NAME = "Tovarix";
const std::map<CTiffFile::ETiffFormat, std::string> CTiffFile::FORMAT_NAME = {
    {eEmpty, "Empty"},
    {eDepth, "Depth"},
    {eBGR, "BGR"},
    {eBGRA, "BGRA"},
    {eDisparity, "Disparity"},
    {eRGB565, "RGB565"},
    {eRGBA, "RGBA"},
    {eDepthWithConfidence, "DepthWithConfidence"},
    {ePointCloud, "PointCloud"},
    {eYUV422, "YUV422"},
    {eRGB, "RGB"},
    {eYUV422_B0, "YUV422_B0"},
    {eYUV, "YUV"},
    {eY, "Y"},
    {eUnpackedYUV, "UnpackedYUV"},
    {eYUVFloat, "YUVFloat"},
    {eBayerGRBG, "BayerGRBG"},
    {eBayerRGGB, "BayerRGGB"},
    {eBayerBGGR, "BayerBGGR"},
    {eBayerGBRG, "BayerGBRG"},
    {eDepthA0, "DepthA0"},
    {eDepthB0, "DepthB0"},
    {eY8, "Y8"},
    {eY10MSB, "eY10MSB"},
    {eYUV_10B, "eYUV_10B"},
    {eRAW8, "eRAW8"},
};
unsigned int CTiffFile::BytesPerPixels(ETiffFormat format) {
    switch (format) {
        case eY8:
        case eRAW8:
            return 1;
        case eDepth:
        case eDisparity:
        case eRGB565:
        case eReserved6:
        case eDepthWithConfidence:
        case eYUV422:
        case eYUV422_B0:
        case eYUV:
        case eY:
        case eBayerGRBG:
        case eBayerRGGB:
        case eBayerBGGR:
        case eBayerGBRG:
        case eDepthA0:
        case eDepthB0:
        case eY10MSB:
            return 2;
        case eBGR:
        case eRGB:
        case eUnpackedYUV:
        case eYUV_10B:
            return 3;
        case eBGRA:
        case eRGBA:
        case ePointCloud:
        case eReserved11:
        case eReserved12:
            return 4;
        case eYUVFloat:
            return 12;
        default:
            return 0;
    }
}

std::string CTiffFile::FormatName(ETiffFormat format) {
    const auto found = FORMAT_NAME.find(format);
    return found == FORMAT_NAME.end() ? std::string() : found->second;
}

bool CTiffFile::IsDeprecatedRawFile(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    return dot != std::string::npos && fileName.compare(dot + 1, std::string::npos, "raw") == 0;
}

int CTiffFile::ReadHeader(const std::string& fileName, unsigned int& width, unsigned int& height,
                          unsigned int& bytesPerPixel, ETiffFormat& format, CMetaData& meta) {
    Initialize();
    COpenFrame frame(fileName);
    return frame.ReadHeader(width, height, bytesPerPixel, format, meta);
}

int CTiffFile::ReadData(const std::string& fileName, unsigned char*& buffer, unsigned int width,
                        unsigned int height, unsigned int bytesPerPixel) {
    Initialize();
    COpenFrame frame(fileName);
    return frame.ReadData(buffer, width, height, bytesPerPixel);
}

unsigned int CTiffFile::ReadTiffVersionNumber(const std::string& fileName) {
    Initialize();
    COpenFrame frame(fileName);
    uint16_t version = 0;
    if (frame.Tif() != nullptr) {
        GetTag(frame.Tif(), TAG_TIFF_VERSION_NUMBER, version);
    }
    return version;
}

int CTiffFile::Read(const std::string& fileName, unsigned char*& buffer, unsigned int& width,
                    unsigned int& height, unsigned int& bytesPerPixel, ETiffFormat& format, CMetaData& meta) {
    // One open serves both halves, so the file is looked up and its directory parsed only once.
    Initialize();
    COpenFrame frame(fileName);
    const int status = frame.ReadHeader(width, height, bytesPerPixel, format, meta);
    if (status != eSuccess) {
        return status;
    }
    return frame.ReadData(buffer, width, height, bytesPerPixel);
}

int CTiffFile::Write(const std::string& fileName, const unsigned char* pixels, unsigned int width,
                     unsigned int height, ETiffFormat format, const CMetaData& meta, unsigned long index,
                     const std::string& suffix) {
    Initialize();
    const std::string path = COsUtilities::BuildFileName(fileName, TIFF_FILE_EXT, index, suffix);
    const uint64_t rowBytes = static_cast<uint64_t>(width) * BytesPerPixels(format);
    uint64_t frameBytes = 0;
    if (!FrameBytes(width, height, BytesPerPixels(format), frameBytes)) {
        return eWriteRowFailed;
    }

    // The file is composed in memory and written with one call; libtiff on a file would issue one small
    // write per row. Rows go in as raw strips straight from the caller's buffer (uncompressed, one row
    // per strip, they are the same bytes TIFFWriteScanline would store), so the image refers to them
    // instead of copying them.
    // The copied part holds the header and the directory, whose strip arrays take 8 bytes per row.
    constexpr size_t DIRECTORY_RESERVE = 4096;
    constexpr size_t MAX_RESERVE = 1 << 20;
    const size_t reserve = std::min<size_t>(MAX_RESERVE, 8 * static_cast<size_t>(height) + DIRECTORY_RESERVE);
    TiffIo::CMemoryImage image(pixels, static_cast<size_t>(frameBytes), reserve);
    TIFF* tif = image.OpenForWriting(path);
    if (tif == nullptr) {
        return eCannotOpen;
    }
    CTagWriter tags(tif);
    SetRasterTags(tags, width, height, format);
    TiffMetaData::Write(tags, meta);
    int status = tags.Refused() ? eTagRefused : eSuccess;

    if (status == eSuccess && height > 0 && width > 0) {
        // A format without pixel bytes still gets rows (of zeros, one byte per pixel): libtiff and
        // other readers refuse a raster whose strips are missing.
        std::vector<unsigned char> zeros;
        if (rowBytes == 0) {
            zeros.assign(width, 0);
        } else if (pixels == nullptr) {
            status = eWriteRowFailed;
        }
        const tmsize_t lineBytes = static_cast<tmsize_t>(rowBytes == 0 ? width : rowBytes);
        for (unsigned int row = 0; status == eSuccess && row < height; ++row) {
            // libtiff does not modify raw strip data; the cast only meets its signature.
            auto* line = rowBytes == 0 ? zeros.data() : const_cast<unsigned char*>(pixels + row * rowBytes);
            if (TIFFWriteRawStrip(tif, row, line, lineBytes) != lineBytes) {
                status = eWriteRowFailed;
            }
        }
    }
    const bool flushed = TIFFFlush(tif) == 1;
    TIFFClose(tif);
    if (!flushed && status == eSuccess) {
        status = eWriteRowFailed;
    }
    const int written = image.WriteToFile(path);
    return status != eSuccess ? (written == eCannotOpen ? eCannotOpen : status) : written;
}

}  // namespace TovCommon
