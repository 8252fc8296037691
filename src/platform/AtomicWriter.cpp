// The public atomic writer over the private CAtomicFile, and the process-wide choice for bulk outputs.
#include <TovCommon/AtomicWriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/AtomicFile.h"
#include "platform/BulkOutputSync.h"
#include "platform/PosixIo.h"

namespace TovCommon {

namespace {

// Starts deferred, so bulk outputs are committed without a flush until SetBulkOutputSync says
// otherwise. Atomic, since one thread may change it while others read it.
std::atomic<CAtomicWriter::ESync> sBulkOutputSync{CAtomicWriter::ESync::eDeferred};

// Only eDurable asks for a flush; any other value, eDeferred included, becomes eNone.
CAtomicFile::ESync ToFileSync(CAtomicWriter::ESync sync) {
    return sync == CAtomicWriter::ESync::eDurable ? CAtomicFile::ESync::eDurable : CAtomicFile::ESync::eNone;
}

}  // namespace

CAtomicFile::ESync BulkOutputSync() { return ToFileSync(sBulkOutputSync.load()); }

struct CAtomicWriter::CImpl {
    CImpl(const std::string& path, unsigned int newFileMode) : file(path, static_cast<mode_t>(newFileMode)) {}
    CAtomicFile file;
};

void CAtomicWriter::SetBulkOutputSync(ESync sync) { sBulkOutputSync.store(sync); }

CAtomicWriter::ESync CAtomicWriter::GetBulkOutputSync() { return sBulkOutputSync.load(); }

// syncfs flushes the whole file system that holds the folder, so one call can cover many files
// committed with eDeferred.
bool CAtomicWriter::SyncFileSystemOf(const std::string& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool synced = PosixIo::RetryOnInterrupt([&] { return ::syncfs(descriptor); }) == 0;
    // close may overwrite errno, so the value syncfs left is kept for the caller.
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return synced;
}

CAtomicWriter::CAtomicWriter(const std::string& path, unsigned int newFileMode)
    : mImpl(new CImpl(path, newFileMode)) {}

// Defaulted here, after CImpl's definition, so that mImpl is destroyed with the complete type
// known.
CAtomicWriter::~CAtomicWriter() = default;

bool CAtomicWriter::Open() { return mImpl->file.Open(); }

bool CAtomicWriter::Write(const void* data, std::size_t size) { return mImpl->file.Write(data, size); }

// Follows its argument alone; the process-wide bulk choice is not consulted here.
bool CAtomicWriter::Commit(ESync sync) { return mImpl->file.Commit(ToFileSync(sync)); }

void CAtomicWriter::Discard() { mImpl->file.Discard(); }

}  // namespace TovCommon
