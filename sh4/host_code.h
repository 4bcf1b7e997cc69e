#pragma once

// The SH-4 translator's state: one per CPU, owned by the Sh4. Each decoded
// block becomes x86-64 code in a 32 MB buffer that works directly on the
// CPU's register file and page tables, calls the call-out handler of every
// instruction it does not translate itself, and chains into the next
// translated block without returning to the run loop.
//
// Inside translated code (fixed for the whole buffer):
//   rbx  the Sh4 (first argument of every call)
//   rbp  register file + 128: word k at [rbp + 4k - 128]
//   r12  the op array of the running block
//   r13  Sh4::read_pages, r14 Sh4::write_pages, r15 page_stamps
//   rax, rcx, rdx, r8, xmm0-xmm2 scratch
// The entry stub saves rbx, r12, rbp, r13-r15 only, so generated code touches
// rsi, rdi and xmm6-xmm15 only through calls.

#include <cstdint>
#include <vector>

#include "common/x64_emitter.h"
#include "sh4/sh4_block.h"
#include "sh4/sh4_forms.h"

namespace vesk {

class Sh4;

// An out-of-line path of one op: the jumps that lead to it, the op whose
// call-out it makes, and where translated code goes on after it.
struct Sh4SlowPath {
  uint32_t sites[4];  // offsets of rel32 fields to aim at the path
  uint32_t site_count;
  uint32_t op_index;
  uint32_t resume;  // offset behind the op's own code
  int reload;       // slot loaded into eax before resuming (the fast path left it there), or -1
};

// One memory access of a memory kind, as the fast path needs it. Register
// operands are word numbers of the register file (slots).
struct Sh4MemAccess {
  uint32_t size;         // 1, 2, 4 or 8
  unsigned base;         // slot of the base register
  int32_t displacement;  // added to the base
  int index;             // slot added to the base, or sh4_no_index
  unsigned data;         // slot loaded or stored (8 bytes: the first of two)
  int32_t adjustment;    // added to the base register after the access
  bool guarded;          // depends on FPSCR.SZ: checked at run time
};
inline constexpr int sh4_no_index = -1;

// A branch whose taken path is emitted after the block's straight-line code.
struct Sh4PendingExit {
  uint32_t site;   // rel32 of the jump to the exit code
  uint32_t index;  // op index of the branch
  bool native;     // the branch was translated (else its call-out decided)
};

class Sh4HostCode final : public X64Emitter {
 public:
  static constexpr uint32_t buffer_size = 0x2000000;  // 32 MB
  static constexpr uint32_t free_margin = 0x4000;     // kept free before each block

  // Fields 2 to 8 of the record (the five emitter fields lead it).
  uint32_t* registers = nullptr;
  uint8_t** read_pages = nullptr;
  uint8_t** write_pages = nullptr;
  uint32_t* page_stamps = nullptr;
  uint32_t page_shift = 12;
  uint32_t page_count = 0x20000;
  uint32_t generation_at = 0;
  uint32_t activity_at = 0;
  uint32_t budget_at = 0;
  bool use_fma = false;
  X64Entry entry = nullptr;

  // What the inline chain step reads besides (see translator.cpp): the block
  // table and the displacements in the Sh4 of the exit request, the idle
  // watch's PC, its chain and idle allowances, and the current block.
  const Sh4Block* block_table = nullptr;
  uint32_t exit_request_at = 0;
  uint32_t watched_pc_at = 0;
  uint32_t chain_left_at = 0;
  uint32_t backoff_left_at = 0;
  uint32_t current_block_at = 0;

  // Emits the entry stub at offset 0 (restarting the buffer) and sets entry
  // and exit_offset.
  void emit_entry();

  // Scratch state of the translation in progress.
  const Sh4Block* block = nullptr;
  std::vector<uint8_t> assumed_sz;  // FPSCR.SZ assumed before each op
  std::vector<Sh4PendingExit> exits;
  std::vector<Sh4SlowPath> slow_paths;
  uint32_t op_index = 0;  // the op being translated
  // The slot whose value eax holds after the last op (its last instruction
  // stored eax there), or -1; and that value as handed to the op being
  // translated (consumed by its first load).
  int eax_slot = -1;
  int carried = -1;
  // Where the last `mov slot, eax` of an integer op starts and ends (end
  // ~0u: none usable). An integer op that rewrites that same slot from eax,
  // reading it nowhere else, overwrites that store: nothing can see the slot
  // between the two, as no integer op can fault or jump.
  uint32_t last_store_at = 0;
  uint32_t last_store_end = ~0u;

  // Adds a slow path of the op being translated, reached from the given
  // jump sites, resuming at the current position; with `reload` (a slot) it
  // loads eax from that slot first, as the fast path leaves eax.
  void add_slow_path(const uint32_t* sites, uint32_t count, int reload = -1);
  // mov rax/r<reg>, imm64 and other wide constants.
  void emit_mov_rax_imm64(uint64_t value);
};

// Frees a record (the Sh4's deleter).
void sh4_free_host_code(Sh4HostCode* code);

// The call-out handler and translation kind of a threaded handler, from the
// form table (built once per process). Block-ending ops, the fused DT/BF op
// and exec_invalid have kind 0. A handler that no block can hold has no
// call-out (null).
Sh4CallOut call_out_twin(Sh4Handler handler);
uint8_t translation_kind(Sh4Handler handler);

// Translated code's chain step (PC already stored in the slot of PC): the
// host address of the next block's code, or 1 to leave.
uint64_t VESK_MS_ABI sh4_chain_host(Sh4* cpu, uint32_t pc);

}  // namespace vesk
