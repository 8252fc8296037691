// The tovcommon ini commands, run as a user would run them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "ToolRunner.h"

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class IniCommand : public TovCommonTest::ToolCommandTest {};

}  // namespace

TEST_F(IniCommand, SetThenGet) {
    // No file exists yet, so the first set has to create it.
    const std::string file = PathOf("settings.ini");
    const ToolResult gain = RunTool({"ini", "set", file, "Camera.Gain", "4"});
    ASSERT_EQ(gain.exitCode, 0) << gain.output << gain.error;
    const ToolResult name = RunTool({"ini", "set", file, "Camera.Name", "left one"});
    ASSERT_EQ(name.exitCode, 0) << name.output << name.error;
    const ToolResult got = RunTool({"ini", "get", file, "Camera.Name"});
    ASSERT_EQ(got.exitCode, 0);
    EXPECT_EQ(got.output, "left one\n");
    EXPECT_EQ(got.error, "");
    // The tool reports a missing key with exit code 2, whereas CIniFile::GetValue returns true
    // with an empty value for one.
    EXPECT_EQ(RunTool({"ini", "get", file, "Camera.Absent"}).exitCode, 2);
    // A key deeper than section and key cannot be written, and the file stays as it was.
    const std::string before = ReadFile(file);
    EXPECT_EQ(RunTool({"ini", "set", file, "A.B.C", "1"}).exitCode, 2);
    EXPECT_EQ(ReadFile(file), before);
}

// The second line has no '=', so the file cannot be parsed. Its text is compared afterwards
// because a rewrite from a partly parsed document would lose the line that was not understood.
TEST_F(IniCommand, SetRefusesToOverwriteAFileThatDoesNotParse) {
    const std::string file = WriteFile("broken.ini", "[S]\nnot a key value line\n");
    const ToolResult refused = RunTool({"ini", "set", file, "S.K", "1"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_THAT(refused.error, testing::HasSubstr("line 2"));
    EXPECT_EQ(ReadFile(file), "[S]\nnot a key value line\n");
}

// The cases run in order on one file and each expected text includes the changes made before it,
// so they cannot be reordered or run alone. The odd spacing in "Gain   =  4" has to survive a
// change of the value. A new section goes to the end of the file, behind a blank line.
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
        // Holds the whole file and not just the changed line, so a stray change to a comment, a
        // blank line or another section shows up.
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
    // Other has a key of the same name as the one changed in Camera, which shows that the section
    // takes part in the match.
    EXPECT_EQ(RunTool({"ini", "get", file, "Other.Gain"}).output, "9\n");
}

TEST_F(IniCommand, SetKeepsTheModeAndOwnerOfTheFile) {
    const std::string file = WriteFile("secret.ini", "[Camera]\nGain = 4\n");
    // The mode is narrowed explicitly because a newly created replacement file would take its mode
    // from its creator and the umask, and could end up readable by others.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    // Run as root, the tool must hand the file back to its owner; otherwise the owner is the writer.
    const bool root = ::geteuid() == 0;
    // As root the file is given to an id other than 0, so that a lost owner becomes visible.
    // Without root the ids of the process are used, since it may not give its files to another
    // user.
    const uid_t owner = root ? 65534 : ::geteuid();
    const gid_t group = root ? 65534 : ::getegid();
    ASSERT_EQ(::chown(file.c_str(), owner, group), 0);
    const ToolResult set = RunTool({"ini", "set", file, "Camera.Gain", "6"});
    ASSERT_EQ(set.exitCode, 0) << set.error;
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask keeps the permission and special bits and drops the file type, which st_mode also
    // carries.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, owner);
    EXPECT_EQ(status.st_gid, group);
    EXPECT_EQ(ReadFile(file), "[Camera]\nGain = 6\n");
}

// Twelve runs read, change and write the same file at overlapping times. If they did not exclude
// each other, two could start from the same contents and the later write would drop the other's
// key.
TEST_F(IniCommand, ConcurrentSetsOnOneFileTakeTurns) {
    const std::string file = WriteFile("shared.ini", "; shared by many writers\n[Keys]\n");
    constexpr int WRITERS = 12;
    // Sized before the threads start, so each one assigns to its own element and the vector never
    // moves. That is why results needs no lock.
    std::vector<ToolResult> results(WRITERS);
    std::vector<std::thread> writers;
    for (int writer = 0; writer < WRITERS; ++writer) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. The file name and the results are captured by reference and outlive the joins
        // below.
        writers.emplace_back([&, writer] {
            results[writer] =
                RunTool({"ini", "set", file, "Keys.K" + std::to_string(writer), std::to_string(writer)});
        });
    }
    for (auto& writer : writers) {
        // The results may be read only after the joins, which also make the writes of the threads
        // visible here.
        writer.join();
    }
    // Each run saw the changes of the runs before it: no key is lost, none failed.
    for (int writer = 0; writer < WRITERS; ++writer) {
        EXPECT_EQ(results[writer].exitCode, 0) << writer << ": " << results[writer].error;
        EXPECT_EQ(RunTool({"ini", "get", file, "Keys.K" + std::to_string(writer)}).output,
                  std::to_string(writer) + "\n");
    }
    EXPECT_THAT(ReadFile(file), testing::StartsWith("; shared by many writers\n[Keys]\n"));
}

TEST_F(IniCommand, SetRefusesWhatItCannotWriteAsALine) {
    const std::string file = WriteFile("camera.ini", "[Camera]\nGain = 4\n");
    // The link points to a good file, so the fact that it is a link is the only ground for
    // refusing it.
    ASSERT_EQ(::symlink(file.c_str(), PathOf("link.ini").c_str()), 0);
    // Written as a line, the key "a=b" would read back as key "a" with a value starting with "b",
    // and the ']' in "Cam]era" would end the section header early. The other cases fail on the
    // path and not on the key.
    const struct {
        std::string file;
        std::string key;
        std::string value;
        std::string reason;
    } cases[] = {
        {file, "Camera.a=b", "1", "cannot be written as an INI line"},
        {file, "Cam]era.Gain", "1", "cannot be written as an INI line"},
        {PathOf("link.ini"), "Camera.Gain", "1", "symbolic link"},
        {Scratch(), "Camera.Gain", "1", "it is a folder"},
        {PathOf("missing/new.ini"), "Camera.Gain", "1", "No such file or directory"},
    };
    for (const auto& entry : cases) {
        const ToolResult refused = RunTool({"ini", "set", entry.file, entry.key, entry.value});
        EXPECT_EQ(refused.exitCode, 2) << entry.key;
        EXPECT_THAT(refused.error, testing::HasSubstr(entry.reason)) << entry.key;
    }
    // The link leads to this file, so this also shows that nothing was written through it.
    EXPECT_EQ(ReadFile(file), "[Camera]\nGain = 4\n");
    struct stat status {};
    // lstat looks at the link itself, where stat would follow it. A set that put a regular file in
    // place of the link would be noticed here.
    EXPECT_EQ(::lstat(PathOf("link.ini").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
}
