#include <TovCommon/Lens.h>
#include <TovCommon/Registration.h>

#include <thread>
#include <vector>

#include "ProcessingFixtures.h"

using TovCommon::CLens;
using TovCommon::CMapOptions;
using TovCommon::CRemapMap;

// Threads ask the shared caches for the same and for different maps while others evict them: every
// thread gets a complete map of the size it asked for, and maps stay usable after their eviction.
TEST(CLensThreads, ConcurrentMapRequestsShareAndEvictSafely) {
    CLens::ClearMapCache();
    const TovCommon::CCalibrationData calibration = TovCommonTest::StereoCalibration();
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint16_t> image(64 * 40, 1000);
            for (int round = 0; round < 20; ++round) {
                const uint32_t width = 8 + uint32_t((t * 7 + round) % (CLens::MAP_CACHE_CAPACITY + 4));
                const CRemapMap map =
                    CLens::CachedUndistortionMap(calibration, 0, 64, 40, CMapOptions{width, 8});
                std::vector<uint16_t> out(size_t(width) * 8);
                map.Apply(image.data(), 64, 40, 1, 2, TovCommon::EInterpolation::eNearest, out.data());
                failures[size_t(t)] += map.Width() != width || map.MapX().size() != out.size();
                const auto registration = TovCommon::CDepthRegistration::Cached(calibration, 0, 2, 64, 40,
                                                                                width, 8, round % 2 == 0);
                registration.DepthToColour(image.data(), 0.001, out.data());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(8, 0));
    EXPECT_LE(CLens::MapCacheSize(), CLens::MAP_CACHE_CAPACITY);
}
