// tovcommon ini get|set: one key of an INI file, read or written.
#include <TovCommon/IniFile.h>

#include <boost/filesystem.hpp>
#include <iostream>

#include "Command.h"

namespace TovCommonTool {
namespace {

using TovCommon::CIniFile;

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
    if (!ini.GetValue(key, value) || value.empty()) {
        throw Failure("no value for " + key + " in " + file);
    }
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
    if (boost::filesystem::exists(boost::filesystem::symlink_status(file)) && !ini.Load(file, problem)) {
        throw Failure(problem);
    }
    ini.SetValue(key, arguments.Positional(2, "VALUE"));
    if (!ini.Save(file)) {
        throw Failure("cannot write INI file " + file + " (keys are KEY or SECTION.KEY, each only once)");
    }
    return 0;
}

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

}  // namespace
}  // namespace TovCommonTool
