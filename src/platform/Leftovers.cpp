// Removal of the work files and folders of killed runs.
#include "platform/Leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace TovCommon {

namespace {

// Work trees are a few levels deep; the cap keeps a hostile tree from exhausting the stack.
constexpr int MAX_DEPTH = 64;

// The names in the folder open as `folder`, without "." and ".."; the descriptor stays the caller's. They
// are read whole first, since the caller then removes entries from the folder.
std::vector<std::string> NamesIn(int folder) {
    std::vector<std::string> names;
    const int listed = ::dup(folder);
    if (listed < 0) {
        return names;
    }
    DIR* listing = ::fdopendir(listed);
    if (listing == nullptr) {
        ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

// Removes the entry name of the folder open as parent. Every step is relative to a descriptor opened
// with O_NOFOLLOW, so a link put in the tree is removed itself and nothing outside the tree is touched.
void RemoveEntryAt(int parent, const char* name, int depth) {
    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        ::unlinkat(parent, name, 0);
        return;
    }
    if (depth < MAX_DEPTH) {
        const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder >= 0) {
            for (const std::string& child : NamesIn(folder)) {
                RemoveEntryAt(folder, child.c_str(), depth + 1);
            }
            ::close(folder);
        }
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// The pid of "<pid>-<letters and digits>", or 0 when rest has another form.
long OwnerPid(const std::string& rest) {
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() || dash > 9) {
        return 0;
    }
    for (size_t i = 0; i < rest.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(rest[i])) != 0;
        const bool alnum = std::isalnum(static_cast<unsigned char>(rest[i])) != 0;
        if ((i < dash && !digit) || (i > dash && !alnum)) {
            return 0;
        }
    }
    return std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
}

}  // namespace

std::string OwnedWorkPrefix(const std::string& prefix) { return prefix + std::to_string(::getpid()) + "-"; }

bool ProcessIsGone(long pid) {
    return pid > 0 && pid != static_cast<long>(::getpid()) && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
           errno == ESRCH;
}

namespace {

// Where in name the "<pid>-<letters and digits>" part of a work name begins, or npos.
size_t WorkNameRest(const std::string& name) {
    static const char* const MARKERS[] = {"calib-work-", ".new-", ".merge-", ".tmp-"};
    for (const char* marker : MARKERS) {
        const size_t at = name.rfind(marker);
        if (at != std::string::npos) {
            const size_t rest = at + std::char_traits<char>::length(marker);
            if (OwnerPid(name.substr(rest)) > 0) {
                return rest;
            }
        }
    }
    return std::string::npos;
}

// Removes the entries of folder for which restOf gives where their "<pid>-..." part begins (npos: not a
// work name) that belong to the effective user and whose process is gone.
template <typename RestOf>
void RemoveAbandoned(const std::string& folder, RestOf restOf) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return;
    }
    std::vector<std::string> abandoned;
    for (const std::string& name : NamesIn(descriptor)) {
        const size_t rest = restOf(name);
        if (rest == std::string::npos) {
            continue;
        }
        struct stat status {};
        if (::fstatat(descriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            status.st_uid == ::geteuid() && ProcessIsGone(OwnerPid(name.substr(rest)))) {
            abandoned.push_back(name);
        }
    }
    for (const std::string& name : abandoned) {
        RemoveEntryAt(descriptor, name.c_str(), 0);
    }
    ::close(descriptor);
}

}  // namespace

void RemoveLeftovers(const std::string& folder, const std::string& prefix) {
    RemoveAbandoned(folder, [&prefix](const std::string& name) {
        const bool named = name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
        return named ? prefix.size() : std::string::npos;
    });
}

void RemoveAllLeftovers(const std::string& folder) { RemoveAbandoned(folder, WorkNameRest); }

}  // namespace TovCommon
