// Register scripts read whole, as `ireg show` and `ireg check` show them and `regs load` checks them:
// the records and every metadata value, with a value the script does not set told apart.
#pragma once

#include <TovCommon/RegistersSet.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace TovCommonTool {

// Marks a metadata value the script did not set.
constexpr unsigned UNSET = std::numeric_limits<unsigned>::max();

struct Script {
    std::vector<TovCommon::CRegistersSet::CRegisterData> records;
    std::pair<unsigned, unsigned> video{UNSET, UNSET};
    std::pair<unsigned, unsigned> depth{UNSET, UNSET};
    std::pair<unsigned, unsigned> webcam{UNSET, UNSET};
    unsigned imageFormat = UNSET;
    unsigned shiftY = UNSET;
    std::string configurator;
};

// Reads a whole script the way a device reads it; a script that cannot be opened or has a bad number
// is a Failure naming it.
Script ReadScript(const std::string& file);

// A Failure naming the file when the script holds no register operation and neither output size: a
// device given it would run with nothing configured.
void RequireContent(const Script& script, const std::string& file);

}  // namespace TovCommonTool
