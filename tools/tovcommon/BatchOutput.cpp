/*
 * Prints a batch run's failures, formats its figures and draws its progress bar.
 */
#include "BatchOutput.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace TovCommonTool {

void PrintFailures(const std::string& command, std::vector<std::string>& failures) {
    // Sorts the caller's own vector, which stays reordered.
    std::sort(failures.begin(), failures.end());
    for (const std::string& failure : failures) {
        std::cerr << command << ": " << failure << "\n";
    }
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

CProgress::CProgress(size_t total) : mTotal(total), mShown(isatty(STDERR_FILENO) == 1) {}

void CProgress::Advance() {
    // Counts even when no bar is shown; the atomic needs no lock.
    const size_t done = ++mDone;
    if (!mShown) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mLock);
    const size_t width = 40;
    // Integer division rounds down: 3 of 8 fill 15 of 40 places. A total of 0 shows a full bar
    // instead of dividing by zero.
    const size_t filled = mTotal == 0 ? width : done * width / mTotal;
    std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), done, mTotal);
    if (done == mTotal) {
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

}  // namespace TovCommonTool
