// Writing and reading 1280x800 depth frames with full metadata through CTiffFile, against plain POSIX
// write/read of the same bytes into new files in the same folder. Prints the throughput ratios at the end.
#include <TovCommon/TiffFile.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using TovCommon::CTiffFile;

namespace {

namespace fs = boost::filesystem;

constexpr unsigned int WIDTH = 1280;
constexpr unsigned int HEIGHT = 800;
constexpr size_t FRAME_BYTES = size_t(WIDTH) * HEIGHT * 2;
// New files are removed in batches, outside the timed region, so the folder stays small.
constexpr int FILES_PER_BATCH = 32;
constexpr int READ_FILES = 16;

const std::vector<unsigned char>& Frame() {
    static const std::vector<unsigned char> frame = [] {
        std::vector<unsigned char> bytes(FRAME_BYTES);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<unsigned char>(i * 7 + (i >> 11));
        }
        return bytes;
    }();
    return frame;
}

CTiffFile::CMetaData FullMeta(unsigned int index) {
    CTiffFile::CMetaData meta;
    meta.SensorID = std::string("BENCH-0001");
    meta.SensorName = std::string("depth");
    meta.SensorModel = std::string("bench module");
    meta.SensorNumber = CTiffFile::UIntPair(0, 1);
    meta.FirstSensorNumber = 0u;
    meta.CalibrationRevision = uint16_t(3);
    meta.Resolution = TovCommon::eFull;
    meta.HWType = CTiffFile::eHWTypeSecondGenA;
    meta.FrameIndex = index;
    meta.Timestamp = 1700000000000000ull + index * 33333ull;
    meta.AnalogGain = CTiffFile::FloatPair(1.5f, 1.5f);
    meta.DigitalGain = CTiffFile::FloatPair(1.25f, 1.25f);
    meta.ISPGain = CTiffFile::FloatPair(2.0f, 2.0f);
    meta.Exposure = CTiffFile::UIntPair(8000, 8000);
    meta.OpticalFocalLenLeft = CTiffFile::DoublePair(640.5, 640.75);
    meta.OpticalFocalLenRight = CTiffFile::DoublePair(641.25, 641.5);
    meta.OpticalCenterLeft = CTiffFile::DoublePair(639.5, 399.5);
    meta.OpticalCenterRight = CTiffFile::DoublePair(640.25, 400.25);
    meta.OpticalBaseline = 50.0;
    meta.CalibrationTemperature = uint16_t(38);
    meta.DepthScale = 1000u;
    meta.DepthPosition = 0u;
    return meta;
}

std::string Folder(const std::string& name) {
    const fs::path folder = fs::current_path() / ("tiff_bench_" + name);
    fs::create_directories(folder);
    return folder.string();
}

void RawWriteFile(const std::string& path, const unsigned char* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path);
    }
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    ::close(fd);
}

bool RawReadFile(const std::string& path, unsigned char* data, size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    while (size > 0) {
        const ssize_t done = ::read(fd, data, size);
        if (done <= 0) {
            break;
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    ::close(fd);
    return size == 0;
}

// Runs write(path) for a fresh file each iteration; the files of a batch are removed untimed.
template <typename Write>
void WriteNewFiles(benchmark::State& state, const std::string& name, Write write) {
    const std::string folder = Folder(name);
    int inBatch = 0;
    unsigned int index = 0;
    for (auto _ : state) {
        write(folder + "/frame_" + std::to_string(index) + ".tif", index);
        ++index;
        if (++inBatch == FILES_PER_BATCH) {
            state.PauseTiming();
            fs::remove_all(folder);
            fs::create_directories(folder);
            inBatch = 0;
            state.ResumeTiming();
        }
    }
    fs::remove_all(folder);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FRAME_BYTES));
}

