// Test fixture that gives every test its own scratch folder and points the library's folders into it.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>

namespace TovCommonTest {

// Creates a fresh folder per test, sets TOVARIX_PATH and HOME to sub-folders of it, and removes it
// afterwards, so tests never touch /opt, ~ or /tmp/Tovarix and may run in parallel.
class ScratchFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The scratch folder itself.
    const std::string& Scratch() const { return mScratch; }
    // A path below the scratch folder.
    std::string PathOf(const std::string& relative) const { return mScratch + "/" + relative; }
    // Writes text to a file below the scratch folder and returns its path.
    std::string WriteFile(const std::string& relative, const std::string& contents) const;
    // Writes head to a file below the scratch folder, then extends it with a hole to size bytes (a huge
    // file that takes no disk space), and returns its path.
    std::string WriteSparseFile(const std::string& relative, const std::string& head, off_t size) const;
    // Reads a whole file; an unreadable file fails the test.
    static std::string ReadFile(const std::string& path);
    // The pid of a child that has exited and been reaped: no process has it (until the system reuses
    // it), as with the work files of a killed run.
    static pid_t ExitedProcessId();

private:
    std::string mScratch;
    std::string mSavedTovarixPath;
    std::string mSavedHome;
    std::string mSavedWorkingFolder;
    mode_t mSavedUmask = 022;
};

}  // namespace TovCommonTest
