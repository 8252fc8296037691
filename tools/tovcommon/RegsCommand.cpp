// tovcommon regs load, and the demo's registers step: the register set a device loads from calibration.
#include <TovCommon/IniFile.h>
#include <TovCommon/IregFile.h>
#include <TovCommon/RegistersSet.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>

#include "Command.h"
#include "JsonOutput.h"
#include "RegisterScript.h"
#include "RegisterTable.h"

namespace TovCommonTool {
namespace {

namespace fs = boost::filesystem;
using TovCommon::CIniFile;
using TovCommon::CIregFile;
using TovCommon::CRegistersSet;
using Record = TovCommon::CRegistersSet::CRegisterData;
using SizePair = std::pair<unsigned, unsigned>;

// The two known failure codes are spelled out with the file they concern. Any other code comes
// back as its bare number, so a code not listed here still shows up in messages and in
// result_text.
std::string ResultText(int result) {
    switch (result) {
        case 0:
            return "0 (success)";
        case CRegistersSet::IREG_NOT_OPENED:
            return std::to_string(result) + " (" + CRegistersSet::IREG_FILE_NAME + " could not be opened)";
        case CRegistersSet::PARAMETER_SIZE_INVALID:
            return std::to_string(result) + " (a size in " + CRegistersSet::ZELKOR_PARAMETERS_FILE_NAME +
                   " is missing or malformed)";
        default:
            return std::to_string(result);
    }
}

void PrintSet(const CRegistersSet& set) {
    std::cout << "video size:  " << set.mVideoSize.first << " x " << set.mVideoSize.second << '\n'
              << "depth size:  " << set.mDepthSize.first << " x " << set.mDepthSize.second << '\n'
              << "webcam size: " << set.mWebcamSize.first << " x " << set.mWebcamSize.second << '\n'
              << "shift y:     " << set.mShiftY << '\n'
              << "registers:   " << set.mRegisters.size() << '\n';
    if (!set.mRegisters.empty()) {
        // std::cout and stdio can buffer separately, so each is flushed at the hand-over: this
        // keeps the register table after the sizes, and the fflush below keeps it ahead of
        // whatever std::cout prints next.
        std::cout << '\n' << std::flush;
        PrintRecords(set.mRegisters);
        std::fflush(stdout);
    }
}

// Where a second-generation set takes its values from, asked of the library's own rules: the version
// decides whether the folder is read at all, and a parameter file that loads takes precedence over the
// script.
enum class Source { eNothing, eParameters, eScript };

// Works out the choice ahead of the real load, by loading the parameter file into a throwaway
// CIniFile. eScript is the answer whenever that load fails, so it does not prove that the script
// exists; that is left for Load to report.
Source SourceOf(const fs::path& folder, const std::string& version) {
    if (!TovCommon::CRegistersSetZelkor::ReadsFolder(version)) {
        return Source::eNothing;
    }
    CIniFile parameters;
    return parameters.Load((folder / CRegistersSet::ZELKOR_PARAMETERS_FILE_NAME).string())
               ? Source::eParameters
               : Source::eScript;
}

// The user is told which files were read, so that an ignored script is not a surprise.
void PrintSources(Source source, const fs::path& folder, const std::string& version) {
    const fs::path parameters = folder / CRegistersSet::ZELKOR_PARAMETERS_FILE_NAME;
    const fs::path script = folder / CRegistersSet::IREG_FILE_NAME;
    switch (source) {
        case Source::eNothing:
            std::cout << "no file is read for calibration version \"" << version
                      << "\"; the shift is the default\n";
            break;
        case Source::eParameters:
            std::cout << "sizes from " << parameters.string() << '\n';
            if (fs::exists(script)) {
                std::cout << "not read: " << script.string() << " ("
                          << CRegistersSet::ZELKOR_PARAMETERS_FILE_NAME
                          << " takes precedence; its registers are not loaded)\n";
            }
            break;
        case Source::eScript:
            std::cout << "registers, sizes and shift from " << script.string() << '\n';
            break;
    }
}

// The files a second-generation set was loaded from, for --json: what was read and what was not.
nlohmann::json SourceFiles(Source source, const fs::path& folder) {
    const std::string parameters = fs::absolute(folder / CRegistersSet::ZELKOR_PARAMETERS_FILE_NAME).string();
    const std::string script = fs::absolute(folder / CRegistersSet::IREG_FILE_NAME).string();
    switch (source) {
        case Source::eParameters:
            // json::array is spelled out so that both keys hold an array whatever the count: an
            // ignored script gives an array of one name, none gives [] and not null.
            return {
                {"read", nlohmann::json::array({parameters})},
                {"not_read", fs::exists(script) ? nlohmann::json::array({script}) : nlohmann::json::array()}};
        case Source::eScript:
            return {{"read", nlohmann::json::array({script})}, {"not_read", nlohmann::json::array()}};
        case Source::eNothing:
        default:
            return {{"read", nlohmann::json::array()}, {"not_read", nlohmann::json::array()}};
    }
}

// Two-element lists that start with a string become object members, so the pair 640, 480 prints as
// {"width":640,"height":480}.
nlohmann::json SizeJson(const SizePair& size) { return {{"width", size.first}, {"height", size.second}}; }

void PrintSetJson(const CRegistersSet& set, const std::string& folder, const nlohmann::json& sources,
                  int result) {
    // Starts as an explicit array: a default-constructed json is null, and a set without registers
    // would then print null where a reader expects [].
    nlohmann::json records = nlohmann::json::array();
    for (const Record& record : set.mRegisters) {
        records.push_back(RecordJson(record));
    }
    PrintJson({{"folder", AbsoluteFolder(folder)},
               {"result", result},
               {"result_text", ResultText(result)},
               {"sources", sources},
               {"video_size", SizeJson(set.mVideoSize)},
               {"depth_size", SizeJson(set.mDepthSize)},
               {"webcam_size", SizeJson(set.mWebcamSize)},
               {"shift_y", set.mShiftY},
               {"registers", records}});
}

int RunRegsLoad(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--hw", "--version"}, {"--json"}, 1, 1);
    const std::string& folder = arguments.Positional(0, "FOLDER");
    if (!arguments.Has("--hw") || !arguments.Has("--version")) {
        throw UsageError("--hw TYPE and --version V are required");
    }
    const long long type = ParseInteger(arguments.Value("--hw"), "--hw");
    // The range is tested on the wide value, before the cast to the enum can lose bits: -1 and
    // 4294967296 are usage errors, whereas an unknown type inside the range goes on to
    // CreateObject and is refused by the null test.
    if (type < 0 || type > std::numeric_limits<uint32_t>::max()) {
        throw UsageError("--hw is out of range");
    }
    const std::unique_ptr<CRegistersSet> set(
        CRegistersSet::CreateObject(static_cast<TovCommon::CTiffFile::EHWType>(type)));
    if (!set) {
        throw Failure("hardware type " + std::to_string(type) + " has no register set");
    }
    const std::string version = arguments.Value("--version");
    // The concrete class, not the type number, tells the generations apart. For a set of another
    // class source stays eNothing, so the empty-script check is skipped and no sources are
    // reported.
    const bool secondGeneration = dynamic_cast<const TovCommon::CRegistersSetZelkor*>(set.get()) != nullptr;
    const Source source = secondGeneration ? SourceOf(folder, version) : Source::eNothing;
    const int result = set->Load(folder, version);
    // The library loads an empty script without complaint; a device would then run unconfigured.
    if (result == 0 && source == Source::eScript) {
        // Runs before anything is printed, so a refused script leaves no report behind on standard
        // output. A script passed over in favour of the parameter file is not looked at here.
        const std::string script = (fs::path(folder) / CRegistersSet::IREG_FILE_NAME).string();
        RequireContent(ReadScript(script), script);
    }
    if (arguments.Has("--json")) {
        // A plain json() prints as null under "sources", which tells a set of another generation
        // from a second-generation one that read nothing and prints two empty arrays.
        PrintSetJson(*set, folder, secondGeneration ? SourceFiles(source, folder) : nlohmann::json(), result);
    } else {
        if (secondGeneration) {
            PrintSources(source, folder, version);
        }
        std::cout << "load result: " << ResultText(result) << '\n';
        PrintSet(*set);
    }
    // Thrown after the report, so the user sees the set and the result code first and the command
    // still ends in failure.
    if (result != 0) {
        throw Failure("loading the register set from " + folder + " failed with " + ResultText(result));
    }
    return 0;
}

const Registration regsLoad{
    Command{"regs load", "show the register set a device would load from a calibration folder",
            "usage: tovcommon regs load FOLDER --hw TYPE --version V [--json]\n"
            "Creates the register set for hardware type TYPE (5, 6 or 7), loads it from the calibration\n"
            "folder FOLDER for calibration version V and prints which files it read, the sizes, the shift\n"
            "and the registers (in hexadecimal, as ireg show prints them).\n"
            "\noptions:\n"
            "  --hw TYPE     hardware type whose register set is loaded\n"
            "  --version V   calibration version, such as 4.05\n"
            "  --json        print the same as one JSON object (see\n"
            "                " TOVCOMMON_TOOL_REFERENCE ")\n"
            "\nexample:\n"
            "  tovcommon regs load calibration/ --hw 6 --version 4.05\n",
            RunRegsLoad}};

// Writes a register script and a processor parameter file into the calibration folder, then loads
// the set the way a second-generation device would: the parameter file gives the sizes, and the
// script's registers are added with LoadRegisterSetFile.
void RunRegistersStep(DemoContext& context) {
    const boost::filesystem::path folder = context.calibrationFolder;
    boost::filesystem::create_directories(folder);

    // Fields not assigned here or in the three records below keep the defaults of CRegisterData.
    // Each record is of a different sort: plain, masked, I2C and wait.
    Record reset;
    reset.mAddress = 0x104;
    reset.mData = 1;
    Record masked;
    masked.mAddress = 0x108;
    masked.mMask = 0xFF00;
    masked.mData = 0x120;
    masked.mGroup = 2;
    Record i2c;
    i2c.mRegisterType = CRegistersSet::eI2c;
    i2c.mI2cWrite = true;
    i2c.mI2cSlaveAddress = 0x20;
    i2c.mAddressSize = 2;
    i2c.mAddress = 0x3000;
    i2c.mDataSize = 1;
    i2c.mData = 0x12;
    Record wait;
    wait.mRegisterType = CRegistersSet::eWait;
    wait.mData = 100;
    // The script carries 1280 x 800 while the parameter file below carries 640 x 480, so the sizes
    // found after loading show which of the two files they came from; the check at the end relies
    // on this difference.
    SizePair video{1280, 800};
    SizePair depth{1280, 800};
    const std::string script = (folder / CRegistersSet::IREG_FILE_NAME).string();
    // Write reports success as 0, whereas Save on the parameter file below reports it as true, so
    // the two tests read the opposite way round.
    if (CIregFile::Write({reset, masked, i2c, wait}, script, video, depth, 1, 2,
                         CIregFile::KEEP_LINE_GROUP) != 0) {
        throw Failure("cannot write " + script);
    }
    std::cout << "wrote register script " << script << '\n';

    CIniFile parameters;
    parameters.SetValue("LeftSensorParameters", "LeftDsrOutputHorizontalSize", "640");
    parameters.SetValue("LeftSensorParameters", "LeftDsrOutputVerticalSize", "480");
    const std::string parameterFile = (folder / CRegistersSet::ZELKOR_PARAMETERS_FILE_NAME).string();
    if (!parameters.Save(parameterFile)) {
        throw Failure("cannot write " + parameterFile);
    }
    std::cout << "wrote processor parameters " << parameterFile << '\n';

    const std::unique_ptr<CRegistersSet> set(
        CRegistersSet::CreateObject(TovCommon::CTiffFile::eHWTypeSecondGenA));
    if (!set) {
        throw Failure("no register set for a second-generation hardware type");
    }
    // The parameter file must be on disk by now: without it the set would take its sizes from the
    // script, and the final check would see 1280 x 800.
    const int result = set->Load(folder, "4.05");
    if (result != 0) {
        throw Failure("loading the register set failed with " + ResultText(result));
    }
    // With the parameter file taking precedence, Load leaves the script's registers out. This call
    // reads them into the set's own vector, and the four written above must then be all there is.
    if (CRegistersSet::LoadRegisterSetFile(script, set->mRegisters) != 0) {
        throw Failure("cannot read " + script);
    }
    std::cout << "register set of hardware type " << TovCommon::CTiffFile::eHWTypeSecondGenA
              << ", calibration version 4.05:\n";
    PrintSet(*set);
    // Four registers and 640 x 480 pass. 1280 x 800 would mean that the script's sizes were used,
    // and a different register count that records were lost, added or loaded twice.
    if (set->mRegisters.size() != 4 || set->mVideoSize != SizePair(640, 480)) {
        throw Failure("the loaded register set does not match what was written");
    }
}

const Registration registersStep{DemoStep{70, "registers", RunRegistersStep}};

}  // namespace
}  // namespace TovCommonTool
