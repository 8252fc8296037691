// The metadata of a recording (CRecordingMetaData) and the interface of objects that persist
// themselves through a store (IPersistentData).
#pragma once

#include <TovCommon/Export.h>
#include <TovCommon/Storage.h>
#include <TovCommon/TiffFile.h>

#include <ctime>
#include <memory>
#include <string>

namespace TovCommon {

class TOVCOMMON_API IPersistentData {
public:
    // Reads the object from an initialised store; true when every value was found.
    virtual bool Load(const std::shared_ptr<IStorage>& storage) = 0;
    // Writes the object to an initialised store and commits it; true when it was written and committed.
    virtual bool Save(const std::shared_ptr<IStorage>& storage) = 0;
    // Declared after Load and Save so that they keep the first two slots.
    virtual ~IPersistentData();
};

// Four tables, each value under its own key:
//   "General":     SensorID, SensorName, Date (DD/MM/YYYY), Time (HH:MM:SS), SWVersion, FPS
//   "Calibration": Revision, Resolution ("Binning", "Full", "Alternate" or "VerticalBinning")
//   "OpticalData": DeviceData
//   "Registers":   ConfigIreg (register script text, stored as it is)
class TOVCOMMON_API CRecordingMetaData : public IPersistentData {
public:
    // Selects each table from the top of the store and reads its values in the order above; the first
    // missing table or value (an empty text counts as missing) ends Load with false, leaving the
    // members read so far set and the failed one at its default (empty or 0). A missing Revision sets
    // mResolution to eVerticalBinning; an unknown Resolution text reads as eVerticalBinning. false
    // for a null store.
    bool Load(const std::shared_ptr<IStorage>& storage) override;
    // Save(storage, time(nullptr)).
    bool Save(const std::shared_ptr<IStorage>& storage) override;
    // Sets mDate and mTime from now in local time (std::runtime_error "could not convert calendar time
    // to local time" when that fails), then selects each table, creating it with AddTable when it is
    // missing, writes its values and commits the store; the result of Commit. The first failing
    // selection, creation or write stops there and returns false without committing, so the store's
    // file stays as it was: a folder store, which cannot add tables, takes the metadata only when its
    // folder holds the four table files (.txt or .csv). false for a null store.
    bool Save(const std::shared_ptr<IStorage>& storage, std::time_t now);

    // The stored texts of the resolution modes, and back.
    static std::string ResolutionToText(EResolution resolution);
    static EResolution ResolutionFromText(const std::string& text);

    std::string mSensorID;
    std::string mSensorName;
    std::string mDate;
    std::string mTime;
    std::string mSWVersion;
    unsigned int mFPS = 0;
    unsigned int mRevision = 0;
    EResolution mResolution = eResolutionUnknown;
    // Frame size of the recording, for the caller's convenience; neither stored nor loaded.
    unsigned int mFrameWidth = 0;
    unsigned int mFrameHeight = 0;
    std::string mDeviceData;
    std::string mConfigIreg;
};

}  // namespace TovCommon
