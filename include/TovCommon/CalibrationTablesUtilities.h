// Calibration folders as a whole: their "MetaData.txt", packing a folder into an archive and unpacking an
// archive into the sensor store with the external archiver "7za", and merging two calibration folders.
// Everything is a static member of CCalibrationTablesUtilities; results are plain integers, 0 = success.
#pragma once

#include <TovCommon/Export.h>

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace TovCommon {

class TOVCOMMON_API CCalibrationTablesUtilities {
public:
    // "Camera.7z": the name of the archive Compress leaves in the temporary folder (its content is ZIP).
    static const std::string COMPRESSED_FILE_NAME;
    // "MetaData.txt": the metadata file of a calibration folder.
    static const std::string META_DATA_FILENAME;
    // "SWRevision": the metadata key of the software revision.
    static const std::string SW_REVISION_STR;
    // "7za": the archiver, looked for at the places ArchiverPlaces names.
    static const std::string COMPRESSION_APP_NAME;
    // Where the archiver is looked for, in order: $TOVARIX_PATH/bin/7za when TOVARIX_PATH is set, then
    // the system's /usr/bin/7za. The first that exists is used. The working folder and PATH are never
    // searched, so a "7za" planted there never runs. The archiver runs with the caller's rights, so
    // Compress and Decompress refuse to run one that another user could change, with one line on
    // standard error naming the file or folder and the fix (and do not go on to the next place): the
    // archiver, and every folder above it, both along the path and where its links lead, must belong
    // to root or to the running user and be writable by nobody else. A folder above the archiver's own
    // may be writable by everybody when it is sticky (as /tmp is).
    static std::vector<std::string> ArchiverPlaces();

    // What the archiver wrote during the last Compress or Decompress on the calling thread (every thread
    // has its own), for a caller that shows the details behind a failure: for each run in order, the
    // line "archiver run: <program> <arguments> (exit status N)" ("not started" or "ended abnormally"
    // in place of the status when it has none), then its standard output, then its standard error, each
    // of the two cut to its first 64 KiB. Empty when that call ran no archiver.
    static std::string LastArchiverOutput();

    // Decompress result: the archive, listed as the type it was about to be extracted as, passes one of
    // the archive limits below, or would not fit the free space of the temporary folder. It is not
    // extracted, and the archive file and the call's work folder are removed again.
    static constexpr int ARCHIVE_REFUSED = 24;

    // What Decompress accepts, checked on the archive's listing before anything is unpacked. The
    // defaults hold a calibration (some tens of megabytes in a few hundred files) with room to spare.
    struct CArchiveLimits {
        uint64_t maxUnpackedBytes = uint64_t{1} << 30;  // sum of the unpacked file sizes: 1 GiB
        uint64_t maxEntries = 10000;                    // files and folders
        uint64_t maxCompressionRatio = 1000;            // unpacked bytes per archive byte
    };
    // The limits of every later Decompress in the process (thread-safe); GetArchiveLimits returns them.
    static void SetArchiveLimits(const CArchiveLimits& limits);
    static CArchiveLimits GetArchiveLimits();

    // --- Metadata ---

    // Writes "MetaData.txt" (SensorID, SWRevision, CCDVersion, PCDVersion) into folder, replacing an older
    // one in one step (a crash or a full disk leaves the old file; a link in its place is removed, never
    // written through): 0; 18 when folder does not exist; 19 when a link there cannot be removed or the new
    // file cannot be created; 20 on a write error.
    static int SaveMetaData(const boost::filesystem::path& folder, const std::string& sensorId,
                            unsigned long swRevision, unsigned int ccdVersion, unsigned int pcdVersion);
    // Reads "MetaData.txt" of folder. sensorId: in, the expected id or empty; out, the file's id. 0;
    // 21 for a missing or empty line; 22 for a wrong key or a bad number (also a version beyond 32 bits);
    // 23 when the expected id differs. A file that exists but cannot be read (not a regular file, larger
    // than 1 MiB, or a line longer than 64 KiB) gives 0 with nothing changed. Without "MetaData.txt" (older
    // calibrations) the last readable regular file in listing order sets the revision: N when it starts
    // "SWRevision = N", else 0; both versions become 1 and the id stays; an unreadable folder then throws
    // boost::filesystem::filesystem_error.
    static int LoadMetaData(const boost::filesystem::path& folder, std::string& sensorId,
                            unsigned long& swRevision, unsigned int& ccdVersion, unsigned int& pcdVersion);
    // Reads the next "key=value" line, as LoadMetaData reads each of its lines: 0; 21 when there is no line
    // or it is empty; 22 when the key differs (or, numeric form, the value holds no decimal number or
    // overflows). The line is read whole, however long: the stream is the caller's to bound.
    static int ReadNextLine(std::ifstream& in, const std::string& key, std::string& value);
    static int ReadNextLine(std::ifstream& in, const std::string& key, unsigned long& value);

    // --- Calibration folders ---

    // Removes the folder with its content and creates it again (one level): 0; 9 when it cannot be
    // removed; 10 when it cannot be created.
    static int CreateOrEmptyDir(const boost::filesystem::path& folder);
    // Copies the tree source to the new folder target, leaving out the work folders "Intermediate_data",
    // "Debug", "Distortion_rectification" and "Intensity_balance" at any depth. Symbolic links and special
    // files inside the tree are not copied (a link never pulls an outside file in). Copies work across file
    // systems. False when source is
    // missing, target exists or a copy fails; a failed copy leaves what was copied. A source that is
    // itself one of the work folders gives true and copies nothing.
    static bool CopyCalibrationDir(const boost::filesystem::path& source,
                                   const boost::filesystem::path& target);
    // Every file and folder below folder at any depth as a path relative to it, sorted by bytes; empty
    // when folder is not a directory. Throws boost::filesystem::filesystem_error when the walk fails.
    static std::vector<std::string> GetFolderContents(const std::string& folder);
    // Rewrites every line of a temperature INI file that mentions "Average Temperature (Actual)" as
    // "Average Temperature (Actual)=<temperature>", replacing the file in one step: 0; 6 when the file is
    // missing; 7 when it cannot be opened for reading (also when it is not a regular file, is larger than
    // 16 MiB or has a line longer than 1 MiB), or the new text cannot be written completely or the path is
    // a symbolic link (the file is then unchanged); 8 when no line mentions the key (the file is then
    // unchanged).
    static int ChangeAverageTemperature(const std::string& iniPath, int actualTemperature);

    // --- Archives ---

    // Copies folder (without its work folders) into a work folder of this call's own, created under the
    // temporary folder, packs the copy as ZIP into an archive there and reads the archive into bytes.
    // The archive then takes the place of <temporary folder>/Camera.7z with one rename (flushed to the
    // disk first) and archivePath names it: it stays there until a later Compress replaces it. The path
    // always names one whole archive: with calls running at the same time, each call's bytes are its own
    // archive, and the file holds the archive of whichever call published last. Whatever was at that
    // path, a link included, is replaced and never written through. The work folder is removed before
    // Compress returns, whatever the result. 0 (outputs unchanged when the archive is empty); 1 when
    // folder is empty, missing or names no folder of its own (such as "/"); 3 when the archive cannot be
    // read back completely (also when it exceeds 4 GiB); 4 when the archiver fails, or is refused (see
    // ArchiverPlaces); 5 when the copy fails or folder overlaps the temporary folder (it lies in it under
    // its own name, or contains it); 8 when the temporary or work folder is not available; 9 when the
    // archive cannot take the place of Camera.7z (a folder there, say); 13 when the archive cannot be
    // opened. Outputs are unchanged on every failure.
    static int Compress(const std::string& folder, std::vector<unsigned char>& bytes,
                        std::string& archivePath);
    // The extract command line as text: "<archiver> x -t<type> <archive> -o<output> -y" (for messages;
    // the archiver itself is run with an argument vector, never through a shell).
    static std::string BuildDecompressCommand(boost::filesystem::path& archiver,
                                              boost::filesystem::path& archive,
                                              boost::filesystem::path& outputFolder, const std::string& type);
    // Unpacks an archive (ZIP, else 7z) held in memory into the sensor store: the first top-level folder of
    // the archive is named "<sensorId>_<name>" unless its name starts with sensorId, copied (without work
    // folders and links) to <destinationRoot>/<name> (default root: <common configuration folder>/
    // TovSensors), and given a "MetaData.txt" with swRevision. The archive is written and unpacked in a
    // work folder of this call's own under the temporary folder, removed before Decompress returns (the
    // Camera.7z that Compress leaves in the temporary folder is not touched). Before each type is
    // extracted, the archive is listed as that type and checked against the limits, so an archive
    // that reads as both (a 7z with a ZIP appended) cannot pass the check as one and unpack as the
    // other; what a failed first attempt unpacked is removed before the second. The
    // new calibration is built completely, metadata included, in a hidden sibling of its final folder and
    // then swapped in with renames, so an installed calibration of the same name is replaced only by a
    // complete one, and any failure leaves it as it was. resultFolder receives the installed folder on
    // success. Messages go to standard error. Results: 0; 1 no folder in the archive; 2 archiver missing
    // or refused (see ArchiverPlaces);
    // 4 archiver failed; 5 copy or swap failed; 6 empty buffer; 7 sensor store cannot be created; 8 work
    // folder cannot be created; 11/12 archive file cannot be created/written; 19/20 metadata cannot be
    // written; 23 sensor id missing, not matching the archive's metadata, or not a plain name (a path
    // separator, NUL, "." or "..": refused before anything is written); 24 (ARCHIVE_REFUSED) the archive
    // passes GetArchiveLimits() or does not fit the free space of the temporary folder. An archive that
    // the archiver cannot list as ZIP or 7z gives 4 before anything is unpacked. Each failure prints one
    // line. Work and staging folders are named "calib-work-<pid>-XXXXXX" and ".<name>.new-<pid>-XXXXXX";
    // Compress and Decompress first remove those of the caller's user whose process is gone (a killed
    // call's), links inside them removed rather than followed, and leave those of running processes.
    static int Decompress(std::string& resultFolder, const char* archive, unsigned int size,
                          const std::string& sensorId, unsigned long swRevision,
                          const std::string& destinationRoot);
    static int Decompress(const char* archive, unsigned int size, const std::string& sensorId,
                          unsigned long swRevision, const std::string& destinationRoot);

    // --- Merging ---

    // Builds output from base: "SystemParameters.yml" merged as YAML and "zelkor_calibration_params.ini"
    // as INI (overlay wins), "temperature_meta_data.ini", "*.bin" and "dsr.yml" from overlay when it has
    // them, everything else from base, "HW" folders even when empty. Never overwrites. 0; 1 YAML merge
    // failed; 2 INI merge failed; 3 overlay table copy failed; 4 base file copy failed; 5 "HW" folder not
    // created. Throws boost::filesystem::filesystem_error for walk errors and YAML::Exception for a base
    // "SystemParameters.yml" without its overlay counterpart. Links in either tree are not followed.
    static int MergeCalibration(const boost::filesystem::path& base, const boost::filesystem::path& overlay,
                                const boost::filesystem::path& output, std::string name);
    // MergeCalibration, then every "*.bin" of overlay copied over the output: 0; 3 copy failed; 19 when
    // MergeCalibration failed.
    static int MergeCalibrationForCCD(const boost::filesystem::path& base,
                                      const boost::filesystem::path& overlay,
                                      const boost::filesystem::path& output, std::string name);
    // Merges the overlay YAML document into the base one and writes it to output, replacing an older output
    // in one step: 0; 10 output folder not created; 18 output not written completely, or a symbolic link
    // (output unchanged). Throws YAML::Exception for an unreadable or malformed input.
    static int MergeSystemParametersFiles(const boost::filesystem::path& base,
                                          const boost::filesystem::path& overlay,
                                          const boost::filesystem::path& output);
    // Writes the overlay INI file plus the base's section keys it lacks to output, replacing an older output
    // in one step: 0; 10 output folder not created; 17 an INI file cannot be read, parsed or written
    // completely, or the output is a symbolic link (output unchanged).
    static int MergeZelkorCalibrationParamsFile(const boost::filesystem::path& base,
                                                const boost::filesystem::path& overlay,
                                                const boost::filesystem::path& output);
    // 0 when both folders hold the same relative entries (contents are not compared); 15 when one is not a
    // directory; 16 when they differ.
    static int ValidateMergedCalibration(const boost::filesystem::path& first,
                                         const boost::filesystem::path& second);
};

}  // namespace TovCommon
