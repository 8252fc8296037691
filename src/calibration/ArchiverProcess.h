// Runs the external archiver as a child process with an argument vector: no shell ever reads the paths,
// so a name with blanks, quotes or ";" is just a name.
#pragma once

#include <string>
#include <vector>

namespace TovCommon {

struct ArchiverResult {
    bool started = false;  // the program could be started
    int exitStatus = -1;   // its exit status; -1 when it did not exit normally
    bool Succeeded() const { return started && exitStatus == 0; }
};

// Runs program (a path; PATH is not searched) with arguments and waits for it. Its standard input and
// output are /dev/null (it never waits for an answer, e.g. a password prompt, and its progress chatter
// stays out of the caller's output); its standard error is the caller's.
ArchiverResult RunArchiver(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace TovCommon
