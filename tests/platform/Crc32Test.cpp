#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "platform/Crc32.h"

namespace {

// The folding path takes 64 bytes and more, in 16-byte blocks; the rest goes through zlib. Sizes on
// both sides of each boundary, at aligned and unaligned starts, continued from an earlier CRC.
TEST(Crc32, AgreesWithZlibAtEveryBoundary) {
    std::vector<unsigned char> bytes((1 << 20) + 64);
    uint32_t noise = 1;
    for (unsigned char& byte : bytes) {
        noise = noise * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(noise >> 16);
    }
    const size_t sizes[] = {0, 1, 15, 16, 63, 64, 65, 79, 80, 127, 128, 129, 1000, 65543, 1 << 20};
    for (const size_t size : sizes) {
        for (const size_t start : {0, 1, 7}) {
            const unsigned char* data = bytes.data() + start;
            const uLong expected = crc32(0, data, static_cast<uInt>(size));
            EXPECT_EQ(TovCommon::Crc32(0, data, size), expected) << size << " bytes from " << start;
            EXPECT_EQ(TovCommon::Crc32(0x12345678u, data, size),
                      crc32(0x12345678u, data, static_cast<uInt>(size)))
                << size << " bytes from " << start << ", continued";
        }
    }
}

}  // namespace
