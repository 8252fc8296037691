#include <TovCommon/OsUtilities.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "ScratchFolder.h"

extern char** environ;

using TovCommon::COsUtilities;

namespace {

namespace fs = boost::filesystem;

// A copy of sleep under a name no other process has, started as "./<name>" so that its first argument
// carries a path of its own. posix_spawn returns once the program has replaced the child, so its
// /proc entry already shows the new name. Killed and reaped by Stop or the destructor.
class UniqueSleeper {
public:
    explicit UniqueSleeper(const std::string& folder)
        : mName("tovsleep-" + std::to_string(::getpid())), mPath(folder + "/" + mName) {
        fs::copy_file("/bin/sleep", mPath);
        const std::string argument0 = "./" + mName;
        char seconds[] = "60";
        char* const argv[] = {const_cast<char*>(argument0.c_str()), seconds, nullptr};
        if (::posix_spawn(&mProcess, mPath.c_str(), nullptr, nullptr, argv, environ) != 0) {
            mProcess = -1;
        }
    }
    ~UniqueSleeper() { Stop(); }
    UniqueSleeper(const UniqueSleeper&) = delete;
    UniqueSleeper& operator=(const UniqueSleeper&) = delete;

    void Stop() {
        if (mProcess > 0) {
            ::kill(mProcess, SIGKILL);
            ::waitpid(mProcess, nullptr, 0);
            mProcess = -1;
        }
    }
    pid_t Process() const { return mProcess; }
    const std::string& Name() const { return mName; }
    const std::string& Path() const { return mPath; }

private:
    std::string mName;
    std::string mPath;
    pid_t mProcess = -1;
};

std::string OwnProgramName() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    return fs::path(first).filename().string();
}

unsigned int BeyondLargestProcessId() {
    std::ifstream in("/proc/sys/kernel/pid_max");
    unsigned int largest = 4194304;
    in >> largest;
    return largest + 1;
}

class COsUtilitiesProcesses : public TovCommonTest::ScratchFolderTest {};

}  // namespace

TEST_F(COsUtilitiesProcesses, IsProcessRunningById) {
    EXPECT_TRUE(COsUtilities::IsProcessRunning(static_cast<unsigned int>(::getpid())));
    EXPECT_TRUE(COsUtilities::IsProcessRunning(1U));
    EXPECT_FALSE(COsUtilities::IsProcessRunning(BeyondLargestProcessId()));
    // "self", "sys" and the other named entries of /proc are not process 0.
    EXPECT_FALSE(COsUtilities::IsProcessRunning(0U));
}

TEST_F(COsUtilitiesProcesses, FindsProcessByProgramName) {
    UniqueSleeper sleeper(Scratch());
    ASSERT_GT(sleeper.Process(), 0);

    // Started as ./name: found by the bare name and by any path ending in it.
    EXPECT_EQ(sleeper.Process(), COsUtilities::GetProcessID(sleeper.Name()));
    EXPECT_EQ(sleeper.Process(), COsUtilities::GetProcessID("/usr/bin/" + sleeper.Name()));
    EXPECT_EQ(-1, COsUtilities::GetProcessID(sleeper.Name().substr(1)));
    EXPECT_EQ(-1, COsUtilities::GetProcessID(sleeper.Name() + "x"));
    EXPECT_TRUE(COsUtilities::IsProcessRunning(sleeper.Name()));
    EXPECT_EQ(fs::canonical(sleeper.Path()).string(), COsUtilities::GetExeFullPathFileName(sleeper.Name()));
    EXPECT_TRUE(COsUtilities::IsProcessRunning(static_cast<unsigned int>(sleeper.Process())));

    sleeper.Stop();
    EXPECT_EQ(-1, COsUtilities::GetProcessID(sleeper.Name()));
    EXPECT_FALSE(COsUtilities::IsProcessRunning(sleeper.Name()));
    EXPECT_EQ("", COsUtilities::GetExeFullPathFileName(sleeper.Name()));
}

TEST_F(COsUtilitiesProcesses, OwnProgramCountsOnlyWhenAnotherIsListedFirst) {
    const std::string own = OwnProgramName();
    const int first = COsUtilities::GetProcessID(own);
    ASSERT_NE(-1, first);
    // Other copies of this test program may run in parallel; /proc lists ids in ascending order.
    EXPECT_LE(first, ::getpid());
    EXPECT_EQ(first != ::getpid(), COsUtilities::IsProcessRunning(own));
}

TEST_F(COsUtilitiesProcesses, UnknownNamesAreNotFound) {
    for (const std::string name : {"", "/", "no-such-program-tovcommon"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(-1, COsUtilities::GetProcessID(name));
        EXPECT_FALSE(COsUtilities::IsProcessRunning(name));
        EXPECT_EQ("", COsUtilities::GetExeFullPathFileName(name));
    }
}
