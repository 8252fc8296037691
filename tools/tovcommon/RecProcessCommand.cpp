// tovcommon rec process: a recording's depth and disparity frames run through a chain of filters into a new
// recording folder, on all cores, with the frames' timing kept.
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/DepthFilters.h>
#include <TovCommon/Lens.h>
#include <TovCommon/PointCloud.h>
#include <TovCommon/Recording.h>
#include <TovCommon/Registration.h>
#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "BatchOutput.h"
#include "CalibrationLoading.h"
#include "Command.h"
#include "InputFiles.h"
#include "OutputFile.h"
#include "RecStreams.h"

namespace TovCommonTool {
namespace {

namespace fs = boost::filesystem;
using TovCommon::CDepthFilterChain;
using TovCommon::CDepthImage;
using TovCommon::CPointCloud;
using TovCommon::CRecording;
using TovCommon::CTiffFile;

// How many frames of a stream are in flight at once: a few per thread, to keep every thread busy between
// the sequential steps, but no more than memory comfortably holds (a 1280x800 frame is 2 MB) unless the
// threads themselves need more.
constexpr size_t FRAMES_PER_THREAD = 4;
constexpr size_t FRAMES_IN_FLIGHT = 64;
// The upper limit of --jobs. It also keeps the later casts of the number to int lossless.
constexpr long long MAX_JOBS = 256;

// Decides for a whole stream by its format and its first frame. The test for an empty stream must
// come before front(). A later frame with another pixel size still gets through here and is
// refused by ReadInto, as a failure of that frame alone.
bool Filterable(const CRecording::CStream& stream, const CRecording& recording) {
    const bool values =
        CPointCloud::IsDepthFormat(stream.format) || CPointCloud::IsDisparityFormat(stream.format);
    return values && !stream.frames.empty() && recording.mFrames[stream.frames.front()].bytesPerPixel == 2;
}

// Only the file name is kept: "rec/a.tif" with the folder "out" gives "out/a.tif". With the same
// folder as input and output a frame would replace itself, which RequireOtherFolder rules out.
std::string OutputPath(const std::string& outFolder, const std::string& input) {
    return (fs::path(outFolder) / fs::path(input).filename()).string();
}

// One frame on its way through the chain; a failure ends its way.
struct CWork {
    // The path read from; it also gives the output its name and marks the frame in the list of
    // failures.
    std::string input;
    CDepthImage image;
    // Goes through the chain together with the image, so that a step which changes the image can
    // adjust it too.
    CTiffFile::CMetaData meta;
    // Empty while the frame is on its way. Once it is set, the later stages skip the frame, so
    // nothing is written for it.
    std::string failure;
};

// What runs on each depth frame before the filters, with the calibration: undistortion of the depth
// sensor's lens, then registration to a colour sensor.
struct CPreparation {
    // The calibration, fitted to each depth frame's size as cloud fits it; null: nothing to do.
    std::shared_ptr<FittedCalibrations> calibration;
    // Also handed to the registration, which has to know whether the frame it gets was undistorted
    // before.
    bool undistort = false;
    int32_t depthSensor = 0;
    int32_t colourSensor = -1;  // below 0: no registration
    // Width and height of the registered frame. ParsePreparation sets them with --align-to and
    // refuses a zero in either; without registration they stay 0 and are not read.
    uint32_t colourWidth = 0;
    uint32_t colourHeight = 0;

