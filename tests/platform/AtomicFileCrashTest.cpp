// Writers killed at random moments, writers racing each other and writers on a full disk: the file on
// disk is always a complete old or a complete new document.
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/IniFile.h>
#include <TovCommon/PngFile.h>
#include <TovCommon/Storage.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ScratchFolder.h"

namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int KILLS_PER_WRITER = 40;
constexpr auto TIME_PER_WRITER = std::chrono::seconds(3);
constexpr int MAX_KILL_DELAY_MICROSECONDS = 30000;

// Saves one of two versions (0 or 1) of a large document into a folder; false when the save failed.
using SaveFunction = std::function<bool(int version)>;

// A document of each kind in two versions, built before the writing starts so that a child process
// spends its time writing.
struct CWriterCase {
    std::string name;
    std::string file;  // the file the writer produces in its folder
    std::function<SaveFunction(const std::string& folder, int scale)> prepare;
};

SaveFunction PrepareCalibration(const std::string& folder, int scale) {
    auto versions = std::make_shared<std::vector<TovCommon::CCalibrationDataImp>>(2);
    for (int version = 0; version < 2; ++version) {
        for (int sensor = 0; sensor < 40 * scale; ++sensor) {
            auto& camera = (*versions)[version].mSensors[sensor].mReal;
            camera.mValid = true;
            camera.mIntrinsic.mValid = true;
            camera.mIntrinsic.mFc[0] = 1000.0 * version + sensor;
            camera.mIntrinsic.mKc.assign(8, 0.5 + version);
            camera.mHorRes = 1280;
            camera.mVerRes = 800;
        }
    }
    return [versions, folder](int version) {
        return (*versions)[version].Save(folder) == TovCommon::CCalibrationDataImp::OK;
    };
}

SaveFunction PrepareIni(const std::string& folder, int scale) {
    auto versions = std::make_shared<std::vector<TovCommon::CIniFile>>(2);
    for (int version = 0; version < 2; ++version) {
        for (int key = 0; key < 400 * scale; ++key) {
            (*versions)[version].SetValue("section" + std::to_string(key / 100), "key" + std::to_string(key),
                                          "value " + std::to_string(version) + " of " + std::to_string(key));
        }
    }
    return [versions, folder](int version) { return (*versions)[version].Save(folder + "/big.ini"); };
}

SaveFunction PrepareXmlStore(const std::string& folder, int scale) {
    auto versions = std::make_shared<std::vector<std::shared_ptr<TovCommon::IStorage>>>();
    for (int version = 0; version < 2; ++version) {
        auto store =
            TovCommon::IStorage::CreateStorage(TovCommon::IStorage::eXmlStorage, folder, "Recording");
        store->Init();
        store->AddTable("Table");
        store->SelectTable("Table", false);
        for (int key = 0; key < 200 * scale; ++key) {
            store->SetString("Key" + std::to_string(key),
                             std::string(60, static_cast<char>('a' + version)) + std::to_string(key));
        }
        versions->push_back(store);
    }
    return [versions](int version) { return (*versions)[version]->Commit(); };
}

SaveFunction PreparePng(const std::string& folder, int scale) {
    const unsigned int side = 16 * static_cast<unsigned int>(scale);
    auto versions = std::make_shared<std::vector<std::vector<unsigned char>>>(2);
    std::mt19937 random(7);
    for (auto& pixels : *versions) {
        pixels.resize(side * side * 4);
        // Noise does not compress, so the file stays about as large as the pixels.
        for (unsigned char& byte : pixels) {
            byte = static_cast<unsigned char>(random());
        }
    }
    return [versions, folder, side](int version) {
        return TovCommon::CPngFile::Write(folder + "/frame.png", (*versions)[version].data(), side, side, 4,
                                          0) == 0;
    };
}

const std::vector<CWriterCase>& WriterCases() {
    static const std::vector<CWriterCase> cases{
        {"Calibration", "SystemParameters.yml", PrepareCalibration},
        {"Ini", "big.ini", PrepareIni},
        {"XmlStore", "Recording.xml", PrepareXmlStore},
        {"Png", "frame.png", PreparePng},
    };
    return cases;
}

std::string CaseName(const testing::TestParamInfo<CWriterCase>& writer) { return writer.param.name; }

