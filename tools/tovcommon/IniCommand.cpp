// tovcommon ini get|set: one key of an INI file, read or written; set edits only the line of its key.
#include <TovCommon/IniFile.h>

#include <boost/filesystem.hpp>

#include <iostream>

#include "Command.h"
#include "StandardStreams.h"

namespace TovCommonTool {
namespace {

using TovCommon::CIniFile;

int RunIniGet(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {}, 2, 2);
    const std::string& file = arguments.Positional(0, "FILE");
    const std::string& key = arguments.Positional(1, "KEY");
    const InputPath input(file, ".ini");
    CIniFile ini;
    std::string problem;
    if (!ini.Load(input.Path(), problem)) {
        throw Failure(problem);
    }
    std::string value;
    if (!ini.GetValue(key, value) || value.empty()) {
        throw Failure("no value for " + key + " in " + file);
    }
    std::cout << value << '\n';
    return 0;
}

// --- The line-preserving editor ---------------------------------------------------------------------
// Saving through the key/value store would rewrite the whole file without its comments and blank lines;
// a person's file keeps everything but the one value that changes.

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// "Section.Key" or "Key" (before any section); Failure for a key deeper than that.
std::pair<std::string, std::string> SectionAndKey(const std::string& key) {
    const size_t dot = key.find('.');
    if (dot == std::string::npos) {
        return {"", key};
    }
    if (key.find('.', dot + 1) != std::string::npos || dot == 0 || dot + 1 == key.size()) {
        throw Failure("cannot set " + key + ": keys are KEY or SECTION.KEY");
    }
    return {key.substr(0, dot), key.substr(dot + 1)};
}

// The file's lines; none for a file that is not there. A file that is there must read as an INI document
// (the library refuses what is not a regular file, too large or does not parse), so that it is never
// overwritten with only the key being set.
std::vector<std::string> ReadLines(const std::string& file) {
    std::vector<std::string> lines;
    if (!boost::filesystem::exists(boost::filesystem::symlink_status(file))) {
        return lines;
    }
    CIniFile ini;
    std::string problem;
    if (!ini.Load(file, problem)) {
        throw Failure(problem);
    }
    std::ifstream in(file);
    if (!in) {
        if (errno != ENOENT) {
            throw Failure("cannot read INI file " + file + ": " + std::strerror(errno));
        }
        return lines;
    }
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool IsSectionLine(const std::string& line, std::string& name) {
    const std::string text = Trimmed(line);
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
        return false;
    }
    name = Trimmed(text.substr(1, text.size() - 2));
    return true;
}

bool IsKeyLine(const std::string& line, const std::string& key) {
    const size_t equals = line.find('=');
    return equals != std::string::npos && Trimmed(line.substr(0, equals)) == key &&
           Trimmed(line).compare(0, 1, ";") != 0 && Trimmed(line).compare(0, 1, "#") != 0;
}

// The line with its value replaced: the key, the spaces around "=" and the indentation stay.
std::string WithValue(const std::string& line, const std::string& value) {
    const size_t equals = line.find('=');
    const size_t valueStart = line.find_first_not_of(" \t", equals + 1);
    return line.substr(0, valueStart == std::string::npos ? line.size() : valueStart) + value;
}

// The spelling of new key lines follows the file's first key line ("key = value" or "key=value").
std::string NewKeyLine(const std::vector<std::string>& lines, const std::string& key,
                       const std::string& value) {
    for (const auto& line : lines) {
        std::string ignored;
        const size_t equals = line.find('=');
        if (equals != std::string::npos && !IsSectionLine(line, ignored)) {
            const bool spaced = equals > 0 && line[equals - 1] == ' ';
            return key + (spaced ? " = " : "=") + value;
        }
    }
    return key + "=" + value;
}

void SetValue(std::vector<std::string>& lines, const std::string& section, const std::string& key,
              const std::string& value) {
    std::string current;
    size_t sectionEnd = std::string::npos;  // after the last non-blank line of the section
    bool sectionSeen = section.empty();
    if (section.empty()) {
        sectionEnd = 0;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string name;
        if (IsSectionLine(lines[i], name)) {
            current = name;
            if (current == section) {
                sectionSeen = true;
                sectionEnd = i + 1;
            }
            continue;
        }
        if (current != section) {
            continue;
        }
        if (IsKeyLine(lines[i], key)) {
            lines[i] = WithValue(lines[i], value);
            return;
        }
        if (!Trimmed(lines[i]).empty()) {
            sectionEnd = i + 1;
        }
    }
    const std::string line = NewKeyLine(lines, key, value);
    if (sectionSeen) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), line);
        return;
    }
    if (!lines.empty() && !Trimmed(lines.back()).empty()) {
        lines.emplace_back();
    }
    lines.push_back("[" + section + "]");
    lines.push_back(line);
}

// Written beside the file and renamed over it, so that a failed write leaves the old file whole.
void WriteLines(const std::string& file, const std::vector<std::string>& lines) {
    const std::string temporary = file + ".tovcommon-new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& line : lines) {
            out << line << '\n';
        }
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            throw Failure("cannot write INI file " + file + ": " + std::strerror(errno));
        }
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        throw Failure("cannot replace INI file " + file + ": " + reason);
    }
}

int RunIniSet(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {}, 3, 3);
    const std::string& file = arguments.Positional(0, "FILE");
    const std::string& value = arguments.Positional(2, "VALUE");
    const auto [section, key] = SectionAndKey(arguments.Positional(1, "KEY"));
    if (value.find('\n') != std::string::npos) {
        throw UsageError("VALUE must be one line");
    }
    std::vector<std::string> lines = ReadLines(file);
    SetValue(lines, section, key, value);
    WriteLines(file, lines);
    return 0;
}

const Registration iniGet{
    Command{"ini get", "print the value of a key of an INI file",
            "usage: tovcommon ini get FILE KEY\n"
            "Prints the value of KEY (\"Section.Key\", or \"Key\" before any section) in\n"
            "the INI file FILE; exit 2 when it has none.\n"
            "\nexample:\n"
            "  tovcommon ini get settings.ini Camera.Gain\n",
            RunIniGet}};

const Registration iniSet{
    Command{"ini set", "set the value of a key of an INI file",
            "usage: tovcommon ini set FILE KEY VALUE\n"
            "Sets KEY (\"Section.Key\", or \"Key\" before any section) to VALUE in the INI\n"
            "file FILE, creating the file, the section or the key as needed. Only the line of the key\n"
            "changes: comments, blank lines, order and spacing of the rest stay as they are.\n"
            "\nexample:\n"
            "  tovcommon ini set settings.ini Camera.Gain 4\n",
            RunIniSet}};

}  // namespace
}  // namespace TovCommonTool
