// A small thread-safe cache of immutable tables keyed by the numbers they were built from, keeping the
// ones used last. Tables are built outside the lock, so a slow build never holds up other threads;
// two threads that miss the same key at once both build it, and the first to finish is kept.
#pragma once

#include <TovCommon/Lens.h>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace TovCommon {
namespace Processing {

// The numbers a table depends on; equal keys must give equal tables.
using CacheKey = std::vector<double>;

template <typename Table>
class CKeyedCache {
public:
    explicit CKeyedCache(size_t capacity) : mCapacity(capacity) {}

    template <typename Build>
    std::shared_ptr<const Table> Get(const CacheKey& key, Build build) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            for (auto entry = mEntries.begin(); entry != mEntries.end(); ++entry) {
                if (entry->first == key) {
                    mEntries.splice(mEntries.begin(), mEntries, entry);
                    return mEntries.front().second;
                }
            }
        }
        std::shared_ptr<const Table> built = build();
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& entry : mEntries) {
            if (entry.first == key) {
                return entry.second;
            }
        }
        mEntries.emplace_front(key, built);
        while (mEntries.size() > mCapacity) {
            mEntries.pop_back();
        }
        return built;
    }

    size_t Size() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries.size();
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.clear();
    }

private:
    const size_t mCapacity;
    mutable std::mutex mMutex;
    std::list<std::pair<CacheKey, std::shared_ptr<const Table>>> mEntries;
};

// Appends the numbers of a camera to a key.
inline void AppendCamera(CacheKey& key, const CCameraModel& camera) {
    key.insert(key.end(), {double(camera.width), double(camera.height), camera.fx, camera.fy, camera.cx,
                           camera.cy, camera.skew, double(static_cast<uint32_t>(camera.distortion))});
    key.insert(key.end(), camera.k, camera.k + 8);
}

inline void AppendPose(CacheKey& key, const CStereoPose& pose) {
    for (const auto& row : pose.rotation) {
        key.insert(key.end(), row, row + 3);
    }
    key.insert(key.end(), pose.translation, pose.translation + 3);
}

}  // namespace Processing
}  // namespace TovCommon
