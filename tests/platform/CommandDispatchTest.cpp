// How the tovcommon tool dispatches its command line: misuse and help, whatever the command.
#include <TovCommon/Version.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ToolRunner.h"

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class CommandDispatch : public TovCommonTest::ToolCommandTest {};

}  // namespace

TEST_F(CommandDispatch, MisuseExitsWithOneAndOneLineOfError) {
    const std::vector<std::vector<std::string>> misuses = {
        {}, {"no-such-command"}, {"paths", "extra"}, {"paths", "--bad", "x"}};
    for (const auto& words : misuses) {
        const ToolResult result = RunTool(words);
        EXPECT_EQ(1, result.exitCode) << ::testing::PrintToString(words);
        EXPECT_EQ("", result.output) << ::testing::PrintToString(words);
        EXPECT_FALSE(result.error.empty()) << ::testing::PrintToString(words);
    }
    const ToolResult misuse = RunTool({"paths", "extra"});
    EXPECT_EQ(1, std::count(misuse.error.begin(), misuse.error.end(), '\n')) << misuse.error;
}

TEST_F(CommandDispatch, HelpGoesToStandardOutputWithSuccess) {
    const std::vector<std::vector<std::string>> helps = {{"--help"}, {"paths", "--help"}, {"demo", "-h"}};
    for (const auto& words : helps) {
        const ToolResult result = RunTool(words);
        EXPECT_EQ(0, result.exitCode) << ::testing::PrintToString(words);
        EXPECT_NE(std::string::npos, result.output.find("usage: tovcommon"))
            << ::testing::PrintToString(words);
    }
}

TEST_F(CommandDispatch, VersionNamesTheReleaseOfItsHeaders) {
    const ToolResult result = RunTool({"--version"});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(std::string("tovcommon ") + TOVCOMMON_VERSION_STRING + "\n", result.output);
    EXPECT_EQ("", result.error);
}
