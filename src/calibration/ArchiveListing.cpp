// CArchiveListingParser and the limit check Decompress runs before it lets the archiver unpack anything.
#include "calibration/ArchiveListing.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>

#include "calibration/CalibrationStatus.h"

namespace TovCommon {

namespace {

// Matched as a whole line; a longer or shorter row of dashes does not open the entries.
const std::string ENTRIES_SEPARATOR = "----------";
const std::string PATH_KEY = "Path = ";
const std::string SIZE_KEY = "Size = ";
// "Size = " and twenty digits fit; a longer line is kept only that far.
constexpr std::size_t KEPT_LINE_LENGTH = 64;

// Adds without wrapping round. With a at the maximum and b = 1, a > max - 1 holds and the maximum
// is returned; a wrapped sum of 0 would pass the size limits.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// A listing's decimal size; an unreadable one counts as the largest, so that it can never slip
// through a limit.
uint64_t ParseSize(const std::string& text) {
    // strtoull itself would skip leading blanks and accept a sign, turning "-1" into a huge number
    // without an error. Demanding a digit first rules that out.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return std::numeric_limits<uint64_t>::max();
    }
    // strtoull sets errno on overflow but does not clear it on success, so an older ERANGE would
    // be taken for this call's.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // Text after the digits counts as unreadable too: "12 KB" stops at the blank and gives the
    // maximum, not 12.
    if (errno == ERANGE || *end != '\0') {
        return std::numeric_limits<uint64_t>::max();
    }
    return value;
}

// Works for a text shorter than the prefix as well: compare then looks at what there is and finds
// it unequal.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The runs of the current Compress or Decompress; per thread, so that concurrent calls keep theirs apart.
std::string& ArchiverRuns() {
    thread_local std::string runs;
    return runs;
}

// Order matters: a program that was not started has no meaningful exit status, so that case is
// answered first.
std::string HowItEnded(const ProgramResult& result) {
    if (!result.started) {
        return "not started";
    }
    return result.exitStatus < 0 ? "ended abnormally" : "exit status " + std::to_string(result.exitStatus);
}

// Appends text, ending it with a line feed when it has none.
void AppendLines(std::string& record, const std::string& text) {
    record += text;
    if (!text.empty() && text.back() != '\n') {
        record += '\n';
    }
}

// Adds one run to the thread's record and passes the result through. The callers run the program
// while building the argument, so the run is over and its status known when this begins.
ProgramResult Recorded(const std::string& archiver, const std::vector<std::string>& arguments,
                       const ProgramResult& result) {
    std::string& runs = ArchiverRuns();
    runs += "archiver run: " + archiver;
    for (const std::string& argument : arguments) {
        runs += ' ' + argument;
    }
    runs += " (" + HowItEnded(result) + ")\n";
    // Closing each text with a line feed keeps the next "archiver run:" header at the start of a
    // line.
    AppendLines(runs, result.output);
    AppendLines(runs, result.errors);
    return result;
}

// Builds the clause that VetArchive puts after "refused the archive:". For example, 12 entries
// against a limit of 10 give "it holds 12, more than the limit of files and folders of 10".
std::string Over(const std::string& what, uint64_t value, const std::string& limitName, uint64_t limit) {
    return "it " + what + " " + std::to_string(value) + ", more than the " + limitName + " of " +
           std::to_string(limit);
}

}  // namespace

ProgramResult RunArchiver(const std::string& archiver, const std::vector<std::string>& arguments) {
    return Recorded(archiver, arguments, RunProgram(archiver, arguments));
}

ProgramResult RunArchiverReadingOutput(const std::string& archiver, const std::vector<std::string>& arguments,
                                       const std::function<void(const char*, std::size_t)>& onOutput) {
    return Recorded(archiver, arguments, RunProgramReadingOutput(archiver, arguments, onOutput));
}

void ForgetArchiverRuns() { ArchiverRuns().clear(); }

// The reference is to this thread's live record: later runs on the thread extend it and
// ForgetArchiverRuns empties it, so copy it to keep it.
const std::string& RecordedArchiverRuns() { return ArchiverRuns(); }

// Lines are gathered across calls, so a piece may end in the middle of one. Beyond 64 characters
// the rest is dropped and merely noted in mLineCut; the start is enough to recognise an entry.
void CArchiveListingParser::Feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            TakeLine();
        } else if (mLine.size() < KEPT_LINE_LENGTH) {
            mLine.push_back(data[i]);
        } else {
            mLineCut = true;
        }
    }
}

void CArchiveListingParser::Finish() {
    // mLineCut needs no separate case in practice, but an unfinished line must be counted even if
    // the listing ends without a line feed.
    if (!mLine.empty() || mLineCut) {
        TakeLine();
    }
}