    // The steps before the filters, as the summary line names them ("undistort,align-to:2").
    std::vector<std::string> Steps() const {
        std::vector<std::string> steps;
        if (undistort) {
            steps.push_back("undistort");
        }
        if (colourSensor >= 0) {
            steps.push_back("align-to:" + std::to_string(colourSensor));
        }
        return steps;
    }
};

// Every step a frame goes through, for the summary line.
std::string StepsText(const CPreparation& preparation, const CDepthFilterChain& chain) {
    // Joins the preparation and the chain in the order they run, for example
    // "undistort,align-to:2,spatial". A chain without steps adds nothing, so no comma is left at
    // the end.
    std::vector<std::string> steps = preparation.Steps();
    if (chain.Steps() > 0) {
        steps.push_back(chain.Text());
    }
    std::string text;
    for (const std::string& step : steps) {
        text += (text.empty() ? "" : ",") + step;
    }
    return text;
}

// Needs preparation.calibration to be set, which ReadInto tests before the call. It runs on
// several threads at once and changes nothing in the preparation itself; each step replaces the
// local frame.
TovCommon::CFrameBuffer Prepare(const CPreparation& preparation, TovCommon::CFrameBuffer frame) {
    // Asked for with this frame's own size, since frames of one recording may differ. The shared
    // pointer keeps the fitted calibration alive while this thread uses it.
    const std::shared_ptr<const TovCommon::CCalibrationDataImp> calibration =
        preparation.calibration->For({{preparation.depthSensor, frame.width, frame.height}});
    if (preparation.undistort) {
        // Depth is resampled with nearest: blending the depths of two surfaces invents a third.
        frame =
            TovCommon::CLens::UndistortFrame(*calibration, preparation.depthSensor, -1, frame,
                                             TovCommon::EInterpolation::eNearest, TovCommon::CMapOptions());
    }
    // Comes after the undistortion because it works on that step's result; the last argument
    // passes on whether that step ran.
    if (preparation.colourSensor >= 0) {
        frame = TovCommon::CDepthRegistration::DepthToColourFrame(
            *calibration, preparation.depthSensor, preparation.colourSensor, frame, preparation.colourWidth,
            preparation.colourHeight, preparation.undistort);
    }
    return frame;
}

// Reads one frame, prepares it if there is a calibration and turns its bytes into 16-bit values.
// It reports trouble by throwing; EachInParallel stores the message in the frame's failure.
void ReadInto(CWork& work, const CPreparation& preparation) {
    Frame frame = ReadFrame(work.input);
    // Filterable looked at the first frame of the stream only, so the pixel size is checked again
    // for each frame.
    if (frame.bytesPerPixel != 2) {
        throw Failure(FormatText(frame.format) + " frame with " + std::to_string(frame.bytesPerPixel) +
                      " bytes per pixel, not 2");
    }
    TovCommon::CFrameBuffer buffer;
    buffer.pixels = std::move(frame.pixels);
    buffer.width = frame.width;
    buffer.height = frame.height;
    buffer.format = frame.format;
    buffer.meta = frame.meta;
    // Null means that neither --undistort nor --align-to was given.
    if (preparation.calibration) {
        buffer = Prepare(preparation, std::move(buffer));
    }
    // Size, format and metadata are taken from the buffer and not from the frame as read, since
    // the preparation may have replaced them: a registered frame is requested at the colour
    // image's size.
    work.image.width = buffer.width;
    work.image.height = buffer.height;
    work.image.format = buffer.format;
    // The cast makes the product a size_t; two 32-bit factors could overflow first.
    work.image.values.resize(size_t(buffer.width) * buffer.height);
    // The copy below takes its length from the pixels, so a longer buffer would write past the
    // values and a shorter one would leave zeros behind. A 640 x 480 frame has 307,200 values and
    // must hold 614,400 bytes.
    if (buffer.pixels.size() != work.image.values.size() * 2) {
        throw Failure("the frame holds " + std::to_string(buffer.pixels.size()) + " bytes, not " +
                      std::to_string(work.image.values.size() * 2));
    }
    std::memcpy(work.image.values.data(), buffer.pixels.data(), buffer.pixels.size());
    work.meta = buffer.meta;
}

// Uses the size and format the image has after the chain, so a decimated frame is written at its
// smaller size. A status other than 0 becomes an exception, and with it the frame's failure.
void WriteOut(const CWork& work, const std::string& outFolder) {
    const std::string output = OutputPath(outFolder, work.input);
    const int status =
        CTiffFile::Write(output, reinterpret_cast<const unsigned char*>(work.image.values.data()),
                         work.image.width, work.image.height, work.image.format, work.meta, 0, "");
    if (status != 0) {
        throw Failure("cannot write " + output + " (status " + std::to_string(status) + ")");
    }
}

// Runs fn on every frame still on its way, on the threads; a thrown error becomes the frame's failure.
template <typename Function>
void EachInParallel(std::vector<CWork>& works, int jobs, Function fn) {
#pragma omp parallel for schedule(dynamic) num_threads(jobs)
    for (size_t i = 0; i < works.size(); ++i) {
        // A frame that failed in an earlier stage is passed over. Each turn of the loop touches
        // only its own element, so no lock is needed here, but fn runs on several threads and must
        // not change anything they share.
        if (works[i].failure.empty()) {
            // The error has to be caught inside the loop: an exception that leaves an OpenMP
            // parallel region ends the program.
            try {
                fn(works[i]);
            } catch (const std::exception& error) {
                works[i].failure = error.what();
            }
        }
    }
}

// Takes one stream through reading, chain and writing. An object serves a single stream, because
// the stateful steps in its chain remember the frames they have seen; a second stream through the
// same object would be blended with the first.
class CStreamProcessor {
public:
    // The chain is copied, so the caller's stays as it was and can start the next stream. The
    // preparation and the progress are held by reference and must outlive the object.
    CStreamProcessor(const CPreparation& preparation, const CDepthFilterChain& chain,
                     const std::string& outFolder, int jobs, CProgress& progress)
        : mPreparation(preparation), mChain(chain), mOutFolder(outFolder), mJobs(jobs), mProgress(progress) {}

