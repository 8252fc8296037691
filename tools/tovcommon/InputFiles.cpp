// Reads the files that several command families take as input.
#include "InputFiles.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>

#include "Command.h"
#include "platform/RegularFile.h"

namespace TovCommonTool {

using TovCommon::CTiffFile;

std::vector<unsigned char> ReadWholeFile(const std::string& path) {
    if (!TovCommon::IsRegularFile(path)) {
        throw Failure("cannot open " + path + ": " + TovCommon::DescribeOpenError(errno));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        throw Failure("cannot open " + path);
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw Failure("cannot read " + path);
    }
    return bytes;
}

Frame ReadFrame(const std::string& path) {
    Frame frame;
    unsigned char* buffer = nullptr;
    const int status = CTiffFile::Read(path, buffer, frame.width, frame.height, frame.bytesPerPixel,
                                       frame.format, frame.meta);
    std::unique_ptr<unsigned char[]> owned(buffer);
    if (status != CTiffFile::eSuccess || buffer == nullptr) {
        throw Failure("cannot read the frame " + path + " (status " + std::to_string(status) + ")");
    }
    if (frame.format == CTiffFile::eDeprecatedRaw) {
        throw Failure(path + " is a headerless raw file: its size and format are unknown");
    }
    frame.pixels.assign(buffer, buffer + size_t(frame.width) * frame.height * frame.bytesPerPixel);
    return frame;
}

std::string FormatText(CTiffFile::ETiffFormat format) {
    const std::string name = CTiffFile::FormatName(format);
    return (name.empty() ? "format" : name) + " (" + std::to_string(static_cast<uint32_t>(format)) + ")";
}

}  // namespace TovCommonTool
