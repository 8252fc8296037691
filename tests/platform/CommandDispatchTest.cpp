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

// The commands the overview lists, each as its words ("tiff", "info").
std::vector<std::vector<std::string>> OverviewCommands() {
    const ToolResult overview = RunTool({"--help"});
    EXPECT_EQ(0, overview.exitCode);
    std::vector<std::vector<std::string>> commands;
    const size_t listing = overview.output.find("commands:\n");
    if (listing == std::string::npos) {
        ADD_FAILURE() << overview.output;
        return commands;
    }
    std::istringstream lines(overview.output.substr(listing + 10));
    for (std::string line; std::getline(lines, line) && line.compare(0, 2, "  ") == 0;) {
        // "  calib show      summary": the name is one or two words before the column of summaries.
        std::istringstream words(line.substr(2, 16));
        commands.emplace_back();
        for (std::string word; words >> word;) {
            commands.back().push_back(word);
        }
    }
    return commands;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string joined;
    for (const auto& word : words) {
        joined += (joined.empty() ? "" : " ") + word;
    }
    return joined;
}

// How the manual page writes a text: every '-' is the minus sign of a command line.
std::string InRoff(const std::string& text) {
    std::string roff;
    for (const char c : text) {
        roff += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    return roff;
}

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
    const auto commands = OverviewCommands();
    for (auto name : commands) {
        const std::string line = Joined(name);
        name.push_back("--help");
        const ToolResult help = RunTool(name);
        EXPECT_EQ(0, help.exitCode) << line;
        EXPECT_THAT(help.output, testing::HasSubstr("usage: tovcommon " + line)) << line;
        EXPECT_THAT(help.output, testing::HasSubstr("\nexample:\n  tovcommon ")) << line;
    }
    EXPECT_GT(commands.size(), 20u);
}

// The help texts name the reference where the tool's package installs it, not in a source tree.
TEST_F(CommandDispatch, HelpNamesTheInstalledReference) {
    const std::string installed = "/share/doc/tovcommon/docs/tool.md";
    const ToolResult overview = RunTool({"--help"});
    EXPECT_THAT(overview.output, testing::HasSubstr(installed));
    for (auto name : OverviewCommands()) {
        name.push_back("--help");
        const std::string help = RunTool(name).output;
        for (size_t at = help.find("tool.md"); at != std::string::npos; at = help.find("tool.md", at + 1)) {
            const size_t start = at + 7 - std::min(at + 7, installed.size());
            EXPECT_EQ(installed, help.substr(start, at + 7 - start)) << help;
        }
    }
}

// The manual page's command reference is written from the help texts: each command gets a heading,
// its synopsis, every option of its help as a tagged paragraph, and its example.
TEST_F(CommandDispatch, ManualReferenceHoldsEveryCommandsOptionsAndExample) {
    const ToolResult manual = RunTool({"--manual-commands"});
    ASSERT_EQ(0, manual.exitCode) << manual.error;
    EXPECT_EQ(0u, manual.output.find("[COMMANDS]\n"));
    size_t options = 0;
    for (auto name : OverviewCommands()) {
        const std::string line = Joined(name);
        name.push_back("--help");
        const std::string help = RunTool(name).output;
        std::istringstream lines(help);
        // The synopsis is the usage line with the indented lines that carry it on.
        std::string synopsis;
        std::string text;
        for (std::getline(lines, text); !text.empty() && (synopsis.empty() || text[0] == ' ');
             std::getline(lines, text)) {
            synopsis += (synopsis.empty() ? text.substr(7) : " " + text.substr(text.find_first_not_of(' ')));
        }
        EXPECT_THAT(manual.output,
                    testing::HasSubstr(".SS \"" + InRoff(line) + "\"\n.B " + InRoff(synopsis) + "\n"));
        std::string block;
        while (std::getline(lines, text)) {
            if (!text.empty() && text.back() == ':' && text[0] != ' ') {
                block = text;
            } else if (block == "options:" && text.compare(0, 3, "  -") == 0) {
                const std::string option = text.substr(2, text.find("  ", 2) - 2);
                EXPECT_THAT(manual.output, testing::HasSubstr(".TP\n.B " + InRoff(option) + "\n")) << line;
                ++options;
            } else if (block == "example:" && text.compare(0, 2, "  ") == 0) {
                EXPECT_THAT(manual.output, testing::HasSubstr("\n" + InRoff(text.substr(2)) + "\n")) << line;
            }
        }
    }
    EXPECT_GT(options, 20u);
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
