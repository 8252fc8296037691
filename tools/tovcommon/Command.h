// The tovcommon tool's registry of subcommands and demo steps, and the small helpers they share.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace TovCommonTool {

// Thrown for misuse of the command line: reported on standard error with exit code 1.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown for a failure of the library or of the input: reported on standard error with exit code 2.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The words after the command name, split into positional words and --options. Value options are
// given as "--opt value" or "--opt=value"; flags take no value; "--" ends the options and "-" is a
// positional word (standard input or output where a command reads or writes one file). Misuse (an
// unknown option, a missing value, a positional count outside [minimum, maximum]) is a UsageError.
class Arguments {
public:
    Arguments(const std::vector<std::string>& words, const std::vector<std::string>& valueOptions,
              const std::vector<std::string>& flags, size_t minimum, size_t maximum);

    const std::vector<std::string>& Positional() const { return mPositional; }
    // The positional word at index; UsageError naming `what` when it is missing.
    const std::string& Positional(size_t index, const std::string& what) const;
    bool Has(const std::string& option) const { return mOptions.count(option) != 0; }
    // The option's value, or fallback when it was not given.
    std::string Value(const std::string& option, const std::string& fallback = "") const;

private:
    std::vector<std::string> mPositional;
    std::map<std::string, std::string> mOptions;
};

// Parses a whole decimal number, UsageError naming `what` otherwise.
long long ParseInteger(const std::string& text, const std::string& what);
// Splits "a,b,c" into its pieces.
std::vector<std::string> SplitList(const std::string& text, char separator = ',');
// The path made absolute and normal ("..//config" -> "/opt/config"), for messages; "" stays "".
std::string AbsoluteFolder(const std::string& path);
// The value, or "(unavailable)" for an empty one: what the system could not tell.
std::string OrUnavailable(const std::string& value);

struct Command {
    std::string name;     // one word ("demo") or two ("tiff info") on the command line
    std::string summary;  // one line for the overview
    std::string usage;    // full help text printed by --help
    // Runs with the words after the name; returns the exit code. Throws UsageError or Failure.
    std::function<int(const std::vector<std::string>&)> run;
};

// Shared state of `tovcommon demo`: a scratch folder and the places steps leave their results for
// later steps (frames for the preview step, the calibration folder for the archive step, ...).
struct DemoContext {
    std::string root;                 // the scratch folder of this run
    std::string recordingFolder;      // root/recording
    std::string calibrationFolder;    // root/calibration
    std::vector<std::string> frames;  // frame files written by the recording step
};

struct DemoStep {
    int order;         // steps run in ascending order
    std::string name;  // printed before the step
    // Prints what it did; throws Failure when something went wrong.
    std::function<void(DemoContext&)> run;
};

// A subcommand family lives in its own source file and registers itself with a static Registration;
// main.cpp only dispatches.
class Registry {
public:
    static Registry& Instance();
    void Add(Command command);
    void Add(DemoStep step);
    const std::map<std::string, Command>& Commands() const { return mCommands; }
    std::vector<DemoStep> DemoSteps() const;

private:
    std::map<std::string, Command> mCommands;
    std::vector<DemoStep> mDemoSteps;
};

// Registers at load time: `static const Registration registration{Command{...}};`
struct Registration {
    explicit Registration(Command command) { Registry::Instance().Add(std::move(command)); }
    explicit Registration(DemoStep step) { Registry::Instance().Add(std::move(step)); }
};

// Whether terminal colours are welcome on standard output: it is a terminal and NO_COLOR is not set
// (to anything but the empty text).
bool ColourWanted();

// Milliseconds since start, for the demo's timings.
double MillisecondsSince(std::chrono::steady_clock::time_point start);

}  // namespace TovCommonTool
