/*
 * Run turns a recording index into a list of findings, each with a kind, a message and, where they
 * apply, a stream and a frame. Findings about files and the metadata document come first, then
 * those of each stream in turn, then the clock offsets between streams. CStreamCheck holds a copy
 * of one stream's frames in stream order and appends to the list that all checks share. Its Period
 * has to be computed before CheckTiming and CheckRate, which take the result as an argument.
 */
#include <TovCommon/Recording.h>
#include <TovCommon/RecordingCheck.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "files/RecordingFolder.h"

namespace TovCommon {
namespace {

using EKind = CRecordingCheck::EKind;
using CFinding = CRecordingCheck::CFinding;

// The one table behind KindName, KindFromName and Kinds. A new kind needs a row here, or it has no
// name, cannot be parsed and is not listed; the row order is the order Kinds returns.
const std::pair<EKind, const char*> KIND_NAMES[] = {
    {EKind::eDrops, "drops"},
    {EKind::eDuplicates, "duplicates"},
    {EKind::eBackwards, "backwards"},
    {EKind::eGaps, "gaps"},
    {EKind::eRate, "rate"},
    {EKind::eSkew, "skew"},
    {EKind::eNoMetadata, "no-metadata"},
    {EKind::eUnreadable, "unreadable"},
    {EKind::eTruncated, "truncated"},
    {EKind::eMetadata, "metadata"},
};

// 40000 ticks at 1000000 ticks per second give "40.000 ms".
std::string Milliseconds(double ticks, double ticksPerSecond) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.3f ms", ticks * 1000.0 / ticksPerSecond);
    return text;
}

std::string Decimal(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f", value);
    return text;
}

// Takes a copy because nth_element reorders it. For an even count this is the upper of the two
// middle values, not their mean: 10 and 30 give 30. No values give 0, which the callers treat as
// no period or no offset.
double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    return values[middle];
}

// The findings of one stream, with what they share filled in.
class CStreamCheck {
public:
    // The options and the findings are held by reference and must outlive the check; the frames
    // are copied out of the index.
    CStreamCheck(const CRecordingIndex& index, size_t stream, const CRecordingCheck::COptions& options,
                 std::vector<CFinding>& findings)
        : mStream(stream), mName(index.Streams()[stream].Name()), mOptions(options), mFindings(findings) {
        for (size_t frame : index.Streams()[stream].frames) mFrames.push_back(index.Frame(frame));
    }

    // A null frame makes the finding one about the stream as a whole: its file and frame index
    // keep their defaults.
    void Add(EKind kind, const CRecordingIndex::CFrame* frame, const std::string& message) {
        CFinding finding;
        finding.kind = kind;
        finding.stream = mName;
        finding.streamNumber = mStream;
        if (frame != nullptr) {
            finding.hasFrameIndex = frame->hasFrameIndex;
            finding.frameIndex = frame->frameIndex;
            finding.file = frame->file;
        }
        finding.message = message;
        mFindings.push_back(std::move(finding));
    }

    void CheckMissing() {
        // One routine serves both fields through a pointer to the flag. If every frame lacks the
        // field, a single finding covers the stream; otherwise each frame without it gets its own.
        const auto missing = [this](bool CRecordingIndex::CFrame::*has, const char* tag) {
            const size_t count = static_cast<size_t>(
                std::count_if(mFrames.begin(), mFrames.end(),
                              [has](const CRecordingIndex::CFrame& f) { return !(f.*has); }));
            if (count == mFrames.size()) {
                Add(EKind::eNoMetadata, nullptr, std::string("no frame of the stream has a ") + tag);
                return;
            }
            for (const auto& frame : mFrames) {
                if (!(frame.*has)) Add(EKind::eNoMetadata, &frame, std::string("the frame has no ") + tag);
            }
        };
        missing(&CRecordingIndex::CFrame::hasFrameIndex, "FrameIndex");
        missing(&CRecordingIndex::CFrame::hasTimestamp, "Timestamp");
    }

