// Depth filters on a 1280x800 depth frame, one thread: the domain-transform spatial filter against
// OpenCV's cv2.ximgproc.dtFilter (recursive mode, same number of iterations, through python3-opencv with
// cv2.setNumThreads(1)); the whole chain "decimate:2,spatial,temporal,holes:nearest" in frames per
// second; and `tovcommon rec process` with that chain on one and on all cores.
#include <TovCommon/DepthFilters.h>
#include <TovCommon/TiffFile.h>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace {

using TovCommon::CDepthFilterChain;
using TovCommon::CDepthFilters;
using TovCommon::CDepthImage;
using TovCommon::CTemporalFilter;
using TovCommon::CTiffFile;

const unsigned int WIDTH = 1280;
const unsigned int HEIGHT = 800;
const char* const CHAIN = "decimate:2,spatial,temporal,holes:nearest";
const unsigned int RECORDING_FRAMES = 32;
// The spatial filter's settings and dtFilter's equivalent: the weight of the past on a flat surface,
// 1 - alpha, is exp(-sqrt(2) / sigmaSpatial) in the recursive filter, and 1 / delta is
// sigmaSpatial / sigmaColor.
const double ALPHA = 0.5;
const double DELTA = 20.0;
const unsigned int ITERATIONS = 3;  // dtFilter's default

double SigmaSpatial() { return -std::sqrt(2.0) / std::log(1.0 - ALPHA); }

// A room seen by a depth camera: a tilted floor, a box with sharp edges, sensor noise and one pixel in
// about fourteen without a measurement; seed varies the noise from frame to frame.
CDepthImage Scene(unsigned int seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    CDepthImage image;
    image.width = WIDTH;
    image.height = HEIGHT;
    image.values.resize(size_t(WIDTH) * HEIGHT);
    for (unsigned int v = 0; v < HEIGHT; ++v) {
        for (unsigned int u = 0; u < WIDTH; ++u) {
            const bool box = u > 400 && u < 880 && v > 250 && v < 600;
            const float surface = box ? 1200.0f + 0.2f * u : 2500.0f + 1.5f * v;
            const bool hole = (u * 31 + v * 17 + seed * 7) % 14 == 0;
            image.values[v * WIDTH + u] = hole ? 0 : static_cast<uint16_t>(surface + noise(random));
        }
    }
    return image;
}

CTiffFile::CMetaData SceneMeta(unsigned int index) {
    CTiffFile::CMetaData meta;
    meta.SensorName = "bench";
    meta.FrameIndex = index;
    meta.Timestamp = 1000000ull + index * 33333ull;
    meta.OpticalFocalLenLeft = CTiffFile::DoublePair(640.0, 640.0);
    meta.OpticalCenterLeft = CTiffFile::DoublePair(639.5, 399.5);
    meta.DepthScale = 1000u;
    return meta;
}

// The frame for dtFilter and the recording for rec process, written once into the working folder (the
// benchmark runner's scratch folder).
const std::string& FrameFile() {
    static const std::string path = [] {
        const CDepthImage image = Scene(0);
        std::ofstream("filters_bench_depth.u16", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.values.data()),
                   static_cast<std::streamsize>(image.values.size() * 2));
        return std::string("filters_bench_depth.u16");
    }();
    return path;
}

const std::string& Recording() {
    static const TovBench::CRemovedAtExit folder("filters_bench_recording");
    static const bool written = [] {
        boost::filesystem::create_directories(folder.Path());
        // Input of a benchmark, not a recording to keep: no need to wait for the disk after each frame.
        CTiffFile::SetWriteSync(CTiffFile::EWriteSync::eDeferred);
        for (unsigned int i = 0; i < RECORDING_FRAMES; ++i) {
            const CDepthImage image = Scene(i);
            CTiffFile::Write(folder.Path() + "/depth",
                             reinterpret_cast<const unsigned char*>(image.values.data()), WIDTH, HEIGHT,
                             CTiffFile::eDepth, SceneMeta(i), i, "");
        }
        return true;
    }();
    (void)written;
    return folder.Path();
}

