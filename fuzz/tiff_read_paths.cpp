// Reads arbitrary bytes as a recorded frame twice, through the small directory reader (falling back
// to libtiff where it declines) and through libtiff alone, and aborts on any difference in results,
// header, metadata or pixels: ReadHeader, then ReadData into a caller's buffer and into a new one.
#include <TovCommon/TiffFile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FuzzTempFolder.h"
#include "files/TiffFrameReader.h"

namespace {

using TovCommon::CTiffFile;
using TovCommon::TiffFrameReader::COpenFrame;
using TovCommon::TiffFrameReader::EReader;

// The largest frame read into a caller's buffer; bigger ones are only read into a new buffer.
constexpr uint64_t LARGEST_FRAME = uint64_t(1) << 24;

struct Outcome {
    int headerStatus = -1;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int bytesPerPixel = 0;
    CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
    CTiffFile::CMetaData meta;
    int callerBufferStatus = -1;
    std::vector<unsigned char> callerBuffer;
    int newBufferStatus = -1;
    std::vector<unsigned char> newBuffer;
    // Header and pixels from one open into a buffer the reader allocates, as CTiffFile::Read does.
    int wholeStatus = -1;
    std::vector<unsigned char> whole;
};

bool SameMeta(const CTiffFile::CMetaData& a, const CTiffFile::CMetaData& b) {
    // Compared member by member as the bytes of their values: NaN gains must match too.
    const auto same = [](const auto& x, const auto& y) {
        return std::memcmp(&x.mValue, &y.mValue, sizeof(x.mValue)) == 0;
    };
    return a.SensorID.mValue == b.SensorID.mValue && same(a.SensorNumber, b.SensorNumber) &&
           same(a.FirstSensorNumber, b.FirstSensorNumber) && a.SensorName.mValue == b.SensorName.mValue &&
           same(a.CalibrationRevision, b.CalibrationRevision) && same(a.Resolution, b.Resolution) &&
           same(a.Interleaved, b.Interleaved) && a.AdditionalData.mValue == b.AdditionalData.mValue &&
           a.SensorModel.mValue == b.SensorModel.mValue && same(a.HWType, b.HWType) &&
           same(a.DisparityOffset, b.DisparityOffset) && same(a.FrameIndex, b.FrameIndex) &&
           same(a.Timestamp, b.Timestamp) && same(a.MinDisparity, b.MinDisparity) &&
           same(a.MaxDisparity, b.MaxDisparity) && same(a.AnalogGain, b.AnalogGain) &&
           same(a.DigitalGain, b.DigitalGain) && same(a.ISPGain, b.ISPGain) && same(a.Exposure, b.Exposure) &&
           same(a.ProjectorType, b.ProjectorType) && same(a.OpticalFocalLenLeft, b.OpticalFocalLenLeft) &&
           same(a.OpticalFocalLenRight, b.OpticalFocalLenRight) &&
           same(a.OpticalCenterLeft, b.OpticalCenterLeft) &&
           same(a.OpticalCenterRight, b.OpticalCenterRight) && same(a.OpticalBaseline, b.OpticalBaseline) &&
           same(a.CalibrationTemperature, b.CalibrationTemperature) && same(a.DepthScale, b.DepthScale) &&
           same(a.DepthPosition, b.DepthPosition) && a.VendorName.mValue == b.VendorName.mValue &&
           same(a.DepthRegistrationType, b.DepthRegistrationType);
}

// An empty vector hands out a null pointer, for which ReadData allocates a buffer of its own.
void ReleaseIfAllocated(unsigned char* buffer, const std::vector<unsigned char>& given) {
    if (buffer != given.data()) {
        delete[] buffer;
    }
}

Outcome ReadWith(const std::string& path, EReader reader) {
    Outcome outcome;
    {
        COpenFrame frame(path, reader);
        outcome.headerStatus = frame.ReadHeader(outcome.width, outcome.height, outcome.bytesPerPixel,
                                                outcome.format, outcome.meta);
    }
    if (outcome.headerStatus != 0 || outcome.format == CTiffFile::eDeprecatedRaw) {
        return outcome;
    }
    const uint64_t bytes = uint64_t(outcome.width) * outcome.height * outcome.bytesPerPixel;
    if (bytes > LARGEST_FRAME) {
        return outcome;
    }
    {
        // Filled with a pattern so that bytes a reader leaves alone compare equal only when both do.
        outcome.callerBuffer.assign(static_cast<size_t>(bytes), 0xA5);
        unsigned char* buffer = outcome.callerBuffer.data();
        COpenFrame frame(path, reader);
        outcome.callerBufferStatus =
            frame.ReadData(buffer, outcome.width, outcome.height, outcome.bytesPerPixel);
        ReleaseIfAllocated(buffer, outcome.callerBuffer);
    }
    {
        // A caller's bytes per pixel other than the file's takes the rows as they stand.
        outcome.newBuffer.assign(static_cast<size_t>(bytes) * 2, 0);
        unsigned char* buffer = outcome.newBuffer.data();
        COpenFrame frame(path, reader);
        outcome.newBufferStatus =
            frame.ReadData(buffer, outcome.width, outcome.height, outcome.bytesPerPixel * 2);
        ReleaseIfAllocated(buffer, outcome.newBuffer);
    }
    {
        COpenFrame frame(path, reader, true);
        Outcome header;
        unsigned char* buffer = nullptr;
        outcome.wholeStatus =
            frame.ReadHeader(header.width, header.height, header.bytesPerPixel, header.format, header.meta);
        if (outcome.wholeStatus == 0) {
            outcome.wholeStatus = frame.ReadData(buffer, header.width, header.height, header.bytesPerPixel);
        }
        if (buffer != nullptr && outcome.wholeStatus == 0) {
            outcome.whole.assign(buffer, buffer + bytes);
        }
        delete[] buffer;
    }
    return outcome;
}

// Aborts, naming what differs, when the two readers disagree.
void Compare(const Outcome& fast, const Outcome& libtiff) {
    const std::pair<const char*, bool> checks[] = {
        {"header status", fast.headerStatus == libtiff.headerStatus},
        {"size", fast.width == libtiff.width && fast.height == libtiff.height &&
                     fast.bytesPerPixel == libtiff.bytesPerPixel},
        {"format", fast.format == libtiff.format},
        {"metadata", SameMeta(fast.meta, libtiff.meta)},
        {"caller's buffer status", fast.callerBufferStatus == libtiff.callerBufferStatus},
        {"caller's buffer", fast.callerBuffer == libtiff.callerBuffer},
        {"new buffer status", fast.newBufferStatus == libtiff.newBufferStatus},
        {"new buffer", fast.newBuffer == libtiff.newBuffer},
        {"one-open status", fast.wholeStatus == libtiff.wholeStatus},
        {"one-open pixels", fast.whole == libtiff.whole},
    };
    for (const auto& check : checks) {
        if (!check.second) {
            std::fprintf(stderr, "the fast reader and libtiff differ in the %s\n", check.first);
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzTempFolder temp;
    CTiffFile::Initialize();
    const std::string path = (temp.path / "frame.tif").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Compare(ReadWith(path, EReader::eFastWhenPossible), ReadWith(path, EReader::eLibTiffOnly));
    return 0;
}
