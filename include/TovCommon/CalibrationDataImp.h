// The calibration a device holds: loads itself from a calibration folder ("SystemParameters.yml"),
// fills gaps from another calibration, saves itself back, and moves its sensor records from the default
// indices to a device's indices.
#pragma once

#include <TovCommon/CalibrationData.h>
#include <TovCommon/Export.h>
#include <TovCommon/TiffFile.h>

#include <boost/filesystem/path.hpp>

#include <string>
#include <utility>

namespace TovCommon {

class TOVCOMMON_API CCalibrationDataImp : public CCalibrationData {
public:
    // Name of the calibration document inside a calibration folder.
    static const std::string OPTICAL_DATA_FILE_NAME;

    // Result codes of the loading and saving functions.
    static constexpr int OK = 0;
    static constexpr int NO_DOCUMENT = 1;     // the folder has no document (or its status is unknown)
    static constexpr int CANNOT_OPEN = 101;   // the document cannot be opened for reading
    static constexpr int REJECTED = 207;      // CCalibrationData2Yaml::Load returned false
    static constexpr int WRITE_FAILED = 211;  // writing the document failed

    CCalibrationDataImp() = default;

    // Loads folder/"SystemParameters.yml" (see LoadFromYaml); returns 0, 1, 101 or 207. On 0 and with
    // defaults given, every sensor record of the defaults whose index no baseline of the defaults names
    // replaces or adds the loaded record of that index, and the defaults' whole IMU replaces the loaded
    // one when its accelerometer (intrinsic or temperature) block or its transform is valid. hwType is
    // accepted and not used. Parse and conversion errors pass (see CCalibrationData2Yaml::LoadYaml).
    int Load(const boost::filesystem::path& folder, CTiffFile::EHWType hwType,
             const CCalibrationData* defaults, bool lenient);

    // Loads the document at path into the CCalibrationData part (reset first); 0, 101 (unchanged) or 207
    // (holds what was read before the reader stopped). Parse and conversion errors pass, and so does the
    // YAML::ParserException of a document larger than CYamlUtilities::MAX_FILE_SIZE (left unread).
    int LoadFromYaml(const boost::filesystem::path& path, bool lenient);

    // Writes folder/"SystemParameters.yml", replacing an older one in one step (a crash or a failed write
    // leaves the old document; the folder is not created); 0, or 211 when it cannot be written
    // completely or the path is a symbolic link.
    int Save(const boost::filesystem::path& folder) const;

    // When mUpdateSensorsIdPending is set: clears it and rebuilds mSensors from the default indices:
    // IR right/left (0, 1) to irIds when irIds.first is not -1, FE right (3) to feIds.first and FE left
    // (4) to feIds.second when not -1, RGB (2) to rgbId when not -1; a later mapping to the same index
    // wins, unmapped records are dropped, a missing default record maps as a default record. Then the
    // first baseline (ascending key) naming index 0 is re-keyed to irIds. -1 means "no such sensor".
    void UpdateSensorsID(const std::pair<int, int>& irIds, const std::pair<int, int>& feIds, int rgbId);

    // Set by the owner when the loaded data still uses the default indices; survives loads.
    bool mUpdateSensorsIdPending = false;
};

}  // namespace TovCommon
