// CAtomicFile: new file content written beside the target, flushed and renamed into place.
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/Leftovers.h"
#include "platform/PosixIo.h"

namespace TovCommon {
namespace {

constexpr int CREATE_ATTEMPTS = 64;
constexpr int MAX_LINK_DEPTH = 40;
// Large enough that a big document reaches the file in few system calls.
constexpr size_t STREAM_BLOCK_SIZE = 64 * 1024;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Unique enough to make a clash rare; O_EXCL makes a clash harmless.
std::string RandomSuffix() {
    static std::atomic<unsigned long long> counter{0};
    const auto now =
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    unsigned long long mixed = now ^ (static_cast<unsigned long long>(::getpid()) << 32U) ^
                               (counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ULL);
    mixed ^= mixed >> 29U;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", mixed);
    return text;
}

// ".<name>.tmp-<pid>-": the temporaries of one target start this way, and carry their writer's pid.
std::string TemporaryStem(const std::string& finalPath) { return "." + NameOf(finalPath) + ".tmp-"; }

// Calls place(candidate) with fresh temporary names for finalPath until one is not taken yet; returns the
// name that worked, or an empty string (errno set) when none did.
template <typename Place>
std::string PlaceUnderTemporaryName(const std::string& finalPath, Place place) {
    const std::string stem =
        FolderOf(finalPath) + "/" + TemporaryStem(finalPath) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        std::string candidate = stem + RandomSuffix();
        if (place(candidate)) {
            return candidate;
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

// Gives an open unnamed file a name. AT_EMPTY_PATH needs a capability that many processes lack; the
// descriptor's entry in /proc does the same for everyone.
bool LinkDescriptor(int descriptor, const std::string& path) {
    if (::linkat(descriptor, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    const std::string entry = "/proc/self/fd/" + std::to_string(descriptor);
    return ::linkat(AT_FDCWD, entry.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Gives the new file the owner and group of the one it replaces, as far as the process may: only a
// privileged process gives a file away, and an unprivileged one may still choose among its own groups.
// What cannot be kept leaves the new file the writer's, as a plain create would.
void KeepOwner(int descriptor, uid_t owner, gid_t group) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || (status.st_uid == owner && status.st_gid == group)) {
        return;
    }
    if (::fchown(descriptor, owner, group) != 0) {
        (void)::fchown(descriptor, static_cast<uid_t>(-1), group);
    }
}

bool SyncFolder(const std::string& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const int synced = PosixIo::RetryOnInterrupt([&] { return ::fsync(descriptor); });
    ::close(descriptor);
    // Some file systems cannot flush a folder; the rename itself has then been done all the same.
    return synced == 0 || errno == EINVAL;
}

}  // namespace

CAtomicFile::CAtomicFile(std::string target, mode_t newFileMode, ELinks links)
    : mTarget(std::move(target)), mNewFileMode(newFileMode), mLinks(links) {}

CAtomicFile::~CAtomicFile() { Discard(); }

bool CAtomicFile::ResolveTarget() {
    mFinalPath = mTarget;
    for (int depth = 0; depth < MAX_LINK_DEPTH; ++depth) {
        struct stat status {};
        if (::lstat(mFinalPath.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                return false;
            }
            mHasOldMode = false;
            return true;
        }
        if (S_ISREG(status.st_mode)) {
            mHasOldMode = true;
            mOldMode = status.st_mode & 07777;
            mOldOwner = status.st_uid;
            mOldGroup = status.st_gid;
            return true;
        }
        if (!S_ISLNK(status.st_mode)) {
            errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
            return false;
        }
        if (mLinks == ELinks::eRefuse) {
            errno = ELOOP;
            return false;
        }
        std::vector<char> pointed(PATH_MAX);
        const ssize_t length = ::readlink(mFinalPath.c_str(), pointed.data(), pointed.size());
        if (length < 0 || static_cast<size_t>(length) >= pointed.size()) {
            return false;
        }
        const std::string destination(pointed.data(), static_cast<size_t>(length));
        mFinalPath = destination.front() == '/' ? destination : FolderOf(mFinalPath) + "/" + destination;
    }
    errno = ELOOP;
    return false;
}

bool CAtomicFile::Open() {
    Discard();
    mFailed = false;
    if (mTarget.empty()) {
        errno = ENOENT;
        return false;
    }
    if (!ResolveTarget()) {
        return false;
    }
    // A new file is written without a name and linked into place by Commit: a writer killed on the way
    // leaves nothing behind.
    return (!mHasOldMode && OpenUnnamed()) || OpenNamedTemporary();
}

bool CAtomicFile::OpenUnnamed() {
    static const bool linkable = ::access("/proc/self/fd", F_OK) == 0;
    if (!linkable) {
        return false;
    }
    mDescriptor = ::open(FolderOf(mFinalPath).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mNewFileMode);
    return mDescriptor >= 0;
}

bool CAtomicFile::OpenNamedTemporary() {
    const mode_t createMode = mHasOldMode ? 0600 : mNewFileMode;
    mTemporary = PlaceUnderTemporaryName(mFinalPath, [&](const std::string& candidate) {
        mDescriptor =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        return mDescriptor >= 0;
    });
    if (mTemporary.empty()) {
        return false;
    }
    // The owner before the mode: a change of owner clears the set-user-ID and set-group-ID bits.
    if (mHasOldMode) {
        KeepOwner(mDescriptor, mOldOwner, mOldGroup);
    }
    if (mHasOldMode && ::fchmod(mDescriptor, mOldMode) != 0) {
        Discard();
        return false;
    }
    return true;
}

bool CAtomicFile::LinkUnnamed() {
    if (LinkDescriptor(mDescriptor, mFinalPath)) {
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    // Another writer created the target after Open: it is replaced, as an older file would have been.
    mTemporary = PlaceUnderTemporaryName(
        mFinalPath, [&](const std::string& candidate) { return LinkDescriptor(mDescriptor, candidate); });
    return !mTemporary.empty();
}

bool CAtomicFile::Write(const void* data, size_t size) {
    if (mDescriptor < 0 || mFailed) {
        return false;
    }
    mFailed = !PosixIo::WriteAll(mDescriptor, data, size);
    return !mFailed;
}

bool CAtomicFile::WriteVector(const iovec* pieces, size_t count) {
    if (mDescriptor < 0 || mFailed) {
        return false;
    }
    // Empty pieces are left out, so a writev that moves nothing is a failure, not a step.
    std::vector<iovec> rest;
    std::copy_if(pieces, pieces + count, std::back_inserter(rest),
                 [](const iovec& piece) { return piece.iov_len > 0; });
    size_t next = 0;
    while (next < rest.size()) {
        const int batch = static_cast<int>(std::min<size_t>(rest.size() - next, IOV_MAX));
        ssize_t done =
            PosixIo::RetryOnInterrupt([&] { return ::writev(mDescriptor, rest.data() + next, batch); });
        if (done <= 0) {
            mFailed = true;
            return false;
        }
        // Step over what was written; a short write resumes inside the piece it stopped in.
        while (next < rest.size() && static_cast<size_t>(done) >= rest[next].iov_len) {
            done -= static_cast<ssize_t>(rest[next].iov_len);
            ++next;
        }
        if (next < rest.size()) {
            rest[next].iov_base = static_cast<unsigned char*>(rest[next].iov_base) + done;
            rest[next].iov_len -= static_cast<size_t>(done);
        }
    }
    return true;
}

void CAtomicFile::Reserve(uint64_t bytes) {
    if (mDescriptor < 0 || mFailed || bytes == 0 || bytes > uint64_t{std::numeric_limits<off_t>::max()}) {
        return;
    }
    // KEEP_SIZE: the size stays that of what was written, so a crash before the data reaches the disk
    // leaves the file short, as it would without the reservation, never padded with zeros.
    (void)::fallocate(mDescriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}

bool CAtomicFile::Commit(ESync sync) {
    if (mDescriptor < 0 || mFailed) {
        Discard();
        return false;
    }
    const bool flushed =
        sync == ESync::eNone || PosixIo::RetryOnInterrupt([&] { return ::fsync(mDescriptor); }) == 0;
    // An unnamed file takes its name while open; a named temporary is renamed once closed.
    const bool linked = flushed && (!mTemporary.empty() || LinkUnnamed());
    const bool closed = ::close(mDescriptor) == 0;
    mDescriptor = -1;
    if (!linked || !closed ||
        (!mTemporary.empty() && ::rename(mTemporary.c_str(), mFinalPath.c_str()) != 0)) {
        Discard();
        return false;
    }
    mTemporary.clear();
    // Listing the folder costs in proportion to its size, too much for every new file of a recording.
    if (mHasOldMode) {
        // Those of a process that still runs (another writer of the same file) stay, so its commit is not
        // disturbed.
        RemoveLeftovers(FolderOf(mFinalPath), TemporaryStem(mFinalPath));
    }
    return sync == ESync::eNone || SyncFolder(FolderOf(mFinalPath));
}

void CAtomicFile::Discard() {
    // Keeps the error of the step that failed for the caller to report.
    const int error = errno;
    if (mDescriptor >= 0) {
        ::close(mDescriptor);
        mDescriptor = -1;
    }
    if (!mTemporary.empty()) {
        ::unlink(mTemporary.c_str());
        mTemporary.clear();
    }
    errno = error;
}

CAtomicFileBuffer::CAtomicFileBuffer(CAtomicFile& file) : mFile(file), mBlock(STREAM_BLOCK_SIZE) {
    setp(mBlock.data(), mBlock.data() + mBlock.size());
}

bool CAtomicFileBuffer::WritePending() {
    const size_t pending = static_cast<size_t>(pptr() - pbase());
    setp(mBlock.data(), mBlock.data() + mBlock.size());
    return pending == 0 || mFile.Write(mBlock.data(), pending);
}

CAtomicFileBuffer::int_type CAtomicFileBuffer::overflow(int_type character) {
    if (!WritePending()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(character, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(character);
        pbump(1);
    }
    return traits_type::not_eof(character);
}

std::streamsize CAtomicFileBuffer::xsputn(const char* text, std::streamsize count) {
    if (count < epptr() - pptr()) {
        return std::streambuf::xsputn(text, count);
    }
    // A piece larger than the room left goes straight to the file after what is pending.
    if (!WritePending() || !mFile.Write(text, static_cast<size_t>(count))) {
        return 0;
    }
    return count;
}

int CAtomicFileBuffer::sync() { return WritePending() ? 0 : -1; }

CAtomicOutputStream::CAtomicOutputStream(std::string target, mode_t newFileMode, CAtomicFile::ELinks links)
    : std::ostream(nullptr), mFile(std::move(target), newFileMode, links), mBuffer(mFile) {
    rdbuf(&mBuffer);
}

bool CAtomicOutputStream::Open() {
    if (!mFile.Open()) {
        setstate(std::ios::badbit);
        return false;
    }
    return true;
}

bool CAtomicOutputStream::Commit(CAtomicFile::ESync sync) {
    flush();
    if (!good()) {
        mFile.Discard();
        return false;
    }
    return mFile.Commit(sync);
}

bool ReplaceFileContents(const std::string& target, const std::string& contents, mode_t newFileMode,
                         CAtomicFile::ELinks links) {
    CAtomicFile file(target, newFileMode, links);
    return file.Open() && file.Write(contents) && file.Commit();
}

void ReplaceFileOrThrow(const std::string& target, const iovec* pieces, size_t count,
                        const std::string& component) {
    CAtomicFile file(target);
    if (!file.Open() || !file.WriteVector(pieces, count) || !file.Commit()) {
        throw std::runtime_error(component + ": cannot write " + target + ": " + std::strerror(errno));
    }
}

}  // namespace TovCommon
