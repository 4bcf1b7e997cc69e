#pragma once

// One decoded pmx1 instruction word. Threads run 32-bit words out of video
// RAM, one op per word; the decode pulls the operand fields out once, picks
// the op's kind and its two handlers (from the condition-indexed tables or a
// fixed pair), and the handlers never look at the word's layout again except
// for the store, TA and command kinds, which read their word when they run.

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/x64_emitter.h"

namespace vesk {

class Pmx1Core;
struct Pmx1Op;

// Both handler slots: (core, op, thread) -> 0 go on, 1 stop (the op is not
// emulated), 2 wait (retry the op later), 3 done but the chain must end.
// Translated code calls the step handlers, hence the Microsoft convention.
using Pmx1Handler = uint32_t(VESK_MS_ABI*)(Pmx1Core* core, const Pmx1Op* op, uint32_t thread);

inline constexpr uint32_t pmx1_go_on = 0, pmx1_stop = 1, pmx1_wait = 2, pmx1_break = 3;

struct Pmx1Op {
  enum class Kind : uint8_t {
    unused = 0,  // never-decoded cache entries
    unhandled = 1,
    nop = 2,
    alu_imm = 3,
    load_imm = 4,
    alu_reg = 5,
    shift_reg = 6,
    move_reg = 7,
    alu_to_any = 8,
    alu_imm_cond = 9,
    alu_reg_cond = 10,
    alu_shifted = 11,
    compare_imm = 12,
    compare_reg = 13,
    compare_cond = 14,
    branch = 15,
    move = 16,
    swap = 17,
    call = 18,
    implicit = 19,
    ta = 20,
    store_offset = 21,
    store_indexed = 22,
    store_run = 23,
    ta_control = 24,
    fifo_command = 25,
  };

  Pmx1Handler chained;  // does the op and runs the rest of its block
  Pmx1Handler step;     // does the op alone
  uint32_t word;        // the instruction word as decoded
  int32_t imm;          // immediate, branch displacement or shift count, converted
  uint32_t address;     // fetch address (set by the engine, not by the decode)
  uint8_t kind;         // a Kind
  uint8_t cond;         // condition code, word bits 1-4
  uint8_t alu;          // 0 add 1 sub 2 and 3 or 4 xor 5 shl 6 shr; 1 compare / 2 test
  uint8_t bank;         // operand bank 1-4, or the source class of a move
  uint8_t dst;          // bits 19-23
  uint8_t src;          // bits 14-18 (bits 19-23 for the one-register immediate forms)
  uint8_t src2;         // bits 9-13
  uint8_t dclass;       // destination class
  uint8_t sets_flags;   // 1 when the op writes the thread's NZCV

  // Fills every field but `address` from the word. Never fails: a word of no
  // known form, or with a bad field, becomes kind `unhandled`.
  void decode(uint32_t word);
  bool is(Kind k) const { return kind == static_cast<uint8_t>(k); }

  // Handlers of ops that cannot run and of a block's end-of-block sentinel.
  static uint32_t VESK_MS_ABI unhandled(Pmx1Core* core, const Pmx1Op* op, uint32_t thread);
  static uint32_t VESK_MS_ABI end_block(Pmx1Core* core, const Pmx1Op* op, uint32_t thread);

 private:
  void decode_form(uint32_t word);
};

static_assert(sizeof(Pmx1Op) == 40);
static_assert(offsetof(Pmx1Op, chained) == 0);
static_assert(offsetof(Pmx1Op, step) == 8);
static_assert(offsetof(Pmx1Op, word) == 16);
static_assert(offsetof(Pmx1Op, imm) == 20);
static_assert(offsetof(Pmx1Op, address) == 24);
static_assert(offsetof(Pmx1Op, kind) == 28);
static_assert(offsetof(Pmx1Op, cond) == 29);
static_assert(offsetof(Pmx1Op, alu) == 30);
static_assert(offsetof(Pmx1Op, bank) == 31);
static_assert(offsetof(Pmx1Op, dst) == 32);
static_assert(offsetof(Pmx1Op, src) == 33);
static_assert(offsetof(Pmx1Op, src2) == 34);
static_assert(offsetof(Pmx1Op, dclass) == 35);
static_assert(offsetof(Pmx1Op, sets_flags) == 36);

// The condition codes that exist: always, EQ, NE, HI, GE, LT, GT.
inline constexpr uint32_t pmx1_valid_conditions = 0x3A07;

// Bit v is set when condition `cond` holds for NZCV value v; 0 for code 0
// (no test) and for codes that do not exist.
constexpr uint16_t pmx1_condition_mask(uint8_t cond) {
  switch (cond) {
    case 1:
      return 0xF0F0;  // EQ: Z
    case 2:
      return 0x0F0F;  // NE: not Z
    case 9:
      return 0x0C0C;  // HI: C and not Z
    case 11:
      return 0xAA55;  // GE: N = V
    case 12:
      return 0x55AA;  // LT: N != V
    case 13:
      return 0x0A05;  // GT: not Z and N = V
    default:
      return 0;
  }
}

// True for the kinds that carry a condition in bits 1-4 (those with handler
// groups); the others use those bits as operands.
bool pmx1_has_condition(const Pmx1Op& op);

// Appends the condition test of a translated op: nothing for condition 0 or
// an op without a condition (returns 0); else mov eax, [rbx + nzcv[0]]; mov ecx, mask; bt ecx, eax;
// jae rel32, and returns the offset of the open rel32, which the caller aims
// past the op so that a false condition skips it. rbx holds the core.
uint32_t emit_pmx1_condition(X64Emitter& emitter, const Pmx1Op& op);

// The handler tables, entry for entry twins: 27 groups x 16 conditions, then
// alu_to_any add/sub/and (432-434), the register ALU ops (436-449) and the
// immediate ALU ops (452-465), each seven without then seven with flags.
inline constexpr unsigned pmx1_table_size = 466;
inline constexpr unsigned pmx1_alu_to_any_entry = 432;
inline constexpr unsigned pmx1_alu_reg_entry = 436;
inline constexpr unsigned pmx1_alu_imm_entry = 452;
extern const std::array<Pmx1Handler, 466> pmx1_chained_ops;
extern const std::array<Pmx1Handler, 466> pmx1_step_ops;

// Handler groups (the tables' entry is group * 16 + condition).
namespace pmx1_group {
inline constexpr unsigned move_bank_to_bank = 0, move_bank_to_store = 1, move_bank_to_special = 2;
inline constexpr unsigned move_fifo_to_bank = 3, move_fifo_to_store = 4, move_fifo_to_special = 5;
inline constexpr unsigned move_special_to_bank = 6, move_special_to_store = 7, move_special_to_special = 8;
inline constexpr unsigned implicit = 9, call = 10, swap = 11, branch = 12, compare = 13, test = 14;
inline constexpr unsigned shl = 15, shr = 16, alu_reg_cond = 17, alu_imm_cond = 22;
inline constexpr unsigned count = 27;
}  // namespace pmx1_group

// The fixed handler pairs of the kinds without a condition.
struct Pmx1HandlerPair {
  Pmx1Handler chained;
  Pmx1Handler step;
};
Pmx1HandlerPair pmx1_fixed_handlers(Pmx1Op::Kind kind);

}  // namespace vesk
