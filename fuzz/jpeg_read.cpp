// Reads arbitrary bytes as a JPEG picture.
#include <TovCommon/JpegFile.h>

#include <cstdlib>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <fstream>
#include <string>

namespace {

// One folder per process, removed at exit; each input overwrites the same file in it.
struct TempFolder {
    const boost::filesystem::path path = boost::filesystem::temp_directory_path() /
                                         boost::filesystem::unique_path("tovcommon-fuzz-%%%%-%%%%-%%%%");
    TempFolder() { boost::filesystem::create_directories(path); }
    ~TempFolder() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path, ignored);
    }
};

std::string WriteInput(const uint8_t* data, size_t size, const char* name) {
    static const TempFolder temp;
    const std::string path = (temp.path / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = WriteInput(data, size, "picture.jpg");
    unsigned char* buffer = nullptr;
    int bytes = 0;
    int width = 0;
    int height = 0;
    TovCommon::CJpegFile::Read(path, buffer, bytes, width, height);
    std::free(buffer);
    return 0;
}
