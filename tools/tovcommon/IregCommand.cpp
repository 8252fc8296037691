// tovcommon ireg show|check: register scripts read the way a device reads them, as a table.
#include <TovCommon/IregFile.h>
#include <TovCommon/RegistersSet.h>

#include <cstdio>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "Command.h"

namespace TovCommonTool {
namespace {

using TovCommon::CIregFile;
using TovCommon::CRegistersSet;
using Record = TovCommon::CRegistersSet::CRegisterData;
using SizePair = std::pair<unsigned, unsigned>;

// Marks a metadata value the script did not set.
const unsigned UNSET = std::numeric_limits<unsigned>::max();

struct Script {
    std::vector<Record> records;
    SizePair video{UNSET, UNSET};
    SizePair depth{UNSET, UNSET};
    SizePair webcam{UNSET, UNSET};
    unsigned imageFormat = UNSET;
    unsigned shiftY = UNSET;
    std::string configurator;
};

// Reads a whole script; a script that cannot be opened or has a bad line is a Failure naming it.
Script ReadScript(const std::string& file) {
    Script script;
    int status = 0;
    try {
        status = CIregFile::Read(script.records, file, script.video, script.depth, script.webcam,
                                 script.imageFormat, script.shiftY, script.configurator, false,
                                 CIregFile::KEEP_LINE_GROUP);
    } catch (const std::exception& error) {
        throw Failure(error.what());
    }
    if (status != 0) {
        throw Failure("cannot open IREG file " + file);
    }
    return script;
}

std::string Hex(unsigned value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", width, value);
    return text;
}

std::string KindName(CRegistersSet::RegisterType kind) {
    const auto found = CIregFile::mRegisterTypeToDescription.find(kind);
    return found == CIregFile::mRegisterTypeToDescription.end() ? std::to_string(kind) : found->second;
}

std::string SizeText(const SizePair& size) {
    return size.first == UNSET ? "(not set)"
                               : std::to_string(size.first) + " x " + std::to_string(size.second);
}

std::string NumberText(unsigned value) { return value == UNSET ? "(not set)" : std::to_string(value); }

void PrintRecords(const std::vector<Record>& records) {
    std::printf("%-4s %-5s %-10s %-10s %-10s %-5s %-4s %-3s %-3s %-5s %-5s %s\n", "#", "KIND", "ADDRESS",
                "MASK", "DATA", "GROUP", "SIDE", "BUS", "DIR", "SLAVE", "ASIZE", "DSIZE");
    for (size_t index = 0; index < records.size(); ++index) {
        const Record& r = records[index];
        const bool isI2c = r.mRegisterType == CRegistersSet::eI2c;
        const bool isSensor = r.mRegisterType == CRegistersSet::eSen;
        const bool isWait = r.mRegisterType == CRegistersSet::eWait;
        std::printf("%-4zu %-5s %-10s %-10s %-10s %-5X %-4s %-3s %-3s %-5s %-5s %s\n", index + 1,
                    KindName(r.mRegisterType).c_str(), isWait ? "-" : Hex(r.mAddress, 8).c_str(),
                    r.mRegisterType == CRegistersSet::eReg ? Hex(r.mMask, 8).c_str() : "-",
                    isWait ? std::to_string(r.mData).c_str() : Hex(r.mData, 8).c_str(), r.mGroup,
                    isSensor ? (r.mLeftSensor ? "L" : "R") : "-",
                    isI2c ? std::to_string(r.mI2cBus).c_str() : "-", isI2c ? (r.mI2cWrite ? "W" : "R") : "-",
                    isI2c ? Hex(r.mI2cSlaveAddress, 2).c_str() : "-",
                    isI2c ? std::to_string(r.mAddressSize).c_str() : "-",
                    isI2c || isSensor ? std::to_string(r.mDataSize).c_str() : "-");
    }
}

int RunIregShow(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({}, 1, 1);
    const Script script = ReadScript(arguments.Positional(0, "FILE"));
    PrintRecords(script.records);
    std::cout << "\nvideo size:   " << SizeText(script.video) << '\n'
              << "depth size:   " << SizeText(script.depth) << '\n'
              << "webcam size:  " << SizeText(script.webcam) << '\n'
              << "image format: " << NumberText(script.imageFormat) << '\n'
              << "shift y:      " << NumberText(script.shiftY) << '\n'
              << "configurator: " << (script.configurator.empty() ? "(not set)" : script.configurator)
              << '\n';
    return 0;
}

int RunIregCheck(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({}, 1, 1);
    const std::string& file = arguments.Positional(0, "FILE");
    const Script script = ReadScript(file);
    if (script.records.empty() && script.video.first == UNSET && script.depth.first == UNSET) {
        throw Failure("IREG file " + file + " holds no register operation and no metadata");
    }
    std::cout << file << ": " << script.records.size() << " records, no problem found\n";
    return 0;
}

const Registration iregShow{
    Command{"ireg show", "show the records and metadata of an IREG register script",
            "usage: tovcommon ireg show FILE\n"
            "Reads the register script FILE and prints its records as a table (kind, address, mask, data,\n"
            "group, sensor side and the I2C fields) followed by its metadata.\n",
            RunIregShow}};

const Registration iregCheck{
    Command{"ireg check", "check an IREG register script and report its first problem",
            "usage: tovcommon ireg check FILE\n"
            "Reads the register script FILE; reports the first bad line with its number (exit 2) or the\n"
            "number of records.\n",
            RunIregCheck}};

}  // namespace
}  // namespace TovCommonTool
