// The tovcommon paths command, run as a user would run it.
#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "ToolRunner.h"

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class PathsCommand : public TovCommonTest::ToolCommandTest {};

}  // namespace

TEST_F(PathsCommand, ShowsTheFoldersOfTheInstallation) {
    const ToolResult result = RunTool({"paths"});
    ASSERT_EQ(0, result.exitCode) << result.output;
    // The newline is part of the searched text, so a longer path that merely begins with the
    // expected folder does not match.
    EXPECT_NE(std::string::npos, result.output.find("installation folder:  " + PathOf("install") + "\n"));
    EXPECT_NE(std::string::npos,
              result.output.find("temporary folder:     " + PathOf("install/Tovarix") + "\n"));
    EXPECT_NE(std::string::npos,
              result.output.find("per-user folder:      " + PathOf("home/.Tovarix") + "\n"));
    EXPECT_NE(std::string::npos, result.output.find("libTovCommonUtilities.so"));
}

TEST_F(PathsCommand, FoldersAreShownAbsoluteAndNormal) {
    ::setenv("TOVARIX_PATH", (PathOf("install") + "/.//").c_str(), 1);
    // Without install/config the library falls back to "..//config", which is relative to the working
    // folder.
    ToolResult result = RunTool({"paths", "--json"});
    ASSERT_EQ(0, result.exitCode) << result.error;
    nlohmann::json document = nlohmann::json::parse(result.output);
    // The variable was set with "/.//" after the folder, and the output must show the folder
    // without it.
    EXPECT_EQ(PathOf("install"), document["installation"]);
    // The expected path is built from the test's own working folder, so the tool has to run in the
    // same one. From /a/b, "..//config" becomes /a/config.
    EXPECT_EQ((boost::filesystem::current_path().parent_path() / "config").string(),
              document["configuration"]);

    // Once this folder exists the fallback no longer applies, so the same TOVARIX_PATH now leads
    // to install/config.
    boost::filesystem::create_directories(PathOf("install/config"));
    result = RunTool({"paths"});
    ASSERT_EQ(0, result.exitCode) << result.error;
    EXPECT_NE(std::string::npos,
              result.output.find("configuration folder: " + PathOf("install/config") + "\n"))
        << result.output;
}

TEST_F(PathsCommand, JsonNamesTheSameFolders) {
    const ToolResult result = RunTool({"paths", "--json"});
    ASSERT_EQ(0, result.exitCode) << result.error;
    const nlohmann::json document = nlohmann::json::parse(result.output);
    EXPECT_EQ(PathOf("install"), document["installation"]);
    EXPECT_EQ(PathOf("install/Tovarix"), document["temporary"]);
    EXPECT_EQ(PathOf("home/.Tovarix"), document["perUser"]);
    // Only the type is checked, since the value depends on the processor that runs the test.
    EXPECT_TRUE(document["sse41"].is_boolean());
    EXPECT_TRUE(document["avx2"].is_boolean());
    EXPECT_NE(std::string::npos, document["library"].get<std::string>().find("libTovCommonUtilities.so"));
}

TEST_F(PathsCommand, CleanupRemovesWhatKilledRunsLeftAndRefusesWhatIsNoFolder) {
    // Process ids are below 2^22 on Linux; this one names no process.
    WriteFile("out/frame.csv.tmp-999999999-1", "partial");
    // The finished file shares the leftover's name up to the ".tmp-" suffix, which shows that
    // cleanup does not remove by the common beginning.
    WriteFile("out/frame.csv", "complete");
    ToolResult result = RunTool({"cleanup", PathOf("out")});
    ASSERT_EQ(0, result.exitCode) << result.error;
    EXPECT_FALSE(boost::filesystem::exists(PathOf("out/frame.csv.tmp-999999999-1")));
    EXPECT_TRUE(boost::filesystem::exists(PathOf("out/frame.csv")));

    // The path exists but is a regular file. The command must fail with 2 and name the path, and
    // the exact comparison also rules out further error output.
    result = RunTool({"cleanup", PathOf("out/frame.csv")});
    EXPECT_EQ(2, result.exitCode);
    EXPECT_EQ("tovcommon cleanup: " + PathOf("out/frame.csv") + " is not a folder\n", result.error);
}
