// Replacing a file atomically: the path holds its old content or the complete new one, never a mix.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace TovCommon {

// Writes a new version of a file beside it and renames it into place on Commit.
//
// The new content goes to a temporary file created exclusively in the target's folder (so the rename
// stays within one file system), is flushed to disk, takes the mode, owner and group of the file it
// replaces (or `newFileMode`, less the process's umask, for a new file), and is renamed over the target; the
// folder is flushed too, so the rename survives a power cut. The owner and group are kept as far as the
// process may set them: a privileged writer (a service run as root) hands the file back to its owner, an
// unprivileged one keeps at least the group when it belongs to it. Whatever fails on the way, the temporary
// file is removed and the target is untouched. Where the system allows it, a file that does not exist yet is
// written as an unnamed file in the folder (O_TMPFILE) and linked under its name on Commit, which saves
// the rename and leaves nothing behind if the writer dies. A named temporary file left by a process
// that was killed mid-write is called ".<name>.tmp-<pid>-<random>" and is never read as the target; the
// next successful Commit that replaces the same target removes it once no process with that pid runs.
//
// A symbolic link at the target is refused unless `ELinks::eReplaceLinkTarget` is given, in which case
// the file the link points to is replaced and the link stays.
class CAtomicFile {
public:
    enum class ELinks { eRefuse, eReplaceLinkTarget };
    // eNone leaves the data in the page cache: a crash (not a process kill) may then lose the new content
    // and leave the old file or an empty one in its place.
    enum class ESync { eDurable, eNone };

    explicit CAtomicFile(std::string target, mode_t newFileMode = 0666, ELinks links = ELinks::eRefuse);
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Creates the temporary file; false (with errno set) when it cannot be created or the target is a
    // link that may not be followed or something other than a regular file.
    bool Open();
    // Appends to the temporary file; false on any failure (a full disk included).
    bool Write(const void* data, size_t size);
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
    // Writes every piece in order, as one writev where it fits.
    bool WriteVector(const iovec* pieces, size_t count);
    // Has the file system allocate room for `bytes` of content at once, before it is written. The page
    // cache otherwise books every block of a new file on its own as it is written (delayed allocation),
    // a good part of the system's work for a file of megabytes. A hint: where the file system cannot
    // allocate ahead, nothing changes and nothing fails. The file's size still follows what is written.
    void Reserve(uint64_t bytes);
    // Flushes, closes and renames the temporary file over the target; false (target untouched) on any
    // failure before the rename.
    bool Commit(ESync sync = ESync::eDurable);
    // Removes the temporary file; the target stays as it was. Called by the destructor when Commit was
    // not reached.
    void Discard();

    // The path the content will finally have (the link's target when links are followed).
    const std::string& FinalPath() const { return mFinalPath; }

private:
    bool ResolveTarget();
    bool OpenUnnamed();
    bool OpenNamedTemporary();
    bool LinkUnnamed();

    std::string mTarget;
    std::string mFinalPath;
    std::string mTemporary;
    mode_t mNewFileMode;
    ELinks mLinks;
    int mDescriptor = -1;
    bool mFailed = false;
    bool mHasOldMode = false;
    mode_t mOldMode = 0;
    uid_t mOldOwner = 0;
    gid_t mOldGroup = 0;
};

// A stream buffer that hands what is written to a CAtomicFile in large pieces. A write the file refuses
// makes the buffer fail, and so the stream using it.
class CAtomicFileBuffer : public std::streambuf {
public:
    explicit CAtomicFileBuffer(CAtomicFile& file);

protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    bool WritePending();

    CAtomicFile& mFile;
    std::vector<char> mBlock;
};

// An output stream that replaces its target atomically: Open creates the temporary file, everything
// streamed goes there, and Commit flushes it and renames it into place. A stream that failed on the way
// (a full disk included) never replaces the target; neither does one destroyed without Commit.
class CAtomicOutputStream : public std::ostream {
public:
    explicit CAtomicOutputStream(std::string target, mode_t newFileMode = 0666,
                                 CAtomicFile::ELinks links = CAtomicFile::ELinks::eRefuse);
    CAtomicOutputStream(const CAtomicOutputStream&) = delete;
    CAtomicOutputStream& operator=(const CAtomicOutputStream&) = delete;

    // See CAtomicFile::Open; a failure also sets the stream's badbit.
    bool Open();
    // Flushes the stream and commits the file; false (target untouched) when the stream failed at any
    // point or the commit did.
    bool Commit(CAtomicFile::ESync sync = CAtomicFile::ESync::eDurable);

private:
    CAtomicFile mFile;
    CAtomicFileBuffer mBuffer;
};

// Replaces `target` with `contents` through a CAtomicFile; false (target untouched) on any failure.
bool ReplaceFileContents(const std::string& target, const std::string& contents, mode_t newFileMode = 0666,
                         CAtomicFile::ELinks links = CAtomicFile::ELinks::eRefuse);

// Replaces `target` with the pieces in order through a CAtomicFile; throws std::runtime_error naming the
// component, the path and the system's error when any step fails (target untouched).
void ReplaceFileOrThrow(const std::string& target, const iovec* pieces, size_t count,
                        const std::string& component, CAtomicFile::ESync sync = CAtomicFile::ESync::eDurable);

}  // namespace TovCommon
