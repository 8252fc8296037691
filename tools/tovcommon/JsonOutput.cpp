// The --json output of the inspection commands.
#include "JsonOutput.h"

#include <iostream>

namespace TovCommonTool {

void PrintJson(const nlohmann::json& document) { PrintJson(document, std::cout); }

void PrintJson(const nlohmann::json& document, std::ostream& stream) {
    stream << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace TovCommonTool