void BM_TiffWrite(benchmark::State& state) {
    std::vector<CTiffFile::CMetaData> metas;
    for (unsigned int i = 0; i < FILES_PER_BATCH; ++i) {
        metas.push_back(FullMeta(i));
    }
    WriteNewFiles(state, "tiff_write", [&](const std::string& path, unsigned int index) {
        if (CTiffFile::Write(path, Frame().data(), WIDTH, HEIGHT, CTiffFile::eDepth,
                             metas[index % FILES_PER_BATCH], ~0UL, "") != 0) {
            state.SkipWithError("CTiffFile::Write failed");
        }
    });
}

void BM_RawWrite(benchmark::State& state) {
    WriteNewFiles(state, "raw_write", [](const std::string& path, unsigned int) {
        RawWriteFile(path, Frame().data(), FRAME_BYTES);
    });
}

// A set of frames written once for the read benchmarks, in both forms.
struct ReadSet {
    std::vector<std::string> tiffs;
    std::vector<std::string> raws;
};

const ReadSet& Files() {
    static const ReadSet set = [] {
        ReadSet files;
        const std::string folder = Folder("read");
        for (int i = 0; i < READ_FILES; ++i) {
            files.tiffs.push_back(folder + "/frame_" + std::to_string(i) + ".tif");
            files.raws.push_back(folder + "/frame_" + std::to_string(i) + ".bin");
            if (CTiffFile::Write(files.tiffs.back(), Frame().data(), WIDTH, HEIGHT, CTiffFile::eDepth,
                                 FullMeta(static_cast<unsigned>(i)), ~0UL, "") != 0) {
                throw std::runtime_error("cannot write " + files.tiffs.back());
            }
            RawWriteFile(files.raws.back(), Frame().data(), FRAME_BYTES);
        }
        return files;
    }();
    return set;
}

void BM_TiffRead(benchmark::State& state) {
    const ReadSet& files = Files();
    std::vector<unsigned char> buffer(FRAME_BYTES);
    size_t next = 0;
    for (auto _ : state) {
        unsigned char* pixels = buffer.data();
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int bytesPerPixel = 0;
        CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
        CTiffFile::CMetaData meta;
        if (CTiffFile::Read(files.tiffs[next++ % files.tiffs.size()], pixels, width, height, bytesPerPixel,
                            format, meta) != 0) {
            state.SkipWithError("CTiffFile::Read failed");
        }
        benchmark::DoNotOptimize(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FRAME_BYTES));
}

void BM_TiffReadNullBuffer(benchmark::State& state) {
    const ReadSet& files = Files();
    size_t next = 0;
    for (auto _ : state) {
        unsigned char* pixels = nullptr;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int bytesPerPixel = 0;
        CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
        CTiffFile::CMetaData meta;
        if (CTiffFile::Read(files.tiffs[next++ % files.tiffs.size()], pixels, width, height, bytesPerPixel,
                            format, meta) != 0) {
            state.SkipWithError("CTiffFile::Read failed");
        }
        benchmark::DoNotOptimize(pixels);
        delete[] pixels;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FRAME_BYTES));
}

// The directory and metadata alone: what Read adds to the transfer of the pixels.
void BM_TiffReadHeader(benchmark::State& state) {
    const ReadSet& files = Files();
    size_t next = 0;
    for (auto _ : state) {
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int bytesPerPixel = 0;
        CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
        CTiffFile::CMetaData meta;
        if (CTiffFile::ReadHeader(files.tiffs[next++ % files.tiffs.size()], width, height, bytesPerPixel,
                                  format, meta) != 0) {
            state.SkipWithError("CTiffFile::ReadHeader failed");
        }
        benchmark::DoNotOptimize(meta);
    }
}

void BM_RawRead(benchmark::State& state) {
    const ReadSet& files = Files();
    std::vector<unsigned char> buffer(FRAME_BYTES);
    size_t next = 0;
    for (auto _ : state) {
        if (!RawReadFile(files.raws[next++ % files.raws.size()], buffer.data(), FRAME_BYTES)) {
            state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FRAME_BYTES));
}

