// tovcommon features show: a feature-tracking record's header and first records in decimal.
#include <TovCommon/FeaturesTrackingCiif.h>

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Command.h"
#include "JsonOutput.h"
#include "StandardStreams.h"
#include "platform/RegularFile.h"

namespace TovCommonTool {
namespace {

using TovCommon::CFeaturesTrackingCiif;

// Failure when the reading stopped at a line too long to be a header or record line.
void RefuseOverlongLine(const std::istream& input, const std::string& path) {
    // Running out of file sets eof together with fail, so an ordinary end passes here. A stream
    // that failed without reaching the end is taken as a line over the limit. Both reading loops
    // stop the same way in either case, so they call this afterwards to tell the two apart.
    if (input.fail() && !input.eof()) {
        throw Failure(path + " has a line longer than " + std::to_string(TovCommon::MAX_RECORD_LINE_LENGTH) +
                      " bytes, which no feature-tracking file holds");
    }
}

// The header lines before "####"; Failure when the file has no such header.
std::vector<std::string> ReadHeader(std::istream& input, const std::string& path) {
    std::string line;
    // At most ten lines are read, each within the length limit, so a large file of another kind is
    // refused after little reading. The loop ends early at "####", so a header with fewer lines is
    // accepted too.
    std::vector<std::string> header;
    while (header.size() < 10 && TovCommon::GetLineWithin(input, line, TovCommon::MAX_RECORD_LINE_LENGTH)) {
        header.push_back(line);
        if (line == "####") {
            break;
        }
    }
    // Checked before the header test, so that an overlong line gets its own message instead of the
    // one about a missing header.
    RefuseOverlongLine(input, path);
    if (header.empty() || header.back() != "####") {
        throw Failure(path + " has no feature-tracking header (ten lines ending with \"####\")");
    }
    // The closing "####" is dropped, so callers get the content lines alone. The stream now stands
    // at the first line after the header, which is where TextRecords goes on reading.
    header.pop_back();
    return header;
}

bool HasLine(const std::vector<std::string>& header, const std::string& line) {
    // The whole line must match: "Encoding 30" or "Encoding 3" with a trailing blank does not
    // count as "Encoding 3".
    return std::find(header.begin(), header.end(), line) != header.end();
}

// The text encodings already carry the decimal form: the record lines, or the "# " comment lines.
std::vector<std::string> TextRecords(std::istream& input, const std::string& path,
                                     const std::vector<std::string>& header, long long shown) {
    // Expects the stream as ReadHeader left it. With "Encoding 2" in the header, the lines "# a",
    // "b", "# c" give "a" and "c"; without it they give "a", "b" and "c".
    std::vector<std::string> records;
    const bool commented = HasLine(header, "Encoding 2");
    std::string line;
    // The count is tested before the read, so a count of 0 reads nothing and no line beyond the
    // last wanted one is consumed.
    while (static_cast<long long>(records.size()) < shown &&
           TovCommon::GetLineWithin(input, line, TovCommon::MAX_RECORD_LINE_LENGTH)) {
        if (line.compare(0, 2, "# ") == 0) {
            line.erase(0, 2);
        } else if (commented) {
            // Skipped lines do not count towards the number asked for.
            continue;
        }
        records.push_back(line);
    }
    RefuseOverlongLine(input, path);
    return records;
}

struct RawRecord {
    // Pixels, already converted from the stored fixed-point integers.
    double x = 0;
    double y = 0;
    float value = 0;
    uint32_t intValue = 0;
    bool secondImage = false;
    std::string descriptorStart;  // the first 8 descriptor bytes in hex
};

// Raw recordings are read back through the library; total receives the number of records stored.
std::vector<RawRecord> RawRecords(const std::string& path, long long shown, size_t& total) {
    namespace FT = TovCommon::FeaturesTracking;
    // The call below receives these as arguments, but the code after it uses just the record bytes
    // and total.
    FT::EOutputType outputType = FT::eKeyPoints;
    CFeaturesTrackingCiif::ECaptureMode captureMode = CFeaturesTrackingCiif::eBinary;
    unsigned int count = 0;
    unsigned int first = 0;
    unsigned int second = 0;
    unsigned short width = 0;
    unsigned short height = 0;
    unsigned long long frameIndex = 0;
    FT::EFeatureType featureType = FT::eFeatureTypeDefault;
    // Room for every record the file could hold, so the reader never stops for lack of space.
    const size_t capacity = boost::filesystem::file_size(path) / CFeaturesTrackingCiif::RAW_RECORD_SIZE + 1;
    // The capacity counts the header's bytes as if they were records too, so it errs on the large
    // side. The added one keeps the buffer from being empty when the file is shorter than a single
    // record.
    std::vector<unsigned char> records(capacity * CFeaturesTrackingCiif::RECONSTRUCTED_RECORD_SIZE);
    if (!CFeaturesTrackingCiif::ReconstructFrameFromRecordedData(
            path, outputType, captureMode, count, first, second, width, height, frameIndex, featureType,
            records.data(), capacity, total)) {
        throw Failure("cannot reconstruct the records of " + path +
                      " (only raw key points can be read back)");
    }
    std::vector<RawRecord> shownRecords;
    // Stops at the smaller of the stored and the requested number: 3 stored and 5 asked for gives
    // 3. The cast is sound because RunFeaturesShow has refused negative counts.
    for (size_t i = 0; i < total && i < static_cast<size_t>(shown); ++i) {
        const unsigned char* record = &records[i * CFeaturesTrackingCiif::RECONSTRUCTED_RECORD_SIZE];
        int32_t x;
        int32_t y;
        uint32_t secondImage;
        RawRecord shownRecord;
        // Five 4-byte fields follow one another from byte 64 to byte 83. They are copied out with
        // memcpy because the byte buffer promises no alignment for wider types.
        std::memcpy(&x, record + 64, 4);
        std::memcpy(&y, record + 68, 4);
        std::memcpy(&shownRecord.value, record + 72, 4);
        std::memcpy(&shownRecord.intValue, record + 76, 4);
        std::memcpy(&secondImage, record + 80, 4);
        // 14 fraction bits make one pixel 2^14 = 16384 units, so a stored 1646592 becomes 100.5.
        shownRecord.x = x / 16384.0;
        shownRecord.y = y / 16384.0;
        shownRecord.secondImage = secondImage != 0;
        // Two hex digits and the terminating null. Eight rounds give a text of 16 digits.
        char hex[3];
        for (int b = 0; b < 8; ++b) {
            std::snprintf(hex, sizeof hex, "%02X", record[b]);
            shownRecord.descriptorStart += hex;
        }
        shownRecords.push_back(shownRecord);
    }
    return shownRecords;
}

// The total is that of the whole file, while the list may have been cut to the requested count, so
// the two can differ.
void PrintRawRecords(const std::vector<RawRecord>& records, size_t total) {
    std::cout << "  " << total << " records; X and Y in pixels (stored with 14 fraction bits)\n";
    for (size_t i = 0; i < records.size(); ++i) {
        const RawRecord& r = records[i];
        std::printf("  %zu: (%.4f, %.4f) value %.7f int %u image %s descriptor %s...\n", i, r.x, r.y,
                    static_cast<double>(r.value), r.intValue, r.secondImage ? "second" : "first",
                    r.descriptorStart.c_str());
    }
    // The record lines went through printf; this hands over what stdio still buffers before the
    // function returns.
    std::fflush(stdout);
}

// The coordinates and the value go in as numbers without the rounding of the text output, which
// cuts X and Y to four decimals.
nlohmann::json RawRecordsJson(const std::vector<RawRecord>& records) {
    nlohmann::json list = nlohmann::json::array();
    for (const RawRecord& r : records) {
        list.push_back({{"x", r.x},
                        {"y", r.y},
                        {"value", r.value},
                        {"int", r.intValue},
                        {"image", r.secondImage ? "second" : "first"},
                        {"descriptor_start", r.descriptorStart}});
    }
    return list;
}

// Reads the header first, since it decides how the records are read: raw files go through the
// library by path, and the others are read on from the same stream.
int RunFeaturesShow(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--count"}, {"--json"}, 1, 1);
    const std::string path = arguments.Positional(0, "FILE");
    const long long shown = ParseInteger(arguments.Value("--count", "5"), "--count");
    if (shown < 0) {
        throw UsageError("--count must not be negative");
    }
    const InputPath file(path, ".ciif");
    if (!TovCommon::IsRegularFile(file.Path())) {
        throw Failure("cannot open " + path + ": " + TovCommon::DescribeOpenError(errno));
    }
    std::ifstream input(file.Path(), std::ios::binary);
    if (!input) {
        throw Failure("cannot open " + path + ": " + std::strerror(errno));
    }
    const std::vector<std::string> header = ReadHeader(input, path);
    const bool raw = HasLine(header, "Encoding 3");
    const bool json = arguments.Has("--json");
    // Any encoding other than 3 is reported as "text", including the commented one that
    // TextRecords filters.
    nlohmann::json document = {{"path", path}, {"header", header}, {"encoding", raw ? "raw" : "text"}};
    // In JSON mode nothing is written until the document is complete, so standard output holds a
    // single object, and a failure while reading records leaves no partial one behind.
    if (!json) {
        std::cout << path << "\n";
        for (const auto& line : header) {
            std::cout << "  " << line << "\n";
        }
    }
    if (raw) {
        size_t total = 0;
        const std::vector<RawRecord> records = RawRecords(path, shown, total);
        if (json) {
            // A total is given for raw files alone: the text branch stops reading at the requested
            // count and so does not know how many records follow.
            document["total"] = total;
            document["records"] = RawRecordsJson(records);
        } else {
            PrintRawRecords(records, total);
        }
    } else {
        const std::vector<std::string> records = TextRecords(input, path, header, shown);
        if (json) {
            document["records"] = records;
        } else {
            for (const auto& line : records) {
                std::cout << "  " << line << "\n";
            }
        }
    }
    if (json) {
        PrintJson(document);
    }
    return 0;
}

const Registration featuresRegistration{Command{
    "features show", "print a feature-tracking record's header and first records",
    "usage: tovcommon features show FILE [--count N] [--json]\n"
    "Prints the header of the feature-tracking record FILE and its first N records (5 by default) in\n"
    "decimal. Raw recordings are read back through the library's reconstruction.\n"
    "\noptions:\n"
    "  --count N   records to show (default 5)\n"
    "  --json      print the header and the records as one JSON object (see\n"
    "              " TOVCOMMON_TOOL_REFERENCE
    ")\n"
    "\nexample:\n"
    "  tovcommon features show features_0001.ciif --count 10\n",
    RunFeaturesShow}};

}  // namespace
}  // namespace TovCommonTool
