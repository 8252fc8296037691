// Point clouds and recording export: a 1280x800 depth frame to a binary PLY file through CPointCloud,
// against Open3D 0.16 doing the same (through python3-open3d: the C++ package is not linked) and
// against a plain write of the PLY's bytes; and `tovcommon rec export --to png` on one and on all cores.
// The ratios are printed at the end.
#include <TovCommon/PointCloud.h>
#include <TovCommon/TiffFile.h>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using TovCommon::CPointCloud;
using TovCommon::CTiffFile;

const unsigned int WIDTH = 1280;
const unsigned int HEIGHT = 800;
const double FX = 612.5;
const double FY = 611.75;
const double CX = 640.25;
const double CY = 400.5;
const std::string FRAME = "cloud_bench_depth.tif";
const std::string RECORDING = "cloud_bench_recording";
const unsigned int RECORDING_FRAMES = 48;

std::map<std::string, double> gSeconds;  // per iteration, by scenario
double gOpen3dProjectWrite = NAN;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A slanted plane with a hole pattern: one pixel in eleven has no measurement.
std::vector<unsigned char> DepthPixels(unsigned int seed) {
    std::vector<unsigned char> pixels;
    pixels.reserve(size_t(WIDTH) * HEIGHT * 2);
    for (unsigned int v = 0; v < HEIGHT; ++v) {
        for (unsigned int u = 0; u < WIDTH; ++u) {
            const unsigned int value =
                (u * 3 + v * 5 + seed) % 11 == 0 ? 0 : 300 + (u * 7 + v * 13 + seed) % 4000;
            pixels.push_back(static_cast<unsigned char>(value & 0xFF));
            pixels.push_back(static_cast<unsigned char>(value >> 8));
        }
    }
    return pixels;
}

CTiffFile::CMetaData DepthMeta(unsigned int index) {
    CTiffFile::CMetaData meta;
    meta.OpticalFocalLenLeft = CTiffFile::DoublePair(FX, FY);
    meta.OpticalCenterLeft = CTiffFile::DoublePair(CX, CY);
    meta.DepthScale = 1000u;
    meta.SensorName = "bench";
    meta.FrameIndex = index;
    meta.Timestamp = 1000000ull + index * 33333ull;
    return meta;
}

void WriteInputs() {
    const std::vector<unsigned char> pixels = DepthPixels(0);
    CTiffFile::Write(FRAME, pixels.data(), WIDTH, HEIGHT, CTiffFile::eDepth, DepthMeta(0), 0, "");
    std::ofstream(FRAME + ".u16", std::ios::binary)
        .write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    boost::filesystem::create_directories(RECORDING);
    for (unsigned int i = 0; i < RECORDING_FRAMES; ++i) {
        const std::vector<unsigned char> frame = DepthPixels(i);
        CTiffFile::Write(RECORDING + "/depth", frame.data(), WIDTH, HEIGHT, CTiffFile::eDepth, DepthMeta(i),
                         i, "");
    }
}

void Record(benchmark::State& state, const std::string& name, double start, size_t points) {
    gSeconds[name] = (Now() - start) / static_cast<double>(state.iterations());
    state.counters["points"] = static_cast<double>(points);
    state.counters["points/s"] =
        benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsIterationInvariantRate);
}

void LibraryWholeExport(benchmark::State& state) {
    size_t points = 0;
    const double start = Now();
    for (auto _ : state) {
        const CPointCloud cloud = CPointCloud::FromFile(FRAME);
        cloud.WritePly("cloud_bench_library.ply");
        points = cloud.mPoints.size();
    }
    Record(state, "library.whole", start, points);
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * boost::filesystem::file_size("cloud_bench_library.ply")));
}

void LibraryProjectAndWrite(benchmark::State& state) {
    const std::vector<unsigned char> pixels = DepthPixels(0);
    const CPointCloud::CProjection projection =
        CPointCloud::ProjectionFromMetaData(DepthMeta(0), CTiffFile::eDepth);
    size_t points = 0;
    const double start = Now();
    for (auto _ : state) {
        const CPointCloud cloud =
            CPointCloud::FromPixels(pixels.data(), WIDTH, HEIGHT, CTiffFile::eDepth, projection);
        cloud.WritePly("cloud_bench_library.ply");
        points = cloud.mPoints.size();
    }
    Record(state, "library.project-write", start, points);
}

