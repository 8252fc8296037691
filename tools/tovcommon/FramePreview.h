// Recorded frames rendered as 8-bit RGBA pictures a person can look at, and written as PNG or JPEG.
#pragma once

#include <string>
#include <vector>

#include "InputFiles.h"

namespace TovCommonTool {

// The values that map to the two ends of the picture's scale; `fixed` when the user chose them.
struct Range {
    bool fixed = false;
    double minimum = 0;
    double maximum = 0;
};

// The frame as 8-bit RGBA through TovCommon::CFramePicture. An unfixed range of the kinds that use one
// runs from the 1st to the 99th percentile of the non-zero values. `used` receives the range that was
// applied. Failure for formats without a preview.
std::vector<unsigned char> Preview(const Frame& frame, Range range, Range& used);

// Writes the picture as "jpeg" or "png" (the names of PictureFormats); Failure when it cannot be
// written.
void WritePicture(const std::string& path, const std::string& format, const std::vector<unsigned char>& rgba,
                  unsigned int width, unsigned int height);

// Failure when the picture cannot be written.
void WritePng(const std::string& path, const std::vector<unsigned char>& rgba, unsigned int width,
              unsigned int height);

}  // namespace TovCommonTool
