// Reads arbitrary bytes as a CIIF text image, into a buffer it allocates and into one of exactly the
// size the header announces (sanitizers catch any write past either).
#include <TovCommon/CiifFile.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FuzzTempFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using TovCommon::CCiifFile;
    const std::string path = WriteInput(data, size, "image.ciif");
    CCiifFile::CMetaData meta(0, 0, 0, 0, CCiifFile::eCiifRAW8, CCiifFile::eLineDirectionOther,
                              CCiifFile::eDataFormatDefault, "", 0);
    unsigned char* allocated = nullptr;
    CCiifFile::Read(path, meta, allocated, nullptr);
    std::unique_ptr<unsigned char[]> owned(allocated);

    const uint64_t bytes = uint64_t(meta.BytesPerPixel) * uint32_t(meta.Width) * uint32_t(meta.Height) *
                           uint32_t(meta.NumFrames);
    if (allocated != nullptr && bytes > 0 && bytes <= (uint64_t(1) << 24)) {
        std::vector<unsigned char> exact(static_cast<size_t>(bytes));
        unsigned char* buffer = exact.data();
        CCiifFile::Read(path, meta, buffer, nullptr);
    }
    return 0;
}
