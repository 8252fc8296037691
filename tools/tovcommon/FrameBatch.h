// What the commands that write many frames share: the option by which they choose the compression
// (--compress, or --method for rec compress), and the progress bar and failure report of the commands
// that work through a recording on all cores.
#pragma once

#include <TovCommon/TiffFile.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "Command.h"

namespace TovCommonTool {

// The compression named deflate, zstd or none; UsageError naming `option` for any other word.
TovCommon::CTiffFile::ECompression ParseCompression(const std::string& name, const std::string& option);
// deflate, zstd or none.
std::string CompressionName(TovCommon::CTiffFile::ECompression compression);
// Sets the library's write compression from `option` (the compression named `fallback` when the option
// is not given; none given and no fallback: the setting is left alone) and --level when the command has it.
// Returns the compression now in force.
TovCommon::CTiffFile::ECompression ApplyCompressionOption(const Arguments& arguments,
                                                          const std::string& option,
                                                          const std::string& fallback = "");

// A bar of done/total frames on standard error, redrawn as frames complete, when it is a terminal.
class CProgress {
public:
    explicit CProgress(size_t total);
    // One more frame done; any thread.
    void Advance();

private:
    size_t mTotal;
    bool mShown;
    std::atomic<size_t> mDone{0};
    std::mutex mLock;
};

// Prints the failures, sorted, one a line on standard error as "COMMAND: FAILURE".
void ReportFailures(const std::string& command, std::vector<std::string>& failures);

}  // namespace TovCommonTool
