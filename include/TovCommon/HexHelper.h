// Hexadecimal text records: checks for expected keywords in a stream, writes bytes as upper-case hex
// digit pairs and decodes such pairs back into bytes. Everything is a static member of CHexHelper.
#pragma once

#include <TovCommon/Export.h>

#include <istream>
#include <ostream>

namespace TovCommon {

class TOVCOMMON_API CHexHelper {
public:
    // Takes one character with get(). True (a failure) when the stream reached its end or the
    // character differs from expected; false on a match. The character is consumed in every case.
    // message is not used: callers log their own text.
    static bool expect(std::istream& input, char expected, const char* message);
    // Matches the zero-terminated text character by character; true at the first mismatch (the
    // characters matched so far stay consumed), false when all matched. An empty text reads nothing.
    static bool expect(std::istream& input, const char* expected, const char* message);

    // Writes count bytes as two upper-case hex digits each, without separators ("0AFF1234"), and
    // switches the stream back to decimal; the upper-case flag (and the fill '0' when a byte was
    // written) stay set. A count of 0 or less writes nothing.
    static std::ostream& outHexString(std::ostream& output, void* bytes, int count);

    // Digit pairs: only '0'-'9' and 'A'-'F' are digits. A pair whose second character is no digit
    // decodes to 0xFF; otherwise a pair whose first character is no digit gives 0xF0 | second digit.

    // Decodes exactly count pairs from text (which must hold 2 * count characters) into output.
    static void getHexValue(const char* text, void* output, int count);
    // Decodes pairs from a zero-terminated text until its end, storing them in output unless it is
    // null; returns the number of pairs. An odd length ends with the pair (last digit, terminator),
    // which gives 0xFF.
    static int fillBuffer(const char* text, char* output);
};

}  // namespace TovCommon
