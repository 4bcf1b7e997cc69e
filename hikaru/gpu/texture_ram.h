#pragma once

// The two texture RAM banks: 2048 x 1024 texels of 16 bits each, a row 4096
// bytes. The SH-4 writes them through the memory controller in one of two
// layouts, chosen by the GPU's texture-RAM mode register: plain (bytes at
// their offset) or bit-interleaved (each 32-bit store carries two texels
// whose position is spread over the halfword number's bits). The board's
// MEMCTL bus and the GPU's tests share this one mapping.

#include <cstdint>
#include <span>

namespace vesk {

constexpr uint32_t kTextureRamWidth = 2048;
constexpr uint32_t kTextureRamHeight = 1024;
constexpr uint32_t kTextureRamPlainMode = 0x02020202;
constexpr uint32_t kTextureRamInterleavedMode = 0x01010101;

// The texel (y * 2048 + x) that halfword n of an interleaved store lands on:
// x takes n's even bits 0-18 as its bits 0-9 and bit 20 as its bit 10, y
// takes n's odd bits 1-19.
constexpr uint32_t interleaved_texel(uint32_t n) {
  uint32_t x = 0, y = 0;
  for (uint32_t k = 0; k < 10; ++k) {
    x |= ((n >> (2 * k)) & 1) << k;
    y |= ((n >> (2 * k + 1)) & 1) << k;
  }
  x |= ((n >> 20) & 1) << 10;
  return y * kTextureRamWidth + x;
}

// One SH-4 store into a bank. Plain: `size` bytes little-endian at the
// offset. Interleaved: the size must be 4; the low half (its two bytes
// swapped) goes to the texel of halfword offset / 2, the high half (swapped)
// to that of (offset + 2) / 2. Past the bank's end, or a store other than 32
// bits wide in the interleaved layout, stops the process.
void store_texture_ram(std::span<uint8_t> bank, uint32_t offset, unsigned size, uint64_t value, bool plain);

}  // namespace vesk
