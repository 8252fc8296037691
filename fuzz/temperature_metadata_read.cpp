// Reads arbitrary bytes as the temperature record of a calibration folder; a record that reads must
// write and read back unchanged.
#include <TovCommon/TemperatureMetaData.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "FuzzTempFolder.h"

// Places the input where a calibration folder keeps its record, and checks the round trip only if
// that record reads. The folder scan at the end runs in either case.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using TovCommon::CTemperatureMetaData;
    // The copy's folder lies beside root, not in it, so the scan of root does not meet the written
    // copy.
    static const FuzzTempFolder temp{"root/input", "again"};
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
            // A field that cannot be fetched from either record fails the run just as a differing
            // text does, so every name in mNamesMap must be available after a successful read.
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
