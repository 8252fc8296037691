// The command registry, argument parsing, and the small helpers the command families share.
#include "Command.h"

#include <CLI/CLI.hpp>
#include <boost/filesystem.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <sstream>

namespace TovCommonTool {

namespace {

// Holds what the command families share: the table of commands and demo steps, the splitting of
// command words, and small text, number and path helpers. A command's run function builds an
// Arguments from its words; CLI11 does the parsing, while the constructor adds its own checks and
// turns parse errors into UsageError. Unknown options get a suggestion from the edit distance,
// which keeps a single row of the table instead of the full matrix. The registry fills during
// static initialization and is read afterwards by the dispatcher and the demo.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "unknown option --jsn (did you mean --json?)": the closest known option when it is a likely typo.
std::string UnknownOption(const std::string& word, const std::vector<std::string>& known) {
    // Cuts off \"=value\" so that \"--formt=ply\" is compared as \"--formt\".
    const std::string name = word.substr(0, word.find('='));
    std::string message = "unknown option " + name;
    const std::string* closest = nullptr;
    size_t closestDistance = 3;  // more edits than this is not a typo
    for (const auto& option : known) {
        // A word that is the beginning of an option counts as one edit however much is left out:
        // \"--col\" suggests --colour although three letters are absent. Otherwise the edit
        // distance decides, so \"--jsn\" is 1 away from --json.
        const size_t distance = option.compare(0, name.size(), name) == 0 ? 1 : EditDistance(name, option);
        // The strict comparison accepts at most two edits and, on a tie, keeps the option listed
        // first.
        if (distance < closestDistance) {
            closest = &option;
            closestDistance = distance;
        }
    }
    if (closest != nullptr) {
        message += " (did you mean " + *closest + "?)";
    }
    return message;
}

// A lone \"-\" is not an option, as it stands for standard input or output. A word such as \"-5\"
// does count as one.
bool IsOptionWord(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// CLI11 reports a value option at the end of the line as an argument count mismatch.
std::string ParseErrorText(const CLI::ParseError& error) {
    const std::string text = error.what();
    const size_t colon = text.find(':');
    // The message then starts with the option's name and a colon, so the part before the colon is
    // enough to name it. Other errors keep CLI11's own wording.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && colon != std::string::npos &&
        text.find("required") != std::string::npos) {
        return "option " + text.substr(0, colon) + " needs a value";
    }
    return text;
}

}  // namespace

Arguments::Arguments(const std::vector<std::string>& words, const std::vector<std::string>& valueOptions,
                     const std::vector<std::string>& flags, size_t minimum, size_t maximum) {
    CLI::App parser;
    parser.set_help_flag();  // the dispatcher answers --help before a command parses its words
    parser.allow_extras();   // so that an unknown option is named with a suggestion below
    // CLI11 keeps references to these strings and writes to them while parsing. A std::map is
    // needed because its elements stay in place when more are inserted.
    std::map<std::string, std::string> values;
    std::map<std::string, CLI::Option*> given;
    for (const auto& option : valueOptions) {
        given[option] = parser.add_option(option, values[option]);
    }
    for (const auto& flag : flags) {
        given[flag] = parser.add_flag(flag);
    }
    parser.add_option("words", mPositional);
    // Everything after "--" is positional, even words that look like options; CLI11 would otherwise
    // hand "--" itself back as an unknown option when extras are allowed.
    const auto end = std::find(words.begin(), words.end(), "--");
    for (auto word = words.begin(); word != end; ++word) {
        const size_t equals = word->find('=');
        // CLI11 itself accepts a value on a flag, so \"--json=false\" has to be caught before it
        // parses.
        if (IsOptionWord(*word) && equals != std::string::npos &&
            std::find(flags.begin(), flags.end(), word->substr(0, equals)) != flags.end()) {
            throw UsageError("option " + word->substr(0, equals) + " takes no value");
        }
    }
    // CLI11's vector overload takes the words last first. The range starts just before \"--\", so
    // \"a --ascii -- b\" is passed as \"--ascii\", \"a\".
    std::vector<std::string> reversed(std::make_reverse_iterator(end), words.rend());
    try {
        parser.parse(reversed);
    } catch (const CLI::ParseError& error) {
        throw UsageError(ParseErrorText(error));
    }
    std::vector<std::string> known = valueOptions;
    known.insert(known.end(), flags.begin(), flags.end());
    // Comes before the positional count check: in \"--foo bar\" the word bar would be left over as
    // a positional, and the unknown option is the more useful thing to report.
    for (const auto& extra : parser.remaining()) {
        if (IsOptionWord(extra)) {
            throw UsageError(UnknownOption(extra, known));
        }
    }
    for (const auto& option : given) {
        // Only options that were really given are stored, which lets Has tell an empty value from
        // an absent option. A given flag is stored with an empty text.
        if (option.second->count() > 0) {
            mOptions[option.first] = values[option.first];
        }
    }
    if (end != words.end()) {
        // Appended after the parse so that these words follow the ones CLI11 collected; end + 1
        // leaves out the \"--\" itself. They count towards the limits below.
        mPositional.insert(mPositional.end(), end + 1, words.end());
    }
    if (mPositional.size() < minimum) {
        throw UsageError("too few arguments");
    }
    if (mPositional.size() > maximum) {
        throw UsageError("unexpected argument " + mPositional[maximum]);
    }
}

// The reference points into this object and is valid only as long as it lives.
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

long long ParseInteger(const std::string& text, const std::string& what) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // strtoll stops at the first character it cannot use, so \"12abc\" and \"0x10\" fail on the
    // end test. It returns a clamped value on overflow, which only errno reveals; that is why
    // errno is cleared first.
    if (text.empty() || *end != '\0' || errno == ERANGE) {
        throw UsageError(what + " must be a whole number, not \"" + text + "\"");
    }
    return value;
}

