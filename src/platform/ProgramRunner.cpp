// RunProgram: posix_spawn with a pipe for the standard error, then a wait for the exit status.
#include "platform/ProgramRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Reads until the writer is gone, keeping at most MAX_ERROR_TEXT bytes. Reading on keeps the child
// from blocking on a full pipe.
std::string Drain(int descriptor) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count =
            PosixIo::RetryOnInterrupt([&] { return ::read(descriptor, buffer, sizeof buffer); });
        if (count <= 0) {
            return text;
        }
        const size_t room = MAX_ERROR_TEXT - text.size();
        text.append(buffer, static_cast<size_t>(count) < room ? static_cast<size_t>(count) : room);
    }
}

// Reads until the writer is gone, handing every piece to onOutput.
void Stream(int descriptor, const std::function<void(const char*, std::size_t)>& onOutput) {
    char buffer[4096];
    for (;;) {
        const ssize_t count =
            PosixIo::RetryOnInterrupt([&] { return ::read(descriptor, buffer, sizeof buffer); });
        if (count <= 0) {
            return;
        }
        onOutput(buffer, static_cast<std::size_t>(count));
    }
}

// The child reads /dev/null, writes its standard output to /dev/null or to the pipe (onOutput given),
// and its standard error to the pipe or to /dev/null.
ProgramResult Run(const std::string& program, const std::vector<std::string>& arguments,
                  const std::function<void(const char*, std::size_t)>* onOutput) {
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

    Pipe collected;
    SpawnActions actions;
    const int piped = onOutput != nullptr ? STDOUT_FILENO : STDERR_FILENO;
    const int silenced = onOutput != nullptr ? STDERR_FILENO : STDOUT_FILENO;
    if (!collected.Ready() || !actions.RedirectToNull(STDIN_FILENO, O_RDONLY) ||
        !actions.RedirectToNull(silenced, O_WRONLY) || !actions.Duplicate(collected.WriteEnd(), piped)) {
        return result;
    }
    pid_t child = -1;
    if (::posix_spawn(&child, program.c_str(), actions.Get(), nullptr, argv.data(), environ) != 0) {
        return result;
    }
    result.started = true;
    collected.CloseWriteEnd();
    if (onOutput != nullptr) {
        Stream(collected.ReadEnd(), *onOutput);
    } else {
        result.errors = Drain(collected.ReadEnd());
    }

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
                                      const std::function<void(const char*, std::size_t)>& onOutput) {
    return Run(program, arguments, &onOutput);
}

}  // namespace TovCommon