    // Relies on the stream order, ascending by index, so comparing neighbours is enough to find
    // both repeated and missing indices.
    void CheckIndices() {
        const CRecordingIndex::CFrame* previous = nullptr;
        for (const auto& frame : mFrames) {
            if (!frame.hasFrameIndex) break;  // those without an index come last
            // Each further copy is compared with the one just before it, so three frames with
            // index 5 give two findings, the second naming the second file.
            if (previous != nullptr && frame.frameIndex == previous->frameIndex) {
                Add(EKind::eDuplicates, &frame,
                    "frame index " + std::to_string(frame.frameIndex) + " also in " + previous->file);
            } else if (previous != nullptr && frame.frameIndex > previous->frameIndex + 1u) {
                const uint32_t first = previous->frameIndex + 1u;
                const uint32_t last = frame.frameIndex - 1u;
                // Indices 4 then 8 give first 5 and last 7, reported as "indices 5-7 missing (3
                // dropped)"; 4 then 6 uses the singular form for 5.
                Add(EKind::eDrops, &frame,
                    "frame " +
                        (first == last ? "index " + std::to_string(first)
                                       : "indices " + std::to_string(first) + "-" + std::to_string(last)) +
                        " missing (" + std::to_string(last - first + 1u) + " dropped) before this frame");
            }
            previous = &frame;
        }
    }

    // The ticks per frame step: the median over consecutive frames of their interval divided by the
    // difference of their indices, so that dropped frames do not stretch it.
    double Period() const {
        // Indices 4, 5, 8 stamped 100, 200, 500 give 100 / 1 and 300 / 3, so the period is 100
        // despite the two dropped frames. Pairs whose time does not advance or whose index repeats
        // add no value, and without any value the period is 0.
        std::vector<double> steps;
        const CRecordingIndex::CFrame* previous = nullptr;
        for (const auto& frame : mFrames) {
            if (!frame.hasTimestamp) continue;
            if (previous != nullptr && frame.timestamp > previous->timestamp) {
                const uint32_t step = Step(*previous, frame);
                if (step > 0)
                    steps.push_back(static_cast<double>(frame.timestamp - previous->timestamp) / step);
            }
            previous = &frame;
        }
        return Median(steps);
    }

    // Timestamps against their predecessor: a frame stamped earlier is reported and left out, the
    // intervals of the others are measured from the latest frame before them.
    void CheckTiming(double period) {
        const CRecordingIndex::CFrame* reference = nullptr;
        for (const auto& frame : mFrames) {
            if (!frame.hasTimestamp) continue;
            if (reference == nullptr) {
                reference = &frame;
                continue;
            }
            if (frame.timestamp < reference->timestamp) {
                Add(EKind::eBackwards, &frame,
                    "timestamp " + std::to_string(frame.timestamp) + " is " +
                        Milliseconds(static_cast<double>(reference->timestamp - frame.timestamp),
                                     mOptions.ticksPerSecond) +
                        " before the one of " + reference->file);
                // The reference stays where it is, so one frame stamped too early does not also
                // make the next good frame look late.
                continue;
            }
            const uint32_t step = Step(*reference, frame);
            // A repeated index has no expected interval, and without a period there is nothing to
            // compare with. The frame still becomes the next reference.
            if (step > 0 && period > 0.0) {
                const double interval = static_cast<double>(frame.timestamp - reference->timestamp);
                const double expected = period * step;
                // The tolerance is a share of one period, however many steps lie between the
                // frames. With a period of 100, a tolerance of 0.5 and 3 steps, 300 is expected;
                // an interval of 360 is off by 60, more than 50, and is reported.
                if (std::fabs(interval - expected) > mOptions.intervalTolerance * period) {
                    Add(EKind::eGaps, &frame,
                        Milliseconds(interval, mOptions.ticksPerSecond) + " after " + reference->file +
                            ", expected " + Milliseconds(expected, mOptions.ticksPerSecond));
                }
            }
            reference = &frame;
        }
    }

    void CheckRate(double period, unsigned int statedFps) {
        // Nothing to compare when the period could not be measured or the document states no rate.
        if (period <= 0.0 || statedFps == 0) return;
        // 1000000 ticks per second and a period of 40000 ticks make 25 frames/s. Against a stated
        // 30 and a tolerance of 0.05 the allowed difference is 1.5, so the difference of 5 is
        // reported.
        const double rate = mOptions.ticksPerSecond / period;
        if (std::fabs(rate - statedFps) > mOptions.rateTolerance * statedFps) {
            Add(EKind::eRate, nullptr,
                "runs at " + Decimal(rate) + " frames/s, the metadata document states " +
                    std::to_string(statedFps));
        }
    }

