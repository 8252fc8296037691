// tovcommon features show: a feature-tracking record's header and first records in decimal.
#include <TovCommon/FeaturesTrackingCiif.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <vector>

#include "Command.h"
#include "platform/RegularFile.h"

namespace TovCommonTool {
namespace {

using TovCommon::CFeaturesTrackingCiif;

int RunFeaturesShow(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({"--count"}, 1, 1);
    const std::string path = arguments.Positional(0, "FILE");
    const long long shown = ParseInteger(arguments.Value("--count", "5"), "--count");
    if (shown < 0) {
        throw UsageError("--count must not be negative");
    }

    if (!TovCommon::IsRegularFile(path)) {
        throw Failure("cannot open " + path + ": " + TovCommon::DescribeOpenError(errno));
    }
    std::ifstream input(path, std::ios::binary);
    if (!input) {
        throw Failure("cannot open " + path);
    }
    std::string line;
    std::vector<std::string> header;
    while (header.size() < 10 && std::getline(input, line)) {
        header.push_back(line);
        if (line == "####") {
            break;
        }
    }
    if (header.empty() || header.back() != "####") {
        throw Failure(path + " has no feature-tracking header (ten lines ending with \"####\")");
    }
    std::cout << path << "\n";
    for (size_t i = 0; i + 1 < header.size(); ++i) {
        std::cout << "  " << header[i] << "\n";
    }

    const bool raw = std::find(header.begin(), header.end(), "Encoding 3") != header.end();
    if (!raw) {
        // The text encodings already carry the decimal form: the record lines, or the "# " comment lines.
        long long printed = 0;
        while (printed < shown && std::getline(input, line)) {
            if (line.compare(0, 2, "# ") == 0) {
                line.erase(0, 2);
            } else if (std::find(header.begin(), header.end(), "Encoding 2") != header.end()) {
                continue;
            }
            std::cout << "  " << line << "\n";
            ++printed;
        }
        return 0;
    }

    namespace FT = TovCommon::FeaturesTracking;
    FT::EOutputType outputType = FT::eKeyPoints;
    CFeaturesTrackingCiif::ECaptureMode captureMode = CFeaturesTrackingCiif::eBinary;
    unsigned int total = 0;
    unsigned int first = 0;
    unsigned int second = 0;
    unsigned short width = 0;
    unsigned short height = 0;
    unsigned long long frameIndex = 0;
    FT::EFeatureType featureType = FT::eFeatureTypeDefault;
    // Room for every record the file could hold, so the reader never stops for lack of space.
    const size_t capacity = boost::filesystem::file_size(path) / CFeaturesTrackingCiif::RAW_RECORD_SIZE + 1;
    std::vector<unsigned char> records(capacity * CFeaturesTrackingCiif::RECONSTRUCTED_RECORD_SIZE);
    size_t stored = 0;
    if (!CFeaturesTrackingCiif::ReconstructFrameFromRecordedData(
            path, outputType, captureMode, total, first, second, width, height, frameIndex, featureType,
            records.data(), capacity, stored)) {
        throw Failure("cannot reconstruct the records of " + path +
                      " (only raw key points can be read back)");
    }
    std::cout << "  " << stored << " records; X and Y in pixels (stored with 14 fraction bits)\n";
    for (size_t i = 0; i < stored && i < static_cast<size_t>(shown); ++i) {
        const unsigned char* record = &records[i * CFeaturesTrackingCiif::RECONSTRUCTED_RECORD_SIZE];
        int32_t x;
        int32_t y;
        float value;
        uint32_t intValue;
        uint32_t secondImage;
        std::memcpy(&x, record + 64, 4);
        std::memcpy(&y, record + 68, 4);
        std::memcpy(&value, record + 72, 4);
        std::memcpy(&intValue, record + 76, 4);
        std::memcpy(&secondImage, record + 80, 4);
        std::printf("  %zu: (%.4f, %.4f) value %.7f int %u image %s descriptor ", i, x / 16384.0, y / 16384.0,
                    static_cast<double>(value), intValue, secondImage != 0 ? "second" : "first");
        for (int b = 0; b < 8; ++b) {
            std::printf("%02X", record[b]);
        }
        std::printf("...\n");
    }
    return 0;
}

const Registration featuresRegistration{Command{
    "features show", "print a feature-tracking record's header and first records",
    "usage: tovcommon features show FILE [--count N]\n"
    "Prints the header of the feature-tracking record FILE and its first N records (5 by default) in\n"
    "decimal. Raw recordings are read back through the library's reconstruction.\n",
    RunFeaturesShow}};

}  // namespace
}  // namespace TovCommonTool
