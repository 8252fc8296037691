// CCalibrationTablesUtilities: calibration metadata, folder copies and packing with the external archiver.
#include <TovCommon/CalibrationTablesUtilities.h>
#include <TovCommon/OsUtilities.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "calibration/ArchiveListing.h"
#include "calibration/CalibrationFileNames.h"
#include "calibration/CalibrationStatus.h"
#include "platform/AtomicFile.h"
#include "platform/FileCopy.h"
#include "platform/Leftovers.h"
#include "platform/PathTrust.h"
#include "platform/PosixIo.h"
#include "platform/ProgramRunner.h"
#include "platform/RegularFile.h"
#include "platform/TempFolder.h"

namespace fs = boost::filesystem;

namespace TovCommon {

namespace {

const std::string SENSOR_ID_KEY = "SensorID";
const std::string CCD_VERSION_KEY = "CCDVersion";
const std::string PCD_VERSION_KEY = "PCDVersion";
const std::string ACTUAL_TEMPERATURE_KEY = "Average Temperature (Actual)";
const std::string SENSOR_STORE_FOLDER = "TovSensors";
const std::string EXTRACTION_FOLDER = "Decompress";
// mkdtemp templates: each call works in a folder nobody else uses. The names carry the pid of their
// process, so that a later call can remove what a killed one left (see RemoveLeftovers).
const std::string WORK_FOLDER_PREFIX = "calib-work-";
const std::string STAGING_SUFFIX = ".new-";
const std::string MKDTEMP_SUFFIX = "XXXXXX";
const std::string REPLACED_FOLDER = "replaced";
const std::string DISTRIBUTION_ARCHIVER = "/usr/bin/7za";
// Words of an older metadata file ("SWRevision = 12") are short; the cap keeps a large binary table
// without white space from being read into memory as one word.
constexpr int LEGACY_WORD_LIMIT = 4096;

bool IsWorkFolder(const fs::path& folder) {
    const std::string name = folder.filename().string();
    return std::any_of(std::begin(CalibrationFileNames::WORK_FOLDERS),
                       std::end(CalibrationFileNames::WORK_FOLDERS),
                       [&name](const char* workFolder) { return name == workFolder; });
}

// True when something is at the path, a dangling link included; never throws.
bool EntryExists(const fs::path& path) {
    boost::system::error_code error;
    return fs::exists(fs::symlink_status(path, error)) && !error;
}

// A sensor id becomes part of a folder name; it must not be able to name another place.
bool IsPlainName(const std::string& name) {
    return name != "." && name != ".." && name.find(COsUtilities::PATH_SEPARATOR) == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The first of the places to look that holds a file, else the first place (which then names nothing).
fs::path ArchiverPath() {
    const std::vector<std::string> places = CCalibrationTablesUtilities::ArchiverPlaces();
    const auto found = std::find_if(places.begin(), places.end(),
                                    [](const std::string& place) { return COsUtilities::FileExists(place); });
    return found != places.end() ? fs::path(*found) : fs::path(places.front());
}

// True, with one line on standard error naming the archiver and the fix, when another user could
// change the archiver: it would run with the caller's rights. One that is refused is not replaced by
// the next place, so that the owner learns of it.
bool ArchiverRefused(const fs::path& archiver, const char* operation) {
    const std::string problem = ProgramTrustProblem(archiver.string());
    if (problem.empty()) {
        return false;
    }
    std::cerr << "ERROR: " << operation << " refused the archiver " << archiver << ": " << problem
              << std::endl;
    return true;
}

// The temporary folder, created when missing; false, with one line on standard error saying why, when it
// cannot be used.
bool PrepareTempFolder(fs::path& folder, const char* operation) {
    const std::string problem = TempFolderProblem();
    if (!problem.empty()) {
        std::cerr << "ERROR: " << operation << ": " << problem << std::endl;
        return false;
    }
    folder = TempFolderPath();
    return true;
}

// The name Compress gives its copy: the folder's own last component, "calib" for "/data/calib/" too.
// Empty when the folder has no name of its own (the root).
fs::path FolderName(const std::string& folder) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == COsUtilities::PATH_SEPARATOR) {
        trimmed.pop_back();
    }
    fs::path name = fs::path(trimmed).filename();
    if (name == "." || name == "..") {
        boost::system::error_code error;
        name = fs::canonical(trimmed, error).filename();
    }
    if (name.empty() || name == "/" || name == "." || name == "..") {
        return {};
    }
    return name;
}

// True when one folder is the other or lies inside it, links resolved. Compress must not remove its
// source as an old work copy, nor copy a folder into itself.
bool Overlaps(const fs::path& first, const fs::path& second) {
    boost::system::error_code error;
    const fs::path a = fs::weakly_canonical(fs::absolute(first), error);
    const fs::path b = fs::weakly_canonical(fs::absolute(second), error);
    if (error) {
        return true;
    }
    const auto within = [](const fs::path& inner, const fs::path& outer) {
        return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
    };
    return within(a, b) || within(b, a);
}

// A folder of its own for one call, made with mkdtemp, removed with everything in it when the object
// goes, whichever way the call ends. Concurrent calls never see each other's work files this way.
class CPrivateFolder {
public:
    CPrivateFolder() = default;
    ~CPrivateFolder() {
        if (!mPath.empty()) {
            boost::system::error_code ignored;
            fs::remove_all(mPath, ignored);
        }
    }
    CPrivateFolder(const CPrivateFolder&) = delete;
    CPrivateFolder& operator=(const CPrivateFolder&) = delete;

