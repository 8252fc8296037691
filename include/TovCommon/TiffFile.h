// Recorded frames as TIFF files: one frame per file with its raster tags and the private metadata tags
// 5001-5045, plus the older headerless ".raw" frames. Everything is a static member of CTiffFile.
#pragma once

#include <TovCommon/Export.h>

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

// libtiff's handle type, declared the way <tiffio.h> does so that this header does not need it.
typedef struct tiff TIFF;

namespace TovCommon {

// Sensor resolution mode; stored in tag 5004 and, as text, in the recording metadata.
enum EResolution : uint32_t {
    eResolutionUnknown = 0,
    eBinning = 1,
    eVerticalBinning = 2,
    eFull = 3,
    eAlternate = 4,
};

class TOVCOMMON_API CTiffFile {
public:
    // Pixel format of a frame. Values read from files are carried unchanged, also those not listed.
    enum ETiffFormat : uint32_t {
        eEmpty = 0,
        eDepth = 1,
        eBGR = 2,
        eBGRA = 3,
        eDisparity = 4,
        eRGB565 = 5,
        eReserved6 = 6,
        eRGBA = 7,
        eDepthWithConfidence = 8,
        ePointCloud = 9,
        eYUV422 = 10,
        eReserved11 = 11,
        eReserved12 = 12,
        eRGB = 13,
        eYUV422_B0 = 15,
        eYUV = 100,
        eY = 101,
        eUnpackedYUV = 102,
        eYUVFloat = 103,
        eBayerGRBG = 104,
        eBayerRGGB = 105,
        eBayerBGGR = 106,
        eBayerGBRG = 107,
        eDepthA0 = 108,
        eDepthB0 = 109,
        eY8 = 110,
        eDeprecatedRaw = 200,
        eUnknownFormat = 201,
        eY10MSB = 300,
        eYUV_10B = 301,
        eRAW8 = 302,
    };

    // Hardware that produced a recording; stored in tag 5009. 5-7 are the second-generation processor
    // hardware; other values are carried through files unchanged.
    enum EHWType : uint32_t {
        eHWTypeSecondGenA = 5,
        eHWTypeSecondGenB = 6,
        eHWTypeSecondGenC = 7,
        eHWTypeUnknown = 100,
    };

    // How the two images of a stereo pair share a frame; stored in tag 5005.
    enum EInterleaved : uint32_t {
        eNotInterleaved = 0,
        eInterleavedLeftFirst = 1,
        eInterleavedRightFirst = 2,
        eInterleavedUnknown = 3,
    };

    // Projector fitted to the module; stored in tag 5042.
    enum EProjectorType : uint32_t {
        eProjectorTypeUnknown = 100,
    };

    // How the depth image was registered to another sensor; stored in tag 5043.
    enum EDepthRegistrationType : uint32_t {
        eDepthRegistrationNone = 0,
    };

    // One optional metadata item: it is "set" when mValue differs from the "not set" marker
    // mDefaultValue (for pairs, when either component differs).
    template <typename T>
    struct CMetaDataAttribute {
        T mDefaultValue;
        T mValue;

        explicit CMetaDataAttribute(const T& defaultValue)
            : mDefaultValue(defaultValue), mValue(defaultValue) {}
        bool IsSet() const { return mValue != mDefaultValue; }
        CMetaDataAttribute& operator=(const T& value) {
            mValue = value;
            return *this;
        }
    };

    using UIntPair = std::pair<uint32_t, uint32_t>;
    using FloatPair = std::pair<float, float>;
    using DoublePair = std::pair<double, double>;

