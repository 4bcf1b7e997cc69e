#pragma once

// The SH-4s' windows onto the MIE's bus. Below a window's status word lie
// 16-bit slots, one a byte of the MIE's bus in its low half at each even
// offset: its 256 ports from offset 0 (a port's slot reads 0xFF in its high
// half), its 64 KB of memory from offset 0x20000 to the window's end at
// 0x3FFFF. Odd offsets hold nothing: a byte read there gives 0xFF among the
// ports and 0 in the memory, a byte written there is dropped.

#include <cstdint>

namespace vesk {

struct MieWindow {
  uint32_t main;    // offset 0 of the slots
  uint32_t status;  // the hold status word, here and above
};
// Window 0 is the master's, 1 the slave's.
inline constexpr MieWindow kMieWindows[2] = {{0x00800000, 0x01000000}, {0x1A800000, 0x1B000100}};
inline constexpr uint32_t kMieMemoryOffset = 0x20000;
inline constexpr uint32_t kMieLastOffset = 0x3FFFF;

// The value of a read of `size` bytes (1, 2 or 4) at offset `o` (at most
// kMieLastOffset), from `slot(offset)`, the 16-bit slot at an even offset;
// a 4-byte read's second slot is 0 past the window's end.
template <typename Slot>
uint64_t read_mie_slots(uint32_t o, unsigned size, Slot&& slot) {
  if (size == 1) return (o & 1) ? (o < kMieMemoryOffset ? 0xFF : 0) : (slot(o) & 0xFF);
  const uint32_t even = o & ~1u;
  const uint64_t low = slot(even);
  if (size == 2) return low;
  return low | (o + 2 <= kMieLastOffset ? slot(even + 2) << 16 : 0);
}

// A write of `size` bytes (1, 2 or 4) at offset `o` (at most kMieLastOffset):
// `store(offset, byte)` for each slot that takes a byte, the low byte of the
// value and, for 4 bytes, the low byte of its upper half in the next slot
// (inside the window). Nothing at an odd offset.
template <typename Store>
void write_mie_slots(uint32_t o, unsigned size, uint64_t value, Store&& store) {
  if (o & 1) return;
  store(o, uint8_t(value));
  if (size == 4 && o + 2 <= kMieLastOffset) store(o + 2, uint8_t(value >> 16));
}

}  // namespace vesk
