// Runs a program with an argument vector and collects what it writes to its standard error.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace TovCommon {

struct ProgramResult {
    bool started = false;  // the program could be started
    int exitStatus = -1;   // its exit status; -1 when it did not exit normally
    std::string errors;    // what it wrote to its standard error, at most MAX_ERROR_TEXT bytes
    bool Succeeded() const { return started && exitStatus == 0; }
};

// Enough for a program's complaints; the rest is read and dropped.
constexpr std::size_t MAX_ERROR_TEXT = 16384;

// Runs program (a path; PATH is not searched) with arguments and waits for it. No shell ever reads the
// arguments, so a name with blanks, quotes or ";" is just a name. Its standard input and output are
// /dev/null: it never waits for an answer (a password prompt, say) and its progress chatter stays out of
// the caller's output. Its standard error is collected, so that the caller decides whether it is worth
// showing (an archiver's failed first guess of the archive type is not).
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments);

// RunProgram for a program whose standard output is the answer (a listing, say): the output is handed
// to onOutput piece by piece as it arrives, so that the caller keeps only what it needs however much is
// written. Its standard error goes to /dev/null; `errors` stays empty.
ProgramResult RunProgramReadingOutput(
    const std::string& program, const std::vector<std::string>& arguments,
    const std::function<void(const char* data, std::size_t size)>& onOutput);

}  // namespace TovCommon