    // The metadata of one frame. A default-constructed record has every attribute not set.
    struct TOVCOMMON_API CMetaData {
        CMetaDataAttribute<std::string> SensorID{""};
        CMetaDataAttribute<UIntPair> SensorNumber{UIntPair(0xFFFFFFFFu, 0xFFFFFFFFu)};
        CMetaDataAttribute<uint32_t> FirstSensorNumber{0xFFFFu};
        CMetaDataAttribute<std::string> SensorName{""};
        CMetaDataAttribute<uint16_t> CalibrationRevision{0x7FFF};
        CMetaDataAttribute<EResolution> Resolution{eResolutionUnknown};
        CMetaDataAttribute<EInterleaved> Interleaved{eInterleavedUnknown};
        CMetaDataAttribute<std::string> AdditionalData{""};
        CMetaDataAttribute<std::string> SensorModel{""};
        CMetaDataAttribute<EHWType> HWType{eHWTypeUnknown};
        CMetaDataAttribute<uint16_t> DisparityOffset{0};
        CMetaDataAttribute<uint32_t> FrameIndex{0xFFFFFFFFu};
        CMetaDataAttribute<uint64_t> Timestamp{~uint64_t(0)};
        CMetaDataAttribute<uint32_t> MinDisparity{0xFFFFFFFFu};
        CMetaDataAttribute<uint32_t> MaxDisparity{0xFFFFFFFFu};
        CMetaDataAttribute<FloatPair> AnalogGain{FloatPair(FLT_MAX, FLT_MAX)};
        CMetaDataAttribute<FloatPair> DigitalGain{FloatPair(FLT_MAX, FLT_MAX)};
        CMetaDataAttribute<FloatPair> ISPGain{FloatPair(FLT_MAX, FLT_MAX)};
        CMetaDataAttribute<UIntPair> Exposure{UIntPair(0xFFFFFFFFu, 0xFFFFFFFFu)};
        CMetaDataAttribute<EProjectorType> ProjectorType{eProjectorTypeUnknown};
        CMetaDataAttribute<DoublePair> OpticalFocalLenLeft{DoublePair(FLT_MAX, FLT_MAX)};
        CMetaDataAttribute<DoublePair> OpticalFocalLenRight{DoublePair(FLT_MAX, FLT_MAX)};
        CMetaDataAttribute<DoublePair> OpticalCenterLeft{DoublePair(FLT_MAX, FLT_MAX)};
        CMetaDataAttribute<DoublePair> OpticalCenterRight{DoublePair(FLT_MAX, FLT_MAX)};
        CMetaDataAttribute<double> OpticalBaseline{FLT_MAX};
        CMetaDataAttribute<uint16_t> CalibrationTemperature{0};
        CMetaDataAttribute<uint32_t> DepthScale{0xFFFFFFFFu};
        CMetaDataAttribute<uint32_t> DepthPosition{0xFFFFFFFFu};
        // Taken from the Artist tag on reading; Write always writes TOVARIX_VENDOR_NAME instead.
        CMetaDataAttribute<std::string> VendorName{""};
        CMetaDataAttribute<EDepthRegistrationType> DepthRegistrationType{eDepthRegistrationNone};
    };

    // Extension Write appends to a name that does not already end with it.
    static const std::string TIFF_FILE_EXT;
    // Written into every frame's Artist tag.
    static const std::string TOVARIX_VENDOR_NAME;
    // Text of each format that has one; it goes into the ImageDescription tag.
    static const std::map<ETiffFormat, std::string> FORMAT_NAME;

    // One-time process set-up (tag registration, silenced libtiff messages); every other operation
    // calls it first. Safe to call from several threads at once.
    static void Initialize();
    // libtiff tag-extender callback: registers the private tags on a handle, then chains to the
    // extender that was installed before.
    static void TagExtender(TIFF* tif);

    // Bytes one pixel of the format occupies in a caller's buffer; 0 for formats without a fixed size.
    static unsigned int BytesPerPixels(ETiffFormat format);
    // The format's FORMAT_NAME text, or empty.
    static std::string FormatName(ETiffFormat format);
    // True when the text after the last '.' of the name is exactly "raw".
    static bool IsDeprecatedRawFile(const std::string& fileName);

