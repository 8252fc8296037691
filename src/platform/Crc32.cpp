// Folding with carry-less multiplication: four 128-bit lanes (sixteen with AVX-512) take 64 (256) bytes
// per step, each lane
// multiplied by x^(512±32) (x^(2048±32)) mod P and added to the next block; the lanes are then folded into
// one, reduced to 64 and 32 bits and finished with a Barrett reduction. The constants are those powers of x
// modulo the bit-reflected polynomial 0x1DB710641 (Intel, "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ Instruction", 2009).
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

// Folds the four lanes into one, then the remaining 16-byte blocks, and reduces the result to the
// 32-bit state.
__attribute__((target("pclmul,sse4.1"))) uint32_t Finish(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                                         const unsigned char* bytes, size_t size) {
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

// The internal (inverted) CRC state over a whole number of 16-byte blocks, at least four of them.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldBlocks(uint32_t state, const unsigned char* bytes,
                                                             size_t size) {
    __m128i x1 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x2 = Load(bytes + 16);
    __m128i x3 = Load(bytes + 32);
    __m128i x4 = Load(bytes + 48);
    bytes += 64;
    size -= 64;
    // x^(512 + 32) and x^(512 - 32) mod P, reflected: a lane moved 512 bits on.
    const __m128i r2r1 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    while (size >= 64) {
        x1 = Fold(x1, r2r1, Load(bytes));
        x2 = Fold(x2, r2r1, Load(bytes + 16));
        x3 = Fold(x3, r2r1, Load(bytes + 32));
        x4 = Fold(x4, r2r1, Load(bytes + 48));
        bytes += 64;
        size -= 64;
    }
    return Finish(x1, x2, x3, x4, bytes, size);
}

#define TOVCOMMON_WIDE_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

TOVCOMMON_WIDE_TARGET inline __m512i FoldWide(__m512i lanes, __m512i constants, const unsigned char* next) {
    const __m512i low = _mm512_clmulepi64_epi128(lanes, constants, 0x00);
    const __m512i high = _mm512_clmulepi64_epi128(lanes, constants, 0x11);
    // 0x96: the exclusive or of all three.
    return _mm512_ternarylogic_epi64(low, high, _mm512_loadu_si512(next), 0x96);
}

TOVCOMMON_WIDE_TARGET inline __m512i FoldWide(__m512i lanes, __m512i constants, __m512i next) {
    const __m512i low = _mm512_clmulepi64_epi128(lanes, constants, 0x00);
    const __m512i high = _mm512_clmulepi64_epi128(lanes, constants, 0x11);
    return _mm512_ternarylogic_epi64(low, high, next, 0x96);
}

// The same with 512-bit registers: four of them, sixteen 128-bit lanes, take 256 bytes per step; at
// least 256 bytes.
TOVCOMMON_WIDE_TARGET uint32_t FoldBlocksWide(uint32_t state, const unsigned char* bytes, size_t size) {
    __m512i z0 = _mm512_xor_si512(_mm512_loadu_si512(bytes),
                                  _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(state))));
    __m512i z1 = _mm512_loadu_si512(bytes + 64);
    __m512i z2 = _mm512_loadu_si512(bytes + 128);
    __m512i z3 = _mm512_loadu_si512(bytes + 192);
    bytes += 256;
    size -= 256;
    // x^(2048 + 32) and x^(2048 - 32) mod P, reflected: a lane moved 2048 bits on.
    const __m512i k2048 = _mm512_set_epi64(0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a, 0x1322d1430,
                                           0x11542778a, 0x1322d1430, 0x11542778a);
    while (size >= 256) {
        z0 = FoldWide(z0, k2048, bytes);
        z1 = FoldWide(z1, k2048, bytes + 64);
        z2 = FoldWide(z2, k2048, bytes + 128);
        z3 = FoldWide(z3, k2048, bytes + 192);
        bytes += 256;
        size -= 256;
    }
    const __m512i k512 = _mm512_set_epi64(0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4, 0x1c6e41596,
                                          0x154442bd4, 0x1c6e41596, 0x154442bd4);
    z1 = FoldWide(z0, k512, z1);
    z2 = FoldWide(z1, k512, z2);
    z3 = FoldWide(z2, k512, z3);
    alignas(64) __m128i lanes[4];
    _mm512_store_si512(lanes, z3);
    return Finish(lanes[0], lanes[1], lanes[2], lanes[3], bytes, size);
}

bool HasWideCarrylessMultiply() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("vpclmulqdq");
    return has;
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
        crc = ~(folded >= 256 && HasWideCarrylessMultiply() ? FoldBlocksWide(~crc, bytes, folded)
                                                            : FoldBlocks(~crc, bytes, folded));
        bytes += folded;
        size -= folded;
    }
#endif
    return ZlibCrc32(crc, bytes, size);
}

}  // namespace TovCommon