// Both sides in every iteration, alternating which goes first, so that a busy machine slows both alike;
// the ratio printed at the end comes from these.
double Microseconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void ReportPair(benchmark::State& state, double tiffUs, double rawUs) {
    state.counters["tiff_us"] = tiffUs / static_cast<double>(state.iterations());
    state.counters["raw_us"] = rawUs / static_cast<double>(state.iterations());
    state.counters["ratio"] = tiffUs > 0 ? rawUs / tiffUs : 0;
}

void BM_WritePair(benchmark::State& state) {
    const std::string folder = Folder("pair_write");
    const CTiffFile::CMetaData meta = FullMeta(1);
    double tiffUs = 0;
    double rawUs = 0;
    unsigned int index = 0;
    for (auto _ : state) {
        const std::string name = folder + "/frame_" + std::to_string(index);
        for (int side = 0; side < 2; ++side) {
            const auto start = std::chrono::steady_clock::now();
            if ((side + index) % 2 == 0) {
                if (CTiffFile::Write(name + ".tif", Frame().data(), WIDTH, HEIGHT, CTiffFile::eDepth, meta,
                                     ~0UL, "") != 0) {
                    state.SkipWithError("CTiffFile::Write failed");
                }
                tiffUs += Microseconds(start);
            } else {
                RawWriteFile(name + ".bin", Frame().data(), FRAME_BYTES);
                rawUs += Microseconds(start);
            }
        }
        if (++index % FILES_PER_BATCH == 0) {
            state.PauseTiming();
            fs::remove_all(folder);
            fs::create_directories(folder);
            state.ResumeTiming();
        }
    }
    fs::remove_all(folder);
    ReportPair(state, tiffUs, rawUs);
}

template <bool CALLER_BUFFER>
void BM_ReadPair(benchmark::State& state) {
    const ReadSet& files = Files();
    std::vector<unsigned char> buffer(FRAME_BYTES);
    double tiffUs = 0;
    double rawUs = 0;
    size_t index = 0;
    for (auto _ : state) {
        const size_t file = index % files.tiffs.size();
        for (int side = 0; side < 2; ++side) {
            const auto start = std::chrono::steady_clock::now();
            if ((side + index) % 2 == 0) {
                unsigned char* pixels = CALLER_BUFFER ? buffer.data() : nullptr;
                unsigned int width = 0;
                unsigned int height = 0;
                unsigned int bytesPerPixel = 0;
                CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
                CTiffFile::CMetaData meta;
                if (CTiffFile::Read(files.tiffs[file], pixels, width, height, bytesPerPixel, format, meta) !=
                    0) {
                    state.SkipWithError("CTiffFile::Read failed");
                }
                benchmark::DoNotOptimize(pixels);
                if (!CALLER_BUFFER) {
                    delete[] pixels;
                }
                tiffUs += Microseconds(start);
            } else {
                if (!RawReadFile(files.raws[file], buffer.data(), FRAME_BYTES)) {
                    state.SkipWithError("read failed");
                }
                benchmark::DoNotOptimize(buffer.data());
                rawUs += Microseconds(start);
            }
        }
        ++index;
    }
    ReportPair(state, tiffUs, rawUs);
}

BENCHMARK(BM_WritePair)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ReadPair, true)
    ->Name("BM_ReadPair/caller_buffer")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_ReadPair, false)
    ->Name("BM_ReadPair/null_buffer")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_RawWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TiffWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TiffRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TiffReadNullBuffer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TiffReadHeader)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps the ratio counter of every paired run so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto ratio = run.counters.find("ratio");
            if (!run.error_occurred && run.run_type == Run::RT_Iteration && ratio != run.counters.end()) {
                mRatios.emplace_back(run.benchmark_name(), static_cast<double>(ratio->second));
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const {
        for (const auto& [name, ratio] : mRatios) {
            std::printf("%-40s CTiffFile throughput = %.2f x POSIX (target >= 0.80)\n", name.c_str(), ratio);
        }
    }

private:
    std::vector<std::pair<std::string, double>> mRatios;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    boost::system::error_code ignored;
    fs::remove_all(fs::current_path() / "tiff_bench_read", ignored);
    benchmark::Shutdown();
    return 0;
}