    // Filters the frames in order, a batch at a time: the stateless runs of the chain on all threads, each
    // stateful step (the temporal filter) on one thread in frame order. Returns the failures.
    std::vector<std::string> Run(const std::vector<std::string>& frames) {
        std::vector<std::string> failures;
        const size_t threads = static_cast<size_t>(mJobs);
        // At least one frame per thread, otherwise four per thread up to 64: 8 threads give 32
        // frames, 32 threads give 64, and 100 threads give 100.
        const size_t batch = std::max(threads, std::min(FRAMES_PER_THREAD * threads, FRAMES_IN_FLIGHT));
        // The batches run one after the other through the same chain, so the temporal filter
        // carries on from one batch into the next as if there were no border.
        for (size_t start = 0; start < frames.size(); start += batch) {
            // The last batch may be shorter: 70 frames in batches of 32 make 32, 32 and 6.
            std::vector<CWork> works(std::min(batch, frames.size() - start));
            for (size_t i = 0; i < works.size(); ++i) {
                works[i].input = frames[start + i];
            }
            // Each stage finishes for the whole batch before the next begins. Frames are read in
            // any order, yet a stateful step needs them in sequence, so they must all be there
            // first.
            EachInParallel(works, mJobs, [this](CWork& work) { ReadInto(work, mPreparation); });
            RunChain(works);
            EachInParallel(works, mJobs, [this](CWork& work) { WriteOut(work, mOutFolder); });
            // Runs on one thread after the parallel stages, so failures are collected without a
            // lock and in frame order.
            for (const CWork& work : works) {
                if (!work.failure.empty()) {
                    failures.push_back(work.input + ": " + work.failure);
                }
                // Failed frames count as well, so that the progress reaches its total.
                mProgress.Advance();
            }
        }
        return failures;
    }

private:
    // Cuts the chain into runs of stateless steps, which go parallel, and single stateful steps,
    // which do not. For "decimate:2,spatial,temporal,holes", steps 0 and 1 run on all threads,
    // step 2 on one thread, then step 3 on all threads again. All frames of the batch finish a run
    // before the next one starts.
    void RunChain(std::vector<CWork>& works) {
        size_t first = 0;
        while (first < mChain.Steps()) {
            if (mChain.IsStateful(first)) {
                // This order is what the temporal filter relies on; a parallel loop here would mix
                // up its history. A failed frame is skipped and never reaches the filter.
                for (CWork& work : works) {
                    ApplySteps(work, first, first + 1);
                }
                ++first;
                continue;
            }
            size_t end = first;
            // The step at first is known to be stateless, so end moves on by at least one and the
            // outer loop always advances.
            while (end < mChain.Steps() && !mChain.IsStateful(end)) {
                ++end;
            }
            // The threads share mChain here, which works only because the steps from first up to
            // end keep no state between frames.
            EachInParallel(works, mJobs, [this, first, end](CWork& work) { ApplySteps(work, first, end); });
            first = end;
        }
    }

