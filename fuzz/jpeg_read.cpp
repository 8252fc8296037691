// Reads arbitrary bytes as a JPEG picture.
#include <TovCommon/JpegFile.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzTempFolder.h"

// Decodes the input once from a file, ignoring the status and the reported sizes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = WriteInput(data, size, "picture.jpg");
    unsigned char* buffer = nullptr;
    int bytes = 0;
    int width = 0;
    int height = 0;
    TovCommon::CJpegFile::Read(path, buffer, bytes, width, height);
    // The buffer must go back through free, not delete[]; if it is still null, this does nothing.
    std::free(buffer);
    return 0;
}
