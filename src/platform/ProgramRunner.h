// Runs a program with an argument vector and collects what it writes to its standard output and error.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace TovCommon {

// Enough for a program's complaints and its account of what it did; the rest is read and dropped, so
// that a chatty program (an archiver listing a hostile archive, say) cannot make the caller hold it all.
constexpr std::size_t MAX_CAPTURED_TEXT = 65536;

struct ProgramResult {
    bool started = false;  // the program could be started
    int exitStatus = -1;   // its exit status; -1 when it did not exit normally
    std::string output;    // what it wrote to its standard output, at most MAX_CAPTURED_TEXT bytes
    std::string errors;    // what it wrote to its standard error, at most MAX_CAPTURED_TEXT bytes
    bool Succeeded() const { return started && exitStatus == 0; }
};

// Runs program (a path; PATH is not searched) with arguments and waits for it. No shell ever reads the
// arguments, so a name with blanks, quotes or ";" is just a name. Its standard input is /dev/null: it
// never waits for an answer (a password prompt, say). Its standard output and error are collected, so
// that the caller decides whether they are worth showing (an archiver's failed first guess of the
// archive type is not), and never reach the caller's own streams.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments);

// RunProgram for a program whose standard output is the answer (a listing, say): the output is also
// handed to onOutput piece by piece as it arrives, all of it, so that the caller keeps only what it
// needs however much is written.
ProgramResult RunProgramReadingOutput(
    const std::string& program, const std::vector<std::string>& arguments,
    const std::function<void(const char* data, std::size_t size)>& onOutput);

}  // namespace TovCommon
