// tovcommon ini get|set: one key of an INI file, read or written.
#include <TovCommon/IniFile.h>

#include <boost/property_tree/ini_parser.hpp>
#include <iostream>

#include "Command.h"

namespace TovCommonTool {
namespace {

using TovCommon::CIniFile;

// CIniFile::Load accepts a document that does not parse and keeps an empty one; the tool wants to
// say so, and must not overwrite such a file with only the key it sets.
void CheckIniParses(const std::string& file) {
    try {
        boost::property_tree::ptree tree;
        boost::property_tree::ini_parser::read_ini(file, tree);
    } catch (const boost::property_tree::ini_parser_error& error) {
        throw Failure("cannot parse INI file " + file + ": " + error.message() + " (line " +
                      std::to_string(error.line()) + ")");
    }
}

int RunIniGet(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({}, 2, 2);
    const std::string& file = arguments.Positional(0, "FILE");
    const std::string& key = arguments.Positional(1, "KEY");
    CIniFile ini;
    if (!ini.Load(file)) {
        throw Failure("cannot read INI file " + file);
    }
    CheckIniParses(file);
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
    CIniFile ini;
    if (ini.Load(file)) {
        CheckIniParses(file);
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
