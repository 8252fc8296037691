/*
 * Points the process-wide CLogger at text files below a test's folder and parses those files back
 * into lines. The constructor ends any running logger and deletes old files before it sets path,
 * severity and sink. A query ends the logger again so that queued lines reach the files, then
 * reads all of them anew; Contains and MessagesStartingWith go through Lines with its default
 * prefix.
 */
#include "LogCapture.h"

#include <TovCommon/Logger.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>

namespace TovCommonTest {

using TovCommon::CLogger;

LogCapture::LogCapture(const std::string& folder) : mFolder(folder) {
    // Ended before the folder is removed, so that an earlier instance cannot still be writing
    // there.
    CLogger::DestroyInstance();
    boost::filesystem::remove_all(LogFolder());
    CLogger::SetFileLoggerPath(folder);
    CLogger::SetSeverity("Common", CLogger::eDebug);
    CLogger::SetLogType(CLogger::eTextFile, true);
}

LogCapture::~LogCapture() { CLogger::DestroyInstance(); }

std::vector<ParsedLine> LogCapture::Lines(const std::string& prefix) const {
    CLogger::DestroyInstance();
    std::vector<ParsedLine> lines;
    if (!boost::filesystem::is_directory(LogFolder())) {
        return lines;
    }
    std::vector<std::string> files;
    for (const auto& entry : boost::filesystem::directory_iterator(LogFolder())) {
        files.push_back(entry.path().string());
    }
    // The directory iterator promises no order, so the files are read in the order of their names.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        std::ifstream in(file);
        for (std::string text; std::getline(in, text);) {
            const ParsedLine line = ParseLine(text);
            // Text without the logger's layout, such as the second line of a message with a line
            // break, is dropped.
            if (line.valid && line.prefix == prefix) {
                lines.push_back(line);
            }
        }
    }
    return lines;
}

bool LogCapture::Contains(int severity, const std::string& message) const {
    const std::vector<ParsedLine> lines = Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const ParsedLine& line) {
        return line.severity == severity && line.message == message;
    });
}

std::vector<std::string> LogCapture::MessagesStartingWith(const std::string& start) const {
    std::vector<std::string> messages;
    for (const ParsedLine& line : Lines()) {
        if (line.message.compare(0, start.size(), start) == 0) {
            messages.push_back(line.message);
        }
    }
    return messages;
}

}  // namespace TovCommonTest