void CArchiveListingParser::TakeLine() {
    // Accepts listings with CR LF line ends; otherwise the separator would not match and no entry
    // would be counted.
    if (!mLine.empty() && mLine.back() == '\r') {
        mLine.pop_back();
    }
    // The separator switches mInEntries on once and nothing switches it off, so "Path = " and
    // "Size = " before it, which describe the archive itself, are not counted.
    if (!mInEntries) {
        mInEntries = mLine == ENTRIES_SEPARATOR && !mLineCut;
    } else if (StartsWith(mLine, PATH_KEY)) {
        ++mTotals.entries;
    } else if (StartsWith(mLine, SIZE_KEY)) {
        // The digits of a cut line are incomplete and could read as a smaller number, so its size
        // counts as the maximum.
        const uint64_t size =
            mLineCut ? std::numeric_limits<uint64_t>::max() : ParseSize(mLine.substr(SIZE_KEY.size()));
        mTotals.unpackedBytes = SaturatingAdd(mTotals.unpackedBytes, size);
    }
    mLine.clear();
    mLineCut = false;
}

bool ListArchive(const std::string& archiver, const std::string& archive, const std::string& type,
                 ArchiveTotals& totals) {
    // The listing is parsed while it arrives instead of being collected first. On failure totals
    // is left untouched, so callers must look at the result before using it.
    CArchiveListingParser parser;
    const ProgramResult listed =
        RunArchiverReadingOutput(archiver, {"l", "-slt", "-t" + type, archive},
                                 [&parser](const char* data, std::size_t size) { parser.Feed(data, size); });
    if (!listed.Succeeded()) {
        return false;
    }
    parser.Finish();
    totals = parser.Totals();
    return true;
}

// Checks run from entries to bytes, ratio and disk space, and the first limit passed is the one
// reported. A value equal to a limit is still accepted.
std::string ArchiveLimitProblem(const ArchiveTotals& totals, uint64_t archiveSize,
                                const CCalibrationTablesUtilities::CArchiveLimits& limits,
                                const std::string& freeSpaceFolder) {
    if (totals.entries > limits.maxEntries) {
        return Over("holds", totals.entries, "limit of files and folders", limits.maxEntries);
    }
    if (totals.unpackedBytes > limits.maxUnpackedBytes) {
        return Over("unpacks to", totals.unpackedBytes, "limit in bytes", limits.maxUnpackedBytes);
    }
    // Compared as unpacked > ratio * size, without a division that would round in the archive's favour.
    uint64_t ratioBound = std::numeric_limits<uint64_t>::max();
    // Tested by division so that the product cannot overflow. A ratio of 100 and an archive of
    // 2000 bytes give a bound of 200000; if the product would not fit, the bound stays at the
    // maximum. An empty archive gets the bound 0, so it may unpack to nothing but empty files.
    if (archiveSize == 0 || limits.maxCompressionRatio <= ratioBound / archiveSize) {
        ratioBound = limits.maxCompressionRatio * archiveSize;
    }
    if (totals.unpackedBytes > ratioBound) {
        return "it unpacks " + std::to_string(archiveSize) + " bytes to " +
               std::to_string(totals.unpackedBytes) + ", a ratio above the limit of " +
               std::to_string(limits.maxCompressionRatio);
    }
    struct statvfs space {};
    // f_bavail counts the blocks an unprivileged process may use, in units of f_frsize. When
    // statvfs fails there is no figure to compare and the limits above decide alone.
    if (::statvfs(freeSpaceFolder.c_str(), &space) == 0) {
        const uint64_t available = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
        if (totals.unpackedBytes > available) {
            return Over("unpacks to", totals.unpackedBytes, "free space in bytes of " + freeSpaceFolder,
                        available);
        }
    }
    return {};
}

// Stops at the first line with "ERROR" but has to read on past an ordinary one, which is
// remembered in case none follows.
std::string ArchiverErrorLine(const std::string& errors) {
    std::string fallback;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("ERROR") != std::string::npos) {
            return line + '\n';
        }
        if (fallback.empty() && line.find_first_not_of(" \t\r") != std::string::npos) {
            fallback = line + '\n';
        }
    }
    return fallback;
}

// Lists first, then measures. A caller can try another type after eNotListed, but not after
// eRefused, because the archive file is gone by then.
EVetResult VetArchive(const std::string& archiver, const std::string& archive, const std::string& type,
                      uint64_t archiveSize, const std::string& tempFolder) {
    ArchiveTotals totals;
    if (!ListArchive(archiver, archive, type, totals)) {
        return EVetResult::eNotListed;
    }
    const std::string problem =
        ArchiveLimitProblem(totals, archiveSize, CCalibrationTablesUtilities::GetArchiveLimits(), tempFolder);
    if (problem.empty()) {
        return EVetResult::eWithinLimits;
    }
    std::cerr << "ERROR: Decompress refused the archive: " << problem << " (listed as " << type << ")"
              << std::endl;
    ::unlink(archive.c_str());
    return EVetResult::eRefused;
}

}  // namespace TovCommon
