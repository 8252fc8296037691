// Where the shared temporary folder lies; COsUtilities::GetTempFolder also creates it.
#pragma once

#include <string>

namespace TovCommon {

// "$TOVARIX_PATH/Tovarix", or "/tmp/Tovarix" when TOVARIX_PATH is unset or empty. Creates nothing.
std::string TempFolderPath();

// Creates the temporary folder when missing and tells, in one line, why it cannot be used: it cannot be
// created, or another user could replace what is made in it (see SharedFolderTrustProblem). Empty when
// the folder is ready. COsUtilities::GetTempFolder gives the folder only then.
std::string TempFolderProblem();

}  // namespace TovCommon
