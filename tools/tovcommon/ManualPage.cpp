#include "ManualPage.h"

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"

namespace TovCommonTool {

namespace {

// Roff reads a backslash as an escape, a leading dot or quote as a request and a plain '-' as a
// hyphen that may not be typed back into a shell.
std::string Escape(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\') {
            escaped += "\\e";
        } else if (c == '-') {
            escaped += "\\-";
        } else {
            escaped += c;
        }
    }
    if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) {
        escaped.insert(0, "\\&");
    }
    return escaped;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

size_t Indentation(const std::string& line) {
    const size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? line.size() : first;
}

// "  --range MIN,MAX   text": the option and its value names, then the text after two spaces or more.
void WriteOption(std::ostream& out, const std::string& line) {
    const size_t start = Indentation(line);
    const size_t gap = line.find("  ", start);
    const std::string term = line.substr(start, gap == std::string::npos ? std::string::npos : gap - start);
    out << ".TP\n.B " << Escape(term) << '\n';
    if (gap != std::string::npos) {
        out << Escape(line.substr(line.find_first_not_of(' ', gap))) << '\n';
    }
}

// A help text is "usage: tovcommon NAME ...", the description, then headed blocks ("options:",
// "example:") of indented lines.
void WriteCommand(std::ostream& out, const Command& command) {
    std::istringstream lines(command.usage);
    std::string line;
    std::getline(lines, line);
    const std::string usage = "usage: ";
    std::string synopsis = StartsWith(line, usage) ? line.substr(usage.size()) : line;
    // A long synopsis goes on over indented lines; the page fills it again.
    while (std::getline(lines, line) && !line.empty() && Indentation(line) > 0) {
        synopsis += ' ' + line.substr(Indentation(line));
    }
    out << ".SS \"" << Escape(command.name) << "\"\n.B " << Escape(synopsis) << "\n.PP\n";
    bool pending = lines.good() || !line.empty();  // the line after the synopsis is still to be written
    std::string block;  // the heading of the current block, empty in the description
    size_t optionIndent = 0;
    bool verbatim = false;
    const auto endVerbatim = [&] {
        if (verbatim) {
            out << ".fi\n.RE\n";
            verbatim = false;
        }
    };
    for (; pending || std::getline(lines, line); pending = false) {
        if (line.empty()) {
            out << (block.empty() ? ".PP\n" : "");
            continue;
        }
        if (line.back() == ':' && Indentation(line) == 0 && line.find(' ') == std::string::npos) {
            endVerbatim();
            block = line.substr(0, line.size() - 1);
            out << ".PP\n"
                << Escape(std::string(1, static_cast<char>(std::toupper(block[0]))) + block.substr(1))
                << ":\n";
            optionIndent = 0;
            continue;
        }
        if (block == "options" && StartsWith(line.substr(Indentation(line)), "-") &&
            (optionIndent == 0 || Indentation(line) <= optionIndent)) {
            optionIndent = Indentation(line);
            WriteOption(out, line);
        } else if (block == "options") {
            out << Escape(line.substr(Indentation(line))) << '\n';
        } else if (!block.empty()) {
            // Examples and other indented blocks are command lines: kept line for line.
            if (!verbatim) {
                out << ".RS\n.nf\n";
                verbatim = true;
            }
            out << Escape(line.substr(Indentation(line))) << '\n';
        } else if (Indentation(line) > 0) {
            out << ".br\n" << Escape(line) << '\n';
        } else {
            out << Escape(line) << '\n';
        }
    }
    endVerbatim();
}

}  // namespace

void WriteManualCommands(std::ostream& out) {
    out << "[COMMANDS]\n";
    for (const auto& entry : Registry::Instance().Commands()) {
        WriteCommand(out, entry.second);
    }
}

}  // namespace TovCommonTool
