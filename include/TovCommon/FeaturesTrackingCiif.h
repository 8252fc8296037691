// Feature-tracking records: writes one frame of key points to a file (a ten-line text header and the
// records in decimal, hexadecimal or raw form) and reconstructs raw recordings into the packed form the
// host software consumes. Everything is a static member of CFeaturesTrackingCiif.
#pragma once

#include <TovCommon/Export.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace TovCommon {
namespace FeaturesTracking {

// One key point as the device delivers it; 84 bytes.
struct ParsedData {
    unsigned char Descriptor[64];
    float X;
    float Y;
    float FloatValue;     // carried through unchanged
    uint32_t IntValue;    // carried through unchanged
    uint32_t ImageIndex;  // 0: first image, anything else: second image
};

// A key point followed by two further values; 92 bytes.
struct ParsedDataExtended {
    ParsedData Data;
    uint32_t ExtraValue1;
    uint32_t ExtraValue2;
};

// Layout of the records in memory.
enum EOutputType : uint32_t { eKeyPoints = 1, eKeyPointsExtended = 2 };

// Feature type code; written and read as a number, not interpreted.
enum EFeatureType : uint32_t { eFeatureTypeDefault = 0 };

}  // namespace FeaturesTracking

class TOVCOMMON_API CFeaturesTrackingCiif {
public:
    // Encoding of the records in the file.
    enum ECaptureMode : uint32_t { eDecimal = 1, eHexadecimal = 2, eBinary = 3 };
    // Which records are written: ImageIndex 0, ImageIndex not 0, or all. Other values write none.
    enum ERecordImage : uint32_t { eRecordFirstImage = 1, eRecordSecondImage = 2, eRecordBothImages = 3 };

    // Header values.
    static constexpr unsigned int FORMAT_VERSION = 9;
    static constexpr unsigned int DESCRIPTOR_SIZE = 64;
    // Size of one record in a raw (eBinary) file, without and with the extra values.
    static constexpr size_t RAW_RECORD_SIZE = 92;
    static constexpr size_t RAW_EXTENDED_RECORD_SIZE = 100;
    // Size of one record of a reconstructed frame: the descriptor and five 32-bit values.
    static constexpr size_t RECONSTRUCTED_RECORD_SIZE = 84;
    // ExtraValue2 value meaning "this record has no extra values".
    static constexpr unsigned int NO_EXTRA_VALUES = 0xFFFFFFFFu;

    // Writes the header and the selected records of one frame to fileName, replacing it. records points
    // to totalCount ParsedData (eKeyPoints) or ParsedDataExtended (eKeyPointsExtended). Selected
    // records are numbered 0, 1, 2, ... in the file. False for a null records pointer (no file is
    // created), a file that cannot be created or written, and an unknown output type (the file then
    // holds the header and "Invalid output type N").
    static bool write(FeaturesTracking::EOutputType outputType, ECaptureMode captureMode,
                      unsigned int totalCount, unsigned int firstCount, unsigned int secondCount,
                      unsigned short imageWidth, unsigned short imageHeight, unsigned long long frameIndex,
                      FeaturesTracking::EFeatureType featureType, const void* records,
                      const std::string& fileName, ERecordImage recordImage);
    // Writes one record in the given encoding; the extra values only when extraValue2 is not
    // NO_EXTRA_VALUES. The text encodings leave the stream in fixed notation with precision 7. False
    // (nothing written) for an unknown capture mode.
    static bool write(std::ostream& output, ECaptureMode captureMode, FeaturesTracking::ParsedData& record,
                      unsigned int index, unsigned int zeroValue, unsigned int extraValue1,
                      unsigned int extraValue2);

    // Reads a raw (eBinary, eKeyPoints) recording and stores one RECONSTRUCTED_RECORD_SIZE record per
    // record in the file into output: the descriptor, X and Y times 16384 truncated to integers, the bit
    // pattern of FloatValue, IntValue, and 1 when ImageIndex is not 0 else 0. The header values go to the
    // outputs. False, with a logged error, for a file that cannot be opened, a missing header key, a
    // format version other than 9, another output type or encoding, counts that do not add up, or a
    // descriptor size other than 64; outputs read before the failing line keep their values. The caller
    // must size output for every record in the file; prefer the overload with a capacity.
    static bool ReconstructFrameFromRecordedData(const std::string& fileName,
                                                 FeaturesTracking::EOutputType& outputType,
                                                 ECaptureMode& captureMode, unsigned int& totalCount,
                                                 unsigned int& firstCount, unsigned int& secondCount,
                                                 unsigned short& width, unsigned short& height,
                                                 unsigned long long& frameIndex,
                                                 FeaturesTracking::EFeatureType& featureType, void* output);
    // As above, but output holds capacity records: a file with more records stores the first capacity
    // of them and returns false with a logged error. recordsStored receives the number stored.
    static bool ReconstructFrameFromRecordedData(
        const std::string& fileName, FeaturesTracking::EOutputType& outputType, ECaptureMode& captureMode,
        unsigned int& totalCount, unsigned int& firstCount, unsigned int& secondCount, unsigned short& width,
        unsigned short& height, unsigned long long& frameIndex, FeaturesTracking::EFeatureType& featureType,
        void* output, size_t capacity, size_t& recordsStored);
};

}  // namespace TovCommon
