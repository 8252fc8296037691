// tovcommon calib show|reindex|pack|unpack|merge|validate|temps, and the calibration and archives steps.
#include <TovCommon/CalibrationData2Yaml.h>
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/CalibrationTablesUtilities.h>
#include <TovCommon/OsUtilities.h>
#include <TovCommon/TemperatureMetaData.h>

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CalibPrinting.h"
#include "CalibrationLoading.h"
#include "Command.h"
#include "InputFiles.h"
#include "JsonOutput.h"
#include "OutputFile.h"
#include "platform/Leftovers.h"
#include "platform/PosixIo.h"
#include "platform/RegularFile.h"

namespace TovCommonTool {
namespace {

namespace fs = boost::filesystem;
using TovCommon::CCalibrationData;
using TovCommon::CCalibrationData2Yaml;
using TovCommon::CCalibrationDataImp;
using TovCommon::CCalibrationTablesUtilities;
using TovCommon::COsUtilities;
using TovCommon::CTemperatureMetaData;
using TovCommon::CTiffFile;
using CCameraData = CCalibrationData::COneSensorData::CCameraData;

// Throws for any result but OK, so the callers can go on to report the saved document without
// looking at a code. Each caller creates the folder first. The message carries both the text and
// the number of the result.
void SaveCalibration(const CCalibrationDataImp& calibration, const std::string& folder) {
    const int result = calibration.Save(folder);
    if (result != CCalibrationDataImp::OK) {
        throw Failure("cannot save the calibration into " + folder + ": " + CalibrationResultText(result) +
                      " (" + std::to_string(result) + ")");
    }
}

// --- show and reindex ------------------------------------------------------------------------------------

int RunShow(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {"--yaml", "--json", "--lenient"}, 1, 1);
    const std::string& path = arguments.Positional(0, "PATH");
    // Checked before the calibration is loaded, so a contradictory call ends as a usage error
    // whatever state PATH is in.
    if (arguments.Has("--yaml") && arguments.Has("--json")) {
        throw UsageError("--yaml and --json exclude each other");
    }
    CCalibrationDataImp calibration;
    LoadCalibration(calibration, path, arguments.Has("--lenient"));
    if (arguments.Has("--json")) {
        PrintJson(CalibrationJson(calibration));
        return 0;
    }
    if (arguments.Has("--yaml")) {
        if (!CCalibrationData2Yaml::Save(calibration, std::cout)) {
            throw Failure("cannot write the document to standard output");
        }
        std::cout << '\n';
        return 0;
    }
    PrintSummary(calibration);
    return 0;
}

// Narrows the parsed number to int only after the range check; without it, 4294967296 could turn
// into index 0. Negative numbers within the range pass, so -1 can be given explicitly and means
// the same as leaving the option out.
int ParseIndex(const std::string& text, const std::string& what) {
    const long long value = ParseInteger(text, what);
    if (value < INT32_MIN || value > INT32_MAX) {
        throw UsageError(what + " is not a sensor index: " + text);
    }
    return static_cast<int>(value);
}

// "R,L" into a pair of sensor indices; an absent option is (-1, -1), "no such sensors".
std::pair<int, int> IndexPair(const Arguments& arguments, const std::string& option) {
    if (!arguments.Has(option)) {
        return {-1, -1};
    }
    const std::vector<std::string> pieces = SplitList(arguments.Value(option));
    // Exactly two pieces are needed: "10,11" becomes {10, 11}, while "10" or "10,11,12" is a usage
    // error. The first number is the right sensor and the second the left one.
    if (pieces.size() != 2) {
        throw UsageError(option + " takes two indices, RIGHT,LEFT");
    }
    return {ParseIndex(pieces[0], option), ParseIndex(pieces[1], option)};
}

// A baseline joins two sensors; once either is gone it describes nothing the device has. Returns the
// notes saying which were dropped.
std::vector<std::string> DropOrphanBaselines(CCalibrationData& calibration) {
    std::vector<std::string> notes;
    // The loop header has no increment because erase invalidates the iterator and returns the next
    // one. A kept baseline is stepped over by hand, a dropped one by taking erase's result.
    for (auto baseline = calibration.mBaselines.begin(); baseline != calibration.mBaselines.end();) {
        const auto [first, second] = baseline->first;
        if (calibration.mSensors.count(first) != 0 && calibration.mSensors.count(second) != 0) {
            ++baseline;
            continue;
        }
        // The note is written before the erase because it still reads the baseline's length
        // through the iterator. When both sensors are gone, it names the first of them.
        notes.push_back("dropped the baseline " + std::to_string(first) + " - " + std::to_string(second) +
                        " (" + TovCommon::CCalibrationData2Yaml::NumberText(baseline->second) + "): sensor " +
                        std::to_string(calibration.mSensors.count(first) == 0 ? first : second) +
                        " is no longer there");
        baseline = calibration.mBaselines.erase(baseline);
    }
    return notes;
}

// Loads the calibration, renumbers its sensors, drops the baselines left without both ends, and
// then saves. The dropping has to follow UpdateSensorsID, since it judges each baseline by the
// sensors that remain afterwards, and it has to precede the save so that the document written
// agrees with the notes.
int RunReindex(const std::vector<std::string>& words) {
    // The options in the first list are read through Value and carry a value; those in the second
    // are only asked for with Has.
    const Arguments arguments(words, {"--ir", "--fe", "--rgb", "--out"}, {"--lenient", "--json"}, 1, 1);
    const std::string& folder = arguments.Positional(0, "FOLDER");
    if (!arguments.Has("--out")) {
        throw UsageError("missing --out FOLDER2");
    }
    const std::string out = arguments.Value("--out");
    const std::pair<int, int> ir = IndexPair(arguments, "--ir");
    const std::pair<int, int> fe = IndexPair(arguments, "--fe");
    // As with IndexPair, -1 stands for a sensor the device does not have.
    const int rgb = arguments.Has("--rgb") ? ParseIndex(arguments.Value("--rgb"), "--rgb") : -1;

    CCalibrationDataImp calibration;
    LoadCalibration(calibration, folder, arguments.Has("--lenient"));
    // Taken before the renumbering, which may drop records, so that the report can show both
    // counts.
    const size_t before = calibration.mSensors.size();
    // The pending flag is set just before the call, in the same order as in the demo's calibration
    // step; keep the two lines together.
    calibration.mUpdateSensorsIdPending = true;
    calibration.UpdateSensorsID(ir, fe, rgb);
    const std::vector<std::string> notes = DropOrphanBaselines(calibration);
    // Created only once the calibration has been loaded and renumbered, so an unreadable input
    // leaves no new output folder behind.
    fs::create_directories(out);
    SaveCalibration(calibration, out);
    const std::string saved = (fs::path(out) / CCalibrationDataImp::OPTICAL_DATA_FILE_NAME).string();
    if (arguments.Has("--json")) {
        // Here "out" is the path of the saved document rather than the folder given with --out.
        // The indices are reported as used, with -1 for options that were left out.
        PrintJson({{"folder", AbsoluteFolder(folder)},
                   {"out", AbsoluteFolder(saved)},
                   {"sensors_before", before},
                   {"sensors_after", calibration.mSensors.size()},
                   {"ir", {ir.first, ir.second}},
                   {"fe", {fe.first, fe.second}},
                   {"rgb", rgb},
                   {"notes", notes},
                   {"calibration", CalibrationJson(calibration)}});
        return 0;
    }
    for (const std::string& note : notes) {
        std::cout << "note: " << note << '\n';
    }
    std::cout << "re-indexed " << before << " sensors of " << folder << " into "
              << calibration.mSensors.size() << " (IR " << ir.first << "," << ir.second << ", FE " << fe.first
              << "," << fe.second << ", RGB " << rgb << "); saved " << saved << '\n';
    PrintSummary(calibration);
    return 0;
}

// A constant built at program start, which ties the command's words to its summary, its usage text
// and the function that runs it. The usage text repeats the options that RunShow accepts, so a
// change to one needs a change to the other.
const Registration showCommand{Command{
    "calib show", "summarise a calibration document or folder",
    "usage: tovcommon calib show PATH [--yaml | --json] [--lenient]\n"
    "Loads PATH, a calibration folder (its SystemParameters.yml) or the document itself, and prints the\n"
    "version, every sensor with its type, the validity of its cameras and their blocks, resolutions and\n"
    "pixel sizes, the intrinsic (fc, cc in pixels, kc, alphac, model, rc) and extrinsic (om in radians,\n"
    "T) parameters, the baselines and the IMU blocks present.\n"
    "\noptions:\n"
    "  --yaml     print the document as the library would save it instead\n"
    "  --json     print the summary as one JSON object (see\n"
    "             " TOVCOMMON_TOOL_REFERENCE
    ")\n"
    "  --lenient  accept a root with one entry and skip an imager named \"fer\"\n"
    "\nexample:\n"
    "  tovcommon calib show calibration/ --json\n",
    RunShow}};

// The usage text promises that baselines without both sensors are dropped with a note;
// DropOrphanBaselines does this, called by RunReindex after the renumbering.
const Registration reindexCommand{Command{
    "calib reindex", "move a calibration's sensors to a device's indices",
    "usage: tovcommon calib reindex FOLDER [--ir R,L] [--fe R,L] [--rgb N] --out FOLDER2 [--lenient]\n"
    "                               [--json]\n"
    "Loads the calibration in FOLDER, moves its sensors from the default indices (IR 0,1  RGB 2\n"
    "FE 3,4) to the given ones, re-keys the IR baseline, and saves the result into FOLDER2 (created\n"
    "when missing). An option left out means the device has no such sensor (its records are dropped);\n"
    "a baseline whose sensors are no longer both there is dropped too, with a note. --json reports the\n"
    "counts, the indices, the notes and the saved calibration (as calib show --json) as one JSON object.\n"
    "\nexample:\n"
    "  tovcommon calib reindex calibration/ --ir 1,0 --rgb 2 --out device-calibration/\n",
    RunReindex}};

// --- Archives and folders --------------------------------------------------------------------------------

// Archives hold calibrations: on the disk before the command reports success.
void WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    OutputFile::Replace(path, bytes.data(), bytes.size(), "calibration archive",
                        TovCommon::CAtomicWriter::ESync::eDurable);
}

