// Names for the result codes of CCalibrationTablesUtilities.
#pragma once

namespace TovCommon {

// Callers compare the numbers themselves, so a value never changes. The same number means different
// things in different operations.
namespace CalibrationStatus {

constexpr int OK = 0;

// Metadata ("MetaData.txt")
constexpr int METADATA_FOLDER_MISSING = 18;
constexpr int METADATA_NOT_CREATED = 19;
constexpr int METADATA_NOT_WRITTEN = 20;
constexpr int METADATA_LINE_MISSING = 21;
constexpr int METADATA_LINE_INVALID = 22;
constexpr int SENSOR_ID_REJECTED = 23;  // missing, not a plain name, or not the expected one

// Folders
constexpr int FOLDER_NOT_REMOVED = 9;
constexpr int FOLDER_NOT_CREATED = 10;

// Temperature INI file
constexpr int TEMPERATURE_FILE_MISSING = 6;
constexpr int TEMPERATURE_FILE_NOT_OPENED = 7;
constexpr int TEMPERATURE_KEY_MISSING = 8;

// Compress
constexpr int SOURCE_FOLDER_INVALID = 1;
constexpr int ARCHIVE_NOT_READ = 3;
constexpr int ARCHIVER_FAILED = 4;
constexpr int COPY_FAILED = 5;
constexpr int TEMP_FOLDER_UNAVAILABLE = 8;
// The archive cannot take the place of the one in the temporary folder.
constexpr int ARCHIVE_NOT_PUBLISHED = 9;
constexpr int ARCHIVE_NOT_OPENED = 13;

// Decompress (besides ARCHIVER_FAILED, COPY_FAILED, TEMP_FOLDER_UNAVAILABLE and SENSOR_ID_REJECTED)
constexpr int ARCHIVE_HOLDS_NO_FOLDER = 1;
constexpr int ARCHIVER_MISSING = 2;
constexpr int ARCHIVE_EMPTY = 6;
constexpr int SENSOR_STORE_NOT_CREATED = 7;
constexpr int ARCHIVE_FILE_NOT_CREATED = 11;
constexpr int ARCHIVE_FILE_NOT_WRITTEN = 12;
constexpr int ARCHIVE_REFUSED = 24;

// Merging
constexpr int YAML_MERGE_FAILED = 1;
constexpr int INI_MERGE_FAILED = 2;
constexpr int OVERLAY_TABLE_NOT_COPIED = 3;
constexpr int BASE_FILE_NOT_COPIED = 4;
constexpr int HW_FOLDER_NOT_CREATED = 5;
constexpr int OUTPUT_FOLDER_NOT_CREATED = 10;
constexpr int NOT_A_FOLDER = 15;
constexpr int FOLDER_CONTENTS_DIFFER = 16;
constexpr int INI_NOT_MERGED = 17;
constexpr int YAML_NOT_WRITTEN = 18;
constexpr int CALIBRATION_MERGE_FAILED = 19;

}  // namespace CalibrationStatus
}  // namespace TovCommon
