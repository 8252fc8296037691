// The frame operations of CTiffFile (Write, ReadHeader, ReadData, Read) and the raster code under them.
#include <TovCommon/AtomicWriter.h>
#include <TovCommon/OsUtilities.h>
#include <TovCommon/TiffFile.h>

#include <tiffio.h>

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <vector>

#include "files/TiffDirectoryWriter.h"
#include "files/TiffFrameReader.h"
#include "files/TiffMetaData.h"
#include "files/TiffStripCodec.h"
#include "files/TiffTags.h"
#include "platform/AtomicFile.h"
#include "platform/BulkOutputSync.h"

namespace TovCommon {
namespace {

using namespace TiffTags;

// How Write stores the pixels, for every thread: the method in the low byte, the level above it, so that
// the two always change together.
std::atomic<int> sWriteCompression{0};

constexpr int DEFAULT_DEFLATE_LEVEL = 1;
constexpr int DEFAULT_ZSTD_LEVEL = 1;

int LevelFor(CTiffFile::ECompression compression, int level) {
    switch (compression) {
        case CTiffFile::ECompression::eDeflate:
            return level == 0 ? DEFAULT_DEFLATE_LEVEL : std::clamp(level, 1, 12);
        case CTiffFile::ECompression::eZstd:
            return level == 0 ? DEFAULT_ZSTD_LEVEL : std::clamp(level, 1, 19);
        default:
            return 0;
    }
}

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

// The samples per pixel and bits per sample SetRasterTags gives a format.
std::pair<uint32_t, uint32_t> SampleLayout(CTiffFile::ETiffFormat format) {
    const unsigned int bytesPerPixel = CTiffFile::BytesPerPixels(format);
    switch (LayoutOf(format)) {
        case ELayout::eGrey:
            return {1u, 8 * bytesPerPixel};
        case ELayout::eColour3:
            return {3u, 8u};
        case ELayout::eColour4:
            return {4u, 8u};
        default:
            return {std::max(bytesPerPixel, 1u), 8u};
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
            tags.SetShorts(TIFFTAG_EXTRASAMPLES, {EXTRASAMPLE_UNASSALPHA});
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
                tags.SetShorts(TIFFTAG_EXTRASAMPLES,
                               std::vector<uint16_t>(samples - 1, EXTRASAMPLE_UNSPECIFIED));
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

// Replaces the file at path with the head and then the rows (none when `rows` is null) in one gathered
// write: the path holds the old file, no file, or the complete new one.
int WriteFrameFile(const std::string& path, std::vector<unsigned char>& head, const unsigned char* rows,
                   size_t rowBytes) {
    CAtomicFile file(path, 0666, CAtomicFile::ELinks::eReplaceLinkTarget);
    if (!file.Open()) {
        return CTiffFile::eCannotOpen;
    }
    // The rows are only read; iovec takes a non-const pointer.
    const iovec pieces[] = {{head.data(), head.size()}, {const_cast<unsigned char*>(rows), rowBytes}};
    const CAtomicFile::ESync sync = BulkOutputSync();
    // Reserving the blocks makes a deferred write much cheaper; a durable one it makes slightly dearer,
    // as the flush must then also mark the reserved blocks written.
    if (sync == CAtomicFile::ESync::eNone) {
        file.Reserve(head.size() + (rows != nullptr ? rowBytes : 0));
    }
    if (!file.WriteVector(pieces, rows != nullptr ? 2 : 1) || !file.Commit(sync)) {
        return CTiffFile::eWriteRowFailed;
    }
    return CTiffFile::eSuccess;
}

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
    TiffFrameReader::COpenFrame frame(fileName, TiffFrameReader::EReader::eFastWhenPossible);
    return frame.ReadHeader(width, height, bytesPerPixel, format, meta);
}

int CTiffFile::ReadData(const std::string& fileName, unsigned char*& buffer, unsigned int width,
                        unsigned int height, unsigned int bytesPerPixel) {
    Initialize();
    TiffFrameReader::COpenFrame frame(fileName, TiffFrameReader::EReader::eFastWhenPossible);
    return frame.ReadData(buffer, width, height, bytesPerPixel);
}

std::string CTiffFile::DescribeCompressedData(const std::string& fileName) {
    Initialize();
    TiffFrameReader::COpenFrame frame(fileName, TiffFrameReader::EReader::eLibTiffOnly);
    const uint16_t compression = frame.Compression();
    if (compression == 0 || compression == COMPRESSION_NONE) {
        return std::string();
    }
    const std::string text = "the pixel data is compressed with " +
                             TiffFrameReader::CompressionName(compression) +
                             ", which this reader does not read";
    if (!TIFFIsCODECConfigured(compression)) {
        return text;
    }
    return text + " (it decodes compressed strips only of frames at most " +
           std::to_string(TiffFrameReader::LargestExpansion(compression)) + " times larger than their file)";
}

unsigned int CTiffFile::ReadTiffVersionNumber(const std::string& fileName) {
    Initialize();
    TiffFrameReader::COpenFrame frame(fileName, TiffFrameReader::EReader::eFastWhenPossible);
    return frame.TiffVersionNumber();
}

CTiffFile::CMappedPixels::~CMappedPixels() { Reset(); }

CTiffFile::CMappedPixels::CMappedPixels(CMappedPixels&& other) noexcept
    : mBase(other.mBase), mLength(other.mLength), mData(other.mData) {
    other.mBase = nullptr;
    other.mLength = 0;
    other.mData = nullptr;
}

CTiffFile::CMappedPixels& CTiffFile::CMappedPixels::operator=(CMappedPixels&& other) noexcept {
    if (this != &other) {
        Reset();
        std::swap(mBase, other.mBase);
        std::swap(mLength, other.mLength);
        std::swap(mData, other.mData);
    }
    return *this;
}

void CTiffFile::CMappedPixels::Reset() {
    if (mBase != nullptr) {
        ::munmap(mBase, mLength);
    }
    mBase = nullptr;
    mLength = 0;
    mData = nullptr;
}

int CTiffFile::ReadHeaderMapped(const std::string& fileName, unsigned int& width, unsigned int& height,
                                unsigned int& bytesPerPixel, ETiffFormat& format, CMetaData& meta,
                                CMappedPixels& pixels, bool populate) {
    Initialize();
    pixels.Reset();
    TiffFrameReader::COpenFrame frame(fileName, TiffFrameReader::EReader::eFastWhenPossible);
    const int status = frame.ReadHeader(width, height, bytesPerPixel, format, meta);
    uint64_t offset = 0;
    if (status != eSuccess || !frame.ContiguousPixels(width, height, bytesPerPixel, offset)) {
        return status;
    }
    // The mapping starts on a page boundary; the pixels are checked above to end inside the file as it
    // was opened, so a file cut short before this point is read, not mapped.
    const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t start = offset - offset % page;
    const uint64_t length = offset - start + static_cast<uint64_t>(width) * height * bytesPerPixel;
    if (length > std::numeric_limits<size_t>::max()) {
        return status;
    }
    // Without populate, each page is mapped when first touched: a caller that reads a part of the frame
    // pays for that part only.
    void* base =
        ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED | (populate ? MAP_POPULATE : 0),
               frame.File().Descriptor(), static_cast<off_t>(start));
    if (base == MAP_FAILED) {
        return status;
    }
    pixels.mBase = base;
    pixels.mLength = static_cast<size_t>(length);
    pixels.mData = static_cast<const unsigned char*>(base) + (offset - start);
    return status;
}

int CTiffFile::Read(const std::string& fileName, unsigned char*& buffer, unsigned int& width,
                    unsigned int& height, unsigned int& bytesPerPixel, ETiffFormat& format, CMetaData& meta) {
    // One open serves both halves, so the file is looked up and its directory parsed only once.
    Initialize();
    TiffFrameReader::COpenFrame frame(fileName, TiffFrameReader::EReader::eFastWhenPossible,
                                      buffer == nullptr);
    const int status = frame.ReadHeader(width, height, bytesPerPixel, format, meta);
    if (status != eSuccess) {
        return status;
    }
    return frame.ReadData(buffer, width, height, bytesPerPixel);
}

void CTiffFile::SetWriteSync(EWriteSync sync) {
    CAtomicWriter::SetBulkOutputSync(sync == EWriteSync::eDurable ? CAtomicWriter::ESync::eDurable
                                                                  : CAtomicWriter::ESync::eDeferred);
}

void CTiffFile::SetWriteCompression(ECompression compression, int level) {
    sWriteCompression.store(static_cast<int>(compression) | LevelFor(compression, level) << 8);
}

CTiffFile::ECompression CTiffFile::GetWriteCompression() {
    return static_cast<ECompression>(sWriteCompression.load() & 0xFF);
}

int CTiffFile::GetWriteCompressionLevel() {
    const int setting = sWriteCompression.load();
    return LevelFor(static_cast<ECompression>(setting & 0xFF), setting >> 8);
}

unsigned int CTiffFile::ReadCompression(const std::string& fileName) {
    Initialize();
    TiffFrameReader::COpenFrame frame(fileName, TiffFrameReader::EReader::eFastWhenPossible);
    return frame.Compression();
}

CTiffFile::EWriteSync CTiffFile::GetWriteSync() {
    return CAtomicWriter::GetBulkOutputSync() == CAtomicWriter::ESync::eDurable ? EWriteSync::eDurable
                                                                                : EWriteSync::eDeferred;
}

int CTiffFile::Write(const std::string& fileName, const unsigned char* pixels, unsigned int width,
                     unsigned int height, ETiffFormat format, const CMetaData& meta, unsigned long index,
                     const std::string& suffix) {
    Initialize();
    const std::string path = COsUtilities::BuildFileName(fileName, TIFF_FILE_EXT, index, suffix);
    // A format without pixel bytes still gets rows (of zeros, one byte per pixel): libtiff and other
    // readers refuse a raster whose strips are missing.
    const unsigned int storedBytesPerPixel = std::max(BytesPerPixels(format), 1u);
    uint64_t frameBytes = 0;
    if (!TiffFrameReader::FrameBytes(width, height, storedBytesPerPixel, frameBytes)) {
        return eWriteRowFailed;
    }
    CTagWriter tags;
    SetRasterTags(tags, width, height, format);
    TiffMetaData::Write(tags, meta);
    int status = tags.Refused() ? eTagRefused : eSuccess;

    std::vector<unsigned char> zeros;
    const unsigned char* rows = pixels;
    if (status == eSuccess && frameBytes > 0) {
        if (BytesPerPixels(format) == 0) {
            zeros.assign(static_cast<size_t>(frameBytes), 0);
            rows = zeros.data();
        } else if (pixels == nullptr) {
            status = eWriteRowFailed;
        }
    }
    // A refused tag or missing pixels leave a file with the directory and without rows.
    const bool withRows = status == eSuccess && frameBytes > 0;
    std::vector<unsigned char> head;
    uint64_t pixelOffset = 0;
    const int compression = sWriteCompression.load();
    const auto method = static_cast<ECompression>(compression & 0xFF);
    if (withRows && method != ECompression::eNone) {
        // Strips are encoded into a buffer of the thread, which keeps its size for the next frame.
        thread_local TiffStripCodec::CStrips strips;
        const auto [samples, bits] = SampleLayout(format);
        const TiffStripCodec::EMethod encoder = method == ECompression::eDeflate
                                                    ? TiffStripCodec::EMethod::eDeflate
                                                    : TiffStripCodec::EMethod::eZstd;
        if (!TiffStripCodec::Encode({rows, width, height, samples, bits}, encoder,
                                    LevelFor(method, compression >> 8), strips)) {
            return eWriteRowFailed;
        }
        tags.Set(TIFFTAG_COMPRESSION, static_cast<unsigned int>(TiffStripCodec::CompressionTag(encoder)));
        if (strips.differenced) {
            tags.Set(TIFFTAG_PREDICTOR, static_cast<unsigned int>(PREDICTOR_HORIZONTAL));
        }
        tags.Set(TIFFTAG_ROWSPERSTRIP, strips.rowsPerStrip);
        if (!tags.BuildHead(strips.byteCounts, head, pixelOffset)) {
            return eWriteRowFailed;
        }
        return WriteFrameFile(path, head, strips.bytes.data(), strips.size);
    }
    if (!tags.BuildHead(height, uint64_t{width} * storedBytesPerPixel, withRows, head, pixelOffset)) {
        return eWriteRowFailed;
    }
    const int written =
        WriteFrameFile(path, head, withRows ? rows : nullptr, static_cast<size_t>(frameBytes));
    return written == eSuccess ? status : written;
}

}  // namespace TovCommon
