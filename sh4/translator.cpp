// Translating one decoded block as a whole: its straight-line code, its
// branches (conditional ones taken out of line, delayed ones with their slot
// and end op), the fall-through chain, the pending branch exits and the
// out-of-line slow paths. How single instructions become host code is in
// translate_integer.cpp, translate_memory.cpp and translate_fpu.cpp.

#include <bit>
#include <cstddef>
#include <cstring>

#include "common/log.h"
#include "sh4/host_code.h"
#include "sh4/sh4.h"
#include "sh4/sh4_handlers.h"
#include "sh4/translate_kinds.h"

namespace vesk {

namespace {

using namespace x64;

static_assert(offsetof(Sh4Block, start) == 0 && offsetof(Sh4Block, length) == 4);
static_assert(offsetof(Sh4Block, generation) == 32 && offsetof(Sh4Block, host_offset) == 36);
static_assert(sizeof(Sh4Block) == 40);

// The chain step, inline: Sh4::chain_host's tests on the block-table slot of
// PC (read from its slot into eax), with the same outcome: jump into the
// next block's code, or leave. A slot of an older generation, which must be
// compared with memory first, and every failed test go to sh4_chain_host,
// which makes every test again. The cache is written back before. (A
// constant PC takes a link site, emit_chain.)
void emit_chain_step(Sh4HostCode& hc) {
  hc.emit_load(rax, Sh4HostCode::slot(sh4r::pc));
  hc.emit_mov(rcx, rax);
  hc.emit_shift_imm(shr, rcx, 1);
  hc.emit_alu_imm(and_, rcx, 0xFFFF);
  hc.emit_lea64(rcx, x64_mem(rcx, rcx, 4));  // 40-byte slots: rcx * 5 * 8
  hc.emit_mov_imm64(rdx, reinterpret_cast<uint64_t>(hc.block_table));
  hc.emit_lea64(rdx, x64_mem(rdx, rcx, 8));
  hc.emit_alu_load(cmp, rax, x64_mem(rdx, 0));  // start
  hc.emit_jcc_exit(0x80 | cc_ne);
  hc.emit_load(rcx, x64_mem(rdx, 36));  // host_offset
  hc.emit_test(rcx, rcx);
  hc.emit_jcc_exit(0x80 | cc_e);
  hc.emit_load(r8, x64_mem(rdx, 32));  // generation
  hc.emit_alu_load(cmp, r8, Sh4HostCode::field(hc.generation_at));
  const uint32_t stale = hc.emit_jcc(0x80 | cc_ne);
  // The budget, the watched PC's idle allowance (above 0) or any other PC's
  // chain allowance (above 1): each taken at once and given back, with those
  // taken before it, when it does not cover the step; then leave.
  hc.emit_load_zx16(r8, x64_mem(rdx, 4));  // length
  hc.emit_alu(sub, rbp, r8);
  const uint32_t no_budget = hc.emit_jcc(0x80 | cc_l);
  hc.emit_alu_load(cmp, rax, Sh4HostCode::field(hc.watched_pc_at));
  const uint32_t other = hc.emit_jcc(0x80 | cc_ne);
  hc.emit_dec_mem(Sh4HostCode::field(hc.backoff_left_at));
  const uint32_t no_backoff = hc.emit_jcc(0x80 | cc_l);
  const uint32_t to_tail = hc.emit_jmp_forward();
  patch_rel32(hc.code, hc.used, other);
  hc.emit_alu_imm(sub, r12, 1);
  const uint32_t no_chain = hc.emit_jcc(0x80 | cc_le);
  patch_rel32(hc.code, hc.used, to_tail);
  hc.emit_store64(Sh4HostCode::field(hc.current_block_at), rdx);
  hc.emit_mov_imm64(rax, reinterpret_cast<uint64_t>(hc.code));
  hc.emit_alu64(add, rax, rcx);
  hc.emit_jmp_reg(rax);
  patch_rel32(hc.code, hc.used, no_chain);
  hc.emit_alu_imm(add, r12, 1);
  const uint32_t to_budget = hc.emit_jmp_forward();
  patch_rel32(hc.code, hc.used, no_backoff);
  hc.emit_alu_mem_imm(add, Sh4HostCode::field(hc.backoff_left_at), 1);
  patch_rel32(hc.code, hc.used, to_budget);
  patch_rel32(hc.code, hc.used, no_budget);
  hc.emit_alu(add, rbp, r8);
  // A failed test, or a slot of an older generation: sh4_chain_host makes
  // every test again (where an allowance ran out, the run loop's turn).
  patch_rel32(hc.code, hc.used, stale);
  hc.emit_mov64(rcx, rbx);
  hc.emit_mov(rdx, rax);
  hc.emit_counters_out();
  hc.emit_call(&sh4_chain_host);
  hc.emit_counters_in();
  hc.emit_dispatch();
}

// The chain step to a constant target, as a link site (Sh4LinkSite): while
// the site is linked in the current generation, the budget and the idle
// watch's allowance (the watched PC's idle allowance, above 0, or any other
// PC's chain allowance, above 1) are taken, and given back when they do not
// cover the step, as the table's chain step does, the target's slot becomes the current block and the jump
// goes straight into its code, without PC. Any other case stores PC (unless
// `pc_stored`) and calls sh4_link_host, which makes every test of the
// table's chain step and links the site when it finds the target. The
// immediates start as 0 (not linked); a placeholder that does not fit a byte
// makes each an imm32. The cache is written back before.
//
// `dynamic`: the target is PC's slot (a return, a jump through a register):
// the site holds the target it was last linked to, and PC is compared with
// it first. Another PC takes the inline chain step, unless the site is not
// linked in this generation, in which case it links to the new target.
void emit_link_site(Sh4HostCode& hc, uint32_t target, bool pc_stored, bool dynamic) {
  constexpr int32_t wide = 0x7FFFFFFF;
  Sh4LinkSite site{};
  site.target = dynamic ? 1 : target;  // 1: no PC
  const auto zero_imm = [&](uint32_t value) {
    std::memcpy(hc.code + hc.used - 4, &value, 4);
    return hc.used - 4;
  };
  uint32_t miss = 0;
  if (dynamic) {
    hc.emit_load(rax, Sh4HostCode::slot(sh4r::pc));
    hc.emit_alu_imm(cmp, rax, wide);
    site.target_at = zero_imm(1);
    miss = hc.emit_jcc(0x80 | cc_ne);
  }
  hc.emit_alu_mem_imm(cmp, Sh4HostCode::field(hc.generation_at), wide);
  site.generation_at = zero_imm(0);
  const uint32_t unlinked = hc.emit_jcc(0x80 | cc_ne);
  // The budget taken at once (given back when it does not cover the target
  // or an allowance fails).
  hc.emit_alu_imm(sub, rbp, wide);
  site.length_at[0] = zero_imm(0);
  const uint32_t no_budget = hc.emit_jcc(0x80 | cc_l);
  if (dynamic) {
    hc.emit_alu_load(cmp, rax, Sh4HostCode::field(hc.watched_pc_at));
  } else {
    hc.emit_alu_mem_imm(cmp, Sh4HostCode::field(hc.watched_pc_at), static_cast<int32_t>(target));
  }
  const uint32_t watched = hc.emit_jcc(0x80 | cc_e);
  hc.emit_alu_imm(sub, r12, 1);
  const uint32_t no_chain = hc.emit_jcc(0x80 | cc_le);
  const uint32_t charge = hc.used;
  hc.emit_mov_imm64(rax, reinterpret_cast<uint64_t>(hc.block_table + ((site.target >> 1) & 0xFFFF)));
  site.slot_at = hc.used - 8;
  hc.emit_store64(Sh4HostCode::field(hc.current_block_at), rax);
  site.jump_at = hc.emit_jmp_forward();
  patch_rel32(hc.code, hc.used, watched);
  hc.emit_dec_mem(Sh4HostCode::field(hc.backoff_left_at));
  const uint32_t no_backoff = hc.emit_jcc(0x80 | cc_l);
  hc.emit_jmp(charge);
  patch_rel32(hc.code, hc.used, no_chain);
  hc.emit_alu_imm(add, r12, 1);
  const uint32_t to_give_back = hc.emit_jmp_forward();
  patch_rel32(hc.code, hc.used, no_backoff);
  hc.emit_alu_mem_imm(add, Sh4HostCode::field(hc.backoff_left_at), 1);
  patch_rel32(hc.code, hc.used, to_give_back);
  patch_rel32(hc.code, hc.used, no_budget);
  hc.emit_alu_imm(add, rbp, wide);
  site.length_at[1] = zero_imm(0);
  patch_rel32(hc.code, hc.used, unlinked);
  patch_rel32(hc.code, hc.used, site.jump_at);  // until linked: aimed here
  const uint32_t link_call = hc.used;
  if (!pc_stored) hc.emit_store_imm(Sh4HostCode::slot(sh4r::pc), target);
  hc.emit_mov64(rcx, rbx);
  hc.emit_mov_imm(rdx, static_cast<uint32_t>(hc.link_sites.size()));
  hc.emit_counters_out();
  hc.emit_call(&sh4_link_host);
  hc.emit_counters_in();
  hc.emit_dispatch();
  if (dynamic) {
    patch_rel32(hc.code, hc.used, miss);
    hc.emit_alu_mem_imm(cmp, Sh4HostCode::field(hc.generation_at), wide);
    const uint32_t stale_at = zero_imm(0);
    const uint32_t stale = hc.emit_jcc(0x80 | cc_ne);
    patch_rel32(hc.code, link_call, stale);
    site.generation_copy_at = stale_at;
    emit_chain_step(hc);
  }
  hc.link_sites.push_back(site);
}

void emit_chain(Sh4HostCode& hc, uint32_t target, bool pc_stored = false) {
  emit_link_site(hc, target, pc_stored, false);
}

// The chain step of a back edge to the block's own start (PC's slot already
// holds it) with the cache as the loop keeps it; `given_back` instructions
// of the block did not run. The whole chain step would enter this block's
// code again, and leave its table slot, the generation and the current
// block as they are, unless something outside the block's own fast paths
// ran since the block was entered: a call-out or a slow path, which set
// Sh4::loop_recheck (on entry a copy of the exit request). So only the
// flag, the allowance and the budget are tested here, each of the last two taken at once and given
// back when a later test fails; any failure writes the cache back and takes the whole
// chain step, which makes every test again, with the counts as they were.
// `exit_asked`: leave first when an exit was asked for (the end of a
// delayed branch). An exit request implies the flag: the block's entry
// copies the request into it, and only a call-out or a slow path, which set
// the flag, can ask for an exit since; so the request is tested behind the
// flag, out of the loop's way.
// `pc_stored`: PC's slot holds the block's start already (else the whole
// chain step stores it).
void emit_loop_step(Sh4HostCode& hc, const Sh4Block& block, bool exit_asked, int32_t given_back,
                    bool pc_stored = true) {
  const uint32_t target = block.start;
  const int32_t charge = static_cast<int32_t>(block.length) - given_back;
  hc.emit_cmp8_mem_imm(Sh4HostCode::field(hc.loop_recheck_at), 0);
  const uint32_t recheck = hc.emit_jcc(0x80 | cc_ne);
  // The allowances, as in the chain step: the watched PC takes one of the
  // idle allowance (above 0), any other PC one of the chain allowance (above 1).
  hc.emit_alu_mem_imm(cmp, Sh4HostCode::field(hc.watched_pc_at), static_cast<int32_t>(target));
  const uint32_t watched = hc.emit_jcc(0x80 | cc_e);
  uint32_t undo[4];
  for (int w = 0; w < 2; ++w) {
    if (w == 1) patch_rel32(hc.code, hc.used, watched);
    if (w == 0) {
      hc.emit_alu_imm(sub, r12, 1);
    } else {
      hc.emit_dec_mem(Sh4HostCode::field(hc.backoff_left_at));
    }
    undo[2 * w] = hc.emit_jcc(0x80 | (w == 0 ? cc_le : cc_l));
    // The budget must cover the whole block once the instructions that did
    // not run are given back: budget + given_back - length.
    hc.emit_alu_imm(sub, rbp, charge);
    undo[2 * w + 1] = hc.emit_jcc(0x80 | cc_l);
    hc.emit_jmp(hc.loop_body);
  }
  // The failures, each giving back what was taken before it.
  uint32_t to_recheck = 0;
  for (int w = 0; w < 2; ++w) {
    patch_rel32(hc.code, hc.used, undo[2 * w + 1]);
    hc.emit_alu_imm(add, rbp, charge);
    patch_rel32(hc.code, hc.used, undo[2 * w]);
    if (w == 0) {
      hc.emit_alu_imm(add, r12, 1);
    } else {
      hc.emit_alu_mem_imm(add, Sh4HostCode::field(hc.backoff_left_at), 1);
    }
    if (w == 0) to_recheck = hc.emit_jmp_forward();
  }
  patch_rel32(hc.code, hc.used, to_recheck);
  patch_rel32(hc.code, hc.used, recheck);
  if (given_back != 0) hc.emit_alu_imm(add, rbp, given_back);
  // The exit's write-back first: write_back() marks the cache clean.
  uint32_t to_chain = 0;
  if (exit_asked) {
    hc.emit_cmp8_mem_imm(Sh4HostCode::field(hc.exit_request_at), 0);
    to_chain = hc.emit_jcc(0x80 | cc_e);
    hc.emit_write_back(hc.cache);
    hc.emit_jmp(hc.exit_offset);
    patch_rel32(hc.code, hc.used, to_chain);
  }
  hc.write_back();
  emit_chain(hc, target, pc_stored);
}

// exec_end_branch after a taken delayed branch and its slot: write the cache
// back, give back the instructions that did not run, leave when an exit was
// asked for, else chain to PC. `target`: PC's value when the branch and its
// slot are known to have left a constant there, else -1 (read PC's slot).
// `after_slot`: the op whose FPU modes hold behind the slot.
// `pc_stored` false: the branch left its constant target to be stored where
// the code leaves (its slot an integer op, which can neither fault nor ask
// for an exit: an exit asked for before the branch was taken behind the op
// that asked, so none is tested here).
void emit_end_branch(Sh4HostCode& hc, const Sh4Op& end, int64_t target, uint32_t after_slot,
                     bool pc_stored = true) {
  hc.fpu_keep_loop_words();
  if (target >= 0 && static_cast<uint32_t>(target) == hc.top->start && hc.may_loop() &&
      hc.loop_modes_hold(after_slot)) {
    hc.enter_loop_state();
    // An integer slot (PC left unstored) cannot have asked for an exit.
    emit_loop_step(hc, *hc.top, pc_stored, static_cast<int32_t>(end.imm), pc_stored);
    return;
  }
  hc.write_back();
  if (end.imm != 0) hc.emit_alu_imm(add, rbp, static_cast<int32_t>(end.imm));
  if (pc_stored) {
    hc.emit_cmp8_mem_imm(Sh4HostCode::field(hc.exit_request_at), 0);
    hc.emit_jcc_exit(0x80 | cc_ne);
  }
  emit_link_site(hc, static_cast<uint32_t>(target), pc_stored, target < 0);
}

// Whether op k of the block is an integer op (kinds 1 to 68): always
// translated inline, without a slow path, so as a slot it leaves PC alone.
bool integer_op(const Sh4Block& block, uint32_t k) {
  const uint8_t kind = translation_kind(block.ops[k].handler);
  return kind >= 1 && kind <= 68;
}

// Translates a delay slot. Returns whether it certainly leaves PC alone: a
// native op without a slow path (an integer op, a literal load) cannot
// fault; a call-out or a slow path may raise an exception, which sets PC.
// `pc_deferred`: its branch left PC unstored, counting on an integer slot.
bool translate_slot(Sh4& cpu, Sh4HostCode& hc, uint32_t k, bool sz, bool pc_deferred) {
  const size_t slow_paths = hc.slow_paths.size();
  const bool native = cpu.translate_op(k, sz);
  const bool pc_kept = native && hc.slow_paths.size() == slow_paths;
  if (pc_deferred && !pc_kept) [[unlikely]]
    fatal_error("sh4 translator: a branch of the block at %08X left PC unstored behind a slot that may fault",
                hc.block->start);
  return pc_kept;
}

const void* call_out_of(const Sh4Block& block, uint32_t k) {
  const Sh4CallOut handler = call_out_twin(block.ops[k].handler);
  if (handler == nullptr) [[unlikely]]
    fatal_error("sh4 translator: op %u of the block at %08X has no call-out handler", k, block.start);
  return reinterpret_cast<const void*>(handler);
}

void emit_call_out_of(Sh4HostCode& hc, const Sh4Block& block, uint32_t k) {
  hc.emit_call_out(block.ops + k, call_out_of(block, k));
}

// A trace holds at most this many blocks, this many ops together, and a
// block translated in place at most this many ops: the buffer keeps
// Sh4HostCode::free_margin free for one translation.
constexpr size_t trace_segments = 4;
constexpr uint32_t trace_ops = 96;
constexpr uint32_t trace_block_ops = 32;

// The ops of a block: its main sequence, its end op, and the copies of its
// conditional delayed branches' slots with their end ops.
uint32_t op_count(const Sh4Block& block) {
  uint32_t count = block.length + 1u;
  for (uint32_t i = 0; i < block.length; ++i)
    if (block.ops[i].flags & sh4_cond_delayed) count = std::max(count, i + block.ops[i].m + 2u);
  return count;
}

// The first back edge to the trace's first block in a block of the trace:
// the index behind it (behind its slot for a delayed one), counted among
// the trace's ops from `base`; 0 for none.
uint32_t find_loop_end(const Sh4Block& block, uint32_t base, uint32_t top_start) {
  for (uint32_t i = 0; i < block.length; ++i) {
    const Sh4Op& op = block.ops[i];
    const uint8_t kind = translation_kind(op.handler);
    if (op.imm == top_start && ((kind >= 104 && kind <= 107) || kind == 108))
      return base + ((kind == 104 || kind == 105) ? i + 1 : i + 2);
  }
  return 0;
}

}  // namespace

bool Sh4::translate_op(uint32_t k, bool sz) {
  Sh4HostCode& hc = *host_code;
  const Sh4Op& op = hc.block->ops[k];
  const uint8_t kind = translation_kind(op.handler);
  hc.op_index = k;
  hc.begin_op();
  bool native = false;
  if (kind >= 1 && kind <= 68) {
    native = sh4jit::translate_integer(hc, op, kind);
  } else if (kind == 115) {
    native = sh4jit::translate_fmov(hc, op, sz);
  } else if ((kind >= 69 && kind <= 103) || (kind >= 116 && kind <= 121)) {
    native = translate_memory_op(kind, k, sz);
  } else if (kind >= 122 && kind <= 145) {
    native = sh4jit::translate_fpu(hc, op, kind);
  }
  if (!native) emit_call_out_of(hc, *hc.block, k);
  return native;
}

// The native forms of the unconditional delayed branches, without their slot.
// False: call it out. `store_pc`: BRA, BSR and RTS store their target in
// PC's slot (else the code behind the slot knows it and stores it where it
// leaves).
static bool translate_delayed(Sh4HostCode& hc, const Sh4Block& block, uint32_t i, uint8_t kind,
                              bool store_pc) {
  const Sh4Op& op = block.ops[i];
  if (op.flags & sh4_slot_forbidden) return false;
  const uint32_t link = block.start + 2 * i + 4;
  const X64Mem pc = Sh4HostCode::slot(sh4r::pc);
  hc.op_index = i;
  hc.begin_op();
  switch (kind) {
    case 108:  // BRA
      if (store_pc) hc.emit_store_imm(pc, op.imm);
      return true;
    case 109:  // BSR
      hc.emit_mov_imm(hc.define(sh4r::pr), link);
      hc.pr_known = link;
      if (store_pc) hc.emit_store_imm(pc, op.imm);
      return true;
    case 110:  // RTS
      if (store_pc) hc.emit_store(pc, hc.use(sh4r::pr));
      return true;
    case 111:  // JSR @Rn: Rn is read before PR changes
      hc.emit_store(pc, hc.use(sh4r::r0 + op.n));
      hc.emit_mov_imm(hc.define(sh4r::pr), link);
      return true;
    case 112: {  // JMP @Rn: an odd target goes to the handler, which stops with its fault
      const unsigned target = hc.use(sh4r::r0 + op.n);
      hc.mark_checkpoint();
      hc.emit_test_low_imm(target, 1);
      const uint32_t site = hc.emit_jcc(0x80 | cc_ne);
      hc.emit_store(pc, target);
      hc.add_slow_path(&site, 1);
      return true;
    }
    case 113:  // BRAF Rn
    case 114:  // BSRF Rn
      hc.emit_lea(rax, x64_mem(hc.use(sh4r::r0 + op.n), static_cast<int32_t>(link)));
      hc.emit_store(pc, rax);
      if (kind == 114) hc.emit_mov_imm(hc.define(sh4r::pr), link);
      return true;
    default:
      return false;
  }
}

void Sh4::translate_block(Sh4Block& block) {
  Sh4HostCode& hc = *host_code;
  hc.block = &block;
  hc.top = &block;

  // The FPU modes assumed before each op: FPSCR's now, SZ inverted after
  // each FSCHG; certain up to the first FPSCR load.
  hc.plan_fpu_modes(block, reg[sh4r::fpscr]);

  // A block that branches back to its own start loads the registers its
  // loop uses most (as many as the cache holds) before anything else, and
  // its back edges put them back where the loop began.
  // The registers that count are those of the ops up to the first back
  // edge and its delay slot: the loop's own body.
  // (A loop through later blocks of a trace is found as the learning pass
  // adds them.)
  hc.loop_end = find_loop_end(block, 0, block.start);
  // Every block is translated twice: the first time only to learn which
  // words each op uses, so that the second evicts the word needed last.
  const uint32_t start = hc.used;
  const uint64_t far_calls_before = hc.far_calls;
  const size_t sites_before = hc.link_sites.size();
  hc.looping = false;
  hc.traced = false;
  block.host_offset = start;
  hc.op_words.clear();
  hc.keep_wanted.clear();
  hc.learning = true;
  translate_pass(block);
  hc.learning = false;
  hc.used = start;
  hc.far_calls = far_calls_before;
  hc.link_sites.resize(sites_before);
  if (hc.loop_end != 0) {
    hc.choose_loop_words();
    hc.looping = true;
  }
  hc.traced = hc.segments.size() > 1;
  translate_pass(block);
  hc.keep_fault_sites();
  hc.op_words.clear();
  hc.block = nullptr;
  hc.top = nullptr;
}

const Sh4Block* Sh4::trace_candidate(uint32_t target) const {
  const Sh4HostCode& hc = *host_code;
  if (hc.segments.size() >= trace_segments || target == hc.top->start) return nullptr;
  const Sh4Block& next = block_table[(target >> 1) & 0xFFFF];
  // Only a block in its table slot, translated and matching memory now: the
  // guard makes that slot the current block, as a link does.
  if (next.start != target || next.host_offset == 0 || next.generation != generation || next.code == nullptr)
    return nullptr;
  if (next.length > trace_block_ops || hc.op_base + op_count(*hc.block) + op_count(next) > trace_ops) return nullptr;
  for (const Sh4TraceSegment& segment : hc.segments)
    if (segment.block->start == target) return nullptr;
  // Its ops run under FPU modes planned for the first block only.
  for (uint32_t i = 0; i < next.length; ++i) {
    const uint8_t kind = translation_kind(next.ops[i].handler);
    if (kind >= 115 && kind <= 145) return nullptr;
  }
  return &next;
}

// The guard between two blocks of a trace: the tests and charges of a link
// to `next` (the budget, the idle watch's allowances, the current block),
// with the cache left in its registers; before them, whether the guard is
// armed (its generation imm32 equals the generation: the block behind it was
// found matching memory in this one and its slot has not taken another), and
// for a return, whether PC is the address expected. Every failure goes out
// of line (Sh4TraceGuard), where the cache is written back and
// sh4_trace_host decides.
void Sh4::begin_segment(const Sh4Block& next, bool pc_stored, bool compare_pc, uint32_t exit_site, int pc_in) {
  Sh4HostCode& hc = *host_code;
  constexpr int32_t wide = 0x7FFFFFFF;
  Sh4TraceGuard g{};
  g.target = next.start;
  g.length = next.length;
  g.pc_stored = pc_stored;
  g.pc_from_pr = pc_in >= 0;
  g.exit_site = exit_site;
  g.cache = hc.cache;
  if (compare_pc) {
    if (pc_in >= 0) {
      hc.emit_alu_imm(cmp, static_cast<unsigned>(pc_in), static_cast<int32_t>(next.start));
    } else {
      hc.emit_alu_mem_imm(cmp, Sh4HostCode::slot(sh4r::pc), static_cast<int32_t>(next.start));
    }
    g.fallback_sites[g.site_count++] = hc.emit_jcc(0x80 | cc_ne);
  }
  hc.emit_alu_mem_imm(cmp, Sh4HostCode::field(hc.generation_at), wide);
  Sh4LinkSite site{};
  site.target = next.start;
  site.generation_at = hc.used - 4;
  site.inlined_ops = next.ops;
  std::memcpy(hc.code + site.generation_at, &generation, 4);
  g.fallback_sites[g.site_count++] = hc.emit_jcc(0x80 | cc_ne);
  hc.emit_alu_imm(sub, rbp, static_cast<int32_t>(next.length));
  g.no_budget = hc.emit_jcc(0x80 | cc_l);
  hc.emit_alu_mem_imm(cmp, Sh4HostCode::field(hc.watched_pc_at), static_cast<int32_t>(next.start));
  g.watched = hc.emit_jcc(0x80 | cc_e);
  hc.emit_alu_imm(sub, r12, 1);
  g.no_chain = hc.emit_jcc(0x80 | cc_le);
  g.charged = hc.used;
  // The slot becomes the current block only where a call needs it
  // (Sh4HostCode::traced); while learning, whether this is a trace is not
  // known yet, so the first pass makes it here.
  const uint32_t slot = (next.start >> 1) & 0xFFFF;
  if (!hc.traced) {
    hc.emit_mov_imm64(rax, reinterpret_cast<uint64_t>(block_table.data() + slot));
    hc.emit_store64(Sh4HostCode::field(hc.current_block_at), rax);
  }
  g.body = hc.used;
  g.site = static_cast<uint32_t>(hc.link_sites.size());
  hc.link_sites.push_back(site);
  if (!hc.learning) hc.links_into[slot].push_back(g.site);
  hc.guards.push_back(g);
  hc.op_base += op_count(*hc.block);
  hc.segments.push_back({&next, hc.op_base});
  hc.block = &next;
  hc.call_block = &next;
  hc.forget_reuse();
  if (hc.learning && hc.loop_end == 0) hc.loop_end = find_loop_end(next, hc.op_base, hc.top->start);
}

void Sh4::translate_pass(Sh4Block& block) {
  Sh4HostCode& hc = *host_code;
  hc.slow_paths.clear();
  hc.cold_paths.clear();
  hc.pending_faults.clear();
  hc.exits.clear();
  hc.guards.clear();
  hc.returns.clear();
  hc.segments.assign(1, Sh4TraceSegment{&block, 0});
  hc.block = &block;
  hc.op_base = 0;
  hc.call_block = nullptr;
  hc.cache.clear();
  hc.pr_known = -1;
  hc.pinned = 0;
  hc.t_condition = -1;
  hc.t_condition_end = ~0u;
  hc.forget_reuse();
  if (hc.modes_used && !hc.learning) hc.emit_fpu_entry_check(block);
  if (hc.traced) {
    hc.emit_load64(rax, Sh4HostCode::field(hc.current_block_at));
    hc.emit_store64(Sh4HostCode::field(hc.trace_entry_block_at), rax);
  }
  if (hc.looping) {
    // Every word the loop uses, loaded once; taken as changed, so every
    // way out of the block stores them back.
    hc.begin_op();
    hc.emit_load_zx8(rax, Sh4HostCode::field(hc.exit_request_at));
    hc.emit_store8(Sh4HostCode::field(hc.loop_recheck_at), rax);
    for (unsigned word = 0; word < 64; ++word)
      if (hc.loop_words & (uint64_t{1} << word)) hc.use(word);
    hc.cache.dirty = 0;
    for (uint8_t host : sh4_cache_host)
      if (hc.cache.word_of[host] >= 0) hc.cache.dirty = static_cast<uint16_t>(hc.cache.dirty | 1u << host);
    hc.fpu_preload_loop();
    hc.loop_state = hc.cache;
    hc.emit_align(32);
    hc.loop_body = hc.used;
  }
  hc.loop_called_out = false;
  hc.activity_set = false;
  hc.words_seen = 0;
  hc.fpu_seen = 0;

  // FPSCR.SZ as planned: only the first block's (the others hold no FPU op).
  const auto sz_at = [&](uint32_t i) { return hc.op_base == 0 ? hc.assumed_sz[i] != 0 : false; };
  bool loop_words_taken = false;
  const auto take_loop_words = [&] {
    if (hc.looping || loop_words_taken) return;
    hc.loop_words = hc.words_seen;
    hc.loop_fpu_words = hc.fpu_seen;
    loop_words_taken = true;
  };
  // The trace: the first block, then each block it goes on into.
  for (bool more = true; more;) {
    more = false;
    const Sh4Block& b = *hc.block;
    const uint32_t L = b.length;
    const uint32_t segment = static_cast<uint32_t>(hc.segments.size() - 1);
    // The loop's body ends behind this block's main sequence (a branch back
    // with its slot last, or a conditional one whose slot lies beyond it).
    const auto loop_ends_behind = [&] {
      return hc.loop_end != 0 && hc.loop_end >= hc.op_base + L && hc.loop_end <= hc.op_base + L + 1;
    };
    bool ended = false;
    for (uint32_t i = 0; i < L; ++i) {
      if (hc.loop_end != 0 && hc.op_base + i == hc.loop_end) take_loop_words();
      const Sh4Op& op = b.ops[i];
      const uint8_t kind = translation_kind(op.handler);
      if (op.flags & (sh4_cond_branch | sh4_cond_delayed)) {
        if (kind >= 104 && kind <= 107 && !(op.flags & sh4_slot_forbidden)) {
          hc.op_index = i;
          hc.begin_op();
          const bool when_set = kind == 104 || kind == 106;  // BT, BT/S
          const unsigned t = hc.use(sh4r::t);
          unsigned condition = when_set ? cc_ne : cc_e;
          if (hc.t_condition >= 0 && hc.t_condition_end == hc.used) {
            // The op just before set T from these flags (x86 conditions
            // come in pairs: c ^ 1 is the opposite of c).
            condition = when_set ? unsigned(hc.t_condition) : unsigned(hc.t_condition) ^ 1;
          } else {
            hc.emit_test_low_imm(t, 1);
          }
          if ((kind == 104 || kind == 105) && op.imm == block.start && hc.may_loop() && hc.loop_modes_hold(i)) {
            // A branch back to the trace's start: the loop's step inline,
            // where the branch falls through, and a jump over it for the
            // rest of the block, so that each turn takes one jump back.
            const uint32_t over = hc.emit_jcc(0x80 | (condition ^ 1));
            const Sh4CacheState before = hc.cache;
            hc.fpu_keep_loop_words();
            hc.enter_loop_state();
            emit_loop_step(hc, block, false, static_cast<int32_t>(L - i - 1), false);
            patch_rel32(hc.code, hc.used, over);
            hc.cache = before;
            continue;
          }
          hc.exits.push_back({hc.emit_jcc(0x80 | condition), i, true, hc.loop_called_out, hc.cache, segment});
        } else {
          emit_call_out_of(hc, b, i);
          hc.emit_test64(rax, rax);
          hc.exits.push_back({hc.emit_jcc(0x80 | cc_ne), i, false, hc.loop_called_out, hc.cache, segment});
        }
        continue;  // the not-taken path goes on with op i + 1
      }
      if (op.flags & sh4_delayed) {
        // BRA and BSR set PC to a constant, and an RTS that the trace
        // follows sets it to PR, compared with the expected return address in
        // PR's register; behind an integer slot (one that leaves PR alone,
        // for RTS) PC is stored only where the code leaves.
        const bool forbidden = (op.flags & sh4_slot_forbidden) != 0;
        const bool may_defer = !forbidden && integer_op(b, i + 1);
        // The block a native RTS may carry the trace on into.
        const Sh4Block* return_next =
            kind == 110 && !forbidden && !hc.returns.empty() ? trace_candidate(hc.returns.back()) : nullptr;
        const bool defer_pc =
            may_defer && ((kind == 108 || kind == 109) ||
                          (return_next != nullptr && translation_kind(b.ops[i + 1].handler) != sh4jit::kind_lds_pr));
        const bool native = translate_delayed(hc, b, i, kind, !defer_pc);
        if (!native) emit_call_out_of(hc, b, i);
        // The slot never leaves its block: no test after it.
        const bool pc_kept = translate_slot(*this, hc, i + 1, sz_at(i + 1), defer_pc);
        const bool constant = native && (kind == 108 || kind == 109) && pc_kept;
        const Sh4Op& end = b.ops[i + 2];
        // The trace goes on at a constant target, or after a return (RTS)
        // at the return address of the trace's last call, PC compared.
        const Sh4Block* next = nullptr;
        bool compare_pc = false;
        if (constant) {
          next = trace_candidate(op.imm);
        } else if (return_next != nullptr) {
          next = return_next;
          compare_pc = true;
        }
        if (next != nullptr) {
          if (compare_pc) hc.returns.pop_back();
          if (kind == 109) hc.returns.push_back(b.start + 2 * i + 4);
          if (end.imm != 0) hc.emit_alu_imm(add, rbp, static_cast<int32_t>(end.imm));
          // An exit asked for by an op before the branch was taken behind
          // that op; only the branch's own call-out or its slot's can have
          // asked since.
          uint32_t exit_site = 0;
          if (!(native && pc_kept)) {
            hc.emit_cmp8_mem_imm(Sh4HostCode::field(hc.exit_request_at), 0);
            exit_site = hc.emit_jcc(0x80 | cc_ne);
          }
          const int pc_in = defer_pc && compare_pc ? static_cast<int>(hc.use(sh4r::pr)) : -1;
          // PR still holds what a BSR of this path put there: the return
          // goes where the trace goes on.
          if (compare_pc && hc.pr_known == int64_t{next->start}) compare_pc = false;
          begin_segment(*next, !defer_pc, compare_pc, exit_site, pc_in);
          more = true;
        } else {
          emit_end_branch(hc, end, constant ? int64_t{op.imm} : -1, i + 2, !defer_pc);
        }
        ended = true;
        break;
      }
      if (!translate_op(i, sz_at(i))) hc.emit_leave_on_nonzero();
    }
    if (!ended) {
      const uint32_t next_pc = b.ops[L].imm;
      const Sh4Block* next = trace_candidate(next_pc);
      if (next != nullptr) {
        begin_segment(*next, false, false, 0);
        more = true;
      } else {
        if (loop_ends_behind()) take_loop_words();
        hc.write_back();
        emit_chain(hc, next_pc);
      }
    } else if (!more && loop_ends_behind()) {
      take_loop_words();
    }
  }
  if (hc.loop_end != 0) take_loop_words();

  // The taken paths of the conditional branches, in the order met, each
  // with the cache as the branch left it.
  for (size_t e = 0; e < hc.exits.size(); ++e) {
    const Sh4PendingExit& exit = hc.exits[e];
    const uint32_t index = exit.index;
    const bool exit_native = exit.native;
    hc.block = hc.segments[exit.segment].block;
    hc.op_base = hc.segments[exit.segment].base;
    hc.call_block = exit.segment == 0 ? nullptr : hc.block;
    const Sh4Block& b = *hc.block;
    const Sh4Op& op = b.ops[index];
    patch_rel32(hc.code, hc.used, exit.site);
    hc.cache = exit.cache;
    hc.loop_called_out = exit.called_out;
    hc.activity_set = false;
    hc.forget_reuse();
    const bool delayed = (op.flags & sh4_cond_delayed) != 0;
    if (!delayed) {
      if (exit_native) {
        // (A branch back to a looping trace's start took its loop step
        // inline.) The instructions after the branch do not run.
        hc.write_back();
        hc.emit_alu_imm(add, rbp, static_cast<int32_t>(b.length - index - 1));
        emit_chain(hc, op.imm);
      } else {
        hc.emit_dispatch();  // rax: the next block's code, or 1
      }
      continue;
    }
    // BT/S, BF/S: the out-of-line copy of the slot, with the SZ of the
    // inline slot, then its exec_end_branch; PC, a constant, is stored
    // before a slot that may fault, else where the code leaves.
    const uint32_t copy = index + op.m;
    const bool defer_pc = exit_native && integer_op(b, copy);
    if (exit_native && !defer_pc) hc.emit_store_imm(Sh4HostCode::slot(sh4r::pc), op.imm);
    const bool pc_kept = translate_slot(*this, hc, copy, sz_at(index + 1), defer_pc);
    emit_end_branch(hc, b.ops[copy + 1], exit_native && pc_kept ? int64_t{op.imm} : -1, index + 2, !defer_pc);
  }

  // The trace guards' failures: each failed test gives back what was taken
  // before it; then the cache is written back as the guard found it and
  // sh4_trace_host makes every test of the chain step again. When it finds
  // the same block, its charges are made and the guard armed: the cache is
  // loaded again and the segment's code runs; else its answer is
  // dispatched (another block's code, or leave).
  for (const Sh4TraceGuard& g : hc.guards) {
    patch_rel32(hc.code, hc.used, g.watched);
    hc.emit_dec_mem(Sh4HostCode::field(hc.backoff_left_at));
    const uint32_t no_backoff = hc.emit_jcc(0x80 | cc_l);
    hc.emit_jmp(g.charged);
    patch_rel32(hc.code, hc.used, no_backoff);
    hc.emit_alu_mem_imm(add, Sh4HostCode::field(hc.backoff_left_at), 1);
    const uint32_t to_budget = hc.emit_jmp_forward();
    patch_rel32(hc.code, hc.used, g.no_chain);
    hc.emit_alu_imm(add, r12, 1);
    patch_rel32(hc.code, hc.used, to_budget);
    patch_rel32(hc.code, hc.used, g.no_budget);
    hc.emit_alu_imm(add, rbp, static_cast<int32_t>(g.length));
    for (uint32_t s = 0; s < g.site_count; ++s) patch_rel32(hc.code, hc.used, g.fallback_sites[s]);
    hc.emit_write_back(g.cache);
    if (g.pc_from_pr) {
      hc.emit_load(rax, Sh4HostCode::slot(sh4r::pr));
      hc.emit_store(Sh4HostCode::slot(sh4r::pc), rax);
    } else if (!g.pc_stored) {
      hc.emit_store_imm(Sh4HostCode::slot(sh4r::pc), g.target);
    }
    hc.emit_mov64(rcx, rbx);
    hc.emit_mov_imm(rdx, g.site);
    hc.emit_counters_out();
    hc.emit_call(&sh4_trace_host);
    hc.emit_counters_in();
    hc.emit_alu64_imm(cmp, rax, 2);
    const uint32_t other = hc.emit_jcc(0x80 | cc_ne);
    hc.emit_reload(g.cache);
    hc.emit_jmp(g.body);
    patch_rel32(hc.code, hc.used, other);
    hc.emit_dispatch();
    if (g.exit_site != 0) {
      patch_rel32(hc.code, hc.used, g.exit_site);
      hc.emit_write_back(g.cache);
      hc.emit_jmp(hc.exit_offset);
    }
  }

  for (const auto& cold : hc.cold_paths) cold();
  hc.cold_paths.clear();

  // The slow paths: the cache written back as the jumps left it, the whole
  // instruction through its call-out handler, the cache loaded again as the
  // fast path leaves it, then back behind the fast path.
  for (size_t k = 0; k < hc.slow_paths.size(); ++k) {
    const Sh4SlowPath& path = hc.slow_paths[k];
    for (uint32_t s = 0; s < path.site_count; ++s) patch_rel32(hc.code, hc.used, path.sites[s]);
    hc.emit_write_back(path.at_jump);
    hc.call_block = path.block == &block ? nullptr : path.block;
    hc.emit_call_out_raw(path.block->ops + path.op_index, call_out_of(*path.block, path.op_index));
    if (hc.looping) hc.emit_store8_imm(Sh4HostCode::field(hc.loop_recheck_at), 1);
    if (!(path.block->ops[path.op_index].flags & sh4_in_slot)) hc.emit_leave_on_nonzero();
    // The handler may have changed the page tables or the code stamps: the
    // accesses behind it look their pages up again.
    hc.emit_alu(xor_, rax, rax);
    hc.emit_store64(Sh4HostCode::field(hc.reuse_pages_at), rax);
    hc.emit_store64(Sh4HostCode::field(hc.reuse_pages_at + 8), rax);
    hc.emit_reload(path.at_resume);
    hc.emit_jmp(path.resume);
  }
  hc.block = &block;
  hc.op_base = 0;
  hc.call_block = nullptr;
}

}  // namespace vesk
