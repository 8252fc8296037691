// Writing and reading 1280x800 depth frames with full metadata through CTiffFile, against plain POSIX
// write/read of the same bytes into new files in the same folder; writes with and without the flush to
// disk. Prints the throughput ratios at the end; BM_TiffReadHeader times ReadHeader alone.
#include <TovCommon/TiffFile.h>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"

using TovCommon::CTiffFile;

namespace {

namespace fs = boost::filesystem;

constexpr unsigned int WIDTH = 1280;
constexpr unsigned int HEIGHT = 800;
// Two bytes per pixel: 1280 * 800 * 2 = 2,048,000 bytes. The size_t cast comes first, so the whole
// product is computed in size_t.
constexpr size_t FRAME_BYTES = size_t(WIDTH) * HEIGHT * 2;
// New files are removed in batches, outside the timed region, so the folder stays small.
constexpr int FILES_PER_BATCH = 32;
// The read benchmarks cycle through this many files, so one pass over the set covers 16 *
// 2,048,000 = 32,768,000 bytes in each form.
constexpr int READ_FILES = 16;

// The pixels shared by both kinds of write: built on the first call, then handed out by reference,
// so the TIFF and raw files carry the same image.
const std::vector<unsigned char>& Frame() {
    static const std::vector<unsigned char> frame = [] {
        std::vector<unsigned char> bytes(FRAME_BYTES);
        for (size_t i = 0; i < bytes.size(); ++i) {
            // i * 7 alone would repeat every 256 bytes; the shifted term moves the pattern on by
            // one every 2048 bytes. Byte 0 is 0, while byte 2048 is 14336 + 1, which the cast cuts
            // to 1.
            bytes[i] = static_cast<unsigned char>(i * 7 + (i >> 11));
        }
        return bytes;
    }();
    return frame;
}

// Sets the same fields to the same values for every frame except FrameIndex and Timestamp, so the
// metadata work hardly varies between frames.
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
    // The ull suffixes keep the arithmetic in 64 bits. Index 2 gives 1700000000066666.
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

// Creates the folder under the working folder if it is absent; files already in it stay.
std::string Folder(const std::string& name) {
    const fs::path folder = fs::current_path() / ("tiff_bench_" + name);
    fs::create_directories(folder);
    return folder.string();
}

// The baseline for CTiffFile::Write. An existing file is truncated, and a failure to open or write
// is thrown, so a benchmark cannot go on with a partial file.
void RawWriteFile(const std::string& path, const unsigned char* data, size_t size, bool sync = false) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path);
    }
    while (size > 0) {
        // write may accept fewer bytes than asked, so the loop moves the pointer on and shrinks
        // the remainder until nothing is left.
        const ssize_t done = ::write(fd, data, size);
        if (done <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    if (sync) {
        ::fsync(fd);
    }
    ::close(fd);
}

// True only if all size bytes arrived. A shorter file makes read return 0, which ends the loop
// with size above 0 and gives false; bytes beyond size in a longer file are not read.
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
    // Runs on across batches, unlike inBatch, so no file name is used twice in one run and each
    // write creates a file instead of replacing one.
    unsigned int index = 0;
    for (auto _ : state) {
        write(folder + "/frame_" + std::to_string(index) + ".tif", index);
        ++index;
        // The 32nd write, frame_31, brings the count to 32 and clears the folder, so at most 32 *
        // 2,048,000 = 65,536,000 bytes of pixels lie there at once.
        if (++inBatch == FILES_PER_BATCH) {
            state.PauseTiming();
            fs::remove_all(folder);
            // remove_all deletes the folder itself as well, and the next write needs it to exist.
            fs::create_directories(folder);
            inBatch = 0;
            state.ResumeTiming();
        }
    }
    // Clears what the last, possibly partial, batch left. The timed loop is over, so this costs
    // the result nothing.
    fs::remove_all(folder);
    // Counts pixel bytes only, for TIFF and raw files alike, so the ratio of two throughputs is
    // the inverse ratio of their times per frame.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FRAME_BYTES));
}

// Argument 1: every frame is flushed to disk before Write returns (CTiffFile::EWriteSync::eDurable); 0:
// flushing is left to the system (the default).
void BM_TiffWrite(benchmark::State& state) {
    const bool durable = state.range(0) != 0;
    CTiffFile::SetWriteSync(durable ? CTiffFile::EWriteSync::eDurable : CTiffFile::EWriteSync::eDeferred);
    // Built before the loop so that filling in metadata is not timed. One entry per file of a
    // batch is enough: index 33 uses entry 1 again.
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
    // The sync mode is set through a static call and outlives this benchmark, so it is put back
    // for whatever writes TIFF files next, such as the read set.
    CTiffFile::SetWriteSync(CTiffFile::EWriteSync::eDeferred);
}

