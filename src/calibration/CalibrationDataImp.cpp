// CCalibrationDataImp: loading, saving and completing the calibration a device holds.
#include <TovCommon/CalibrationData2Yaml.h>
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/YamlUtilities.h>

#include <boost/filesystem/operations.hpp>

#include <set>
#include <sstream>

#include "platform/AtomicFile.h"

namespace TovCommon {

// Keeps one device's calibration in a single YAML document inside a folder and reports the outcome
// as result codes. Loading checks that the document exists, parses it into this object, and then
// lays the caller's defaults over the result. Saving writes the object's own state back under the
// same file name. Records may first sit under default sensor indices, and a later one-time step
// moves them to the ids the device reports.
const std::string CCalibrationDataImp::OPTICAL_DATA_FILE_NAME = "SystemParameters.yml";

namespace {

// Replaces whole records, never single fields. If the defaults hold sensors 1, 2 and 3 and a
// baseline (1, 2), sensor 3 is overwritten or added, while 1 and 2 stay as loaded.
void MergeDefaults(CCalibrationData& target, const CCalibrationData& defaults) {
    // Sensors that a baseline of the defaults names keep the loaded records.
    std::set<int32_t> paired;
    for (const auto& baseline : defaults.mBaselines) {
        paired.insert(baseline.first.first);
        paired.insert(baseline.first.second);
    }
    for (const auto& sensor : defaults.mSensors) {
        if (paired.count(sensor.first) == 0) {
            target.mSensors[sensor.first] = sensor.second;
        }
    }
    const CCalibrationData::CImuData& imu = defaults.mImu;
    // One valid part is enough to replace the whole IMU block, including parts the defaults do not
    // mark valid.
    if (imu.mAccelerometer.mValid || imu.mAccelerometerTemperature.mValid || imu.mExtrinsicValid) {
        target.mImu = imu;
    }
}

}  // namespace

int CCalibrationDataImp::Load(const boost::filesystem::path& folder, CTiffFile::EHWType /*hwType*/,
                              const CCalibrationData* defaults, bool lenient) {
    const boost::filesystem::path document = folder / OPTICAL_DATA_FILE_NAME;
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(document, error);
    if (error || !boost::filesystem::exists(status)) {
        return NO_DOCUMENT;
    }
    const int result = LoadFromYaml(document, lenient);
    if (result != OK) {
        return result;
    }
    // Merging waits for a successful parse, so defaults never cover up a rejected document. Null
    // means no defaults.
    if (defaults != nullptr) {
        MergeDefaults(*this, *defaults);
    }
    return OK;
}

int CCalibrationDataImp::LoadFromYaml(const boost::filesystem::path& path, bool lenient) {
    std::string text;
    try {
        text = CYamlUtilities::ReadFile(path.string());
    } catch (const YAML::BadFile&) {
        return CANNOT_OPEN;
    }
    std::istringstream input(text);
    return CCalibrationData2Yaml::Load(*this, input, lenient) ? OK : REJECTED;
}

int CCalibrationDataImp::Save(const boost::filesystem::path& folder) const {
    // The document is replaced in one step: a crash or a full disk leaves the old one in place.
    CAtomicOutputStream output((folder / OPTICAL_DATA_FILE_NAME).string());
    if (!output.Open() || !CCalibrationData2Yaml::Save(*this, output)) {
        return WRITE_FAILED;
    }
    return output.Commit() ? OK : WRITE_FAILED;
}

void CCalibrationDataImp::UpdateSensorsID(const std::pair<int, int>& irIds, const std::pair<int, int>& feIds,
                                          int rgbId) {
    // Runs once per pending request. After the first pass the records no longer sit under the
    // default indices, so a second pass would look them up in the wrong place.
    if (!mUpdateSensorsIdPending) {
        return;
    }
    mUpdateSensorsIdPending = false;

    const auto recordOf = [this](int defaultIndex) {
        const auto found = mSensors.find(defaultIndex);
        return found != mSensors.end() ? found->second : COneSensorData();
    };
    // Built apart from mSensors because a device id may equal another camera's default index, and
    // writing in place could overwrite a record not yet read.
    std::map<int32_t, COneSensorData> sensors;
    if (irIds.first != -1) {
        sensors[irIds.first] = recordOf(DEFAULT_IR_RIGHT);
        sensors[irIds.second] = recordOf(DEFAULT_IR_LEFT);
    }
    if (feIds.first != -1) {
        sensors[feIds.first] = recordOf(DEFAULT_FE_RIGHT);
    }
    if (feIds.second != -1) {
        sensors[feIds.second] = recordOf(DEFAULT_FE_LEFT);
    }
    if (rgbId != -1) {
        sensors[rgbId] = recordOf(DEFAULT_RGB);
    }
    mSensors = std::move(sensors);

    for (auto baseline = mBaselines.begin(); baseline != mBaselines.end(); ++baseline) {
        if (baseline->first.first == DEFAULT_IR_RIGHT || baseline->first.second == DEFAULT_IR_RIGHT) {
            // The value is copied first because erase invalidates the iterator. The break below is
            // needed for the same reason.
            const double value = baseline->second;
            mBaselines.erase(baseline);
            mBaselines[std::make_pair(irIds.first, irIds.second)] = value;
            break;
        }
    }
}

}  // namespace TovCommon
