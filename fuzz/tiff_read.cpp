// Reads arbitrary bytes as a recorded TIFF frame: Read with a buffer it allocates, then ReadData into a
// caller's buffer of exactly the size ReadHeader reported (sanitizers catch any write past it), the
// mapped read with every mapped pixel touched (a mapping past the file's end would raise SIGBUS), and
// the same bytes once more as a headerless ".raw" frame.
#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FuzzTempFolder.h"

namespace {

using TovCommon::CTiffFile;

void ReadFrame(const std::string& path) {
    unsigned char* allocated = nullptr;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int bytesPerPixel = 0;
    CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
    CTiffFile::CMetaData meta;
    CTiffFile::Read(path, allocated, width, height, bytesPerPixel, format, meta);
    std::unique_ptr<unsigned char[]> owned(allocated);

    if (CTiffFile::ReadHeader(path, width, height, bytesPerPixel, format, meta) == 0 &&
        format != CTiffFile::eDeprecatedRaw) {
        const uint64_t bytes = uint64_t(width) * height * bytesPerPixel;
        if (bytes > 0 && bytes <= (uint64_t(1) << 24)) {
            std::vector<unsigned char> exact(static_cast<size_t>(bytes));
            unsigned char* buffer = exact.data();
            CTiffFile::ReadData(path, buffer, width, height, bytesPerPixel);
        }
    }

    CTiffFile::CMappedPixels mapped;
    CTiffFile::ReadHeaderMapped(path, width, height, bytesPerPixel, format, meta, mapped);
    if (mapped.IsMapped()) {
        const uint64_t bytes = uint64_t(width) * height * bytesPerPixel;
        unsigned char sum = 0;
        for (uint64_t i = 0; i < bytes; ++i) {
            sum = static_cast<unsigned char>(sum + mapped.Data()[i]);
        }
        volatile unsigned char sink = sum;
        static_cast<void>(sink);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzTempFolder temp;
    for (const char* name : {"frame.tif", "frame.raw"}) {
        const std::string path = (temp.path / name).string();
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        ReadFrame(path);
    }
    return 0;
}
