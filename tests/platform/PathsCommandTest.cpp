// The tovcommon paths command, run as a user would run it.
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
    EXPECT_NE(std::string::npos, result.output.find("installation folder:  " + PathOf("install") + "\n"));
    EXPECT_NE(std::string::npos,
              result.output.find("temporary folder:     " + PathOf("install/Tovarix") + "\n"));
    EXPECT_NE(std::string::npos,
              result.output.find("per-user folder:      " + PathOf("home/.Tovarix") + "\n"));
    EXPECT_NE(std::string::npos, result.output.find("libTovCommonUtilities.so"));
}
