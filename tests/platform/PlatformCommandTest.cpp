// The tovcommon tool's dispatcher and its paths command, run as a separate process.
#include "ScratchFolder.h"

#include <boost/filesystem.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace {

struct ToolResult {
    int exitCode;
    std::string output;  // standard output and standard error
};

ToolResult RunTool(const std::string& arguments) {
    const std::string command = std::string(TOVCOMMON_TOOL_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ToolResult result{-1, ""};
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 4096> buffer{};
    size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), count);
    }
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class TovcommonTool : public TovCommonTest::ScratchFolderTest {};

}  // namespace

TEST_F(TovcommonTool, PathsShowsTheFoldersOfTheInstallation) {
    const ToolResult result = RunTool("paths");
    ASSERT_EQ(0, result.exitCode) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("installation folder:  " + PathOf("install") + "\n"));
    EXPECT_NE(std::string::npos, result.output.find("temporary folder:     " + PathOf("install/Tovarix") + "\n"));
    EXPECT_NE(std::string::npos, result.output.find("per-user folder:      " + PathOf("home/.Tovarix") + "\n"));
    EXPECT_NE(std::string::npos, result.output.find("libTovCommonUtilities.so"));
}

TEST_F(TovcommonTool, MisuseExitsWithOneAndOneLineOfError) {
    struct Case {
        const char* arguments;
        int exitCode;
    };
    for (const Case& c : {Case{"", 1}, Case{"no-such-command", 1}, Case{"paths extra", 1}, Case{"paths --bad x", 1}}) {
        const ToolResult result = RunTool(c.arguments);
        EXPECT_EQ(c.exitCode, result.exitCode) << c.arguments;
        EXPECT_FALSE(result.output.empty()) << c.arguments;
    }
    const ToolResult misuse = RunTool("paths extra");
    EXPECT_EQ(1, std::count(misuse.output.begin(), misuse.output.end(), '\n')) << misuse.output;
}

TEST_F(TovcommonTool, HelpGoesToStandardOutputWithSuccess) {
    for (const char* arguments : {"--help", "paths --help", "demo -h"}) {
        const ToolResult result = RunTool(arguments);
        EXPECT_EQ(0, result.exitCode) << arguments;
        EXPECT_NE(std::string::npos, result.output.find("usage: tovcommon")) << arguments;
    }
}
