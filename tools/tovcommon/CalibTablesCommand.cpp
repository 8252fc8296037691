// tovcommon calib pack|unpack|merge|validate|temps, and the archives step of the demo.
#include <TovCommon/CalibrationTablesUtilities.h>
#include <TovCommon/OsUtilities.h>
#include <TovCommon/TemperatureMetaData.h>
#include <TovCommon/YamlUtilities.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Command.h"

namespace TovCommonTool {
namespace {

namespace fs = boost::filesystem;
using TovCommon::CCalibrationTablesUtilities;
using TovCommon::COsUtilities;
using TovCommon::CTemperatureMetaData;

// Reads raw bytes: binary mode prevents newline translation, and istreambuf_iterator skips no
// whitespace. An empty file gives an empty vector, not a Failure.
std::vector<char> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        throw Failure("cannot open " + path);
    }
    // The extra parentheses around the first iterator keep this line from being parsed as a
    // function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw Failure("cannot read " + path);
    }
    return bytes;
}

// A file that does not open, a short write and a failed flush all end in the one check after
// close, since a failure stays recorded in the stream. The close must come before that check,
// because buffered bytes may be written only then. Existing content is replaced.
void WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw Failure("cannot write " + path);
    }
}

// Packs folder and returns the archive bytes; a Failure names the result code.
std::vector<unsigned char> Pack(const std::string& folder, std::string& archivePath) {
    std::vector<unsigned char> bytes;
    const int result = CCalibrationTablesUtilities::Compress(folder, bytes, archivePath);
    if (result != 0) {
        throw Failure("cannot pack " + folder + ": Compress returned " + std::to_string(result));
    }
    return bytes;
}

// Unpacks archive bytes into the sensor store (destination "" = the default store) and returns the folder.
std::string Unpack(const char* bytes, size_t size, const std::string& sensorId, unsigned long revision,
                   const std::string& destination) {
    // Decompress takes the length as unsigned int. Where that has 32 bits, a size of 4294967296
    // would be cast to 0, so larger sizes are refused before the cast.
    if (size > UINT_MAX) {
        throw Failure("archive too large: " + std::to_string(size) + " bytes");
    }
    std::string folder;
    const int result = CCalibrationTablesUtilities::Decompress(folder, bytes, static_cast<unsigned int>(size),
                                                               sensorId, revision, destination);
    if (result != 0) {
        throw Failure("cannot unpack the archive: Decompress returned " + std::to_string(result));
    }
    return folder;
}

// The unnamed namespace makes this a separate function from the one of the same name in
// CalibPrinting.cpp, so a change to one does not reach the other. The same holds for
// PrintDifferences and PrintMergedParameters in this file.
void PrintContents(const std::string& folder) {
    for (const std::string& entry : CCalibrationTablesUtilities::GetFolderContents(folder)) {
        std::cout << "  " << entry << '\n';
    }
}

// Entries only one of the two folders has, one line each, marked with the folder that has it.
void PrintDifferences(const std::string& first, const std::string& second) {
    // Both lists must be in sorted order for std::set_difference; otherwise entries that both
    // folders have could be reported as missing. The second call swaps the ranges to find what the
    // first folder lacks.
    const std::vector<std::string> left = CCalibrationTablesUtilities::GetFolderContents(first);
    const std::vector<std::string> right = CCalibrationTablesUtilities::GetFolderContents(second);
    std::vector<std::string> onlyLeft;
    std::vector<std::string> onlyRight;
    std::set_difference(left.begin(), left.end(), right.begin(), right.end(), std::back_inserter(onlyLeft));
    std::set_difference(right.begin(), right.end(), left.begin(), left.end(), std::back_inserter(onlyRight));
    for (const std::string& entry : onlyLeft) {
        std::cout << "  only in " << first << ": " << entry << '\n';
    }
    for (const std::string& entry : onlyRight) {
        std::cout << "  only in " << second << ": " << entry << '\n';
    }
}

