// One rule for the commands that write a picture or a cloud: the output's extension names its format,
// --format overrides it, and anything else is refused with the list of what is known.
#pragma once

#include <string>
#include <vector>

#include "Command.h"

namespace TovCommonTool {

struct OutputFormatSpec {
    std::string name;                     // what --format takes: "png", "jpeg", "ply"
    std::vector<std::string> extensions;  // lower case with the dot, the first one canonical
};

// The spec of the format OUTPUT is written in: --format NAME when given (UsageError for a name not in
// formats); else the one whose extension OUTPUT's name ends in (any case). A stream target ("-",
// /dev/stdout, a pipe) has no name to tell by and takes the first format. UsageError naming every
// format and extension for any other name.
const OutputFormatSpec& ChooseOutputFormat(const Arguments& arguments, const std::string& output,
                                           const std::vector<OutputFormatSpec>& formats);

// "png (.png), jpeg (.jpg, .jpeg)": for usage texts and messages.
std::string OutputFormatList(const std::vector<OutputFormatSpec>& formats);

// The picture formats: png first (the default of a stream), then jpeg.
const std::vector<OutputFormatSpec>& PictureFormats();

}  // namespace TovCommonTool