    // Creates "<parent>/<nameTemplate>" with its trailing XXXXXX made unique.
    bool Create(const fs::path& parent, const std::string& nameTemplate, boost::system::error_code& error) {
        std::string path = (parent / nameTemplate).string();
        if (::mkdtemp(&path[0]) == nullptr) {
            error = boost::system::error_code(errno, boost::system::system_category());
            mPath = parent / nameTemplate;
            return false;
        }
        mPath = path;
        return true;
    }
    const fs::path& Path() const { return mPath; }
    // Forgets the folder so that it is not removed: it failed to be created, or it was handed on.
    void Release() { mPath.clear(); }

private:
    fs::path mPath;
};

// The mkdtemp template of this call's work folder in temp; first removes the work folders of killed calls.
std::string WorkFolderTemplate(const fs::path& temp) {
    RemoveLeftovers(temp.string(), WORK_FOLDER_PREFIX);
    return OwnedWorkPrefix(WORK_FOLDER_PREFIX) + MKDTEMP_SUFFIX;
}

// Puts the complete folder `staged` in the place of `installed`. With an installed folder the two are
// exchanged in one step where the file system can (the old one then sits at `staged`, to be removed by
// the caller); elsewhere the old one is moved aside into `aside` first.
bool SwapIntoPlace(const fs::path& staged, const fs::path& installed, const fs::path& aside) {
    if (!EntryExists(installed)) {
        return ::rename(staged.c_str(), installed.c_str()) == 0;
    }
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    if (::rename(installed.c_str(), aside.c_str()) != 0) {
        return false;
    }
    if (::rename(staged.c_str(), installed.c_str()) != 0) {
        // Puts the old one back, so a failure leaves what was installed.
        ::rename(aside.c_str(), installed.c_str());
        return false;
    }
    return true;
}

// Flushes a folder's entry list, so that a rename done in it survives a power cut.
void SyncFolder(const fs::path& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

// Writes the whole buffer to a new file in the call's own work folder; created exclusively and never
// through a link all the same.
int WriteArchiveFile(const fs::path& path, const char* bytes, unsigned int size) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return CalibrationStatus::ARCHIVE_FILE_NOT_CREATED;
    }
    if (!PosixIo::WriteAll(descriptor, bytes, size)) {
        ::close(descriptor);
        return CalibrationStatus::ARCHIVE_FILE_NOT_WRITTEN;
    }
    return ::close(descriptor) == 0 ? CalibrationStatus::OK : CalibrationStatus::ARCHIVE_FILE_NOT_WRITTEN;
}

std::vector<std::string> ExtractArguments(const fs::path& archive, const fs::path& outputFolder,
                                          const std::string& type) {
    return {"x", "-t" + type, archive.string(), "-o" + outputFolder.string(), "-y"};
}