    // Frames whose own metadata differs from the document: the first of them named, the rest counted.
    template <typename Differs>
    void CheckAgainstDocument(Differs differs, const std::string& what) {
        const CRecordingIndex::CFrame* first = nullptr;
        std::string firstValue;
        size_t count = 0;
        for (const auto& frame : mFrames) {
            std::string value;
            if (differs(frame, value)) {
                if (first == nullptr) {
                    first = &frame;
                    firstValue = value;
                }
                ++count;
            }
        }
        if (first != nullptr) {
            Add(EKind::eMetadata, first,
                what + " " + firstValue + ", in " + std::to_string(count) + " frame" +
                    (count == 1 ? "" : "s") + " (this one first)");
        }
    }

    // A frame that carries no value of its own is not compared: an empty sensor id, a resolution
    // of 0 and an unset revision flag all count as absent.
    void CheckDocument(const CRecordingMetaData& document) {
        CheckAgainstDocument(
            [&document](const CRecordingIndex::CFrame& frame, std::string& value) {
                value = "\"" + frame.sensorId + "\", the document says \"" + document.mSensorID + "\"";
                return !frame.sensorId.empty() && frame.sensorId != document.mSensorID;
            },
            "SensorID");
        CheckAgainstDocument(
            [&document](const CRecordingIndex::CFrame& frame, std::string& value) {
                value = CRecordingMetaData::ResolutionToText(static_cast<EResolution>(frame.resolution)) +
                        ", the document says " + CRecordingMetaData::ResolutionToText(document.mResolution);
                return frame.resolution != 0 &&
                       frame.resolution != static_cast<uint32_t>(document.mResolution);
            },
            "Resolution");
        CheckAgainstDocument(
            [&document](const CRecordingIndex::CFrame& frame, std::string& value) {
                value = std::to_string(frame.calibrationRevision) + ", the document says " +
                        std::to_string(document.mRevision);
                return frame.hasCalibrationRevision && frame.calibrationRevision != document.mRevision;
            },
            "CalibrationRevision");
    }

private:
    // The number of frame periods expected between two frames. Indices 5 and 8 give 3; equal or
    // descending indices give 0, which the callers skip. If either frame lacks an index the two
    // are taken as neighbours, 1 step.
    static uint32_t Step(const CRecordingIndex::CFrame& earlier, const CRecordingIndex::CFrame& later) {
        if (earlier.hasFrameIndex && later.hasFrameIndex) {
            return later.frameIndex > earlier.frameIndex ? later.frameIndex - earlier.frameIndex : 0;
        }
        return 1;
    }

    size_t mStream;
    std::string mName;
    const CRecordingCheck::COptions& mOptions;
    std::vector<CFinding>& mFindings;
    std::vector<CRecordingIndex::CFrame> mFrames;
};

// Each stream against the first stream with timestamps: the median offset from the frames of the
// sparser one to the nearest frames of the other.
void CheckSkew(const CRecordingIndex& index, const CRecordingCheck::COptions& options,
               std::vector<CFinding>& findings) {
    const auto& streams = index.Streams();
    size_t reference = CRecordingIndex::NOT_FOUND;
    for (size_t s = 0; s < streams.size(); ++s) {
        // A median of 0 covers streams with fewer than two timestamps, which have no interval to
        // scale the tolerance by.
        if (index.MedianInterval(s) == 0) continue;
        if (reference == CRecordingIndex::NOT_FOUND) {
            reference = s;
            continue;
        }
        // The huge tolerance accepts the nearest reference frame however far away it is. As the
        // reference has timestamps, each pair is complete and frames[1] below is a real frame.
        const std::vector<CRecordingIndex::CSyncSet> pairs = index.Synchronised({s, reference}, 1e300);
        std::vector<double> offsets;
        for (const auto& pair : pairs) {
            // Converted to double before subtracting, because the timestamps are unsigned and an
            // earlier frame would otherwise wrap to a huge offset. A positive value means that
            // stream s lies after the reference.
            offsets.push_back(static_cast<double>(index.Frame(pair.frames[0]).timestamp) -
                              static_cast<double>(index.Frame(pair.frames[1]).timestamp));
        }
        const double median = Median(offsets);
        // The shorter of the two median intervals sets the scale: with 33000 and 40000 ticks and a
        // tolerance of 0.5, offsets up to 16500 pass.
        const double period =
            static_cast<double>(std::min(index.MedianInterval(s), index.MedianInterval(reference)));
        if (std::fabs(median) > options.skewTolerance * period) {
            CFinding finding;
            finding.kind = EKind::eSkew;
            finding.stream = streams[s].Name();
            finding.streamNumber = s;
            finding.message = "its frames lie " + Milliseconds(std::fabs(median), options.ticksPerSecond) +
                              (median > 0 ? " after" : " before") + " those of " + streams[reference].Name() +
                              " (median)";
            findings.push_back(std::move(finding));
        }
    }
}

