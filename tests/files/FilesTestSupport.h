// What the tests of the files subsystem share: a TIFF metadata set with every attribute, PNG pictures
// read back whole, feature-tracking points, and compressed TIFF files as other writers make them.
#pragma once

#include <TovCommon/FeaturesTrackingCiif.h>
#include <TovCommon/PngFile.h>
#include <TovCommon/TiffFile.h>

#include <tiffio.h>

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace TovCommonTest {

// Every attribute set, each to a value that tells it apart.
inline TovCommon::CTiffFile::CMetaData FullMeta() {
    using TovCommon::CTiffFile;
    CTiffFile::CMetaData meta;
    meta.SensorID = std::string("SN-0042");
    meta.SensorNumber = CTiffFile::UIntPair(17, 18);
    meta.FirstSensorNumber = 3u;
    meta.SensorName = std::string("left infrared");
    meta.CalibrationRevision = uint16_t(12);
    meta.Resolution = TovCommon::eVerticalBinning;
    meta.Interleaved = CTiffFile::eInterleavedRightFirst;
    meta.AdditionalData = std::string("extra=1");
    meta.SensorModel = std::string("M-300");
    meta.HWType = CTiffFile::eHWTypeSecondGenB;
    meta.DisparityOffset = uint16_t(9);
    meta.FrameIndex = 123456u;
    meta.Timestamp = 0x0123456789ABCDEFull;
    meta.MinDisparity = 4u;
    meta.MaxDisparity = 200u;
    meta.AnalogGain = CTiffFile::FloatPair(1.5f, 2.25f);
    meta.DigitalGain = CTiffFile::FloatPair(1.0f, 3.0f);
    meta.ISPGain = CTiffFile::FloatPair(0.5f, 0.75f);
    meta.Exposure = CTiffFile::UIntPair(3300, 3400);
    meta.ProjectorType = static_cast<CTiffFile::EProjectorType>(2);
    meta.OpticalFocalLenLeft = CTiffFile::DoublePair(640.25, 641.5);
    meta.OpticalFocalLenRight = CTiffFile::DoublePair(642.75, 643.0);
    meta.OpticalCenterLeft = CTiffFile::DoublePair(320.5, 200.25);
    meta.OpticalCenterRight = CTiffFile::DoublePair(321.5, 201.75);
    meta.OpticalBaseline = 50.125;
    meta.CalibrationTemperature = uint16_t(41);
    meta.DepthScale = 1000u;
    meta.DepthPosition = 2u;
    meta.DepthRegistrationType = static_cast<CTiffFile::EDepthRegistrationType>(1);
    return meta;
}

struct PngImage {
    int status;
    std::vector<unsigned char> pixels;  // 8-bit RGBA
    unsigned int width;
    unsigned int height;
};

// The picture as CPngFile::Read gives it; no pixels unless the status is 0.
inline PngImage LoadPng(const std::string& path) {
    unsigned char* buffer = nullptr;
    PngImage image{0, {}, 0, 0};
    image.status = TovCommon::CPngFile::Read(path, buffer, image.width, image.height);
    std::unique_ptr<unsigned char[]> owned(buffer);
    if (image.status == 0) {
        image.pixels.assign(buffer, buffer + size_t(image.width) * image.height * 4);
    }
    return image;
}

// A key point with a descriptor that counts up from seed.
inline TovCommon::FeaturesTracking::ParsedData MakePoint(float x, float y, uint32_t imageIndex,
                                                         unsigned char seed) {
    TovCommon::FeaturesTracking::ParsedData point{};
    for (int i = 0; i < 64; ++i) {
        point.Descriptor[i] = static_cast<unsigned char>(seed + i);
    }
    point.X = x;
    point.Y = y;
    point.FloatValue = 0.75f;
    point.IntValue = 1000u + seed;
    point.ImageIndex = imageIndex;
    return point;
}

// Three key points, one per image index 0, 1 and 2, written as frame 123456789012 of a 640 x 480 image
// with feature type 7; false when the writer refuses.
inline bool WriteThreePoints(const std::string& path, TovCommon::CFeaturesTrackingCiif::ECaptureMode mode,
                             TovCommon::CFeaturesTrackingCiif::ERecordImage which) {
    namespace FT = TovCommon::FeaturesTracking;
    const FT::ParsedData points[3] = {MakePoint(1.5f, 2.25f, 0, 1), MakePoint(-0.5f, 3.0f, 1, 2),
                                      MakePoint(100.75f, 0.0f, 2, 3)};
    return TovCommon::CFeaturesTrackingCiif::write(FT::eKeyPoints, mode, 3, 2, 1, 640, 480, 123456789012ULL,
                                                   FT::EFeatureType(7), points, path, which);
}

// libtiff's own API, looked up at run time: the tests link only this library, which loads libtiff.
template <typename Function>
Function* Libtiff(const char* name) {
    auto* function = reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name));
    if (function == nullptr) {
        throw std::runtime_error(std::string("libtiff function not found: ") + name);
    }
    return function;
}

// A 16-bit grey raster as another writer stores it: eight rows per strip, compressed with the given TIFF
// scheme through libtiff. false when libtiff cannot write it.
inline bool WriteCompressedTiff(const std::string& path, uint16_t compression, uint32_t width,
                                uint32_t height, const std::vector<uint16_t>& pixels) {
    auto* setField = Libtiff<decltype(TIFFSetField)>("TIFFSetField");
    TIFF* tif = Libtiff<decltype(TIFFOpen)>("TIFFOpen")(path.c_str(), "w");
    if (tif == nullptr) {
        return false;
    }
    bool written =
        setField(tif, TIFFTAG_IMAGEWIDTH, width) == 1 && setField(tif, TIFFTAG_IMAGELENGTH, height) == 1 &&
        setField(tif, TIFFTAG_BITSPERSAMPLE, 16) == 1 && setField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
        setField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) == 1 &&
        setField(tif, TIFFTAG_ROWSPERSTRIP, 8) == 1 && setField(tif, TIFFTAG_COMPRESSION, compression) == 1;
    auto* writeScanline = Libtiff<decltype(TIFFWriteScanline)>("TIFFWriteScanline");
    for (uint32_t row = 0; written && row < height; ++row) {
        written = writeScanline(tif, const_cast<uint16_t*>(&pixels[size_t(row) * width]), row, 0) == 1;
    }
    Libtiff<decltype(TIFFClose)>("TIFFClose")(tif);
    return written;
}

}  // namespace TovCommonTest
