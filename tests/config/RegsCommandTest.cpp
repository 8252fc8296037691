// The tovcommon regs commands, run as a user would run them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>

#include "ToolRunner.h"

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class RegsCommand : public TovCommonTest::ToolCommandTest {};

}  // namespace
TEST_F(RegsCommand, LoadShowsTheSetOrTheResultCode) {
    boost::filesystem::create_directories(PathOf("calibration"));
    WriteFile("calibration/config.ireg", "reg 0x104 = 1\n#*# Video Size 1280 800\n#*# ShiftY 3\n");
    const ToolResult loaded =
        RunTool({"regs", "load", PathOf("calibration"), "--hw", "5", "--version", "4.05"});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.output << loaded.error;
    EXPECT_THAT(loaded.output, testing::HasSubstr("video size:  1280 x 800"));
    EXPECT_THAT(loaded.output, testing::HasSubstr("shift y:     3"));
    EXPECT_THAT(loaded.output, testing::HasSubstr("0 260 1 1 4294967295 0 1 0 0 0 0\n"));

    const ToolResult missing = RunTool({"regs", "load", PathOf("empty"), "--hw", "5", "--version", "4.05"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_THAT(missing.error, testing::HasSubstr("202"));
    EXPECT_EQ(RunTool({"regs", "load", PathOf("calibration"), "--hw", "4", "--version", "4.05"}).exitCode, 2);
    EXPECT_EQ(RunTool({"regs", "load", PathOf("calibration"), "--hw", "5"}).exitCode, 1);
}
