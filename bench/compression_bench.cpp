// Compressed frames: 1280x800 depth frames written and read through CTiffFile uncompressed, with Deflate
// and with Zstandard (both with horizontal differencing), against tifffile (Debian's python3-tifffile,
// run by tifffile_compress.py) writing the same frame with compression='zlib', predictor=True. Two
// frames: the demo's (a ramp, as `tovcommon demo` records) and a camera-like one (a smooth surface with
// sensor noise in the low bits and holes). Frames are written without the flush to disk, as tifffile
// writes them. The table gives speeds and file sizes; the ratios follow it. The frames are written once
// into a folder of the working folder, which is removed at the end.
#include <TovCommon/TiffFile.h>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace {

using TovCommon::CTiffFile;
using Compression = CTiffFile::ECompression;

constexpr unsigned int WIDTH = 1280;
constexpr unsigned int HEIGHT = 800;
constexpr size_t FRAME_BYTES = size_t(WIDTH) * HEIGHT * 2;
const TovBench::CRemovedAtExit gFolder("compression_bench");

const char* const FRAME_NAMES[] = {"demo", "camera"};
const char* const METHOD_NAMES[] = {"none", "deflate", "zstd"};

// The demo's depth frame: a ramp that differs from frame to frame (FillDemoFrame of the tool).
std::vector<unsigned char> DemoFrame() {
    std::vector<unsigned char> bytes(FRAME_BYTES);
    for (unsigned int y = 0; y < HEIGHT; ++y) {
        const auto base = static_cast<uint16_t>(500 + y * 4 + 3 * 7);
        for (unsigned int x = 0; x < WIDTH; ++x) {
            const auto value = static_cast<uint16_t>(base + x);
            bytes[(size_t(y) * WIDTH + x) * 2] = static_cast<unsigned char>(value & 0xFF);
            bytes[(size_t(y) * WIDTH + x) * 2 + 1] = static_cast<unsigned char>(value >> 8);
        }
    }
    return bytes;
}

// A camera's depth frame: a curved surface in millimetres, noise of up to 15 mm, and holes without a
// measurement.
std::vector<unsigned char> CameraFrame() {
    std::vector<unsigned char> bytes(FRAME_BYTES);
    uint32_t noise = 2463534242u;
    for (unsigned int y = 0; y < HEIGHT; ++y) {
        for (unsigned int x = 0; x < WIDTH; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const bool hole = (x / 64 + y / 48) % 9 == 0;
            const double surface = 1800.0 + 400.0 * std::sin(x / 150.0) + 250.0 * std::cos(y / 110.0);
            const auto value =
                static_cast<uint16_t>(hole ? 0 : static_cast<unsigned>(surface) + (noise & 15));
            bytes[(size_t(y) * WIDTH + x) * 2] = static_cast<unsigned char>(value & 0xFF);
            bytes[(size_t(y) * WIDTH + x) * 2 + 1] = static_cast<unsigned char>(value >> 8);
        }
    }
    return bytes;
}

const std::vector<unsigned char>& Frame(int kind) {
    static const std::vector<unsigned char> frames[] = {DemoFrame(), CameraFrame()};
    return frames[kind];
}

// A file of the folder, which is made on first use.
std::string InFolder(const std::string& name) {
    boost::filesystem::create_directories(gFolder.Path());
    return gFolder.Path() + "/" + name;
}

std::string FramePath(int kind, int method) {
    return InFolder(std::string(FRAME_NAMES[kind]) + "_" + METHOD_NAMES[method] + ".tif");
}

CTiffFile::CMetaData Meta() {
    CTiffFile::CMetaData meta;
    meta.SensorName = std::string("depth");
    meta.FrameIndex = 3u;
    meta.Timestamp = 1700000000000000ull;
    meta.DepthScale = 1000u;
    return meta;
}

// Args: frame kind, method (0 none, 1 Deflate, 2 Zstandard).
void BM_Write(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const int method = static_cast<int>(state.range(1));
    CTiffFile::SetWriteSync(CTiffFile::EWriteSync::eDeferred);
    CTiffFile::SetWriteCompression(static_cast<Compression>(method));
    const std::vector<unsigned char>& frame = Frame(kind);
    const std::string path = FramePath(kind, method);
    const CTiffFile::CMetaData meta = Meta();
    for (auto _ : state) {
        if (CTiffFile::Write(path, frame.data(), WIDTH, HEIGHT, CTiffFile::eDepth, meta, ~0UL, "") != 0) {
            state.SkipWithError("Write failed");
            break;
        }
    }
    CTiffFile::SetWriteCompression(Compression::eNone);
    state.counters["file_MB"] = static_cast<double>(boost::filesystem::file_size(path)) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FRAME_BYTES));
}

