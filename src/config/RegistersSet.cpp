// CRegistersSet: the register set of a calibration folder, chosen by hardware type.
#include <TovCommon/IniFile.h>
#include <TovCommon/IregFile.h>
#include <TovCommon/RegistersSet.h>

#include <boost/filesystem/operations.hpp>

#include <sstream>

namespace TovCommon {

namespace {

// Calibrations from this version on carry their processor settings elsewhere; the comparison is
// textual on purpose, as the versions have always been compared.
const std::string FIRST_VERSION_WITHOUT_REGISTERS = "4.06";
// Load sets this before looking at any file, so it holds unless a script carries its own ShiftY
// line.
const unsigned DEFAULT_SHIFT_Y = 2;
const unsigned SAVED_IMAGE_FORMAT = 1;
const std::string HORIZONTAL_SIZE_KEY = "LeftSensorParameters.LeftDsrOutputHorizontalSize";
const std::string VERTICAL_SIZE_KEY = "LeftSensorParameters.LeftDsrOutputVerticalSize";

// The output is assigned only on success; on failure the caller's value stays as it was.
bool ReadSingleNumber(const CIniFile& ini, const std::string& key, unsigned& value) {
    unsigned int values[1] = {0};
    int count = 1;
    if (!ini.GetValue<unsigned int>(key, values, count)) {
        return false;
    }
    value = values[0];
    return true;
}

}  // namespace

const std::string CRegistersSet::IREG_FILE_NAME = "config.ireg";
const std::string CRegistersSet::ZELKOR_PARAMETERS_FILE_NAME = "zelkor_calibration_params.ini";

CRegistersSet::~CRegistersSet() = default;

// The caller owns the returned object and must check for null, which is the answer for each
// hardware type not listed.
CRegistersSet* CRegistersSet::CreateObject(CTiffFile::EHWType hwType) {
    switch (hwType) {
        case CTiffFile::eHWTypeSecondGenA:
        case CTiffFile::eHWTypeSecondGenB:
        case CTiffFile::eHWTypeSecondGenC:
            return new CRegistersSetZelkor();
        default:
            return nullptr;
    }
}

// Copies by concrete type, and the caller owns the copy. A new derived class needs its own branch
// here, otherwise cloning it yields null.
CRegistersSet* CRegistersSet::Clone() const {
    if (const auto* zelkor = dynamic_cast<const CRegistersSetZelkor*>(this)) {
        return new CRegistersSetZelkor(*zelkor);
    }
    return nullptr;
}

// A path that is not a regular file counts as success and leaves the records alone. Parse errors
// thrown by CIregFile::Read pass through to the caller.
int CRegistersSet::LoadRegisterSetFile(const boost::filesystem::path& file,
                                       std::vector<CRegisterData>& records) {
    boost::system::error_code error;
    if (!boost::filesystem::is_regular_file(boost::filesystem::status(file, error))) {
        return 0;
    }
    // Read requires these outputs, but only the records are kept.
    std::pair<unsigned, unsigned> videoSize;
    std::pair<unsigned, unsigned> depthSize;
    std::pair<unsigned, unsigned> webcamSize;
    unsigned imageFormat = 0;
    unsigned shiftY = 0;
    std::string configurator;
    const int status = CIregFile::Read(records, file.string(), videoSize, depthSize, webcamSize, imageFormat,
                                       shiftY, configurator, false, CIregFile::KEEP_LINE_GROUP);
    return status == 1 ? REGISTER_FILE_NOT_OPENED : 0;
}

// Gives one line per record with the same fields in the same order whatever its type, so two
// register sets can be compared as text.
std::string CRegistersSet::GetRegistersDataAsString() const {
    std::ostringstream text;
    for (const CRegisterData& record : mRegisters) {
        text << static_cast<int>(record.mRegisterType) << ' ' << record.mAddress << ' ' << record.mData << ' '
             << record.mGroup << ' ' << record.mMask << ' ' << record.mDataSize << ' '
             << (record.mLeftSensor ? 1 : 0) << ' ' << record.mI2cBus << ' ' << (record.mI2cWrite ? 1 : 0)
             << ' ' << record.mI2cSlaveAddress << ' ' << record.mAddressSize << '\n';
    }
    return text.str();
}

int CRegistersSet::Save(const boost::filesystem::path& folder) {
    const int status = CIregFile::Write(mRegisters, (folder / IREG_FILE_NAME).string(), mVideoSize,
                                        mDepthSize, SAVED_IMAGE_FORMAT, mShiftY, CIregFile::KEEP_LINE_GROUP);
    // A failed open and a failed commit both come back from Write as 1, so this one code covers
    // both.
    return status == 0 ? 0 : IREG_NOT_OPENED;
}

CRegistersSetZelkor::~CRegistersSetZelkor() = default;

bool CRegistersSetZelkor::ReadsFolder(const std::string& version) {
    // The empty text needs its own test because it would compare as less than any version. "4.05"
    // is accepted, while "4.06" and "4.1" are not.
    return !version.empty() && version.compare(FIRST_VERSION_WITHOUT_REGISTERS) < 0;
}

// Tries the parameter file first and falls back to the register script only if that file does not
// load. A version that ReadsFolder rejects returns 0 with only the shift set.
int CRegistersSetZelkor::Load(const boost::filesystem::path& folder, const std::string& version) {
    mShiftY = DEFAULT_SHIFT_Y;
    if (!ReadsFolder(version)) {
        return 0;
    }

    CIniFile parameters;
    if (parameters.Load((folder / ZELKOR_PARAMETERS_FILE_NAME).string())) {
        unsigned width = 0;
        if (!ReadSingleNumber(parameters, HORIZONTAL_SIZE_KEY, width)) {
            return PARAMETER_SIZE_INVALID;
        }
        // Video and depth take the same size. The width is stored before the height is looked up,
        // so it remains set even when a missing height makes Load fail.
        mVideoSize.first = width;
        mDepthSize.first = width;
        unsigned height = 0;
        if (!ReadSingleNumber(parameters, VERTICAL_SIZE_KEY, height)) {
            return PARAMETER_SIZE_INVALID;
        }
        mVideoSize.second = height;
        mDepthSize.second = height;
        // Returning here means the script is not read, so mRegisters gains nothing from a folder
        // whose parameter file loads.
        return 0;
    }

    // Image format and configurator are read and dropped; Save writes a fixed image format
    // instead.
    unsigned imageFormat = 0;
    std::string configurator;
    const int status =
        CIregFile::Read(mRegisters, (folder / IREG_FILE_NAME).string(), mVideoSize, mDepthSize, mWebcamSize,
                        imageFormat, mShiftY, configurator, false, CIregFile::KEEP_LINE_GROUP);
    return status == 1 ? IREG_NOT_OPENED : 0;
}

}  // namespace TovCommon
