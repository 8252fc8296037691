// Fuzzes the XML store's loading and lookups with arbitrary document bytes; a document that loads must
// also load again after a commit.
#include <TovCommon/XmlStorage.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <cstdlib>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = boost::filesystem;
    const fs::path folder = fs::temp_directory_path() / fs::unique_path("tovcommon-fuzz-xml-%%%%-%%%%");
    fs::create_directories(folder);
    const std::string name = "tovcommon_fuzz_store";
    std::ofstream(((folder / name).string() + ".xml"), std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    TovCommon::CXmlStorage store(folder.string(), name);
    const bool loaded = store.Init();
    std::string value;
    for (const char* table : {"General", "Calibration", "a"}) {
        if (store.SelectTable(table, false)) {
            store.GetString(value, "FPS");
            store.GetString(value, "a");
            store.SelectTable("b", true);
            store.SetString("Key with blanks", "<&>\"'");
        }
    }
    store.SelectTableInsertion("a", "b", false);
    store.AddTable("Added");
    if (loaded && store.Commit() && !TovCommon::CXmlStorage(folder.string(), name).Init()) {
        std::abort();  // the store wrote a document it cannot load again
    }
    boost::system::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