// A hidden folder beside the output, removed with its content when the merge ends either way.
class MergeFolder {
public:
    // For /data/out the template is /data/.out.merge-XXXXXX. mkdtemp overwrites the six X in place
    // and so needs a writable buffer; the result becomes mPath afterwards. If it fails, the
    // constructor throws and the destructor does not run, so nothing is removed.
    explicit MergeFolder(const fs::path& output) {
        std::string path =
            (output.parent_path() / ("." + output.filename().string() + ".merge-XXXXXX")).string();
        if (::mkdtemp(&path[0]) == nullptr) {
            throw Failure("cannot create a work folder beside " + output.string() + ": " +
                          std::strerror(errno));
        }
        mPath = path;
    }
    ~MergeFolder() {
        // The error_code overload keeps remove_all from reporting a failure by exception: the
        // destructor also runs while a Failure from Merge unwinds, and a second exception escaping
        // it would end the program.
        boost::system::error_code ignored;
        fs::remove_all(mPath, ignored);
    }
    MergeFolder(const MergeFolder&) = delete;
    MergeFolder& operator=(const MergeFolder&) = delete;
    const fs::path& Path() const { return mPath; }

private:
    fs::path mPath;
};

// The output is built in a sibling folder and renamed into place only when complete, so a failed or
// interrupted merge leaves no partial output. An output folder that exists and is not empty is refused
// by the rename.
int Merge(const std::string& base, const std::string& overlay, const std::string& output, bool ccd) {
    // The work folder takes its place from the target's parent and its name from the target's
    // filename. With a trailing slash Boost can give /data/out/. here, whose filename is "."; its
    // parent, /data/out, is the folder meant.
    fs::path target = fs::absolute(output).lexically_normal();
    if (target.filename() == ".") {
        target = target.parent_path();
    }
    // mkdtemp creates no parents, so the output's parent has to exist before the work folder is
    // made.
    fs::create_directories(target.parent_path());
    // Removed on both ways out: after success "merged" has been moved away and an empty folder is
    // left to delete; after a failure the partial result goes with it.
    const MergeFolder work(target);
    // The merge goes into a sub-folder because the work folder must stay behind for its
    // destructor, and because mkdtemp opens that one to its owner only, while create_directory
    // applies the usual permissions.
    const fs::path built = work.Path() / "merged";
    fs::create_directory(built);
    const int result = ccd ? CCalibrationTablesUtilities::MergeCalibrationForCCD(base, overlay, built, "")
                           : CCalibrationTablesUtilities::MergeCalibration(base, overlay, built, "");
    if (result != 0) {
        throw Failure(std::string(ccd ? "MergeCalibrationForCCD" : "MergeCalibration") + " of " + base +
                      " and " + overlay + " into " + output + " returned " + std::to_string(result));
    }
    // rename works within one file system, which is why the work folder shares the target's
    // parent. POSIX lets it replace an empty directory but not one with entries, so a filled
    // output folder stays as it was.
    if (::rename(built.c_str(), target.c_str()) != 0) {
        throw Failure("cannot put the merged calibration in place at " + output + ": " +
                      std::strerror(errno));
    }
    return result;
}

int RunPack(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({}, 2, 2);
    const std::string& folder = arguments.Positional(0, "FOLDER");
    const std::string& out = arguments.Positional(1, "OUT");
    std::string archivePath;
    // OUT is written after packing has succeeded, so a failed pack leaves an existing OUT as it
    // was. The archive is held in memory in between.
    const std::vector<unsigned char> bytes = Pack(folder, archivePath);
    WriteWholeFile(out, bytes);
    std::cout << "packed " << folder << " into " << out << " (" << bytes.size() << " bytes; work archive "
              << archivePath << ")\n";
    return 0;
}

int RunUnpack(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({"--sensor", "--revision", "--dest"}, 1, 1);
    if (!arguments.Has("--sensor") || !arguments.Has("--revision")) {
        throw UsageError("--sensor and --revision are required");
    }
    const long long revision = ParseInteger(arguments.Value("--revision"), "--revision");
    // Refused before the cast to unsigned long, which would turn -1 into that type's largest
    // value. The options are settled before the archive is read.
    if (revision < 0) {
        throw UsageError("--revision must not be negative");
    }
    const std::vector<char> bytes = ReadWholeFile(arguments.Positional(0, "ARCHIVE"));
    const std::string folder = Unpack(bytes.data(), bytes.size(), arguments.Value("--sensor"),
                                      static_cast<unsigned long>(revision), arguments.Value("--dest"));
    std::cout << folder << '\n';
    return 0;
}

