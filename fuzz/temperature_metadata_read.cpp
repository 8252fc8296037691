// Reads arbitrary bytes as the temperature record of a calibration folder; a record that reads must
// write and read back unchanged.
#include <TovCommon/TemperatureMetaData.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

struct TempFolder {
    const boost::filesystem::path path = boost::filesystem::temp_directory_path() /
                                         boost::filesystem::unique_path("tovcommon-fuzz-%%%%-%%%%-%%%%");
    TempFolder() {
        boost::filesystem::create_directories(path / "root" / "input");
        boost::filesystem::create_directories(path / "again");
    }
    ~TempFolder() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using TovCommon::CTemperatureMetaData;
    static const TempFolder temp;
    std::ofstream(temp.path / "root" / "input" / "temperature_meta_data.ini", std::ios::binary)
        << std::string(reinterpret_cast<const char*>(data), size);

    CTemperatureMetaData record;
    if (record.Read(temp.path / "root" / "input") == 0) {
        int actual = 0;
        record.GetIntVal(CTemperatureMetaData::eActualTemperature, actual);
        if (record.Write((temp.path / "again" / "t.ini").string()) != 0) {
            std::abort();
        }
        CTemperatureMetaData again;
        if (again.Read(temp.path / "again") != 0) {
            std::abort();
        }
        for (const auto& field : CTemperatureMetaData::mNamesMap) {
            std::string first;
            std::string second;
            if (record.GetStringVal(field.first, first) != 0 ||
                again.GetStringVal(field.first, second) != 0 || first != second) {
                std::abort();
            }
        }
    }
    std::map<int, CTemperatureMetaData> all;
    CTemperatureMetaData::GetAllMetaFiles((temp.path / "root").string(), all);
    return 0;
}
