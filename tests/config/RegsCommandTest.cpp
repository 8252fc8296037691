// The tovcommon regs commands, run as a user would run them.
#include <boost/filesystem.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
    EXPECT_THAT(loaded.output,
                testing::HasSubstr("registers, sizes and shift from " + PathOf("calibration/config.ireg")));
    // The columns are address, mask, data and group; mask and group are the defaults, since the
    // script line gives neither. The pattern allows any number of spaces after REG, so the width
    // of the first column may change.
    EXPECT_THAT(loaded.output, testing::ContainsRegex("REG +0x00000104 0xFFFFFFFF 0x00000001 1 "));

    // This folder is never created, so neither file can be found. The library's code 202 appears
    // in the error text, while the exit code is 2.
    const ToolResult missing = RunTool({"regs", "load", PathOf("empty"), "--hw", "5", "--version", "4.05"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_THAT(missing.error, testing::HasSubstr("202"));
    // Type 4 has no register set, which counts as a failure of the command and gives 2. Leaving
    // out the version below is a mistake in the arguments and gives 1.
    EXPECT_EQ(RunTool({"regs", "load", PathOf("calibration"), "--hw", "4", "--version", "4.05"}).exitCode, 2);
    EXPECT_EQ(RunTool({"regs", "load", PathOf("calibration"), "--hw", "5"}).exitCode, 1);
}

// The processor parameter file takes precedence over the script: the user is told so.
TEST_F(RegsCommand, LoadNamesTheFileEachPartCameFrom) {
    boost::filesystem::create_directories(PathOf("calibration"));
    // The script holds real operations, so the "registers:   0" expected below can only mean that
    // it was passed over, not that it was empty.
    WriteFile("calibration/config.ireg", "reg 0x104 = 1\nreg 0x108 = 2\nwait 5\nreg 0x10C = 3\n");
    WriteFile("calibration/zelkor_calibration_params.ini",
              "[LeftSensorParameters]\nLeftDsrOutputHorizontalSize=640\nLeftDsrOutputVerticalSize=480\n");
    const ToolResult loaded =
        RunTool({"regs", "load", PathOf("calibration"), "--hw", "5", "--version", "4.05"});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.output << loaded.error;
    EXPECT_THAT(loaded.output,
                testing::HasSubstr("sizes from " + PathOf("calibration/zelkor_calibration_params.ini")));
    EXPECT_THAT(loaded.output, testing::HasSubstr("not read: " + PathOf("calibration/config.ireg")));
    EXPECT_THAT(loaded.output, testing::HasSubstr("registers:   0"));

    // 4.06 is the first version for which the folder is skipped. The command still succeeds, so
    // the output has to say that nothing was read.
    const ToolResult later =
        RunTool({"regs", "load", PathOf("calibration"), "--hw", "5", "--version", "4.06"});
    ASSERT_EQ(later.exitCode, 0) << later.error;
    EXPECT_THAT(later.output, testing::HasSubstr("no file is read"));
}

// The library loads a script without records or sizes as success; the tool refuses it, naming the file.
TEST_F(RegsCommand, LoadRefusesAScriptThatConfiguresNothing) {
    boost::filesystem::create_directories(PathOf("calibration"));
    // A shift alone does not count as configuration: the second text has the metadata heading and
    // a ShiftY line but neither a register operation nor a size, and is refused like the empty
    // one.
    for (const char* text : {"", "### Metadata - DO NOT CHANGE !\n#*# ShiftY 3\n"}) {
        WriteFile("calibration/config.ireg", text);
        const ToolResult loaded =
            RunTool({"regs", "load", PathOf("calibration"), "--hw", "6", "--version", "4.05"});
        EXPECT_EQ(loaded.exitCode, 2) << text;
        // Nothing may reach standard output on refusal, so a caller that captures it cannot
        // mistake the result for a loaded set.
        EXPECT_EQ(loaded.output, "") << text;
        EXPECT_EQ(loaded.error, "tovcommon regs load: IREG file " + PathOf("calibration/config.ireg") +
                                    " holds no register operation and no metadata\n")
            << text;
    }
    // With a later version the script is not read, so it is no reason to fail.
    EXPECT_EQ(RunTool({"regs", "load", PathOf("calibration"), "--hw", "6", "--version", "4.06"}).exitCode, 0);
}