// Unpacks the archive into the new folder extractionFolder: as ZIP, which Compress makes, else as 7z,
// which archives made elsewhere often are. A file can read as both, with other contents each (a 7z with
// a ZIP appended), so each type is listed and checked against the archive limits just before it is
// extracted as that type, and a failed attempt's leftovers go before the next. The archiver's complaint
// about the first guess is only worth showing when the second fails too.
int ExtractWithinLimits(fs::path& archiver, fs::path& archive, unsigned int size, const fs::path& temp,
                        const fs::path& extractionFolder) {
    fs::path extractionTarget = extractionFolder;
    extractionTarget += std::string(1, COsUtilities::PATH_SEPARATOR);
    std::string complaints;
    std::string lastType;
    for (const char* type : {"zip", "7z"}) {
        const EVetResult vetted = VetArchive(archiver.string(), archive.string(), type, size, temp.string());
        if (vetted == EVetResult::eRefused) {
            return CalibrationStatus::ARCHIVE_REFUSED;
        }
        if (vetted == EVetResult::eNotListed) {
            continue;
        }
        boost::system::error_code error;
        if (!lastType.empty()) {
            fs::remove_all(extractionFolder, error);
            if (error) {
                std::cerr << "ERROR: Decompress directory cleaning failed " << extractionTarget << "."
                          << error.message() << std::endl;
                return CalibrationStatus::FOLDER_NOT_REMOVED;
            }
        }
        fs::create_directory(extractionFolder, error);
        if (error) {
            std::cerr << "ERROR: Decpompress directory creation failed. " << extractionTarget << "."
                      << error.message() << std::endl;
            return CalibrationStatus::TEMP_FOLDER_UNAVAILABLE;
        }
        const ProgramResult extracted =
            RunArchiver(archiver.string(), ExtractArguments(archive, extractionTarget, type));
        if (extracted.Succeeded()) {
            return CalibrationStatus::OK;
        }
        complaints += extracted.errors;
        lastType = type;
    }
    if (lastType.empty()) {
        std::cerr << "ERROR: Decompress cannot read " << archive << " as a ZIP or 7z archive" << std::endl;
    } else {
        std::cerr << ArchiverErrorLine(complaints) << "ERROR: Decompress command failed "
                  << CCalibrationTablesUtilities::BuildDecompressCommand(archiver, archive, extractionTarget,
                                                                         lastType)
                  << std::endl;
    }
    return CalibrationStatus::ARCHIVER_FAILED;
}

// The first real folder among the entries; a link to a folder does not count, so an archive cannot offer
// an outside folder as its calibration.
fs::path FirstFolder(const fs::path& parent) {
    for (fs::directory_iterator entry(parent), end; entry != end; ++entry) {
        boost::system::error_code error;
        if (fs::is_directory(entry->symlink_status(error)) && !error) {
            return entry->path();
        }
    }
    return {};
}

bool CopyTree(const fs::path& source, const fs::path& target) {
    if (IsWorkFolder(source)) {
        return true;
    }
    boost::system::error_code error;
    if (!fs::exists(source, error) || error || EntryExists(target)) {
        return false;
    }
    if (!fs::create_directory(target, error) || error) {
        return false;
    }
    for (fs::directory_iterator entry(source, error), end; !error && entry != end; entry.increment(error)) {
        const fs::file_status status = entry->symlink_status(error);
        if (error) {
            return false;
        }
        const fs::path destination = target / entry->path().filename();
        if (fs::is_directory(status)) {
            if (!CopyTree(entry->path(), destination)) {
                return false;
            }
        } else if (fs::is_regular_file(status)) {
            if (!CopyRegularFile(entry->path().string(), destination.string(), EExistingTarget::eFail)) {
                return false;
            }
        }
        // Links and special files are left out: a link may point anywhere, and a pipe would block.
    }
    return !error;
}

// The next "key=value" line of a metadata file: 0; METADATA_LINE_MISSING for no line or an empty one;
// METADATA_LINE_INVALID for another key. The value is the text after the first "=" up to the next one,
// trailing white space (a carriage return too) removed.
int ReadKeyedLine(std::istream& in, const std::string& key, std::string& value) {
    std::string line;
    if (!std::getline(in, line) || line.empty()) {
        return CalibrationStatus::METADATA_LINE_MISSING;
    }
    boost::algorithm::trim_right(line);
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, line, [](char c) { return c == '='; });
    pieces.erase(std::remove(pieces.begin(), pieces.end(), std::string()), pieces.end());
    if (pieces.empty() || pieces[0] != key) {
        return CalibrationStatus::METADATA_LINE_INVALID;
    }
    value = pieces.size() > 1 ? pieces[1] : std::string();
    return CalibrationStatus::OK;
}

