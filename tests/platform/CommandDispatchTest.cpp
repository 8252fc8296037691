// How the tovcommon tool dispatches its command line: misuse and help, whatever the command.
#include <TovCommon/Version.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <sstream>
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

TEST_F(CommandDispatch, EveryCommandsHelpShowsItsUsageAndAnExample) {
    const ToolResult overview = RunTool({"--help"});
    ASSERT_EQ(0, overview.exitCode);
    std::istringstream lines(overview.output.substr(overview.output.find("commands:\n") + 10));
    size_t commands = 0;
    for (std::string line; std::getline(lines, line) && line.compare(0, 2, "  ") == 0;) {
        // "  calib show      summary": the name is one or two words before the column of summaries.
        std::istringstream words(line.substr(2, 16));
        std::vector<std::string> name;
        for (std::string word; words >> word;) {
            name.push_back(word);
        }
        name.push_back("--help");
        const ToolResult help = RunTool(name);
        EXPECT_EQ(0, help.exitCode) << line;
        EXPECT_THAT(help.output,
                    testing::HasSubstr("usage: tovcommon " + line.substr(2, line.find("  ", 2) - 2)))
            << line;
        EXPECT_THAT(help.output, testing::HasSubstr("\nexample:\n  tovcommon ")) << line;
        ++commands;
    }
    EXPECT_GT(commands, 20u);
}

TEST_F(CommandDispatch, OptionsTakeTheirValueEitherWayAndUnknownOnesAreNamed) {
    const struct {
        std::vector<std::string> words;
        int exitCode;
        std::string error;
    } cases[] = {
        // A typo gets a suggestion; a trailing unknown option is unknown, not short of a value.
        {{"paths", "--jsn"}, 1, "unknown option --jsn (did you mean --json?)"},
        {{"ini", "get", "f.ini", "K", "--bogus"}, 1, "unknown option --bogus"},
        {{"features", "show", "f.ciif", "--count"}, 1, "option --count needs a value"},
        {{"features", "show", "f.ciif", "--count=x"}, 1, "--count must be a whole number, not \"x\""},
        {{"features", "show", "f.ciif", "--count", "x"}, 1, "--count must be a whole number, not \"x\""},
        // "-" is standard input, here empty, rather than a file of that name.
        {{"calib", "unpack", "-", "--sensor", "S", "--revision", "1", "--dest", "store"},
         2,
         "cannot unpack -: the archive is empty (status 6)"},
    };
    for (const auto& entry : cases) {
        const ToolResult result = RunTool(entry.words);
        EXPECT_EQ(entry.exitCode, result.exitCode) << ::testing::PrintToString(entry.words);
        EXPECT_THAT(result.error, testing::HasSubstr(entry.error)) << ::testing::PrintToString(entry.words);
        EXPECT_EQ(1, std::count(result.error.begin(), result.error.end(), '\n')) << result.error;
    }
}
