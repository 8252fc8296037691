// The tovcommon tool's dispatcher and its paths command, run as a separate process.
#include "ScratchFolder.h"
#include "ToolRunner.h"

#include <TovCommon/Version.h>

#include <algorithm>
#include <string>

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class TovcommonTool : public TovCommonTest::ScratchFolderTest {};

}  // namespace

TEST_F(TovcommonTool, PathsShowsTheFoldersOfTheInstallation) {
    const ToolResult result = RunTool({"paths"});
    ASSERT_EQ(0, result.exitCode) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("installation folder:  " + PathOf("install") + "\n"));
    EXPECT_NE(std::string::npos, result.output.find("temporary folder:     " + PathOf("install/Tovarix") + "\n"));
    EXPECT_NE(std::string::npos, result.output.find("per-user folder:      " + PathOf("home/.Tovarix") + "\n"));
    EXPECT_NE(std::string::npos, result.output.find("libTovCommonUtilities.so"));
}

TEST_F(TovcommonTool, MisuseExitsWithOneAndOneLineOfError) {
    // In order: no command at all, an unknown command, a surplus argument and an unknown option.
    const std::vector<std::vector<std::string>> misuses = {
        {}, {"no-such-command"}, {"paths", "extra"}, {"paths", "--bad", "x"}};
    for (const auto& words : misuses) {
        const ToolResult result = RunTool(words);
        // The word list is added to each message because a failure inside the loop would not
        // otherwise tell which case it belongs to.
        EXPECT_EQ(1, result.exitCode) << ::testing::PrintToString(words);
        EXPECT_EQ("", result.output) << ::testing::PrintToString(words);
        EXPECT_FALSE(result.error.empty()) << ::testing::PrintToString(words);
    }
    const ToolResult misuse = RunTool({"paths", "extra"});
    // Counting newlines proves that the message is a single, terminated line; the loop above only
    // requires that it is not empty.
    EXPECT_EQ(1, std::count(misuse.error.begin(), misuse.error.end(), '\n')) << misuse.error;
}

TEST_F(TovcommonTool, HelpGoesToStandardOutputWithSuccess) {
    // Covers help for the tool as a whole and for a single command, in both the long and the short
    // spelling.
    const std::vector<std::vector<std::string>> helps = {{"--help"}, {"paths", "--help"}, {"demo", "-h"}};
    for (const auto& words : helps) {
        const ToolResult result = RunTool(words);
        EXPECT_EQ(0, result.exitCode) << ::testing::PrintToString(words);
        EXPECT_NE(std::string::npos, result.output.find("usage: tovcommon")) << ::testing::PrintToString(words);
    }
}

TEST_F(TovcommonTool, VersionNamesTheReleaseOfItsHeaders) {
    const ToolResult result = RunTool({"--version"});
    EXPECT_EQ(0, result.exitCode);
    // The macro is compiled into this test from the header while the tool prints its own text, so
    // a tool built from a different release fails here. Comparing the whole output also excludes
    // extra lines.
    EXPECT_EQ(std::string("tovcommon ") + TOVCOMMON_VERSION_STRING + "\n", result.output);
    EXPECT_EQ("", result.error);
}
