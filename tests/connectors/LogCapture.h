// Collects what the library logs during a test, through the public text-file sink pointed at a folder
// of the test's own, and gives the lines back as (severity, prefix, message).
#pragma once

#include <TovCommon/Logger.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <regex>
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
        // prefix " (" severity ") " thread " " seconds.milliseconds [" " HH:MM:SS] " " message
        static const std::regex LINE(R"(^(\S+) \((\d+)\) \d+ \d+\.\d{3}(?: \d\d:\d\d:\d\d)? (.*)$)");
        for (const std::string& file : files) {
            std::ifstream in(file);
            std::string text;
            while (std::getline(in, text)) {
                std::smatch match;
                if (std::regex_match(text, match, LINE) && match[1] == prefix) {
                    lines.push_back(LoggedLine{std::stoi(match[2]), match[1], match[3]});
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
    std::string LogFolder() const { return mFolder + "/log"; }

    std::string mFolder;
};

}  // namespace TovCommonTest
