// tovcommon: every service of the library from the command line. This file only dispatches.
#include "Command.h"

#include <exception>
#include <iostream>

using namespace TovCommonTool;

namespace {

void PrintOverview(std::ostream& out) {
    out << "usage: tovcommon COMMAND [ARGS...]\n\ncommands:\n";
    for (const auto& entry : Registry::Instance().Commands()) {
        out << "  " << entry.first << std::string(entry.first.size() < 10 ? 10 - entry.first.size() : 1, ' ')
            << entry.second.summary << '\n';
    }
    out << "\n'tovcommon COMMAND --help' describes one command.\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintOverview(std::cerr);
        return 1;
    }
    const std::string name = argv[1];
    if (name == "-h" || name == "--help" || name == "help") {
        PrintOverview(std::cout);
        return 0;
    }
    const auto& commands = Registry::Instance().Commands();
    const auto found = commands.find(name);
    if (found == commands.end()) {
        std::cerr << "tovcommon: unknown command '" << name << "' (see tovcommon --help)\n";
        return 1;
    }
    const std::vector<std::string> words(argv + 2, argv + argc);
    for (const auto& word : words) {
        if (word == "--help" || word == "-h") {
            std::cout << found->second.usage;
            return 0;
        }
    }
    try {
        return found->second.run(words);
    } catch (const UsageError& error) {
        std::cerr << "tovcommon " << name << ": " << error.what() << " (see tovcommon " << name << " --help)\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "tovcommon " << name << ": " << error.what() << '\n';
        return 2;
    } catch (const char* text) {
        std::cerr << "tovcommon " << name << ": " << text << '\n';
        return 2;
    } catch (...) {
        std::cerr << "tovcommon " << name << ": unexpected failure\n";
        return 2;
    }
}
