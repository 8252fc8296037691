// The logger's enumerations, kept in a tiny base so that the sink interface can be included alone.
#pragma once

namespace TovCommon {

struct CLoggerTypes {
    // Importance of a message, a 32-bit integer; larger passes more thresholds. A threshold of 0 (no
    // enumerator) lets everything through.
    enum ESeverity : int { eDebug = 1, eInfo = 2, eWarning = 3, eError = 4, eNotice = 5 };
    // Sink bits, combined into an int mask.
    enum ELogType : int { eConsole = 1, eTextFile = 2, eDebugView = 4 };
};

}  // namespace TovCommon
