// tovcommon ireg show|check, regs load, ini get|set, and the registers step of the demo.
#include <TovCommon/IniFile.h>
#include <TovCommon/IregFile.h>
#include <TovCommon/RegistersSet.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>

#include "Command.h"

namespace TovCommonTool {
namespace {

using TovCommon::CIniFile;
using TovCommon::CIregFile;
using TovCommon::CRegistersSet;
using Record = TovCommon::CRegistersSet::CRegisterData;
using SizePair = std::pair<unsigned, unsigned>;

// Marks a metadata value the script did not set.
const unsigned UNSET = std::numeric_limits<unsigned>::max();

// Reads, checks and edits the configuration files of a device: IREG register scripts, INI files
// and the register set built from a calibration folder. ReadScript gathers a script's records and
// metadata into one Script, which the show and check commands share. The ini commands load a file
// and look up or replace one key, and regs load prints what CRegistersSet makes of a folder. The
// demo step writes a script and a parameter file, loads them back and compares the result.
// Problems leave as exceptions, so the run functions return only 0.
struct Script {
    std::vector<Record> records;
    SizePair video{UNSET, UNSET};
    SizePair depth{UNSET, UNSET};
    SizePair webcam{UNSET, UNSET};
    unsigned imageFormat = UNSET;
    unsigned shiftY = UNSET;
    std::string configurator;
};

// Reads a whole script; a script that cannot be opened or has a bad line is a Failure naming it.
Script ReadScript(const std::string& file) {
    Script script;
    int status = 0;
    try {
        // Reports trouble in two ways, and both are turned into a Failure: an exception carries
        // its own message, while a non-zero status has none and gets one below.
        status = CIregFile::Read(script.records, file, script.video, script.depth, script.webcam,
                                 script.imageFormat, script.shiftY, script.configurator, false,
                                 CIregFile::KEEP_LINE_GROUP);
    } catch (const std::exception& error) {
        throw Failure(error.what());
    }
    if (status != 0) {
        throw Failure("cannot open IREG file " + file);
    }
    return script;
}

// The width is a minimum number of digits after the prefix, padded with zeros: 0x104 with width 8
// gives 0x00000104, and a larger value is not cut to the width. The buffer has room for the widest
// call here, 2 + 8 characters and the terminator.
std::string Hex(unsigned value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", width, value);
    return text;
}

std::string KindName(CRegistersSet::RegisterType kind) {
    const auto found = CIregFile::mRegisterTypeToDescription.find(kind);
    // A kind without a description is shown as its number, so an unexpected record still gets a
    // row.
    return found == CIregFile::mRegisterTypeToDescription.end() ? std::to_string(kind) : found->second;
}

std::string SizeText(const SizePair& size) {
    // Only the first half is tested, so a size counts as set or not set as a whole.
    return size.first == UNSET ? "(not set)"
                               : std::to_string(size.first) + " x " + std::to_string(size.second);
}

std::string NumberText(unsigned value) { return value == UNSET ? "(not set)" : std::to_string(value); }

// Prints a fixed set of columns for every kind of record, with \"-\" where a field does not apply
// to that kind: a mask only for eReg, the side only for eSen, the bus, direction, slave and
// address size only for eI2c. Numbering starts at 1.
void PrintRecords(const std::vector<Record>& records) {
    std::printf("%-4s %-5s %-10s %-10s %-10s %-5s %-4s %-3s %-3s %-5s %-5s %s\n", "#", "KIND", "ADDRESS",
                "MASK", "DATA", "GROUP", "SIDE", "BUS", "DIR", "SLAVE", "ASIZE", "DSIZE");
    for (size_t index = 0; index < records.size(); ++index) {
        const Record& r = records[index];
        const bool isI2c = r.mRegisterType == CRegistersSet::eI2c;
        const bool isSensor = r.mRegisterType == CRegistersSet::eSen;
        const bool isWait = r.mRegisterType == CRegistersSet::eWait;
        // The c_str() pointers come from temporaries that live until the end of this statement, so
        // the call must stay one expression; storing the pointers in variables first would leave
        // them dangling. Addresses, masks and most data are hexadecimal, and so is the group, but
        // the data of a wait is printed in decimal.
        std::printf("%-4zu %-5s %-10s %-10s %-10s %-5X %-4s %-3s %-3s %-5s %-5s %s\n", index + 1,
                    KindName(r.mRegisterType).c_str(), isWait ? "-" : Hex(r.mAddress, 8).c_str(),
                    r.mRegisterType == CRegistersSet::eReg ? Hex(r.mMask, 8).c_str() : "-",
                    isWait ? std::to_string(r.mData).c_str() : Hex(r.mData, 8).c_str(), r.mGroup,
                    isSensor ? (r.mLeftSensor ? "L" : "R") : "-",
                    isI2c ? std::to_string(r.mI2cBus).c_str() : "-", isI2c ? (r.mI2cWrite ? "W" : "R") : "-",
                    isI2c ? Hex(r.mI2cSlaveAddress, 2).c_str() : "-",
                    isI2c ? std::to_string(r.mAddressSize).c_str() : "-",
                    isI2c || isSensor ? std::to_string(r.mDataSize).c_str() : "-");
    }
}

int RunIregShow(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({}, 1, 1);
    const Script script = ReadScript(arguments.Positional(0, "FILE"));
    PrintRecords(script.records);
    // The table above went through printf and this goes through std::cout. They appear in this
    // order because the C++ streams are synchronised with stdio by default; turning that off would
    // need a flush in between.
    std::cout << "\nvideo size:   " << SizeText(script.video) << '\n'
              << "depth size:   " << SizeText(script.depth) << '\n'
              << "webcam size:  " << SizeText(script.webcam) << '\n'
              << "image format: " << NumberText(script.imageFormat) << '\n'
              << "shift y:      " << NumberText(script.shiftY) << '\n'
              << "configurator: " << (script.configurator.empty() ? "(not set)" : script.configurator)
              << '\n';
    return 0;
}

int RunIregCheck(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({}, 1, 1);
    const std::string& file = arguments.Positional(0, "FILE");
    const Script script = ReadScript(file);
    // Reading without an error is not enough, since an empty file does that too. One record, a
    // video size or a depth size is sufficient to pass.
    if (script.records.empty() && script.video.first == UNSET && script.depth.first == UNSET) {
        throw Failure("IREG file " + file + " holds no register operation and no metadata");
    }
    std::cout << file << ": " << script.records.size() << " records, no problem found\n";
    return 0;
}

int RunIniGet(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({}, 2, 2);
    const std::string& file = arguments.Positional(0, "FILE");
    const std::string& key = arguments.Positional(1, "KEY");
    CIniFile ini;
    std::string problem;
    if (!ini.Load(file, problem)) {
        throw Failure(problem);
    }
    std::string value;
    // A key that is present with an empty value is treated like an absent one, so a caller gets
    // either a non-empty line or a failure.
    if (!ini.GetValue(key, value) || value.empty()) {
        throw Failure("no value for " + key + " in " + file);
    }
    // Prints the bare value and nothing else, so that a shell script can capture it.
    std::cout << value << '\n';
    return 0;
}

int RunIniSet(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({}, 3, 3);
    const std::string& file = arguments.Positional(0, "FILE");
    const std::string& key = arguments.Positional(1, "KEY");
    // A file that is there but does not read must not be overwritten with only the key being set.
    CIniFile ini;
    std::string problem;
    // symlink_status looks at the link itself, so a link whose target is gone counts as present;
    // its load then fails and nothing is written. When there is no file the load is skipped and
    // the empty object becomes a new file.
    if (boost::filesystem::exists(boost::filesystem::symlink_status(file)) && !ini.Load(file, problem)) {
        throw Failure(problem);
    }
    // Changes the values in memory only; the file is untouched until Save.
    ini.SetValue(key, arguments.Positional(2, "VALUE"));
    if (!ini.Save(file)) {
        throw Failure("cannot write INI file " + file + " (keys are KEY or SECTION.KEY, each only once)");
    }
    return 0;
}

// Gives the number with its meaning where that is known, for the printed result and for the
// failure messages alike. An unlisted code is shown as the bare number.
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
    // The column names are printed only when rows follow, so an empty set ends with its count of
    // 0.
    if (!set.mRegisters.empty()) {
        std::cout << "kind address data group mask data-size left bus write slave address-size\n"
                  << set.GetRegistersDataAsString();
    }
}

int RunRegsLoad(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({"--hw", "--version"}, 1, 1);
    const std::string& folder = arguments.Positional(0, "FOLDER");
    // Both are options for readability on the command line, yet neither has a default, so their
    // absence is checked by hand.
    if (!arguments.Has("--hw") || !arguments.Has("--version")) {
        throw UsageError("--hw TYPE and --version V are required");
    }
    const long long type = ParseInteger(arguments.Value("--hw"), "--hw");
    // The range is tested while the number is still 64 bits wide. Cut to 32 bits first, 4294967301
    // would become 5 and select a real hardware type.
    if (type < 0 || type > std::numeric_limits<uint32_t>::max()) {
        throw UsageError("--hw is out of range");
    }
    // The object returned is owned here and freed on each way out, including the exceptions below.
    // A null result means the type has no register set.
    const std::unique_ptr<CRegistersSet> set(
        CRegistersSet::CreateObject(static_cast<TovCommon::CTiffFile::EHWType>(type)));
    if (!set) {
        throw Failure("hardware type " + std::to_string(type) + " has no register set");
    }
    const int result = set->Load(folder, arguments.Value("--version"));
    // The result and the set are printed before the failure is thrown, so that a user can see how
    // far a failed load came. The exception then still gives the failing exit code.
    std::cout << "load result: " << ResultText(result) << '\n';
    PrintSet(*set);
    if (result != 0) {
        throw Failure("loading the register set from " + folder + " failed with " + ResultText(result));
    }
    return 0;
}

// The name has two words, and the whole of it is the key in the registry, so it must differ from
// that of the other ireg command.
const Registration iregShow{
    Command{"ireg show", "show the records and metadata of an IREG register script",
            "usage: tovcommon ireg show FILE\n"
            "Reads the register script FILE and prints its records as a table (kind, address, mask, data,\n"
            "group, sensor side and the I2C fields) followed by its metadata.\n",
            RunIregShow}};

const Registration iregCheck{
    Command{"ireg check", "check an IREG register script and report its first problem",
            "usage: tovcommon ireg check FILE\n"
            "Reads the register script FILE; reports the first bad line with its number (exit 2) or the\n"
            "number of records.\n",
            RunIregCheck}};

// The type numbers in this text are help only. CreateObject decides which types are accepted, so
// the text has to be changed together with it.
const Registration regsLoad{
    Command{"regs load", "show the register set a device would load from a calibration folder",
            "usage: tovcommon regs load FOLDER --hw TYPE --version V\n"
            "Creates the register set for hardware type TYPE (5, 6 or 7), loads it from the calibration\n"
            "folder FOLDER for calibration version V and prints the sizes, the shift and the registers.\n",
            RunRegsLoad}};

const Registration iniGet{
    Command{"ini get", "print the value of a key of an INI file",
            "usage: tovcommon ini get FILE KEY\n"
            "Prints the value of KEY (\"Section.Key\", or \"Key\" before any section) in\n"
            "the INI file FILE; exit 2 when it has none.\n",
            RunIniGet}};

const Registration iniSet{
    Command{"ini set", "set the value of a key of an INI file",
            "usage: tovcommon ini set FILE KEY VALUE\n"
            "Sets KEY (\"Section.Key\", or \"Key\" before any section) to VALUE in the INI\n"
            "file FILE, creating the file, the section or the key as needed.\n",
            RunIniSet}};

// Writes a register script and a processor parameter file into the calibration folder, then loads
// the set the way a second-generation device would: the parameter file gives the sizes, and the
// script's registers are added with LoadRegisterSetFile.
void RunRegistersStep(DemoContext& context) {
    const boost::filesystem::path folder = context.calibrationFolder;
    // Does nothing when the folder already exists, so the step works whether or not an earlier
    // step has made it.
    boost::filesystem::create_directories(folder);

    // The four records cover different shapes: a plain register, one with a mask and a group, an
    // I2C write and a wait. Fields not set here keep the defaults of the record type.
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
    // Deliberately different from the 640 x 480 put in the parameter file below: if the loaded set
    // took its size from the script, the comparison at the end would show it.
    SizePair video{1280, 800};
    SizePair depth{1280, 800};
    const std::string script = (folder / CRegistersSet::IREG_FILE_NAME).string();
    // The records are written in this order, and their number has to agree with the count tested
    // at the end of the step.
    if (CIregFile::Write({reset, masked, i2c, wait}, script, video, depth, 1, 2,
                         CIregFile::KEEP_LINE_GROUP) != 0) {
        throw Failure("cannot write " + script);
    }
    std::cout << "wrote register script " << script << '\n';

    // Starts empty and is not loaded first, so the saved content is just these two keys in one
    // section.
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
    // Needs the parameter file on disk, since the sizes are taken from it. The registers of the
    // script come with the separate call that follows.
    const int result = set->Load(folder, "4.05");
    if (result != 0) {
        throw Failure("loading the register set failed with " + ResultText(result));
    }
    // Adds to the registers already in the set. The later count of 4 therefore also requires that
    // Load has put none there itself.
    if (CRegistersSet::LoadRegisterSetFile(script, set->mRegisters) != 0) {
        throw Failure("cannot read " + script);
    }
    std::cout << "register set of hardware type " << TovCommon::CTiffFile::eHWTypeSecondGenA
              << ", calibration version 4.05:\n";
    // Printed before the comparison, so the values are visible when it fails.
    PrintSet(*set);
    // Closes the round trip: four records written must give four registers, and the video size
    // must be the 640 x 480 of the parameter file, not the 1280 x 800 of the script.
    if (set->mRegisters.size() != 4 || set->mVideoSize != SizePair(640, 480)) {
        throw Failure("the loaded register set does not match what was written");
    }
}

// Steps run by ascending number, so 70 places this one after those with lower numbers whatever the
// order of registration.
const Registration registersStep{DemoStep{70, "registers", RunRegistersStep}};

}  // namespace
}  // namespace TovCommonTool