void BM_Spatial(benchmark::State& state) {
    const CDepthImage input = Scene(0);
    CDepthFilters::CSpatialOptions options;
    options.alpha = ALPHA;
    options.delta = DELTA;
    options.iterations = static_cast<unsigned int>(state.range(0));
    CDepthImage image;
    for (auto _ : state) {
        state.PauseTiming();
        image = input;
        state.ResumeTiming();
        CDepthFilters::Spatial(image, options);
        benchmark::DoNotOptimize(image.values.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// dtFilter in its own Python process; the script's median of its own timed loop is the manual time.
void BM_DtFilter(benchmark::State& state) {
    char command[1024];
    std::snprintf(command, sizeof(command), "/usr/bin/python3 %s %s %u %u %.17g %.17g %d %d",
                  FILTERS_BENCH_DTFILTER_SCRIPT, FrameFile().c_str(), WIDTH, HEIGHT, SigmaSpatial(),
                  SigmaSpatial() * DELTA, static_cast<int>(state.range(0)), 10);
    for (auto _ : state) {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command, "r"), ::pclose);
        double seconds = 0;
        if (!pipe || std::fscanf(pipe.get(), "%lf", &seconds) != 1) {
            state.SkipWithError("python3-opencv's dtFilter did not run");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Decimate(benchmark::State& state) {
    const CDepthImage input = Scene(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CDepthFilters::Decimate(input, 2).values.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Temporal(benchmark::State& state) {
    const CDepthImage inputs[2] = {Scene(0), Scene(1)};
    CTemporalFilter::COptions options;
    options.persistValid = 2;
    options.persistWindow = 3;
    CTemporalFilter filter(options);
    CDepthImage image;
    size_t frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        image = inputs[frame++ % 2];
        state.ResumeTiming();
        filter.Apply(image);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FillHoles(benchmark::State& state) {
    const CDepthImage input = Scene(0);
    CDepthImage image;
    for (auto _ : state) {
        state.PauseTiming();
        image = input;
        state.ResumeTiming();
        CDepthFilters::FillHoles(image, CDepthFilters::EHoleFill::eNearest);
    }
    state.SetItemsProcessed(state.iterations());
}

// The chain as rec process runs it per frame (the frame copied in, as a read would give it), frames
// alternating so that the temporal filter sees change.
void BM_Chain(benchmark::State& state) {
    const CDepthImage inputs[2] = {Scene(0), Scene(1)};
    CDepthFilterChain chain = CDepthFilterChain::Parse(CHAIN);
    CDepthImage image;
    size_t frame = 0;
    for (auto _ : state) {
        image = inputs[frame % 2];
        CTiffFile::CMetaData meta = SceneMeta(static_cast<unsigned int>(frame++));
        chain.Apply(image, meta);
        benchmark::DoNotOptimize(image.values.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// A tool command on the recording with that many threads (0: all cores); its summary line gives the
// frames per second.
void RunToolOnRecording(benchmark::State& state, const std::string& command, const std::string& options) {
    const int jobs = state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
    const std::string line = std::string(TOVCOMMON_TOOL_PATH) + " rec " + command + " " + Recording() + " " +
                             options + " --jobs " + std::to_string(jobs) + " 2>/dev/null";
    double framesPerSecond = 0;
    for (auto _ : state) {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(line.c_str(), "r"), ::pclose);
        char summary[512] = {0};
        const char* rate = nullptr;
        if (pipe && std::fgets(summary, sizeof(summary), pipe.get()) != nullptr) {
            rate = std::strstr(summary, " s (");
        }
        if (rate == nullptr || std::sscanf(rate, " s (%lf", &framesPerSecond) != 1) {
            state.SkipWithError("the tool did not report its rate");
            return;
        }
    }
    state.counters["frames/s"] = framesPerSecond;
    state.counters["threads"] = jobs;
}

void BM_RecProcess(benchmark::State& state) {
    RunToolOnRecording(state, "process", std::string("--filter ") + CHAIN + " --out filters_bench_processed");
}

// The floor of rec process on this machine: the same frames read and their pixels written, no filter.
void BM_RecExportRaw(benchmark::State& state) {
    RunToolOnRecording(state, "export", "--to raw --out filters_bench_raw");
}

BENCHMARK(BM_Spatial)->Arg(ITERATIONS)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DtFilter)->Arg(ITERATIONS)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Temporal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillHoles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecProcess)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecExportRaw)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

std::vector<TovBench::Ratio> TovBench::Ratios() {
    const std::string iterations = std::to_string(ITERATIONS);
    Ratio spatial{"spatial filter, " + iterations + " iterations, dtFilter time/ours",
                  {"BM_DtFilter/" + iterations + "/iterations:1/manual_time", REAL_TIME},
                  {"BM_Spatial/" + iterations + "/real_time", REAL_TIME}};
    spatial.atLeast = 2.0;
    return {
        spatial,
        Ratio{"chain " + std::string(CHAIN) + ", frames/s", {"BM_Chain/real_time", "items_per_second"}, {}},
        Ratio{"rec process, 1 thread, frames/s", {"BM_RecProcess/1/iterations:1/real_time", "frames/s"}, {}},
        Ratio{"rec process, all " + std::to_string(omp_get_num_procs()) + " cores, frames/s",
              {"BM_RecProcess/0/iterations:1/real_time", "frames/s"},
              {}},
        Ratio{"rec process / rec export --to raw (I/O floor), 1 thread",
              {"BM_RecProcess/1/iterations:1/real_time", "frames/s"},
              {"BM_RecExportRaw/1/iterations:1/real_time", "frames/s"}},
        Ratio{"rec process / rec export --to raw (I/O floor), all cores",
              {"BM_RecProcess/0/iterations:1/real_time", "frames/s"},
              {"BM_RecExportRaw/0/iterations:1/real_time", "frames/s"}},
    };
}
