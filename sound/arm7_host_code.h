#pragma once

// The ARM7's cache of translated x86-64 code: an 8 MB executable buffer that
// starts with the entry, exit and dispatch code, then holds blocks of at
// most 32 ARM instructions, each translated from one run of words of one
// 4 KB page of wave RAM.
//
// While a block runs the host registers hold: rbx the Arm7, r12d the cycles
// done in this slice, r14d the budget, r13 the wave RAM base, r15 the
// instructions executed since the entry or the last dispatch. eax, ecx, edx
// and r8d carry operands, results and addresses; r9d and r10d build status
// words. Guest registers always live in Arm7::r.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "common/x64_emitter.h"
#include "sound/arm7.h"

namespace vesk {

class Arm7HostCode : public X64Emitter {
 public:
  static constexpr uint32_t kBufferSize = 0x800000;
  // A block never needs this much room: less than this left flushes before a
  // block is translated, never while one is.
  static constexpr uint32_t kRoomPerBlock = 0x8000;
  static constexpr uint32_t kMaxBlockLength = 32;

  // Places of the Arm7 fields that generated code reads and writes, from the
  // Arm7 pointer in rbx.
  static constexpr int32_t kR = offsetof(Arm7, r);
  static constexpr int32_t kPc = offsetof(Arm7, pc);
  static constexpr int32_t kCurrentPc = offsetof(Arm7, current_pc);
  static constexpr int32_t kCpsr = offsetof(Arm7, cpsr);
  static constexpr int32_t kCycles = offsetof(Arm7, cycles);
  static constexpr int32_t kExecuted = offsetof(Arm7, executed);
  static constexpr int32_t kIrqLine = offsetof(Arm7, irq_line);
  static constexpr int32_t kFiqLine = offsetof(Arm7, fiq_line);
  static constexpr int32_t kRam = offsetof(Arm7, ram);
  static constexpr int32_t kDropBlock = offsetof(Arm7, drop_block);
  static constexpr int32_t kDropBlockPc = offsetof(Arm7, drop_block_pc);
  static constexpr int32_t kCandidate = offsetof(Arm7, idle_candidate);
  static constexpr int32_t kNotExecuted = offsetof(Arm7, not_executed);
  static constexpr int32_t kRamLimit = offsetof(Arm7, ram_limit);
  static constexpr int32_t kRamMask = offsetof(Arm7, ram_mask);
  static constexpr int32_t kFlushes = offsetof(Arm7, host_code_flushes);

  using Lookup = const uint8_t*(VESK_MS_ABI*)(Arm7* cpu);
  // (Arm7, host address of a block, cycles done, budget) -> cycles done.
  using Entry = uint32_t(VESK_MS_ABI*)(Arm7* cpu, const uint8_t* block, uint32_t done, uint32_t budget);

  Lookup lookup = nullptr;
  uint32_t dispatch_offset = 0;
  uint32_t block_start = 0;  // ARM address of the block being translated
  // (ARM address << 32 | offset of a rel32) pairs collected while one block
  // is translated, whose exit code follows the block's last instruction.
  std::vector<uint64_t> changed_exits;
  std::vector<uint64_t> budget_exits;
  Entry entry = nullptr;
  // The rel32 fields of jumps that wait for a block at an ARM address.
  std::unordered_map<uint32_t, std::vector<uint32_t>> block_map;
  // Which kinds of instruction get inline bodies (the others call their
  // handler); tests turn kinds off to compare the two.
  enum InlineKind : uint32_t { kInlineAlu = 1, kInlineTransfer = 2, kInlineBlock = 4, kInlineBranch = 8 };
  uint32_t inline_kinds = kInlineAlu | kInlineTransfer | kInlineBlock | kInlineBranch;
  uint64_t blocks_translated = 0;
  uint64_t flushes = 0;
  uint64_t lookups = 0;  // calls of the dispatch lookup

  // ---- Emit helpers (arm7_translate.cpp) ----
  // Scratch register (0 eax, 1 ecx, 2 edx, 3 r8d) from its number.
  static unsigned scratch(unsigned n) { return n == 3 ? x64::r8 : n; }
  // mov from r[n], or the instruction's address + 8 for r15.
  void emit_load_reg(unsigned guest, unsigned scratch_number, uint32_t address);
  void emit_mov_reg(unsigned destination, unsigned source);
  // Operation 0-6 = add, adc, sub, sbb, and, or, xor between scratch registers.
  void emit_alu_reg(unsigned operation, unsigned destination, unsigned source);
  // ARM shift type 0-3 by an immediate count 1-31 (shl, shr, sar, ror).
  void emit_shift_imm(unsigned type, unsigned scratch_number, uint32_t count);
  // CF = the ARM carry, inverted when asked (the carry-in of SBC and RSC).
  void emit_carry_in(bool invert);
  // eax = the word (rotated later) or byte at [r13 + r8].
  void emit_ram_load(unsigned scratch_number, bool byte);
  // N and Z from eax; C from r8d (kCarryR8), a constant, or kept.
  enum CarrySource { kCarryKept, kCarryR8, kCarryZero, kCarryOne };
  void emit_logic_flags(CarrySource carry);
  // cmp r12d, r14d; jae to a budget exit that leaves with pc = address + 4.
  void emit_budget_check(uint32_t address);
  // The instruction through its interpreter handler, then the interrupt, budget
  // and flow checks.
  void emit_handler_call(uint32_t address, uint32_t word, Arm7::Handler handler);
  // cmp byte candidate, 0; jne dispatch.
  void emit_candidate_test();
  // jmp to the block at `target` when one is known, else to the dispatch code
  // with the jump waiting for it in block_map.
  void emit_chain(Arm7& cpu, uint32_t target);
};

}  // namespace vesk
