// OpenRegularFile and ReadTextFile: a non-blocking open checked with fstat, then bounded reads.
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <string>
#include <utility>

#include "platform/PosixIo.h"

namespace TovCommon {

namespace {

// Closes the descriptor on every path out, keeping the errno of the failure being reported.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : mDescriptor(descriptor) {}
    ~Descriptor() {
        if (mDescriptor >= 0) {
            // A successful close may still change errno, and callers read it after this destructor
            // has run.
            const int saved = errno;
            ::close(mDescriptor);
            errno = saved;
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return mDescriptor; }
    // Hands the descriptor to the caller; the -1 left behind makes the destructor close nothing.
    int Release() { return std::exchange(mDescriptor, -1); }

private:
    int mDescriptor;
};

// With a limit of 3, "ab\ncdef" passes its first line (2 bytes), goes on at start = 3 and fails on
// the second (7 - 3 = 4). After a final line feed the remaining line has length 0 and fits.
bool LongestLineFits(const std::string& text, std::size_t maxLineLength) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        const std::size_t length = (end == std::string::npos ? text.size() : end) - start;
        if (length > maxLineLength) {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}

}  // namespace

int OpenRegularFile(const std::string& path) {
    Descriptor file(PosixIo::RetryOnInterrupt(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
    if (file.Get() < 0) {
        return -1;
    }
    struct stat status {};
    // Asks about the open descriptor, not the path, so the file checked is the one that will be
    // read even if the path is replaced meanwhile.
    if (::fstat(file.Get(), &status) != 0) {
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    // F_SETFL replaces the status flags as a whole, so the current ones are read first and just
    // O_NONBLOCK is taken out.
    const int flags = ::fcntl(file.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return -1;
    }
    return file.Release();
}

std::string DescribeOpenError(int error) {
    return error == EINVAL ? "not a regular file (a FIFO, a device or a socket)" : std::strerror(error);
}

// The temporary Descriptor closes the file at the end of the expression and preserves errno for
// the caller.
bool IsRegularFile(const std::string& path) { return Descriptor(OpenRegularFile(path)).Get() >= 0; }

ETextFileStatus ReadTextFile(const std::string& path, const TextFileLimits& limits, std::string& text) {
    Descriptor file(OpenRegularFile(path));
    if (file.Get() < 0) {
        return ETextFileStatus::eNotOpened;
    }
    struct stat status {};
    // A failed fstat is not an error here, because the loop below enforces the same limit.
    if (::fstat(file.Get(), &status) == 0 && static_cast<std::size_t>(status.st_size) > limits.maxFileSize) {
        return ETextFileStatus::eTooLarge;
    }
    // The reads are bounded too, not only fstat's answer: the file may grow meanwhile.
    std::string contents;
    char buffer[65536];
    for (;;) {
        const ssize_t count =
            PosixIo::RetryOnInterrupt([&] { return ::read(file.Get(), buffer, sizeof buffer); });
        if (count < 0) {
            return ETextFileStatus::eReadFailed;
        }
        if (count == 0) {
            break;
        }
        // Checked before appending, so contents never exceeds the limit. With a limit of 100000,
        // reads of 65536 and 34464 bytes are accepted; one byte more gives eTooLarge.
        if (contents.size() + static_cast<std::size_t>(count) > limits.maxFileSize) {
            return ETextFileStatus::eTooLarge;
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    if (!LongestLineFits(contents, limits.maxLineLength)) {
        return ETextFileStatus::eLineTooLong;
    }
    text.swap(contents);
    return ETextFileStatus::eOk;
}

bool GetLineWithin(std::istream& input, std::string& line, std::size_t maxLength) {
    using Traits = std::istream::traits_type;
    line.clear();
    if (!input.good()) {
        input.setstate(std::ios::failbit);
        return false;
    }
    std::streambuf* const buffer = input.rdbuf();
    // any records whether this call has consumed a character. For "a\nb" the second call returns
    // "b" with eofbit alone, and the third fails; for "a\n" the second call already fails.
    for (bool any = false;; any = true) {
        const Traits::int_type next = buffer->sbumpc();
        if (Traits::eq_int_type(next, Traits::eof())) {
            input.setstate(any ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
            return any;
        }
        if (Traits::to_char_type(next) == '\n') {
            return true;
        }
        // Tested after the line feed, so a line of exactly maxLength passes. With maxLength 3,
        // "abc\n" is returned, while "abcd" fails with "abc" in line and the d consumed.
        if (line.size() == maxLength) {
            input.setstate(std::ios::failbit);
            return false;
        }
        line.push_back(Traits::to_char_type(next));
    }
}

std::string DescribeTextFileStatus(ETextFileStatus status, const TextFileLimits& limits) {
    switch (status) {
        case ETextFileStatus::eOk:
            return "was read";
        case ETextFileStatus::eNotOpened:
            return "cannot be opened as a regular file";
        case ETextFileStatus::eTooLarge:
            return "is larger than " + std::to_string(limits.maxFileSize) + " bytes";
        case ETextFileStatus::eLineTooLong:
            return "has a line longer than " + std::to_string(limits.maxLineLength) + " bytes";
        case ETextFileStatus::eReadFailed:
            // Shares the return below the switch, which also answers for a value outside the
            // enumeration.
            break;
    }
    return "cannot be read";
}

}  // namespace TovCommon
