// Folding with carry-less multiplication: four 128-bit lanes take 64 bytes per step, each lane
// multiplied by x^(512±64) mod P and added to the next block; the lanes are then folded into one,
// reduced to 64 and 32 bits and finished with a Barrett reduction. The constants are those powers of
// x modulo the bit-reflected polynomial 0x1DB710641 (Intel, "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction", 2009).
#include "platform/Crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>

namespace TovCommon {
namespace {

uint32_t ZlibCrc32(uint32_t crc, const unsigned char* bytes, size_t size) {
    // zlib's length is a uInt: very large inputs go in slices.
    while (size > 0) {
        const auto slice = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = static_cast<uint32_t>(crc32(crc, bytes, slice));
        bytes += slice;
        size -= slice;
    }
    return crc;
}

#if defined(__x86_64__)

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The lane times the constants' low and high halves, added to the next block.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i lane, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The internal (inverted) CRC state over a whole number of 16-byte blocks, at least four of them.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldBlocks(uint32_t state, const unsigned char* bytes,
                                                             size_t size) {
    __m128i x1 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x2 = Load(bytes + 16);
    __m128i x3 = Load(bytes + 32);
    __m128i x4 = Load(bytes + 48);
    bytes += 64;
    size -= 64;
    const __m128i r2r1 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    while (size >= 64) {
        x1 = Fold(x1, r2r1, Load(bytes));
        x2 = Fold(x2, r2r1, Load(bytes + 16));
        x3 = Fold(x3, r2r1, Load(bytes + 32));
        x4 = Fold(x4, r2r1, Load(bytes + 48));
        bytes += 64;
        size -= 64;
    }
    const __m128i r4r3 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    x1 = Fold(x1, r4r3, x2);
    x1 = Fold(x1, r4r3, x3);
    x1 = Fold(x1, r4r3, x4);
    while (size >= 16) {
        x1 = Fold(x1, r4r3, Load(bytes));
        bytes += 16;
        size -= 16;
    }
    // 128 bits to 64.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, r4r3, 0x10), _mm_srli_si128(x1, 8));
    // 64 bits to 32.
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i r5 = _mm_set_epi64x(0, 0x163cd6124);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), r5, 0x00), _mm_srli_si128(x1, 4));
    // Barrett reduction with the polynomial P' and u' = x^64 / P'.
    const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(t, x1), 1));
}

bool HasCarrylessMultiply() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

#endif

}  // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
    if (size >= 64 && HasCarrylessMultiply()) {
        const size_t folded = size & ~size_t(15);
        crc = ~FoldBlocks(~crc, bytes, folded);
        bytes += folded;
        size -= folded;
    }
#endif
    return ZlibCrc32(crc, bytes, size);
}

}  // namespace TovCommon
