// RunProgram: posix_spawn with a pipe for each of the standard output and error, then a wait for the exit
// status.
#include "platform/ProgramRunner.h"

#include <boost/filesystem/path.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/PosixIo.h"

extern char** environ;

namespace TovCommon {

namespace {

// posix_spawn's file actions, released on every path out.
class SpawnActions {
public:
    SpawnActions() { mReady = ::posix_spawn_file_actions_init(&mActions) == 0; }
    ~SpawnActions() {
        if (mReady) {
            ::posix_spawn_file_actions_destroy(&mActions);
        }
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    bool RedirectToNull(int descriptor, int flags) {
        return mReady &&
               ::posix_spawn_file_actions_addopen(&mActions, descriptor, "/dev/null", flags, 0) == 0;
    }
    bool Duplicate(int from, int to) {
        return mReady && ::posix_spawn_file_actions_adddup2(&mActions, from, to) == 0;
    }
    const posix_spawn_file_actions_t* Get() const { return &mActions; }

private:
    posix_spawn_file_actions_t mActions{};
    bool mReady = false;
};

// Both ends of a pipe, closed on every path out.
class Pipe {
public:
    Pipe() { mReady = ::pipe2(mEnds, O_CLOEXEC) == 0; }
    ~Pipe() {
        CloseWriteEnd();
        if (mReady) {
            ::close(mEnds[0]);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool Ready() const { return mReady; }
    int ReadEnd() const { return mEnds[0]; }
    int WriteEnd() const { return mEnds[1]; }
    void CloseWriteEnd() {
        if (mReady && mEnds[1] >= 0) {
            ::close(mEnds[1]);
            mEnds[1] = -1;
        }
    }

private:
    int mEnds[2] = {-1, -1};
    bool mReady = false;
};

using OnOutput = std::function<void(const char*, std::size_t)>;

void AppendBounded(std::string& text, const char* data, std::size_t size) {
    text.append(data, std::min(size, MAX_CAPTURED_TEXT - text.size()));
}

// Reads the child's standard output and error until both writers are gone, serving whichever pipe has
// data: reading on keeps the child from blocking on a full pipe, and neither stream waits behind the
// other.
void Collect(int outputEnd, int errorEnd, const OnOutput* onOutput, ProgramResult& result) {
    pollfd ends[2] = {{outputEnd, POLLIN, 0}, {errorEnd, POLLIN, 0}};
    std::string* const texts[2] = {&result.output, &result.errors};
    char buffer[4096];
    for (int open = 2; open > 0;) {
        if (PosixIo::RetryOnInterrupt([&] { return ::poll(ends, 2, -1); }) < 0) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (ends[i].fd < 0 || ends[i].revents == 0) {
                continue;
            }
            const ssize_t count =
                PosixIo::RetryOnInterrupt([&] { return ::read(ends[i].fd, buffer, sizeof buffer); });
            if (count <= 0) {
                ends[i].fd = -1;  // poll passes over it from now on
                --open;
                continue;
            }
            if (i == 0 && onOutput != nullptr) {
                (*onOutput)(buffer, static_cast<std::size_t>(count));
            }
            AppendBounded(*texts[i], buffer, static_cast<std::size_t>(count));
        }
    }
}

// Starts the child with /dev/null as its standard input and the two pipes as its standard output and
// error, and collects both; false when it could not be started.
bool StartAndCollect(const std::string& program, std::vector<char*>& argv, const OnOutput* onOutput,
                     pid_t& child, ProgramResult& result) {
    Pipe output;
    Pipe errors;
    SpawnActions actions;
    if (!output.Ready() || !errors.Ready() || !actions.RedirectToNull(STDIN_FILENO, O_RDONLY) ||
        !actions.Duplicate(output.WriteEnd(), STDOUT_FILENO) ||
        !actions.Duplicate(errors.WriteEnd(), STDERR_FILENO)) {
        return false;
    }
    if (::posix_spawn(&child, program.c_str(), actions.Get(), nullptr, argv.data(), environ) != 0) {
        return false;
    }
    output.CloseWriteEnd();
    errors.CloseWriteEnd();
    Collect(output.ReadEnd(), errors.ReadEnd(), onOutput, result);
    // The read ends close on the way out: a child still writing after a failed poll gets EPIPE rather
    // than waiting for ever on a full pipe.
    return true;
}

ProgramResult Run(const std::string& program, const std::vector<std::string>& arguments,
                  const OnOutput* onOutput) {
    ProgramResult result;
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);

    pid_t child = -1;
    if (!StartAndCollect(program, argv, onOutput, child, result)) {
        return result;
    }
    result.started = true;
    int status = 0;
    const pid_t waited = PosixIo::RetryOnInterrupt([&] { return ::waitpid(child, &status, 0); });
    if (waited == child && WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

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

// ForeignControl for every entry from the root down to the absolute path; the program and its own
// folder never pass as sticky. Entries that cannot be examined end the walk without a problem.
std::string ChainProblem(const boost::filesystem::path& program) {
    std::vector<boost::filesystem::path> entries;
    boost::filesystem::path prefix;
    for (const boost::filesystem::path& part : program) {
        prefix /= part;
        entries.push_back(prefix);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        struct stat status {};
        if (::lstat(entries[i].c_str(), &status) != 0) {
            return {};
        }
        const bool programOrItsFolder = i + 2 >= entries.size();
        std::string problem = ForeignControl(entries[i].string(), status, !programOrItsFolder);
        if (!problem.empty()) {
            return problem;
        }
    }
    return {};
}

}  // namespace

std::string ProgramTrustProblem(const std::string& program) {
    boost::filesystem::path given(program);
    if (given.is_relative()) {
        const std::unique_ptr<char, decltype(&std::free)> folder(::getcwd(nullptr, 0), &std::free);
        if (!folder) {
            return {};
        }
        given = boost::filesystem::path(folder.get()) / given;
    }
    std::string problem = ChainProblem(given);
    if (problem.empty()) {
        const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(given.c_str(), nullptr),
                                                                   &std::free);
        if (resolved && given != resolved.get()) {
            problem = ChainProblem(resolved.get());
        }
    }
    if (problem.empty()) {
        return {};
    }
    return problem +
           ": another user could change what runs; let only root or the running user own it and "
           "write to it (chown root, chmod go-w)";
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    return Run(program, arguments, nullptr);
}

ProgramResult RunProgramReadingOutput(const std::string& program, const std::vector<std::string>& arguments,
                                      const OnOutput& onOutput) {
    return Run(program, arguments, &onOutput);
}

}  // namespace TovCommon