std::vector<std::string> SplitList(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::istringstream in(text);
    std::string piece;
    // Empty pieces in the middle are kept, but a trailing separator adds none: \"a,,b,\" gives
    // \"a\", \"\", \"b\". An empty text gives no pieces.
    while (std::getline(in, piece, separator)) {
        pieces.push_back(piece);
    }
    return pieces;
}

std::string AbsoluteFolder(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    // Works on the text and the current folder only, so \"..\" is resolved without following
    // symbolic links.
    std::string normal = boost::filesystem::absolute(path).lexically_normal().string();
    // lexically_normal keeps a trailing separator as "/."
    while (normal.size() > 2 && normal.compare(normal.size() - 2, 2, "/.") == 0) {
        normal.erase(normal.size() - 2);
    }
    // The size test keeps the root folder \"/\" from becoming empty.
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

std::string OrUnavailable(const std::string& value) { return value.empty() ? "(unavailable)" : value; }

Registry& Registry::Instance() {
    // Created on first use, because registrations in different source files run in no fixed order
    // during static initialization and the first of them needs a finished registry.
    static Registry registry;
    return registry;
}

void Registry::Add(Command command) {
    // Copied before the command is moved from, as the key is needed alongside the moved value.
    // emplace keeps the existing entry when a name is registered twice.
    const std::string name = command.name;
    mCommands.emplace(name, std::move(command));
}

void Registry::Add(DemoStep step) { mDemoSteps.push_back(std::move(step)); }

std::vector<DemoStep> Registry::DemoSteps() const {
    std::vector<DemoStep> steps = mDemoSteps;
    // The stable sort keeps registration order among steps with equal order numbers. Steps in
    // different source files should not rely on that, since their registration order is not fixed.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const DemoStep& a, const DemoStep& b) { return a.order < b.order; });
    return steps;
}

bool ColourWanted() {
    const char* noColour = std::getenv("NO_COLOR");
    return ::isatty(STDOUT_FILENO) == 1 && (noColour == nullptr || *noColour == '\0');
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace TovCommonTool