void CheckFiles(const CRecordingIndex& index, std::vector<CFinding>& findings) {
    for (size_t i = 0; i < index.FrameCount(); ++i) {
        const CRecordingIndex::CFrame frame = index.Frame(i);
        if (frame.state == CRecordingIndex::EFileState::eReadable) continue;
        CFinding finding;
        finding.file = frame.file;
        // An unreadable file belongs to no stream, so its stream number must not be used to look
        // one up; a truncated file has a parsed header and therefore a stream.
        if (frame.state == CRecordingIndex::EFileState::eUnreadable) {
            finding.kind = EKind::eUnreadable;
            finding.message = "the header cannot be read as a frame";
        } else {
            finding.kind = EKind::eTruncated;
            finding.stream = index.Streams()[frame.stream].Name();
            finding.streamNumber = frame.stream;
            finding.hasFrameIndex = frame.hasFrameIndex;
            finding.frameIndex = frame.frameIndex;
            finding.message = "the file (" + std::to_string(frame.fileSize) +
                              " bytes) is shorter than the pixel data its header describes";
        }
        findings.push_back(std::move(finding));
    }
}

}  // namespace

std::vector<CFinding> CRecordingCheck::Run(const CRecordingIndex& index, const COptions& options) {
    std::vector<CFinding> findings;
    CheckFiles(index, findings);
    CRecordingMetaData document;
    const bool hasDocument = RecordingFolder::LoadMetaData(index.Folder(), document);
    // LoadMetaData also returns false when there is no document. Only one that exists but cannot
    // be used is a finding; a folder without one just skips the comparisons.
    if (!hasDocument && RecordingFolder::HasMetaDataDocument(index.Folder())) {
        CFinding finding;
        finding.kind = EKind::eMetadata;
        finding.file = CRecording::METADATA_FILE_NAME;
        finding.message = "the document is incomplete or cannot be read";
        findings.push_back(std::move(finding));
    }
    for (size_t s = 0; s < index.Streams().size(); ++s) {
        CStreamCheck check(index, s, options, findings);
        check.CheckMissing();
        check.CheckIndices();
        const double period = check.Period();
        check.CheckTiming(period);
        if (hasDocument) {
            check.CheckRate(period, document.mFPS);
            check.CheckDocument(document);
        }
    }
    CheckSkew(index, options, findings);
    return findings;
}

std::vector<CFinding> CRecordingCheck::Run(const CRecordingIndex& index) { return Run(index, COptions()); }

std::vector<CFinding> CRecordingCheck::Run(const std::string& folder, const COptions& options) {
    // The files are verified one by one here, so a frame rewritten in place is noticed even though
    // the folder's own time did not change.
    return Run(CRecordingIndex::Open(folder, CRecordingIndex::EVerify::eFiles), options);
}

std::vector<CFinding> CRecordingCheck::Run(const std::string& folder) { return Run(folder, COptions()); }

std::string CRecordingCheck::KindName(EKind kind) {
    for (const auto& entry : KIND_NAMES) {
        if (entry.first == kind) return entry.second;
    }
    // A value outside the table still gets readable text, but KindFromName does not accept it
    // back.
    return "kind " + std::to_string(static_cast<int>(kind));
}

// The match is exact, including case. For an unknown name kind is left untouched.
bool CRecordingCheck::KindFromName(const std::string& name, EKind& kind) {
    for (const auto& entry : KIND_NAMES) {
        if (name == entry.second) {
            kind = entry.first;
            return true;
        }
    }
    return false;
}

const std::vector<EKind>& CRecordingCheck::Kinds() {
    // Built on the first call and kept for the life of the program, so callers may hold on to the
    // reference.
    static const std::vector<EKind> kinds = [] {
        std::vector<EKind> all;
        for (const auto& entry : KIND_NAMES) all.push_back(entry.first);
        return all;
    }();
    return kinds;
}

}  // namespace TovCommon