    // Status values of the file operations.
    enum EStatus : int {
        eSuccess = 0,
        eCannotOpen = 1,
        eTagRefused = 2,
        eWriteRowFailed = 3,
        eReadDataFailed = 4,
        eTagMissing = 5,
        eUnsupportedLayout = 8,
        eCompressedData = 9,
    };

    // Reads size, bytes per pixel, format and metadata. 0; 1 the file cannot be opened and is no
    // deprecated raw file (format eUnknownFormat, the other outputs untouched); 5 a required tag is missing
    // (the sizes found and the metadata are still filled); 8 an RGB file of another writer whose layout is
    // not supported. A deprecated raw file gives 0, eDeprecatedRaw and sizes of 0xFFFFFFFF.
    static int ReadHeader(const std::string& fileName, unsigned int& width, unsigned int& height,
                          unsigned int& bytesPerPixel, ETiffFormat& format, CMetaData& meta);
    // Reads the pixels of a frame of the given size into buffer; when buffer is null a buffer is
    // allocated with new[] and stored in it (the caller frees it with delete[]). 0; 1 cannot be opened;
    // 4 the pixel data could not be read, is shorter than the size, or the size is more than the file
    // could hold (then nothing is allocated), or a compressed strip is damaged or shorter than its rows;
    // 9 the pixel data is compressed in a way this reader does not read: a scheme libtiff has no codec
    // for, tiles, or a frame larger than the scheme could expand the whole file to (nothing is allocated;
    // DescribeCompressedData says which scheme). Compressed strips are otherwise decoded, Deflate and
    // Zstandard ones (SetWriteCompression) without libtiff's overhead.
    static int ReadData(const std::string& fileName, unsigned char*& buffer, unsigned int width,
                        unsigned int height, unsigned int bytesPerPixel);
    // Why reading the pixels of fileName gave eCompressedData, in one line that names the compression,
    // e.g. "the pixel data is compressed with LZW (5), which this reader does not read"; empty when the
    // file is no TIFF or its pixel data is not compressed.
    static std::string DescribeCompressedData(const std::string& fileName);
    // The format version a frame was written with (TiffVersionNumber, tag 5022); 0 when the tag is
    // absent or the file cannot be read as TIFF.
    static unsigned int ReadTiffVersionNumber(const std::string& fileName);
    // The pixels of a frame mapped read-only from its file by ReadHeaderMapped; unmapped when destroyed
    // or reset. Reading them after the file was truncated in place raises SIGBUS: Write never does that
    // (it replaces a file, leaving a mapping of the old one intact), other programs might.
    class TOVCOMMON_API CMappedPixels {
    public:
        CMappedPixels() = default;
        ~CMappedPixels();
        CMappedPixels(CMappedPixels&& other) noexcept;
        CMappedPixels& operator=(CMappedPixels&& other) noexcept;
        CMappedPixels(const CMappedPixels&) = delete;
        CMappedPixels& operator=(const CMappedPixels&) = delete;

        // The first pixel, rows top to bottom as ReadData gives them; null when nothing is mapped.
        const unsigned char* Data() const { return mData; }
        bool IsMapped() const { return mData != nullptr; }
        void Reset();

    private:
        friend class CTiffFile;
        void* mBase = nullptr;
        size_t mLength = 0;
        const unsigned char* mData = nullptr;
    };

