// Reads arbitrary bytes as a PNG picture.
#include <TovCommon/PngFile.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzTempFolder.h"

// Decodes the input once from a file and drops the picture.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = WriteInput(data, size, "picture.png");
    unsigned char* buffer = nullptr;
    unsigned int width = 0;
    unsigned int height = 0;
    if (TovCommon::CPngFile::Read(path, buffer, width, height) == 0) {
        // Released with delete[], and only after a zero status; on failure the pointer is not
        // touched.
        delete[] buffer;
    }
    return 0;
}
