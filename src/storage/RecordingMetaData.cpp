// The recording metadata's four tables, read and written through any store.
#include <TovCommon/RecordingMetaData.h>

#include <cstdio>
#include <stdexcept>

namespace TovCommon {

namespace {

// Load finds the tables by the names Save used, so a changed name here makes Load refuse stores
// written before.
const char* const TABLE_GENERAL = "General";
const char* const TABLE_CALIBRATION = "Calibration";
const char* const TABLE_OPTICAL_DATA = "OpticalData";
const char* const TABLE_REGISTERS = "Registers";

// Selects the table, creating it first when it is missing.
bool SelectOrAddTable(IStorage& storage, const std::string& table) {
    // The second SelectTable is needed: the XML store's AddTable leaves the position at the new
    // element but not inside it, so values set right away would land beside the table, under the
    // root.
    return storage.SelectTable(table, false) ||
           (storage.AddTable(table) && storage.SelectTable(table, false));
}

}  // namespace

IPersistentData::~IPersistentData() = default;

std::string CRecordingMetaData::ResolutionToText(EResolution resolution) {
    switch (resolution) {
        case eBinning:
            return "Binning";
        case eFull:
            return "Full";
        case eAlternate:
            return "Alternate";
        default:
            return "VerticalBinning";
    }
}

// The match is case sensitive. Text that is empty or unknown, such as "full", gives
// eVerticalBinning without any sign of an error.
EResolution CRecordingMetaData::ResolutionFromText(const std::string& text) {
    if (text == "Binning") {
        return eBinning;
    }
    if (text == "Full") {
        return eFull;
    }
    if (text == "Alternate") {
        return eAlternate;
    }
    return eVerticalBinning;
}

// Reads in a fixed order and stops at the first failure, so false can leave the object partly
// updated: members already read hold the new values, a value that failed holds its default, and
// those after it keep what they had. GetValue reports an empty record as missing, so a store saved
// with an empty sensor name does not load.
bool CRecordingMetaData::Load(const std::shared_ptr<IStorage>& storage) {
    if (!storage) {
        return false;
    }
    IStorage& store = *storage;
    const std::string none;
    const unsigned int zero = 0;
    if (!store.SelectTable(TABLE_GENERAL, false) || !store.GetValue(mSensorID, "SensorID", none) ||
        !store.GetValue(mSensorName, "SensorName", none) || !store.GetValue(mDate, "Date", none) ||
        !store.GetValue(mTime, "Time", none) || !store.GetValue(mSWVersion, "SWVersion", none) ||
        !store.GetValue(mFPS, "FPS", zero)) {
        return false;
    }
    if (!store.SelectTable(TABLE_CALIBRATION, false)) {
        return false;
    }
    if (!store.GetValue(mRevision, "Revision", zero)) {
        // Resolution comes after Revision and will not be read now, so it gets the fallback
        // instead of keeping a value from an earlier load.
        mResolution = eVerticalBinning;
        return false;
    }
    std::string resolution;
    // The result is kept aside so that mResolution is assigned even when the record is missing;
    // the empty default then maps to eVerticalBinning.
    const bool hasResolution = store.GetValue(resolution, "Resolution", none);
    mResolution = ResolutionFromText(resolution);
    if (!hasResolution) {
        return false;
    }
    if (!store.SelectTable(TABLE_OPTICAL_DATA, false) || !store.GetValue(mDeviceData, "DeviceData", none)) {
        return false;
    }
    return store.SelectTable(TABLE_REGISTERS, false) && store.GetValue(mConfigIreg, "ConfigIreg", none);
}

bool CRecordingMetaData::Save(const std::shared_ptr<IStorage>& storage) {
    return Save(storage, std::time(nullptr));
}

// mDate and mTime are overwritten before the store is touched, so they change even when a later
// step fails; a null store returns before that.
bool CRecordingMetaData::Save(const std::shared_ptr<IStorage>& storage, std::time_t now) {
    if (!storage) {
        return false;
    }
    std::tm local{};
    // localtime_r returns null when the year does not fit its int field. That is thrown, while
    // store failures come back as false.
    if (localtime_r(&now, &local) == nullptr) {
        throw std::runtime_error("could not convert calendar time to local time");
    }
    char text[32];
    // tm_mon counts from 0 and tm_year from 1900, so 0 and 100 are written as 01 and 2000.
    std::snprintf(text, sizeof(text), "%02d/%02d/%04d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900);
    mDate = text;
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    mTime = text;

    IStorage& store = *storage;
    // Each step runs only when everything before it worked. A store that lacks a table and cannot add
    // it (a folder store without table files) or refuses a value is not committed: committing would
    // write a store without some of the values (a folder store: none of them) and call that a save.
    const bool stored = SelectOrAddTable(store, TABLE_GENERAL) && store.SetValue(mSensorID, "SensorID") &&
                        store.SetValue(mSensorName, "SensorName") && store.SetValue(mDate, "Date") &&
                        store.SetValue(mTime, "Time") && store.SetValue(mSWVersion, "SWVersion") &&
                        store.SetValue(mFPS, "FPS") && SelectOrAddTable(store, TABLE_CALIBRATION) &&
                        store.SetValue(mRevision, "Revision") &&
                        store.SetValue(ResolutionToText(mResolution), "Resolution") &&
                        SelectOrAddTable(store, TABLE_OPTICAL_DATA) &&
                        store.SetValue(mDeviceData, "DeviceData") &&
                        SelectOrAddTable(store, TABLE_REGISTERS) && store.SetValue(mConfigIreg, "ConfigIreg");
    return stored && store.Commit();
}

}  // namespace TovCommon
