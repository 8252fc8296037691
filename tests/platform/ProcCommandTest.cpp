// The tovcommon proc find and proc run commands, run as a user would run them.
#include <gtest/gtest.h>

#include <string>

#include "ToolRunner.h"

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class ProcCommand : public TovCommonTest::ToolCommandTest {};

}  // namespace

TEST_F(ProcCommand, RunShowsOutputStatusAndTime) {
    const ToolResult ok = RunTool({"proc", "run", "echo", "hello"});
    EXPECT_EQ(0, ok.exitCode);
    // The search text stops before the run time, which differs from run to run.
    EXPECT_NE(std::string::npos, ok.output.find("| hello\nexit code 0, run time ")) << ok.output;

    // The command's own status 3 appears in the text, while the tool itself exits with 2.
    const ToolResult failed = RunTool({"proc", "run", "exit 3"});
    EXPECT_EQ(2, failed.exitCode);
    EXPECT_NE(std::string::npos, failed.output.find("exit code 3, run time")) << failed.output;
    EXPECT_NE(std::string::npos, failed.error.find("\"exit 3\" ended with exit code 3")) << failed.error;

    // The shell replaces $$ with its own process id, so the command kills itself and leaves no
    // exit code to report, only the signal.
    const ToolResult killed = RunTool({"proc", "run", "kill -9 $$"});
    EXPECT_EQ(2, killed.exitCode);
    EXPECT_NE(std::string::npos, killed.output.find("killed by signal 9")) << killed.output;
}

TEST_F(ProcCommand, FindReportsMissingPrograms) {
    // The running tool is itself a process of this name, so there is a match without starting
    // another program.
    const ToolResult found = RunTool({"proc", "find", "tovcommon"});
    EXPECT_EQ(0, found.exitCode) << found.output << found.error;
    EXPECT_NE(std::string::npos, found.output.find("process id:")) << found.output;
    EXPECT_EQ(2, RunTool({"proc", "find", "no-such-program-tovcommon"}).exitCode);
}
