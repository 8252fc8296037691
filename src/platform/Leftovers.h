// Work files and folders that carry their creator's process id in their name, so that a later run can
// tell what a killed run left behind from what a running one still uses.
#pragma once

#include <string>

namespace TovCommon {

// "<prefix><pid>-": the start of a work name of this process. The caller appends a unique part made of
// letters and digits only (a mkdtemp "XXXXXX" or a counter).
std::string OwnedWorkPrefix(const std::string& prefix);

// True when the process does not exist any more (kill(pid, 0) fails with ESRCH). This process and
// pids that cannot be a process count as alive, so that nothing is removed on a doubt.
bool ProcessIsGone(long pid);

// Removes, in folder, every entry named "<prefix><pid>-<letters and digits>" whose process is gone and
// which belongs to the effective user. A folder goes with everything in it; links are removed, never
// followed. What cannot be removed stays, silently: this is housekeeping, never a reason to fail.
void RemoveLeftovers(const std::string& folder, const std::string& prefix);

// RemoveLeftovers for every kind of work name the library and its tool give: "calib-work-<pid>-*" (work
// folders in the temporary folder) and "*.new-<pid>-*", "*.merge-<pid>-*", "*.tmp-<pid>-*" (staging
// folders, merge folders and temporary files beside their targets).
void RemoveAllLeftovers(const std::string& folder);

}  // namespace TovCommon
