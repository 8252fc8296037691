// CRC-32 (the polynomial of zip, PNG and MCAP) at memory speed where the processor has carry-less
// multiplication.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TovCommon {

// The CRC of the bytes continued from `crc`, the CRC of what came before (0 to start): the same
// result as zlib's crc32(crc, data, size). Uses PCLMULQDQ folding when the processor has it, zlib
// otherwise.
uint32_t Crc32(uint32_t crc, const void* data, size_t size);

}  // namespace TovCommon
