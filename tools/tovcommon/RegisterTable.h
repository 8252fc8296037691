// Register records shown the same way by every command that prints them: addresses, masks and data
// in hexadecimal.
#pragma once

#include <TovCommon/RegistersSet.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace TovCommonTool {

// "0x" and at least width upper-case hexadecimal digits.
std::string Hex(unsigned value, int width);

// "REG", "SEN", "WAIT", "I2C", or the kind's number for others.
std::string KindName(TovCommon::CRegistersSet::RegisterType kind);

// One line per record under a header: kind, address, mask, data, group, sensor side and I2C fields.
void PrintRecords(const std::vector<TovCommon::CRegistersSet::CRegisterData>& records);

// One record as a JSON object: its kind and group, and the fields of its kind as the table shows them.
nlohmann::json RecordJson(const TovCommon::CRegistersSet::CRegisterData& record);

}  // namespace TovCommonTool