// What the result codes of the archive and merge operations mean, one table per operation (the same
// number means different things in different operations).
const std::map<int, std::string> PACK_RESULTS = {
    {1, "it is empty, missing or names no folder of its own"},
    {3, "the archive could not be read back completely (more than 4 GiB?)"},
    {4, "the archiver failed"},
    {5, "copying it into the temporary folder failed, or it overlaps its work copy there"},
    {8, "the temporary folder is not available"},
    {9, "the archive cannot take the place of Camera.7z in the temporary folder"},
    {13, "the archive cannot be opened"},
};

// Unpack also branches on some of these numbers: 2 and 4 add advice about the archiver, and 7 adds
// advice about the sensor store. If a number changes its meaning, that choice has to change with
// this table.
const std::map<int, std::string> UNPACK_RESULTS = {
    {1, "the archive holds no folder"},
    {2, "no archiver that is safe to run was found"},
    {4, "the archiver failed (is it a ZIP or 7z archive?)"},
    {5, "copying the unpacked folder failed"},
    {6, "the archive is empty"},
    {7, "the sensor store folder cannot be created"},
    {8, "the work folder cannot be created"},
    {9, "the extraction folder cannot be emptied"},
    {10, "an older work archive cannot be removed"},
    {11, "the work archive cannot be created"},
    {12, "the work archive cannot be written"},
    {19, "MetaData.txt cannot be created"},
    {20, "MetaData.txt cannot be written"},
    {23, "the sensor id is missing, not a plain name, or not the archive's"},
    {24, "the archive passes an archive limit or does not fit the free space"},
};

// Merge looks up its result here for both variants of the operation, with and without the CCD
// tables. A number that is not listed still reaches the user through ResultText.
const std::map<int, std::string> MERGE_RESULTS = {
    {1, "merging SystemParameters.yml failed"},
    {2, "merging zelkor_calibration_params.ini failed"},
    {3, "copying a table of the overlay failed (does OUT hold it already?)"},
    {4, "copying a file of the base failed (does OUT hold it already?)"},
    {5, "a HW folder cannot be created"},
    {19, "the merge before copying the overlay's tables failed"},
};

// Keeps the number beside the words, so a code the table lacks stays traceable: with PACK_RESULTS,
// 4 gives "the archiver failed (status 4)", while a code such as 99 gives "unexpected failure
// (status 99)".
std::string ResultText(const std::map<int, std::string>& table, int result) {
    const auto found = table.find(result);
    return (found == table.end() ? std::string("unexpected failure") : found->second) + " (status " +
           std::to_string(result) + ")";
}

// When no archiver is installed, the user learns every place looked at and how to provide one.
std::string ArchiverAdvice() {
    const std::vector<std::string> places = CCalibrationTablesUtilities::ArchiverPlaces();
    for (const auto& place : places) {
        // One existing place is enough to return no advice: the archiver is then there and the
        // failure has another cause. The list of places is built only when none of them exists.
        if (fs::exists(place)) {
            return "";
        }
    }
    std::string tried;
    for (const auto& place : places) {
        tried += (tried.empty() ? "" : ", ") + place;
    }
    return "; no archiver at " + tried + ": install p7zip-full or put 7za into $TOVARIX_PATH/bin";
}

// Holds what is written to std::cerr while it lives, and gives the stream back however the scope ends.
class StandardErrorCapture {
public:
    // rdbuf with an argument installs the new buffer and returns the old one, so this one
    // expression redirects the stream and remembers what to restore. It catches what is written
    // through std::cerr, from whichever thread, but not what C stdio or a child process writes to
    // the error descriptor.
    StandardErrorCapture() : mSaved(std::cerr.rdbuf(mCaptured.rdbuf())) {}
    // The destructor's body runs before the members are destroyed, so std::cerr has its own buffer
    // back before the captured one goes away.
    ~StandardErrorCapture() { std::cerr.rdbuf(mSaved); }
    // A copy would put the buffer back a second time, perhaps while another capture is active, so
    // copying is ruled out.
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    std::string Text() const { return mCaptured.str(); }

private:
    // Must stay declared before mSaved: members are initialised in this order, and the initialiser
    // of mSaved hands out this stream's buffer.
    std::ostringstream mCaptured;
    std::streambuf* mSaved;
};

// "; " and the first message the library printed, without its "ERROR: "; empty when it printed none.
std::string CauseOf(const std::string& messages) {
    std::istringstream lines(messages);
    for (std::string line; std::getline(lines, line);) {
        // Blank lines are passed over, so the cause is the first line with visible text. "\nERROR:
        // disk full\nmore" gives "; disk full", and a line without the prefix is quoted as it
        // stands.
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        const std::string prefix = "ERROR: ";
        return "; " + (line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line);
    }
    return "";
}

// The archive operations print their messages to standard error, the archiver's first complaint among
// them. The tool reports a failure in one line of its own instead, which quotes the first message as
// its cause (CauseOf); with verbose, the messages are printed after everything the archiver wrote.
template <typename Operation>
int RunArchiveOperation(bool verbose, std::string& cause, const Operation& operation) {
    // Both are declared outside the inner block because they outlive the capture. The block ends
    // the capture before anything is printed below.
    std::string messages;
    int result = 0;
    {
        const StandardErrorCapture capture;
        result = operation();
        // The text has to be copied out while the capture still exists. Should the operation throw
        // instead, the destructor restores std::cerr and the captured messages are lost with it.
        messages = capture.Text();
    }
    if (verbose) {
        // Runs after the capture has ended, so this output reaches the real standard error instead
        // of the captured text.
        std::cerr << CCalibrationTablesUtilities::LastArchiverOutput() << messages << std::flush;
    }
    // Filled in after a success as well, since the library may print messages then too; Pack and
    // Unpack add it to their text only when they fail.
    cause = CauseOf(messages);
    return result;
}

