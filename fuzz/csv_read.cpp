// Reads arbitrary bytes as a CSV file, plain and with trimmed fields.
#include <TovCommon/CsvFile.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct TempFolder {
    const boost::filesystem::path path = boost::filesystem::temp_directory_path() /
                                         boost::filesystem::unique_path("tovcommon-fuzz-%%%%-%%%%-%%%%");
    TempFolder() { boost::filesystem::create_directories(path); }
    ~TempFolder() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TempFolder temp;
    const std::string input = (temp.path / "input.csv").string();
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    std::vector<std::vector<std::string>> rows;
    std::string revision;
    TovCommon::CCsvFile::Read(input, rows, revision);
    TovCommon::CCsvFile::ReadWithoutSpaces(input, rows, revision);
    return 0;
}