    // ReadHeader, and for a frame whose width * height * bytesPerPixel bytes of pixels lie uncompressed,
    // little-endian and back to back in its file (as Write stores them) those bytes mapped read-only
    // from the same open file, checked to lie inside it. Any other file (another writer's layout,
    // compression, a deprecated raw frame, a failed mapping) returns the status of ReadHeader with
    // nothing mapped: its pixels are read with ReadData. Pages are mapped as they are first touched, or
    // all at once with populate (slower than copying the frame where it is in the page cache; it spares
    // the faults of reading every pixel later).
    static int ReadHeaderMapped(const std::string& fileName, unsigned int& width, unsigned int& height,
                                unsigned int& bytesPerPixel, ETiffFormat& format, CMetaData& meta,
                                CMappedPixels& pixels, bool populate = false);
    // ReadHeader followed, when that returned 0, by ReadData with the size it reported.
    static int Read(const std::string& fileName, unsigned char*& buffer, unsigned int& width,
                    unsigned int& height, unsigned int& bytesPerPixel, ETiffFormat& format, CMetaData& meta);
    // Writes one frame to COsUtilities::BuildFileName(fileName, TIFF_FILE_EXT, index, suffix) (a name
    // ending in ".tif" is used unchanged). pixels holds height rows of width * BytesPerPixels(format)
    // bytes. 0; 1 the file cannot be created; 2 a tag was refused (the file has no pixel data);
    // 3 writing the pixels failed. The file is replaced atomically: at any moment the path holds the
    // previous file, no file, or the complete new frame, never a partly written one. The directory is
    // stored right after the file header, the pixel rows (one per strip) in one block after it; with a
    // compression chosen by SetWriteCompression, strips of about 64 KiB compressed one by one.
    static int Write(const std::string& fileName, const unsigned char* pixels, unsigned int width,
                     unsigned int height, ETiffFormat format, const CMetaData& meta, unsigned long index,
                     const std::string& suffix);

    // How Write hands frames to the disk, for the whole process (any thread; the next Write follows). This
    // is the library's one choice for bulk outputs, CAtomicWriter::SetBulkOutputSync, which also covers
    // pictures, CIIF, feature records, point clouds and dumps.
    // eDeferred (the default): the system writes frames back in its own time, which keeps a recording at
    // the speed of plain writes. A crash of the machine or a power cut (not of the process alone) may then
    // lose the frames of the last few seconds: each of them may be missing, empty or cut short, or still
    // the file it replaced. CAtomicWriter::SyncFileSystemOf(folder) at the end of a recording puts all of
    // them on the disk at once.
    // eDurable: Write returns once the frame and its folder entry are on the disk, so a crash of the
    // machine or a power cut keeps every frame written so far.
    enum class EWriteSync { eDurable, eDeferred };
    static void SetWriteSync(EWriteSync sync);
    static EWriteSync GetWriteSync();

    // How Write stores the pixels, for the whole process (any thread; the next Write follows).
    // eNone (the default): uncompressed rows, the fastest to write and to read.
    // eDeflate: TIFF Compression 8 (Adobe Deflate) with horizontal differencing (Predictor 2), which
    // libtiff, tifffile, Pillow and most other TIFF readers decode.
    // eZstd: TIFF Compression 50000 (Zstandard) with horizontal differencing: faster to write and to read
    // than Deflate and usually smaller, but read only by libtiff-based tools and few others.
    // Samples of 24 bits (eYUV_10B) are compressed without differencing, which TIFF defines for 8, 16,
    // 32 and 64 bits only. Every compressed frame is read back bit-exact by Read.
    enum class ECompression { eNone, eDeflate, eZstd };
    // level 0 takes the method's default: Deflate level 1 and Zstandard level 1, both chosen for
    // recording speed. Other levels are clamped to the method's range (Deflate 1-12, Zstandard 1-19).
    static void SetWriteCompression(ECompression compression, int level = 0);
    static ECompression GetWriteCompression();
    // The level Write uses with the current compression (never 0).
    static int GetWriteCompressionLevel();
    // The TIFF Compression of a frame's pixel data as stored: 1 uncompressed, 8 Deflate, 50000
    // Zstandard, or another scheme's number; 0 when the file cannot be read as TIFF.
    static unsigned int ReadCompression(const std::string& fileName);

private:
    static std::atomic<bool> sIsInitialized;
};

}  // namespace TovCommon
