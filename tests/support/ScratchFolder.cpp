/*
 * Gives each test its own folder and puts back the process state it changes. SetUp saves the
 * umask, two environment variables and the working folder, then points the variables into the new
 * folder; TearDown reverses this. All of that state belongs to the whole process, so parallel
 * tests need separate processes.
 */
#include "ScratchFolder.h"

#include <boost/filesystem.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = boost::filesystem;

namespace TovCommonTest {

namespace {

std::string EnvOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void RestoreEnv(const char* name, const std::string& value) {
    // EnvOrEmpty gives empty text for an unset variable and for an empty one, so both end up
    // unset.
    if (value.empty()) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value.c_str(), 1);
    }
}

}  // namespace

void ScratchFolderTest::SetUp() {
    // The modes of what the tests create do not depend on the umask the tests were started with: the
    // library refuses to run a program in a folder that its group may write to.
    mSavedUmask = ::umask(022);
    mSavedTovarixPath = EnvOrEmpty("TOVARIX_PATH");
    mSavedHome = EnvOrEmpty("HOME");
    mSavedWorkingFolder = fs::current_path().string();

    // Each % becomes a random hexadecimal digit.
    mScratch = (fs::temp_directory_path() / fs::unique_path("tovcommon-test-%%%%-%%%%-%%%%")).string();
    fs::create_directories(mScratch + "/install");
    fs::create_directories(mScratch + "/home");
    ::setenv("TOVARIX_PATH", (mScratch + "/install").c_str(), 1);
    ::setenv("HOME", (mScratch + "/home").c_str(), 1);
}

void ScratchFolderTest::TearDown() {
    RestoreEnv("TOVARIX_PATH", mSavedTovarixPath);
    RestoreEnv("HOME", mSavedHome);
    boost::system::error_code ignored;
    // A test may have made the scratch folder its working folder, so it is left before it is
    // removed. The error code replaces exceptions, so the umask is still restored after a failure.
    fs::current_path(mSavedWorkingFolder, ignored);
    fs::remove_all(mScratch, ignored);
    ::umask(mSavedUmask);
}

std::string ScratchFolderTest::WriteFile(const std::string& relative, const std::string& contents) const {
    const fs::path path = fs::path(mScratch) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path.string(), std::ios::binary);
    out << contents;
    EXPECT_TRUE(out.good()) << "cannot write " << path;
    return path.string();
}

pid_t ScratchFolderTest::ExitedProcessId() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    EXPECT_GT(child, 0) << "fork failed";
    int status = 0;
    // Reaping matters: until then the exited child would remain as a zombie and keep its pid in
    // use.
    EXPECT_EQ(child, ::waitpid(child, &status, 0));
    return child;
}

std::string ScratchFolderTest::WriteSparseFile(const std::string& relative, const std::string& head,
                                               off_t size) const {
    const std::string path = WriteFile(relative, head);
    // A size below the length of head would cut head off instead of extending the file.
    EXPECT_EQ(0, ::truncate(path.c_str(), size)) << "cannot extend " << path;
    return path;
}

std::string ScratchFolderTest::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << "cannot read " << path;
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

}  // namespace TovCommonTest
