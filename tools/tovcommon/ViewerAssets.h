// The files of rec view's page, compiled into the tool from tools/tovcommon/viewer.
#pragma once

#include <cstddef>
#include <string>

namespace TovCommonTool {

struct ViewerAsset {
    const char* name;         // file name, without folder ("viewer.js")
    const char* contentType;  // for the Content-Type header
    const unsigned char* data;
    size_t size;
};

// The asset of that exact name, or null: names are looked up, never turned into paths.
const ViewerAsset* FindViewerAsset(const std::string& name);

}  // namespace TovCommonTool
