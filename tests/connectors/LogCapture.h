// Collects what the library logs during a test, through the public text-file sink pointed at a folder
// of the test's own, and gives the lines back as (severity, prefix, message).
#pragma once

#include <TovCommon/Logger.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace TovCommonTest {

struct LoggedLine {
    int severity;
    std::string prefix;
    std::string message;
};

class LogCapture {
public:
    // Logs everything of every prefix as text files below folder/log.
    explicit LogCapture(const std::string& folder) : mFolder(folder) {
        TovCommon::CLogger::DestroyInstance();
        boost::filesystem::remove_all(LogFolder());
        TovCommon::CLogger::SetFileLoggerPath(folder);
        TovCommon::CLogger::SetSeverity("Common", TovCommon::CLogger::eDebug);
        TovCommon::CLogger::SetLogType(TovCommon::CLogger::eTextFile, true);
    }
    ~LogCapture() { TovCommon::CLogger::DestroyInstance(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line of the prefix logged so far, in order. Stops the logger so that its queue is written;
    // the next Write starts it again and appends to the same file.
    std::vector<LoggedLine> Lines(const std::string& prefix = "Common") const {
        TovCommon::CLogger::DestroyInstance();
        std::vector<LoggedLine> lines;
        if (!boost::filesystem::is_directory(LogFolder())) {
            return lines;
        }
        std::vector<std::string> files;
        for (const auto& entry : boost::filesystem::directory_iterator(LogFolder())) {
            files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            std::ifstream in(file);
            std::string text;
            while (std::getline(in, text)) {
                LoggedLine line;
                if (Parse(text, line) && line.prefix == prefix) {
                    lines.push_back(line);
                }
            }
        }
        return lines;
    }

    // True when a line of that severity and message was logged.
    bool Contains(int severity, const std::string& message) const {
        for (const LoggedLine& line : Lines()) {
            if (line.severity == severity && line.message == message) {
                return true;
            }
        }
        return false;
    }

    // The messages logged so far that start with the text.
    std::vector<std::string> MessagesStartingWith(const std::string& start) const {
        std::vector<std::string> messages;
        for (const LoggedLine& line : Lines()) {
            if (line.message.compare(0, start.size(), start) == 0) {
                messages.push_back(line.message);
            }
        }
        return messages;
    }

private:
    // prefix " (" severity ") " thread " " seconds.milliseconds [" " HH:MM:SS] " " message
    static bool Parse(const std::string& text, LoggedLine& line) {
        std::istringstream in(text);
        std::string severity;
        std::string thread;
        std::string seconds;
        if (!(in >> line.prefix >> severity >> thread >> seconds) || severity.size() < 3 ||
            severity.front() != '(' || severity.back() != ')' || seconds.find('.') == std::string::npos) {
            return false;
        }
        line.severity = std::atoi(severity.c_str() + 1);
        std::string rest;
        std::getline(in, rest);
        if (rest.empty() || rest[0] != ' ') {
            return false;
        }
        rest.erase(0, 1);
        const bool clock = rest.size() >= 9 && rest[2] == ':' && rest[5] == ':' && rest[8] == ' ';
        line.message = clock ? rest.substr(9) : rest;
        return true;
    }

    std::string LogFolder() const { return mFolder + "/log"; }

    std::string mFolder;
};

}  // namespace TovCommonTest