int RunMerge(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--ccd"});
    arguments.Expect({"--ccd"}, 3, 3);
    const std::string& output = arguments.Positional(2, "OUT");
    // Merge throws for a result other than 0, so its return value needs no check here.
    Merge(arguments.Positional(0, "BASE"), arguments.Positional(1, "OVERLAY"), output,
          arguments.Has("--ccd"));
    std::cout << "merged into " << output << '\n';
    return 0;
}

int RunValidate(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({}, 2, 2);
    const std::string& first = arguments.Positional(0, "A");
    const std::string& second = arguments.Positional(1, "B");
    const int result = CCalibrationTablesUtilities::ValidateMergedCalibration(first, second);
    // 15 is tested ahead of the general case because a list of differences makes sense only for
    // two folders.
    if (result == 15) {
        throw Failure("both " + first + " and " + second + " must be folders");
    }
    if (result != 0) {
        PrintDifferences(first, second);
        throw Failure(first + " and " + second + " differ in structure");
    }
    std::cout << first << " and " << second << " have the same structure\n";
    return 0;
}

int RunTemps(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({}, 1, 1);
    const std::string& root = arguments.Positional(0, "ROOT");
    // The map is keyed by the temperature printed as ACTUAL, and std::map walks its keys in
    // ascending order, so no sorting is done here. It holds one record per key, so two
    // calibrations with the same temperature cannot both be listed.
    std::map<int, CTemperatureMetaData> records;
    if (CTemperatureMetaData::GetAllMetaFiles(root, records) != 0) {
        throw Failure("cannot list the calibrations under " + root);
    }
    std::printf("%8s %8s  %-20s %s\n", "ACTUAL", "REQUIRED", "NAME", "FOLDER");
    for (const auto& record : records) {
        // Declared inside the loop, so that a field left unfilled prints empty and not with the
        // previous record's text.
        std::string name;
        std::string required;
        std::string folder;
        record.second.GetStringVal(CTemperatureMetaData::eName, name);
        record.second.GetStringVal(CTemperatureMetaData::eRequiredTemperature, required);
        record.second.GetStringVal(CTemperatureMetaData::eFolder, folder);
        std::printf("%8d %8s  %-20s %s\n", record.first, required.c_str(), name.c_str(), folder.c_str());
    }
    return 0;
}

const Registration packCommand{Command{
    "calib pack", "pack a calibration folder into a ZIP archive with 7za",
    "usage: tovcommon calib pack FOLDER OUT\n"
    "Copies FOLDER without its work folders (Debug, Intermediate_data, ...) into the temporary folder,\n"
    "packs the copy with $TOVARIX_PATH/bin/7za (else ./7za) and writes the archive to OUT.\n",
    RunPack}};

const Registration unpackCommand{Command{
    "calib unpack", "unpack a calibration archive into the sensor store",
    "usage: tovcommon calib unpack ARCHIVE --sensor ID --revision N [--dest DIR]\n"
    "Unpacks ARCHIVE (ZIP or 7z) and copies its top folder, named ID_<folder> unless it already starts\n"
    "with ID, into DIR (default: <configuration folder>/TovSensors) with a MetaData.txt carrying\n"
    "revision N. Prints the resulting folder. ID must be a plain name (no '/', not . or ..).\n",
    RunUnpack}};

const Registration mergeCommand{Command{
    "calib merge", "merge an overlay calibration folder into a base one",
    "usage: tovcommon calib merge BASE OVERLAY OUT [--ccd]\n"
    "Writes OUT with BASE's structure: SystemParameters.yml and zelkor_calibration_params.ini merged key\n"
    "by key (OVERLAY wins), *.bin, dsr.yml and temperature_meta_data.ini from OVERLAY when it has them,\n"
    "everything else from BASE. --ccd also takes the *.bin tables only OVERLAY has. OUT must not hold\n"
    "any of the files yet.\n",
    RunMerge}};

const Registration validateCommand{
    Command{"calib validate", "compare the structure of two calibration folders",
            "usage: tovcommon calib validate A B\n"
            "Succeeds when A and B hold the same files and folders at the same relative paths (contents are\n"
            "not compared); otherwise lists the entries only one of them has and fails.\n",
            RunValidate}};

