// The temperature record of one temperature calibration: its name and its actual and required average
// temperatures, kept as a small INI file in the calibration's folder.
#pragma once

#include <TovCommon/Export.h>

#include <boost/filesystem/path.hpp>

#include <map>
#include <string>

namespace TovCommon {

class TOVCOMMON_API CTemperatureMetaData {
public:
    enum EDataFields {
        eName = 0,
        eActualTemperature = 1,
        eRequiredTemperature = 2,
        eFolder = 3,  // set by Read only, never written
    };

    // INI keys of eName, eActualTemperature and eRequiredTemperature.
    static const std::map<EDataFields, std::string> mNamesMap;
    // ".ini": the extension Read looks for.
    static const std::string mMetaDataFileExtension;

    // An empty record: every field absent.
    CTemperatureMetaData();
    // A record with the name and the two temperatures as decimal text.
    CTemperatureMetaData(const std::string& name, int actualTemperature, int requiredTemperature);

    // Copies the field's text to value: 0, or 5 when the field is absent (value unchanged).
    int GetStringVal(EDataFields field, std::string& value) const;
    // Converts the field's text (optional sign, decimal digits only, within int): 0, or 5 when the field
    // is absent, empty or not such a number.
    int GetIntVal(EDataFields field, int& value) const;

    // Writes the three keys at top level of an INI file at path, created or replaced in one step: 0, 2
    // when the file cannot be written completely or is a symbolic link (an older file then stays as it
    // was), 3 when the property tree rejects a value. Throws std::out_of_range, before
    // creating anything, when one of the three fields is absent.
    int Write(const std::string& path) const;

    // Reads the first regular file with the extension ".ini" that the folder listing yields: 0, 1 when
    // there is none, 2 for a syntax error or a missing key (fields read before the error keep their new
    // text), also for a file that cannot be read, is larger than 1 MiB or has a line longer than 64 KiB. On
    // success eFolder holds the folder. Throws boost::filesystem::filesystem_error when the folder cannot be
    // listed.
    int Read(const boost::filesystem::path& folder);

    // Reads every sub-folder of root into out, keyed by actual temperature (a later folder replaces an
    // earlier one with the same temperature); folders without a readable record are skipped. out is
    // cleared first. 0, or 4 on a file-system error (out keeps what was collected).
    static int GetAllMetaFiles(const std::string& root, std::map<int, CTemperatureMetaData>& out);

private:
    std::map<EDataFields, std::string> mData;
};

}  // namespace TovCommon
