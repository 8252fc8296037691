// tovcommon rec compress: a recording's frames rewritten in place with another compression, on all cores.
#include <TovCommon/AtomicWriter.h>
#include <TovCommon/Recording.h>
#include <TovCommon/RecordingIndex.h>
#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>
#include <tiffio.h>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "BatchOutput.h"
#include "Command.h"
#include "FrameBatch.h"
#include "InputFiles.h"
#include "JsonOutput.h"

namespace TovCommonTool {
namespace {

using TovCommon::CRecording;
using TovCommon::CRecordingIndex;
using TovCommon::CTiffFile;

// Recompresses one recording folder frame by frame and reports how the sizes changed.
// RunRecCompress first fixes the settings that ConvertFrame's writes depend on, the sync mode and
// the compression method, since the Write call itself names neither. It then scans the folder and
// hands each readable frame to ConvertFrame in an OpenMP loop. The threads share the counters, the
// byte totals and the failure list, which they change only under one mutex. Once the loop has
// ended, the folder's index is refreshed if needed and the summary printed. CompressionTag gives
// the chosen method as libtiff's number, so that it can be compared with what a file already
// holds.
unsigned int CompressionTag(CTiffFile::ECompression compression) {
    switch (compression) {
        case CTiffFile::ECompression::eDeflate:
            return COMPRESSION_ADOBE_DEFLATE;
        case CTiffFile::ECompression::eZstd:
            return COMPRESSION_ZSTD;
        default:
            return COMPRESSION_NONE;
    }
}

// There is no value for failure: ConvertFrame throws instead, so a failed frame is counted neither
// as converted nor as skipped.
enum class EOutcome { eConverted, eSkipped };

// Rewrites one frame with the library's current write compression; Write replaces the file atomically,
// so a failure or a crash leaves the frame as it was or converted, never half written.
EOutcome ConvertFrame(const std::string& path, unsigned int wanted, uint64_t& bytesBefore,
                      uint64_t& bytesAfter) {
    // The stored method is looked up before any pixels are read, so running the command again over
    // a half converted folder costs little for the finished frames. Only the method is compared,
    // not the level: deflate frames are skipped under --method deflate whatever --level says.
    const unsigned int stored = CTiffFile::ReadCompression(path);
    if (stored == wanted) {
        return EOutcome::eSkipped;
    }
    const Frame frame = ReadFrame(path);
    // Write stores only the formats of fixed pixel size; anything else would lose its pixels.
    if (CTiffFile::BytesPerPixels(frame.format) == 0 ||
        CTiffFile::BytesPerPixels(frame.format) != frame.bytesPerPixel) {
        // Thrown before anything is written. A format with a fixed size of 2 bytes whose frame
        // reports 4 ends here, as does a format whose fixed size is 0.
        throw Failure("left as it is: frames of " + FormatText(frame.format) + " with " +
                      std::to_string(frame.bytesPerPixel) +
                      " bytes per pixel cannot be written again without loss");
    }
    // The old size must be taken now, because Write puts the new file under the same path. For a
    // skipped frame both sizes stay at the caller's zeros.
    bytesBefore = boost::filesystem::file_size(path);
    const int written = CTiffFile::Write(path, frame.pixels.data(), frame.width, frame.height, frame.format,
                                         frame.meta, ~0UL, "");
    // Write reports trouble by its status, not by an exception; throwing here sends it the same
    // way as the other failures, to the catch in the loop of RunRecCompress.
    if (written != CTiffFile::eSuccess) {
        throw Failure("cannot write the frame again (status " + std::to_string(written) +
                      "); the file is left as it was");
    }
    bytesAfter = boost::filesystem::file_size(path);
    return EOutcome::eConverted;
}

// Megabytes are decimal: 2500000 bytes give "2.5 MB" and 40000 give "0.0 MB". Even the largest
// 64-bit count needs fewer than 32 characters.
std::string Megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Bad options and a folder that cannot be scanned end the command by an exception before any frame
// is touched. After that a failure is only collected, the other frames go on, and the result is 2
// instead of 0.
int RunRecCompress(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--method", "--level", "--jobs"}, {"--json"}, 1, 1);
    // Each frame replaces the recording's only copy of it: a power cut must leave the old frame or the
    // new one, never an empty file, so every frame is on the disk before the next replaces its original.
    TovCommon::CAtomicWriter::SetBulkOutputSync(TovCommon::CAtomicWriter::ESync::eDurable);
    const long long jobs =
        ParseInteger(arguments.Value("--jobs", std::to_string(omp_get_max_threads())), "--jobs");
    if (jobs < 1) {
        throw UsageError("--jobs must be at least 1");
    }
    const CTiffFile::ECompression compression = ApplyCompressionOption(arguments, "--method", "zstd");
    const std::string folder = arguments.Positional(0, "DIR");
    CRecording recording;
    try {
        recording = CRecording::Scan(folder);
    } catch (const std::exception& error) {
        throw Failure(error.what());
    }

    // Only frames with a readable header go through the loop, so the progress total leaves the
    // unreadable files out.
    CProgress progress(recording.mFrames.size());
    std::mutex lock;
    // Files the scan could not read start the list, so they are reported and make the exit code 2
    // although the loop never visits them.
    std::vector<std::string> failures = recording.mUnreadable;
    for (std::string& path : failures) {
        path += ": cannot read the frame's header";
    }
    size_t converted = 0;
    size_t skipped = 0;
    uint64_t before = 0;
    uint64_t after = 0;
    const unsigned int wanted = CompressionTag(compression);
    const auto start = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(dynamic) num_threads(static_cast <int>(jobs))
    // Dynamic scheduling hands out the next frame whenever a thread is free, which suits frames of
    // uneven cost: a skipped one takes far less time than a converted one.
    for (size_t i = 0; i < recording.mFrames.size(); ++i) {
        const std::string& path = recording.mFrames[i].path;
        uint64_t bytesBefore = 0;
        uint64_t bytesAfter = 0;
        // An exception must not leave the body of an OpenMP loop, or the program ends; each one is
        // therefore caught within its own iteration.
        try {
            const EOutcome outcome = ConvertFrame(path, wanted, bytesBefore, bytesAfter);
            // The lock is taken only after the conversion, so threads wait for each other just
            // while adding up.
            const std::lock_guard<std::mutex> guard(lock);
            (outcome == EOutcome::eConverted ? converted : skipped) += 1;
            // A frame that threw never gets here, so both totals cover the same converted frames
            // and can be compared.
            before += bytesBefore;
            after += bytesAfter;
        } catch (const std::exception& failure) {
            const std::lock_guard<std::mutex> guard(lock);
            // The order of this list follows the order in which threads fail, not the order of the
            // frames.
            failures.push_back(path + ": " + failure.what());
        }
        // Failed and skipped frames advance the display too, so it reaches its total.
        progress.Advance();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The index of the folder, when it has one, lists each frame's size and time: it is brought up to
    // date now rather than by the next reader.
    std::string indexed;
    // With nothing converted the command has changed no file the index describes. The test for the
    // sidecar keeps a folder without an index from gaining one.
    if (converted > 0 &&
        boost::filesystem::exists(boost::filesystem::path(folder) / CRecordingIndex::SIDECAR_FILE_NAME)) {
        try {
            // The returned index is dropped; the call is made for the sidecar it brings up to
            // date.
            CRecordingIndex::Open(folder, CRecordingIndex::EVerify::eFiles);
            indexed = "; index refreshed";
        } catch (const std::exception& error) {
            // This counts as a failure like the others: the exit code is 2 even if every frame was
            // converted.
            failures.push_back(std::string("cannot refresh the index: ") + error.what());
        }
    }
    PrintFailures("rec compress", failures);
    if (arguments.Has("--json")) {
        // With 7 frames compressed, 2 skipped, 1 failed and 2 unreadable, "frames" is 12 and
        // "failed" holds 3 entries, plus one if the index refresh failed. The text in indexed
        // doubles as the flag for the refresh.
        PrintJson({{"folder", AbsoluteFolder(folder)},
                   {"method", CompressionName(compression)},
                   {"compressed", converted},
                   {"frames", recording.mFrames.size() + recording.mUnreadable.size()},
                   {"skipped", skipped},
                   {"failed", failures},
                   {"bytes_before", before},
                   {"bytes_after", after},
                   {"index_refreshed", !indexed.empty()},
                   {"seconds", seconds},
                   {"threads", jobs}});
        return failures.empty() ? 0 : 2;
    }
    char rate[64];
    // The rate counts converted frames only: 120 in 4 s give 30.0 frames/s, however many were
    // skipped. A duration of zero gives 0.0 instead of a division by zero.
    std::snprintf(rate, sizeof(rate), "%.3f s (%.1f frames/s, %lld threads)", seconds,
                  seconds > 0 ? static_cast<double>(converted) / seconds : 0.0, jobs);
    std::cout << "compressed " << converted << " of "
              << recording.mFrames.size() + recording.mUnreadable.size() << " frames in " << folder
              << " with " << CompressionName(compression) << " in " << rate << "; " << Megabytes(before)
              << " became " << Megabytes(after) << "; " << skipped << " already so, " << failures.size()
              << " failed" << indexed << "\n";
    return failures.empty() ? 0 : 2;
}

// The options named in this text are listed again in the Arguments of RunRecCompress; a change to
// one needs the other.
const Registration compressRegistration{Command{
    "rec compress", "rewrite the frames of a recording folder in place with another compression",
    "usage: tovcommon rec compress DIR [--method zstd|deflate|none] [--level N] [--jobs N]\n"
    "                              [--json]\n"
    "Rewrites every TIFF frame of the recording DIR in place with the chosen compression: zstd (the\n"
    "default; Zstandard with horizontal differencing, read by libtiff-based tools), deflate (Deflate with\n"
    "horizontal differencing, read by nearly every TIFF reader) or none (uncompressed rows, the fastest to\n"
    "read). --level sets the method's level (0, the default, takes the library's: 1 for both). Pixels and\n"
    "metadata are kept bit for bit; frames already stored so are skipped. Each frame is replaced\n"
    "atomically: the file is at any moment the old frame or the new one. Runs on N threads (default: all\n"
    "cores), shows progress on a terminal and ends with a summary of sizes; the folder's index (see rec\n"
    "index), when it has one, is brought up to date. A frame that fails is named on standard error and\n"
    "left as it was; the others go on, and the exit code is 2. --json reports the summary as one JSON\n"
    "object (see " TOVCOMMON_TOOL_REFERENCE
    ").\n"
    "\nexample:\n"
    "  tovcommon rec compress recording/\n"
    "  tovcommon rec compress recording/ --method deflate --level 6\n",
    RunRecCompress}};

}  // namespace
}  // namespace TovCommonTool
