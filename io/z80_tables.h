#pragma once

// Flag and T-state tables of the Z80 core, built at compile time.

#include <array>
#include <cstdint>

namespace vesk::z80_tables {

constexpr uint8_t kS = 0x80, kZ = 0x40, kY = 0x20, kH = 0x10, kX = 0x08, kPV = 0x04, kN = 0x02, kC = 0x01;

constexpr bool even_parity(unsigned value) {
  unsigned ones = 0;
  for (; value; value >>= 1) ones += value & 1;
  return (ones & 1) == 0;
}

// S, Z, Y and X of a byte.
inline constexpr std::array<uint8_t, 256> kSZXY = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) table[v] = uint8_t((v & (kS | kY | kX)) | (v == 0 ? kZ : 0));
  return table;
}();

// The same with P/V set for even parity.
inline constexpr std::array<uint8_t, 256> kSZXYP = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) table[v] = uint8_t(kSZXY[v] | (even_parity(v) ? kPV : 0));
  return table;
}();

// The flag each pair of condition codes tests: NZ/Z, NC/C, PO/PE, P/M.
inline constexpr uint8_t kConditionFlag[4] = {kZ, kC, kPV, kS};

// clang-format off
// T-states of the unprefixed opcodes (the published counts), conditional
// ones at their not-taken count, prefixes 0.
inline constexpr std::array<uint8_t, 256> kMainCycles = {{
  //0  1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
    4, 10,  7,  6,  4,  4,  7,  4,  4, 11,  7,  6,  4,  4,  7,  4,  // 0x
    8, 10,  7,  6,  4,  4,  7,  4, 12, 11,  7,  6,  4,  4,  7,  4,  // 1x
    7, 10, 16,  6,  4,  4,  7,  4,  7, 11, 16,  6,  4,  4,  7,  4,  // 2x
    7, 10, 13,  6, 11, 11, 10,  4,  7, 11, 13,  6,  4,  4,  7,  4,  // 3x
    4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // 4x
    4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // 5x
    4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // 6x
    7,  7,  7,  7,  7,  7,  4,  7,  4,  4,  4,  4,  4,  4,  7,  4,  // 7x
    4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // 8x
    4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // 9x
    4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // Ax
    4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // Bx
    5, 10, 10, 10, 10, 11,  7, 11,  5, 10, 10,  0, 10, 17,  7, 11,  // Cx
    5, 10, 10, 11, 10, 11,  7, 11,  5,  4, 10, 11, 10,  0,  7, 11,  // Dx
    5, 10, 10, 19, 10, 11,  7, 11,  5,  4, 10,  4, 10,  0,  7, 11,  // Ex
    5, 10, 10,  4, 10, 11,  7, 11,  5,  6, 10,  4, 10,  0,  7, 11,  // Fx
}};
// clang-format on

// CB group: 8 on a register, 15 on (HL), 12 for BIT n,(HL); the prefix included.
inline constexpr std::array<uint8_t, 256> kCbCycles = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned op = 0; op < 256; ++op) table[op] = (op & 7) != 6 ? 8 : ((op >> 6) == 1 ? 12 : 15);
  return table;
}();

// ED group, the prefix included; opcodes that do nothing take 8.
inline constexpr std::array<uint8_t, 256> kEdCycles = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned op = 0; op < 256; ++op) {
    uint8_t count = 8;
    if (op >= 0x40 && op < 0x80) {
      switch (op & 7) {
        case 0:
        case 1:
          count = 12;  // IN r,(C) / OUT (C),r
          break;
        case 2:
          count = 15;  // SBC/ADC HL,rr
          break;
        case 3:
          count = 20;  // LD (nn),rr / LD rr,(nn)
          break;
        case 4:
          count = 8;  // NEG
          break;
        case 5:
          count = 14;  // RETN/RETI
          break;
        case 6:
          count = 8;  // IM
          break;
        default:
          count = ((op >> 3) & 7) < 4 ? 9 : ((op >> 3) & 7) < 6 ? 18 : 8;  // LD I/R, RRD/RLD, NOP
          break;
      }
    } else if ((op & 0xE4) == 0xA0) {
      count = 16;  // block instructions, 21 when they repeat
    }
    table[op] = uint8_t(count);
  }
  return table;
}();

// Opcodes that, after DD or FD, take (IX+d)/(IY+d) in place of (HL).
constexpr bool takes_index_operand(unsigned op) {
  if (op == 0x34 || op == 0x35 || op == 0x36) return true;
  if (op >= 0x40 && op < 0x80 && op != 0x76) return (op & 7) == 6 || (op & 0x38) == 0x30;
  if (op >= 0x80 && op < 0xC0) return (op & 7) == 6;
  return false;
}

// DD/FD group, one prefix included: 4 more than the plain opcode, 12 more
// where a displacement is read and added (8 for LD (IX+d),n, whose
// displacement add overlaps the operand fetch).
inline constexpr std::array<uint8_t, 256> kIndexCycles = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned op = 0; op < 256; ++op) {
    unsigned count = kMainCycles[op] + 4u;
    if (op == 0x36)
      count = 19;
    else if (takes_index_operand(op))
      count = kMainCycles[op] + 12u;
    table[op] = uint8_t(count);
  }
  return table;
}();

// DD CB d op / FD CB d op, prefixes included: 20 for BIT, 23 for the rest.
inline constexpr std::array<uint8_t, 256> kIndexCbCycles = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned op = 0; op < 256; ++op) table[op] = (op >> 6) == 1 ? 20 : 23;
  return table;
}();

}  // namespace vesk::z80_tables
