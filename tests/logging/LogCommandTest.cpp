// The tovcommon log command, run as a user would run it.
#include <gtest/gtest.h>

#include <string>

#include "ToolRunner.h"

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class LogCommand : public TovCommonTest::ToolCommandTest {};

TEST_F(LogCommand, WritesTheMessagesToTheLogFileAndNamesIt) {
    const ToolResult result = RunTool(
        {"log", "--sinks", "file", "--severity", "debug", "--prefix", "Check", "first message", "second"});
    ASSERT_EQ(result.exitCode, 0) << result.output << result.error;
    const std::string& output = result.output;
    const std::string marker = "log file: ";
    const size_t at = output.find(marker);
    ASSERT_NE(at, std::string::npos) << output;
    // The name runs from the end of the marker to the end of that line. Its length is the
    // newline's position minus the start: with the marker at 0, its 10 characters and a newline at
    // 50, the name is the 40 characters from 10 on.
    const std::string file = output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
    // A backward search from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(file.rfind(Scratch() + "/install/Tovarix/log/tovcommon_", 0), 0u) << file;
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("Logger for tovcommon/"), std::string::npos) << text;
    // The number in brackets is the severity the line was logged with; debug is 1.
    EXPECT_NE(text.find("Check (1) "), std::string::npos) << text;
    EXPECT_NE(text.find(" first message\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" second\n"), std::string::npos) << text;
}

TEST_F(LogCommand, RefusesUnknownSinksAndSeveritiesAndMissingMessages) {
    ToolResult result = RunTool({"log", "--sinks", "printer", "hello"});
    EXPECT_EQ(result.exitCode, 1) << result.output << result.error;
    EXPECT_NE(result.error.find("printer"), std::string::npos) << result.error;
    result = RunTool({"log", "--severity", "loud", "hello"});
    EXPECT_EQ(result.exitCode, 1) << result.output << result.error;
    result = RunTool({"log", "--sinks", "console"});
    EXPECT_EQ(result.exitCode, 1) << result.output << result.error;
    result = RunTool({"log", "--sinks", "console", "--severity", "error", "to the console"});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.error;
    // With no --prefix the line carries the name tovcommon, and an error (4) comes out in bold red
    // on the console.
    EXPECT_NE(result.output.find("\033[1;31mtovcommon (4) "), std::string::npos) << result.output;
}

}  // namespace
