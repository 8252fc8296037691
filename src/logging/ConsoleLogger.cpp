// The console sink: each line on standard output in its severity's colour.
#include <TovCommon/LogSinks.h>

#include <cstdio>

namespace TovCommon {

namespace {
// Writes each line to standard output between its severity's colour code and a reset, so that a
// colour does not run into later output.
const char* const COLOR_WHITE = "\033[37m";
const char* const COLOR_RESET = "\033[0m";
}  // namespace

CConsoleLogger::CConsoleLogger() { std::fputs(COLOR_WHITE, stdout); }

// Restores the terminal's own colour and flushes, so that the reset is not left in the buffer.
CConsoleLogger::~CConsoleLogger() {
    std::fputs(COLOR_RESET, stdout);
    std::fflush(stdout);
}

const char* CConsoleLogger::ColorOf(CLoggerTypes::ESeverity severity) {
    switch (severity) {
        case CLoggerTypes::eDebug:
            return "\033[1;34m";
        case CLoggerTypes::eInfo:
            return "\033[32m";
        case CLoggerTypes::eWarning:
            return "\033[33m";
        case CLoggerTypes::eError:
            return "\033[1;31m";
        case CLoggerTypes::eNotice:
            return "\033[37m";
    }
    return "";
}

// No newline is added, so the text must bring its own. Writing by length also passes embedded NUL
// characters through.
void CConsoleLogger::Write(const std::pair<CLoggerTypes::ESeverity, std::string>& line) {
    std::fputs(ColorOf(line.first), stdout);
    std::fwrite(line.second.data(), 1, line.second.size(), stdout);
    std::fputs(COLOR_RESET, stdout);
}

void CConsoleLogger::Flush() { std::fflush(stdout); }

}  // namespace TovCommon
