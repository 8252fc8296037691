// Scratch space for fuzz targets whose reader takes a file name rather than bytes.
#pragma once

#include <boost/filesystem.hpp>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>

// A fresh folder (with the given sub-folders) that lives as long as the object; a target keeps one
// as a function-local static, so it is made once per process and removed at exit.
struct FuzzTempFolder {
    const boost::filesystem::path path = boost::filesystem::temp_directory_path() /
                                         boost::filesystem::unique_path("tovcommon-fuzz-%%%%-%%%%-%%%%");

    explicit FuzzTempFolder(std::initializer_list<const char*> subfolders = {}) {
        boost::filesystem::create_directories(path);
        for (const char* subfolder : subfolders) {
            boost::filesystem::create_directories(path / subfolder);
        }
    }
    ~FuzzTempFolder() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path, ignored);
    }
    FuzzTempFolder(const FuzzTempFolder&) = delete;
    FuzzTempFolder& operator=(const FuzzTempFolder&) = delete;
};

// Writes the input over the file `name` in the process's scratch folder and returns its path.
inline std::string WriteInput(const uint8_t* data, size_t size, const char* name) {
    static const FuzzTempFolder temp;
    const std::string path = (temp.path / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}
