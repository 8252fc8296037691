// How the tovcommon tool dispatches its command line: misuse and help, whatever the command.
#include <TovCommon/TiffFile.h>
#include <TovCommon/Version.h>

#include <boost/filesystem.hpp>
#include <gmock/gmock.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ToolRunner.h"

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::RunToolWithInput;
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

TEST_F(CommandDispatch, HelpCommandPrintsWhatTheHelpOptionPrints) {
    const ToolResult overview = RunTool({"--help"});
    const std::vector<std::vector<std::string>> names = {
        {"rec"}, {"rec", "export"}, {"paths"}, {"calib", "show"}};
    for (const auto& name : names) {
        std::vector<std::string> helpCommand = {"help"};
        helpCommand.insert(helpCommand.end(), name.begin(), name.end());
        std::vector<std::string> helpOption = name;
        helpOption.emplace_back("--help");
        const ToolResult byCommand = RunTool(helpCommand);
        const ToolResult byOption = RunTool(helpOption);
        EXPECT_EQ(0, byCommand.exitCode) << ::testing::PrintToString(name);
        EXPECT_EQ(byOption.output, byCommand.output) << ::testing::PrintToString(name);
        EXPECT_NE(overview.output, byCommand.output) << ::testing::PrintToString(name);
    }
    const ToolResult unknown = RunTool({"help", "no-such-command"});
    EXPECT_EQ(1, unknown.exitCode);
    EXPECT_EQ("", unknown.output);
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
        // Flags take no value, not even one that reads as true.
        {{"paths", "--json=yes"}, 1, "option --json takes no value"},
        {{"ireg", "show", "f.ireg", "--json=1"}, 1, "option --json takes no value"},
        // After "--" a word that looks like an option is a file name.
        {{"ini", "get", "--", "--odd.ini", "K"}, 2, "--odd.ini"},
        {{"ini", "get", "--", "--help", "K"}, 2, "INI file --help cannot be opened"},
        {{"paths", "--", "--json"}, 1, "unexpected argument --json"},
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

// Every command that writes one file writes the same bytes to "-" and to /dev/stdout (a link the atomic
// writers would refuse) as to a named file; every command that reads one file reads it from "-" too.
TEST_F(CommandDispatch, DashIsStandardInputOrOutputForEveryOneFileCommand) {
    const unsigned short depth[8] = {0, 100, 200, 300, 400, 500, 600, 700};
    ASSERT_EQ(TovCommon::CTiffFile::eSuccess,
              TovCommon::CTiffFile::Write(PathOf("frame.tif"), reinterpret_cast<const unsigned char*>(depth),
                                          4, 2, TovCommon::CTiffFile::eDepth,
                                          TovCommon::CTiffFile::CMetaData(), ~0UL, ""));
    ASSERT_EQ(0, RunTool({"ciif", "export", PathOf("frame.tif"), PathOf("frame.ciif")}).exitCode);
    WriteFile("settings.ini", "[Camera]\nGain=4\n");

    const struct {
        std::vector<std::string> words;  // "OUT" stands for the output, "IN" for the input
        std::string input;               // the file that IN names
        std::string named;               // a name for OUT that says the kind
    } commands[] = {
        {{"tiff", "preview", "IN", "OUT"}, "frame.tif", "named.png"},
        {{"ciif", "export", "IN", "OUT"}, "frame.tif", "named.ciif"},
        {{"ciif", "import", "IN", "OUT"}, "frame.ciif", "named.tif"},
        {{"ini", "get", "IN", "Camera.Gain"}, "settings.ini", ""},
    };
    const auto replaced = [](std::vector<std::string> words, const std::string& in, const std::string& out) {
        std::replace(words.begin(), words.end(), std::string("IN"), in);
        std::replace(words.begin(), words.end(), std::string("OUT"), out);
        return words;
    };
    for (const auto& entry : commands) {
        const std::string input = PathOf(entry.input);
        const bool writes = std::find(entry.words.begin(), entry.words.end(), "OUT") != entry.words.end();
        const ToolResult named = RunTool(replaced(entry.words, input, PathOf(entry.named)));
        ASSERT_EQ(0, named.exitCode) << ::testing::PrintToString(entry.words) << named.error;
        const std::string expected = writes ? ReadFile(PathOf(entry.named)) : named.output;
        ASSERT_FALSE(expected.empty()) << ::testing::PrintToString(entry.words);
        for (const std::string out : {"-", "/dev/stdout"}) {
            if (!writes && out != "-") {
                continue;
            }
            const ToolResult streamed = RunToolWithInput(replaced(entry.words, "-", out), input);
            EXPECT_EQ(0, streamed.exitCode) << ::testing::PrintToString(entry.words) << out << streamed.error;
            EXPECT_TRUE(streamed.output == expected)
                << ::testing::PrintToString(entry.words) << " to " << out;
        }
    }
    EXPECT_FALSE(boost::filesystem::exists("-"));
}
