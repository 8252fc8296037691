// A clean recording of two streams taken together, for the tests of the index and the check: depth and
// grey frames of every index from 0, stamped at 30 frames per second, with a metadata document that
// agrees with them. Each test plants its fault in a copy of it.
#pragma once

#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RecordingTestSupport.h"

namespace TovCommonTest {

struct SynchronisedPlan {
    unsigned int width = 8;
    unsigned int height = 4;
    uint32_t frames = 40;
    uint64_t firstTimestamp = 1000000;
    uint64_t periodTicks = 33333;
    std::string sensorId = "SN-42";
};

// Frames written without waiting for the disk while it lives: the tests write hundreds of them and
// never survive a power cut anyway.
class DeferredFrameWrites {
public:
    DeferredFrameWrites() : mPrevious(TovCommon::CTiffFile::GetWriteSync()) {
        TovCommon::CTiffFile::SetWriteSync(TovCommon::CTiffFile::EWriteSync::eDeferred);
    }
    ~DeferredFrameWrites() { TovCommon::CTiffFile::SetWriteSync(mPrevious); }
    DeferredFrameWrites(const DeferredFrameWrites&) = delete;
    DeferredFrameWrites& operator=(const DeferredFrameWrites&) = delete;

private:
    TovCommon::CTiffFile::EWriteSync mPrevious;
};

inline uint64_t TimestampOf(const SynchronisedPlan& plan, uint32_t index) {
    return plan.firstTimestamp + index * plan.periodTicks;
}

// Writes "<prefix>_<index>.tif": a depth frame of "depth-sensor" or an 8-bit grey one of "grey-sensor".
inline void WriteSynchronisedFrame(const std::string& folder, const SynchronisedPlan& plan, bool depth,
                                   uint32_t index, const TovCommon::CTiffFile::CMetaData& meta) {
    using TovCommon::CTiffFile;
    const CTiffFile::ETiffFormat format = depth ? CTiffFile::eDepth : CTiffFile::eY8;
    const std::vector<unsigned char> pixels(plan.width * plan.height * CTiffFile::BytesPerPixels(format),
                                            static_cast<unsigned char>(index));
    ASSERT_EQ(CTiffFile::Write(folder + (depth ? "/depth" : "/grey"), pixels.data(), plan.width, plan.height,
                               format, meta, index, ""),
              0);
}

inline TovCommon::CTiffFile::CMetaData SynchronisedMeta(const SynchronisedPlan& plan, bool depth,
                                                        uint32_t index) {
    TovCommon::CTiffFile::CMetaData meta;
    meta.SensorName = depth ? "depth-sensor" : "grey-sensor";
    meta.SensorID = plan.sensorId;
    meta.FrameIndex = index;
    meta.Timestamp = TimestampOf(plan, index);
    return meta;
}

inline void MakeSynchronisedRecording(const std::string& folder, const SynchronisedPlan& plan) {
    const DeferredFrameWrites deferred;
    boost::filesystem::create_directories(folder);
    for (uint32_t index = 0; index < plan.frames; ++index) {
        for (const bool depth : {true, false}) {
            WriteSynchronisedFrame(folder, plan, depth, index, SynchronisedMeta(plan, depth, index));
        }
    }
    SaveRecordingMetaData(folder, 30);
}

}  // namespace TovCommonTest
