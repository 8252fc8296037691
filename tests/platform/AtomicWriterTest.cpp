// The public atomic writer: whole files or none, modes kept, links refused, and the file-system flush.
#include <TovCommon/AtomicWriter.h>

#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "ScratchFolder.h"

namespace {

using TovCommon::CAtomicWriter;

class CAtomicWriterTest : public TovCommonTest::ScratchFolderTest {
protected:
    static bool WriteWhole(const std::string& path, const std::string& text, CAtomicWriter::ESync sync) {
        CAtomicWriter writer(path);
        // The chain stops at the first step that fails, so Commit is not reached after a failed
        // Write, and the writer's destructor then drops the unfinished content.
        return writer.Open() && writer.Write(text.data(), text.size()) && writer.Commit(sync);
    }
};

TEST_F(CAtomicWriterTest, CommittedFilesReplaceTheOldOneAndKeepItsMode) {
    const std::string path = PathOf("settings.txt");
    for (const CAtomicWriter::ESync sync :
         {CAtomicWriter::ESync::eDeferred, CAtomicWriter::ESync::eDurable}) {
        ASSERT_TRUE(WriteWhole(path, "old", sync));
        // 0600 is narrower than the mode that new files commonly get, so a replacement that took a
        // fresh mode would show.
        ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
        ASSERT_TRUE(WriteWhole(path, "new content", sync));
        EXPECT_EQ("new content", ReadFile(path));
        struct stat status {};
        ASSERT_EQ(0, ::stat(path.c_str(), &status));
        EXPECT_EQ(0600u, status.st_mode & 07777);
        // Removing the file makes the next round start without a target again, so both kinds of
        // sync are tested for creating and for replacing.
        boost::filesystem::remove(path);
    }
}

TEST_F(CAtomicWriterTest, WhatIsNotCommittedNeverReachesThePath) {
    const std::string path = PathOf("frame.bin");
    ASSERT_TRUE(WriteWhole(path, "old", CAtomicWriter::ESync::eDeferred));
    // Entries are counted and not named, because the test does not know what a temporary file
    // would be called.
    const auto entries = [this] {
        return std::distance(boost::filesystem::directory_iterator(Scratch()),
                             boost::filesystem::directory_iterator());
    };
    const auto before = entries();
    {
        CAtomicWriter abandoned(path);
        ASSERT_TRUE(abandoned.Open());
        ASSERT_TRUE(abandoned.Write("half", 4));
    }
    CAtomicWriter discarded(path);
    ASSERT_TRUE(discarded.Open());
    ASSERT_TRUE(discarded.Write("half", 4));
    discarded.Discard();
    // Discard is final: a Commit after it fails and leaves the old content at the path.
    EXPECT_FALSE(discarded.Commit(CAtomicWriter::ESync::eDurable));
    EXPECT_EQ("old", ReadFile(path));
    // The abandoned writer is destroyed by now but the discarded one is still in scope, so Discard
    // itself has to remove its temporary file for the counts to agree.
    EXPECT_EQ(before, entries());
}

TEST_F(CAtomicWriterTest, LinksAndMissingFoldersAreRefused) {
    WriteFile("target.txt", "kept");
    boost::filesystem::create_symlink(PathOf("target.txt"), PathOf("link.txt"));
    CAtomicWriter throughLink(PathOf("link.txt"));
    EXPECT_FALSE(throughLink.Open());
    EXPECT_EQ("kept", ReadFile(PathOf("target.txt")));

    CAtomicWriter nowhere(PathOf("missing/file.txt"));
    EXPECT_FALSE(nowhere.Open());
    // A caller learns the cause from errno, so Open must not overwrite it while it cleans up after
    // the failure.
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(CAtomicWriterTest, FileSystemFlushNeedsAFolder) {
    EXPECT_TRUE(CAtomicWriter::SyncFileSystemOf(Scratch()));
    EXPECT_FALSE(CAtomicWriter::SyncFileSystemOf(PathOf("missing")));
    // As with Open, errno still names the cause after the call has returned false.
    EXPECT_EQ(ENOENT, errno);
}

}  // namespace
