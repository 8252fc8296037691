/*
 * Turns a recording folder and an optional stream name into indices into the recording's mStreams,
 * and reports the progress and failures of work done on them. Errors of the scan and of the
 * selection both leave as Failure. StreamName supplies the text that is matched as well as the
 * text listed when nothing matches, so a listed name can be given back as it stands.
 */
#include "RecordingSelection.h"

#include <TovCommon/TiffFile.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>

#include "Command.h"

namespace TovCommonTool {

using TovCommon::CRecording;
using TovCommon::CTiffFile;

CRecording ScanRecording(const std::string& folder) {
    try {
        return CRecording::Scan(folder);
    } catch (const std::exception& error) {
        throw Failure(error.what());
    }
}

std::string StreamName(const CRecording::CStream& stream) {
    const std::string format = CTiffFile::FormatName(stream.format);
    return stream.sensor + "/" +
           (format.empty() ? std::to_string(static_cast<uint32_t>(stream.format)) : format);
}

// Indices come out in ascending order. Without a given name a recording with no streams yields an
// empty list, not a Failure.
std::vector<size_t> SelectStreams(const CRecording& recording, const std::string& name, bool given) {
    std::vector<size_t> selected;
    std::string names;
    for (size_t i = 0; i < recording.mStreams.size(); ++i) {
        const CRecording::CStream& stream = recording.mStreams[i];
        const std::string byNumber =
            stream.sensor + "/" + std::to_string(static_cast<uint32_t>(stream.format));
        // For a format without a name both spellings are equal, say S/5; the single test still
        // adds the stream once.
        if (!given || name == StreamName(stream) || name == byNumber) {
            selected.push_back(i);
        }
        names += (names.empty() ? "" : ", ") + StreamName(stream);
    }
    if (given && selected.empty()) {
        throw Failure("no stream \"" + name + "\" in " + recording.mFolder +
                      "; its streams: " + (names.empty() ? "none" : names));
    }
    return selected;
}

void PrintFailures(const std::string& command, std::vector<std::string>& failures) {
    // Reorders the caller's vector itself.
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
    // Counted atomically ahead of the terminal test, so without a terminal no lock is taken.
    const size_t done = ++mDone;
    if (!mShown) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mLock);
    const size_t width = 40;
    // With 20 of 80 done, 20 * 40 / 80 gives 10 marks and 30 blanks. A total of zero draws a full
    // bar instead of dividing by it.
    const size_t filled = mTotal == 0 ? width : done * width / mTotal;
    std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), done, mTotal);
    if (done == mTotal) {
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

}  // namespace TovCommonTool
