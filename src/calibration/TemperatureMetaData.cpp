// CTemperatureMetaData: the temperature record of a temperature calibration in its small INI file.
#include <TovCommon/TemperatureMetaData.h>

#include <boost/filesystem.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace TovCommon {

namespace {

// Zero is the only success. GetIntVal reports text that is not an integer as RESULT_NO_FIELD too,
// the same as an absent field.
constexpr int RESULT_OK = 0;
constexpr int RESULT_NO_INI_FILE = 1;
constexpr int RESULT_INI_FAILED = 2;
constexpr int RESULT_BAD_VALUE = 3;
constexpr int RESULT_FILE_SYSTEM = 4;
constexpr int RESULT_NO_FIELD = 5;

// Write stores these fields and Read demands each of them. The folder is left out because Read
// takes it from its argument.
const CTemperatureMetaData::EDataFields WRITTEN_FIELDS[] = {CTemperatureMetaData::eName,
                                                            CTemperatureMetaData::eActualTemperature,
                                                            CTemperatureMetaData::eRequiredTemperature};

// The first regular ".ini" file the listing yields; entries whose status cannot be read are passed
// over. The listing itself throws when the folder cannot be read.
fs::path FindIniFile(const fs::path& folder) {
    // The order of a directory listing is unspecified, so with several matching files the choice
    // is not predictable. The extension is compared case-sensitively: ".INI" does not match.
    for (fs::directory_iterator entry(folder), end; entry != end; ++entry) {
        boost::system::error_code error;
        const fs::file_status status = entry->status(error);
        if (!error && fs::is_regular_file(status) &&
            entry->path().extension().string() == CTemperatureMetaData::mMetaDataFileExtension) {
            return entry->path();
        }
    }
    return {};
}

}  // namespace

// These texts are the keys in the file, for writing and reading alike; changing one makes existing
// files unreadable to Read.
const std::map<CTemperatureMetaData::EDataFields, std::string> CTemperatureMetaData::mNamesMap = {
    {eName, "Name"},
    {eActualTemperature, "Average Temperature (Actual)"},
    {eRequiredTemperature, "Average Temperature (Required)"},
};

const std::string CTemperatureMetaData::mMetaDataFileExtension = ".ini";

CTemperatureMetaData::CTemperatureMetaData() = default;

CTemperatureMetaData::CTemperatureMetaData(const std::string& name, int actualTemperature,
                                           int requiredTemperature) {
    // The folder is not set here; a record gets one through Read.
    mData[eName] = name;
    mData[eActualTemperature] = boost::lexical_cast<std::string>(actualTemperature);
    mData[eRequiredTemperature] = boost::lexical_cast<std::string>(requiredTemperature);
}

// When the field is absent, value keeps what it held.
int CTemperatureMetaData::GetStringVal(EDataFields field, std::string& value) const {
    const auto found = mData.find(field);
    if (found == mData.end()) {
        return RESULT_NO_FIELD;
    }
    value = found->second;
    return RESULT_OK;
}

int CTemperatureMetaData::GetIntVal(EDataFields field, int& value) const {
    std::string text;
    if (GetStringVal(field, text) != RESULT_OK || text.empty()) {
        return RESULT_NO_FIELD;
    }
    // The whole text must be an integer: "23" converts, "23.5" and "23 C" do not.
    return boost::conversion::try_lexical_convert(text, value) ? RESULT_OK : RESULT_NO_FIELD;
}

int CTemperatureMetaData::Write(const std::string& path) const {
    // The tree is complete before the file is opened, so a missing field leaves no file behind.
    pt::ptree tree;
    try {
        for (const EDataFields field : WRITTEN_FIELDS) {
            // With a zero character as separator the name is one key rather than a dotted path,
            // which puts it at the top level where Read looks it up. A field missing from mData
            // makes at() throw std::out_of_range, which passes through to the caller.
            tree.put(pt::ptree::path_type(mNamesMap.at(field), '\0'), mData.at(field));
        }
    } catch (const pt::ptree_bad_data&) {
        return RESULT_BAD_VALUE;
    }
    // Rendered in memory first, so that a tree the writer rejects leaves the old file as it was.
    std::ostringstream text;
    // ini_parser_error derives from ptree_error, so it has to be caught first to get its own code.
    try {
        pt::write_ini(text, tree);
    } catch (const pt::ini_parser_error&) {
        return RESULT_INI_FAILED;
    } catch (const pt::ptree_error&) {
        return RESULT_BAD_VALUE;
    }
    return ReplaceFileContents(path, text.str()) ? RESULT_OK : RESULT_INI_FAILED;
}

int CTemperatureMetaData::Read(const boost::filesystem::path& folder) {
    // An unreadable folder throws out of Read instead of giving a result code; GetAllMetaFiles
    // relies on this and catches it.
    const fs::path iniFile = FindIniFile(folder);
    if (iniFile.empty()) {
        return RESULT_NO_INI_FILE;
    }
    std::string text;
    if (ReadTextFile(iniFile.string(), SMALL_TEXT_FILE_LIMITS, text) != ETextFileStatus::eOk) {
        return RESULT_INI_FAILED;
    }
    pt::ptree tree;
    try {
        std::istringstream stream(text);
        // Malformed lines and duplicate keys make the parser throw, so both end here as
        // RESULT_INI_FAILED.
        pt::read_ini(stream, tree);
    } catch (const pt::ptree_error&) {
        return RESULT_INI_FAILED;
    }
    // Fields are stored as they are found, so a failure at a later one leaves the earlier ones
    // already replaced. Values are kept as text; whether a temperature is a number shows only in
    // GetIntVal.
    for (const EDataFields field : WRITTEN_FIELDS) {
        const auto found = tree.find(mNamesMap.at(field));
        if (found == tree.not_found()) {
            return RESULT_INI_FAILED;
        }
        mData[field] = found->second.data();
    }
    // Set last, so the folder changes only when the whole record was read.
    mData[eFolder] = folder.string();
    return RESULT_OK;
}

// Looks at the direct subfolders of root and keys each record by its actual temperature.
// Subfolders without a usable record are skipped without an error.
int CTemperatureMetaData::GetAllMetaFiles(const std::string& root, std::map<int, CTemperatureMetaData>& out) {
    out.clear();
    try {
        CTemperatureMetaData scratch;
        for (fs::directory_iterator entry(root), end; entry != end; ++entry) {
            boost::system::error_code error;
            const fs::file_status status = entry->status(error);
            if (error || !fs::is_directory(status)) {
                continue;
            }
            int actual = 0;
            // One scratch record serves all folders. Fields left by a failed Read do no harm,
            // because a successful one overwrites all the written fields and the folder.
            if (scratch.Read(entry->path()) == RESULT_OK &&
                scratch.GetIntVal(eActualTemperature, actual) == RESULT_OK) {
                // Of two folders with the same actual temperature, the one listed later replaces
                // the earlier.
                out[actual] = std::move(scratch);
                // A moved-from map is valid but its contents are unspecified; clearing it gives
                // the next Read a known start.
                scratch.mData.clear();
            }
        }
    } catch (const fs::filesystem_error&) {
        // Raised for root or for a subfolder that cannot be listed. The search stops there, and
        // out keeps the records found so far.
        return RESULT_FILE_SYSTEM;
    }
    return RESULT_OK;
}

}  // namespace TovCommon
