// A recording folder made in the test: a depth stream with known dropped frames and timing, a colour
// stream, a file that is no frame and, when asked, the recording's metadata document.
#pragma once

#include <TovCommon/Recording.h>
#include <TovCommon/Storage.h>
#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace TovCommonTest {

struct RecordingPlan {
    unsigned int width = 16;
    unsigned int height = 10;
    uint32_t firstIndex = 100;
    uint32_t lastIndex = 129;
    // Three gaps of 1, 3 and 1 frames, all inside the range, so the first and last index and the
    // total duration stay as planned.
    std::vector<uint32_t> dropped = {105, 110, 111, 112, 120};
    uint64_t firstTimestamp = 5000000;
    uint64_t periodTicks = 33333;  // microseconds: 30 frames per second
    unsigned int colourFrames = 3;
};

// The time follows the index, not the count of written frames, so a dropped frame leaves a longer
// step: 104 is stamped 5133332 and 106 is stamped 5199998. The subtraction is unsigned, so index
// must not be below firstIndex.
inline TovCommon::CTiffFile::CMetaData DepthMeta(uint32_t index, const RecordingPlan& plan) {
    TovCommon::CTiffFile::CMetaData meta;
    meta.SensorName = "depth-sensor";
    meta.FrameIndex = index;
    meta.Timestamp = plan.firstTimestamp + (index - plan.firstIndex) * plan.periodTicks;
    meta.OpticalFocalLenLeft = TovCommon::CTiffFile::DoublePair(20.0, 20.0);
    meta.OpticalCenterLeft = TovCommon::CTiffFile::DoublePair(7.5, 4.5);
    meta.DepthScale = 1000u;
    return meta;
}

// Depth rises along the row; the first column has no measurement.
inline std::vector<unsigned char> DepthPixels(const RecordingPlan& plan, uint32_t index) {
    std::vector<unsigned char> pixels;
    for (unsigned int v = 0; v < plan.height; ++v) {
        for (unsigned int u = 0; u < plan.width; ++u) {
            // At u = 1, v = 0 and index 100 the value is 610 (0x0262), stored as 0x62, 0x02. The
            // index is part of the sum, so neighbouring frames differ.
            const uint16_t value = u == 0 ? 0 : static_cast<uint16_t>(500 + 10 * u + v + index);
            pixels.push_back(static_cast<unsigned char>(value & 0xFF));
            pixels.push_back(static_cast<unsigned char>(value >> 8));
        }
    }
    return pixels;
}

// Writes the frames (depth as "depth_<index>.tif", colour as "colour_<n>.tif") and "notes.tif", which
// is no TIFF at all.
inline void MakeRecording(const std::string& folder, const RecordingPlan& plan) {
    using TovCommon::CTiffFile;
    boost::filesystem::create_directories(folder);
    for (uint32_t index = plan.firstIndex; index <= plan.lastIndex; ++index) {
        if (std::find(plan.dropped.begin(), plan.dropped.end(), index) != plan.dropped.end()) {
            continue;
        }
        const std::vector<unsigned char> pixels = DepthPixels(plan, index);
        // A failed ASSERT returns from this function only, and it needs the function to return
        // void.
        ASSERT_EQ(CTiffFile::Write(folder + "/depth", pixels.data(), plan.width, plan.height,
                                   CTiffFile::eDepth, DepthMeta(index, plan), index, ""),
                  0);
    }
    for (unsigned int n = 0; n < plan.colourFrames; ++n) {
        CTiffFile::CMetaData meta;
        meta.SensorName = "colour-sensor";
        // Only the index is set. The tests of timing without timestamps depend on that.
        meta.FrameIndex = n;
        const std::vector<unsigned char> rgb(plan.width * plan.height * 3,
                                             static_cast<unsigned char>(40 * n));
        ASSERT_EQ(CTiffFile::Write(folder + "/colour", rgb.data(), plan.width, plan.height, CTiffFile::eRGB,
                                   meta, n, ""),
                  0);
    }
    // The temporary stream closes at the end of the statement, so the text is on file before
    // anyone scans the folder.
    std::ofstream(folder + "/notes.tif") << "not a frame\n";
}

// The names of the entries directly in folder.
inline std::set<std::string> FilesIn(const std::string& folder) {
    // A set makes the result independent of the order in which the folder is read.
    std::set<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Creates the folder when needed, so it also works without MakeRecording. Only the frame rate
// varies, which lets a test tell two documents apart; the sensor ID is fixed and is checked by
// value.
inline void SaveRecordingMetaData(const std::string& folder, unsigned int fps) {
    boost::filesystem::create_directories(folder);
    TovCommon::CRecordingMetaData meta;
    meta.mSensorID = "SN-42";
    meta.mSensorName = "test module";
    meta.mSWVersion = "1.0";
    meta.mFPS = fps;
    meta.mRevision = 3;
    meta.mResolution = TovCommon::eFull;
    meta.mDeviceData = "none";
    meta.mConfigIreg = "# none";
    // The document is stored under the name that CRecording itself defines, so that Scan can find
    // it. The store is initialised before anything is saved to it.
    auto store = TovCommon::IStorage::CreateStorage(TovCommon::IStorage::eXmlStorage, folder,
                                                    TovCommon::CRecording::METADATA_FILE_NAME);
    store->Init();
    ASSERT_TRUE(meta.Save(store));
}

}  // namespace TovCommonTest
