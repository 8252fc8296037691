// Exporting a recording of 1280x800 depth frames to MCAP (CRecordingMcapExport: ROS 2 images and camera
// infos in chunks), against a plain copy of the same frames: each frame's pixels read with the same
// reader and appended to one file with write(). Both sides leave the flush to disk to the system and
// write a new file each time: the previous output is removed outside the timed region, since ext4
// allocates the blocks of a file that is renamed over another at once (auto_da_alloc), which costs
// as much as the export itself and would measure the file system rather than the writer.
// Prints the throughput ratio of the uncompressed export and the zstd and lz4 figures beside it.
#include <TovCommon/McapWriter.h>
#include <TovCommon/Recording.h>
#include <TovCommon/RecordingMcapExport.h>
#include <TovCommon/TiffFile.h>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"

using TovCommon::CMcapWriter;
using TovCommon::CRecording;
using TovCommon::CRecordingMcapExport;
using TovCommon::CTiffFile;

namespace {

constexpr unsigned int WIDTH = 1280;
constexpr unsigned int HEIGHT = 800;
constexpr unsigned int FRAMES = 20;

// A depth scene with smooth surfaces and noise, so that compressors see something like a camera's
// frames rather than a constant.
std::vector<unsigned char> DepthFrame(unsigned int index) {
    std::vector<unsigned char> pixels(size_t(WIDTH) * HEIGHT * 2);
    uint32_t noise = 12345 + index;
    for (unsigned int v = 0; v < HEIGHT; ++v) {
        for (unsigned int u = 0; u < WIDTH; ++u) {
            noise = noise * 1103515245u + 12345u;
            const unsigned value = 800 + (u * 3 + v * 2 + index * 5) % 2400 + ((noise >> 16) & 7);
            const size_t at = (size_t(v) * WIDTH + u) * 2;
            pixels[at] = static_cast<unsigned char>(value);
            pixels[at + 1] = static_cast<unsigned char>(value >> 8);
        }
    }
    return pixels;
}

const TovBench::CRemovedAtExit& Folder() {
    static const TovBench::CRemovedAtExit folder("mcap_bench_data");
    return folder;
}

const CRecording& Recording() {
    static const CRecording recording = [] {
        const std::string frames = Folder().Path() + "/recording";
        boost::filesystem::create_directories(frames);
        for (unsigned int index = 0; index < FRAMES; ++index) {
            CTiffFile::CMetaData meta;
            meta.SensorName = std::string("depth");
            meta.FrameIndex = index;
            meta.Timestamp = 1700000000000000ull + index * 33333ull;
            meta.OpticalFocalLenLeft = CTiffFile::DoublePair(640.5, 640.75);
            meta.OpticalCenterLeft = CTiffFile::DoublePair(639.5, 399.5);
            meta.DepthScale = 1000u;
            const std::vector<unsigned char> pixels = DepthFrame(index);
            if (CTiffFile::Write(frames + "/depth", pixels.data(), WIDTH, HEIGHT, CTiffFile::eDepth, meta,
                                 index, "") != 0) {
                throw std::runtime_error("cannot write the benchmark's frames");
            }
        }
        return CRecording::Scan(frames);
    }();
    return recording;
}

void RemoveUntimed(benchmark::State& state, const std::string& path) {
    state.PauseTiming();
    ::unlink(path.c_str());
    state.ResumeTiming();
}

uint64_t PixelBytes() { return uint64_t(FRAMES) * WIDTH * HEIGHT * 2; }

void BM_PlainCopy(benchmark::State& state) {
    const CRecording& recording = Recording();
    const std::string output = Folder().Path() + "/plain.raw";
    std::vector<unsigned char> pixels(size_t(WIDTH) * HEIGHT * 2);
    for (auto _ : state) {
        RemoveUntimed(state, output);
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            state.SkipWithError("cannot create the copy");
            return;
        }
        for (const CRecording::CFrame& frame : recording.mFrames) {
            unsigned char* buffer = pixels.data();
            if (CTiffFile::ReadData(frame.path, buffer, frame.width, frame.height, frame.bytesPerPixel) !=
                    0 ||
                ::write(fd, pixels.data(), pixels.size()) != static_cast<ssize_t>(pixels.size())) {
                state.SkipWithError("the copy failed");
                break;
            }
        }
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PixelBytes()));
}

void BM_McapExport(benchmark::State& state) {
    const CRecording& recording = Recording();
    CRecordingMcapExport::COptions options;
    options.compression = static_cast<CMcapWriter::ECompression>(state.range(0));
    options.durable = false;
    const std::string output = Folder().Path() + "/export.mcap";
    uint64_t fileBytes = 0;
    for (auto _ : state) {
        RemoveUntimed(state, output);
        fileBytes = CRecordingMcapExport::Write(recording, output, options).fileBytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PixelBytes()));
    state.counters["file_to_pixels"] = static_cast<double>(fileBytes) / static_cast<double>(PixelBytes());
    state.SetLabel(CMcapWriter::CompressionName(options.compression));
}

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_McapExport)
    ->Arg(static_cast<int>(CMcapWriter::ECompression::eNone))
    ->Arg(static_cast<int>(CMcapWriter::ECompression::eZstd))
    ->Arg(static_cast<int>(CMcapWriter::ECompression::eLz4))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

std::vector<TovBench::Ratio> TovBench::Ratios() {
    // Pixel bytes per second of the export over the plain copy: above 1 the export is faster.
    const auto throughput = [](const char* label, const std::string& export_, double target) {
        Ratio ratio{label,
                    {"BM_McapExport/" + export_ + "/real_time", "bytes_per_second"},
                    {"BM_PlainCopy/real_time", "bytes_per_second"}};
        ratio.atLeast = target;
        return ratio;
    };
    return {
        throughput("MCAP export, uncompressed chunks / plain copy", "0", 0.8),
        throughput("MCAP export, zstd chunks / plain copy", "1", NAN),
        throughput("MCAP export, lz4 chunks / plain copy", "2", NAN),
    };
}
