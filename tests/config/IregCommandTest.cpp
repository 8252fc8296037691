// The tovcommon ireg commands, run as a user would run them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ToolRunner.h"

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class IregCommand : public TovCommonTest::ToolCommandTest {};

}  // namespace

TEST_F(IregCommand, CheckNamesTheFirstBadLine) {
    const std::string good = WriteFile("good.ireg", "reg 0x10 = 5\nwait 10\n");
    const ToolResult checked = RunTool({"ireg", "check", good});
    EXPECT_EQ(checked.exitCode, 0);
    EXPECT_THAT(checked.output, testing::HasSubstr("2 records"));

    const std::string bad = WriteFile("bad.ireg", "reg 0x10 = 5\n\ni2c 0 W 0x20\nreg zz = 1\n");
    const ToolResult rejected = RunTool({"ireg", "check", bad});
    EXPECT_EQ(rejected.exitCode, 2);
    EXPECT_THAT(rejected.error, testing::HasSubstr("line 3"));

    EXPECT_EQ(RunTool({"ireg", "check", PathOf("absent.ireg")}).exitCode, 2);
    EXPECT_EQ(RunTool({"ireg", "check"}).exitCode, 1);
}

TEST_F(IregCommand, ShowListsRecordsAndMetadata) {
    const std::string script = WriteFile(
        "show.ireg", "REG 0x108 0xFF00 = 0x120 2\ni2c 1 W 0x20 2 0x3000 1 0x12\n#*# Video Size 1280 800\n");
    const ToolResult shown = RunTool({"ireg", "show", script});
    ASSERT_EQ(shown.exitCode, 0) << shown.output << shown.error;
    EXPECT_THAT(shown.output, testing::ContainsRegex("REG +0x00000108 0x0000FF00 0x00000120 2"));
    EXPECT_THAT(shown.output, testing::ContainsRegex("I2C +0x00003000 - +0x00000012 1 +- +1 +W +0x20 +2 +1"));
    EXPECT_THAT(shown.output, testing::HasSubstr("video size:   1280 x 800"));
    EXPECT_THAT(shown.output, testing::HasSubstr("depth size:   (not set)"));
}
