// CHexHelper: keyword checks and hexadecimal byte pairs in text records.
#include <TovCommon/HexHelper.h>

#include <iomanip>

namespace TovCommon {
namespace {

// Only uppercase A to F count as letters; lowercase ones give -1 like any other non-digit.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Bad digits still yield a byte: "3G" gives 0xFF, "G3" gives 0xF3.
unsigned char DecodePair(char high, char low) {
    const int lowValue = DigitValue(low);
    if (lowValue < 0) {
        return 0xFF;
    }
    const int highValue = DigitValue(high);
    if (highValue < 0) {
        return static_cast<unsigned char>(0xF0 | lowValue);
    }
    return static_cast<unsigned char>((highValue << 4) | lowValue);
}

}  // namespace

// Returns true on a mismatch or end of input, false on a match; the character read is consumed
// either way.
bool CHexHelper::expect(std::istream& input, char expected, const char* /*message*/) {
    const int c = input.get();
    return input.eof() || c != static_cast<unsigned char>(expected);
}

// Stops at the first mismatch, leaving the characters read so far consumed.
bool CHexHelper::expect(std::istream& input, const char* expected, const char* message) {
    for (const char* p = expected; *p != '\0'; ++p) {
        if (expect(input, *p, message)) {
            return true;
        }
    }
    return false;
}

std::ostream& CHexHelper::outHexString(std::ostream& output, void* bytes, int count) {
    output << std::hex << std::uppercase;
    const unsigned char* data = static_cast<const unsigned char*>(bytes);
    for (int i = 0; i < count; ++i) {
        // The width resets after each insertion, so it is set per byte; the cast prints a number,
        // not a character.
        output << std::setw(2) << std::setfill('0') << static_cast<unsigned int>(data[i]);
    }
    return output << std::dec;
}

// The text must hold at least 2 * count characters, as no terminator is checked.
void CHexHelper::getHexValue(const char* text, void* output, int count) {
    unsigned char* out = static_cast<unsigned char*>(output);
    for (int i = 0; i < count; ++i) {
        out[i] = DecodePair(text[2 * i], text[2 * i + 1]);
    }
}

// With a null output it only counts the bytes, so a caller can size the buffer first.
int CHexHelper::fillBuffer(const char* text, char* output) {
    int count = 0;
    for (const char* p = text; *p != '\0'; p += 2) {
        const unsigned char byte = DecodePair(p[0], p[1]);
        if (output != nullptr) {
            output[count] = static_cast<char>(byte);
        }
        ++count;
        // An odd length ends here, before p steps past the terminator: "ABC" gives 0xAB, 0xFF and
        // count 2.
        if (p[1] == '\0') {
            break;
        }
    }
    return count;
}

}  // namespace TovCommon
