// The tovcommon ini commands, run as a user would run them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ToolRunner.h"

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class IniCommand : public TovCommonTest::ToolCommandTest {};

}  // namespace

TEST_F(IniCommand, SetThenGet) {
    const std::string file = PathOf("settings.ini");
    const ToolResult gain = RunTool({"ini", "set", file, "Camera.Gain", "4"});
    ASSERT_EQ(gain.exitCode, 0) << gain.output << gain.error;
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

TEST_F(IniCommand, SetRefusesToOverwriteAFileThatDoesNotParse) {
    const std::string file = WriteFile("broken.ini", "[S]\nnot a key value line\n");
    const ToolResult refused = RunTool({"ini", "set", file, "S.K", "1"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_THAT(refused.error, testing::HasSubstr("line 2"));
    EXPECT_EQ(ReadFile(file), "[S]\nnot a key value line\n");
}

TEST_F(IniCommand, SetChangesOnlyTheLineOfItsKey) {
    const std::string file = WriteFile("camera.ini",
                                       "; camera settings\n"
                                       "top = 1\n"
                                       "\n"
                                       "[Camera]\n"
                                       "# gain in dB\n"
                                       "Gain   =  4\n"
                                       "Name = left\n"
                                       "\n"
                                       "[Other]\n"
                                       "Gain = 9\n");
    const struct {
        std::string key;
        std::string value;
        std::string expected;
    } cases[] = {
        {"Camera.Gain", "6",
         "; camera settings\ntop = 1\n\n[Camera]\n# gain in dB\nGain   =  6\nName = left\n\n[Other]\nGain = "
         "9\n"},
        {"top", "2",
         "; camera settings\ntop = 2\n\n[Camera]\n# gain in dB\nGain   =  6\nName = left\n\n[Other]\nGain = "
         "9\n"},
        // A new key goes after the last line of its section, spelled like the file's keys.
        {"Camera.Mode", "fast",
         "; camera settings\ntop = 2\n\n[Camera]\n# gain in dB\nGain   =  6\nName = left\nMode = fast\n\n"
         "[Other]\nGain = 9\n"},
        {"New.Key", "x",
         "; camera settings\ntop = 2\n\n[Camera]\n# gain in dB\nGain   =  6\nName = left\nMode = fast\n\n"
         "[Other]\nGain = 9\n\n[New]\nKey = x\n"},
    };
    for (const auto& entry : cases) {
        const ToolResult set = RunTool({"ini", "set", file, entry.key, entry.value});
        ASSERT_EQ(set.exitCode, 0) << entry.key << ": " << set.error;
        EXPECT_EQ(ReadFile(file), entry.expected) << entry.key;
    }
    EXPECT_EQ(RunTool({"ini", "get", file, "Other.Gain"}).output, "9\n");
}
