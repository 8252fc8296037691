// Where the shared temporary folder lies; COsUtilities::GetTempFolder also creates it.
#pragma once

#include <string>

namespace TovCommon {

// "$TOVARIX_PATH/Tovarix", or "/tmp/Tovarix" when TOVARIX_PATH is unset or empty. Creates nothing.
std::string TempFolderPath();

}  // namespace TovCommon
