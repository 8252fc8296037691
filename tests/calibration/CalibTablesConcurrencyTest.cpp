// calib pack and unpack run at the same time, across file systems, and unpacks that fail: each run
// installs exactly its own calibration or nothing, and the installed one is replaced only by a complete one.
#include <TovCommon/CalibrationTablesUtilities.h>

#include <boost/filesystem.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "ToolRunner.h"

namespace {

namespace fs = boost::filesystem;
using TovCommon::CCalibrationTablesUtilities;
using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

constexpr int ROUNDS = 3;

class CalibTablesConcurrency : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        TovCommonTest::ScratchFolderTest::SetUp();
        if (!TovCommonTest::ToolAvailable()) {
            GTEST_SKIP() << "the tovcommon tool is not built";
        }
        fs::create_directories(PathOf("install/bin"));
        fs::create_symlink("/usr/bin/7za", PathOf("install/bin/7za"));
        for (const std::string name : {"calA", "calB"}) {
            WriteFile(name + "/SystemParameters.yml", "version: " + name + "\n");
            // Large enough that packing and unpacking take a while and overlap.
            WriteFile(name + "/table.bin", std::string(2 << 20, name.back()));
        }
    }
    void TearDown() override {
        for (const std::string& mount : mMounts) {
            ::umount2(mount.c_str(), MNT_DETACH);
        }
        TovCommonTest::ScratchFolderTest::TearDown();
    }

    // Mounts a tmpfs at the scratch folder's `relative`; false (the test is then skipped) where that is not
    // allowed.
    bool MountTmpfs(const std::string& relative) {
        const std::string folder = PathOf(relative);
        fs::create_directories(folder);
        if (::geteuid() != 0 || ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64m") != 0) {
            return false;
        }
        mMounts.push_back(folder);
        return true;
    }

    ToolResult Pack(const std::string& folder, const std::string& archive) {
        return RunTool({"calib", "pack", PathOf(folder), PathOf(archive)});
    }
    ToolResult Unpack(const std::string& archive, const std::string& sensor, const std::string& store) {
        return RunTool({"calib", "unpack", PathOf(archive), "--sensor", sensor, "--revision", "1", "--dest",
                        PathOf(store)});
    }

    // The calibration in `installed` is the source folder `name`, complete.
    void ExpectInstalled(const std::string& installed, const std::string& name) const {
        EXPECT_EQ("version: " + name + "\n", ReadFile(PathOf(installed + "/SystemParameters.yml")));
        EXPECT_TRUE(ReadFile(PathOf(installed + "/table.bin")) == std::string(2 << 20, name.back()))
            << installed << " does not hold the table of " << name;
    }

    // The names in a folder, sorted.
    std::vector<std::string> Names(const std::string& relative) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(PathOf(relative))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The temporary folder keeps nothing of finished runs but the archive the last pack left there.
    void ExpectTempFolderEmpty() const {
        const std::string temp = PathOf("install/Tovarix");
        std::vector<std::string> left = CCalibrationTablesUtilities::GetFolderContents(temp);
        left.erase(std::remove(left.begin(), left.end(), "Camera.7z"), left.end());
        EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    }

    std::vector<std::string> mMounts;
};

}  // namespace

TEST_F(CalibTablesConcurrency, TwoPacksAtOnceEachPackTheirOwnFolder) {
    for (int round = 0; round < ROUNDS; ++round) {
        auto first = std::async(std::launch::async, [&] { return Pack("calA", "a.zip"); });
        auto second = std::async(std::launch::async, [&] { return Pack("calB", "b.zip"); });
        const ToolResult a = first.get();
        const ToolResult b = second.get();
        ASSERT_EQ(0, a.exitCode) << a.error;
        ASSERT_EQ(0, b.exitCode) << b.error;
        ASSERT_EQ(0, Unpack("a.zip", "S", "store").exitCode);
        ASSERT_EQ(0, Unpack("b.zip", "S", "store").exitCode);
        ExpectInstalled("store/S_calA", "calA");
        ExpectInstalled("store/S_calB", "calB");
        // The archive left in the temporary folder is one of the two, whole.
        const std::string published = ReadFile(PathOf("install/Tovarix/Camera.7z"));
        EXPECT_TRUE(published == ReadFile(PathOf("a.zip")) || published == ReadFile(PathOf("b.zip")));
    }
    ExpectTempFolderEmpty();
}

