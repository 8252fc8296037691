// Reads the files that several command families take as input.
#include "InputFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "Command.h"
#include "StandardStreams.h"
#include "platform/RegularFile.h"

namespace TovCommonTool {

using TovCommon::CTiffFile;

std::vector<unsigned char> ReadWholeFile(const std::string& path) {
    if (path == STANDARD_STREAM) {
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(std::cin)),
                                         std::istreambuf_iterator<char>());
        if (std::cin.bad()) {
            throw Failure("cannot read standard input");
        }
        return bytes;
    }
    if (!TovCommon::IsRegularFile(path)) {
        throw Failure("cannot open " + path + ": " + TovCommon::DescribeOpenError(errno));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        throw Failure("cannot open " + path + ": " + std::strerror(errno));
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw Failure("cannot read " + path + ": " + std::strerror(errno));
    }
    return bytes;
}

std::string FrameStatusText(const std::string& path, int status) {
    switch (status) {
        case CTiffFile::eCannotOpen: {
            struct stat entry {};
            if (::stat(path.c_str(), &entry) != 0) {
                return std::string("cannot open: ") + std::strerror(errno);
            }
            if (S_ISDIR(entry.st_mode)) {
                return "cannot open: it is a folder";
            }
            return ::access(path.c_str(), R_OK) != 0 ? std::string("cannot open: ") + std::strerror(errno)
                                                     : "not a TIFF file (nor a headerless .raw frame)";
        }
        case CTiffFile::eTagMissing:
            return "a required tag is missing (ImageWidth, ImageLength, BitsPerSample, or both TovInputType "
                   "and "
                   "PhotometricInterpretation)";
        case CTiffFile::eUnsupportedLayout:
            return "an RGB raster of another writer with a sample layout this library does not read";
        case CTiffFile::eCompressedData: {
            const std::string reason = CTiffFile::DescribeCompressedData(path);
            if (!reason.empty()) {
                return reason;
            }
            [[fallthrough]];
        }
        case CTiffFile::eReadDataFailed:
            return "the pixel data cannot be read";
        default:
            return "unexpected reader status " + std::to_string(status);
    }
}

Frame ReadFrame(const std::string& path) {
    const InputPath input(path, ".tif");
    Frame frame;
    unsigned char* buffer = nullptr;
    const int status = CTiffFile::Read(input.Path(), buffer, frame.width, frame.height, frame.bytesPerPixel,
                                       frame.format, frame.meta);
    std::unique_ptr<unsigned char[]> owned(buffer);
    if (status != CTiffFile::eSuccess || buffer == nullptr) {
        throw Failure("cannot read the frame " + path + ": " + FrameStatusText(path, status));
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
