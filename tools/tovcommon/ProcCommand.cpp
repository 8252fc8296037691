// tovcommon proc find|run: processes found by program name, and shell commands run with their output.
#include <TovCommon/OsUtilities.h>
#include <TovCommon/ProcessWrapper.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Command.h"
#include "JsonOutput.h"

namespace TovCommonTool {
namespace {

using TovCommon::COsUtilities;
using TovCommon::CProcessWrapper;

int RunProcFind(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {"--json"}, 1, 1);
    const std::string& name = arguments.Positional(0, "NAME");
    const int processId = COsUtilities::GetProcessID(name);
    // -1 means that no process matched; stopping here keeps the two further lookups by name from
    // reporting on nothing.
    if (processId == -1) {
        throw Failure("no process runs " + name);
    }
    const std::string executable = COsUtilities::GetExeFullPathFileName(name);
    const bool another = COsUtilities::IsProcessRunning(name);
    if (arguments.Has("--json")) {
        PrintJson({{"name", name},
                   {"process_id", processId},
                   {"executable", executable.empty() ? nlohmann::json() : nlohmann::json(executable)},
                   {"another_process", another}});
        return 0;
    }
    std::cout << "process id:  " << processId << '\n'
              << "executable:  " << OrUnavailable(executable) << '\n'
              << "another process than this one: " << (another ? "yes" : "no") << '\n';
    return 0;
}

const Registration procFind{Command{
    "proc find", "find the first process running a program",
    "usage: tovcommon proc find NAME [--json]\n"
    "Prints the id and the executable of the first process (in /proc order) whose program name is\n"
    "NAME; a path in NAME is ignored, so /usr/bin/cam also finds processes started as ./cam.\n"
    "Exits with 2 when none runs. --json prints the same as one JSON object (see\n" TOVCOMMON_TOOL_REFERENCE
    ").\n"
    "\nexample:\n"
    "  tovcommon proc find camera-service\n",
    RunProcFind}};

// "exit code 3" or "killed by signal 9 (Killed)" from a wait status.
std::string HowItEnded(int waitStatus) {
    // The status is packed, so each value may be read only after its matching test. On Linux, exit
    // code 3 arrives as 768 and signal 9 as 9.
    if (WIFEXITED(waitStatus)) {
        return "exit code " + std::to_string(WEXITSTATUS(waitStatus));
    }
    if (WIFSIGNALED(waitStatus)) {
        const int signal = WTERMSIG(waitStatus);
        return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    // Reached for a status that is neither an exit nor a death by signal, such as -1 with glibc.
    return "wait status " + std::to_string(waitStatus);
}

int RunProcRun(const std::vector<std::string>& words) {
    // The words are not parsed as Arguments, so options such as -l reach the command instead of
    // being refused here.
    if (words.empty()) {
        throw UsageError("missing COMMAND");
    }
    std::string commandLine;
    for (const std::string& word : words) {
        // Words are joined without quoting them again: "ls" and "my file" become "ls my file",
        // which the shell splits into three words. Pipes and wildcards work for the same reason.
        commandLine += (commandLine.empty() ? "" : " ") + word;
    }
    CProcessWrapper process;
    const auto start = std::chrono::steady_clock::now();
    const int result = process.RunCommand(commandLine, false, false);
    const double seconds = MillisecondsSince(start) / 1000.0;
    // The output is printed once RunCommand has returned, and before the result is judged, so a
    // failing command still shows what it wrote.
    for (const std::string& line : process.GetOutput()) {
        std::cout << "| " << line << '\n';
    }
    const std::string ended = HowItEnded(process.GetExitStatus());
    std::printf("%s, run time %.2f s\n", ended.c_str(), seconds);
    // Flushed before the possible throw, so that the status line is out ahead of whatever reports
    // the failure.
    std::fflush(stdout);
    if (result != 0) {
        throw Failure("command \"" + commandLine + "\" ended with " + ended);
    }
    return 0;
}

const Registration procRun{Command{
    "proc run", "run a shell command and show its output and status",
    "usage: tovcommon proc run COMMAND...\n"
    "Runs the words joined by blanks as one shell command line and prints each output line (as the\n"
    "runner captures it, in pieces of at most 126 characters), its exit code or the signal that ended\n"
    "it, and the run time; exits with 2 when the command did not end with exit code 0. Quote a\n"
    "command that itself contains --help or -h.\n"
    "\nexample:\n"
    "  tovcommon proc run 'ls -l /tmp'\n",
    RunProcRun}};

}  // namespace
}  // namespace TovCommonTool
