// Register records as a table in hexadecimal.
#include "RegisterTable.h"

#include <TovCommon/IregFile.h>

#include <cstdio>

namespace TovCommonTool {

using TovCommon::CIregFile;
using TovCommon::CRegistersSet;
using Record = TovCommon::CRegistersSet::CRegisterData;

// The width counts digits without the prefix: Hex(26, 8) gives 0x0000001A. A value needing more
// digits is printed whole, and the buffer has room for widths up to 13.
std::string Hex(unsigned value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", width, value);
    return text;
}

std::string KindName(CRegistersSet::RegisterType kind) {
    const auto found = CIregFile::mRegisterTypeToDescription.find(kind);
    return found == CIregFile::mRegisterTypeToDescription.end() ? std::to_string(kind) : found->second;
}

// Fields that do not apply to a record's kind are shown as a dash, so each row has all twelve
// columns. The column widths in the header and in the row format must stay equal.
void PrintRecords(const std::vector<Record>& records) {
    std::printf("%-4s %-5s %-10s %-10s %-10s %-5s %-4s %-3s %-3s %-5s %-5s %s\n", "#", "KIND", "ADDRESS",
                "MASK", "DATA", "GROUP", "SIDE", "BUS", "DIR", "SLAVE", "ASIZE", "DSIZE");
    for (size_t index = 0; index < records.size(); ++index) {
        const Record& r = records[index];
        const bool isI2c = r.mRegisterType == CRegistersSet::eI2c;
        const bool isSensor = r.mRegisterType == CRegistersSet::eSen;
        const bool isWait = r.mRegisterType == CRegistersSet::eWait;
        // The temporary strings behind the c_str() calls live until the whole printf call ends, so
        // the pointers are valid while it prints. A wait record shows its data in decimal and has
        // no address; the group is printed in hexadecimal without a prefix.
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

// Kind and group are common to all records; the switch merges in the rest. Addresses, masks and
// data become strings, because JSON numbers have no hexadecimal form, while group and sizes stay
// numbers.
nlohmann::json RecordJson(const Record& r) {
    nlohmann::json record = {{"kind", KindName(r.mRegisterType)}, {"group", r.mGroup}};
    switch (r.mRegisterType) {
        case CRegistersSet::eWait:
            // The value the table shows under DATA is named time here.
            record["time"] = r.mData;
            break;
        case CRegistersSet::eSen:
            record.update({{"side", r.mLeftSensor ? "L" : "R"},
                           {"data_size", r.mDataSize},
                           {"address", Hex(r.mAddress, 8)},
                           {"data", Hex(r.mData, 8)}});
            break;
        case CRegistersSet::eI2c:
            record.update({{"bus", r.mI2cBus},
                           {"direction", r.mI2cWrite ? "W" : "R"},
                           {"slave", Hex(r.mI2cSlaveAddress, 2)},
                           {"address_size", r.mAddressSize},
                           {"address", Hex(r.mAddress, 8)},
                           {"data_size", r.mDataSize},
                           {"data", Hex(r.mData, 8)}});
            break;
        // Takes plain registers and also kinds without a case of their own, for which the table
        // prints a dash as mask but this object carries the mask.
        default:
            record.update(
                {{"address", Hex(r.mAddress, 8)}, {"mask", Hex(r.mMask, 8)}, {"data", Hex(r.mData, 8)}});
    }
    return record;
}

}  // namespace TovCommonTool
