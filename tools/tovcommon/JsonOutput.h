// The --json output of the inspection commands: one document on standard output.
#pragma once

#include <nlohmann/json.hpp>

#include <iosfwd>

namespace TovCommonTool {

// Prints the document indented by two spaces. Texts taken from files need not be UTF-8: bytes that are
// not are replaced by U+FFFD rather than failing the whole output.
void PrintJson(const nlohmann::json& document);
// The same on stream: a command whose own output goes to standard output reports on standard error.
void PrintJson(const nlohmann::json& document, std::ostream& stream);

}  // namespace TovCommonTool