class AtomicFileCrash : public TovCommonTest::ScratchFolderTest,
                        public testing::WithParamInterface<CWriterCase> {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        mFolder = PathOf("w");
        fs::create_directory(mFolder);
    }

    // Saves both versions once and keeps their bytes; version 0 stays on disk.
    void RecordVersions(const SaveFunction& save) {
        for (int version : {1, 0}) {
            ASSERT_TRUE(save(version));
            mVersions[version] = ReadFile(Target());
        }
        ASSERT_NE(mVersions[0], mVersions[1]);
    }

    std::string Target() const { return mFolder + "/" + GetParam().file; }

    // Which version the file holds: 0, 1, or -1 for anything else (missing, cut, mixed).
    int VersionOnDisk() const {
        if (!fs::exists(Target())) {
            return -1;
        }
        const std::string contents = ReadFile(Target());
        return contents == mVersions[0] ? 0 : contents == mVersions[1] ? 1 : -1;
    }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(mFolder)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::string mFolder;
    std::string mVersions[2];
};

// A child that saves the two versions in turn until it is killed.
pid_t StartSaving(const SaveFunction& save, int firstVersion) {
    const pid_t child = ::fork();
    if (child == 0) {
        for (int version = firstVersion;; version ^= 1) {
            save(version);
        }
    }
    return child;
}

}  // namespace

TEST_P(AtomicFileCrash, KilledWriterLeavesOldOrNewDocument) {
    const SaveFunction save = GetParam().prepare(mFolder, 20);
    RecordVersions(save);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay(0, MAX_KILL_DELAY_MICROSECONDS);
    const Clock::time_point end = Clock::now() + TIME_PER_WRITER;
    int kills = 0;
    for (; kills < KILLS_PER_WRITER && Clock::now() < end; ++kills) {
        const pid_t child = StartSaving(save, 1);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_NE(-1, VersionOnDisk()) << "after kill " << kills;
    }
    EXPECT_GT(kills, 0);
    // The next successful save clears what the killed writers left behind.
    ASSERT_TRUE(save(1));
    EXPECT_EQ(1, VersionOnDisk());
    EXPECT_EQ(std::vector<std::string>{GetParam().file}, Entries());
}

TEST_P(AtomicFileCrash, TwoProcessesSavingAtOnceLeaveOneCompleteDocument) {
    const SaveFunction save = GetParam().prepare(mFolder, 20);
    RecordVersions(save);
    const pid_t first = StartSaving(save, 0);
    const pid_t second = StartSaving(save, 1);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    // Every read while both write sees a whole document.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(800);
    int reads = 0;
    while (Clock::now() < end) {
        ASSERT_NE(-1, VersionOnDisk()) << "read " << reads;
        ++reads;
    }
    ::kill(first, SIGKILL);
    ::kill(second, SIGKILL);
    ::waitpid(first, nullptr, 0);
    ::waitpid(second, nullptr, 0);
    EXPECT_NE(-1, VersionOnDisk());
}

TEST_P(AtomicFileCrash, LinkAtTheTargetIsRefusedAndWhatItPointsToKept) {
    const SaveFunction save = GetParam().prepare(mFolder, 1);
    WriteFile("elsewhere", "not a document");
    fs::create_symlink(PathOf("elsewhere"), Target());
    EXPECT_FALSE(save(0));
    EXPECT_EQ("not a document", ReadFile(PathOf("elsewhere")));
    EXPECT_TRUE(fs::is_symlink(Target()));
}

INSTANTIATE_TEST_SUITE_P(Writers, AtomicFileCrash, testing::ValuesIn(WriterCases()), CaseName);

namespace {

// A small tmpfs mounted inside the scratch folder; skipped where mounting is not allowed.
class AtomicFileFullDisk : public AtomicFileCrash {
protected:
    void SetUp() override {
        AtomicFileCrash::SetUp();
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        }
        if (::mount("tmpfs", mFolder.c_str(), "tmpfs", 0, "size=256k") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs at " << mFolder << ": " << std::strerror(errno);
        }
        mMounted = true;
    }
    void TearDown() override {
        if (mMounted) {
            ::umount2(mFolder.c_str(), MNT_DETACH);
        }
        AtomicFileCrash::TearDown();
    }

    bool mMounted = false;
};

}  // namespace

TEST_P(AtomicFileFullDisk, SaveThatDoesNotFitFailsAndKeepsTheOldFile) {
    // A small document fits; the large one (well over 256 KiB) cannot.
    const SaveFunction small = GetParam().prepare(mFolder, 1);
    ASSERT_TRUE(small(0));
    const std::string before = ReadFile(Target());
    const SaveFunction large = GetParam().prepare(mFolder, 40);
    EXPECT_FALSE(large(1));
    EXPECT_TRUE(before == ReadFile(Target())) << "the old file changed";
    EXPECT_EQ(std::vector<std::string>{GetParam().file}, Entries());
}

INSTANTIATE_TEST_SUITE_P(Writers, AtomicFileFullDisk, testing::ValuesIn(WriterCases()), CaseName);
