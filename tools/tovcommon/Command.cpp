// The command registry, argument parsing, and the small helpers the command families share.
#include "Command.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace TovCommonTool {

Arguments::Arguments(const std::vector<std::string>& words, const std::vector<std::string>& flags) {
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool isOption = !optionsEnded && word.size() > 1 && word[0] == '-' &&
                              !(word.size() > 1 && (std::isdigit(static_cast<unsigned char>(word[1])) != 0));
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
        } else if (!isOption) {
            mPositional.push_back(word);
        } else if (word == "-h" || word == "--help" ||
                   std::find(flags.begin(), flags.end(), word) != flags.end()) {
            mOptions[word] = "";
        } else if (i + 1 < words.size()) {
            mOptions[word] = words[++i];
        } else {
            throw UsageError("option " + word + " needs a value");
        }
    }
}

const std::string& Arguments::Positional(size_t index, const std::string& what) const {
    if (index >= mPositional.size()) {
        throw UsageError("missing " + what);
    }
    return mPositional[index];
}

std::string Arguments::Value(const std::string& option, const std::string& fallback) const {
    const auto found = mOptions.find(option);
    return found == mOptions.end() ? fallback : found->second;
}

void Arguments::Expect(const std::vector<std::string>& knownOptions, size_t minimum, size_t maximum) const {
    for (const auto& option : mOptions) {
        if (option.first != "--help" && option.first != "-h" &&
            std::find(knownOptions.begin(), knownOptions.end(), option.first) == knownOptions.end()) {
            throw UsageError("unknown option " + option.first);
        }
    }
    if (mPositional.size() < minimum) {
        throw UsageError("too few arguments");
    }
    if (mPositional.size() > maximum) {
        throw UsageError("unexpected argument " + mPositional[maximum]);
    }
}

long long ParseInteger(const std::string& text, const std::string& what) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE) {
        throw UsageError(what + " must be a whole number, not \"" + text + "\"");
    }
    return value;
}

std::vector<std::string> SplitList(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::istringstream in(text);
    std::string piece;
    while (std::getline(in, piece, separator)) {
        pieces.push_back(piece);
    }
    return pieces;
}

std::string OrUnavailable(const std::string& value) { return value.empty() ? "(unavailable)" : value; }

Registry& Registry::Instance() {
    static Registry registry;
    return registry;
}

void Registry::Add(Command command) {
    const std::string name = command.name;
    mCommands.emplace(name, std::move(command));
}

void Registry::Add(DemoStep step) { mDemoSteps.push_back(std::move(step)); }

std::vector<DemoStep> Registry::DemoSteps() const {
    std::vector<DemoStep> steps = mDemoSteps;
    std::stable_sort(steps.begin(), steps.end(),
                     [](const DemoStep& a, const DemoStep& b) { return a.order < b.order; });
    return steps;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace TovCommonTool
