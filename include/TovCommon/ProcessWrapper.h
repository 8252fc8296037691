// Runs external programs, scripts and command lines through the shell, capturing their standard
// output line by line and logging their progress (prefix "Common").
#pragma once

#include <TovCommon/Export.h>

#include <string>
#include <vector>

namespace TovCommon {

// One object serves one run at a time; separate objects may run commands in parallel. Every run
// blocks until the command has ended.
class TOVCOMMON_API CProcessWrapper {
public:
    // Result codes of the run operations.
    static constexpr int RESULT_OK = 0;
    static constexpr int RESULT_PIPE_FAILED = 4;
    static constexpr int RESULT_NO_INTERPRETER = 6;
    static constexpr int RESULT_NO_SCRIPT = 7;
    static constexpr int RESULT_NO_EXECUTABLE = 9;
    static constexpr int RESULT_FAILED = 10;
    // Output is read in pieces of at most this many characters; a longer line gives several entries.
    static constexpr int MAX_PIECE_LENGTH = 126;

    // Runs the executable (quoted, so no character of its path reaches the shell as syntax) followed
    // by one blank and the arguments, which the shell does interpret. 9 when nothing exists at the
    // path; otherwise as RunCommand. The flag has no effect.
    int RunProcess(const std::string& executable, const std::string& arguments, bool flag = false);
    // Runs the interpreter with the script (both quoted) and the arguments (shell text). 6 when the
    // interpreter does not exist, 7 when the script does not; otherwise as RunCommand.
    int RunScript(const std::string& interpreter, const std::string& script, const std::string& arguments,
                  bool flag = false);
    // Runs a complete shell command line, logging it, the output and the finish with the elapsed time.
    // 0 when it exited with status 0, 10 for any other status, 4 when it could not be started. The
    // flags have no effect.
    int RunCommand(const std::string& commandLine, bool flag = false, bool secondFlag = false);
    // RunCommand without its own log lines and timing: runs, captures and logs the output.
    int RunProcess_popen(const std::string& commandLine, bool flag = false);

    // The lines the last command printed, without their line ends (cleared by RunCommand).
    const std::vector<std::string>& GetOutput() const { return mOutput; }
    // The raw wait status of the last command: 0 for success, exit code * 256 for a normal non-zero
    // exit, -1 when it could not be obtained.
    int GetExitStatus() const { return mExitStatus; }

private:
    std::vector<std::string> mOutput;
    int mExitStatus = 0;
};

}  // namespace TovCommon

// Runs the command line through the shell and stores the first line it prints (newline included,
// at most 4095 characters) in firstLine, which stays unchanged when nothing was printed. False, after
// printing "Can not open file" to standard output, when the command could not be started.
TOVCOMMON_API bool syscommand(std::string commandLine, std::string& firstLine);
