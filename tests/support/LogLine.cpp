/*
 * Cuts a logged line into its fields from left to right, using the separators, and checks them on
 * the way. The valid flag is set last, so an early return reports failure even though prefix or
 * stamp may already be filled.
 */
#include "LogLine.h"

namespace TovCommonTest {

namespace {

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

ParsedLine ParseLine(const std::string& line) {
    ParsedLine parsed;
    const size_t open = line.find(" (");
    const size_t close = line.find(") ", open == std::string::npos ? 0 : open);
    // The first blank has to be the one before the bracket, so a prefix containing a blank is
    // rejected.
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
    // The 4 is the dot plus three digits: "12.345" has size 6 and its dot at 2.
    if (!AllDigits(thread) || dot == std::string::npos || !AllDigits(parsed.stamp.substr(0, dot)) ||
        parsed.stamp.size() - dot != 4 || !AllDigits(parsed.stamp.substr(dot + 1))) {
        return parsed;
    }
    size_t rest = stampEnd;
    // Nine characters with the leading blank, as in " 12:34:56". Anything else stays part of the
    // message.
    const std::string clock = line.substr(rest, 9);
    if (clock.size() == 9 && clock[3] == ':' && clock[6] == ':' && AllDigits(clock.substr(1, 2)) &&
        AllDigits(clock.substr(4, 2)) && AllDigits(clock.substr(7, 2)) && line.size() > rest + 9 &&
        line[rest + 9] == ' ') {
        parsed.clock = clock;
        rest += 9;
    }
    parsed.severity = std::stoi(severity);
    parsed.thread = std::stol(thread);
    // rest is at the blank before the message, which is skipped.
    parsed.message = line.substr(rest + 1);
    parsed.valid = true;
    return parsed;
}

}  // namespace TovCommonTest