// Packs folder and returns the archive bytes; a Failure says why not.
std::vector<unsigned char> Pack(const std::string& folder, std::string& archivePath, bool verbose) {
    std::vector<unsigned char> bytes;
    std::string cause;
    // Compress fills both bytes and archivePath; the path is what calib pack reports as the work
    // archive. The lambda holds references, which is fine because RunArchiveOperation calls it
    // before returning.
    const int result = RunArchiveOperation(
        verbose, cause, [&] { return CCalibrationTablesUtilities::Compress(folder, bytes, archivePath); });
    if (result != 0) {
        // The advice about where an archiver is looked for joins only status 4, and is itself
        // empty when one of the places exists. The library's first message comes last, as the
        // cause.
        throw Failure("cannot pack " + folder + ": " + ResultText(PACK_RESULTS, result) +
                      (result == 4 ? ArchiverAdvice() : "") + cause);
    }
    return bytes;
}

// The default sensor store lies in the configuration folder; without one, the user has to name a place.
std::string SensorStoreAdvice(const std::string& destination) {
    // The result is glued to the text for status 7, so each variant starts with its own space or
    // colon: with --dest store it reads "the sensor store folder cannot be created (status 7)
    // below store".
    if (!destination.empty()) {
        return " below " + destination;
    }
    const std::string configuration = AbsoluteFolder(COsUtilities::GetCommonConfigPath());
    if (fs::is_directory(configuration)) {
        return " in " + configuration;
    }
    return ": no configuration folder at " + configuration +
           ": pass --dest DIR or set TOVARIX_PATH to the installation folder that holds config/";
}

// Unpacks archive bytes into the sensor store (destination "" = the default store) and returns the folder.
std::string Unpack(const std::vector<unsigned char>& bytes, const std::string& archive,
                   const std::string& sensorId, unsigned long revision, const std::string& destination,
                   bool verbose) {
    // Decompress takes the length as an unsigned int. Without this check the cast below would drop
    // the high bits, and an archive 10 bytes past 4 GiB would be passed on as one of 10 bytes.
    if (bytes.size() > UINT_MAX) {
        throw Failure("cannot unpack " + archive + ": it is too large (" + std::to_string(bytes.size()) +
                      " bytes; the limit is 4 GiB)");
    }
    std::string folder;
    std::string cause;
    // The lambda writes folder by reference; it is returned only when the result is 0.
    const int result = RunArchiveOperation(verbose, cause, [&] {
        return CCalibrationTablesUtilities::Decompress(folder, reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<unsigned int>(bytes.size()), sensorId,
                                                       revision, destination);
    });
    if (result != 0) {
        // Picks the advice by status: a missing or failing archiver leads to the list of places,
        // an impossible store folder to the store's location, and any other status adds nothing.
        const std::string advice = result == 2 || result == 4 ? ArchiverAdvice()
                                   : result == 7              ? SensorStoreAdvice(destination)
                                                              : "";
        throw Failure("cannot unpack " + archive + ": " + ResultText(UNPACK_RESULTS, result) + advice +
                      cause);
    }
    return folder;
}

