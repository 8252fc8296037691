/*
 * Stress test in which eight threads write TIFF frames through CTiffFile and read them back at the
 * same time. The threads share only two atomic counters and the scratch folder; pixels, metadata
 * and file names are separate for each thread. Failures are counted inside the threads and
 * asserted once, after all have joined.
 */
#include <TovCommon/TiffFile.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ScratchFolder.h"

using TovCommon::CTiffFile;

namespace {

class CTiffFileThreads : public TovCommonTest::ScratchFolderTest {};

// Every thread enters the library at the same moment, so the first calls race on the one-time set-up,
// then writes and reads frames of its own; each must read back exactly what it wrote.
TEST_F(CTiffFileThreads, ConcurrentFirstUseAndFrameTraffic) {
    constexpr int THREADS = 8;
    constexpr int FRAMES = 6;
    constexpr unsigned WIDTH = 24;
    constexpr unsigned HEIGHT = 10;
    std::atomic<int> ready{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // Odd threads use RGB and even ones depth, so both formats are in flight together.
            const CTiffFile::ETiffFormat format = t % 2 ? CTiffFile::eRGB : CTiffFile::eDepth;
            std::vector<unsigned char> pixels(size_t(WIDTH) * HEIGHT * CTiffFile::BytesPerPixels(format));
            ++ready;
            // Spin barrier: it opens only when all THREADS threads have counted themselves in, so
            // the loop that starts them must use the same constant.
            while (ready.load() < THREADS) {
                std::this_thread::yield();
            }
            for (int frame = 0; frame < FRAMES; ++frame) {
                for (size_t i = 0; i < pixels.size(); ++i) {
                    // The offset t * 17 + frame differs for every thread and frame, so swapped
                    // data shows up. Values wrap at 256: i=100, t=2, frame=1 gives 335, stored as
                    // 79.
                    pixels[i] = static_cast<unsigned char>(i * 3 + t * 17 + frame);
                }
                CTiffFile::CMetaData meta;
                meta.FrameIndex = static_cast<uint32_t>(t * 100 + frame);
                meta.SensorID = "thread " + std::to_string(t);
                const std::string base = PathOf("t" + std::to_string(t));
                if (CTiffFile::Write(base, pixels.data(), WIDTH, HEIGHT, format, meta, frame, "") != 0) {
                    ++mismatches;
                    continue;
                }
                unsigned char* buffer = nullptr;
                unsigned width = 0;
                unsigned height = 0;
                unsigned bytesPerPixel = 0;
                CTiffFile::ETiffFormat readFormat = CTiffFile::eEmpty;
                CTiffFile::CMetaData readMeta;
                // Write took the base and frame number separately; Read needs the full name, such
                // as t3_2.tif.
                const int status = CTiffFile::Read(base + "_" + std::to_string(frame) + ".tif", buffer, width,
                                                   height, bytesPerPixel, readFormat, readMeta);
                std::unique_ptr<unsigned char[]> owned(buffer);
                // The status and size tests come first, so a failed read short-circuits before
                // buffer is dereferenced.
                if (status != 0 || width != WIDTH || height != HEIGHT || readFormat != format ||
                    !std::equal(pixels.begin(), pixels.end(), buffer) ||
                    readMeta.FrameIndex.mValue != meta.FrameIndex.mValue ||
                    readMeta.SensorID.mValue != meta.SensorID.mValue) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, mismatches.load());
    EXPECT_EQ("Depth", CTiffFile::FormatName(CTiffFile::eDepth));
}

}  // namespace
