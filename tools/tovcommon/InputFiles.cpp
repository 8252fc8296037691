// Reads the files that several command families take as input.
#include "InputFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "Command.h"
#include "StandardStreams.h"
#include "platform/PosixIo.h"
#include "platform/RegularFile.h"

namespace TovCommonTool {

using TovCommon::CTiffFile;

namespace {

std::string TooLarge(const std::string& name, uint64_t maxBytes, const char* what) {
    return name + " is larger than " + std::to_string(maxBytes) + " bytes, the most " + what + " may hold";
}

// Reads descriptor to its end into bytes, failing once more than maxBytes arrive (a file may grow while
// it is read, and standard input has no size to check first).
bool ReadWithin(int descriptor, uint64_t maxBytes, std::vector<unsigned char>& bytes, bool& tooLarge) {
    // Growth step of 1 MiB, used only when the vector has no spare capacity left.
    constexpr size_t CHUNK = 1 << 20;
    tooLarge = false;
    for (;;) {
        const size_t used = bytes.size();
        // Spare capacity is used up before the buffer grows. For a 500-byte file with 501 bytes
        // reserved, the first read can take all 500, and the second asks for the 1 byte left, gets
        // 0 and ends the loop.
        const size_t room = bytes.capacity() > used ? bytes.capacity() - used : CHUNK;
        // The vector must be resized before the read, since read() writes into its elements
        // directly.
        bytes.resize(used + room);
        const ssize_t count = TovCommon::PosixIo::RetryOnInterrupt(
            [&] { return ::read(descriptor, bytes.data() + used, room); });
        // Cuts the buffer back to the bytes that arrived; a count of -1 is clamped to 0, so a
        // failed read adds nothing.
        bytes.resize(used + static_cast<size_t>(std::max<ssize_t>(count, 0)));
        // Zero means the end of the input and is success. A negative count returns false with
        // tooLarge still false, which tells the caller to look at errno.
        if (count <= 0) {
            return count == 0;
        }
        // Exactly maxBytes is accepted. The test follows each read, so the buffer can pass the
        // limit by part of one read before the loop stops.
        if (bytes.size() > maxBytes) {
            tooLarge = true;
            return false;
        }
    }
}

}  // namespace

// Returns the whole content or throws Failure, never a partial buffer. An empty input gives an
// empty vector.
std::vector<unsigned char> ReadWholeFile(const std::string& path, uint64_t maxBytes, const char* what) {
    std::vector<unsigned char> bytes;
    bool tooLarge = false;
    if (path == STANDARD_STREAM) {
        if (!ReadWithin(STDIN_FILENO, maxBytes, bytes, tooLarge)) {
            throw Failure(tooLarge ? TooLarge("standard input", maxBytes, what)
                                   : std::string("cannot read standard input: ") + std::strerror(errno));
        }
        return bytes;
    }
    const int descriptor = TovCommon::OpenRegularFile(path);
    if (descriptor < 0) {
        throw Failure("cannot open " + path + ": " + TovCommon::DescribeOpenError(errno));
    }
    struct stat status {};
    bool read = ::fstat(descriptor, &status) == 0;
    // A file already over the limit is refused by its size, before memory is reserved for it.
    if (read && static_cast<uint64_t>(status.st_size) > maxBytes) {
        tooLarge = true;
        read = false;
    } else if (read) {
        // One byte more than the size, so that the read that finds the end needs no larger buffer.
        bytes.reserve(static_cast<size_t>(status.st_size) + 1);
        read = ReadWithin(descriptor, maxBytes, bytes, tooLarge);
    }
    // close() may overwrite errno, so the value is saved first. It matters only when tooLarge is
    // false.
    const int error = errno;
    ::close(descriptor);
    if (!read) {
        throw Failure(tooLarge ? TooLarge(path, maxBytes, what)
                               : "cannot read " + path + ": " + std::strerror(error));
    }
    return bytes;
}

// Looks at the path again after the reader has failed, so the text describes the file as it is
// now.
std::string FrameStatusText(const std::string& path, int status) {
    switch (status) {
        // This one status covers several causes, told apart in order: stat fails, the path is a
        // folder, or access is denied. A file that passes all three can be read, so its content
        // must be what the reader rejected.
        case CTiffFile::eCannotOpen: {
            struct stat entry {};
            if (::stat(path.c_str(), &entry) != 0) {
                return std::string("cannot open: ") + std::strerror(errno);
            }
            if (S_ISDIR(entry.st_mode)) {
                return "cannot open: it is a folder";
            }
            return ::access(path.c_str(), R_OK) != 0 ? std::string("cannot open: ") + std::strerror(errno)
                                                     : "not a TIFF file (nor a headerless .raw frame)";
        }
        case CTiffFile::eTagMissing:
            return "a required tag is missing (ImageWidth, ImageLength, BitsPerSample, or both TovInputType "
                   "and "
                   "PhotometricInterpretation)";
        case CTiffFile::eUnsupportedLayout:
            return "an RGB raster of another writer with a sample layout this library does not read";
        case CTiffFile::eCompressedData: {
            // With no specific reason to give, control falls through to the general text for
            // unreadable pixel data.
            const std::string reason = CTiffFile::DescribeCompressedData(path);
            if (!reason.empty()) {
                return reason;
            }
            [[fallthrough]];
        }
        case CTiffFile::eReadDataFailed:
            return "the pixel data cannot be read";
        // Also reached with eSuccess when ReadFrame got no buffer.
        default:
            return "unexpected reader status " + std::to_string(status);
    }
}

Frame ReadFrame(const std::string& path) {
    const InputPath input(path, ".tif");
    Frame frame;
    unsigned char* buffer = nullptr;
    const int status = CTiffFile::Read(input.Path(), buffer, frame.width, frame.height, frame.bytesPerPixel,
                                       frame.format, frame.meta);
    // Takes ownership before the checks below, so the buffer is freed with delete[] on every throw
    // as well as on return; a null buffer is harmless here.
    std::unique_ptr<unsigned char[]> owned(buffer);
    if (status != CTiffFile::eSuccess || buffer == nullptr) {
        throw Failure("cannot read the frame " + path + ": " + FrameStatusText(path, status));
    }
    // Must come before the copy, which relies on the width, height and pixel size.
    if (frame.format == CTiffFile::eDeprecatedRaw) {
        throw Failure(path + " is a headerless raw file: its size and format are unknown");
    }
    // The cast comes first so that the whole product is computed in size_t: 50000 x 50000 x 2 is
    // 5,000,000,000, too large for 32 bits.
    frame.pixels.assign(buffer, buffer + size_t(frame.width) * frame.height * frame.bytesPerPixel);
    return frame;
}

// A format without a name still shows its number: value 7 would give "format (7)".
std::string FormatText(CTiffFile::ETiffFormat format) {
    const std::string name = CTiffFile::FormatName(format);
    return (name.empty() ? "format" : name) + " (" + std::to_string(static_cast<uint32_t>(format)) + ")";
}

}  // namespace TovCommonTool