// Whether bytes (the start of a file) and tail (its last bytes) are those of a 7z or a ZIP archive, the two
// kinds Decompress unpacks: the 7z signature or a ZIP entry header at the start, or the end record of a
// ZIP's central folder near its end (a ZIP behind a stub).
bool LooksLikeArchive(const unsigned char* start, size_t startBytes, const unsigned char* tail,
                      size_t tailBytes) {
    static const unsigned char SEVEN_ZIP[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    static const unsigned char ZIP_ENTRY[] = {'P', 'K', 3, 4};
    static const unsigned char ZIP_END[] = {'P', 'K', 5, 6};
    // The length is compared first, so memcmp does not read past the end of a very short input:
    // with 3 bytes, neither signature is looked at.
    const auto startsWith = [&](const unsigned char* signature, size_t length) {
        return startBytes >= length && std::memcmp(start, signature, length) == 0;
    };
    // std::search returns the end of the tail when it finds nothing, hence the comparison with
    // tail + tailBytes; an empty tail counts as not found. The end record may lie anywhere in the
    // tail. A match only says that the input is worth handing to Decompress, which does the actual
    // unpacking.
    return startsWith(SEVEN_ZIP, sizeof SEVEN_ZIP) || startsWith(ZIP_ENTRY, sizeof ZIP_ENTRY) ||
           std::search(tail, tail + tailBytes, ZIP_END, ZIP_END + sizeof ZIP_END) != tail + tailBytes;
}

// The largest archive unpack reads: one within the archive limits unpacks to at most maxUnpackedBytes, and
// its headers take far less than the headroom even at the most entries.
uint64_t LargestArchive() {
    // 16 shifted left by 20 is 16 MiB, in 64-bit arithmetic. With an unpacked limit of 1 GiB the
    // sum is 1073741824 + 16777216 = 1090519040 bytes. The cap at UINT_MAX matters for larger
    // limits, because Unpack has to pass the size as an unsigned int.
    constexpr uint64_t HEADER_HEADROOM = uint64_t{16} << 20;
    return std::min<uint64_t>(
        UINT_MAX, CCalibrationTablesUtilities::GetArchiveLimits().maxUnpackedBytes + HEADER_HEADROOM);
}

// The archive's bytes, refused before they are read (from the file's size and first and last bytes) when
// they are too many or no 7z or ZIP archive; an empty one is left for Decompress to name.
std::vector<unsigned char> ReadArchive(const std::string& archive) {
    // A ZIP's end record lies within its last 22 bytes plus the longest comment.
    constexpr size_t TAIL_BYTES = 22 + 65535;
    const std::string notArchive = "cannot unpack " + archive + ": it is neither a 7z nor a ZIP archive";
    // Standard input has no size to ask for and cannot be read at an offset, so it is read whole,
    // under the same limit, and examined afterwards in memory.
    if (archive == STANDARD_STREAM) {
        std::vector<unsigned char> bytes = ReadWholeFile(archive, LargestArchive(), "an archive");
        // An archive shorter than the tail is searched completely: for 100 bytes, tail is 100 and
        // the pointer below falls on the first byte.
        const size_t tail = std::min(bytes.size(), TAIL_BYTES);
        if (!bytes.empty() &&
            !LooksLikeArchive(bytes.data(), bytes.size(), bytes.data() + bytes.size() - tail, tail)) {
            throw Failure(notArchive);
        }
        return bytes;
    }
    // The size, the first bytes and the last bytes are all taken through this one descriptor, so
    // they describe the same file even if the path is given to another meanwhile.
    const int descriptor = TovCommon::OpenRegularFile(archive);
    if (descriptor < 0) {
        throw Failure("cannot open " + archive + ": " + TovCommon::DescribeOpenError(errno));
    }
    struct stat status {};
    // Eight bytes cover the longer of the two start signatures, which has six.
    unsigned char start[8] = {};
    std::vector<unsigned char> tail(TAIL_BYTES);
    // Both counts start as failures, so when fstat fails and neither read takes place, the check
    // below reports that error.
    ssize_t startBytes = -1;
    ssize_t tailBytes = -1;
    if (::fstat(descriptor, &status) == 0) {
        const uint64_t size = static_cast<uint64_t>(status.st_size);
        // The subtraction cannot go below zero, as at most the size itself is taken off. A file of
        // 100 bytes is read from offset 0; one of 1000000 bytes from 1000000 - 65557 = 934443.
        const uint64_t tailOffset = size - std::min<uint64_t>(size, TAIL_BYTES);
        startBytes = TovCommon::PosixIo::PreadUpTo(descriptor, start, sizeof start, 0);
        tailBytes = TovCommon::PosixIo::PreadUpTo(descriptor, tail.data(), size - tailOffset, tailOffset);
    }
    // Kept before close, which may change errno.
    const int error = errno;
    ::close(descriptor);
    if (startBytes < 0 || tailBytes < 0) {
        throw Failure("cannot read " + archive + ": " + std::strerror(error));
    }
    // status is meaningful only here, after the check above has ruled out a failed fstat; keep the
    // two in this order.
    if (static_cast<uint64_t>(status.st_size) > LargestArchive()) {
        throw Failure("cannot unpack " + archive + ": it is larger than " + std::to_string(LargestArchive()) +
                      " bytes, the most an archive within the archive limits holds");
    }
    // A start of 0 bytes means an empty file, which is let through so that Decompress can report
    // it with its own status.
    if (startBytes > 0 && !LooksLikeArchive(start, static_cast<size_t>(startBytes), tail.data(),
                                            static_cast<size_t>(tailBytes))) {
        throw Failure(notArchive);
    }
    // Reads by path once more instead of through the closed descriptor, so the limit has to be
    // given again.
    return ReadWholeFile(archive, LargestArchive(), "an archive within the archive limits");
}

// A hidden folder beside the output, removed with its content when the merge ends either way. Its name
// carries the pid, so that the next merge into the same output removes those of killed merges.
class MergeFolder {
public:
    // For the output /data/merged the prefix is ".merged.merge-". Leftovers are cleared before the
    // new folder is made. Lying in the output's own parent, the work folder shares its file
    // system, which the renames in Merge depend on: rename cannot move a folder to another file
    // system.
    explicit MergeFolder(const fs::path& output) {
        const std::string prefix = "." + output.filename().string() + ".merge-";
        // An output without a parent part lies in the current folder, which has to be named "."
        // here.
        TovCommon::RemoveLeftovers(output.parent_path().empty() ? "." : output.parent_path().string(),
                                   prefix);
        std::string path = (output.parent_path() / (TovCommon::OwnedWorkPrefix(prefix) + "XXXXXX")).string();
        // mkdtemp overwrites the six X characters in place with a unique ending and creates the
        // folder, so it needs the writable buffer of path. If it fails, the constructor throws and
        // the destructor does not run, as there is nothing to remove.
        if (::mkdtemp(&path[0]) == nullptr) {
            throw Failure("cannot create a work folder beside " + output.string() + ": " +
                          std::strerror(errno));
        }
        mPath = path;
    }
    ~MergeFolder() {
        boost::system::error_code ignored;
        // The overload with an error code does not throw for file errors; an exception leaving a
        // destructor would end the program.
        fs::remove_all(mPath, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    MergeFolder(const MergeFolder&) = delete;
    MergeFolder& operator=(const MergeFolder&) = delete;
    const fs::path& Path() const { return mPath; }

private:
    fs::path mPath;
};

// The parameter files are merged key by key, so the overlay has to have each one the base has.
void RequireOverlayParameterFiles(const fs::path& base, const fs::path& overlay) {
    // The base is tested first, so when neither path is a folder the message names the base.
    if (!fs::is_directory(base) || !fs::is_directory(overlay)) {
        throw Failure("cannot merge: " + (fs::is_directory(base) ? overlay : base).string() +
                      " is not a folder");
    }
    for (fs::recursive_directory_iterator entry(base), end; entry != end; ++entry) {
        const std::string name = entry->path().filename().string();
        // The match is by file name at any depth, so a parameter file inside a sub-folder of the
        // base counts as well.
        if (name != CCalibrationDataImp::OPTICAL_DATA_FILE_NAME && name != "zelkor_calibration_params.ini") {
            continue;
        }
        // The path below the base is what must exist in the overlay: for
        // BASE/HW/zelkor_calibration_params.ini, OVERLAY/HW/zelkor_calibration_params.ini is
        // required, and a file of that name elsewhere in the overlay does not count.
        const fs::path relative = entry->path().lexically_relative(base);
        if (!fs::exists(overlay / relative)) {
            throw Failure("cannot merge " + base.string() + " and " + overlay.string() +
                          ": the overlay has no " + relative.string() +
                          " (the base's is merged key by key with it); add one to " + overlay.string());
        }
    }
}

// The output is built in a sibling folder and renamed into place only when complete, so a failed or
// interrupted merge leaves no partial output. An output folder that exists and is not empty is refused
// by the rename.
int Merge(const std::string& base, const std::string& overlay, const std::string& output, bool ccd,
          bool replace = false) {
    // The merge walks the base tree and passes over what is not a regular file, so without this a
    // base lacking its main document would "merge" into a calibration without one.
    const std::string document =
        (fs::path(base) / TovCommon::CCalibrationDataImp::OPTICAL_DATA_FILE_NAME).string();
    // The message relies on errno as IsRegularFile leaves it, so no call that could change it
    // belongs between the test and the throw.
    if (!TovCommon::IsRegularFile(document)) {
        throw Failure("cannot merge " + base + ": " + document +
                      " cannot be opened: " + TovCommon::DescribeOpenError(errno));
    }
    RequireOverlayParameterFiles(base, overlay);
    // The target is made absolute so that it has a parent and a name, which the work folder's
    // place and prefix are built from. A trailing slash can leave "." as the last part, which is
    // taken off: "/data/out/" ends up as "/data/out".
    fs::path target = fs::absolute(output).lexically_normal();
    if (target.filename() == ".") {
        target = target.parent_path();
    }
    boost::system::error_code ignored;
    // Anything that exists counts as occupied, a plain file too, unless it is an empty folder. If
    // its emptiness cannot be determined, is_empty gives false and the target is treated as
    // occupied, so it is refused without replace.
    const bool occupied = fs::exists(target) && !(fs::is_directory(target) && fs::is_empty(target, ignored));
    if (occupied && !replace) {
        throw Failure("cannot merge into " + target.string() +
                      ": it exists and is not an empty folder; pass --force " +
                      "to replace it with the merged calibration, or name a new folder");
    }
    // The parent has to exist before MergeFolder creates its work folder inside it.
    fs::create_directories(target.parent_path());
    // Lives until Merge returns or throws, and its destructor then removes what is still inside:
    // an unfinished result after a failure, or the old output after a replacement.
    const MergeFolder work(target);
    // The result is built one level further down. The work folder itself is made by mkdtemp with
    // access for its owner only, which the output would otherwise inherit, and the old output
    // needs room beside the result.
    const fs::path built = work.Path() / "merged";
    fs::create_directory(built);
    // Both variants take the same arguments and share one table of results; ccd only chooses which
    // of them runs.
    const int result = ccd ? CCalibrationTablesUtilities::MergeCalibrationForCCD(base, overlay, built, "")
                           : CCalibrationTablesUtilities::MergeCalibration(base, overlay, built, "");
    if (result != 0) {
        throw Failure("cannot merge " + base + " and " + overlay + " into " + output + ": " +
                      ResultText(MERGE_RESULTS, result));
    }
    // The old output moves into the work folder first (removed with it), so that OUT is at every moment
    // either the old folder or the complete merged one.
    const fs::path old = work.Path() / "replaced";
    // The rename is attempted only for an occupied target. An empty folder can stay, since rename
    // may put a folder in the place of an empty one.
    if (occupied && ::rename(target.c_str(), old.c_str()) != 0) {
        throw Failure("cannot move the old " + target.string() + " aside: " + std::strerror(errno));
    }
    if (::rename(built.c_str(), target.c_str()) != 0) {
        // Kept before the old output is moved back, since that rename could overwrite errno and
        // the message would then name the wrong cause.
        const int error = errno;
        // The old output has to leave the work folder before the exception unwinds, or the
        // destructor of work would delete it together with the rest.
        if (occupied) {
            ::rename(old.c_str(), target.c_str());
        }
        throw Failure("cannot put the merged calibration in place at " + target.string() + ": " +
                      std::strerror(error));
    }
    // Reached only with a result of 0, as failures leave by exception; both callers ignore the
    // value.
    return result;
}

int RunPack(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {"--verbose", "--json"}, 2, 2);
    const std::string& folder = arguments.Positional(0, "FOLDER");
    const std::string& out = arguments.Positional(1, "OUT");
    std::string archivePath;
    // The archive is complete in memory before OUT is touched, so a packing failure leaves an
    // existing OUT as it was.
    const std::vector<unsigned char> bytes = Pack(folder, archivePath, arguments.Has("--verbose"));
    const bool toStandardOutput = out == STANDARD_STREAM;
    if (toStandardOutput) {
        std::cout.write(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()));
        // Written data may still sit in the stream's buffer, so a full disk or a closed pipe can
        // show up only at the flush. The state is therefore tested after it.
        std::cout.flush();
        if (!std::cout) {
            throw Failure("cannot write the archive to standard output");
        }
    } else {
        WriteWholeFile(out, bytes);
    }
    // With the archive on standard output, the report goes to standard error.
    std::ostream& report = toStandardOutput ? std::cerr : std::cout;
    if (arguments.Has("--json")) {
        // A default-constructed json value is null, which is what "out" holds when the archive
        // went to standard output and there is no path to name.
        const nlohmann::json json = {
            {"folder", AbsoluteFolder(folder)},
            {"out", toStandardOutput ? nlohmann::json() : nlohmann::json(AbsoluteFolder(out))},
            {"bytes", bytes.size()},
            {"work_archive", archivePath}};
        report << json.dump(2) << "\n";
        return 0;
    }
    report << "packed " << folder << " into " << (toStandardOutput ? "standard output" : out) << " ("
           << bytes.size() << " bytes; work archive " << archivePath << ")\n";
    return 0;
}

int RunUnpack(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--sensor", "--revision", "--dest"}, {"--verbose", "--json"}, 1, 1);
    if (!arguments.Has("--sensor") || !arguments.Has("--revision")) {
        throw UsageError("--sensor and --revision are required");
    }
    const long long revision = ParseInteger(arguments.Value("--revision"), "--revision");
    // The number is parsed as signed so that a negative one can be recognised; the later cast to
    // unsigned long would turn -1 into a huge revision.
    if (revision < 0) {
        throw UsageError("--revision must not be negative");
    }
    const std::string& archive = arguments.Positional(0, "ARCHIVE");
    // ReadArchive refuses input of the wrong kind or size, so no unpacking is started for it.
    const std::vector<unsigned char> bytes = ReadArchive(archive);
    const std::string folder =
        Unpack(bytes, archive, arguments.Value("--sensor"), static_cast<unsigned long>(revision),
               arguments.Value("--dest"), arguments.Has("--verbose"));
    if (arguments.Has("--json")) {
        PrintJson({{"archive",
                    archive == STANDARD_STREAM ? nlohmann::json() : nlohmann::json(AbsoluteFolder(archive))},
                   {"sensor", arguments.Value("--sensor")},
                   {"revision", revision},
                   {"folder", AbsoluteFolder(folder)}});
        return 0;
    }
    // The path stands alone on standard output, with messages kept on standard error, so a script
    // can take the line as it is.
    std::cout << folder << '\n';
    return 0;
}

int RunMerge(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {"--ccd", "--force", "--json"}, 3, 3);
    const std::string& output = arguments.Positional(2, "OUT");
    // Asked before the merge, because OUT exists after every successful one. It is also true for
    // an empty folder that was there before, so "replaced" tells of existence and not of content.
    const bool existed = fs::exists(output);
    // Failures leave as exceptions, so the lines below run only for a finished merge.
    Merge(arguments.Positional(0, "BASE"), arguments.Positional(1, "OVERLAY"), output, arguments.Has("--ccd"),
          arguments.Has("--force"));
    if (arguments.Has("--json")) {
        PrintJson({{"base", AbsoluteFolder(arguments.Positional(0, "BASE"))},
                   {"overlay", AbsoluteFolder(arguments.Positional(1, "OVERLAY"))},
                   {"out", AbsoluteFolder(output)},
                   {"replaced", existed}});
        return 0;
    }
    std::cout << "merged into " << output << '\n';
    return 0;
}

