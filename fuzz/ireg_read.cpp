// Reads arbitrary bytes as an IREG register script; what reads without error must write and read
// back to the same records and metadata.
#include <TovCommon/IregFile.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "FuzzTempFolder.h"

namespace {

using Record = TovCommon::CRegistersSet::CRegisterData;
using SizePair = std::pair<unsigned, unsigned>;

// One script as read from a file: its records and the metadata that come with them, kept together
// so that the input and its written copy can be compared field by field.
struct Script {
    std::vector<Record> records;
    SizePair video{0, 0}, depth{0, 0}, webcam{0, 0};
    unsigned imageFormat = 0, shiftY = 0;
    std::string configurator;

    // Both reads go through here, so input and copy are parsed with the same flags;
    // KEEP_LINE_GROUP also matches the Write call, as the groups are compared afterwards.
    int Read(const std::string& file) {
        return TovCommon::CIregFile::Read(records, file, video, depth, webcam, imageFormat, shiftY,
                                          configurator, false, TovCommon::CIregFile::KEEP_LINE_GROUP);
    }
};

// The written form keeps every field except the group of a wait.
bool SameRecord(const Record& a, const Record& b) {
    // Two waits that differ only in their group, say 3 and 0, match; two records of another type
    // with those groups do not. Testing a's type alone is enough, since the types were already
    // found equal.
    return a.mRegisterType == b.mRegisterType && a.mAddress == b.mAddress && a.mData == b.mData &&
           (a.mGroup == b.mGroup || a.mRegisterType == TovCommon::CRegistersSet::eWait) &&
           a.mMask == b.mMask && a.mDataSize == b.mDataSize && a.mLeftSensor == b.mLeftSensor &&
           a.mI2cBus == b.mI2cBus && a.mI2cWrite == b.mI2cWrite && a.mI2cSlaveAddress == b.mI2cSlaveAddress &&
           a.mAddressSize == b.mAddressSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzTempFolder temp;
    const std::string input = (temp.path / "input.ireg").string();
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    Script script;
    try {
        // Only this first read may throw. The second one stands outside the try, so an exception
        // on text that Write produced ends the run as a failure.
        script.Read(input);
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
    }
    const std::string output = (temp.path / "output.ireg").string();
    if (TovCommon::CIregFile::Write(script.records, output, script.video, script.depth, script.imageFormat,
                                    script.shiftY, TovCommon::CIregFile::KEEP_LINE_GROUP) != 0) {
        std::abort();
    }
    Script again;
    again.Read(output);
    // The record counts are compared before the loop indexes both vectors with the same i. The
    // webcam size and configurator are left out because Write is not given them.
    if (again.records.size() != script.records.size() || again.video != script.video ||
        again.depth != script.depth || again.imageFormat != script.imageFormat ||
        again.shiftY != script.shiftY) {
        std::abort();
    }
    for (size_t i = 0; i < script.records.size(); ++i) {
        if (!SameRecord(script.records[i], again.records[i])) {
            std::abort();
        }
    }
    return 0;
}
