// The branch forms, how a branch and its delay slot run inside threaded code,
// and the ops that end a block and pass control straight on to the next
// decoded block (chaining), among them the fused DT/BF counting loop.

#include <algorithm>

#include "sh4/ops_common.h"

namespace vesk {

using namespace sh4ops;

namespace {

inline uint32_t& PC(Sh4& cpu) { return cpu.reg[sh4r::pc]; }

// The instructions of the running block after op i do not run.
inline void give_back_rest(Sh4& cpu, const Sh4Op& op) {
  cpu.budget += static_cast<int32_t>(cpu.current_block->length) - op.index - 1;
}

inline void check_slot(Sh4& cpu, const Sh4Op& op) {
  if (op.flags & sh4_slot_forbidden) [[unlikely]]
    cpu.fail_at_op(op.index, op.flags, "instruction not allowed in a delay slot");
}

inline uint32_t address_of(Sh4& cpu, const Sh4Op& op) { return cpu.current_block->start + 2u * op.index; }

// The call-out form of the chain step: the host address of the next
// translated block, or 1 to go back to the run loop. Threaded code chains
// only into threaded blocks and translated code only into translated ones.
inline uint64_t call_chain(Sh4& cpu) { return cpu.chain_host(); }

}  // namespace

// ---- Chaining ----

void Sh4::chain() {
  const uint32_t pc = reg[sh4r::pc];
  Sh4Block& b = block_table[(pc >> 1) & 0xFFFF];
  if (b.host_offset != 0 || b.start != pc) return;
  if (b.generation != generation) [[unlikely]]
    return revalidate_chain(pc);
  if (budget < static_cast<int32_t>(b.length)) return;
  // The allowances: the run loop sees PC at least every idle_chain_left
  // blocks, and at every visit of the watched PC while the watch is not
  // backing off.
  if (pc == idle_snapshot[sh4r::pc]) {
    if (idle_backoff_left <= 0) return;
    --idle_backoff_left;
  } else {
    if (idle_chain_left <= 1) return;
    --idle_chain_left;
  }
  current_block = &b;
  budget -= b.length;
  return b.ops[0].handler(*this, b.ops);
}

// ---- Conditional branches without delay slot ----

void exec_bf(Sh4& cpu, const Sh4Op* op) {
  if (cpu.reg[sh4r::t] != 0) return op[1].handler(cpu, op + 1);
  PC(cpu) = op->imm;
  give_back_rest(cpu, *op);
  return cpu.chain();
}
uint64_t VESK_SH4_CALLOUT call_bf(Sh4* cpu, const Sh4Op* op) {
  if (cpu->reg[sh4r::t] != 0) return 0;
  PC(*cpu) = op->imm;
  give_back_rest(*cpu, *op);
  return call_chain(*cpu);
}

void exec_bt(Sh4& cpu, const Sh4Op* op) {
  if (cpu.reg[sh4r::t] == 0) return op[1].handler(cpu, op + 1);
  PC(cpu) = op->imm;
  give_back_rest(cpu, *op);
  return cpu.chain();
}
uint64_t VESK_SH4_CALLOUT call_bt(Sh4* cpu, const Sh4Op* op) {
  if (cpu->reg[sh4r::t] == 0) return 0;
  PC(*cpu) = op->imm;
  give_back_rest(*cpu, *op);
  return call_chain(*cpu);
}

// ---- Delayed branches ----
// Threaded: set PC to the target and run the slot op m ops further on; it
// runs with PC already at the target and continues into the exec_end_branch
// behind it. Call-out: the same up to PC, then 1: the translated code runs the
// slot and the block's end itself.

#define VESK_SH4_DELAYED(name, prologue, target)                         \
  void exec_##name(Sh4& cpu, const Sh4Op* op) {                          \
    prologue;                                                            \
    check_slot(cpu, *op);                                                \
    PC(cpu) = (target);                                                  \
    return op[op->m].handler(cpu, op + op->m);                           \
  }                                                                      \
  uint64_t VESK_SH4_CALLOUT call_##name(Sh4* cpu_pointer, const Sh4Op* op) { \
    Sh4& cpu = *cpu_pointer;                                             \
    prologue;                                                            \
    check_slot(cpu, *op);                                                \
    PC(cpu) = (target);                                                  \
    return 1;                                                            \
  }

#define VESK_SH4_LINK cpu.reg[sh4r::pr] = address_of(cpu, *op) + 4

VESK_SH4_DELAYED(bra, (void)0, op->imm)
VESK_SH4_DELAYED(bsr, VESK_SH4_LINK, op->imm)
VESK_SH4_DELAYED(braf, const uint32_t target = address_of(cpu, *op) + 4 + R(cpu, op->n), target)
VESK_SH4_DELAYED(bsrf, const uint32_t target = address_of(cpu, *op) + 4 + R(cpu, op->n); VESK_SH4_LINK, target)
// The odd-address test comes before the slot test.
VESK_SH4_DELAYED(jmp,
                 const uint32_t target = R(cpu, op->n);
                 if (target & 1) [[unlikely]] cpu.fail_at_op(op->index, op->flags, "JMP to an odd address"),
                 target)
