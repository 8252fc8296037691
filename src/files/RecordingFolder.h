// What the recording classes share about a recording folder: the order of frame names, the sensor a
// frame belongs to, and reading the folder's metadata document.
#pragma once

#include <TovCommon/RecordingMetaData.h>
#include <TovCommon/TiffFile.h>

#include <string>

namespace TovCommon {
namespace RecordingFolder {

// "frame_2.tif" before "frame_10.tif": runs of digits compare by their value.
bool NaturalLess(const std::string& a, const std::string& b);

// SensorName, else SensorID, else empty.
std::string SensorOf(const CTiffFile::CMetaData& meta);

// Whether the folder holds a metadata document (CRecording::METADATA_FILE_NAME) at all.
bool HasMetaDataDocument(const std::string& folder);

// Reads the folder's metadata document into meta; true when it exists and every value was found.
bool LoadMetaData(const std::string& folder, CRecordingMetaData& meta);

}  // namespace RecordingFolder
}  // namespace TovCommon
