// "-" and other stream targets (a terminal, a pipe, /dev/stdout) for the commands that read or write one
// file through the library's readers and writers, which take file names.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

namespace TovCommonTool {

// True for "-", for a name of the tool's own standard output, and for a name of an existing device, pipe
// or socket (/dev/stdout, a FIFO): such a target cannot be replaced by renaming a complete file over
// it, so it is written straight.
bool IsStreamTarget(const std::string& path);

// Runs write(name) so that what it writes reaches output. An ordinary name is passed on as it is (the
// writers replace the file only with a complete one); for "-" (standard output) or a stream target,
// write fills a scratch file named with `suffix` (writers that look at the extension see the kind they
// write) whose bytes are then copied to the stream. Failure when the copy fails.
void WriteToOutput(const std::string& output, const std::string& suffix,
                   const std::function<void(const std::string&)>& write);

// Where a command reports what it wrote: standard error when the output itself goes to a stream.
std::ostream& ReportStream(const std::string& output);

// "standard output" for "-", the name otherwise: for messages.
std::string OutputName(const std::string& output);

// A file name for the library's readers: the name itself, or for "-" a scratch file holding all of
// standard input (named with `suffix`), removed again when this goes out of scope.
class InputPath {
public:
    InputPath(const std::string& path, const std::string& suffix);
    ~InputPath();
    InputPath(const InputPath&) = delete;
    InputPath& operator=(const InputPath&) = delete;

    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
    std::string mScratchFolder;  // empty when the name was passed on
};

}  // namespace TovCommonTool