// Rm is read before PR changes.
VESK_SH4_DELAYED(jsr, const uint32_t target = R(cpu, op->n); VESK_SH4_LINK, target)
VESK_SH4_DELAYED(rts, (void)0, cpu.reg[sh4r::pr])

#undef VESK_SH4_LINK
#undef VESK_SH4_DELAYED

// BF/S and BT/S: not taken, the slot runs as the next ordinary op (the
// threaded form) or the call-out returns 0.
#define VESK_SH4_COND_DELAYED(name, taken_when)                          \
  void exec_##name(Sh4& cpu, const Sh4Op* op) {                          \
    if (cpu.reg[sh4r::t] != (taken_when)) return op[1].handler(cpu, op + 1); \
    check_slot(cpu, *op);                                                \
    PC(cpu) = op->imm;                                                   \
    return op[op->m].handler(cpu, op + op->m);                           \
  }                                                                      \
  uint64_t VESK_SH4_CALLOUT call_##name(Sh4* cpu, const Sh4Op* op) {     \
    if (cpu->reg[sh4r::t] != (taken_when)) return 0;                     \
    check_slot(*cpu, *op);                                               \
    PC(*cpu) = op->imm;                                                  \
    return 1;                                                            \
  }

VESK_SH4_COND_DELAYED(bf_s, 0u)
VESK_SH4_COND_DELAYED(bt_s, 1u)

#undef VESK_SH4_COND_DELAYED

// RTE: SPC is read first; the SR write with SSR happens before the slot, so
// the slot runs with the new SR and register bank. The return address
// usually lies inside an existing block: resume there.
void exec_rte(Sh4& cpu, const Sh4Op* op) {
  const uint32_t target = cpu.reg[sh4r::spc];
  check_slot(cpu, *op);
  cpu.write_sr(cpu.reg[sh4r::ssr]);
  cpu.resume_inside = 1;
  PC(cpu) = target;
  return op[op->m].handler(cpu, op + op->m);
}
uint64_t VESK_SH4_CALLOUT call_rte(Sh4* cpu, const Sh4Op* op) {
  const uint32_t target = cpu->reg[sh4r::spc];
  check_slot(*cpu, *op);
  cpu->write_sr(cpu->reg[sh4r::ssr]);
  cpu->resume_inside = 1;
  PC(*cpu) = target;
  return 1;
}

// ---- Ops placed by the block builder ----

// Falls off the block's end: chain, whatever the exit request says;
// idle_chain_left bounds how long this goes on.
void exec_end_block(Sh4& cpu, const Sh4Op* op) {
  PC(cpu) = op->imm;
  return cpu.chain();
}
uint64_t VESK_SH4_CALLOUT call_end_block(Sh4* cpu, const Sh4Op* op) {
  PC(*cpu) = op->imm;
  return call_chain(*cpu);
}

// After a taken delayed branch and its slot: give back the instructions that
// did not run, and return to the run loop when an exit was asked for (an
// interrupt may have become acceptable).
void exec_end_branch(Sh4& cpu, const Sh4Op* op) {
  cpu.budget += static_cast<int32_t>(op->imm);
  if (cpu.exit_request) return;
  return cpu.chain();
}
uint64_t VESK_SH4_CALLOUT call_end_branch(Sh4* cpu, const Sh4Op* op) {
  cpu->budget += static_cast<int32_t>(op->imm);
  if (cpu->exit_request) return 1;
  return call_chain(*cpu);
}

// The fused DT/BF loop: the DT just before has decremented Rn and set T. k more
// turns of the two-instruction loop are done at once at two cycles each,
// leaving Rn at least 1 so that the last turn runs for real and sets T: a loop
// of N turns costs 2N cycles however the slices divide it.
namespace {
inline bool fused_loop(Sh4& cpu, const Sh4Op& op) {
  if (cpu.reg[sh4r::t] != 0) return false;
  const int32_t B = cpu.budget;
  const int32_t rest = static_cast<int32_t>(cpu.current_block->length) - op.index - 1;
  const uint32_t A = static_cast<uint32_t>(B + rest);
  const uint32_t N = R(cpu, op.n);
  const uint32_t k = std::min(A / 2, N - 1);
  R(cpu, op.n) = N - k;
  cpu.budget = B - static_cast<int32_t>(2 * k) + rest;
  cpu.stats.cycles_skipped += 2ull * k;
  PC(cpu) = op.imm;
  return true;
}
}  // namespace

void exec_dt_bf(Sh4& cpu, const Sh4Op* op) {
  if (!fused_loop(cpu, *op)) return op[1].handler(cpu, op + 1);
  return cpu.chain();
}
uint64_t VESK_SH4_CALLOUT call_dt_bf(Sh4* cpu, const Sh4Op* op) {
  if (!fused_loop(*cpu, *op)) return 0;
  return call_chain(*cpu);
}

// Stands in for op `index` during a partial run: the block stops here and
// gives back the instructions from here to its end.
void exec_stop_here(Sh4& cpu, const Sh4Op* op) {
  PC(cpu) = op->imm;
  cpu.budget += static_cast<int32_t>(cpu.current_block->length) - op->index;
}
uint64_t VESK_SH4_CALLOUT call_stop_here(Sh4* cpu, const Sh4Op* op) {
  exec_stop_here(*cpu, op);
  return 1;
}

}  // namespace vesk
