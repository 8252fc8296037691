// Takes apart the lines the library's logger writes, for tests that check what was logged.
#pragma once

#include <string>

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

// Fills every field and sets valid when the line has the logger's layout; otherwise only valid = false.
ParsedLine ParseLine(const std::string& line);

}  // namespace TovCommonTest
