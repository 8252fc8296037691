// Input files read whole for the commands of several families: raw bytes, and recorded TIFF frames.
#pragma once

#include <TovCommon/TiffFile.h>

#include <string>
#include <vector>

namespace TovCommonTool {

// The file's bytes; Failure when it cannot be opened or read.
std::vector<unsigned char> ReadWholeFile(const std::string& path);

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
