// Tests of CopyRegularFile: contents and mode, what is refused, and what a refusal leaves.
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "ScratchFolder.h"
#include "platform/FileCopy.h"

using TovCommon::CopyRegularFile;
using TovCommon::EExistingTarget;

namespace {

namespace fs = boost::filesystem;

class FileCopyTest : public TovCommonTest::ScratchFolderTest {};

mode_t ModeOf(const std::string& path) {
    struct stat status {};
    // lstat does not follow links, so a copy that had become a link would not pass with the mode
    // of its target.
    EXPECT_EQ(0, ::lstat(path.c_str(), &status));
    return status.st_mode & 07777;
}

}  // namespace

TEST_F(FileCopyTest, CopiesContentsAndMode) {
    // Larger than one copy block, so the copy loops.
    const std::string contents(600 * 1024 + 7, 'c');
    // 600 * 1024 + 7 is 614407 bytes. The odd size makes the last block a short one, so the end of
    // the loop is tested too.
    WriteFile("source.bin", contents);
    ASSERT_EQ(0, ::chmod(PathOf("source.bin").c_str(), 0640));
    ASSERT_TRUE(CopyRegularFile(PathOf("source.bin"), PathOf("copy.bin"), EExistingTarget::eFail));
    // A plain comparison is used so that a failure does not print both contents of 600 KiB.
    EXPECT_TRUE(contents == ReadFile(PathOf("copy.bin")));
    EXPECT_EQ(0640u, ModeOf(PathOf("copy.bin")));
}

TEST_F(FileCopyTest, FailModeRefusesAnythingAtTheTarget) {
    WriteFile("source.bin", "new");
    WriteFile("existing.bin", "old");
    // The link points to nothing, so a check that follows links would find the target free, and
    // the copy would then create "nowhere" through it. The last line of the test rules that out.
    fs::create_symlink(PathOf("nowhere"), PathOf("dangling"));
    EXPECT_FALSE(CopyRegularFile(PathOf("source.bin"), PathOf("existing.bin"), EExistingTarget::eFail));
    EXPECT_EQ("old", ReadFile(PathOf("existing.bin")));
    EXPECT_FALSE(CopyRegularFile(PathOf("source.bin"), PathOf("dangling"), EExistingTarget::eFail));
    EXPECT_FALSE(fs::exists(PathOf("nowhere")));
}

TEST_F(FileCopyTest, ReplaceModeReplacesAFileButNotALink) {
    WriteFile("source.bin", "new");
    WriteFile("existing.bin", "old");
    ASSERT_TRUE(CopyRegularFile(PathOf("source.bin"), PathOf("existing.bin"), EExistingTarget::eReplace));
    EXPECT_EQ("new", ReadFile(PathOf("existing.bin")));

    WriteFile("pointed.bin", "pointed");
    fs::create_symlink(PathOf("pointed.bin"), PathOf("link"));
    // Replacing applies to regular files only: the link is refused and the file behind it keeps
    // its content.
    EXPECT_FALSE(CopyRegularFile(PathOf("source.bin"), PathOf("link"), EExistingTarget::eReplace));
    EXPECT_EQ("pointed", ReadFile(PathOf("pointed.bin")));
}

TEST_F(FileCopyTest, SourceMustBeARegularFileNotALink) {
    WriteFile("real.bin", "real");
    fs::create_symlink(PathOf("real.bin"), PathOf("link"));
    fs::create_directory(PathOf("folder"));
    // The link leads to a regular file, so simply opening the source would succeed; the refusal
    // has to come from looking at the link itself.
    for (const char* source : {"link", "folder", "missing"}) {
        EXPECT_FALSE(CopyRegularFile(PathOf(source), PathOf("copy"), EExistingTarget::eFail)) << source;
        // The source has to be refused before the target is created. A leftover would also make
        // the next round fail because of the existing target and not because of its source.
        EXPECT_FALSE(fs::exists(PathOf("copy"))) << source;
    }
}
