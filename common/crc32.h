#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

// The reflected CRC-32 (polynomial 0xEDB88320, initial and final inversion) of
// `length` bytes, continued from `previous` (0 starts a new one):
// crc32(crc32(0, A), B) is the CRC of A followed by B.
uint32_t crc32(uint32_t previous, const void* data, size_t length);

}  // namespace vesk
