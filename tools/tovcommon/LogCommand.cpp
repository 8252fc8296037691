// tovcommon log, and the logging step of the demo.
#include <TovCommon/LogSinks.h>
#include <TovCommon/Logger.h>
#include <TovCommon/OsUtilities.h>

#include <boost/filesystem.hpp>

#include <ctime>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "platform/RegularFile.h"

namespace TovCommonTool {
namespace {

namespace fs = boost::filesystem;
using TovCommon::CLogger;
using TovCommon::COsUtilities;
using TovCommon::CTextFileLogger;

// Combines the named sinks into one bit mask. Naming a sink twice changes nothing, as "file,file"
// sets the same bit again, and the first unknown name ends the parse with a UsageError.
int ParseSinks(const std::string& list) {
    int mask = 0;
    for (const std::string& sink : SplitList(list)) {
        if (sink == "console") {
            mask |= CLogger::eConsole;
        } else if (sink == "file") {
            mask |= CLogger::eTextFile;
        } else if (sink == "syslog") {
            // The system log is selected through the logger's eDebugView bit.
            mask |= CLogger::eDebugView;
        } else {
            throw UsageError("unknown sink '" + sink + "' (expected console, file or syslog)");
        }
    }
    // Unknown names have thrown by now, so an empty mask means that the list held no entry at all.
    if (mask == 0) {
        throw UsageError("--sinks names no sink");
    }
    return mask;
}

// Accepts a name or its number, matched exactly, so "Warning" and "03" are refused.
CLogger::ESeverity ParseSeverity(const std::string& text) {
    // The order is tied to the enum: the index plus one is cast to ESeverity. "warning" and "3"
    // both match at index 2 and give the value 3, so a name inserted in the middle would shift all
    // those after it.
    const std::vector<std::string> names = {"debug", "info", "warning", "error", "notice"};
    for (size_t i = 0; i < names.size(); ++i) {
        if (text == names[i] || text == std::to_string(i + 1)) {
            return static_cast<CLogger::ESeverity>(i + 1);
        }
    }
    throw UsageError("unknown severity '" + text + "' (expected debug, info, warning, error, notice or 1-5)");
}

// The lines of the log file that hold text; the file is read within the text reader's bounds.
std::vector<std::string> LinesContaining(const std::string& path, const std::string& text) {
    std::string contents;
    const TovCommon::ETextFileStatus status =
        TovCommon::ReadTextFile(path, TovCommon::DEFAULT_TEXT_FILE_LIMITS, contents);
    if (status != TovCommon::ETextFileStatus::eOk) {
        throw Failure("logging: the log file " + path + " " +
                      TovCommon::DescribeTextFileStatus(status, TovCommon::DEFAULT_TEXT_FILE_LIMITS));
    }
    std::vector<std::string> found;
    std::istringstream lines(contents);
    // A plain, case-sensitive substring search; a line that holds the text several times is
    // returned once.
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// All options are parsed and checked before the logger is touched, so a usage error writes no
// message.
int RunLog(const std::vector<std::string>& words) {
    // At least one message is required and there is no upper limit. Each positional word is a
    // message of its own: a shell-quoted "disk almost full" makes one log line, the same words
    // unquoted make three.
    const Arguments arguments(words, {"--sinks", "--severity", "--prefix"}, {}, 1,
                              std::numeric_limits<size_t>::max());
    const int mask = ParseSinks(arguments.Value("--sinks", "console"));
    const CLogger::ESeverity severity = ParseSeverity(arguments.Value("--severity", "info"));
    const std::string prefix = arguments.Value("--prefix", "tovcommon");
    if (prefix.find_first_of(" \t\r\n") != std::string::npos) {
        throw UsageError("the prefix must be one word");
    }

    // The messages are to be seen, whatever the default threshold says.
    CLogger::SetSeverity(prefix, severity);
    CLogger::SetLogType(mask, true);
    for (const std::string& message : arguments.Positional()) {
        CLogger::Write(message, severity, prefix);
    }
    // The logger is shut down before the file is looked for, so the check below sees the finished
    // result.
    CLogger::DestroyInstance();

    // Only the file sink is verified, by the existence of its file; the console and the system log
    // get no check here.
    if ((mask & CLogger::eTextFile) != 0) {
        const std::string file = CTextFileLogger::GetFileName(1);
        if (!COsUtilities::FileExists(file)) {
            throw Failure("log: the log file could not be written: " + file);
        }
        std::cout << "log file: " << file << '\n';
    }
    return 0;
}

// The sinks and options stand in the description, without an "options:" heading, so WriteCommand
// puts them on the manual page as description lines with a break before each, not as tagged
// paragraphs.
const Registration registration{
    Command{"log", "write messages through the logger to the chosen sinks",
            "usage: tovcommon log [--sinks console,file,syslog] [--severity S] [--prefix P] MESSAGE...\n"
            "Writes each MESSAGE as one log line through the logger and flushes, to check a logging set-up.\n"
            "  --sinks     comma-separated sinks: console (default), file (the \"log\" folder under the\n"
            "              temporary folder; its path is printed), syslog (the system log, facility local0)\n"
            "  --severity  debug, info (default), warning, error, notice, or 1-5; the prefix's threshold is\n"
            "              set to it so that the messages pass\n"
            "  --prefix    the one-word tag that starts each line (default tovcommon)\n"
            "\nexample:\n"
            "  tovcommon log --sinks console,file --severity warning disk almost full\n",
            RunLog}};

// Files of this program in the log folder.
size_t CountProgramLogs(const std::string& folder) {
    // Matched anywhere in the file name, not just at its start. The underscore keeps out a program
    // whose name merely begins with this one's.
    const std::string pattern = COsUtilities::GetExeFileName() + "_";
    size_t count = 0;
    // A default-constructed iterator marks the end. Subfolders are not entered, and a folder that
    // cannot be opened throws.
    for (fs::directory_iterator entry(folder), end; entry != end; ++entry) {
        count += entry->path().filename().string().find(pattern) != std::string::npos ? 1 : 0;
    }
    return count;
}

// Plants old logs, points the process-wide logger at the demo folder, writes one line per
// severity, restores the logger's settings and then checks both the new file and how many old ones
// are left.
void RunLoggingStep(DemoContext& context) {
    const std::string base = context.root + "/logging";
    // The logger is given the parent folder below, while its files are expected in this "log"
    // folder under it.
    const std::string logFolder = base + "/log";
    fs::create_directories(logFolder);
    // Stale logs of earlier runs of this program, each a minute older than the next.
    const size_t STALE = 12;
    const std::time_t now = std::time(nullptr);
    for (size_t i = 0; i < STALE; ++i) {
        const std::string stale =
            logFolder + "/" + COsUtilities::GetExeFileName() + "_" + std::to_string(90000 + i) + "_1-Log.txt";
        // The unnamed stream is closed at the end of this statement. The time must be set after
        // that, as a later flush would move it back to the present.
        std::ofstream(stale) << "stale\n";
        // Ages run from 3600 seconds for the first file to 2940 for the last (3600 - 11 * 60), so
        // all are older than the log about to be written and the first two are the oldest.
        fs::last_write_time(stale, now - 3600 + static_cast<std::time_t>(i) * 60);
    }

    // These settings belong to the whole process and later demo steps would inherit them, so they
    // are saved before the first change.
    const int savedLogType = CLogger::sLogType;
    const bool savedAutoLogType = CLogger::sAutoLogType;
    const std::string savedFolder = CLogger::GetFileLoggerPath();
    CLogger::SetFileLoggerPath(base);
    // Set to debug so that the lines of all five severities pass; the count below relies on it.
    CLogger::SetSeverity("Demo", CLogger::eDebug);
    // The console sink colours every line; redirected output and NO_COLOR get the lines from the text
    // file instead, printed plain once the logger has finished.
    const bool console = ColourWanted();
    // The text file is always among the sinks, because the checks below read it back.
    CLogger::SetLogType((console ? CLogger::eConsole : 0) | CLogger::eTextFile | CLogger::eDebugView, true);
    const std::vector<std::pair<CLogger::ESeverity, std::string>> lines = {
        {CLogger::eDebug, "a debug line"},
        {CLogger::eInfo, "an info line"},
        {CLogger::eWarning, "a warning line"},
        {CLogger::eError, "an error line"},
        {CLogger::eNotice, "a notice line"}};
    for (const auto& line : lines) {
        CLogger::Write(line.second, line.first, "Demo");
    }
    // The file is read back only after the logger has been shut down. Its name is then asked for
    // while the demo folder is still set, before the old path returns.
    CLogger::DestroyInstance();
    const std::string file = CTextFileLogger::GetFileName(1);

    // Restored before the checks, so a Failure thrown by one of them does not leave the demo's
    // settings behind.
    CLogger::EraseSeverity("Demo");
    CLogger::SetFileLoggerPath(savedFolder);
    CLogger::sLogType = savedLogType;
    CLogger::sAutoLogType = savedAutoLogType;

    // The prefix followed by " (" picks out the lines written above; the header is counted
    // separately by its own text.
    const std::vector<std::string> demoLines = LinesContaining(file, "Demo (");
    const size_t written = demoLines.size();
    // Exactly five lines and one header are required, so a line filtered out, written twice or
    // left over in the file fails the step.
    if (written != lines.size() || LinesContaining(file, "Logger for ").size() != 1) {
        throw Failure("logging: expected the header and " + std::to_string(lines.size()) + " lines in " +
                      file + ", found " + std::to_string(written) + " lines");
    }
    if (!console) {
        for (const std::string& line : demoLines) {
            std::cout << line << '\n';
        }
    }
    // 12 stale files less the 2 oldest, plus the new log, make 11.
    const size_t kept = CountProgramLogs(logFolder);
    if (kept != 11) {
        throw Failure("logging: expected 10 old and 1 new log file in " + logFolder + ", found " +
                      std::to_string(kept));
    }
    std::cout << "logged " << lines.size() << " lines (one per severity) to "
              << (console ? "the console, " : "") << "a text file and the system log (identity "
              << COsUtilities::GetExeFileName() << ", facility local0)\n"
              << "log file: " << file << '\n'
              << "log folder trimmed: " << STALE << " stale files of this program, " << kept
              << " files left (the 10 newest and the new one)\n";
}

// Makes the function above a step of the demo; of the context it uses only the root folder.
const Registration loggingStep{DemoStep{20, "logging: console, text file and system log", RunLoggingStep}};

}  // namespace
}  // namespace TovCommonTool
