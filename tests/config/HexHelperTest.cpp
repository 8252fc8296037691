/*
 * Exercises CHexHelper in both directions, writing bytes as pairs of upper-case hexadecimal digits
 * and decoding such pairs, along with the expect functions that check a stream for a fixed text or
 * character. The expect functions return true on failure, so EXPECT_FALSE marks a match here.
 * Decoding reports no error; a bad digit shows up in the decoded byte instead. The last test joins
 * both halves by sending all 256 byte values through the writer and back.
 */
#include <TovCommon/HexHelper.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using TovCommon::CHexHelper;

// Characters are consumed while they are compared, so the next character read from the stream
// shows how far the comparison got. An empty keyword matches without reading.
TEST(CHexHelper, ExpectTextConsumesTheMatchedKeyword) {
    std::istringstream matching("Key 5");
    EXPECT_FALSE(CHexHelper::expect(matching, "Key ", "Key unavailable"));
    EXPECT_EQ('5', matching.get());

    std::istringstream mismatching("Kex 5");
    EXPECT_TRUE(CHexHelper::expect(mismatching, "Key ", "Key unavailable"));
    EXPECT_EQ(' ', mismatching.get());  // "Kex" is consumed

    std::istringstream shortInput("Ke");
    EXPECT_TRUE(CHexHelper::expect(shortInput, "Key ", nullptr));

    std::istringstream untouched("abc");
    EXPECT_FALSE(CHexHelper::expect(untouched, "", nullptr));
    EXPECT_EQ('a', untouched.get());
}

TEST(CHexHelper, ExpectCharacterFailsAtTheEndAndOnAMismatch) {
    std::istringstream empty("");
    EXPECT_TRUE(CHexHelper::expect(empty, 'A', nullptr));
    std::istringstream input("AB");
    EXPECT_FALSE(CHexHelper::expect(input, 'A', nullptr));
    EXPECT_TRUE(CHexHelper::expect(input, 'A', nullptr));
    EXPECT_TRUE(input.get() == std::char_traits<char>::eof());  // 'B' was consumed by the mismatch
}

TEST(CHexHelper, OutHexStringWritesUpperCasePairsAndReturnsToDecimal) {
    unsigned char bytes[] = {0x0A, 0xFF, 0x12, 0x34};
    std::ostringstream out;
    CHexHelper::outHexString(out, bytes, 4) << 255 << ' ' << std::hex << 255;
    EXPECT_EQ("0AFF1234255 FF", out.str());  // decimal again, upper case stays

    std::ostringstream nothing;
    CHexHelper::outHexString(nothing, bytes, 0) << 10;
    // A count of zero or less writes nothing, which leaves just the chained 10 in the stream.
    CHexHelper::outHexString(nothing, bytes, -3);
    EXPECT_EQ("10", nothing.str());
}

// A character outside 0-9 and A-F acts like a value with all bits set. Shifted into the upper half
// it leaves the lower digit intact, so "G7" gives 0xF7; in the lower position it covers the upper
// digit as well, so "0a" gives 0xFF and not 0x0F.
TEST(CHexHelper, DigitPairsDecodeOnlyUpperCaseDigits) {
    struct Case {
        const char* text;
        unsigned char byte;
    };
    const Case cases[] = {{"0A", 0x0A}, {"FF", 0xFF}, {"90", 0x90}, {"0a", 0xFF},
                          {"a0", 0xF0}, {"G7", 0xF7}, {"zz", 0xFF}};
    for (const Case& c : cases) {
        unsigned char byte = 0;
        CHexHelper::getHexValue(c.text, &byte, 1);
        EXPECT_EQ(c.byte, byte) << c.text;
        char filled = 0;
        EXPECT_EQ(1, CHexHelper::fillBuffer(c.text, &filled)) << c.text;
        EXPECT_EQ(c.byte, static_cast<unsigned char>(filled)) << c.text;
    }
}

TEST(CHexHelper, GetHexValueDecodesExactlyCountPairs) {
    // The third byte is a guard: the text has a third pair, but 0x33 must survive a count of 2.
    unsigned char out[3] = {0x11, 0x22, 0x33};
    CHexHelper::getHexValue("0AFF99", out, 2);
    EXPECT_EQ((std::vector<unsigned char>{0x0A, 0xFF, 0x33}), std::vector<unsigned char>(out, out + 3));
    CHexHelper::getHexValue("", out, 0);
    CHexHelper::getHexValue("", out, -1);
    EXPECT_EQ(0x0A, out[0]);
}

TEST(CHexHelper, FillBufferCountsAndStoresPairs) {
    // With a null buffer the call just counts, so a caller can learn the size it needs before
    // decoding.
    EXPECT_EQ(2, CHexHelper::fillBuffer("1234", nullptr));
    EXPECT_EQ(0, CHexHelper::fillBuffer("", nullptr));
    char out[4] = {};
    // The C has no partner, yet it counts as a pair: the terminating null takes the place of the
    // lower digit and makes the byte 0xFF.
    EXPECT_EQ(2, CHexHelper::fillBuffer("ABC", out));
    EXPECT_EQ(0xAB, static_cast<unsigned char>(out[0]));
    EXPECT_EQ(0xFF, static_cast<unsigned char>(out[1]));
    EXPECT_EQ(0, out[2]);
}

TEST(CHexHelper, WrittenTextDecodesBackToTheSameBytes) {
    std::vector<unsigned char> bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i);
    }
    std::ostringstream out;
    CHexHelper::outHexString(out, bytes.data(), static_cast<int>(bytes.size()));
    std::vector<char> decoded(bytes.size());
    ASSERT_EQ(256, CHexHelper::fillBuffer(out.str().c_str(), decoded.data()));
    EXPECT_EQ(0, std::memcmp(bytes.data(), decoded.data(), bytes.size()));
}
