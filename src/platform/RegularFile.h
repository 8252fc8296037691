// Reading named files without ever blocking on a FIFO, a device or a folder given in their place.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace TovCommon {

// Opens path read-only when it names a regular file (a link to one counts). The open itself cannot block:
// it is made with O_NONBLOCK, which is cleared again once fstat has shown a regular file. Returns the
// descriptor (close-on-exec; the caller closes it), or -1 with errno set: EINVAL for a FIFO, a device or
// a socket, EISDIR for a folder, the open's own error otherwise.
int OpenRegularFile(const std::string& path);

// True when OpenRegularFile(path) succeeds right now; for readers that open the file themselves
// (std::ifstream, a parser that takes a name) and must not be handed a FIFO. errno tells why not.
bool IsRegularFile(const std::string& path);

// The reason for a failed OpenRegularFile from its errno: "not a regular file (a FIFO, a device or a
// socket)" for EINVAL, else the system's text ("Is a directory", "No such file or directory", ...).
std::string DescribeOpenError(int error);

// Bounds for a text reader that holds a whole file in memory.
struct TextFileLimits {
    std::size_t maxFileSize;    // bytes
    std::size_t maxLineLength;  // bytes between two line feeds, the line feed not counted
};

// Enough for every configuration file this library reads, with a wide margin. A parsed document takes
// several times its text in memory (a tree node or a record per line), which is why the cap is not
// larger: a file beyond it is refused before it is parsed.
constexpr TextFileLimits DEFAULT_TEXT_FILE_LIMITS{16u << 20, 1u << 20};

// For records of a few short lines (a calibration's "MetaData.txt", a temperature record): anything near
// these sizes is not one of them.
constexpr TextFileLimits SMALL_TEXT_FILE_LIMITS{1u << 20, 64u << 10};

enum class ETextFileStatus {
    eOk,
    eNotOpened,    // missing, not a regular file or not readable (errno tells which)
    eTooLarge,     // larger than maxFileSize
    eLineTooLong,  // a line longer than maxLineLength
    eReadFailed,   // a read error after opening
};

// Reads the whole regular file at path into text, within limits. text is only changed on eOk.
ETextFileStatus ReadTextFile(const std::string& path, const TextFileLimits& limits, std::string& text);

// Longest line the line-by-line readers of frame and feature records (CIIF text) hold: their lines are
// a header key and value or one pixel's values, well under 100 bytes; a 64 KiB line is none of them.
constexpr std::size_t MAX_RECORD_LINE_LENGTH = 64u << 10;

// std::getline that holds at most maxLength bytes: reads up to and past the next line feed (not stored)
// or the end of the input. A longer line sets failbit with part of it consumed, and returns false, as
// does an input already at its end (eofbit and failbit set).
bool GetLineWithin(std::istream& input, std::string& line, std::size_t maxLength);

// A short English reason for a status other than eOk, e.g. "is larger than 67108864 bytes".
std::string DescribeTextFileStatus(ETextFileStatus status, const TextFileLimits& limits);

}  // namespace TovCommon
