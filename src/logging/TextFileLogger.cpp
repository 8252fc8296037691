// The text-file sink: rotating, trimmed log files under the temporary folder.
#include <TovCommon/LogSinks.h>
#include <TovCommon/OsUtilities.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "TextFileFolderLock.h"
#include "platform/PosixIo.h"

namespace TovCommon {

namespace {

// Lines collect here until a batch ends; a long batch is written out in pieces of this size.
constexpr size_t WRITE_OUT_SIZE = 256 * 1024;
constexpr int FILES_TO_KEEP = 10;
const char* const LOG_SUB_FOLDER = "log";
const char* const LOG_FILE_ENDING = "-Log.txt";

// The folder setting may be changed by any thread while the writer thread opens a file. Both live on
// the heap for good, because a writer still running at process exit may read them after static
// destruction has begun.
std::mutex& FolderLocker() {
    static std::mutex* locker = new std::mutex;
    return *locker;
}

std::string& TextFileFolder() {
    static std::string* folder = new std::string;
    return *folder;
}

// <folder>/<exe>_<pid>_<number>-Log.txt
std::string FileNameIn(const std::string& folder, const std::string& exeName, uint32_t fileNumber) {
    return folder + COsUtilities::PATH_SEPARATOR + exeName + "_" + std::to_string(::getpid()) + "_" +
           std::to_string(fileNumber) + LOG_FILE_ENDING;
}

}  // namespace

namespace TextFileFolderLock {

void LockForFork() { FolderLocker().lock(); }

void UnlockAfterFork() { FolderLocker().unlock(); }

}  // namespace TextFileFolderLock

std::atomic<uint32_t> CTextFileLogger::sMaxFileSize{2097152};

CTextFileLogger::CTextFileLogger() = default;

CTextFileLogger::~CTextFileLogger() { CloseFile(); }

std::string CTextFileLogger::GetFileLoggerPath() {
    std::lock_guard<std::mutex> lock(FolderLocker());
    return TextFileFolder();
}

void CTextFileLogger::SetFileLoggerPath(const std::string& folder) {
    if (!folder.empty() && !COsUtilities::FileExists(folder)) {
        return;
    }
    std::lock_guard<std::mutex> lock(FolderLocker());
    TextFileFolder() = folder;
}

std::string CTextFileLogger::GetLogFolder() {
    std::string base = GetFileLoggerPath();
    if (base.empty()) {
        base = COsUtilities::GetTempFolder();
    }
    if (base.empty()) {
        return LOG_SUB_FOLDER;
    }
    return base + COsUtilities::PATH_SEPARATOR + LOG_SUB_FOLDER;
}

std::string CTextFileLogger::GetFileName(uint32_t fileNumber) {
    return FileNameIn(GetLogFolder(), COsUtilities::GetExeFileName(), fileNumber);
}

void CTextFileLogger::Write(const std::pair<CLoggerTypes::ESeverity, std::string>& line) {
    const uint32_t length = static_cast<uint32_t>(line.second.size());
    mWritten += length;
    if (mWritten > sMaxFileSize.load(std::memory_order_relaxed) || mFile < 0 || mFailed) {
        // The line that overflows a file starts the next one uncounted; a line that only finds no usable
        // file counts in the file it opens (40-byte lines, limit 100: lines 1-2 in file 1, line 3 moves
        // on to file 2).
        const bool overflow = mFile >= 0 && !mFailed;
        ++mFileNumber;
        mWritten = overflow ? 0 : length;
        CloseFile();
        OpenFile();
    }
    if (mFile >= 0 && !mFailed) {
        mBuffer.append(line.second);
        if (mBuffer.size() >= WRITE_OUT_SIZE) {
            WriteOut();
        }
    }
}

void CTextFileLogger::Flush() { WriteOut(); }

void CTextFileLogger::OpenFile() {
    try {
        const std::string folder = GetLogFolder();
        if (!COsUtilities::FileExists(folder)) {
            // World-writable with the sticky bit, as /tmp: every user may log here, and nobody may
            // delete or replace another user's files.
            if (::mkdir(folder.c_str(), 01777) != 0) {
                if (errno != EEXIST) {
                    return;
                }
            } else if (::chmod(folder.c_str(), 01777) != 0) {
                return;
            }
        }
        const std::string exeName = COsUtilities::GetExeFileName();
        COsUtilities::CleanupFolder(folder, exeName + "_", FILES_TO_KEEP);
        const std::string path = FileNameIn(folder, exeName, mFileNumber);
        // Never through a symbolic link: in a shared folder another user could plant one.
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (file < 0) {
            mFailed = true;
            return;
        }
        mFile = file;
        mFailed = false;
        mFileName = path;
    } catch (...) {
        // Nothing is open; the next Write tries again.
    }
}

void CTextFileLogger::WriteOut() {
    if (mFile >= 0 && !PosixIo::WriteAll(mFile, mBuffer.data(), mBuffer.size())) {
        mFailed = true;
    }
    mBuffer.clear();
}

void CTextFileLogger::CloseFile() {
    WriteOut();
    if (mFile >= 0 && ::close(mFile) != 0) {
        mFailed = true;
    }
    mFile = -1;
    mFileName.clear();
}

}  // namespace TovCommon