    // Applies the steps from first up to but not including end. The sequential loop calls it
    // directly, so it tests for an earlier failure and catches errors itself instead of leaving
    // that to EachInParallel. A step that throws may leave the image half done; the failure then
    // keeps it from being written.
    void ApplySteps(CWork& work, size_t first, size_t end) {
        if (!work.failure.empty()) {
            return;
        }
        try {
            mChain.Apply(work.image, work.meta, first, end);
        } catch (const std::exception& error) {
            work.failure = error.what();
        }
    }

    const CPreparation& mPreparation;
    // A copy of its own, which holds the state of the stateful steps for this stream.
    CDepthFilterChain mChain;
    std::string mOutFolder;
    int mJobs;
    // Shared by all streams of the run, since it counts the frames of the whole job.
    CProgress& mProgress;
};

// Frames the chain does not apply to are copied as they are, so that the output is a whole recording.
std::vector<std::string> CopyFrames(const std::vector<std::string>& frames, const std::string& outFolder,
                                    int jobs, CProgress& progress) {
    std::vector<std::string> failures;
    // Guards failures, which the threads share here; EachInParallel needs no such lock because
    // each frame has its own failure there.
    std::mutex lock;
#pragma omp parallel for schedule(dynamic) num_threads(jobs)
    for (size_t i = 0; i < frames.size(); ++i) {
        // As in EachInParallel, no exception may leave the parallel loop. A file that cannot be
        // copied is noted and the others go on.
        try {
            // A classic TIFF file addresses at most 4 GiB.
            const std::vector<unsigned char> bytes = ReadWholeFile(frames[i], UINT32_MAX, "a TIFF frame");
            OutputFile::Replace(OutputPath(outFolder, frames[i]), bytes.data(), bytes.size(), "rec process");
        } catch (const std::exception& error) {
            const std::lock_guard<std::mutex> guard(lock);
            // The entries are in the order in which the threads met them, which need not be the
            // order of the frames.
            failures.push_back(frames[i] + ": " + error.what());
        }
        // Called from several threads at once, unlike in CStreamProcessor::Run, so Advance has to
        // stand concurrent calls.
        progress.Advance();
    }
    return failures;
}

// Turns the parser's invalid_argument into a usage error that names the option, so a mistyped
// chain is reported before a frame is read.
CDepthFilterChain ParseChain(const std::string& text) {
    try {
        return CDepthFilterChain::Parse(text);
    } catch (const std::invalid_argument& error) {
        throw UsageError(std::string("--filter: ") + error.what());
    }
}

// Compares the folders themselves and not their spelling, so "rec" and "./rec" count as the same.
// If the comparison fails, as for an output folder that does not exist yet, the folders are taken
// to differ.
void RequireOtherFolder(const std::string& input, const std::string& output) {
    boost::system::error_code error;
    if (fs::equivalent(input, output, error) && !error) {
        throw UsageError("--out must be another folder than DIR: the frames would replace themselves");
    }
}

// Checks how the calibration options fit together and loads the calibration. The result has a null
// calibration exactly when neither --undistort nor --align-to is given.
CPreparation ParsePreparation(const Arguments& arguments) {
    CPreparation preparation;
    preparation.undistort = arguments.Has("--undistort");
    const bool align = arguments.Has("--align-to");
    if (!preparation.undistort && !align) {
        // Refused instead of ignored, so that nobody takes the output for undistorted or
        // registered when it is not.
        if (arguments.Has("--calib") || arguments.Has("--depth-sensor")) {
            throw UsageError("--calib and --depth-sensor serve --undistort and --align-to only");
        }
        return preparation;
    }
    if (!arguments.Has("--calib")) {
        throw UsageError("--undistort and --align-to need --calib CALIB");
    }
    preparation.depthSensor = ParseSensor(arguments, "--depth-sensor", "0");
    // The value -1 switches registration off in Steps and Prepare.
    preparation.colourSensor = align ? ParseSensor(arguments, "--align-to", "") : -1;
    TovCommon::CCalibrationDataImp calibration;
    LoadCalibration(calibration, arguments.Value("--calib"), false);
    if (align) {
        // The colour image's size, as the calibration states it.
        const auto found = calibration.mSensors.find(preparation.colourSensor);
        if (found != calibration.mSensors.end()) {
            preparation.colourWidth = found->second.mReal.mHorRes;
            preparation.colourHeight = found->second.mReal.mVerRes;
        }
        // Both sizes start at 0, so this catches a sensor the calibration lacks as well as one
        // that has no size stated. It fails here once, before the output folder is made, rather
        // than at each frame.
        if (preparation.colourWidth == 0 || preparation.colourHeight == 0) {
            throw Failure("the calibration " + arguments.Value("--calib") +
                          " holds no image size for sensor " + std::to_string(preparation.colourSensor));
        }
    }
    preparation.calibration =
        std::make_shared<FittedCalibrations>(calibration, AbsoluteFolder(arguments.Value("--calib")));
    return preparation;
}

// Checks the whole command line before the recording is scanned and the output folder made. Frames
// that fail do not stop the run: they are collected, listed at the end and turned into exit code
// 2.
int RunRecProcess(const std::vector<std::string>& words) {
    const Arguments arguments(
        words, {"--filter", "--out", "--stream", "--jobs", "--calib", "--align-to", "--depth-sensor"},
        {"--undistort"}, 1, 1);
    if (!arguments.Has("--out") ||
        !(arguments.Has("--filter") || arguments.Has("--undistort") || arguments.Has("--align-to"))) {
        throw UsageError("--out and at least one of --filter, --undistort and --align-to are required");
    }
    // With a chain of no steps RunChain does nothing, and the frames go from the preparation
    // straight to the output.
    const CDepthFilterChain chain =
        arguments.Has("--filter") ? ParseChain(arguments.Value("--filter")) : CDepthFilterChain();
    const CPreparation preparation = ParsePreparation(arguments);
    // The default comes from OpenMP, so a limit set by OMP_NUM_THREADS holds here too. It is read
    // as long long and tested against the range before it is narrowed to int.
    const long long jobs =
        ParseInteger(arguments.Value("--jobs", std::to_string(omp_get_max_threads())), "--jobs");
    if (jobs < 1 || jobs > MAX_JOBS) {
        throw UsageError("--jobs must lie in 1 to " + std::to_string(MAX_JOBS));
    }
    const std::string folder = arguments.Positional(0, "DIR");
    const std::string outFolder = arguments.Value("--out");
    // Must come before anything is written, since the output files carry the names of the input
    // files.
    RequireOtherFolder(folder, outFolder);
    const CRecording recording = ScanRecording(folder);
    const std::vector<size_t> streams =
        SelectStreams(recording, arguments.Value("--stream"), arguments.Has("--stream"));
    boost::system::error_code error;
    // A folder that exists already is no error; its files of the same names are replaced.
    fs::create_directories(outFolder, error);
    if (error) {
        throw Failure("cannot create the folder " + outFolder + ": " + error.message());
    }

    size_t total = 0;
    for (const size_t number : streams) {
        total += recording.mStreams[number].frames.size();
    }
    // A batch that can be run again need not wait for the disk after every frame, as rec export does not;
    // each frame is still either complete or absent.
    CTiffFile::SetWriteSync(CTiffFile::EWriteSync::eDeferred);
    CProgress progress(total);
    // Frames whose header could not be read start the list, so they are reported, counted as
    // failed and lead to exit code 2 even if all others succeed.
    std::vector<std::string> failures = recording.mUnreadable;
    for (std::string& path : failures) {
        path += ": cannot read the frame's header";
    }
    size_t filtered = 0;
    size_t copied = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const size_t number : streams) {
        const CRecording::CStream& stream = recording.mStreams[number];
        // The stream holds indices into mFrames; the paths keep the stream's order, which the
        // temporal filter depends on.
        std::vector<std::string> frames;
        for (const size_t index : stream.frames) {
            frames.push_back(recording.mFrames[index].path);
        }
        const bool filter = Filterable(stream, recording);
        // Each stream starts with a chain that has seen no frame.
        const std::vector<std::string> streamFailures =
            filter ? CStreamProcessor(preparation, chain, outFolder, static_cast<int>(jobs), progress)
                         .Run(frames)
                   : CopyFrames(frames, outFolder, static_cast<int>(jobs), progress);
        (filter ? filtered : copied) += frames.size() - streamFailures.size();
        failures.insert(failures.end(), streamFailures.begin(), streamFailures.end());
    }
    // Left out with --stream, since the output is then only a part of the recording that this
    // document belongs to.
    if (!arguments.Has("--stream") && recording.mHasMetaData) {
        const std::string document = (fs::path(folder) / CRecording::METADATA_FILE_NAME).string();
        const std::vector<std::string> copiedDocument = CopyFrames({document}, outFolder, 1, progress);
        failures.insert(failures.end(), copiedDocument.begin(), copiedDocument.end());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    PrintFailures("rec process", failures);
    std::cout << "processed " << filtered << " of " << total + recording.mUnreadable.size() << " frames to "
              << outFolder << " with " << StepsText(preparation, chain) << " in " << Fixed(seconds, 3)
              << " s (" << Fixed(seconds > 0 ? filtered / seconds : 0.0, 1) << " frames/s, " << jobs
              << " threads); " << copied << " copied unchanged, " << failures.size() << " failed\n";
    // The frames that did succeed have been written even when this returns 2.
    return failures.empty() ? 0 : 2;
}

// RunRecProcess is local to this file, so the program reaches it through this object only. The
// text repeats defaults and rules of the code above, such as depth sensor 0 and exit code 2, and
// must change along with them.
const Registration processRegistration{Command{
    "rec process", "filter the depth frames of a recording folder into a new one, on all cores",
    "usage: tovcommon rec process DIR --filter CHAIN --out OUTDIR [--stream NAME] [--jobs N]\n"
    "                             [--calib CALIB [--undistort] [--align-to M] [--depth-sensor N]]\n"
    "Runs the 16-bit depth and disparity frames of the recording DIR (of every stream, or of the stream\n"
    "NAME: SENSOR/FORMAT as rec info names it) through the filter chain CHAIN and writes each as a TIFF of\n"
    "the same name into OUTDIR. The metadata goes with each frame: frame index and timestamp unchanged,\n"
    "the focal lengths and optical centres scaled by a decimation. Without --stream the frames of other\n"
    "formats and RecordingMetaData.xml are copied unchanged, so that OUTDIR is a whole recording.\n"
    "Before the filters, with the calibration CALIB (a folder or its SystemParameters.yml) and the depth\n"
    "frames of its sensor N (default 0): --undistort removes the lens distortion (as tovcommon undistort,\n"
    "nearest sampling), --align-to M registers the depth to the colour sensor M at the calibration's\n"
    "colour size (as tovcommon align); either may stand without --filter.\n"
    "CHAIN is a list of steps separated by commas, run in that order:\n"
    "  decimate:K                          median of the valid values of K x K blocks (K 1 to 16)\n"
    "  threshold:MIN:MAX                   values outside MIN..MAX become holes\n"
    "  spatial[:ALPHA[:DELTA[:ITER]]]      edge-preserving smoothing (0.5, 20, 2)\n"
    "  temporal[:ALPHA[:DELTA[:PERSIST]]]  smoothing over time (0.4, 20, off); PERSIST M/N bridges\n"
    "                                      holes of pixels valid in M of the last N frames\n"
    "  holes[:left|farthest|nearest]       hole filling (nearest)\n"
    "Arguments may be named (spatial:delta=30). Each stream's frames pass the temporal filter in order;\n"
    "the other steps run on N threads (default: all cores). Shows progress on a terminal and ends with a\n"
    "summary; a frame that fails is named on standard error and leaves no file, the others go on, and the\n"
    "exit code is 2. docs/processing.md in the documentation describes each filter.\n"
    "\nexample:\n"
    "  tovcommon rec process recording/ --filter decimate:2,spatial,temporal,holes:nearest --out filtered/\n"
    "  tovcommon rec process recording/ --calib calibration/ --undistort --align-to 2 --filter spatial --out "
    "aligned/\n",
    RunRecProcess}};

}  // namespace
}  // namespace TovCommonTool
