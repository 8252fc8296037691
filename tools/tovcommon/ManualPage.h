// The manual page's reference of every command, written from the same texts as each command's --help.
#pragma once

#include <ostream>

namespace TovCommonTool {

// Writes a help2man include file with a COMMANDS section: for each registered command its synopsis,
// description, options (one tagged paragraph each) and example, in roff.
void WriteManualCommands(std::ostream& out);

}  // namespace TovCommonTool
