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
        {},         {"no-such-command"},  {"paths", "extra"}, {"paths", "--bad", "x"},
        {"--sync"}, {"--sync", "nothing"}};
    for (const auto& words : misuses) {
        const ToolResult result = RunTool(words);
        EXPECT_EQ(1, result.exitCode) << ::testing::PrintToString(words);
        EXPECT_EQ("", result.output) << ::testing::PrintToString(words);
        EXPECT_FALSE(result.error.empty()) << ::testing::PrintToString(words);
    }
    const ToolResult misuse = RunTool({"paths", "extra"});
    EXPECT_EQ(1, std::count(misuse.error.begin(), misuse.error.end(), '\n')) << misuse.error;
}

// --sync before a command makes its bulk outputs durable and changes nothing else.
TEST_F(CommandDispatch, SyncRunsTheCommandThatFollows) {
    const ToolResult plain = RunTool({"paths", "--json"});
    const ToolResult synced = RunTool({"--sync", "paths", "--json"});
    EXPECT_EQ(0, synced.exitCode) << synced.error;
    EXPECT_EQ(plain.output, synced.output);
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
