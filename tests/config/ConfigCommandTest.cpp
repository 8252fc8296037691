// The tovcommon ireg, regs and ini commands, run as a user would run them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>

#include "ScratchFolder.h"
#include "ToolRunner.h"

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class ConfigCommand : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        // Overriding SetUp replaces the one of the base class, so it has to be called explicitly
        // to prepare the scratch folder.
        TovCommonTest::ScratchFolderTest::SetUp();
        if (!TovCommonTest::ToolAvailable()) {
            // A skip in SetUp also keeps the test body from running, so a build without the tool
            // reports skipped tests and not failures.
            GTEST_SKIP() << "the tovcommon tool is not built";
        }
    }
};

}  // namespace

TEST_F(ConfigCommand, IregCheckNamesTheFirstBadLine) {
    const std::string good = WriteFile("good.ireg", "reg 0x10 = 5\nwait 10\n");
    const ToolResult checked = RunTool({"ireg", "check", good});
    EXPECT_EQ(checked.exitCode, 0);
    EXPECT_THAT(checked.output, testing::HasSubstr("2 records"));

    const std::string bad = WriteFile("bad.ireg", "reg 0x10 = 5\n\ni2c 0 W 0x20\nreg zz = 1\n");
    const ToolResult rejected = RunTool({"ireg", "check", bad});
    EXPECT_EQ(rejected.exitCode, 2);
    EXPECT_THAT(rejected.error, testing::HasSubstr("line 3"));

    EXPECT_EQ(RunTool({"ireg", "check", PathOf("absent.ireg")}).exitCode, 2);
    // A missing argument gives 1, while a file that is absent or does not parse gives 2.
    EXPECT_EQ(RunTool({"ireg", "check"}).exitCode, 1);
}

TEST_F(ConfigCommand, IregShowListsRecordsAndMetadata) {
    // The keywords are written in both upper and lower case on purpose. Depth size is left out, so
    // the listing has to mark it as not set.
    const std::string script = WriteFile(
        "show.ireg", "REG 0x108 0xFF00 = 0x120 2\ni2c 1 W 0x20 2 0x3000 1 0x12\n#*# Video Size 1280 800\n");
    const ToolResult shown = RunTool({"ireg", "show", script});
    ASSERT_EQ(shown.exitCode, 0) << shown.output << shown.error;
    // Addresses and values are padded to eight hex digits, so 0x108 appears as 0x00000108; the
    // pattern leaves the column widths open.
    EXPECT_THAT(shown.output, testing::ContainsRegex("REG +0x00000108 0x0000FF00 0x00000120 2"));
    EXPECT_THAT(shown.output, testing::ContainsRegex("I2C +0x00003000 - +0x00000012 1 +- +1 +W +0x20 +2 +1"));
    EXPECT_THAT(shown.output, testing::HasSubstr("video size:   1280 x 800"));
    EXPECT_THAT(shown.output, testing::HasSubstr("depth size:   (not set)"));
}

TEST_F(ConfigCommand, IniSetThenGet) {
    const std::string file = PathOf("settings.ini");
    // The file does not exist yet, so the first set has to create it and the second has to add to
    // it.
    const ToolResult gain = RunTool({"ini", "set", file, "Camera.Gain", "4"});
    ASSERT_EQ(gain.exitCode, 0) << gain.output << gain.error;
    // The value contains a space but is passed as one argument, and it must come back whole.
    const ToolResult name = RunTool({"ini", "set", file, "Camera.Name", "left one"});
    ASSERT_EQ(name.exitCode, 0) << name.output << name.error;
    const ToolResult got = RunTool({"ini", "get", file, "Camera.Name"});
    ASSERT_EQ(got.exitCode, 0);
    EXPECT_EQ(got.output, "left one\n");
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(RunTool({"ini", "get", file, "Camera.Absent"}).exitCode, 2);
    // A key deeper than section and key cannot be written, and the file stays as it was.
    const std::string before = ReadFile(file);
    EXPECT_EQ(RunTool({"ini", "set", file, "A.B.C", "1"}).exitCode, 2);
    EXPECT_EQ(ReadFile(file), before);
}

TEST_F(ConfigCommand, IniSetRefusesToOverwriteAFileThatDoesNotParse) {
    const std::string file = WriteFile("broken.ini", "[S]\nnot a key value line\n");
    const ToolResult refused = RunTool({"ini", "set", file, "S.K", "1"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_THAT(refused.error, testing::HasSubstr("line 2"));
    // The file must still hold its old text, so nothing may be written before the existing content
    // has parsed.
    EXPECT_EQ(ReadFile(file), "[S]\nnot a key value line\n");
}

TEST_F(ConfigCommand, RegsLoadShowsTheSetOrTheResultCode) {
    boost::filesystem::create_directories(PathOf("calibration"));
    WriteFile("calibration/config.ireg", "reg 0x104 = 1\n#*# Video Size 1280 800\n#*# ShiftY 3\n");
    const ToolResult loaded =
        RunTool({"regs", "load", PathOf("calibration"), "--hw", "5", "--version", "4.05"});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.output << loaded.error;
    EXPECT_THAT(loaded.output, testing::HasSubstr("video size:  1280 x 800"));
    EXPECT_THAT(loaded.output, testing::HasSubstr("shift y:     3"));
    // The output is decimal, so register 0x104 is listed as 260.
    EXPECT_THAT(loaded.output, testing::HasSubstr("0 260 1 1 4294967295 0 1 0 0 0 0\n"));

    const ToolResult missing = RunTool({"regs", "load", PathOf("empty"), "--hw", "5", "--version", "4.05"});
    EXPECT_EQ(missing.exitCode, 2);
    // The specific result code appears only in the error text, as the exit code is the general 2.
    EXPECT_THAT(missing.error, testing::HasSubstr("202"));
    // The folder is the one that loaded above, so the different hardware number alone makes this
    // fail.
    EXPECT_EQ(RunTool({"regs", "load", PathOf("calibration"), "--hw", "4", "--version", "4.05"}).exitCode, 2);
    // Leaving out the version is a usage error and gives 1.
    EXPECT_EQ(RunTool({"regs", "load", PathOf("calibration"), "--hw", "5"}).exitCode, 1);
}
