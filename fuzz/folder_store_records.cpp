// Fuzzes the folder store's record reader and lookups with arbitrary table text.
#include <TovCommon/FileSystemStorage.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = boost::filesystem;
    const fs::path folder = fs::temp_directory_path() / fs::unique_path("tovcommon-fuzz-folder-%%%%-%%%%");
    fs::create_directories(folder);
    std::ofstream((folder / "General.txt").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    TovCommon::CFileSystemStorage store(folder.string(), "");
    store.Init();
    store.SelectTable("General", false);
    std::string key;
    std::string value;
    std::string first;
    // Each call consumes at least one line or ends the text, so size + 2 calls are always enough.
    for (size_t calls = 0; calls < size + 2 && store.GetNextRecord(key, value); ++calls) {
        if (first.empty()) {
            first = key;
        }
    }
    store.GetString(value, first);
    store.GetString(value, "missing");
    store.SetString("Added", "value");
    store.GetString(value, "Added");
    store.GetString(value, first);
    store.Commit();
    boost::system::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
