// Whether anybody but root and the running user could change what a path leads to: a program the
// library runs, or a shared folder it works in.
#pragma once

#include <string>

namespace TovCommon {

// Empty when nobody but root and the running user can change what runs as program; otherwise one line
// that names the file or folder another user controls and how to fix it. Another user controls an entry
// that he owns, and a file or folder that its group or everybody may write to. Checked are the program
// and every folder above it, both along the path as given and along the one its links resolve to. A
// folder above the program's own may be writable by everybody when it is sticky (as /tmp is): its entries
// can then only be replaced by their owners, who are checked in turn. A program that cannot be examined
// (missing, say) gives empty: running it fails on its own.
std::string ProgramTrustProblem(const std::string& program);

// The same for a folder that several users share and work in (the temporary folder): it and every folder
// above it belong to root or the running user, and each that others may write to is sticky, so that what
// the running user creates in it stays his. A folder that cannot be examined gives empty.
std::string SharedFolderTrustProblem(const std::string& folder);

}  // namespace TovCommon
