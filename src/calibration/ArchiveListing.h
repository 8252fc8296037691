// Running the archiver, each run recorded for LastArchiverOutput, and bounding an archive before it is
// unpacked: its technical listing ("7za l -slt") read and checked against the caller's limits and the
// free space of the folder it would be unpacked into.
#pragma once

#include <TovCommon/CalibrationTablesUtilities.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ProgramRunner.h"

namespace TovCommon {

// RunProgram and RunProgramReadingOutput for the archiver. Each run is recorded on the calling thread:
// a line "archiver run: <program> <arguments> (<how it ended>)", then its standard output and error.
ProgramResult RunArchiver(const std::string& archiver, const std::vector<std::string>& arguments);
ProgramResult RunArchiverReadingOutput(
    const std::string& archiver, const std::vector<std::string>& arguments,
    const std::function<void(const char* data, std::size_t size)>& onOutput);
// Forgets the runs recorded on the calling thread: each Compress and Decompress starts afresh.
void ForgetArchiverRuns();
// The runs recorded on the calling thread since ForgetArchiverRuns.
const std::string& RecordedArchiverRuns();

// What the listing says the archive holds.
struct ArchiveTotals {
    uint64_t entries = 0;        // files and folders
    uint64_t unpackedBytes = 0;  // sum of the entries' sizes, saturated at UINT64_MAX
};

// Reads a technical listing fed in pieces of any size. Only the entries after the "----------" line
// count (the block before it describes the archive itself); each entry starts with "Path = " and gives
// its size as "Size = N". Memory stays bounded whatever is fed: a line is only kept up to the length
// that a "Size" line can have.
class CArchiveListingParser {
public:
    void Feed(const char* data, std::size_t size);
    // Takes a last line that has no line feed.
    void Finish();
    const ArchiveTotals& Totals() const { return mTotals; }

private:
    void TakeLine();

    std::string mLine;
    bool mLineCut = false;
    bool mInEntries = false;
    ArchiveTotals mTotals;
};

// Lists the archive with the archiver as the given type ("zip", "7z"). False when the archiver cannot
// read it as that type.
bool ListArchive(const std::string& archiver, const std::string& archive, const std::string& type,
                 ArchiveTotals& totals);

// Empty when an archive of archiveSize bytes holding totals stays within limits and fits the free space
// of freeSpaceFolder; otherwise one line naming the limit it passes, e.g. "it unpacks to 2147483648
// bytes, more than the limit of 1073741824".
std::string ArchiveLimitProblem(const ArchiveTotals& totals, uint64_t archiveSize,
                                const CCalibrationTablesUtilities::CArchiveLimits& limits,
                                const std::string& freeSpaceFolder);

// The one line of an archiver's complaint worth showing, with its line feed: the first that mentions
// "ERROR", else the first that is not blank; empty when there is none. The rest is progress and repetition.
std::string ArchiverErrorLine(const std::string& errors);

enum class EVetResult { eWithinLimits, eNotListed, eRefused };

// Decompress's gate before each extraction it tries: lists the archive as the type it is then extracted
// as (an archive may read as more than one type, each with other contents) and checks it against
// GetArchiveLimits() and the free space of tempFolder. eNotListed when the archiver cannot read it as
// that type; eRefused, with one line on standard error and the archive file removed, when it passes a
// limit.
EVetResult VetArchive(const std::string& archiver, const std::string& archive, const std::string& type,
                      uint64_t archiveSize, const std::string& tempFolder);

}  // namespace TovCommon
