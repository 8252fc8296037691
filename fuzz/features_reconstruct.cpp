// Reconstructs arbitrary bytes as a raw feature-tracking recording into an area of a few records,
// through the overload that knows the area's capacity.
#include <TovCommon/FeaturesTrackingCiif.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzTempFolder.h"

// Stores the input in a file and has it decoded straight into a small heap area, then ignores all
// the outputs. A run fails only when the decoder crashes, throws or touches memory it should not.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using TovCommon::CFeaturesTrackingCiif;
    namespace FT = TovCommon::FeaturesTracking;
    const std::string path = WriteInput(data, size, "features.ciif");
    FT::EOutputType outputType = FT::eKeyPoints;
    CFeaturesTrackingCiif::ECaptureMode captureMode = CFeaturesTrackingCiif::eBinary;
    unsigned int total = 0;
    unsigned int first = 0;
    unsigned int second = 0;
    unsigned short width = 0;
    unsigned short height = 0;
    unsigned long long frameIndex = 0;
    FT::EFeatureType featureType = FT::eFeatureTypeDefault;
    const size_t capacity = 4;
    // The area has room for exactly capacity records, and the same capacity is passed to the call
    // below. The two must change together: with room for 4 records and a larger number passed,
    // writes past the vector's end would be permitted and reported as the decoder's error.
    std::vector<unsigned char> area(capacity * CFeaturesTrackingCiif::RECONSTRUCTED_RECORD_SIZE);
    size_t stored = 0;
    CFeaturesTrackingCiif::ReconstructFrameFromRecordedData(path, outputType, captureMode, total, first,
                                                            second, width, height, frameIndex, featureType,
                                                            area.data(), capacity, stored);
    return 0;
}
