// Tests of CAtomicFile: replacement, modes, links and what is left behind on failure.
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "ScratchFolder.h"
#include "platform/AtomicFile.h"

using TovCommon::CAtomicFile;
using TovCommon::ReplaceFileContents;

namespace {

// Works in a folder of its own below the scratch folder, so leftovers are easy to see.
class CAtomicFileTest : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        // The base class's SetUp runs first, because the folder w is created below the scratch
        // folder it prepares.
        ScratchFolderTest::SetUp();
        boost::filesystem::create_directory(PathOf("w"));
    }

    // Names in the scratch folder other than the given ones: leftovers of a write.
    std::vector<std::string> OtherEntries(const std::vector<std::string>& expected) const {
        // With an empty list of expected names every entry counts as other, so OtherEntries({})
        // gives the whole content of the folder.
        std::vector<std::string> others;
        for (const auto& entry : boost::filesystem::directory_iterator(PathOf("w"))) {
            const std::string name = entry.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
                others.push_back(name);
            }
        }
        return others;
    }

    static mode_t ModeOf(const std::string& path) {
        // lstat reports on the entry itself, so a link would show its own mode and not that of the
        // file it points to. The mask 07777 keeps the set-ID and sticky bits beside the nine
        // permission bits and drops the file type.
        struct stat status {};
        EXPECT_EQ(0, ::lstat(path.c_str(), &status));
        return status.st_mode & 07777;
    }
};

TEST_F(CAtomicFileTest, ReplacesTheContentAndLeavesNoTemporaryFile) {
    // The old content is longer than the new one on purpose: writing "new" over it in place
    // without truncating would leave the old tail behind, and the comparison would show it.
    const std::string path = WriteFile("w/doc.txt", "old content that is longer");
    ASSERT_TRUE(ReplaceFileContents(path, "new"));
    EXPECT_EQ("new", ReadFile(path));
    EXPECT_TRUE(OtherEntries({"doc.txt"}).empty());
}

TEST_F(CAtomicFileTest, KeepsTheModeOfTheReplacedFileAndGivesNewFilesTheirs) {
    const std::string old = WriteFile("w/old.txt", "x");
    // 0640 differs from the 0644 that a new file commonly gets, so a replacement that did not copy
    // the old mode would be noticed.
    ASSERT_EQ(0, ::chmod(old.c_str(), 0640));
    ASSERT_TRUE(ReplaceFileContents(old, "y"));
    EXPECT_EQ(0640U, ModeOf(old));

    // The umask belongs to the whole process, so it is set to a known value and put back before
    // the assertion, which would leave the test early on failure. The expected mode follows from
    // it: 0666 without the bits of 022 is 0644.
    const mode_t saved = ::umask(022);
    const bool created = ReplaceFileContents(PathOf("w/new.txt"), "z", 0666);
    ::umask(saved);
    ASSERT_TRUE(created);
    EXPECT_EQ(0644U, ModeOf(PathOf("w/new.txt")));
}

TEST_F(CAtomicFileTest, KeepsTheOwnerOfTheReplacedFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only a privileged writer can give the new file to another owner";
    }
    // A set-group-ID bit shows that the owner is set before the mode: a change of owner clears it.
    const std::string path = WriteFile("w/theirs.txt", "x");
    // The order matters here as well: chown after chmod could clear the set-group-ID bit, and the
    // old file would not have the mode that the test expects to be kept.
    ASSERT_EQ(0, ::chown(path.c_str(), 65534, 65534));
    ASSERT_EQ(0, ::chmod(path.c_str(), 02640));
    ASSERT_TRUE(ReplaceFileContents(path, "y"));
    struct stat status {};
    ASSERT_EQ(0, ::stat(path.c_str(), &status));
    EXPECT_EQ(65534U, status.st_uid);
    EXPECT_EQ(65534U, status.st_gid);
    EXPECT_EQ(02640U, status.st_mode & 07777);
}

TEST_F(CAtomicFileTest, WithoutCommitTheOldFileStaysAndTheTemporaryFileGoes) {
    const std::string path = WriteFile("w/doc.txt", "old");
    {
        CAtomicFile file(path);
        ASSERT_TRUE(file.Open());
        ASSERT_TRUE(file.Write(std::string(100000, 'n')));
        // Before Commit the folder holds two entries, the untouched doc.txt and the temporary file
        // that receives the new content.
        EXPECT_EQ(2U, OtherEntries({}).size());
    }
    EXPECT_EQ("old", ReadFile(path));
    EXPECT_TRUE(OtherEntries({"doc.txt"}).empty());
}

TEST_F(CAtomicFileTest, ANewFileHasNoNameUntilCommitAndNoneIfNeverCommitted) {
    const std::string path = PathOf("w/new.txt");
    {
        CAtomicFile file(path);
        ASSERT_TRUE(file.Open());
        ASSERT_TRUE(file.Write("never committed"));
    }
    // The writer's scope has ended, so this sees what its destructor left: neither the target nor
    // a temporary file.
    EXPECT_TRUE(OtherEntries({}).empty());

    // The same path is used again, which also shows that an abandoned attempt does not get in the
    // way of a later one.
    CAtomicFile file(path);
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("committed"));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ("committed", ReadFile(path));
    EXPECT_TRUE(OtherEntries({"new.txt"}).empty());
}

