// The option by which the commands that write frames choose their compression (--compress, or --method
// for rec compress).
#pragma once

#include <TovCommon/TiffFile.h>

#include <string>

#include "Command.h"

namespace TovCommonTool {

// The compression named deflate, zstd or none; UsageError naming `option` for any other word.
TovCommon::CTiffFile::ECompression ParseCompression(const std::string& name, const std::string& option);
// deflate, zstd or none.
std::string CompressionName(TovCommon::CTiffFile::ECompression compression);
// Sets the library's write compression from `option` (the compression named `fallback` when the option
// is not given; none given and no fallback: the setting is left alone) and --level when the command has it.
// Returns the compression now in force.
TovCommon::CTiffFile::ECompression ApplyCompressionOption(const Arguments& arguments,
                                                          const std::string& option,
                                                          const std::string& fallback = "");

}  // namespace TovCommonTool
