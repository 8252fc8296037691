// Recorded frames rendered as 8-bit RGBA pictures a person can look at, and written as PNG.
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

enum class EPreviewKind { eDepthLike, eGrey8, eGrey16, eRgb, eBgr, eRgba, eBgra, eRgb565, eYuv422, eNone };

// How frames of the format are shown; eNone for formats without a preview.
EPreviewKind KindOf(TovCommon::CTiffFile::ETiffFormat format);

// The frame as 8-bit RGBA: depth through the colour map (invalid zeros black), grey scaled to 8 bits,
// colour as it is. An unfixed range of depth and 16-bit grey frames runs from the 1st to the 99th
// percentile of the non-zero values. `used` receives the range that was applied, where one was.
// Failure for formats without a preview.
std::vector<unsigned char> Preview(const Frame& frame, Range range, Range& used);

// Failure when the picture cannot be written.
void WritePng(const std::string& path, const std::vector<unsigned char>& rgba, unsigned int width,
              unsigned int height);

}  // namespace TovCommonTool