int RunValidate(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {"--json"}, 2, 2);
    const std::string& first = arguments.Positional(0, "A");
    const std::string& second = arguments.Positional(1, "B");
    const int result = CCalibrationTablesUtilities::ValidateMergedCalibration(first, second);
    // This status says that the two paths could not be compared at all, so it is handled apart
    // from a difference, before the code below lists the contents of both folders.
    if (result == 15) {
        throw Failure("both " + first + " and " + second + " must be folders");
    }
    // The JSON object is printed for matching and for differing folders alike. In the second case
    // the Failure below still follows, so a caller gets both the details and a failed command.
    if (arguments.Has("--json")) {
        const auto [onlyFirst, onlySecond] = FolderDifferences(first, second);
        PrintJson({{"a", AbsoluteFolder(first)},
                   {"b", AbsoluteFolder(second)},
                   {"same_structure", result == 0},
                   {"only_in_a", onlyFirst},
                   {"only_in_b", onlySecond}});
    } else if (result != 0) {
        PrintDifferences(first, second);
    }
    // Thrown only after the differences are printed, in either format, since nothing after it
    // would run.
    if (result != 0) {
        throw Failure(first + " and " + second + " differ in structure");
    }
    if (!arguments.Has("--json")) {
        std::cout << first << " and " << second << " have the same structure\n";
    }
    return 0;
}

// The texts of one temperature record that `calib temps` shows.
struct TempsRow {
    std::string name;
    std::string required;
    std::string folder;
};

// Collects the texts by passing each field as the place to write to, so that the table and the
// JSON output draw on the same three values.
TempsRow RowOf(const CTemperatureMetaData& record) {
    TempsRow row;
    record.GetStringVal(CTemperatureMetaData::eName, row.name);
    record.GetStringVal(CTemperatureMetaData::eRequiredTemperature, row.required);
    record.GetStringVal(CTemperatureMetaData::eFolder, row.folder);
    return row;
}

void PrintTempsJson(const std::map<int, CTemperatureMetaData>& records) {
    // Starts as an explicit array so that a root without records prints [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& record : records) {
        const TempsRow row = RowOf(record.second);
        // The actual temperature is the map's key and is written as a number, while the required
        // one is a text taken from the record. The map's order makes the list ascend by actual
        // temperature.
        list.push_back({{"actual", record.first},
                        {"required", row.required},
                        {"name", row.name},
                        {"folder", row.folder}});
    }
    PrintJson(list);
}

int RunTemps(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {"--json"}, 1, 1);
    const std::string& root = arguments.Positional(0, "ROOT");
    std::map<int, CTemperatureMetaData> records;
    // Tested before the records are read, so that the message can tell a missing folder from a
    // path that is something else.
    if (!fs::is_directory(root)) {
        throw Failure("cannot list the calibrations under " + root + ": " +
                      (fs::exists(root) ? "not a folder" : "no such folder"));
    }
    if (CTemperatureMetaData::GetAllMetaFiles(root, records) != 0) {
        throw Failure("cannot list the calibrations under " + root);
    }
    if (arguments.Has("--json")) {
        PrintTempsJson(records);
        return 0;
    }
    // The column widths match those of the rows below; change both formats together. Names longer
    // than 20 characters are not cut but push the folder to the right.
    std::printf("%8s %8s  %-20s %s\n", "ACTUAL", "REQUIRED", "NAME", "FOLDER");
    for (const auto& record : records) {
        const TempsRow row = RowOf(record.second);
        std::printf("%8d %8s  %-20s %s\n", record.first, row.required.c_str(), row.name.c_str(),
                    row.folder.c_str());
    }
    return 0;
}

