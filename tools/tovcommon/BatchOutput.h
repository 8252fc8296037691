// What the batch commands over a recording share: the progress bar, the failures at the end and the
// figures of the summary line.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace TovCommonTool {

// Sorts the failures ("path: what went wrong") and prints each on standard error after the command's name.
void PrintFailures(const std::string& command, std::vector<std::string>& failures);

// The value with that many decimals ("12.50").
std::string Fixed(double value, int decimals);

// A bar of done / total on standard error, redrawn by each Advance (from any thread) when standard error
// is a terminal.
class CProgress {
public:
    explicit CProgress(size_t total);
    void Advance();

private:
    size_t mTotal;
    bool mShown;
    std::atomic<size_t> mDone{0};
    std::mutex mLock;
};

}  // namespace TovCommonTool
