// The logger's three sinks: coloured console output, rotating text files and the system log.
// Implemented by src/logging/ConsoleLogger.cpp, TextFileLogger.cpp and DebugViewLogger.cpp.
#pragma once

#include <TovCommon/Export.h>
#include <TovCommon/IBaseLogger.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

namespace TovCommon {

// Writes each line to standard output between the severity's colour and a reset.
class TOVCOMMON_API CConsoleLogger : public IBaseLogger {
public:
    // Writes "\033[37m" (white) to standard output.
    CConsoleLogger();
    // Writes "\033[0m" (reset) to standard output.
    ~CConsoleLogger() override;
    void Write(const std::pair<CLoggerTypes::ESeverity, std::string>& line) override;
    // Flushes standard output, so that a pipe receives each batch at once.
    void Flush() override;
    // The escape sequence that starts a line of that severity; empty for values outside ESeverity.
    static const char* ColorOf(CLoggerTypes::ESeverity severity);
};

// Sends each line to the system log (facility LOG_LOCAL0, identity = the executable's name, with the
// process id).
class TOVCOMMON_API CDebugViewLogger : public IBaseLogger {
public:
    CDebugViewLogger();
    ~CDebugViewLogger() override;
    void Write(const std::pair<CLoggerTypes::ESeverity, std::string>& line) override;
    void Flush() override;
    // The system-log priority of a severity; 0 for values outside ESeverity.
    static int PriorityOf(CLoggerTypes::ESeverity severity);

private:
    // The system log keeps a pointer to the identity, so it lives as long as the sink.
    std::string mIdentity;
};

// Writes lines to <folder>/log/<exe>_<pid>_<n>-Log.txt, moving on to the next n once a file has taken
// more than sMaxFileSize bytes, and keeps only the 10 newest files of the executable in the folder.
// Files are opened for appending without following symbolic links; lines are buffered and written out
// by Flush (once per batch).
class TOVCOMMON_API CTextFileLogger : public IBaseLogger {
public:
    // Opens nothing yet; the first Write opens file 1.
    CTextFileLogger();
    // Writes out the buffer and closes the current file.
    ~CTextFileLogger() override;
    // Counts the line; opens the next file when the count passes sMaxFileSize (the line then goes to the
    // new file and is not counted there), when no file is open or when the last output failed.
    void Write(const std::pair<CLoggerTypes::ESeverity, std::string>& line) override;
    // Writes the buffered lines to the current file.
    void Flush() override;
    // Opens the file with the current file number in GetLogFolder(), creating that folder (mode 01777)
    // when missing and trimming it to the 10 newest files of this executable first. When the folder
    // cannot be created or the file cannot be opened, no file is open afterwards.
    void OpenFile();
    // Path of the file that is open, empty when none is.
    const std::string& GetCurrentFileName() const { return mFileName; }

    // The folder setting: empty means the temporary folder.
    static std::string GetFileLoggerPath();
    // Stores folder as the setting when something exists at that path; otherwise nothing changes. An
    // empty folder returns to the default, the temporary folder.
    static void SetFileLoggerPath(const std::string& folder);
    // The folder log files go to: "<setting or temporary folder>/log", or "log" when neither is known.
    static std::string GetLogFolder();
    // Path of this process's log file with that number: GetLogFolder()/<exe>_<pid>_<number>-Log.txt.
    static std::string GetFileName(uint32_t fileNumber);

    // Size in bytes at which the sink moves on to a new file.
    static std::atomic<uint32_t> sMaxFileSize;

private:
    void WriteOut();
    void CloseFile();

    uint32_t mWritten = 0;
    uint32_t mFileNumber = 0;
    int mFile = -1;
    bool mFailed = false;
    std::string mBuffer;
    std::string mFileName;
};

}  // namespace TovCommon
