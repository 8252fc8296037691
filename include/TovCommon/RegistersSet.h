// Register sets: the register operations, output sizes and vertical shift that go with a calibration
// folder, chosen by hardware type and loaded from the folder's processor parameter file or
// "config.ireg".
#pragma once

#include <TovCommon/Export.h>
#include <TovCommon/TiffFile.h>

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TovCommon {

class TOVCOMMON_API CRegistersSet {
public:
    enum RegisterType : int32_t {
        eReg = 0,   // write to a processor register, optionally masked
        eSen = 1,   // write to a register of the left or right image sensor
        eWait = 2,  // pause between operations
        eI2c = 3,   // raw I2C read or write transaction
    };

    // One register operation of a register script. The defaults are what a record holds before a
    // script line fills it in.
    class TOVCOMMON_API CRegisterData {
    public:
        RegisterType mRegisterType = eReg;
        uint32_t mAddress = 0;
        uint32_t mData = 0;  // value to write, or the time of a wait
        uint32_t mGroup = 1;
        uint32_t mMask = 0xFFFFFFFF;  // 0xFFFFFFFF: the whole register
        uint32_t mDataSize = 0;       // length token of SEN and I2C lines, carried as read
        bool mLeftSensor = true;
        uint32_t mI2cBus = 0;
        bool mI2cWrite = false;
        uint32_t mI2cSlaveAddress = 0;
        uint32_t mAddressSize = 0;  // I2C address length token, carried as read
    };

    // Result codes besides 0 (success, or nothing to load).
    static constexpr int IREG_NOT_OPENED = 202;         // "config.ireg" could not be opened or written
    static constexpr int PARAMETER_SIZE_INVALID = 203;  // a size in the processor parameter file
    static constexpr int REGISTER_FILE_NOT_OPENED = 208;

    // Name of the register script in a calibration folder.
    static const std::string IREG_FILE_NAME;  // "config.ireg"
    // Name of the second-generation processor's parameter file in a calibration folder.
    static const std::string ZELKOR_PARAMETERS_FILE_NAME;  // "zelkor_calibration_params.ini"

    virtual ~CRegistersSet();

    // Fills the set from a calibration folder whose calibration has the given version text. Appends
    // to mRegisters, so call it once on a fresh object. Lets the number errors of CIregFile::Read
    // (std::invalid_argument, std::out_of_range) pass.
    virtual int Load(const boost::filesystem::path& folder, const std::string& version) = 0;

    // A new, empty set for the second-generation hardware types 5, 6 and 7; null for any other.
    // The caller deletes it.
    static CRegistersSet* CreateObject(CTiffFile::EHWType hwType);
    // A deep copy when this is a CRegistersSetZelkor, else null. The caller deletes it.
    CRegistersSet* Clone() const;
    // Appends the records of one register script to records. 0 also when the path is not a regular
    // file (nothing read); REGISTER_FILE_NOT_OPENED when it cannot be opened. Lets the number errors
    // of CIregFile::Read pass.
    static int LoadRegisterSetFile(const boost::filesystem::path& file, std::vector<CRegisterData>& records);
    // One line per record: its eleven fields in declaration order, decimal, flags as 0 or 1,
    // separated by one blank. Empty for no records.
    std::string GetRegistersDataAsString() const;
    // Writes the records, video and depth sizes (image format 1) and shift as folder/"config.ireg".
    // 0, or IREG_NOT_OPENED when the file could not be written (an older file then stays as it was; see
    // CIregFile::Write). The webcam size is not saved.
    int Save(const boost::filesystem::path& folder);

    std::pair<unsigned, unsigned> mWebcamSize{0, 0};
    std::pair<unsigned, unsigned> mDepthSize{0, 0};
    std::pair<unsigned, unsigned> mVideoSize{0, 0};
    std::vector<CRegisterData> mRegisters;
    uint32_t mShiftY = 0;

protected:
    CRegistersSet() = default;
    CRegistersSet(const CRegistersSet&) = default;
    CRegistersSet& operator=(const CRegistersSet&) = default;
};

// The register set of the second-generation processor.
class TOVCOMMON_API CRegistersSetZelkor : public CRegistersSet {
public:
    CRegistersSetZelkor() = default;
    CRegistersSetZelkor(const CRegistersSetZelkor&) = default;
    CRegistersSetZelkor& operator=(const CRegistersSetZelkor&) = default;
    ~CRegistersSetZelkor() override;

    // Sets mShiftY to 2, then: with a version that sorts at or after "4.06" as text, or an empty one,
    // loads nothing and returns 0. Otherwise, when folder/"zelkor_calibration_params.ini" loads, takes
    // the video and depth size from its "LeftSensorParameters.LeftDsrOutputHorizontalSize" and
    // "...VerticalSize" (PARAMETER_SIZE_INVALID when one is missing or not a single number; the width
    // may already be stored then). Without that file, reads folder/"config.ireg" (records, video,
    // depth and webcam sizes, shift); IREG_NOT_OPENED when it cannot be opened.
    int Load(const boost::filesystem::path& folder, const std::string& version) override;

    // True when Load reads the calibration folder for this version text: it is not empty and sorts
    // before "4.06" character by character ("4.05" and "10.0" do; "4.06", "4.10" and "" do not).
    static bool ReadsFolder(const std::string& version);
};

}  // namespace TovCommon
