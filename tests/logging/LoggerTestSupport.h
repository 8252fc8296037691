// Seams shared by the logging tests: a sink that records what it is given, a logger whose sinks and
// queue a test can reach, and a fixture that leaves the process-wide logger as it found it.
#pragma once

#include <TovCommon/LogSinks.h>
#include <TovCommon/Logger.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "LogLine.h"
#include "ScratchFolder.h"

namespace TovCommonTest {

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
