// Seams shared by the logging tests: a sink that records what it is given, a logger whose sinks and
// queue a test can reach, and a fixture that leaves the process-wide logger as it found it.
#pragma once

#include <TovCommon/LogSinks.h>
#include <TovCommon/Logger.h>

#include "ScratchFolder.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace TovCommonTest {

// One logged line taken apart: prefix " (" severity ") " thread " " seconds "." millis [clock] " " message.
struct ParsedLine {
    bool valid = false;
    std::string prefix;
    int severity = 0;
    long thread = 0;
    std::string stamp;    // "seconds.millis"
    std::string clock;    // " HH:MM:SS" or empty
    std::string message;  // the rest, with its line end if it had one
};

inline bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

inline ParsedLine ParseLine(const std::string& line) {
    ParsedLine parsed;
    const size_t open = line.find(" (");
    const size_t close = line.find(") ", open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos || line.find(' ') < open) {
        return parsed;
    }
    parsed.prefix = line.substr(0, open);
    const std::string severity = line.substr(open + 2, close - open - 2);
    const size_t threadEnd = line.find(' ', close + 2);
    const size_t stampEnd = threadEnd == std::string::npos ? threadEnd : line.find(' ', threadEnd + 1);
    if (!AllDigits(severity) || stampEnd == std::string::npos) {
        return parsed;
    }
    const std::string thread = line.substr(close + 2, threadEnd - close - 2);
    parsed.stamp = line.substr(threadEnd + 1, stampEnd - threadEnd - 1);
    const size_t dot = parsed.stamp.find('.');
    if (!AllDigits(thread) || dot == std::string::npos || !AllDigits(parsed.stamp.substr(0, dot)) ||
        parsed.stamp.size() - dot != 4 || !AllDigits(parsed.stamp.substr(dot + 1))) {
        return parsed;
    }
    size_t rest = stampEnd;
    const std::string clock = line.substr(rest, 9);
    if (clock.size() == 9 && clock[3] == ':' && clock[6] == ':' && AllDigits(clock.substr(1, 2)) &&
        AllDigits(clock.substr(4, 2)) && AllDigits(clock.substr(7, 2)) && line.size() > rest + 9 &&
        line[rest + 9] == ' ') {
        parsed.clock = clock;
        rest += 9;
    }
    parsed.severity = std::stoi(severity);
    parsed.thread = std::stol(thread);
    parsed.message = line.substr(rest + 1);
    parsed.valid = true;
    return parsed;
}

// Records every line and counts flushes. Owned by the logger it is attached to.
class CapturingSink : public TovCommon::IBaseLogger {
public:
    struct Record {
        std::vector<std::pair<TovCommon::CLogger::ESeverity, std::string>> lines;
        int flushes = 0;
    };
    explicit CapturingSink(Record& record) : mRecord(record) {}
    void Write(const std::pair<TovCommon::CLogger::ESeverity, std::string>& line) override {
        mRecord.lines.push_back(line);
    }
    void Flush() override { ++mRecord.flushes; }

private:
    Record& mRecord;
};

// A logger built without Init: no writer thread (the state a failed thread start leaves), and sinks of
// the test's choosing.
class TestLogger : public TovCommon::CLogger {
public:
    void Attach(ELogType key, TovCommon::IBaseLogger* sink) { mSinks[key] = sink; }
    bool WriterStarted() const { return mWriterStarted; }
    size_t SinkCount() const { return mSinks.size(); }
    bool HasSink(ELogType key) const { return mSinks.count(key) != 0; }
};

// Saves the logger's process-wide settings, points the text files into the scratch folder, and
// restores everything (with the instance destroyed) afterwards.
class LoggerFixture : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        using TovCommon::CLogger;
        CLogger::DestroyInstance();
        mSeverity = CLogger::sSeverity;
        mMaxFileSize = TovCommon::CTextFileLogger::sMaxFileSize;
        mFolder = TovCommon::CTextFileLogger::GetFileLoggerPath();
        mLogType = CLogger::sLogType;
        mAutoLogType = CLogger::sAutoLogType;
        TovCommon::CTextFileLogger::SetFileLoggerPath(Scratch());
    }
    void TearDown() override {
        using TovCommon::CLogger;
        CLogger::DestroyInstance();
        CLogger::sSeverity = mSeverity;
        CLogger::SeverityChanged();
        TovCommon::CTextFileLogger::sMaxFileSize = mMaxFileSize;
        TovCommon::CTextFileLogger::SetFileLoggerPath(mFolder);
        CLogger::sLogType = mLogType;
        CLogger::sAutoLogType = mAutoLogType;
        CLogger::sDestructorInvoked = false;
        ScratchFolderTest::TearDown();
    }

    // The first log file of this process in the scratch folder.
    std::string LogFile(uint32_t number = 1) const { return TovCommon::CTextFileLogger::GetFileName(number); }

    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::map<std::string, TovCommon::CLogger::ESeverity> mSeverity;
    uint32_t mMaxFileSize = 0;
    std::string mFolder;
    int mLogType = 0;
    bool mAutoLogType = false;
};

}  // namespace TovCommonTest