const Registration tempsCommand{
    Command{"calib temps", "list the temperature calibrations under a folder",
            "usage: tovcommon calib temps ROOT\n"
            "Reads the temperature record (*.ini) of every sub-folder of ROOT and lists them by actual\n"
            "temperature with their name, required temperature and folder.\n",
            RunTemps}};

// --- demo ---

// A calibration folder for when the calibration step left none: parameters, tables, a temperature
// record, an empty HW folder and a Debug folder that packing leaves out.
void WriteSmallCalibration(const fs::path& folder) {
    // Creating HW also creates folder itself, which the streams below need. These streams are
    // temporaries, closed at the end of their statements, so one file is complete before the next
    // is begun.
    fs::create_directories(folder / "HW");
    fs::create_directories(folder / "Debug");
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
    // Walks the base with its sub-folders and answers three kinds of file; the rest gets no
    // counterpart. Overlay folders are created along with a file that needs them, so a sub-folder
    // without such files does not appear.
    for (fs::recursive_directory_iterator entry(base), end; entry != end; ++entry) {
        // symlink_status looks at the link itself, so symbolic links are skipped along with
        // directories.
        if (!fs::is_regular_file(entry->symlink_status())) {
            continue;
        }
        // HW/a.bin under the base becomes HW/a.bin under the overlay, so both have the file at the
        // same relative path.
        const fs::path relative = entry->path().lexically_relative(base);
        const fs::path target = overlay / relative;
        const std::string name = relative.filename().string();
        if (name == "SystemParameters.yml") {
            fs::create_directories(target.parent_path());
            std::ofstream(target) << "overlay: {source: demo, revision: 2}\n";
        } else if (name == "zelkor_calibration_params.ini") {
            fs::create_directories(target.parent_path());
            std::ofstream(target) << "[Overlay]\nrevision=2\n";
        } else if (relative.extension() == ".bin") {
            fs::create_directories(target.parent_path());
            // These 16 bytes of 0x22 differ in length and content from the 256 bytes of 0x11 in
            // the small calibration, so a table taken from the overlay can be told apart.
            std::ofstream(target, std::ios::binary) << std::string(16, '\x22');
        }
    }
}

