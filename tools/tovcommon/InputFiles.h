// Input files read whole for the commands of several families: raw bytes, and recorded TIFF frames.
#pragma once

#include <TovCommon/TiffFile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TovCommonTool {

// The word that names standard input or output where a command reads or writes one file.
constexpr const char* STANDARD_STREAM = "-";

// The file's bytes ("-": standard input), at most maxBytes of them; Failure with the system's reason when
// it cannot be read, and at once, from its size, for a regular file larger than maxBytes (what names the
// kind of file in that message, e.g. "a packet payload").
std::vector<unsigned char> ReadWholeFile(const std::string& path, uint64_t maxBytes, const char* what);

// What a status of the TIFF reader means for the file, the system's reason included when it could
// not be opened.
std::string FrameStatusText(const std::string& path, int status);

struct Frame {
    std::vector<unsigned char> pixels;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int bytesPerPixel = 0;
    TovCommon::CTiffFile::ETiffFormat format = TovCommon::CTiffFile::eEmpty;
    TovCommon::CTiffFile::CMetaData meta;
};

// The frame with its pixels; Failure when it cannot be read or is a headerless raw file.
Frame ReadFrame(const std::string& path);

// "Depth (1)": the format's name and number, for messages.
std::string FormatText(TovCommon::CTiffFile::ETiffFormat format);

}  // namespace TovCommonTool