TEST_F(CalibTablesConcurrency, TwoUnpacksAtOnceEachInstallTheirOwnArchive) {
    ASSERT_EQ(0, Pack("calA", "a.zip").exitCode);
    ASSERT_EQ(0, Pack("calB", "b.zip").exitCode);
    for (int round = 0; round < ROUNDS; ++round) {
        auto first = std::async(std::launch::async, [&] { return Unpack("a.zip", "S1", "store"); });
        auto second = std::async(std::launch::async, [&] { return Unpack("b.zip", "S2", "store"); });
        const ToolResult a = first.get();
        const ToolResult b = second.get();
        ASSERT_EQ(0, a.exitCode) << a.error;
        ASSERT_EQ(0, b.exitCode) << b.error;
        EXPECT_EQ(PathOf("store/S1_calA") + "\n", a.output);
        EXPECT_EQ(PathOf("store/S2_calB") + "\n", b.output);
        ExpectInstalled("store/S1_calA", "calA");
        ExpectInstalled("store/S2_calB", "calB");
    }
    // Nothing but the two calibrations: no build folder stays behind.
    EXPECT_EQ((std::vector<std::string>{"S1_calA", "S2_calB"}), Names("store"));
    ExpectTempFolderEmpty();
}

TEST_F(CalibTablesConcurrency, FailedUnpackLeavesTheInstalledCalibration) {
    ASSERT_EQ(0, Pack("calA", "a.zip").exitCode);
    ASSERT_EQ(0, Unpack("a.zip", "S1", "store").exitCode);
    const std::string metadata = ReadFile(PathOf("store/S1_calA/MetaData.txt"));

    // The same folder name, but metadata of another sensor: refused after the copy was made.
    WriteFile("other/calA/SystemParameters.yml", "version: other\n");
    ASSERT_EQ(0, CCalibrationTablesUtilities::SaveMetaData(PathOf("other/calA"), "S9", 1, 1, 1));
    ASSERT_EQ(0, Pack("other/calA", "other.zip").exitCode);
    const ToolResult refused = Unpack("other.zip", "S1", "store");
    EXPECT_EQ(2, refused.exitCode);
    EXPECT_THAT(refused.error, testing::HasSubstr("23"));

    // An archive that does not unpack at all.
    WriteFile("garbage.zip", "not an archive");
    EXPECT_EQ(2, Unpack("garbage.zip", "S1", "store").exitCode);

    ExpectInstalled("store/S1_calA", "calA");
    EXPECT_EQ(metadata, ReadFile(PathOf("store/S1_calA/MetaData.txt")));
    EXPECT_EQ(std::vector<std::string>{"S1_calA"}, Names("store"));
    ExpectTempFolderEmpty();
}

TEST_F(CalibTablesConcurrency, PackMergeAndUnpackAcrossFileSystems) {
    // The temporary folder on one file system, sources and targets on another.
    if (!MountTmpfs("install/Tovarix") || !MountTmpfs("elsewhere")) {
        GTEST_SKIP() << "mounting a tmpfs needs root and mount rights";
    }
    const ToolResult pack = Pack("calA", "a.zip");
    ASSERT_EQ(0, pack.exitCode) << pack.error;
    const ToolResult unpack = Unpack("a.zip", "S1", "store");
    ASSERT_EQ(0, unpack.exitCode) << unpack.error;
    ExpectInstalled("store/S1_calA", "calA");
    // Replacing an installed calibration across file systems too.
    ASSERT_EQ(0, Unpack("a.zip", "S1", "store").exitCode);
    ExpectInstalled("store/S1_calA", "calA");

    WriteFile("overlay/SystemParameters.yml", "version: overlay\n");
    WriteFile("overlay/table.bin", "new table");
    const ToolResult merge =
        RunTool({"calib", "merge", PathOf("calA"), PathOf("overlay"), PathOf("elsewhere/merged")});
    ASSERT_EQ(0, merge.exitCode) << merge.error;
    EXPECT_EQ("new table", ReadFile(PathOf("elsewhere/merged/table.bin")));
    ExpectTempFolderEmpty();
}

TEST_F(CalibTablesConcurrency, FailedMergeLeavesNoOutput) {
    WriteFile("overlay/table.bin", "new table");
    // A base "SystemParameters.yml" without its overlay counterpart makes the merge fail.
    EXPECT_EQ(2, RunTool({"calib", "merge", PathOf("calA"), PathOf("overlay"), PathOf("merged")}).exitCode);
    EXPECT_FALSE(fs::exists(PathOf("merged")));
    // Nor its hidden build folder.
    for (const std::string& name : Names("")) {
        EXPECT_THAT(name, testing::Not(testing::StartsWith(".merged"))) << name;
    }
}