const Registration packCommand{Command{
    "calib pack", "pack a calibration folder into a ZIP archive with 7za",
    "usage: tovcommon calib pack FOLDER OUT|- [--verbose] [--json]\n"
    "Copies FOLDER without its work folders (Debug, Intermediate_data, ...) into the temporary folder,\n"
    "packs the copy with $TOVARIX_PATH/bin/7za (when TOVARIX_PATH is set), else /usr/bin/7za, and\n"
    "writes the archive to OUT (\"-\": standard output); the archive also stays in the temporary\n"
    "folder as Camera.7z. An archiver that another user could change is refused. A failure is one line\n"
    "naming its cause.\n"
    "\noptions:\n"
    "  --verbose   also print on standard error everything the archiver wrote and the library's messages\n"
    "  --json      report the folder, OUT, the archive's size and the work archive as one JSON object (on\n"
    "              standard error when the archive goes to standard output; see\n"
    "              " TOVCOMMON_TOOL_REFERENCE
    ")\n"
    "\nexample:\n"
    "  tovcommon calib pack calibration/ calibration.zip\n",
    RunPack}};

// The usage text quotes the size limit in words: 1 GiB unpacked plus 16 MiB. The second figure is
// the headroom in LargestArchive, so the text has to follow when that constant or the library's
// limit changes.
const Registration unpackCommand{
    Command{"calib unpack", "unpack a calibration archive into the sensor store",
            "usage: tovcommon calib unpack ARCHIVE|- --sensor ID --revision N [--dest DIR] [--verbose]\n"
            "                              [--json]\n"
            "Unpacks ARCHIVE (ZIP or 7z; \"-\": standard input) and copies its top folder, named\n"
            "ID_<folder> unless it already starts with ID, into DIR (default: <configuration\n"
            "folder>/TovSensors) with a MetaData.txt carrying revision N. Prints the resulting folder. ID\n"
            "must be a plain name (no '/', not . or ..). A failure is one line naming its cause; a file\n"
            "that is neither a 7z nor a ZIP archive, or larger than any archive within the archive\n"
            "limits (1 GiB unpacked, plus 16 MiB), is refused before it is read.\n"
            "\noptions:\n"
            "  --sensor ID     the sensor the calibration belongs to\n"
            "  --revision N    the calibration's software revision\n"
            "  --dest DIR      the sensor store to unpack into\n"
            "  --verbose       also print on standard error everything the archiver wrote and the library's\n"
            "                  messages\n"
            "  --json          report ARCHIVE (null for standard input), ID, N and the folder as one JSON\n"
            "                  object (see " TOVCOMMON_TOOL_REFERENCE ")\n"
            "\nexample:\n"
            "  tovcommon calib unpack calibration.zip --sensor S1 --revision 3 --dest store/\n",
            RunUnpack}};

// What the usage text says about missing parameter files is enforced by
// RequireOverlayParameterFiles, and the refusal of a non-empty OUT by Merge; keep the wording in
// step with both.
const Registration mergeCommand{Command{
    "calib merge", "merge an overlay calibration folder into a base one",
    "usage: tovcommon calib merge BASE OVERLAY OUT [--ccd] [--force] [--json]\n"
    "Writes OUT with BASE's structure: SystemParameters.yml and zelkor_calibration_params.ini merged key\n"
    "by key (OVERLAY wins), *.bin, dsr.yml and temperature_meta_data.ini from OVERLAY when it has them,\n"
    "everything else from BASE. --ccd also takes the *.bin tables only OVERLAY has. OVERLAY needs each\n"
    "parameter file BASE has. OUT is built beside its place and put there only when complete; an OUT that\n"
    "exists and is not an empty folder is refused unless --force, which replaces it.\n"
    "\noptions:\n"
    "  --force   replace an existing OUT with the merged calibration\n"
    "  --json    report BASE, OVERLAY, OUT and whether OUT was replaced as one JSON object (see\n"
    "            " TOVCOMMON_TOOL_REFERENCE
    ")\n"
    "\nexample:\n"
    "  tovcommon calib merge factory/ field/ merged/\n",
    RunMerge}};

const Registration validateCommand{
    Command{"calib validate", "compare the structure of two calibration folders",
            "usage: tovcommon calib validate A B [--json]\n"
            "Succeeds when A and B hold the same files and folders at the same relative paths (contents are\n"
            "not compared); otherwise lists the entries only one of them has and fails. --json prints the\n"
            "two folders, whether they match and the entries only each has as one JSON object "
            "(see\n" TOVCOMMON_TOOL_REFERENCE ").\n"
            "\nexample:\n"
            "  tovcommon calib validate calibration/ merged/\n",
            RunValidate}};

const Registration tempsCommand{
    Command{"calib temps", "list the temperature calibrations under a folder",
            "usage: tovcommon calib temps ROOT [--json]\n"
            "Reads the temperature record (*.ini) of every sub-folder of ROOT and lists them by actual\n"
            "temperature with their name, required temperature and folder.\n"
            "\noptions:\n"
            "  --json   print the list as a JSON array (see\n"
            "           " TOVCOMMON_TOOL_REFERENCE ")\n"
            "\nexample:\n"
            "  tovcommon calib temps temperatures/\n",
            RunTemps}};

// --- The demo's calibration step ------------------------------------------------------------------------

// A calibration as a production station would make it: five sensors under the default indices, the IR
// and FE stereo baselines and every IMU block.
CCalibrationData DemoCalibration() {
    CCalibrationData data;
    data.mVersion = "1.4.0";
    struct Sensor {
        int index;
        const char* type;
        uint32_t width;
        uint32_t height;
        double pixel;
    };
    // Each row gives index, type, width, height and pixel size. RunCalibrationStep expects exactly
    // five sensors to load back, so a row added or removed here changes that check too.
    const Sensor sensors[] = {{TovCommon::DEFAULT_IR_RIGHT, "IR", 1280, 800, 0.003},
                              {TovCommon::DEFAULT_IR_LEFT, "IR", 1280, 800, 0.003},
                              {TovCommon::DEFAULT_RGB, "RGB", 1920, 1080, 0.0014},
                              {TovCommon::DEFAULT_FE_RIGHT, "FE", 640, 480, 0.006},
                              {TovCommon::DEFAULT_FE_LEFT, "FE", 640, 480, 0.006}};
    for (const Sensor& made : sensors) {
        CCalibrationData::COneSensorData& sensor = data.mSensors[made.index];
        sensor.mType = made.type;
        // The real and the virtual camera first get the same values; the distortion and the pose
        // are then set on the real one alone, below the loop.
        for (CCameraData* camera : {&sensor.mReal, &sensor.mVirtual}) {
            camera->mValid = true;
            camera->mHorRes = made.width;
            camera->mVerRes = made.height;
            camera->mHorPixSize = made.pixel;
            camera->mVerPixSize = made.pixel;
            camera->mIntrinsic.mValid = true;
            // The focal length follows from the width: 0.6 * 1280 = 768 for the IR sensors.
            // RunCalibrationStep compares the loaded value with 768.0, so a change of the factor
            // or the IR width has to be repeated there.
            camera->mIntrinsic.mFc[0] = camera->mIntrinsic.mFc[1] = 0.6 * made.width;
            // The centre of pixels numbered from 0: for a width of 1280 they run from 0 to 1279,
            // and the middle is 640 - 0.5 = 639.5.
            camera->mIntrinsic.mCc[0] = made.width / 2.0 - 0.5;
            camera->mIntrinsic.mCc[1] = made.height / 2.0 - 0.5;
            camera->mIntrinsic.mModel = 1;
            camera->mExtrinsic.mValid = true;
        }
        sensor.mReal.mIntrinsic.mKc = {-0.05, 0.012, 0.0001, -0.0002, 0.0};
        if (made.index == TovCommon::DEFAULT_IR_LEFT) {
            // The left sensor's shift has the same size as the IR baseline of 50.0 set below, and
            // the FE shift of 64.0 matches its own baseline; change each pair together.
            sensor.mReal.mExtrinsic.mT[0] = -50.0;
        } else if (made.index == TovCommon::DEFAULT_FE_LEFT) {
            sensor.mReal.mExtrinsic.mT[0] = -64.0;
        }
        // Makes the small rotation differ from sensor to sensor, so that mixed-up records can be
        // told apart: index 4 gets 0.006 and index 0 none.
        sensor.mReal.mExtrinsic.mOm[1] = 0.0015 * made.index;
    }
    // The key is the pair of sensor indices, right before left, the same order as in the index
    // options and in UpdateSensorsID.
    data.mBaselines[{TovCommon::DEFAULT_IR_RIGHT, TovCommon::DEFAULT_IR_LEFT}] = 50.0;
    data.mBaselines[{TovCommon::DEFAULT_FE_RIGHT, TovCommon::DEFAULT_FE_LEFT}] = 64.0;
    CCalibrationData::CImuData& imu = data.mImu;
    // The accelerometer and the gyroscope get the same values: an identity misalignment, a scale
    // of 1.002 on the diagonal and a bias growing by axis, 0.01, 0.02 and 0.03.
    for (auto* block : {&imu.mAccelerometer, &imu.mGyroscope}) {
        block->mValid = true;
        for (int axis = 0; axis < 3; ++axis) {
            block->mMisalignment[axis][axis] = 1.0;
            block->mScale[axis][axis] = 1.002;
            block->mBias[axis] = 0.01 * (axis + 1);
            block->mNoise[axis] = 0.0004;
        }
    }
    for (auto* block : {&imu.mAccelerometerTemperature, &imu.mGyroscopeTemperature}) {
        block->mValid = true;
        block->mReference = 36.5;
        block->mSlope[2] = 0.0007;
    }
    imu.mExtrinsicValid = true;
    // Builds an identity matrix first; the line after the loop then puts a shift into the last
    // column of the first row.
    for (int row = 0; row < 4; ++row) {
        imu.mExtrinsic[row][row] = 1.0;
    }
    imu.mExtrinsic[0][3] = 21.5;
    return data;
}

