// Stream targets for the commands whose library readers and writers take file names.
#include "StandardStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "Command.h"
#include "InputFiles.h"
#include "OutputFile.h"

namespace TovCommonTool {
namespace {

// A private folder for one scratch file; the caller removes both.
std::string MakeScratchFolder() {
    // TMPDIR counts only when it is set and not empty; otherwise the folder goes under /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tovcommon-XXXXXX";
    // mkdtemp replaces the six X in place, so it gets a writable, NUL-terminated copy rather than
    // the string itself.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        throw Failure("cannot create a scratch folder in " + pattern.substr(0, pattern.rfind('/')) + ": " +
                      std::strerror(errno));
    }
    return name.data();
}

// The file goes first because rmdir removes only an empty folder. Errors are ignored: the file may
// not exist yet when a writer failed early.
void RemoveScratch(const std::string& folder, const std::string& file) {
    ::unlink(file.c_str());
    ::rmdir(folder.c_str());
}

// "/dev/stdout", "/proc/self/fd/1" and the like: written through the descriptor the tool already holds,
// so that a redirection with >> appends rather than writing over the start of the file.
bool IsStandardOutput(const std::string& path) {
    if (path == STANDARD_STREAM) {
        return true;
    }
    struct stat named {};
    struct stat standard {};
    // Two names mean the same target when device and inode agree. With standard output redirected
    // to out.bin, the path out.bin matches as well; a name that does not exist fails stat and does
    // not match.
    return ::stat(path.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &standard) == 0 &&
           named.st_dev == standard.st_dev && named.st_ino == standard.st_ino;
}

void CopyToStream(const std::vector<unsigned char>& bytes, const std::string& output) {
    const bool standardOutput = IsStandardOutput(output);
    int descriptor = STDOUT_FILENO;
    if (standardOutput) {
        // Text still buffered in std::cout must leave before the raw bytes written to the same
        // descriptor, or it would land behind them.
        std::cout.flush();
    } else {
        do {
            // No O_CREAT or O_TRUNC: IsStreamTarget has already found the target in place.
            descriptor = ::open(output.c_str(), O_WRONLY | O_CLOEXEC);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor < 0) {
            throw Failure("cannot open " + output + ": " + std::strerror(errno));
        }
    }
    const bool written =
        OutputFile::WriteAll(descriptor, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Saved because close may overwrite errno. The message uses this value when the write failed,
    // and the fresh errno when only the close did.
    const int error = errno;
    const bool closed = standardOutput || ::close(descriptor) == 0;
    if (!written || !closed) {
        throw Failure("cannot write " + OutputName(output) + ": " + std::strerror(written ? errno : error));
    }
}

}  // namespace

bool IsStreamTarget(const std::string& path) {
    if (IsStandardOutput(path)) {
        return true;
    }
    struct stat entry {};
    // A regular file, a folder or a name that does not exist yet gives false, and WriteToOutput
    // then hands the name on unchanged.
    return ::stat(path.c_str(), &entry) == 0 &&
           (S_ISCHR(entry.st_mode) || S_ISFIFO(entry.st_mode) || S_ISSOCK(entry.st_mode));
}

void WriteToOutput(const std::string& output, const std::string& suffix,
                   const std::function<void(const std::string&)>& write) {
    if (!IsStreamTarget(output)) {
        write(output);
        return;
    }
    const std::string folder = MakeScratchFolder();
    const std::string file = folder + "/output" + suffix;
    // A failed write and a failed copy both pass through the handler, so the scratch file is
    // cleared away before the exception reaches the caller.
    try {
        write(file);
        // The command's own output, just written: its size is what the command made.
        CopyToStream(ReadWholeFile(file, UINT64_MAX, "an output"), output);
    } catch (...) {
        RemoveScratch(folder, file);
        throw;
    }
    RemoveScratch(folder, file);
}

std::ostream& ReportStream(const std::string& output) {
    return IsStreamTarget(output) ? std::cerr : std::cout;
}

std::string OutputName(const std::string& output) {
    return output == STANDARD_STREAM ? "standard output" : output;
}

InputPath::InputPath(const std::string& path, const std::string& suffix) : mPath(path) {
    if (path != STANDARD_STREAM) {
        return;
    }
    mScratchFolder = MakeScratchFolder();
    mPath = mScratchFolder + "/input" + suffix;
    // Copied piece by piece: standard input may be larger than what is sensible to hold in memory.
    const int descriptor = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::string failure = descriptor < 0 ? "cannot keep standard input in " + mPath : "";
    int error = errno;
    std::vector<char> piece(1 << 16);
    while (failure.empty()) {
        const ssize_t got = ::read(STDIN_FILENO, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of input: failure stays empty and the loop ends through the break. A
        // negative result is an error, with EINTR already retried above.
        if (got <= 0) {
            error = errno;
            failure = got < 0 ? "cannot read standard input" : "";
            break;
        }
        if (!OutputFile::WriteAll(descriptor, piece.data(), static_cast<size_t>(got))) {
            error = errno;
            failure = "cannot keep standard input in " + mPath;
        }
    }
    // Some write errors surface only at close, so it is checked too; an earlier failure keeps its
    // own message.
    if (descriptor >= 0 && ::close(descriptor) != 0 && failure.empty()) {
        error = errno;
        failure = "cannot keep standard input in " + mPath;
    }
    if (!failure.empty()) {
        // A destructor does not run for an object whose constructor throws, so the scratch file
        // has to be removed here.
        RemoveScratch(mScratchFolder, mPath);
        throw Failure(failure + ": " + std::strerror(error));
    }
}

InputPath::~InputPath() {
    if (!mScratchFolder.empty()) {
        RemoveScratch(mScratchFolder, mPath);
    }
}

}  // namespace TovCommonTool
