// tovcommon: every service of the library from the command line; this file only dispatches.
#include <TovCommon/AtomicWriter.h>
#include <TovCommon/Version.h>

#include <exception>
#include <iostream>

#include "Command.h"
#include "ManualPage.h"

using namespace TovCommonTool;

namespace {

// An empty family lists every command. Otherwise the first family.size() + 1 characters must equal
// the family and a blank, so "tiff" selects "tiff info" but neither a command named just "tiff"
// nor one whose first word merely starts with those letters.
void PrintCommands(std::ostream& out, const std::string& family) {
    for (const auto& entry : Registry::Instance().Commands()) {
        if (!family.empty() && entry.first.compare(0, family.size() + 1, family + " ") != 0) {
            continue;
        }
        // Summaries line up in one column: a name of 9 characters gets 7 blanks. A name of 16 or
        // more gets a single blank, which also keeps the unsigned subtraction from wrapping round.
        const size_t width = 16;
        out << "  " << entry.first
            << std::string(entry.first.size() < width ? width - entry.first.size() : 1, ' ')
            << entry.second.summary << '\n';
    }
}

// The caller picks the stream: standard output when help was asked for, standard error when the
// command is missing. TOVCOMMON_TOOL_REFERENCE is joined to the literals around it, so it must
// itself be a string literal.
void PrintOverview(std::ostream& out) {
    out << "usage: tovcommon [--sync] COMMAND [ARGS...]\n\ncommands:\n";
    PrintCommands(out, "");
    out << "\n'tovcommon COMMAND --help' (or 'tovcommon help COMMAND') describes one command; 'tovcommon\n"
           "--version' prints the version. A FILE or OUT given as - is standard input or output; -- ends\n"
           "the options. Files a command writes are replaced whole; calibrations, settings and metadata\n"
           "are on the disk when it ends, frames, pictures and exports only with --sync (each before it\n"
           "is reported).\n"
           "The manual page (man tovcommon) describes every command; the JSON outputs are described "
           "in\n" TOVCOMMON_TOOL_REFERENCE
           ".\n"
           "\nexit status: 0 done, 1 bad arguments (usage), 2 failure (of the input, a file or the "
           "system).\n";
}

bool IsHelp(const std::string& word) { return word == "-h" || word == "--help"; }

// The blank after the word keeps a mere prefix such as "tif" from passing for the family of "tiff
// info".
bool IsFamily(const std::string& word) {
    for (const auto& entry : Registry::Instance().Commands()) {
        if (entry.first.compare(0, word.size() + 1, word + " ") == 0) {
            return true;
        }
    }
    return false;
}

// Takes the words after the command's name and returns the exit status of the process. Exceptions
// of every type end here as a message and a status.
int Run(const Command& command, const std::vector<std::string>& words) {
    for (const auto& word : words) {
        if (word == "--") {
            break;  // a file named --help after it is a file
        }
        // Help wins wherever it stands before "--", even after other arguments, and the command is
        // then not run.
        if (IsHelp(word)) {
            std::cout << command.usage;
            return 0;
        }
    }
    try {
        return command.run(words);
    } catch (const UsageError& error) {
        // Handlers are tried in order, so this one stands before the general one to give status 1
        // and the pointer to --help.
        std::cerr << "tovcommon " << command.name << ": " << error.what() << " (see tovcommon "
                  << command.name << " --help)\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "tovcommon " << command.name << ": " << error.what() << '\n';
        return 2;
    } catch (const char* text) {
        // A thrown string literal is no std::exception and needs its own handler for its text to
        // be shown.
        std::cerr << "tovcommon " << command.name << ": " << text << '\n';
        return 2;
    } catch (...) {
        std::cerr << "tovcommon " << command.name << ": unexpected failure\n";
        return 2;
    }
}

}  // namespace

// A command is registered under one word ("demo") or two ("tiff info"); the longest registered match wins.
int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        PrintOverview(std::cerr);
        return 1;
    }
    // Before the command: frames, pictures and exports are then on the disk before each is reported.
    if (words[0] == "--sync") {
        // Recognised only as the first word; after the command's name, --sync is passed on as one
        // of its arguments.
        TovCommon::CAtomicWriter::SetBulkOutputSync(TovCommon::CAtomicWriter::ESync::eDurable);
        words.erase(words.begin());
        if (words.empty()) {
            PrintOverview(std::cerr);
            return 1;
        }
    }
    // "help CMD [SUB]" is "CMD [SUB] --help", so that both print the same text.
    if (words[0] == "help" && words.size() > 1) {
        // "help tiff info" becomes "tiff info --help", and "help help" becomes "help --help",
        // which the next test answers with the overview.
        words.erase(words.begin());
        words.emplace_back("--help");
    }
    if (IsHelp(words[0]) || words[0] == "help") {
        PrintOverview(std::cout);
        return 0;
    }
    // Not listed in the overview: the build writes the manual page's command reference with it.
    if (words[0] == "--manual-commands") {
        WriteManualCommands(std::cout);
        return 0;
    }
    if (words[0] == "--version") {
        std::cout << "tovcommon " << TOVCOMMON_VERSION_STRING << '\n';
        return 0;
    }
    const auto& commands = Registry::Instance().Commands();
    // Two words are tried before one, so a registered "tiff info" is preferred to a "tiff" that
    // would take "info" as its argument.
    if (words.size() > 1) {
        const auto found = commands.find(words[0] + " " + words[1]);
        if (found != commands.end()) {
            return Run(found->second, std::vector<std::string>(words.begin() + 2, words.end()));
        }
    }
    const auto found = commands.find(words[0]);
    if (found != commands.end()) {
        return Run(found->second, std::vector<std::string>(words.begin() + 1, words.end()));
    }
    // Reached only when neither lookup matched, as for "tiff", "tiff --help" or "tiff" with an
    // unknown second word.
    if (IsFamily(words[0])) {
        // Only the second word counts here: "tiff nosuch --help" still reports the unknown
        // subcommand and returns 1.
        const bool help = words.size() > 1 && IsHelp(words[1]);
        std::ostream& out = help ? std::cout : std::cerr;
        if (!help) {
            out << "tovcommon " << words[0] << ": "
                << (words.size() > 1 ? "unknown subcommand '" + words[1] + "'"
                                     : std::string("missing subcommand"))
                << '\n';
        }
        out << "usage: tovcommon " << words[0] << " SUBCOMMAND [ARGS...]\n\nsubcommands:\n";
        PrintCommands(out, words[0]);
        return help ? 0 : 1;
    }
    std::cerr << "tovcommon: unknown command '" << words[0] << "' (see tovcommon --help)\n";
    return 1;
}