void RunCalibrationStep(DemoContext& context) {
    // RunArchivesStep picks its folder by the same rule, which is how it finds the calibration
    // saved here; change the two together.
    const fs::path folder = context.calibrationFolder.empty() ? fs::path(context.root) / "calibration"
                                                              : fs::path(context.calibrationFolder);
    fs::create_directories(folder);
    CCalibrationDataImp made;
    // The cast makes this an assignment to the base part only: the calibration data is replaced
    // and the rest of the derived object stays as constructed.
    static_cast<CCalibrationData&>(made) = DemoCalibration();
    SaveCalibration(made, folder.string());
    std::cout << "saved a calibration of " << made.mSensors.size() << " sensors, " << made.mBaselines.size()
              << " baselines and the IMU into "
              << (folder / CCalibrationDataImp::OPTICAL_DATA_FILE_NAME).string() << '\n';

    // The defaults stand for the calibration the device service already holds: sensors that no baseline
    // of theirs names (RGB here) and their IMU complete what is loaded.
    CCalibrationData defaults = DemoCalibration();
    // This type and the reference below differ from what was saved on purpose: without a
    // difference, the output could not show whether a value came from the document or from the
    // defaults.
    defaults.mSensors[TovCommon::DEFAULT_RGB].mType = "RGB (from defaults)";
    defaults.mImu.mAccelerometerTemperature.mReference = 30.0;
    CCalibrationDataImp loaded;
    // The defaults are passed by address, and both they and loaded are used by reference in the
    // lambda, so they have to exist until the load has returned.
    const int result = LoadReporting(
        folder.string(), [&] { return loaded.Load(folder, CTiffFile::eHWTypeSecondGenA, &defaults, false); });
    if (result != CCalibrationDataImp::OK) {
        throw Failure("cannot load the demo calibration " + folder.string() + ": " +
                      CalibrationResultText(result));
    }
    // The sizes are tested first, then one value that must come from the defaults and one that
    // must come from the document. Comparing doubles with != works here because 0.6 * 1280 is
    // exactly 768 in double arithmetic and has to survive saving and loading unchanged.
    if (loaded.mSensors.size() != 5 || loaded.mBaselines.size() != 2 ||
        loaded.mSensors.at(TovCommon::DEFAULT_RGB).mType != "RGB (from defaults)" ||
        loaded.mSensors.at(TovCommon::DEFAULT_IR_RIGHT).mReal.mIntrinsic.mFc[0] != 768.0) {
        throw Failure("the demo calibration did not load back as saved in " + folder.string());
    }
    std::cout << "loaded it back with defaults: RGB sensor type \""
              << loaded.mSensors.at(TovCommon::DEFAULT_RGB).mType << "\", accelerometer reference "
              << CCalibrationData2Yaml::NumberText(loaded.mImu.mAccelerometerTemperature.mReference) << '\n';

    // This device numbers its sensors IR 10/11, FE 12/13 and RGB 14.
    loaded.mUpdateSensorsIdPending = true;
    // The order is the same as in RunReindex: the IR pair, the FE pair, then RGB, each pair with
    // the right sensor first.
    loaded.UpdateSensorsID({10, 11}, {12, 13}, 14);
    const fs::path reindexed = fs::path(context.root) / "calibration-reindexed";
    fs::create_directories(reindexed);
    SaveCalibration(loaded, reindexed.string());
    std::cout << "re-indexed for the device (IR 10,11  FE 12,13  RGB 14) and saved into "
              << (reindexed / CCalibrationDataImp::OPTICAL_DATA_FILE_NAME).string() << ":\n";
    PrintSummary(loaded);
    // Unlike RunReindex, this step does not call DropOrphanBaselines, so the FE baseline is still
    // listed under its former indices; the printed remark explains that to the reader.
    std::cout
        << "(only the IR baseline follows its sensors to the new indices; the others keep their keys)\n";
}

// Numbered 40, below the 50 of the archives step, which works on the calibration folder left here.
const Registration calibrationStep{
    DemoStep{40, "calibration: build, save, load with defaults, re-index", RunCalibrationStep}};

// --- The demo's archives step ---------------------------------------------------------------------------

// A calibration folder for when the calibration step left none: parameters, tables, a temperature
// record, an empty HW folder and a Debug folder that packing leaves out.
void WriteSmallCalibration(const fs::path& folder) {
    // Creating the two sub-folders also creates the calibration folder itself, which the files
    // below need.
    fs::create_directories(folder / "HW");
    fs::create_directories(folder / "Debug");
    // The stream is a temporary, so the file is flushed and closed at the end of the statement and
    // complete before the next one is written.
    std::ofstream(folder / "SystemParameters.yml")
        << "version: 1\ncameras:\n  left: {fx: 640.5, fy: 640.5}\n";
    std::ofstream(folder / "zelkor_calibration_params.ini") << "[Depth]\ngain=4\noffset=12\n";
    std::ofstream(folder / "rectification.bin", std::ios::binary) << std::string(256, '\x11');
    std::ofstream(folder / "Debug" / "trace.txt") << "work file\n";
    if (CTemperatureMetaData("T25", 25, 25).Write((folder / "temperature_meta_data.ini").string()) != 0) {
        throw Failure("cannot write the temperature record in " + folder.string());
    }
}

