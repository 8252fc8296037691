// Reads arbitrary bytes as a calibration folder's "MetaData.txt", with and without an expected sensor
// id, and as an older metadata file in a folder that has no "MetaData.txt".
#include <TovCommon/CalibrationTablesUtilities.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzTempFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using TovCommon::CCalibrationTablesUtilities;
    static const FuzzTempFolder temp{"current", "older"};
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::ofstream(temp.path / "current" / CCalibrationTablesUtilities::META_DATA_FILENAME, std::ios::binary)
        << text;
    std::ofstream(temp.path / "older" / "revision.txt", std::ios::binary) << text;

    std::string sensorId;
    unsigned long revision = 0;
    unsigned int ccd = 0;
    unsigned int pcd = 0;
    CCalibrationTablesUtilities::LoadMetaData(temp.path / "current", sensorId, revision, ccd, pcd);
    std::string expected = "S1";
    CCalibrationTablesUtilities::LoadMetaData(temp.path / "current", expected, revision, ccd, pcd);
    CCalibrationTablesUtilities::LoadMetaData(temp.path / "older", sensorId, revision, ccd, pcd);
    return 0;
}