// ReadKeyedLine for a decimal value, read as std::stoul reads it; METADATA_LINE_INVALID also for no
// digits or an overflow.
int ReadKeyedNumber(std::istream& in, const std::string& key, unsigned long& value) {
    std::string text;
    const int result = ReadKeyedLine(in, key, text);
    if (result != CalibrationStatus::OK) {
        return result;
    }
    try {
        value = std::stoul(text);
    } catch (const std::logic_error&) {  // std::invalid_argument and std::out_of_range
        return CalibrationStatus::METADATA_LINE_INVALID;
    }
    return CalibrationStatus::OK;
}

// An older metadata file names the revision as "SWRevision = 12"; any other readable file resets it.
// Only the start of the file is read: the three words within their caps, with white space between them.
void ReadLegacyRevision(const fs::path& file, unsigned long& swRevision) {
    const int descriptor = OpenRegularFile(file.string());
    if (descriptor < 0) {
        return;
    }
    std::string start(4 * LEGACY_WORD_LIMIT, '\0');
    const ssize_t got = PosixIo::PreadUpTo(descriptor, &start[0], start.size(), 0);
    ::close(descriptor);
    if (got < 0) {
        return;
    }
    start.resize(static_cast<size_t>(got));
    std::istringstream in(start);
    std::string key;
    std::string separator;
    unsigned long number = 0;
    in >> std::setw(LEGACY_WORD_LIMIT) >> key >> std::setw(LEGACY_WORD_LIMIT) >> separator >> number;
    swRevision = (key == CCalibrationTablesUtilities::SW_REVISION_STR && in) ? number : 0;
}