// The merged parameter files in short: the YAML document's top-level keys (the overlay's come last) with
// the overlay's own entry, and the INI file as written.
void PrintMergedParameters(const fs::path& merged) {
    // A missing file is skipped. A root that is not a map gives the heading without keys, and a
    // key that does not convert to text shows as "?".
    const fs::path yaml = merged / "SystemParameters.yml";
    if (fs::is_regular_file(yaml)) {
        const YAML::Node document = TovCommon::CYamlUtilities::LoadFile(yaml.string());
        std::cout << "merged SystemParameters.yml, top-level keys:";
        if (document.IsMap()) {
            for (const auto& entry : document) {
                std::cout << ' ' << entry.first.as<std::string>("?");
            }
        }
        std::cout << '\n';
        if (document.IsMap() && document["overlay"]) {
            YAML::Emitter overlay;
            overlay << YAML::Flow << document["overlay"];
            std::cout << "  overlay: " << overlay.c_str() << '\n';
        }
    }
    const fs::path ini = merged / "zelkor_calibration_params.ini";
    if (fs::is_regular_file(ini)) {
        std::cout << "merged zelkor_calibration_params.ini:\n";
        std::ifstream in(ini.string());
        for (std::string line; std::getline(in, line);) {
            std::cout << "  " << line << '\n';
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
    // The records are written as 61, -9 and 26, out of order, so the ascending list below comes
    // from the map and not from the order of writing.
    for (const Made& made : {Made{"hot", 61, 60}, Made{"cold", -9, -10}, Made{"room", 26, 25}}) {
        const fs::path folder = root / made.name;
        fs::create_directories(folder);
        if (CTemperatureMetaData(made.name, made.actual, made.required)
                .Write((folder / "temperature_meta_data.ini").string()) != 0) {
            throw Failure("cannot write the temperature record in " + folder.string());
        }
    }
    // Corrects the hot record from 61 to 59 in the file written above; the read below has to come
    // after this for the list to show 59.
    const fs::path corrected = root / "hot" / "temperature_meta_data.ini";
    if (CCalibrationTablesUtilities::ChangeAverageTemperature(corrected.string(), 59) != 0) {
        throw Failure("cannot change the actual temperature in " + corrected.string());
    }
    std::map<int, CTemperatureMetaData> records;
    // Three distinct keys are expected: -9, 26 and 59. The count would be lower if two
    // temperatures were equal, and higher if root held a further record with another temperature.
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
    // mSaved is filled in the initializer list, before the body overwrites the variable; the other
    // way round the old value would be lost. The destructor puts it back after a normal end and
    // after an exception alike.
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

// Uses the same helpers as the commands, in a chain: the calibration is packed, its bytes are
// unpacked, an overlay is derived from the unpacked folder, and the two are merged, validated and
// printed. The temperature part at the end does not depend on these results.
void RunArchivesStep(DemoContext& context) {
    const fs::path root(context.root);
    fs::path calibration(context.calibrationFolder);
    if (calibration.empty()) {
        calibration = root / "calibration";
    }
    // is_directory is asked first because is_empty throws for a path that does not exist.
    if (!fs::is_directory(calibration) || fs::is_empty(calibration)) {
        WriteSmallCalibration(calibration);
        std::cout << "no calibration from the earlier step; wrote a small one in " << calibration.string()
                  << '\n';
    }

    // The demo's installation: bin/7za is the system's archiver, config/ holds the sensor store.
    const fs::path installation = root / "install";
    fs::create_directories(installation / "bin");
    fs::create_directories(installation / "config");
    const fs::path archiver = installation / "bin" / CCalibrationTablesUtilities::COMPRESSION_APP_NAME;
    boost::system::error_code error;
    // symlink_status sees a link even when its target is missing. Following the link would report
    // a dangling one as absent, and create_symlink would then fail on the name in use. On a second
    // run the link is kept.
    if (!fs::exists(fs::symlink_status(archiver, error))) {
        fs::create_symlink("/usr/bin/7za", archiver);
    }
    // Has to stand before Pack, which finds the archiver through TOVARIX_PATH. The object needs a
    // name: a temporary would restore the variable at the end of this statement.
    const InstallationScope scope(installation.string());
    std::cout << "TOVARIX_PATH=" << installation.string() << " (archiver " << archiver.string() << ")\n";

    std::string archivePath;
    const std::vector<unsigned char> bytes = Pack(calibration.string(), archivePath);
    const fs::path archive = root / "calibration.zip";
    WriteWholeFile(archive.string(), bytes);
    std::cout << "packed " << calibration.string() << " into " << archive.string() << " (" << bytes.size()
              << " bytes)\n";

    const std::string sensorId = "DEMO01";
    const std::string unpacked =
        Unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size(), sensorId, 7, "");
    std::cout << "unpacked for sensor " << sensorId << " into " << unpacked << ":\n";
    PrintContents(unpacked);

    const fs::path overlay = root / "overlay";
    const fs::path merged = root / "merged";
    // Leftovers of an earlier run have to go: the rename in Merge refuses a merged folder with
    // content, and old overlay files would enter the merge. remove_all accepts a path that does
    // not exist.
    fs::remove_all(overlay);
    fs::remove_all(merged);
    // Derived from the unpacked folder, not from calibration, because packing leaves out work
    // folders such as Debug and the overlay has to mirror the base of the merge.
    WriteOverlay(unpacked, overlay);
    Merge(unpacked, overlay.string(), merged.string(), false);
    std::cout << "merged overlay " << overlay.string() << " into " << merged.string() << ":\n";
    PrintContents(merged.string());

    // The overlay brings no path that its base lacks, so the merge is expected to keep the
    // structure of unpacked. On a mismatch the differing entries are printed before the throw ends
    // the step.
    if (CCalibrationTablesUtilities::ValidateMergedCalibration(unpacked, merged) != 0) {
        PrintDifferences(unpacked, merged.string());
        throw Failure("the merged calibration " + merged.string() + " differs in structure from " + unpacked);
    }
    std::cout << "validated: " << merged.string() << " has the structure of " << unpacked << '\n';
    PrintMergedParameters(merged);

    ShowTemperatureCalibrations(root / "temperatures");
}

const Registration archivesStep{DemoStep{50, "archives: pack, unpack, merge, validate", RunArchivesStep}};

}  // namespace
}  // namespace TovCommonTool
