#pragma once

// Test-only pmx1 assembler: one function per instruction form, written from
// the word layouts, so that test programs read as instructions. It shares no
// code with the decoder on purpose: a field placed wrongly on one side shows
// up as a mismatch instead of cancelling out.

#include <cstdint>

namespace vesk::test::pmx1 {

enum Cond : uint32_t { always = 0, eq = 1, ne = 2, hi = 9, ge = 11, lt = 12, gt = 13 };
enum Alu : uint32_t { add = 0, sub = 1, and_ = 2, or_ = 3, xor_ = 4, shl = 5, shr = 6 };

// Source and destination classes of the moves.
enum Class : uint32_t {
  vram_store = 0,
  bank1 = 1,
  bank2 = 2,
  bank3 = 3,
  bank4 = 4,
  thread_pc = 5,
  fifo = 6,
  read_latch = 8,
  events = 10,
  clock = 11
};

constexpr uint32_t bits(uint32_t value, unsigned low, unsigned width) {
  return (value & ((1u << width) - 1)) << low;
}

constexpr uint32_t nop() { return 0xF1000000; }

// The ALU word heads: banks 1 and 2 take the operation as the top nibble and
// bit 24 as the bank; banks 3 and 4 (address registers) only add, under top
// nibble 9.
constexpr uint32_t alu_head(uint32_t alu, uint32_t bank) {
  if (bank >= 3) return 9u << 28 | (bank == 4 ? 1u << 24 : 0);
  return alu << 28 | (bank == 2 ? 1u << 24 : 0);
}

// imm16 field: bits 3-18, bit 1 sign-extends, bit 0 moves it to the high half.
constexpr uint32_t imm16_field(uint32_t imm, bool sign, bool high) {
  return bits(imm, 3, 16) | (sign ? 2u : 0) | (high ? 1u : 0);
}

// reg = reg op imm16 (add, sub, and, or, xor).
constexpr uint32_t alu_imm(uint32_t alu, uint32_t bank, uint32_t reg, uint32_t imm, bool sign = false,
                           bool high = false, bool flags = false) {
  return alu_head(alu, bank) | (flags ? 1u << 27 : 0) | 1u << 25 | bits(reg, 19, 5) |
         imm16_field(imm, sign, high);
}

// dst = src shifted by an immediate count (alu shl or shr).
constexpr uint32_t shift_imm(uint32_t alu, uint32_t bank, uint32_t dst, uint32_t src, uint32_t count,
                             bool flags = false) {
  return alu_head(alu, bank) | (flags ? 1u << 27 : 0) | 1u << 25 | bits(dst, 19, 5) | bits(src, 14, 5) |
         bits(count, 9, 5);
}

// reg = imm16, or -imm16 for the sub form.
constexpr uint32_t load_imm(uint32_t bank, uint32_t reg, uint32_t imm, bool sign = false, bool high = false,
                            bool negate = false) {
  return alu_head(negate ? sub : add, bank) | 1u << 25 | bits(reg, 19, 5) | imm16_field(imm, sign, high) | 4;
}

// dst = src op src2.
constexpr uint32_t alu_reg(uint32_t alu, uint32_t bank, uint32_t dst, uint32_t src, uint32_t src2,
                           bool flags = false) {
  return alu_head(alu, bank) | (flags ? 1u << 27 : 0) | bits(dst, 19, 5) | bits(src, 14, 5) |
         bits(src2, 9, 5);
}

// dst = src2, one bank.
constexpr uint32_t move_reg(uint32_t bank, uint32_t dst, uint32_t src2) {
  return alu_head(add, bank) | bits(dst, 19, 5) | bits(src2, 9, 5) | 4;
}

// (dclass, dst) = src op imm8, no condition (alu add, sub, and).
constexpr uint32_t alu_to_any(uint32_t alu, uint32_t bank, uint32_t dclass, uint32_t dst, uint32_t src,
                              uint32_t imm8) {
  return alu_head(alu, bank) | 3u << 25 | bits(dst, 19, 5) | bits(src, 14, 5) | bits(imm8, 6, 8) | 1u << 5 |
         bits(dclass, 1, 4);
}

// if cond: dst = src op imm8, one bank.
constexpr uint32_t alu_imm_cond(uint32_t cond, uint32_t alu, uint32_t bank, uint32_t dst, uint32_t src,
                                uint32_t imm8) {
  return alu_head(alu, bank) | 3u << 25 | bits(dst, 19, 5) | bits(src, 14, 5) | bits(imm8, 6, 8) |
         bits(cond, 1, 4);
}

// if cond: (dclass, dst) = src op src2.
constexpr uint32_t alu_reg_cond(uint32_t cond, uint32_t alu, uint32_t bank, uint32_t dclass, uint32_t dst,
                                uint32_t src, uint32_t src2) {
  return alu_head(alu, bank) | 1u << 26 | bits(dst, 19, 5) | bits(src, 14, 5) | bits(src2, 9, 5) |
         bits(dclass, 5, 4) | bits(cond, 1, 4);
}

// if cond: (dclass bank, dst) = src shifted by count (alu shl or shr).
constexpr uint32_t alu_shifted(uint32_t cond, uint32_t alu, uint32_t bank, uint32_t dclass, uint32_t dst,
                               uint32_t src, uint32_t count) {
  return alu_head(alu, bank) | 3u << 25 | bits(dst, 19, 5) | bits(src, 14, 5) | bits(count, 9, 5) |
         bits(dclass, 5, 4) | bits(cond, 1, 4);
}

// Compares (test: and in place of sub), banks 1 and 2.
constexpr uint32_t compare_head(bool test, uint32_t bank) {
  return 8u << 28 | (test ? 1u << 27 : 0) | (bank == 2 ? 1u << 24 : 0);
}
constexpr uint32_t compare_imm(bool test, uint32_t bank, uint32_t reg, uint32_t imm, bool sign = false,
                               bool high = false) {
  return compare_head(test, bank) | 1u << 25 | bits(reg, 19, 5) | imm16_field(imm, sign, high);
}
constexpr uint32_t compare_reg(bool test, uint32_t bank, uint32_t src, uint32_t src2) {
  return compare_head(test, bank) | bits(src, 14, 5) | bits(src2, 9, 5);
}
constexpr uint32_t compare_cond(uint32_t cond, bool test, uint32_t bank, uint32_t src, uint32_t imm8) {
  return compare_head(test, bank) | 3u << 25 | bits(src, 14, 5) | bits(imm8, 6, 8) | bits(cond, 1, 4);
}

// Relative branch by `words` (signed, 14 bits).
constexpr uint32_t branch(uint32_t cond, int32_t words) {
  return 0xF0u << 24 | bits(static_cast<uint32_t>(words), 5, 14) | bits(cond, 1, 4);
}

// if cond: (dclass, dst) = (sclass, src).
constexpr uint32_t move(uint32_t cond, uint32_t sclass, uint32_t src, uint32_t dclass, uint32_t dst) {
  return 0xA4u << 24 | bits(dst, 19, 5) | bits(src, 14, 5) | bits(dclass, 10, 4) | bits(sclass, 5, 4) |
         bits(cond, 1, 4);
}

// if cond: exchange (bank_a, ra) and (bank_b, rb).
constexpr uint32_t swap(uint32_t cond, uint32_t bank_a, uint32_t ra, uint32_t bank_b, uint32_t rb) {
  return 0xA4u << 24 | bits(rb, 19, 5) | bits(ra, 14, 5) | bits(bank_b, 10, 4) | 1u << 9 |
         bits(bank_a, 5, 4) | bits(cond, 1, 4);
}

// if cond: jump to (bank, reg), which receives the return address; only
// `thread` may take it.
constexpr uint32_t call(uint32_t cond, uint32_t bank, uint32_t reg, uint32_t thread) {
  return 0xA4u << 24 | bits(thread, 19, 5) | bits(reg, 14, 5) | 5u << 10 | 1u << 9 | bits(bank, 5, 4) |
         bits(cond, 1, 4);
}

// if cond: implicit access with the access word in (bank, reg).
constexpr uint32_t implicit(uint32_t cond, uint32_t bank, uint32_t reg) {
  return 0xA5u << 24 | bits(reg, 14, 5) | bits(bank, 5, 4) | bits(cond, 1, 4);
}

// TA op, FIFO form: bank-1 register x and bank-2 register y get a pair.
constexpr uint32_t ta_fifo(uint32_t x, uint32_t y) {
  return 0xAEu << 24 | bits(x, 14, 5) | bits(y, 9, 5) | 6u << 5;
}

// TA op, list form: bank-1 register x gets the tile number or a marker,
// bank-2 register y the object-list entry.
constexpr uint32_t ta_list(uint32_t x, uint32_t y) {
  return 0xAEu << 24 | bits(4, 19, 5) | bits(x, 14, 5) | bits(y, 9, 5) | 8u << 5;
}

// Base registers of the store forms: register base (0-15) of bank 3, or of
// bank 4 when base_bank is 4.
constexpr uint32_t base_field(uint32_t base_bank, uint32_t base) {
  return (base_bank == 4 ? 1u << 18 : 0) | bits(base, 14, 4);
}

// [base + 4 * offset] = (k, reg), k a bank or 6 (a FIFO word); `update`
// writes the address back to the base first.
constexpr uint32_t store_offset(uint32_t k, uint32_t reg, uint32_t base_bank, uint32_t base, uint32_t offset,
                                bool update = false) {
  return (update ? 0xB6u : 0xB2u) << 24 | bits(reg, 19, 5) | base_field(base_bank, base) |
         bits(offset, 8, 6) | 1u << 5 | bits(k, 1, 4);
}
// The oldest FIFO pair to [base + 4 * offset] and the word after; the base
// is updated.
constexpr uint32_t store_pair(uint32_t base_bank, uint32_t base, uint32_t offset) {
  return 0xB7u << 24 | base_field(base_bank, base) | bits(offset, 8, 6) | 1u << 5 | bits(fifo, 1, 4);
}
// FIFO load of the pair at [base + 4 * offset]; (k, reg) gets the oldest word.
constexpr uint32_t load_offset(uint32_t k, uint32_t reg, uint32_t base_bank, uint32_t base, uint32_t offset,
                               bool update = false) {
  return (update ? 0xC6u : 0xC2u) << 24 | bits(reg, 19, 5) | base_field(base_bank, base) |
         bits(offset, 8, 6) | 1u << 5 | bits(k, 1, 4);
}

// [base + index] = (bank b, reg); `update` writes the address to the base.
constexpr uint32_t store_indexed(uint32_t b, uint32_t reg, uint32_t base_bank, uint32_t base, uint32_t index,
                                 bool update = false) {
  return (update ? 0xB4u : 0xB0u) << 24 | bits(reg, 19, 5) | base_field(base_bank, base) | bits(index, 9, 4) |
         1u << 5 | bits(b, 1, 4);
}

// Repeated store of bank-2 register `reg` at base += index.
constexpr uint32_t store_run(uint32_t reg, uint32_t base_bank, uint32_t base, uint32_t index) {
  return 0xBCu << 24 | bits(reg, 19, 5) | base_field(base_bank, base) | bits(index, 9, 4) | 0x59;
}

// TA list setting from bank-3 register b and bank-4 register c.
constexpr uint32_t ta_setting(uint32_t b, uint32_t c) {
  return 0xE2u << 24 | bits(b, 19, 5) | bits(c, 14, 5) | 4;
}

// Paired store: `latch` keeps the data word, otherwise the register holds
// the address the latched word goes to. Bank 1 or bank 3.
constexpr uint32_t paired_store(bool latch, uint32_t bank, uint32_t reg) {
  return 0xE2u << 24 | bits(reg, 19, 5) | bits(latch ? 0x65 : 0x64, 6, 8) | 1u << 5 | 1u << 4 |
         (bank == 1 ? 1u << 3 : 0);
}

// Command from the FIFO; then the pair at (bank, reg) is loaded.
constexpr uint32_t fifo_command(uint32_t bank, uint32_t reg) {
  return 0xE4u << 24 | (bank == 4 ? 1u << 23 : 0) | bits(reg, 19, 4) | 0xB;
}

// A word of no known form.
constexpr uint32_t undefined_word() { return 0x70000000; }

}  // namespace vesk::test::pmx1
