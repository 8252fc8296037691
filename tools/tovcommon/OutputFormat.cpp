/*
 * Picks the format an output is written in from three sources in a fixed order: the --format
 * option, the output name's extension, and for a stream the first entry. The chosen spec is a
 * reference into the caller's vector, so that vector must outlive it. Both refusals carry the same
 * generated list of formats.
 */
#include "OutputFormat.h"

#include <algorithm>
#include <cctype>

#include "StandardStreams.h"

namespace TovCommonTool {
namespace {

// A dot inside a folder name does not count: "out.d/cloud" gives "", while "a/Scan.PNG" gives
// ".png".
std::string LowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    std::string extension = path.substr(dot);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 may have as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

std::string OutputFormatList(const std::vector<OutputFormatSpec>& formats) {
    std::string list;
    for (const OutputFormatSpec& format : formats) {
        std::string extensions;
        for (const std::string& extension : format.extensions) {
            extensions += (extensions.empty() ? "" : ", ") + extension;
        }
        list += (list.empty() ? "" : ", ") + format.name + " (" + extensions + ")";
    }
    return list;
}

const OutputFormatSpec& ChooseOutputFormat(const Arguments& arguments, const std::string& output,
                                           const std::vector<OutputFormatSpec>& formats) {
    if (arguments.Has("--format")) {
        const std::string name = arguments.Value("--format");
        for (const OutputFormatSpec& format : formats) {
            if (format.name == name) {
                return format;
            }
        }
        throw UsageError("unknown --format " + name + ": " + OutputFormatList(formats));
    }
    const std::string extension = LowerExtension(output);
    for (const OutputFormatSpec& format : formats) {
        if (std::find(format.extensions.begin(), format.extensions.end(), extension) !=
            format.extensions.end()) {
            return format;
        }
    }
    // Tested after the extensions, so a pipe named out.jpg still gets jpeg. front() needs a
    // non-empty list.
    if (IsStreamTarget(output)) {
        return formats.front();
    }
    throw UsageError("cannot tell the format of " + output + " by its name: name it " +
                     OutputFormatList(formats) + ", or give --format");
}

const std::vector<OutputFormatSpec>& PictureFormats() {
    static const std::vector<OutputFormatSpec> formats = {{"png", {".png"}}, {"jpeg", {".jpg", ".jpeg"}}};
    return formats;
}

}  // namespace TovCommonTool
