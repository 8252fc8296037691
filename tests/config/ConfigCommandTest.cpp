// The tovcommon ireg, regs and ini commands, run as a user would run them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <string>

#include "ScratchFolder.h"

namespace {

class ConfigCommand : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        TovCommonTest::ScratchFolderTest::SetUp();
        if (std::string(TOVCOMMON_TOOL_PATH).empty()) {
            GTEST_SKIP() << "the tovcommon tool is not built";
        }
    }

    // Runs the tool with the given arguments (already quoted where needed); returns its exit code and
    // leaves standard output and error in mOutput.
    int Run(const std::string& arguments) {
        const std::string outputFile = PathOf("tool-output.txt");
        const std::string command =
            "'" + std::string(TOVCOMMON_TOOL_PATH) + "' " + arguments + " > '" + outputFile + "' 2>&1";
        const int status = std::system(command.c_str());
        mOutput = ReadFile(outputFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::string Quoted(const std::string& path) { return "'" + path + "'"; }

    std::string mOutput;
};

}  // namespace

TEST_F(ConfigCommand, IregCheckNamesTheFirstBadLine) {
    const std::string good = WriteFile("good.ireg", "reg 0x10 = 5\nwait 10\n");
    EXPECT_EQ(Run("ireg check " + Quoted(good)), 0);
    EXPECT_THAT(mOutput, testing::HasSubstr("2 records"));

    const std::string bad = WriteFile("bad.ireg", "reg 0x10 = 5\n\ni2c 0 W 0x20\nreg zz = 1\n");
    EXPECT_EQ(Run("ireg check " + Quoted(bad)), 2);
    EXPECT_THAT(mOutput, testing::HasSubstr("line 3"));

    EXPECT_EQ(Run("ireg check " + Quoted(PathOf("absent.ireg"))), 2);
    EXPECT_EQ(Run("ireg check"), 1);
}

TEST_F(ConfigCommand, IregShowListsRecordsAndMetadata) {
    const std::string script = WriteFile(
        "show.ireg", "REG 0x108 0xFF00 = 0x120 2\ni2c 1 W 0x20 2 0x3000 1 0x12\n#*# Video Size 1280 800\n");
    ASSERT_EQ(Run("ireg show " + Quoted(script)), 0) << mOutput;
    EXPECT_THAT(mOutput, testing::ContainsRegex("REG +0x00000108 0x0000FF00 0x00000120 2"));
    EXPECT_THAT(mOutput, testing::ContainsRegex("I2C +0x00003000 - +0x00000012 1 +- +1 +W +0x20 +2 +1"));
    EXPECT_THAT(mOutput, testing::HasSubstr("video size:   1280 x 800"));
    EXPECT_THAT(mOutput, testing::HasSubstr("depth size:   (not set)"));
}

TEST_F(ConfigCommand, IniSetThenGet) {
    const std::string file = PathOf("settings.ini");
    ASSERT_EQ(Run("ini set " + Quoted(file) + " Camera.Gain 4"), 0) << mOutput;
    ASSERT_EQ(Run("ini set " + Quoted(file) + " Camera.Name 'left one'"), 0) << mOutput;
    ASSERT_EQ(Run("ini get " + Quoted(file) + " Camera.Name"), 0);
    EXPECT_EQ(mOutput, "left one\n");
    EXPECT_EQ(Run("ini get " + Quoted(file) + " Camera.Absent"), 2);
    // A key deeper than section and key cannot be written, and the file stays as it was.
    const std::string before = ReadFile(file);
    EXPECT_EQ(Run("ini set " + Quoted(file) + " A.B.C 1"), 2);
    EXPECT_EQ(ReadFile(file), before);
}

TEST_F(ConfigCommand, IniSetRefusesToOverwriteAFileThatDoesNotParse) {
    const std::string file = WriteFile("broken.ini", "[S]\nnot a key value line\n");
    EXPECT_EQ(Run("ini set " + Quoted(file) + " S.K 1"), 2);
    EXPECT_THAT(mOutput, testing::HasSubstr("line 2"));
    EXPECT_EQ(ReadFile(file), "[S]\nnot a key value line\n");
}

TEST_F(ConfigCommand, RegsLoadShowsTheSetOrTheResultCode) {
    boost::filesystem::create_directories(PathOf("calibration"));
    WriteFile("calibration/config.ireg", "reg 0x104 = 1\n#*# Video Size 1280 800\n#*# ShiftY 3\n");
    ASSERT_EQ(Run("regs load " + Quoted(PathOf("calibration")) + " --hw 5 --version 4.05"), 0) << mOutput;
    EXPECT_THAT(mOutput, testing::HasSubstr("video size:  1280 x 800"));
    EXPECT_THAT(mOutput, testing::HasSubstr("shift y:     3"));
    EXPECT_THAT(mOutput, testing::HasSubstr("0 260 1 1 4294967295 0 1 0 0 0 0\n"));

    EXPECT_EQ(Run("regs load " + Quoted(PathOf("empty")) + " --hw 5 --version 4.05"), 2);
    EXPECT_THAT(mOutput, testing::HasSubstr("202"));
    EXPECT_EQ(Run("regs load " + Quoted(PathOf("calibration")) + " --hw 4 --version 4.05"), 2);
    EXPECT_EQ(Run("regs load " + Quoted(PathOf("calibration")) + " --hw 5"), 1);
}
