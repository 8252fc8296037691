// RunProgram: posix_spawn with a pipe for each of the standard output and error, then a wait for the exit
// status.
#include "platform/ProgramRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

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

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    return Run(program, arguments, nullptr);
}

ProgramResult RunProgramReadingOutput(const std::string& program, const std::vector<std::string>& arguments,
                                      const OnOutput& onOutput) {
    return Run(program, arguments, &onOutput);
}

}  // namespace TovCommon
