// What the recording commands share: reading a recording folder, naming and selecting its streams, and the
// progress bar of the batch commands.
#pragma once

#include <TovCommon/Recording.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace TovCommonTool {

// CRecording::Scan with its failure as a Failure.
TovCommon::CRecording ScanRecording(const std::string& folder);

// The name by which --stream selects a stream: sensor and format name (the format's number when it has no
// name), as rec info prints them.
std::string StreamName(const TovCommon::CRecording::CStream& stream);

// The streams named (all without a name): those whose name is the name given, or SENSOR/NUMBER with the
// format's number. A sensor that changed its frame size has one stream per size, all of the same name.
// Failure listing the streams when a given name matches none.
std::vector<size_t> SelectStreams(const TovCommon::CRecording& recording, const std::string& name,
                                  bool given);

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
