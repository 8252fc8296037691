/*
 * Starts the tool as a child process with its three standard streams tied to files, waits for it,
 * and gathers the exit status and both outputs in a ToolResult. RunTool is the variant with
 * nothing to read. An empty compiled-in path stands for a tool that was not built, which the
 * fixture turns into a skipped test.
 */
#include "ToolRunner.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace TovCommonTest {

namespace {

// Reads in binary so that the bytes stay as written. A file that was never created yields an empty
// string, and a failed removal is ignored.
std::string ReadAndRemove(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    in.close();
    boost::system::error_code ignored;
    boost::filesystem::remove(path, ignored);
    return contents.str();
}

}  // namespace

bool ToolAvailable() { return !ToolPath().empty(); }

std::string ToolPath() { return TOVCOMMON_TOOL_PATH; }

void ToolCommandTest::SetUp() {
    ScratchFolderTest::SetUp();
    if (!ToolAvailable()) {
        GTEST_SKIP() << "the tovcommon tool is not built";
    }
}

ToolResult RunTool(const std::vector<std::string>& words) { return RunToolWithInput(words, "/dev/null"); }

ToolResult RunToolWithInput(const std::vector<std::string>& words, const std::string& inputPath) {
    std::vector<std::string> arguments = words;
    arguments.insert(arguments.begin(), ToolPath());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        // argv points into the strings of arguments, so that vector must not change until the
        // child has been started.
        argv.push_back(&argument[0]);
    }
    // The argument list has to end in a null pointer.
    argv.push_back(nullptr);

    // Files rather than pipes, so a chatty tool can never block on a full pipe.
    const boost::filesystem::path base =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tovcommon-tool-%%%%-%%%%");
    const std::string outputPath = base.string() + ".out";
    const std::string errorPath = base.string() + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

    ToolResult result;
    int status = 0;
    // The tests run left to right: without a started child there is no waitpid, and a child ended
    // by a signal fails WIFEXITED, so exitCode keeps its -1.
    if (spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    result.output = ReadAndRemove(outputPath);
    result.error = ReadAndRemove(errorPath);
    return result;
}

}  // namespace TovCommonTest
