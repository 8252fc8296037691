/*
 * Starts a program as a child process, waits for it to end and reports whether it started and how
 * it exited. The argument vector is built first, then the file actions that point standard input
 * and output at /dev/null, and only then is the child spawned. A failure before or at the spawn
 * returns the default result, with started false and exit status -1.
 */
#include "ArchiverProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// POSIX leaves declaring this to the program; it hands the caller's environment to the child.
extern char** environ;

namespace TovCommon {

namespace {

// posix_spawn's file actions, released on every path out.
class SpawnActions {
public:
    // mReady remembers whether the initialisation worked, as actions that were not initialised may
    // be neither extended nor destroyed.
    SpawnActions() { mReady = ::posix_spawn_file_actions_init(&mActions) == 0; }
    ~SpawnActions() {
        if (mReady) {
            ::posix_spawn_file_actions_destroy(&mActions);
        }
    }
    // A copy would destroy the same actions twice.
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    bool RedirectToNull(int descriptor, int flags) {
        return mReady &&
               ::posix_spawn_file_actions_addopen(&mActions, descriptor, "/dev/null", flags, 0) == 0;
    }
    const posix_spawn_file_actions_t* Get() const { return &mActions; }

private:
    posix_spawn_file_actions_t mActions{};
    bool mReady = false;
};

}  // namespace

ArchiverResult RunArchiver(const std::string& program, const std::vector<std::string>& arguments) {
    ArchiverResult result;
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        // The pointers lead into words, so words must be complete before this loop and outlive the
        // spawn.
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);

    SpawnActions actions;
    if (!actions.RedirectToNull(STDIN_FILENO, O_RDONLY) || !actions.RedirectToNull(STDOUT_FILENO, O_WRONLY)) {
        return result;
    }
    pid_t child = -1;
    // posix_spawn returns the error number itself, so the result is compared with 0 and errno is
    // not consulted.
    if (::posix_spawn(&child, program.c_str(), actions.Get(), nullptr, argv.data(), environ) != 0) {
        return result;
    }
    result.started = true;
    int status = 0;
    pid_t waited = -1;
    // A signal handled by the caller can interrupt the wait; without the retry the child would
    // stay unreaped and its status would be lost.
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // A child ended by a signal has no exit status and keeps the default of -1, so Succeeded is
    // false.
    if (waited == child && WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace TovCommon
