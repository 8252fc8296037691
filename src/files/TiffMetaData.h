// The metadata of a frame in the private tags: what Write stores and what ReadHeader takes back.
#pragma once

#include <TovCommon/TiffFile.h>

#include <cstdint>

#include "files/TiffDirectoryWriter.h"
#include "files/TiffTags.h"

namespace TovCommon {
namespace TiffMetaData {

// Sets the tag of every attribute that is set (the distortion tags always); refusals are collected in tags.
void Write(TiffTags::CTagWriter& tags, const CTiffFile::CMetaData& meta);

// Replaces meta with the attributes found in the directory that a frame of this version carries.
// VendorName is taken from the Artist tag only when the header was read without fault (status eSuccess).
void Read(const TiffTags::CTagSource& tags, uint16_t version, int status, CTiffFile::CMetaData& meta);

}  // namespace TiffMetaData
}  // namespace TovCommon
