#pragma once

// Effective addresses, operand access and condition-code helpers shared by
// the 68000's instruction handlers (internal to the core).

#include <cstdint>

#include "net/m68000.h"

namespace vesk::m68k {

enum class Kind : uint8_t { dreg, areg, mem, imm };

struct Ea {
  Kind kind;
  uint32_t value;  // register number, address or immediate value
};

// Allowed addressing modes as bits: modes 0-6, then 7 = abs.W, 8 = abs.L,
// 9 = d16(PC), 10 = d8(PC,Xn), 11 = #imm.
constexpr uint16_t kAll = 0xFFF, kData = 0xFFD, kMemory = 0xFFC, kControl = 0x7E4, kAlterable = 0x1FF,
                   kDataAlterable = 0x1FD, kMemoryAlterable = 0x1FC, kControlAlterable = 0x1E4;

inline bool mode_allowed(uint16_t opcode, uint16_t allowed) {
  const unsigned mode = (opcode >> 3) & 7, reg = opcode & 7;
  const unsigned index = mode < 7 ? mode : (reg <= 4 ? 7 + reg : 16);
  return index < 12 && (allowed >> index & 1);
}

inline uint32_t size_mask(unsigned size) { return size == 1 ? 0xFFu : size == 2 ? 0xFFFFu : 0xFFFFFFFFu; }
inline uint32_t size_msb(unsigned size) { return size == 1 ? 0x80u : size == 2 ? 0x8000u : 0x80000000u; }
// The two-bit size field of most instructions: 0 byte, 1 word, 2 long.
inline unsigned field_size(uint16_t opcode) { return 1u << ((opcode >> 6) & 3); }

inline uint32_t sign_extend(uint32_t value, unsigned size) {
  return size == 1 ? uint32_t(int32_t(int8_t(value))) : size == 2 ? uint32_t(int32_t(int16_t(value))) : value;
}

// The brief extension word's index register and 8-bit displacement.
inline uint32_t index_offset(const M68000& c, uint16_t ext) {
  uint32_t x = (ext & 0x8000) ? c.a[(ext >> 12) & 7] : c.d[(ext >> 12) & 7];
  if (!(ext & 0x800)) x = uint32_t(int32_t(int16_t(x)));
  return x + uint32_t(int32_t(int8_t(ext)));
}

// Postincrement and predecrement step a byte through A7 by 2, keeping the stack even.
inline uint32_t step_of(unsigned reg, unsigned size) { return size == 1 && reg == 7 ? 2 : size; }

// Works out an effective address with its extension words and its internal
// cycles: predecrement (except as a MOVE destination) and the indexed modes
// cost 2. An address register stepped by the mode is stepped here, before
// the operand's access.
inline Ea effective_address(M68000& c, unsigned mode, unsigned reg, unsigned size, bool move_destination = false) {
  switch (mode) {
    case 0: return {Kind::dreg, reg};
    case 1: return {Kind::areg, reg};
    case 2: return {Kind::mem, c.a[reg]};
    case 3: {
      const uint32_t address = c.a[reg];
      c.a[reg] += step_of(reg, size);
      return {Kind::mem, address};
    }
    case 4:
      if (!move_destination) c.cycles += 2;
      c.a[reg] -= step_of(reg, size);
      return {Kind::mem, c.a[reg]};
    case 5: {
      const uint32_t base = c.a[reg];
      return {Kind::mem, base + uint32_t(int32_t(int16_t(c.next_word())))};
    }
    case 6: {
      const uint32_t base = c.a[reg];
      const uint16_t ext = c.next_word();
      c.cycles += 2;
      return {Kind::mem, base + index_offset(c, ext)};
    }
    default: break;
  }
  switch (reg) {
    case 0: return {Kind::mem, uint32_t(int32_t(int16_t(c.next_word())))};
    case 1: {
      const uint32_t high = c.next_word();
      return {Kind::mem, high << 16 | c.next_word()};
    }
    case 2: {
      const uint32_t base = c.pc - 2;  // the extension word's own address
      return {Kind::mem, base + uint32_t(int32_t(int16_t(c.next_word())))};
    }
    case 3: {
      const uint32_t base = c.pc - 2;
      const uint16_t ext = c.next_word();
      c.cycles += 2;
      return {Kind::mem, base + index_offset(c, ext)};
    }
    default: {
      if (size == 4) {
        const uint32_t high = c.next_word();
        return {Kind::imm, high << 16 | c.next_word()};
      }
      const uint32_t word = c.next_word();
      return {Kind::imm, size == 1 ? word & 0xFF : word};
    }
  }
}

inline Ea operand_ea(M68000& c, unsigned size) { return effective_address(c, (c.ir >> 3) & 7, c.ir & 7, size); }

inline uint32_t read_operand(M68000& c, const Ea& e, unsigned size) {
  switch (e.kind) {
    case Kind::dreg: return c.d[e.value] & size_mask(size);
    case Kind::areg: return c.a[e.value] & size_mask(size);
    case Kind::imm: return e.value;
    default: break;
  }
  if (size == 1) return c.read_byte(e.value);
  if (size == 2) return c.read_word(e.value);
  return c.read_long(e.value);
}

inline void write_operand(M68000& c, const Ea& e, unsigned size, uint32_t value, bool low_first) {
  switch (e.kind) {
    case Kind::dreg: {
      const uint32_t mask = size_mask(size);
      c.d[e.value] = (c.d[e.value] & ~mask) | (value & mask);
      return;
    }
    case Kind::areg: c.a[e.value] = value; return;
    case Kind::imm: return;
    default: break;
  }
  if (size == 1) c.write_byte(e.value, uint8_t(value));
  else if (size == 2) c.write_word(e.value, uint16_t(value));
  else c.write_long(e.value, value, low_first);
}

inline void set_flags(M68000& c, uint16_t mask, uint16_t bits) { c.sr = uint16_t((c.sr & ~mask) | (bits & mask)); }

// N and Z of a result, V and C cleared (moves and logic).
inline void set_logic_flags(M68000& c, uint32_t result, unsigned size) {
  uint16_t f = 0;
  if (result & size_msb(size)) f |= M68000::kN;
  if (!(result & size_mask(size))) f |= M68000::kZ;
  set_flags(c, 0x0F, f);
}

// dst + src + x with all five flags; `extend` keeps Z when the result is 0 (ADDX).
inline uint32_t add_flags(M68000& c, uint32_t dst, uint32_t src, unsigned x, unsigned size, bool extend) {
  const uint32_t mask = size_mask(size), msb = size_msb(size);
  const uint32_t res = (dst + src + x) & mask;
  uint16_t f = 0;
  if (res & msb) f |= M68000::kN;
  if (((src ^ res) & (dst ^ res)) & msb) f |= M68000::kV;
  if (((src & dst) | (~res & (src | dst))) & msb) f |= M68000::kC | M68000::kX;
  if (res) {
  } else if (!extend || (c.sr & M68000::kZ)) {
    f |= M68000::kZ;
  }
  set_flags(c, 0x1F, f);
  return res;
}

// dst - src - x; `compare` leaves X alone (CMP, CMPA, CMPM).
inline uint32_t sub_flags(M68000& c, uint32_t dst, uint32_t src, unsigned x, unsigned size, bool extend,
                          bool compare = false) {
  const uint32_t mask = size_mask(size), msb = size_msb(size);
  const uint32_t res = (dst - src - x) & mask;
  uint16_t f = 0;
  if (res & msb) f |= M68000::kN;
  if (((src ^ dst) & (res ^ dst)) & msb) f |= M68000::kV;
  if (((src & ~dst) | (res & ~dst) | (src & res)) & msb) f |= M68000::kC | M68000::kX;
  if (res) {
  } else if (!extend || (c.sr & M68000::kZ)) {
    f |= M68000::kZ;
  }
  set_flags(c, compare ? 0x0F : 0x1F, f);
  return res;
}

inline unsigned x_bit(const M68000& c) { return (c.sr & M68000::kX) ? 1 : 0; }

// The instruction's handler for refusing it: the illegal-instruction exception.
void refuse_illegal(M68000& c);
void refuse_line_a(M68000& c);
void refuse_line_f(M68000& c);
// NBCD sits in line 4 but shares the decimal arithmetic.
void op_nbcd(M68000& c);

// Handler choice for the arithmetic lines (0, 5, 8, 9, B, C, D, E) and the
// others; nullptr when the 68000 does not define the opcode.
M68000Handler arithmetic_handler(uint16_t opcode);
M68000Handler control_handler(uint16_t opcode);

}  // namespace vesk::m68k
