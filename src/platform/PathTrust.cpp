// Who may change a path: owners and write permissions of every entry from the root down.
#include "platform/PathTrust.h"

#include <boost/filesystem/path.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace TovCommon {

namespace {

// Why someone other than root and the running user can change the entry at path, or empty. A link's own
// mode is never used: who may replace a link is decided by its folder and its owner.
std::string ForeignControl(const std::string& path, const struct stat& status, bool stickyFolderWillDo) {
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        return path + " belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    }
    const mode_t writableByOthers = S_IWGRP | S_IWOTH;
    if (S_ISLNK(status.st_mode) || (status.st_mode & writableByOthers) == 0) {
        return {};
    }
    if (stickyFolderWillDo && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0) {
        return {};
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return path + " may be written by " + ((status.st_mode & S_IWOTH) != 0 ? "every user" : "its group") +
           " (mode " + mode + ")";
}

// ForeignControl for every entry from the root down to the absolute path; the last `strictEntries`
// entries never pass as sticky. Entries that cannot be examined end the walk without a problem.
std::string ChainProblem(const boost::filesystem::path& path, std::size_t strictEntries) {
    std::vector<boost::filesystem::path> entries;
    boost::filesystem::path prefix;
    for (const boost::filesystem::path& part : path) {
        prefix /= part;
        entries.push_back(prefix);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        struct stat status {};
        if (::lstat(entries[i].c_str(), &status) != 0) {
            return {};
        }
        const bool strict = i + strictEntries >= entries.size();
        std::string problem = ForeignControl(entries[i].string(), status, !strict);
        if (!problem.empty()) {
            return problem;
        }
    }
    return {};
}

// ChainProblem along the path as given (made absolute) and, when links make it lead elsewhere, along
// the path they resolve to.
std::string PathProblem(const std::string& given, std::size_t strictEntries) {
    boost::filesystem::path path(given);
    if (path.is_relative()) {
        const std::unique_ptr<char, decltype(&std::free)> folder(::getcwd(nullptr, 0), &std::free);
        if (!folder) {
            return {};
        }
        path = boost::filesystem::path(folder.get()) / path;
    }
    std::string problem = ChainProblem(path, strictEntries);
    if (problem.empty()) {
        const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                                   &std::free);
        if (resolved && path != resolved.get()) {
            problem = ChainProblem(resolved.get(), strictEntries);
        }
    }
    return problem;
}

}  // namespace

std::string ProgramTrustProblem(const std::string& program) {
    // The program and its own folder: a sticky folder would still let its owner swap the program.
    const std::string problem = PathProblem(program, 2);
    if (problem.empty()) {
        return {};
    }
    return problem +
           ": another user could change what runs; let only root or the running user own it and "
           "write to it (chown root, chmod go-w)";
}

std::string SharedFolderTrustProblem(const std::string& folder) {
    const std::string problem = PathProblem(folder, 0);
    if (problem.empty()) {
        return {};
    }
    return problem +
           ": another user could replace what is created in it; let only root or the running user own it "
           "and make it sticky if others write to it (chown root, chmod +t), or set TOVARIX_PATH to a "
           "folder of your own";
}

}  // namespace TovCommon
