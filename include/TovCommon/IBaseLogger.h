// The interface every log sink implements: one finished line at a time, then a flush per batch.
#pragma once

#include <TovCommon/Export.h>
#include <TovCommon/LoggerTypes.h>

#include <string>
#include <utility>

namespace TovCommon {

// Sinks are owned by the logger and called from one thread at a time, so they need no locks.
class TOVCOMMON_API IBaseLogger {
public:
    virtual ~IBaseLogger();
    // Outputs one line; the string already ends with its line end.
    virtual void Write(const std::pair<CLoggerTypes::ESeverity, std::string>& line) = 0;
    // Pushes buffered output out; called once after each batch of lines.
    virtual void Flush() = 0;
};

}  // namespace TovCommon