// Reads the archive Compress made into bytes (left empty for an empty archive).
int ReadArchive(const fs::path& archive, std::vector<unsigned char>& bytes) {
    const uintmax_t size = fs::file_size(archive);
    if (size == 0) {
        return CalibrationStatus::OK;
    }
    std::ifstream in(archive.string(), std::ios::binary);
    if (!in.is_open()) {
        return CalibrationStatus::ARCHIVE_NOT_OPENED;
    }
    // Callers hand the bytes back to Decompress, which takes a 32-bit count.
    if (size > UINT32_MAX) {
        return CalibrationStatus::ARCHIVE_NOT_READ;
    }
    bytes.resize(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    return in.gcount() == static_cast<std::streamsize>(size) ? CalibrationStatus::OK
                                                             : CalibrationStatus::ARCHIVE_NOT_READ;
}

// Moves the archive built in the call's work folder to where callers look for it, with one rename: the
// published path always names one whole archive (this call's, or that of a call that published later),
// and whatever lies there, a link included, is replaced rather than written through. The content
// reaches the disk before the rename, so a power cut leaves the old archive or the new one.
bool PublishArchive(const fs::path& built, const fs::path& published, boost::system::error_code& error) {
    const int descriptor = ::open(built.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool flushed = descriptor >= 0 && ::fsync(descriptor) == 0;
    if (!flushed) {
        error = boost::system::error_code(errno, boost::system::system_category());
    }
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    if (!flushed) {
        return false;
    }
    if (::rename(built.c_str(), published.c_str()) != 0) {
        error = boost::system::error_code(errno, boost::system::system_category());
        return false;
    }
    SyncFolder(published.parent_path());
    return true;
}

// Gives an unpacked calibration its "MetaData.txt": the archive's own ids, checked against the caller's,
// with the caller's revision.
int StampMetaData(const fs::path& calibration, const std::string& sensorId, unsigned long swRevision) {
    std::string metaSensorId;
    unsigned long archiveRevision = 0;
    unsigned int ccdVersion = 1;
    unsigned int pcdVersion = 1;
    if (CCalibrationTablesUtilities::LoadMetaData(calibration, metaSensorId, archiveRevision, ccdVersion,
                                                  pcdVersion) != CalibrationStatus::OK) {
        return CCalibrationTablesUtilities::SaveMetaData(calibration, sensorId, swRevision, ccdVersion,
                                                         pcdVersion);
    }
    if (metaSensorId.empty()) {
        if (sensorId.empty()) {
            std::cerr << "ERROR: Decompress no sensor ID, cannot save metadata file." << std::endl;
            return CalibrationStatus::SENSOR_ID_REJECTED;
        }
        metaSensorId = sensorId;
    }
    if (!sensorId.empty() && sensorId != metaSensorId) {
        std::cerr << "ERROR: Decompress sensor mismatch between sensor name from Metadata file: "
                  << metaSensorId << "' and the input sensor ID: " << sensorId << "'" << std::endl;
        return CalibrationStatus::SENSOR_ID_REJECTED;
    }
    return CCalibrationTablesUtilities::SaveMetaData(calibration, metaSensorId, swRevision, ccdVersion,
                                                     pcdVersion);
}

// Builds the new calibration, metadata included, in a sibling of its final place and swaps it in only
// when complete: whatever fails on the way, the installed calibration stays as it was and the sibling
// goes.
int InstallCalibration(const fs::path& extracted, const fs::path& calibration, const std::string& sensorId,
                       unsigned long swRevision, std::string& resultFolder) {
    boost::system::error_code error;
    CPrivateFolder staging;
    const std::string stagingPrefix = "." + calibration.filename().string() + STAGING_SUFFIX;
    RemoveLeftovers(calibration.parent_path().string(), stagingPrefix);
    if (!staging.Create(calibration.parent_path(), OwnedWorkPrefix(stagingPrefix) + MKDTEMP_SUFFIX, error)) {
        staging.Release();
        std::cerr << "ERROR: Decompress copy failed. " << extracted << " " << calibration << ". "
                  << error.message() << std::endl;
        return CalibrationStatus::COPY_FAILED;
    }
    const fs::path staged = staging.Path() / calibration.filename();
    if (!CCalibrationTablesUtilities::CopyCalibrationDir(extracted, staged)) {
        std::cerr << "ERROR: Decompress copy failed. " << extracted << " " << calibration << std::endl;
        return CalibrationStatus::COPY_FAILED;
    }
    const int stamped = StampMetaData(staged, sensorId, swRevision);
    if (stamped != CalibrationStatus::OK) {
        return stamped;
    }
    // The new tree reaches the disk before it becomes the installed one.
    ::sync();
    if (!SwapIntoPlace(staged, calibration, staging.Path() / REPLACED_FOLDER)) {
        error = boost::system::error_code(errno, boost::system::system_category());
        std::cerr << "ERROR: Decompress copy directory cleaning failed. " << calibration << ". "
                  << error.message() << std::endl;
        return CalibrationStatus::COPY_FAILED;
    }
    SyncFolder(calibration.parent_path());
    resultFolder = calibration.string();
    return CalibrationStatus::OK;
}

}  // namespace

const std::string CCalibrationTablesUtilities::COMPRESSED_FILE_NAME = "Camera.7z";
const std::string CCalibrationTablesUtilities::META_DATA_FILENAME = "MetaData.txt";
const std::string CCalibrationTablesUtilities::SW_REVISION_STR = "SWRevision";
const std::string CCalibrationTablesUtilities::COMPRESSION_APP_NAME = "7za";

std::vector<std::string> CCalibrationTablesUtilities::ArchiverPlaces() {
    std::vector<std::string> places;
    // Never the working folder: whoever can write there (a shared or downloaded folder) would otherwise
    // choose the program that runs, with the rights of the caller.
    const std::string installation = COsUtilities::getenv(COsUtilities::TOVARIX_PATH);
    if (!installation.empty()) {
        places.push_back((fs::path(installation) / "bin" / COMPRESSION_APP_NAME).string());
    }
    // The distribution's archiver by its absolute path: PATH is never searched.
    places.push_back(DISTRIBUTION_ARCHIVER);
    return places;
}

std::string CCalibrationTablesUtilities::LastArchiverOutput() { return RecordedArchiverRuns(); }

int CCalibrationTablesUtilities::SaveMetaData(const boost::filesystem::path& folder,
                                              const std::string& sensorId, unsigned long swRevision,
                                              unsigned int ccdVersion, unsigned int pcdVersion) {
    if (!COsUtilities::FileExists(folder.string())) {
        return CalibrationStatus::METADATA_FOLDER_MISSING;
    }
    const fs::path file = folder / META_DATA_FILENAME;
    // An old file is replaced in one step; anything else in its place (a link) is removed first, so the
    // new file never lands where a link points.
    boost::system::error_code error;
    if (EntryExists(file) && !fs::is_regular_file(fs::symlink_status(file, error)) &&
        (!fs::remove(file, error) || error)) {
        return CalibrationStatus::METADATA_NOT_CREATED;
    }
    CAtomicOutputStream out(file.string());
    if (!out.Open()) {
        return CalibrationStatus::METADATA_NOT_CREATED;
    }
    out << SENSOR_ID_KEY << '=' << sensorId << '\n'
        << SW_REVISION_STR << '=' << swRevision << '\n'
        << CCD_VERSION_KEY << '=' << ccdVersion << '\n'
        << PCD_VERSION_KEY << '=' << pcdVersion << '\n';
    return out.Commit() ? CalibrationStatus::OK : CalibrationStatus::METADATA_NOT_WRITTEN;
}

int CCalibrationTablesUtilities::ReadNextLine(std::ifstream& in, const std::string& key, std::string& value) {
    return ReadKeyedLine(in, key, value);
}

int CCalibrationTablesUtilities::ReadNextLine(std::ifstream& in, const std::string& key,
                                              unsigned long& value) {
    return ReadKeyedNumber(in, key, value);
}

int CCalibrationTablesUtilities::LoadMetaData(const boost::filesystem::path& folder, std::string& sensorId,
                                              unsigned long& swRevision, unsigned int& ccdVersion,
                                              unsigned int& pcdVersion) {
    const fs::path file = folder / META_DATA_FILENAME;
    if (!COsUtilities::FileExists(file.string())) {
        swRevision = 0;
        for (fs::directory_iterator entry(folder), end; entry != end; ++entry) {
            if (fs::is_regular_file(entry->status())) {
                ReadLegacyRevision(entry->path(), swRevision);
            }
        }
        ccdVersion = 1;
        pcdVersion = 1;
        return CalibrationStatus::OK;
    }

    // Read within bounds: a file far beyond four short lines is refused like one that cannot be opened.
    std::string text;
    if (ReadTextFile(file.string(), SMALL_TEXT_FILE_LIMITS, text) != ETextFileStatus::eOk) {
        return CalibrationStatus::OK;
    }
    std::istringstream in(text);
    std::string fileSensorId;
    int result = ReadKeyedLine(in, SENSOR_ID_KEY, fileSensorId);
    if (result != CalibrationStatus::OK) {
        return result;
    }
    if (!sensorId.empty() && sensorId != fileSensorId) {
        return CalibrationStatus::SENSOR_ID_REJECTED;
    }
    sensorId = fileSensorId;
    if ((result = ReadKeyedNumber(in, SW_REVISION_STR, swRevision)) != CalibrationStatus::OK) {
        return result;
    }
    // The versions are 32-bit: a larger number is refused rather than cut to its low bits.
    unsigned long version = 0;
    if ((result = ReadKeyedNumber(in, CCD_VERSION_KEY, version)) != CalibrationStatus::OK) {
        return result;
    }
    if (version > UINT_MAX) {
        return CalibrationStatus::METADATA_LINE_INVALID;
    }
    ccdVersion = static_cast<unsigned int>(version);
    if ((result = ReadKeyedNumber(in, PCD_VERSION_KEY, version)) != CalibrationStatus::OK) {
        return result;
    }
    if (version > UINT_MAX) {
        return CalibrationStatus::METADATA_LINE_INVALID;
    }
    pcdVersion = static_cast<unsigned int>(version);
    return CalibrationStatus::OK;
}

int CCalibrationTablesUtilities::CreateOrEmptyDir(const boost::filesystem::path& folder) {
    boost::system::error_code error;
    fs::remove_all(folder, error);
    if (error) {
        return CalibrationStatus::FOLDER_NOT_REMOVED;
    }
    const bool created = fs::create_directory(folder, error);
    return created && !error ? CalibrationStatus::OK : CalibrationStatus::FOLDER_NOT_CREATED;
}

bool CCalibrationTablesUtilities::CopyCalibrationDir(const boost::filesystem::path& source,
                                                     const boost::filesystem::path& target) {
    try {
        return CopyTree(source, target);
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

std::vector<std::string> CCalibrationTablesUtilities::GetFolderContents(const std::string& folder) {
    std::vector<std::string> contents;
    boost::system::error_code error;
    if (!fs::is_directory(folder, error) || error) {
        return contents;
    }
    const fs::path root(folder);
    for (fs::recursive_directory_iterator entry(root), end; entry != end; ++entry) {
        contents.push_back(entry->path().lexically_relative(root).string());
    }
    std::sort(contents.begin(), contents.end());
    return contents;
}

int CCalibrationTablesUtilities::ChangeAverageTemperature(const std::string& iniPath, int actualTemperature) {
    if (!COsUtilities::FileExists(iniPath)) {
        return CalibrationStatus::TEMPERATURE_FILE_MISSING;
    }
    std::string original;
    if (ReadTextFile(iniPath, DEFAULT_TEXT_FILE_LIMITS, original) != ETextFileStatus::eOk) {
        return CalibrationStatus::TEMPERATURE_FILE_NOT_OPENED;
    }
    std::istringstream in(original);
    std::ostringstream text;
    bool replaced = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find(ACTUAL_TEMPERATURE_KEY) != std::string::npos) {
            text << ACTUAL_TEMPERATURE_KEY << '=' << actualTemperature << '\n';
            replaced = true;
        } else {
            text << line << '\n';
        }
    }
    if (!replaced) {
        return CalibrationStatus::TEMPERATURE_KEY_MISSING;
    }
    // The file is read through a link but never written through one: a link there is refused.
    return ReplaceFileContents(iniPath, text.str()) ? CalibrationStatus::OK
                                                    : CalibrationStatus::TEMPERATURE_FILE_NOT_OPENED;
}

int CCalibrationTablesUtilities::Compress(const std::string& folder, std::vector<unsigned char>& bytes,
                                          std::string& archivePath) {
    ForgetArchiverRuns();
    const fs::path archiver = ArchiverPath();
    if (folder.empty() || !COsUtilities::FileExists(folder)) {
        return CalibrationStatus::SOURCE_FOLDER_INVALID;
    }
    const fs::path name = FolderName(folder);
    if (name.empty()) {
        return CalibrationStatus::SOURCE_FOLDER_INVALID;
    }
    if (ArchiverRefused(archiver, "Compress")) {
        return CalibrationStatus::ARCHIVER_FAILED;
    }
    fs::path temp;
    boost::system::error_code error;
    if (!PrepareTempFolder(temp, "Compress")) {
        return CalibrationStatus::TEMP_FOLDER_UNAVAILABLE;
    }
    // The folder must neither be copied into itself nor lie where the work copies go.
    if (Overlaps(folder, temp / name) || Overlaps(folder, temp)) {
        return CalibrationStatus::COPY_FAILED;
    }
    CPrivateFolder work;
    if (!work.Create(temp, WorkFolderTemplate(temp), error)) {
        return CalibrationStatus::TEMP_FOLDER_UNAVAILABLE;
    }
    const fs::path workCopy = work.Path() / name;
    if (!CopyCalibrationDir(folder, workCopy)) {
        return CalibrationStatus::COPY_FAILED;
    }
    const fs::path built = work.Path() / COMPRESSED_FILE_NAME;
    const ProgramResult packed =
        RunArchiver(archiver.string(), {"a", "-tzip", built.string(), workCopy.string(), "-y"});
    if (!packed.Succeeded()) {
        std::cerr << ArchiverErrorLine(packed.errors);
        return CalibrationStatus::ARCHIVER_FAILED;
    }
    // The bytes are read before the archive is published: a call running at the same time may replace
    // the published one with its own at any moment.
    std::vector<unsigned char> archiveBytes;
    const int read = ReadArchive(built, archiveBytes);
    if (read != CalibrationStatus::OK) {
        return read;
    }
    const fs::path published = temp / COMPRESSED_FILE_NAME;
    if (!PublishArchive(built, published, error)) {
        std::cerr << "ERROR: Compress cannot put the archive in place at " << published << ". "
                  << error.message() << std::endl;
        return CalibrationStatus::ARCHIVE_NOT_PUBLISHED;
    }
    if (!archiveBytes.empty()) {
        bytes.swap(archiveBytes);
        archivePath = published.string();
    }
    return CalibrationStatus::OK;
}

std::string CCalibrationTablesUtilities::BuildDecompressCommand(boost::filesystem::path& archiver,
                                                                boost::filesystem::path& archive,
                                                                boost::filesystem::path& outputFolder,
                                                                const std::string& type) {
    return archiver.string() + " x -t" + type + " " + archive.string() + " -o" + outputFolder.string() +
           " -y";
}

int CCalibrationTablesUtilities::Decompress(std::string& resultFolder, const char* archiveBytes,
                                            unsigned int size, const std::string& sensorId,
                                            unsigned long swRevision, const std::string& destinationRoot) {
    ForgetArchiverRuns();
    if (size == 0 || archiveBytes == nullptr) {
        return CalibrationStatus::ARCHIVE_EMPTY;
    }
    if (!IsPlainName(sensorId)) {
        std::cerr << "ERROR: Decompress invalid sensor ID '" << sensorId
                  << "': it must be a plain folder name." << std::endl;
        return CalibrationStatus::SENSOR_ID_REJECTED;
    }
    fs::path archiver = ArchiverPath();
    if (!COsUtilities::FileExists(archiver.string())) {
        std::cerr << "ERROR: Decompress missing app " << std::endl;
        return CalibrationStatus::ARCHIVER_MISSING;
    }
    if (ArchiverRefused(archiver, "Decompress")) {
        return CalibrationStatus::ARCHIVER_MISSING;
    }

    boost::system::error_code error;
    fs::path temp;
    CPrivateFolder work;
    if (!PrepareTempFolder(temp, "Decompress")) {
        return CalibrationStatus::TEMP_FOLDER_UNAVAILABLE;
    }
    if (!work.Create(temp, WorkFolderTemplate(temp), error)) {
        std::cerr << "ERROR: Decompress failed to create directory " << work.Path() << ". " << error.message()
                  << std::endl;
        work.Release();
        return CalibrationStatus::TEMP_FOLDER_UNAVAILABLE;
    }

    fs::path archive = work.Path() / COMPRESSED_FILE_NAME;
    const int written = WriteArchiveFile(archive, archiveBytes, size);
    if (written == CalibrationStatus::ARCHIVE_FILE_NOT_CREATED) {
        std::cerr << "ERROR: Decompress failed to create " << archive << std::endl;
        return CalibrationStatus::ARCHIVE_FILE_NOT_CREATED;
    }
    if (written != CalibrationStatus::OK) {
        std::cerr << "ERROR: Decompress failed to write " << archive << ". size:" << size << std::endl;
        return CalibrationStatus::ARCHIVE_FILE_NOT_WRITTEN;
    }
    const fs::path extractionFolder = work.Path() / EXTRACTION_FOLDER;
    const int unpacked = ExtractWithinLimits(archiver, archive, size, temp, extractionFolder);
    if (unpacked != CalibrationStatus::OK) {
        return unpacked;
    }

    fs::path extracted = FirstFolder(extractionFolder);
    if (extracted.empty()) {
        return CalibrationStatus::ARCHIVE_HOLDS_NO_FOLDER;
    }

    const fs::path store = destinationRoot.empty()
                               ? fs::path(COsUtilities::GetCommonConfigPath()) / SENSOR_STORE_FOLDER
                               : fs::path(destinationRoot);
    if (!COsUtilities::FileExists(store.string())) {
        fs::create_directory(store, error);
        if (error) {
            std::cerr << "ERROR: Decpompress sensor directory creation failed. " << store << "."
                      << error.message() << std::endl;
            return CalibrationStatus::SENSOR_STORE_NOT_CREATED;
        }
    }

    const std::string extractedName = extracted.filename().string();
    if (!boost::algorithm::starts_with(extractedName, sensorId)) {
        const fs::path renamed = extracted.parent_path() / (sensorId + "_" + extractedName);
        fs::rename(extracted, renamed, error);
        if (!error) {
            extracted = renamed;
        }
    }
    return InstallCalibration(extracted, store / extracted.filename(), sensorId, swRevision, resultFolder);
}

int CCalibrationTablesUtilities::Decompress(const char* archive, unsigned int size,
                                            const std::string& sensorId, unsigned long swRevision,
                                            const std::string& destinationRoot) {
    std::string resultFolder;
    return Decompress(resultFolder, archive, size, sensorId, swRevision, destinationRoot);
}

}  // namespace TovCommon
