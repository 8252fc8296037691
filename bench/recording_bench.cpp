// Opening the index of a recording of 18,000 small frames in two streams: the first open (every
// header read, the sidecar written) against a plain stat and 8 KiB read of every file, and reopening
// from the sidecar against the first open. Prints both ratios at the end.
#include <TovCommon/RecordingIndex.h>
#include <TovCommon/TiffFile.h>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"

using TovCommon::CRecordingIndex;
using TovCommon::CTiffFile;

namespace {

namespace fs = boost::filesystem;

constexpr uint32_t FRAMES_PER_STREAM = 9000;
constexpr unsigned int WIDTH = 32;
constexpr unsigned int HEIGHT = 24;
constexpr uint32_t WRITER_THREADS = 4;

// Runs work(0) .. work(count - 1) on WRITER_THREADS threads.
template <typename Work>
void OnThreads(uint32_t count, Work work) {
    std::vector<std::thread> threads;
    for (uint32_t first = 0; first < WRITER_THREADS; ++first) {
        threads.emplace_back([&work, first, count]() {
            for (uint32_t i = first; i < count; i += WRITER_THREADS) work(i);
        });
    }
    for (std::thread& thread : threads) thread.join();
}

// The frames are removed on several threads before the folder goes: one file at a time, a busy disk
// takes longer over it than over the whole benchmark.
struct CFrameFolder {
    TovBench::CRemovedAtExit folder{"recording_bench_frames"};
    ~CFrameFolder() {
        OnThreads(FRAMES_PER_STREAM, [this](uint32_t i) {
            for (const char* prefix : {"/depth_", "/grey_"}) {
                ::unlink((folder.Path() + prefix + std::to_string(i) + ".tif").c_str());
            }
        });
    }
};

// Made once per run, with the frames written the way a recorder does, and removed at exit.
const std::string& Recording() {
    static const CFrameFolder frames;
    const TovBench::CRemovedAtExit& folder = frames.folder;
    static const bool made = [&folder] {
        fs::create_directories(folder.Path());
        CTiffFile::SetWriteSync(CTiffFile::EWriteSync::eDeferred);
        const std::vector<unsigned char> depth(WIDTH * HEIGHT * 2, 7);
        const std::vector<unsigned char> grey(WIDTH * HEIGHT, 9);
        // Written on a few threads: a recorder's pace is not what this benchmark measures.
        std::atomic<bool> failed{false};
        OnThreads(FRAMES_PER_STREAM, [&](uint32_t i) {
            CTiffFile::CMetaData meta;
            meta.SensorID = std::string("BENCH-0001");
            meta.FrameIndex = i;
            meta.Timestamp = 1700000000000000ull + i * 33333ull;
            meta.SensorName = std::string("depth");
            failed = failed || CTiffFile::Write(folder.Path() + "/depth", depth.data(), WIDTH, HEIGHT,
                                                CTiffFile::eDepth, meta, i, "") != 0;
            meta.SensorName = std::string("grey");
            meta.Timestamp = meta.Timestamp.mValue + 500;
            failed = failed || CTiffFile::Write(folder.Path() + "/grey", grey.data(), WIDTH, HEIGHT,
                                                CTiffFile::eY8, meta, i, "") != 0;
        });
        if (failed) {
            throw std::runtime_error("cannot write the benchmark's recording");
        }
        return true;
    }();
    (void)made;
    return folder.Path();
}

std::vector<std::string> FramePaths() {
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(Recording())) {
        if (entry.path().extension() == ".tif") paths.push_back(entry.path().string());
    }
    return paths;
}

// What any reader of every header must at least do: stat each file and read its first 8 KiB.
void BM_StatAndRead8K(benchmark::State& state) {
    const std::vector<std::string> paths = FramePaths();
    std::vector<char> buffer(8192);
    for (auto _ : state) {
        for (const std::string& path : paths) {
            struct stat status {};
            ::stat(path.c_str(), &status);
            const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            benchmark::DoNotOptimize(::read(descriptor, buffer.data(), buffer.size()));
            ::close(descriptor);
        }
    }
    state.counters["files"] = static_cast<double>(paths.size());
}

void BM_IndexFirstOpen(benchmark::State& state) {
    const std::string& folder = Recording();
    for (auto _ : state) {
        const CRecordingIndex index = CRecordingIndex::Build(folder);
        if (index.FrameCount() != 2 * FRAMES_PER_STREAM || !index.SidecarCurrent()) {
            state.SkipWithError("the index does not hold every frame or has no sidecar");
            break;
        }
    }
}

void BM_IndexReopen(benchmark::State& state) {
    const std::string& folder = Recording();
    CRecordingIndex::Open(folder);
    for (auto _ : state) {
        const CRecordingIndex index = CRecordingIndex::Open(folder);
        if (index.Origin() != CRecordingIndex::EOrigin::eLoaded) {
            state.SkipWithError("the reopened index was not taken from the sidecar");
            break;
        }
        benchmark::DoNotOptimize(index.FrameWithIndex(0, FRAMES_PER_STREAM / 2));
    }
}

// Reopening with every file's size and time compared: what catches files changed in place.
void BM_IndexReopenVerified(benchmark::State& state) {
    const std::string& folder = Recording();
    CRecordingIndex::Open(folder);
    for (auto _ : state) {
        const CRecordingIndex index = CRecordingIndex::Open(folder, CRecordingIndex::EVerify::eFiles);
        benchmark::DoNotOptimize(index.FrameCount());
    }
}

BENCHMARK(BM_StatAndRead8K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IndexFirstOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IndexReopen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IndexReopenVerified)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

std::vector<TovBench::Ratio> TovBench::Ratios() {
    // Seconds per open over seconds of the other side: below 1 the index is faster.
    Ratio first{"first open / stat + 8 KiB read of every file",
                {"BM_IndexFirstOpen/real_time", TovBench::REAL_TIME},
                {"BM_StatAndRead8K/real_time", TovBench::REAL_TIME}};
    first.atMost = 2.0;
    Ratio reopen{"reopen from the sidecar / first open",
                 {"BM_IndexReopen/real_time", TovBench::REAL_TIME},
                 {"BM_IndexFirstOpen/real_time", TovBench::REAL_TIME}};
    reopen.atMost = 0.05;
    Ratio verified{"reopen comparing every file / first open",
                   {"BM_IndexReopenVerified/real_time", TovBench::REAL_TIME},
                   {"BM_IndexFirstOpen/real_time", TovBench::REAL_TIME}};
    return {first, reopen, verified};
}
