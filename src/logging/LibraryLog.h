// The library's own log lines: CLogger with the prefix that marks them as coming from this library.
#pragma once

#include <TovCommon/Logger.h>

#include <string>

namespace TovCommon {

// A plain character string rather than a std::string object, so that a line logged while static objects
// are being destroyed never reads a destroyed prefix.
constexpr const char* LIBRARY_LOG_PREFIX = "Common";

inline void Log(const std::string& message, CLogger::ESeverity severity) {
    CLogger::Write(message, severity, LIBRARY_LOG_PREFIX);
}

}  // namespace TovCommon
