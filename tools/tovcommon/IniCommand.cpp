// tovcommon ini get|set: one key of an INI file, read or written; set edits only the line of its key.
#include <TovCommon/IniFile.h>

#include <iostream>

#include "Command.h"
#include "JsonOutput.h"
#include "StandardStreams.h"

namespace TovCommonTool {
namespace {

using TovCommon::CIniFile;

// Messages and JSON quote FILE as the user typed it, while the load goes through input.Path(), so
// output names the argument even where the two differ.
int RunIniGet(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {"--json"}, 2, 2);
    const std::string& file = arguments.Positional(0, "FILE");
    const std::string& key = arguments.Positional(1, "KEY");
    const InputPath input(file, ".ini");
    CIniFile ini;
    std::string problem;
    if (!ini.Load(input.Path(), problem)) {
        throw Failure(problem);
    }
    std::string value;
    // A key that is present but empty counts as having no value: for a line such as "Gain=",
    // GetValue may succeed, yet the command fails just as it does for a missing key.
    if (!ini.GetValue(key, value) || value.empty()) {
        throw Failure("no value for " + key + " in " + file);
    }
    if (arguments.Has("--json")) {
        PrintJson({{"path", file}, {"key", key}, {"value", value}});
        return 0;
    }
    std::cout << value << '\n';
    return 0;
}

// FILE goes straight to SetValueInFile without an InputPath, since set may have to create it.
// Reading and rewriting stay inside that one call, so nothing here holds a copy of the file that
// another run could make stale.
int RunIniSet(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {}, 3, 3);
    const std::string& file = arguments.Positional(0, "FILE");
    const std::string& value = arguments.Positional(2, "VALUE");
    const std::string& key = arguments.Positional(1, "KEY");
    // An INI value ends with its line, so a line feed in VALUE would spill the rest into a line of
    // its own. The check comes before the file is touched.
    if (value.find('\n') != std::string::npos) {
        throw UsageError("VALUE must be one line");
    }
    std::string problem;
    if (!CIniFile::SetValueInFile(file, key, value, problem)) {
        throw Failure(problem);
    }
    return 0;
}

// TOVCOMMON_TOOL_REFERENCE has to expand to a string literal, because it is joined to its
// neighbours at compile time.
const Registration iniGet{
    Command{"ini get", "print the value of a key of an INI file",
            "usage: tovcommon ini get FILE KEY [--json]\n"
            "Prints the value of KEY (\"Section.Key\", or \"Key\" before any section) in\n"
            "the INI file FILE; exit 2 when it has none.\n"
            "\noptions:\n"
            "  --json   print {\"path\", \"key\", \"value\"} as one JSON object (see\n"
            "           " TOVCOMMON_TOOL_REFERENCE ")\n"
            "\nexample:\n"
            "  tovcommon ini get settings.ini Camera.Gain\n",
            RunIniGet}};

// The order FILE KEY VALUE in the usage text must match positions 0, 1 and 2 in RunIniSet.
const Registration iniSet{Command{
    "ini set", "set the value of a key of an INI file",
    "usage: tovcommon ini set FILE KEY VALUE\n"
    "Sets KEY (\"Section.Key\", or \"Key\" before any section) to VALUE in the INI\n"
    "file FILE, creating the file, the section or the key as needed. Only the line of the key\n"
    "changes: comments, blank lines, order and spacing of the rest stay as they are, and so do the\n"
    "file's mode and owner. Concurrent runs on one file take turns, each seeing the others' changes.\n"
    "\nexample:\n"
    "  tovcommon ini set settings.ini Camera.Gain 4\n",
    RunIniSet}};

}  // namespace
}  // namespace TovCommonTool