TEST_F(CAtomicFileTest, ATargetCreatedByAnotherWriterAfterOpenIsReplaced) {
    const std::string path = PathOf("w/raced.txt");
    CAtomicFile file(path);
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("mine"));
    // The other file appears between Open, when the path was still free, and Commit. Commit
    // therefore cannot rely on what Open found and has to replace a name that exists by now.
    WriteFile("w/raced.txt", "theirs, written meanwhile");
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ("mine", ReadFile(path));
    EXPECT_TRUE(OtherEntries({"raced.txt"}).empty());
}

TEST_F(CAtomicFileTest, WritesPiecesInOrder) {
    const std::string path = PathOf("w/pieces.bin");
    char first[] = "abc";
    char empty[] = "";
    char last[] = "defg";
    // The empty piece sits in the middle so that a writer which took a length of zero for the end
    // would lose "defg". The lengths 3, 0 and 4 leave out the terminating zeros and give 7 bytes.
    // The pieces are char arrays because iov_base is not a pointer to const.
    const iovec pieces[] = {{first, 3}, {empty, 0}, {last, 4}};
    CAtomicFile file(path);
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.WriteVector(pieces, 3));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ("abcdefg", ReadFile(path));
}

TEST_F(CAtomicFileTest, AReservationLargerThanTheContentLeavesTheFileAtTheSizeWritten) {
    // One round creates a file and the other replaces one of 100000 bytes, since a target that
    // exists and one that does not may be written in different ways.
    for (const std::string name : {"new.bin", "old.bin"}) {
        const std::string path = PathOf("w/" + name);
        if (name == "old.bin") {
            ASSERT_TRUE(ReplaceFileContents(path, std::string(100000, 'o')));
        }
        CAtomicFile file(path);
        ASSERT_TRUE(file.Open());
        // 1 << 20 reserves 1048576 bytes, but only the 8 bytes of "reserved" are written. Reserved
        // space that stayed part of the file would appear as extra bytes in the comparison below.
        file.Reserve(1 << 20);
        ASSERT_TRUE(file.Write("reserved"));
        ASSERT_TRUE(file.Commit(CAtomicFile::ESync::eNone));
        EXPECT_EQ("reserved", ReadFile(path)) << name;
    }
}

TEST_F(CAtomicFileTest, RefusesALinkUnlessAskedToReplaceWhatItPointsTo) {
    const std::string real = WriteFile("w/real.txt", "real");
    const std::string link = PathOf("w/link.txt");
    // The link text is relative, so it has to be resolved from the folder that holds the link and
    // not from the working directory of the test.
    ASSERT_EQ(0, ::symlink("real.txt", link.c_str()));

    EXPECT_FALSE(ReplaceFileContents(link, "through the link"));
    EXPECT_EQ("real", ReadFile(real));

    ASSERT_TRUE(ReplaceFileContents(link, "through the link", 0666, CAtomicFile::ELinks::eReplaceLinkTarget));
    EXPECT_EQ("through the link", ReadFile(real));
    // lstat looks at the link itself: it must still be a link, not a regular file that took its
    // name while real.txt kept the old content.
    EXPECT_EQ(S_IFLNK, [&] {
        struct stat status {};
        ::lstat(link.c_str(), &status);
        return status.st_mode & S_IFMT;
    }());
    EXPECT_TRUE(OtherEntries({"real.txt", "link.txt"}).empty());
}

TEST_F(CAtomicFileTest, RefusesAFolderOrAMissingFolder) {
    ASSERT_TRUE(boost::filesystem::create_directory(PathOf("w/folder")));
    // Three targets that cannot be replaced: a folder, a file whose parent folder does not exist,
    // and an empty path. The last check then shows that none of the attempts left an entry behind.
    EXPECT_FALSE(ReplaceFileContents(PathOf("w/folder"), "x"));
    EXPECT_FALSE(ReplaceFileContents(PathOf("w/missing/doc.txt"), "x"));
    EXPECT_FALSE(ReplaceFileContents("", "x"));
    EXPECT_TRUE(OtherEntries({"folder"}).empty());
}

TEST_F(CAtomicFileTest, AFailedWriteKeepsTheOldFile) {
    const std::string path = WriteFile("w/doc.txt", "old");
    CAtomicFile file(path);
    ASSERT_TRUE(file.Open());
    // Writing from an unmapped address fails like a device error would.
    EXPECT_FALSE(file.Write(reinterpret_cast<const void*>(16), 4096));
    // The failed Write is remembered, so Commit refuses as well. A caller that overlooks the
    // result of Write still cannot put incomplete content in place of the old file.
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ("old", ReadFile(path));
    // The writer is still in scope here, so the temporary file was removed by the failure itself
    // and not by the destructor.
    EXPECT_TRUE(OtherEntries({"doc.txt"}).empty());
}

}  // namespace