// The overlay re-calibrates every table and adds a key to each parameter file of the base, so that each
// merge rule shows in the result. It mirrors the base's relative paths.
void WriteOverlay(const fs::path& base, const fs::path& overlay) {
    for (fs::recursive_directory_iterator entry(base), end; entry != end; ++entry) {
        // symlink_status looks at the entry itself, so symbolic links are passed over, as are
        // folders.
        if (!fs::is_regular_file(entry->symlink_status())) {
            continue;
        }
        const fs::path relative = entry->path().lexically_relative(base);
        const fs::path target = overlay / relative;
        const std::string name = relative.filename().string();
        // The base's file is not copied; the overlay holds just a new section, so the merged file
        // must show the base's keys beside the added one. Files whose names match no branch get no
        // counterpart, which leaves them to be taken from the base.
        if (name == "SystemParameters.yml") {
            fs::create_directories(target.parent_path());
            std::ofstream(target) << "overlay: {source: demo, revision: 2}\n";
        } else if (name == "zelkor_calibration_params.ini") {
            fs::create_directories(target.parent_path());
            std::ofstream(target) << "[Overlay]\nrevision=2\n";
        } else if (relative.extension() == ".bin") {
            fs::create_directories(target.parent_path());
            // Sixteen bytes of 0x22 stand out in length and content against the 256 bytes of 0x11
            // that WriteSmallCalibration puts into its table, so the merged table shows where it
            // came from.
            std::ofstream(target, std::ios::binary) << std::string(16, '\x22');
        }
    }
}

// Three calibrations made at different temperatures, one of them corrected afterwards, listed in
// temperature order.
void ShowTemperatureCalibrations(const fs::path& root) {
    struct Made {
        const char* name;
        int actual;
        int required;
    };
    // Made in an order other than that of the temperatures, so the sorted list below is visibly
    // the work of the map and not of the writing order.
    for (const Made& made : {Made{"hot", 61, 60}, Made{"cold", -9, -10}, Made{"room", 26, 25}}) {
        const fs::path folder = root / made.name;
        fs::create_directories(folder);
        if (CTemperatureMetaData(made.name, made.actual, made.required)
                .Write((folder / "temperature_meta_data.ini").string()) != 0) {
            throw Failure("cannot write the temperature record in " + folder.string());
        }
    }
    const fs::path corrected = root / "hot" / "temperature_meta_data.ini";
    // Changes the actual temperature of "hot" from 61 to 59 in its file; the required 60 is
    // expected to stay.
    if (CCalibrationTablesUtilities::ChangeAverageTemperature(corrected.string(), 59) != 0) {
        throw Failure("cannot change the actual temperature in " + corrected.string());
    }
    std::map<int, CTemperatureMetaData> records;
    // Exactly three records must come back. The map is keyed by actual temperature, so the three
    // values have to differ, as -9, 26 and 59 do, and another record under the same root would
    // also fail the check.
    if (CTemperatureMetaData::GetAllMetaFiles(root.string(), records) != 0 || records.size() != 3) {
        throw Failure("the temperature calibrations under " + root.string() + " do not read back");
    }
    std::cout << "temperature calibrations under " << root.string() << " (hot corrected to 59):\n";
    for (const auto& record : records) {
        std::string name;
        std::string required;
        record.second.GetStringVal(CTemperatureMetaData::eName, name);
        record.second.GetStringVal(CTemperatureMetaData::eRequiredTemperature, required);
        std::cout << "  " << record.first << " (required " << required << "): " << name << '\n';
    }
}

// Restores TOVARIX_PATH when the step ends, so later steps see the layout they set up.
class InstallationScope {
public:
    // The former value is read in the initialiser, before the body overwrites the variable. The
    // environment belongs to the whole process, so the change applies to everything that runs
    // while this object lives.
    explicit InstallationScope(const std::string& installation)
        : mSaved(COsUtilities::getenv(COsUtilities::TOVARIX_PATH)) {
        COsUtilities::putenv(COsUtilities::TOVARIX_PATH, installation);
    }
    ~InstallationScope() { COsUtilities::putenv(COsUtilities::TOVARIX_PATH, mSaved); }
    InstallationScope(const InstallationScope&) = delete;
    InstallationScope& operator=(const InstallationScope&) = delete;

private:
    std::string mSaved;
};

void RunArchivesStep(DemoContext& context) {
    const fs::path root(context.root);
    fs::path calibration(context.calibrationFolder);
    if (calibration.empty()) {
        calibration = root / "calibration";
    }
    // An empty folder counts like a missing one. Content that is already there is used as it is
    // and is not overwritten.
    if (!fs::is_directory(calibration) || fs::is_empty(calibration)) {
        WriteSmallCalibration(calibration);
        std::cout << "no calibration from the earlier step; wrote a small one in " << calibration.string()
                  << '\n';
    }

    // The demo's installation: bin/7za is the system's archiver, config/ holds the sensor store.
    const fs::path installation = root / "install";
    fs::create_directories(installation / "bin");
    fs::create_directories(installation / "config");
    // The library runs no archiver that another user could change, whatever the umask made of these.
    for (const fs::path& folder : {installation, installation / "bin"}) {
        // remove_perms takes away just the bits named and leaves the others: a folder made as 775
        // becomes 755.
        fs::permissions(folder, fs::remove_perms | fs::group_write | fs::others_write);
    }
    const fs::path archiver = installation / "bin" / CCalibrationTablesUtilities::COMPRESSION_APP_NAME;
    boost::system::error_code error;
    // symlink_status sees the link itself, so a link left by an earlier run counts as present even
    // when its target is missing; creating it again would fail. The error code keeps an absent
    // path from throwing.
    if (!fs::exists(fs::symlink_status(archiver, error))) {
        fs::create_symlink("/usr/bin/7za", archiver);
    }
    // Must come before Pack and Unpack, which find the archiver and the default sensor store
    // through this variable, and it holds until the step ends, by return or by exception.
    const InstallationScope scope(installation.string());
    std::cout << "TOVARIX_PATH=" << installation.string() << " (archiver " << archiver.string() << ")\n";

    std::string archivePath;
    const std::vector<unsigned char> bytes = Pack(calibration.string(), archivePath, false);
    const fs::path archive = root / "calibration.zip";
    WriteWholeFile(archive.string(), bytes);
    std::cout << "packed " << calibration.string() << " into " << archive.string() << " (" << bytes.size()
              << " bytes)\n";

    const std::string sensorId = "DEMO01";
    // The empty destination selects the default store, which lies in the configuration folder;
    // that is why config was created above.
    const std::string unpacked = Unpack(bytes, archive.string(), sensorId, 7, "", false);
    std::cout << "unpacked for sensor " << sensorId << " into " << unpacked << ":\n";
    PrintContents(unpacked);

    const fs::path overlay = root / "overlay";
    const fs::path merged = root / "merged";
    // Results of an earlier run have to go first: Merge is called without replace below and would
    // refuse a filled output, and old overlay files would take part in the merge.
    fs::remove_all(overlay);
    fs::remove_all(merged);
    // The overlay mirrors the unpacked folder and not the original one, because the unpacked
    // folder is the base of the merge and packing leaves work folders out.
    WriteOverlay(unpacked, overlay);
    Merge(unpacked, overlay.string(), merged.string(), false);
    std::cout << "merged overlay " << overlay.string() << " into " << merged.string() << ":\n";
    PrintContents(merged.string());

    // The overlay adds keys and replaces contents but brings no new paths, so the merged folder
    // must have the same structure as its base.
    if (CCalibrationTablesUtilities::ValidateMergedCalibration(unpacked, merged) != 0) {
        PrintDifferences(unpacked, merged.string());
        throw Failure("the merged calibration " + merged.string() + " differs in structure from " + unpacked);
    }
    std::cout << "validated: " << merged.string() << " has the structure of " << unpacked << '\n';
    PrintMergedParameters(merged.string());

    ShowTemperatureCalibrations(root / "temperatures");
}

const Registration archivesStep{DemoStep{50, "archives: pack, unpack, merge, validate", RunArchivesStep}};

}  // namespace
}  // namespace TovCommonTool
