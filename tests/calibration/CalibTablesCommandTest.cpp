// The tovcommon calib pack, unpack, merge, validate and temps commands, run as a user would run them.
#include <TovCommon/TemperatureMetaData.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "ToolRunner.h"

namespace {

namespace fs = boost::filesystem;
using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

// Gives a test its scratch folder with an install folder whose bin holds a link to 7za, and a
// small calibration folder named calib. Without the built tool the tests are skipped instead of
// failing.
class CalibTablesCommand : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        TovCommonTest::ScratchFolderTest::SetUp();
        // The skip returns from SetUp at this point, and gtest then leaves out the test body, so
        // nothing below may be relied on by cleanup.
        if (!TovCommonTest::ToolAvailable()) {
            GTEST_SKIP() << "the tovcommon tool is not built";
        }
        // The folder has to exist before the link is made, since create_symlink throws when the
        // parent is absent.
        fs::create_directories(PathOf("install/bin"));
        fs::create_symlink("/usr/bin/7za", PathOf("install/bin/7za"));
        WriteFile("calib/SystemParameters.yml", "version: 1\n");
        WriteFile("calib/table.bin", "table");
        // This file is here to be left out: the unpack test expects no Debug folder in the
        // installed calibration.
        WriteFile("calib/Debug/trace.txt", "work file");
    }
};

}  // namespace

TEST_F(CalibTablesCommand, PackThenUnpackIntoStore) {
    const ToolResult pack = RunTool({"calib", "pack", PathOf("calib"), PathOf("calib.zip")});
    ASSERT_EQ(0, pack.exitCode) << pack.output << pack.error;
    // A zip file starts with the letters PK, so this tells a zip from another archive format under
    // the same name.
    EXPECT_EQ("PK", ReadFile(PathOf("calib.zip")).substr(0, 2));

    const ToolResult unpack = RunTool({"calib", "unpack", PathOf("calib.zip"), "--sensor", "S1", "--revision",
                                       "12", "--dest", PathOf("store")});
    ASSERT_EQ(0, unpack.exitCode) << unpack.output << unpack.error;
    // The installed folder is named after the sensor and the packed folder, S1 and calib giving
    // S1_calib. Its path and a newline must be the whole output.
    EXPECT_EQ(PathOf("store/S1_calib") + "\n", unpack.output);
    EXPECT_EQ("", unpack.error);
    EXPECT_EQ("table", ReadFile(PathOf("store/S1_calib/table.bin")));
    EXPECT_FALSE(fs::exists(PathOf("store/S1_calib/Debug")));
    EXPECT_THAT(ReadFile(PathOf("store/S1_calib/MetaData.txt")), testing::HasSubstr("SWRevision=12\n"));
}

TEST_F(CalibTablesCommand, UnpackMisuseAndFailures) {
    const ToolResult pack = RunTool({"calib", "pack", PathOf("calib"), PathOf("calib.zip")});
    ASSERT_EQ(0, pack.exitCode) << pack.output << pack.error;
    // Exit code 1 stands for a wrong command line, here a missing sensor and then a negative
    // revision. Failures of the work itself give 2.
    EXPECT_EQ(1, RunTool({"calib", "unpack", PathOf("calib.zip"), "--revision", "1"}).exitCode);
    EXPECT_EQ(
        1, RunTool({"calib", "unpack", PathOf("calib.zip"), "--sensor", "S", "--revision", "-1"}).exitCode);
    // The sensor becomes part of a folder name, so "../up" would lead out of the store. The
    // command line is well formed, hence 2 and not 1.
    const ToolResult unsafe = RunTool({"calib", "unpack", PathOf("calib.zip"), "--sensor", "../up",
                                       "--revision", "1", "--dest", PathOf("store")});
    EXPECT_EQ(2, unsafe.exitCode);
    EXPECT_THAT(unsafe.error, testing::HasSubstr("23"));
    EXPECT_EQ(
        2, RunTool({"calib", "unpack", PathOf("absent.zip"), "--sensor", "S", "--revision", "1"}).exitCode);
    EXPECT_EQ(2, RunTool({"calib", "pack", PathOf("absent"), PathOf("x.zip")}).exitCode);
}

TEST_F(CalibTablesCommand, MergeAndValidate) {
    WriteFile("overlay/SystemParameters.yml", "version: 2\n");
    WriteFile("overlay/table.bin", "new table");
    WriteFile("overlay/extra.bin", "extra");
    const ToolResult merge =
        RunTool({"calib", "merge", PathOf("calib"), PathOf("overlay"), PathOf("merged")});
    ASSERT_EQ(0, merge.exitCode) << merge.output << merge.error;
    EXPECT_EQ("new table", ReadFile(PathOf("merged/table.bin")));
    // A file found just in the overlay is dropped by a plain merge and taken over with --ccd.
    EXPECT_FALSE(fs::exists(PathOf("merged/extra.bin")));
    const ToolResult ccd =
        RunTool({"calib", "merge", PathOf("calib"), PathOf("overlay"), PathOf("ccd"), "--ccd"});
    ASSERT_EQ(0, ccd.exitCode) << ccd.output << ccd.error;
    EXPECT_EQ("extra", ReadFile(PathOf("ccd/extra.bin")));
    // Merging again into the same output would overwrite: refused.
    EXPECT_EQ(2, RunTool({"calib", "merge", PathOf("calib"), PathOf("overlay"), PathOf("merged")}).exitCode);

    // The merged table.bin holds "new table" instead of "table", yet validation passes: changed
    // content alone is no difference here, while an additional file is.
    const ToolResult same = RunTool({"calib", "validate", PathOf("calib"), PathOf("merged")});
    EXPECT_EQ(0, same.exitCode) << same.output << same.error;
    const ToolResult different = RunTool({"calib", "validate", PathOf("calib"), PathOf("ccd")});
    EXPECT_EQ(2, different.exitCode);
    EXPECT_THAT(different.output, testing::HasSubstr("only in " + PathOf("ccd") + ": extra.bin"));
    EXPECT_EQ(2, RunTool({"calib", "validate", PathOf("calib"), PathOf("absent")}).exitCode);
}

TEST_F(CalibTablesCommand, TempsListsByActualTemperature) {
    fs::create_directories(PathOf("temps/a"));
    fs::create_directories(PathOf("temps/b"));
    // The warm entry lies in folder a and the cold one in b, so a listing sorted by folder would
    // show them in the opposite order.
    ASSERT_EQ(0, TovCommon::CTemperatureMetaData("warm", 40, 45).Write(PathOf("temps/a/t.ini")));
    ASSERT_EQ(0, TovCommon::CTemperatureMetaData("cold", -5, 0).Write(PathOf("temps/b/t.ini")));
    const ToolResult temps = RunTool({"calib", "temps", PathOf("temps")});
    ASSERT_EQ(0, temps.exitCode) << temps.output << temps.error;
    // The pattern allows one or more spaces between columns, so column widths may change but the
    // row order may not.
    EXPECT_THAT(temps.output, testing::ContainsRegex("-5 +0 +cold +" + PathOf("temps/b") +
                                                     "\n +40 +45 +warm +" + PathOf("temps/a")));
    EXPECT_EQ(2, RunTool({"calib", "temps", PathOf("absent")}).exitCode);
}
