// Collects what the library logs during a test, through the public text-file sink pointed at a folder
// of the test's own, and gives the lines back taken apart.
#pragma once

#include <string>
#include <vector>

#include "LogLine.h"

namespace TovCommonTest {

class LogCapture {
public:
    // Logs everything of every prefix as text files below folder/log.
    explicit LogCapture(const std::string& folder);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line of the prefix logged so far, in order. Stops the logger so that its queue is written;
    // the next Write starts it again and appends to the same file.
    std::vector<ParsedLine> Lines(const std::string& prefix = "Common") const;

    // True when a line of that severity and message was logged.
    bool Contains(int severity, const std::string& message) const;

    // The messages logged so far that start with the text.
    std::vector<std::string> MessagesStartingWith(const std::string& start) const;

private:
    std::string LogFolder() const { return mFolder + "/log"; }

    std::string mFolder;
};

}  // namespace TovCommonTest
