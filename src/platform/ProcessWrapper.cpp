// CProcessWrapper: commands run through the shell with their output collected line by line, and syscommand.
#include <TovCommon/Logger.h>
#include <TovCommon/OsUtilities.h>
#include <TovCommon/ProcessWrapper.h>

#include <chrono>
#include <cstdio>

#include "logging/LibraryLog.h"

namespace {

// Single quotes make the shell take every character literally; a quote inside becomes '\''.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // A backslash is literal inside single quotes, so this ends the quoted part, adds an
            // escaped quote and opens a new part: it's comes out as 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// "e": the pipe is not inherited by commands other threads start meanwhile, which would otherwise
// keep it open and delay the end of this command's output.
FILE* OpenPipe(const std::string& commandLine) { return ::popen(commandLine.c_str(), "re"); }

}  // namespace

namespace TovCommon {

int CProcessWrapper::RunProcess(const std::string& executable, const std::string& arguments, bool flag) {
    if (!COsUtilities::FileExists(executable)) {
        Log("[Process] Cannot find executable: " + executable, CLogger::eError);
        return RESULT_NO_EXECUTABLE;
    }
    // Only the path is quoted. arguments joins the command line as written, so the shell splits it
    // and one string can carry several words.
    return RunCommand(ShellQuoted(executable) + " " + arguments, flag, false);
}

int CProcessWrapper::RunScript(const std::string& interpreter, const std::string& script,
                               const std::string& arguments, bool flag) {
    if (!COsUtilities::FileExists(interpreter)) {
        Log("[Process] Cannot find interpreter: " + interpreter, CLogger::eError);
        return RESULT_NO_INTERPRETER;
    }
    if (!COsUtilities::FileExists(script)) {
        Log("[Process] Cannot find script: " + script, CLogger::eError);
        return RESULT_NO_SCRIPT;
    }
    return RunCommand(ShellQuoted(interpreter) + " " + ShellQuoted(script) + " " + arguments, flag, false);
}

int CProcessWrapper::RunCommand(const std::string& commandLine, bool flag, bool /*secondFlag*/) {
    Log("[Process] Running external process: " + commandLine, CLogger::eInfo);
    // RunProcess_popen only appends, so without this the lines of the previous command would
    // precede the new ones.
    mOutput.clear();
    const auto start = std::chrono::system_clock::now();
    const int result = RunProcess_popen(commandLine, flag);
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - start)
            .count();
    const float seconds = static_cast<float>(nanoseconds) / 1000000000.0F;
    char elapsed[64];
    std::snprintf(elapsed, sizeof(elapsed), "%.2f", static_cast<double>(seconds));
    Log("[Process] -- Finished with code " + std::to_string(mExitStatus) + ", elappsed time " + elapsed +
            " seconds",
        CLogger::eInfo);
    return result;
}

// Reads until the pipe reports its end, then waits for the command. Standard error is not
// collected: it goes where this process's own goes, unless the command line redirects it.
int CProcessWrapper::RunProcess_popen(const std::string& commandLine, bool /*flag*/) {
    FILE* pipe = OpenPipe(commandLine);
    if (pipe == nullptr) {
        Log("[Process] Cannot run external process, popen() failed", CLogger::eError);
        return RESULT_PIPE_FAILED;
    }
    // Room for MAX_PIECE_LENGTH characters and the terminating zero. A longer line arrives in
    // several pieces, each its own entry in mOutput.
    char piece[MAX_PIECE_LENGTH + 1];
    while (std::fgets(piece, sizeof(piece), pipe) != nullptr) {
        std::string line(piece);
        Log("[External] " + line, CLogger::eInfo);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        mOutput.push_back(std::move(line));
    }
    // pclose gives the wait status, not the plain exit code: on Linux a command ending with exit 3
    // leaves 768 here. Zero still means success; anything else, pclose's own -1 included, becomes
    // RESULT_FAILED.
    mExitStatus = ::pclose(pipe);
    Log("[Process] -- Finished with code " + std::to_string(mExitStatus), CLogger::eInfo);
    return mExitStatus != 0 ? RESULT_FAILED : RESULT_OK;
}

}  // namespace TovCommon

// Returns true once the pipe could be opened, whatever the command's exit status. firstLine keeps
// its line feed, holds at most 4095 characters and is left unchanged when the command prints
// nothing.
bool syscommand(std::string commandLine, std::string& firstLine) {
    FILE* pipe = OpenPipe(commandLine);
    if (pipe == nullptr) {
        std::fputs("Can not open file\n", stdout);
        std::fflush(stdout);
        return false;
    }
    char line[4096];
    if (std::fgets(line, sizeof(line), pipe) != nullptr) {
        firstLine = line;
    }
    ::pclose(pipe);
    return true;
}
