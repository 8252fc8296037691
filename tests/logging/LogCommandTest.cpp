#include "ScratchFolder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <string>

namespace {

class TovcommonLog : public TovCommonTest::ScratchFolderTest {
protected:
    // Runs the tool with the arguments (already quoted for the shell); returns its exit code and output.
    int Run(const std::string& arguments, std::string& output) {
        const std::string command = std::string(TOVCOMMON_TOOL_PATH) + " log " + arguments + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            ADD_FAILURE() << "cannot run " << command;
            return -1;
        }
        char buffer[4096];
        output.clear();
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) != 0;) {
            output.append(buffer, got);
        }
        const int status = ::pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(TovcommonLog, WritesTheMessagesToTheLogFileAndNamesIt) {
    if (std::string(TOVCOMMON_TOOL_PATH).empty()) {
        GTEST_SKIP() << "the tool is not built";
    }
    std::string output;
    ASSERT_EQ(Run("--sinks file --severity debug --prefix Check 'first message' second", output), 0) << output;
    const std::string marker = "log file: ";
    const size_t at = output.find(marker);
    ASSERT_NE(at, std::string::npos) << output;
    const std::string file = output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
    EXPECT_EQ(file.rfind(Scratch() + "/install/Tovarix/log/tovcommon_", 0), 0u) << file;
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("Logger for tovcommon/"), std::string::npos) << text;
    EXPECT_NE(text.find("Check (1) "), std::string::npos) << text;
    EXPECT_NE(text.find(" first message\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" second\n"), std::string::npos) << text;
}

TEST_F(TovcommonLog, RefusesUnknownSinksAndSeveritiesAndMissingMessages) {
    if (std::string(TOVCOMMON_TOOL_PATH).empty()) {
        GTEST_SKIP() << "the tool is not built";
    }
    std::string output;
    EXPECT_EQ(Run("--sinks printer hello", output), 1) << output;
    EXPECT_NE(output.find("printer"), std::string::npos);
    EXPECT_EQ(Run("--severity loud hello", output), 1) << output;
    EXPECT_EQ(Run("--sinks console", output), 1) << output;
    EXPECT_EQ(Run("--sinks console --severity error 'to the console'", output), 0) << output;
    EXPECT_NE(output.find("\033[1;31mtovcommon (4) "), std::string::npos) << output;
}

}  // namespace
