// The tovcommon calib pack, unpack, merge, validate and temps commands, run as a user would run them.
#include <TovCommon/TemperatureMetaData.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "ScratchFolder.h"

extern char** environ;

namespace {

namespace fs = boost::filesystem;

class CalibTablesCommand : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        TovCommonTest::ScratchFolderTest::SetUp();
        if (std::string(TOVCOMMON_TOOL_PATH).empty()) {
            GTEST_SKIP() << "the tovcommon tool is not built";
        }
        fs::create_directories(PathOf("install/bin"));
        fs::create_symlink("/usr/bin/7za", PathOf("install/bin/7za"));
        WriteFile("calib/SystemParameters.yml", "version: 1\n");
        WriteFile("calib/table.bin", "table");
        WriteFile("calib/Debug/trace.txt", "work file");
    }

    // Runs the tool with an argument vector; returns its exit code and leaves standard output and
    // error in mOutput.
    int Run(std::vector<std::string> words) {
        const std::string outputFile = PathOf("tool-output.txt");
        words.insert(words.begin(), TOVCOMMON_TOOL_PATH);
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(&word[0]);
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t child = -1;
        const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            return -1;
        }
        int status = 0;
        waitpid(child, &status, 0);
        mOutput = ReadFile(outputFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string mOutput;
};

}  // namespace

TEST_F(CalibTablesCommand, PackThenUnpackIntoStore) {
    ASSERT_EQ(0, Run({"calib", "pack", PathOf("calib"), PathOf("calib.zip")})) << mOutput;
    EXPECT_EQ("PK", ReadFile(PathOf("calib.zip")).substr(0, 2));

    ASSERT_EQ(0, Run({"calib", "unpack", PathOf("calib.zip"), "--sensor", "S1", "--revision", "12", "--dest",
                      PathOf("store")}))
        << mOutput;
    EXPECT_EQ(PathOf("store/S1_calib") + "\n", mOutput);
    EXPECT_EQ("table", ReadFile(PathOf("store/S1_calib/table.bin")));
    EXPECT_FALSE(fs::exists(PathOf("store/S1_calib/Debug")));
    EXPECT_THAT(ReadFile(PathOf("store/S1_calib/MetaData.txt")), testing::HasSubstr("SWRevision=12\n"));
}

TEST_F(CalibTablesCommand, UnpackMisuseAndFailures) {
    ASSERT_EQ(0, Run({"calib", "pack", PathOf("calib"), PathOf("calib.zip")})) << mOutput;
    EXPECT_EQ(1, Run({"calib", "unpack", PathOf("calib.zip"), "--revision", "1"}));
    EXPECT_EQ(1, Run({"calib", "unpack", PathOf("calib.zip"), "--sensor", "S", "--revision", "-1"}));
    EXPECT_EQ(2, Run({"calib", "unpack", PathOf("calib.zip"), "--sensor", "../up", "--revision", "1",
                      "--dest", PathOf("store")}));
    EXPECT_THAT(mOutput, testing::HasSubstr("23"));
    EXPECT_EQ(2, Run({"calib", "unpack", PathOf("absent.zip"), "--sensor", "S", "--revision", "1"}));
    EXPECT_EQ(2, Run({"calib", "pack", PathOf("absent"), PathOf("x.zip")}));
}

TEST_F(CalibTablesCommand, MergeAndValidate) {
    WriteFile("overlay/SystemParameters.yml", "version: 2\n");
    WriteFile("overlay/table.bin", "new table");
    WriteFile("overlay/extra.bin", "extra");
    ASSERT_EQ(0, Run({"calib", "merge", PathOf("calib"), PathOf("overlay"), PathOf("merged")})) << mOutput;
    EXPECT_EQ("new table", ReadFile(PathOf("merged/table.bin")));
    EXPECT_FALSE(fs::exists(PathOf("merged/extra.bin")));
    ASSERT_EQ(0, Run({"calib", "merge", PathOf("calib"), PathOf("overlay"), PathOf("ccd"), "--ccd"}))
        << mOutput;
    EXPECT_EQ("extra", ReadFile(PathOf("ccd/extra.bin")));
    // Merging again into the same output would overwrite: refused.
    EXPECT_EQ(2, Run({"calib", "merge", PathOf("calib"), PathOf("overlay"), PathOf("merged")}));

    EXPECT_EQ(0, Run({"calib", "validate", PathOf("calib"), PathOf("merged")})) << mOutput;
    EXPECT_EQ(2, Run({"calib", "validate", PathOf("calib"), PathOf("ccd")}));
    EXPECT_THAT(mOutput, testing::HasSubstr("only in " + PathOf("ccd") + ": extra.bin"));
    EXPECT_EQ(2, Run({"calib", "validate", PathOf("calib"), PathOf("absent")}));
}

TEST_F(CalibTablesCommand, TempsListsByActualTemperature) {
    fs::create_directories(PathOf("temps/a"));
    fs::create_directories(PathOf("temps/b"));
    ASSERT_EQ(0, TovCommon::CTemperatureMetaData("warm", 40, 45).Write(PathOf("temps/a/t.ini")));
    ASSERT_EQ(0, TovCommon::CTemperatureMetaData("cold", -5, 0).Write(PathOf("temps/b/t.ini")));
    ASSERT_EQ(0, Run({"calib", "temps", PathOf("temps")})) << mOutput;
    EXPECT_THAT(mOutput, testing::ContainsRegex("-5 +0 +cold +" + PathOf("temps/b") + "\n +40 +45 +warm +" +
                                                PathOf("temps/a")));
    EXPECT_EQ(2, Run({"calib", "temps", PathOf("absent")}));
}