// The floor: the same bytes the export writes, from memory, with one write into a new file. The old
// file is removed first, as the export's rename replaces it: writing over a truncated file makes some
// file systems flush it on close, which the export never pays.
void PlainWriteOfThePlyBytes(benchmark::State& state) {
    CPointCloud::FromFile(FRAME).WritePly("cloud_bench_reference.ply");
    std::ifstream in("cloud_bench_reference.ply", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const double start = Now();
    for (auto _ : state) {
        const int descriptor =
            ::open("cloud_bench_plain.ply", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        size_t done = 0;
        while (descriptor >= 0 && done < bytes.size()) {
            const ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
            if (written <= 0) {
                state.SkipWithError("write failed");
                break;
            }
            done += static_cast<size_t>(written);
        }
        ::close(descriptor);
    }
    gSeconds["plain.write"] = (Now() - start) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Open3D runs in its own Python process; it reports the median seconds of its own timed loop, which
// this benchmark passes on as manual time.
void Open3dWholeExport(benchmark::State& state) {
    char command[1024];
    std::snprintf(command, sizeof(command),
                  "/usr/bin/python3 %s %s.u16 %u %u %.17g %.17g %.17g %.17g 1000 %s %d",
                  CLOUD_BENCH_OPEN3D_SCRIPT, FRAME.c_str(), WIDTH, HEIGHT, FX, FY, CX, CY,
                  "cloud_bench_open3d.ply", static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command, "r"), ::pclose);
        double whole = 0;
        double projectWrite = 0;
        double points = 0;
        if (!pipe || std::fscanf(pipe.get(), "%lf %lf %lf", &whole, &projectWrite, &points) != 3) {
            state.SkipWithError("python3-open3d did not run");
            return;
        }
        state.SetIterationTime(whole);
        gSeconds["open3d.whole"] = whole;
        gOpen3dProjectWrite = projectWrite;
        state.counters["points"] = points;
    }
}

// `rec export --to png` on the recording; its summary line gives the frames per second.
void RecExportPng(benchmark::State& state) {
    const int jobs = state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
    const std::string command = std::string(TOVCOMMON_TOOL_PATH) + " rec export " + RECORDING +
                                " --to png --out cloud_bench_png --jobs " + std::to_string(jobs) +
                                " 2>/dev/null";
    double framesPerSecond = 0;
    for (auto _ : state) {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        char line[512] = {0};
        const char* rate = nullptr;
        if (pipe && std::fgets(line, sizeof(line), pipe.get()) != nullptr) {
            rate = std::strstr(line, " s (");
        }
        if (rate == nullptr || std::sscanf(rate, " s (%lf", &framesPerSecond) != 1) {
            state.SkipWithError("tovcommon rec export did not report its rate");
            return;
        }
    }
    state.counters["frames/s"] = framesPerSecond;
    state.counters["threads"] = jobs;
    gSeconds["rec.png." + std::to_string(state.range(0) == 0 ? 0 : 1)] = framesPerSecond;
}

double Ratio(const std::string& numerator, const std::string& denominator) {
    const auto n = gSeconds.find(numerator);
    const auto d = gSeconds.find(denominator);
    return n == gSeconds.end() || d == gSeconds.end() || d->second <= 0 ? NAN : n->second / d->second;
}

void PrintSummary() {
    std::printf("\nratios (above 1 means the library is faster):\n");
    std::printf("  depth 1280x800 to binary PLY, read+project+write, Open3D / library: %.2f (target >= 2)\n",
                Ratio("open3d.whole", "library.whole"));
    if (gSeconds.count("library.project-write") != 0 && gSeconds["library.project-write"] > 0) {
        std::printf(
            "  project+write only, Open3D / library:                              %.2f (information)\n",
            gOpen3dProjectWrite / gSeconds["library.project-write"]);
    }
    std::printf(
        "  whole export against a plain write of its bytes, plain / export:    %.2f (target >= 0.5)\n",
        Ratio("plain.write", "library.whole"));
    std::printf("  rec export --to png: %.1f frames/s on 1 thread, %.1f on %d; speed-up %.2f\n",
                gSeconds["rec.png.1"], gSeconds["rec.png.0"], omp_get_num_procs(),
                Ratio("rec.png.0", "rec.png.1"));
}

BENCHMARK(LibraryWholeExport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibraryProjectAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainWriteOfThePlyBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Open3dWholeExport)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RecExportPng)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each figure here comes from one run; --ratio_pairs, which the other benchmark programs take, is accepted
// so that one command line serves them all, and changes nothing.
void DropPairsOption(int& argc, char** argv) {
    const std::string option = "--ratio_pairs=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).compare(0, option.size(), option) != 0) {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
}

}  // namespace

int main(int argc, char** argv) {
    DropPairsOption(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    WriteInputs();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
