// The compression option of the commands that write frames.
#include "FrameBatch.h"

namespace TovCommonTool {

using TovCommon::CTiffFile;

// The comparison is exact, so "Deflate" is refused. The option name serves the message alone,
// which lets commands with differently named options share this function.
CTiffFile::ECompression ParseCompression(const std::string& name, const std::string& option) {
    if (name == "deflate") {
        return CTiffFile::ECompression::eDeflate;
    }
    if (name == "zstd") {
        return CTiffFile::ECompression::eZstd;
    }
    if (name == "none") {
        return CTiffFile::ECompression::eNone;
    }
    throw UsageError(option + " takes deflate, zstd or none, not \"" + name + "\"");
}

std::string CompressionName(CTiffFile::ECompression compression) {
    switch (compression) {
        case CTiffFile::ECompression::eDeflate:
            return "deflate";
        case CTiffFile::ECompression::eZstd:
            return "zstd";
        // Covers eNone and any other value the library may hold.
        default:
            return "none";
    }
}

CTiffFile::ECompression ApplyCompressionOption(const Arguments& arguments, const std::string& option,
                                               const std::string& fallback) {
    // Without a method and a fallback the library's setting stays as it is. A level on its own is
    // refused, because there would be no method to apply it to.
    if (!arguments.Has(option) && fallback.empty()) {
        if (arguments.Has("--level")) {
            throw UsageError("--level needs " + option);
        }
        return CTiffFile::GetWriteCompression();
    }
    const CTiffFile::ECompression compression = ParseCompression(arguments.Value(option, fallback), option);
    const long long level = ParseInteger(arguments.Value("--level", "0"), "--level");
    // Method and level are both checked before the setter runs, so a usage error leaves the
    // earlier setting in force.
    if (level < 0 || level > 19) {
        throw UsageError("--level must lie in 0..19 (0: the method's default)");
    }
    CTiffFile::SetWriteCompression(compression, static_cast<int>(level));
    return compression;
}

}  // namespace TovCommonTool
