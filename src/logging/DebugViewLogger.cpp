// The system-log sink.
#include <TovCommon/LogSinks.h>
#include <TovCommon/OsUtilities.h>

#include <syslog.h>

namespace TovCommon {

// Passes each line to syslog as one message under a mapped priority, over the process-wide
// connection that the constructor opens and the destructor closes.
CDebugViewLogger::CDebugViewLogger() : mIdentity(COsUtilities::GetExeFileName()) {
    // openlog keeps this pointer rather than a copy, so mIdentity must stay unchanged until
    // closelog.
    openlog(mIdentity.c_str(), LOG_PID | LOG_CONS | LOG_NDELAY, LOG_LOCAL0);
}

CDebugViewLogger::~CDebugViewLogger() { closelog(); }

// The result carries no facility bits, so syslog applies openlog's LOG_LOCAL0.
int CDebugViewLogger::PriorityOf(CLoggerTypes::ESeverity severity) {
    switch (severity) {
        case CLoggerTypes::eDebug:
            return LOG_DEBUG;
        case CLoggerTypes::eInfo:
            return LOG_INFO;
        case CLoggerTypes::eWarning:
            return LOG_WARNING;
        case CLoggerTypes::eError:
            return LOG_ERR;
        case CLoggerTypes::eNotice:
            return LOG_NOTICE;
    }
    return 0;
}

void CDebugViewLogger::Write(const std::pair<CLoggerTypes::ESeverity, std::string>& line) {
    // Through "%s", so that a line is never taken as a format.
    syslog(PriorityOf(line.first), "%s", line.second.c_str());
}

// Write holds nothing back, so a batch's end leaves nothing to push out.
void CDebugViewLogger::Flush() {}

}  // namespace TovCommon