void BM_Read(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const int method = static_cast<int>(state.range(1));
    const std::string path = FramePath(kind, method);
    std::vector<unsigned char> pixels(FRAME_BYTES);
    for (auto _ : state) {
        unsigned char* buffer = pixels.data();
        if (CTiffFile::ReadData(path, buffer, WIDTH, HEIGHT, 2) != 0) {
            state.SkipWithError("ReadData failed (run BM_Write first)");
            break;
        }
    }
    if (pixels != Frame(kind)) {
        state.SkipWithError("the frame read back differs");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FRAME_BYTES));
}

// tifffile in its own Python process; it reports the medians of its own timed loops, passed on as manual
// time.
void BM_Tifffile(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string raw = InFolder(std::string(FRAME_NAMES[kind]) + ".u16");
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(Frame(kind).data()), static_cast<std::streamsize>(FRAME_BYTES));
    char command[2048];
    std::snprintf(command, sizeof(command), "/usr/bin/python3 %s %s %u %u %s %s %d", TIFFFILE_COMPRESS_SCRIPT,
                  raw.c_str(), WIDTH, HEIGHT,
                  InFolder(std::string(FRAME_NAMES[kind]) + "_tifffile.tif").c_str(),
                  FramePath(kind, 1).c_str(), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command, "r"), ::pclose);
        double write = 0;
        double oneThread = 0;
        double size = 0;
        double read = 0;
        if (!pipe || std::fscanf(pipe.get(), "%lf %lf %lf %lf", &write, &oneThread, &size, &read) != 4) {
            state.SkipWithError("python3-tifffile did not run");
            return;
        }
        state.SetIterationTime(write);
        state.counters["write_1thread_s"] = oneThread;
        state.counters["read_s"] = read;
        state.counters["file_MB"] = size / 1e6;
    }
}

void FrameAndMethodArguments(benchmark::internal::Benchmark* benchmark) {
    for (int kind = 0; kind < 2; ++kind) {
        for (int method = 0; method < 3; ++method) {
            benchmark->Args({kind, method});
        }
    }
}

BENCHMARK(BM_Write)->Apply(FrameAndMethodArguments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read)->Apply(FrameAndMethodArguments)->Unit(benchmark::kMillisecond)->UseRealTime();
// Args: frame kind, tifffile's own iterations.
BENCHMARK(BM_Tifffile)
    ->Args({0, 10})
    ->Args({1, 10})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

std::vector<TovBench::Ratio> TovBench::Ratios() {
    std::vector<Ratio> ratios;
    for (const std::string kind : {"0", "1"}) {
        const std::string frame = std::string(FRAME_NAMES[kind == "0" ? 0 : 1]) + " frame: ";
        const std::string tifffile = "BM_Tifffile/" + kind + "/10/iterations:1/manual_time";
        const auto write = [&](const char* method) {
            return "BM_Write/" + kind + "/" + method + "/real_time";
        };
        const auto read = [&](const char* method) { return "BM_Read/" + kind + "/" + method + "/real_time"; };
        Ratio faster{
            frame + "Deflate write, tifffile's time / the library's (above 1: the library is faster)",
            {tifffile, REAL_TIME},
            {write("1"), REAL_TIME}};
        faster.atLeast = 2;
        ratios.push_back(faster);
        ratios.push_back({frame + "the same, tifffile on one thread / the library",
                          {tifffile, "write_1thread_s"},
                          {write("1"), REAL_TIME}});
        Ratio smaller{
            frame + "size, uncompressed / Deflate", {write("0"), "file_MB"}, {write("1"), "file_MB"}};
        smaller.atLeast = 2;
        ratios.push_back(smaller);
        ratios.push_back(
            {frame + "size, uncompressed / Zstandard", {write("0"), "file_MB"}, {write("2"), "file_MB"}});
        ratios.push_back({frame + "size, tifffile's Deflate / the library's",
                          {tifffile, "file_MB"},
                          {write("1"), "file_MB"}});
        ratios.push_back({frame + "write speed, Zstandard / Deflate",
                          {write("2"), "bytes_per_second"},
                          {write("1"), "bytes_per_second"}});
        ratios.push_back({frame + "read speed, Zstandard / Deflate",
                          {read("2"), "bytes_per_second"},
                          {read("1"), "bytes_per_second"}});
        ratios.push_back({frame + "read speed, Deflate / uncompressed",
                          {read("1"), "bytes_per_second"},
                          {read("0"), "bytes_per_second"}});
        ratios.push_back({frame + "Deflate read, tifffile's time / the library's",
                          {tifffile, "read_s"},
                          {read("1"), REAL_TIME}});
    }
    return ratios;
}