// Argument 1: each file is flushed with fsync before it is closed.
void BM_RawWrite(benchmark::State& state) {
    const bool sync = state.range(0) != 0;
    WriteNewFiles(state, "raw_write", [sync](const std::string& path, unsigned int) {
        RawWriteFile(path, Frame().data(), FRAME_BYTES, sync);
    });
}

// A set of frames written once for the read benchmarks, in both forms, removed when the program ends.
class CReadSet {
public:
    CReadSet() {
        fs::create_directories(mFolder.Path());
        for (int i = 0; i < READ_FILES; ++i) {
            tiffs.push_back(mFolder.Path() + "/frame_" + std::to_string(i) + ".tif");
            raws.push_back(mFolder.Path() + "/frame_" + std::to_string(i) + ".bin");
            if (CTiffFile::Write(tiffs.back(), Frame().data(), WIDTH, HEIGHT, CTiffFile::eDepth,
                                 FullMeta(static_cast<unsigned>(i)), ~0UL, "") != 0) {
                throw std::runtime_error("cannot write " + tiffs.back());
            }
            RawWriteFile(raws.back(), Frame().data(), FRAME_BYTES);
        }
    }

    // Entry i of tiffs and entry i of raws hold the same pixels.
    std::vector<std::string> tiffs;
    std::vector<std::string> raws;

private:
    // Initialised before the constructor body runs, which already needs its path.
    TovBench::CRemovedAtExit mFolder{"tiff_bench_read"};
};

// The set is written on the first call. Each read benchmark calls this ahead of its timed loop, so
// the writing is not measured.
const CReadSet& Files() {
    static const CReadSet set;
    return set;
}

void BM_TiffRead(benchmark::State& state) {
    const CReadSet& files = Files();
    std::vector<unsigned char> buffer(FRAME_BYTES);
    size_t next = 0;
    for (auto _ : state) {
        // Set again on every pass, so each Read starts from the caller's buffer, which has room
        // for one whole frame.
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

// As BM_TiffRead, but with no buffer supplied: Read leaves a new array in pixels that the caller
// must release with delete[]. Allocation and release both fall inside the timed loop.
void BM_TiffReadNullBuffer(benchmark::State& state) {
    const CReadSet& files = Files();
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
    // No byte count is set here, so this benchmark reports time only and has no throughput.
    const CReadSet& files = Files();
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

// The baseline for both TIFF read benchmarks. It reuses one buffer, as BM_TiffRead does.
void BM_RawRead(benchmark::State& state) {
    const CReadSet& files = Files();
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

// Wall-clock time is used because waiting for the disk takes little CPU time. Arg and UseRealTime
// also shape the reported name, as in BM_RawWrite/0/real_time, which Ratios must match exactly.
BENCHMARK(BM_RawWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TiffWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TiffRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TiffReadNullBuffer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TiffReadHeader)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

std::vector<TovBench::Ratio> TovBench::Ratios() {
    // Bytes per second through CTiffFile over plain POSIX calls: above 1 CTiffFile is faster.
    const auto throughput = [](const char* label, const char* tiff, const char* raw, double target) {
        // Adds the suffix that UseRealTime gives the names, so BM_TiffRead is looked up as
        // BM_TiffRead/real_time.
        Ratio ratio{label,
                    {std::string(tiff) + "/real_time", "bytes_per_second"},
                    {std::string(raw) + "/real_time", "bytes_per_second"}};
        // A target of 0.95 means CTiffFile moves 95 bytes in the time plain calls move 100. The
        // durable row passes NAN, against which every ordered comparison is false.
        ratio.atLeast = target;
        return ratio;
    };
    return {
        throughput("write, sync deferred, CTiffFile/POSIX write", "BM_TiffWrite/0", "BM_RawWrite/0", 0.95),
        // Atomic and durable: the file and its folder are flushed, against a plain write and fsync.
        throughput("write, durable, CTiffFile/POSIX write+fsync", "BM_TiffWrite/1", "BM_RawWrite/1", NAN),
        throughput("read into the caller's buffer, CTiffFile/POSIX", "BM_TiffRead", "BM_RawRead", 0.95),
        throughput("read into a new buffer, CTiffFile/POSIX", "BM_TiffReadNullBuffer", "BM_RawRead", 0.95),
    };
}
