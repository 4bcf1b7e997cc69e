// The op handlers: one function per group and condition, generated from one
// body per group, so that no handler tests a condition code at run time. A
// chained handler ends in a tail call of the next op's chained handler; the
// sentinel after a block's last op ends the chain.

#include <array>
#include <utility>

#include "pmx1/pmx1_bodies.h"
#include "pmx1/pmx1_core.h"
#include "pmx1/pmx1_op.h"

namespace vesk {

namespace {

using Body = uint32_t (*)(Pmx1Core&, const Pmx1Op&, uint32_t);

// Wraps a body as a one-op handler. Any result other than go on (stop, wait or break) records this
// op in last_op, so the caller can tell which op ended the run.
template <Body body>
uint32_t VESK_MS_ABI step_of(Pmx1Core* core, const Pmx1Op* op, uint32_t thread) {
  uint32_t result = body(*core, *op, thread);
  if (result != pmx1_go_on) core->last_op = op;
  return result;
}

// The chained form of the same body. It assumes that a block's ops lie next to each other in one
// array and that the block ends in a sentinel whose chained slot is end_block. The whole chain
// returns the first result other than go on that any op gives, and last_op names that op.
template <Body body>
uint32_t VESK_MS_ABI chained_of(Pmx1Core* core, const Pmx1Op* op, uint32_t thread) {
  uint32_t result = body(*core, *op, thread);
  if (result != pmx1_go_on) {
    core->last_op = op;
    return result;
  }
  // A tail call into the next op's own handler. The block runs without going back to the engine
  // between ops.
  return op[1].chained(core, op + 1, thread);
}

// NZCV is at most 15, so it indexes one bit of the 16-bit mask. For EQ (0xF0F0) with nzcv 4, bit 4
// is set and the condition holds. Cond 0 compiles to no test at all.
template <unsigned Cond>
bool holds(const Pmx1Core& core, uint32_t thread) {
  if constexpr (Cond == 0) {
    return true;
  } else {
    // Codes that do not exist have an empty mask: never true.
    return (pmx1_condition_mask(Cond) >> (core.regs.nzcv[thread] & 15)) & 1;
  }
}

// The store address register of a dst field: bank 3 for 0-15, bank 4 above.
uint32_t store_address(Pmx1Core& core, uint32_t dst) {
  // A dst of 20 selects bank 4, register 4.
  return dst < 16 ? pmx1_reg(core, 3, dst) : pmx1_reg(core, 4, dst & 15);
}

// For r = 0x80000000 the result is 8 (N only); for r = 0 it is 4 (Z only).
uint32_t nz(uint32_t r) { return (r >> 31) * pmx1_n | (r == 0 ? pmx1_z : 0); }

// Flags of a - b: C set when there is no borrow.
uint32_t sub_flags(uint32_t a, uint32_t b) {
  // V is set when a and b differ in sign and r's sign differs from a's. For a = 1, b = 2: r =
  // 0xFFFFFFFF, N is set, C is clear because of the borrow, V is clear, so the flags are 8.
  uint32_t r = a - b;
  return nz(r) | (a >= b ? pmx1_c : 0) | (((a ^ b) & (a ^ r)) >> 31) * pmx1_v;
}

// Logical ops and test set N and Z from the result and keep the thread's old C and V.
uint32_t test_flags(uint32_t r, uint32_t old) { return nz(r) | (old & (pmx1_c | pmx1_v)); }

// Alu follows the op's alu field: 0 add, 1 sub, 2 and, 3 or, 4 xor, 5 shl, 6 shr. Shift counts
// wrap to 0-31.
template <unsigned Alu>
uint32_t alu_result(uint32_t a, uint32_t b) {
  if constexpr (Alu == 0) return a + b;
  if constexpr (Alu == 1) return a - b;
  if constexpr (Alu == 2) return a & b;
  if constexpr (Alu == 3) return a | b;
  if constexpr (Alu == 4) return a ^ b;
  if constexpr (Alu == 5) return a << (b & 31);
  if constexpr (Alu == 6) return a >> (b & 31);
}

template <unsigned Alu>
uint32_t alu_flags(uint32_t a, uint32_t b, uint32_t r, uint32_t old) {
  if constexpr (Alu == 0) {
    // The carry out of bit 31 comes from a 64-bit sum. For a = 0xFFFFFFFF, b = 1: r = 0, C is set,
    // V is clear, so the flags are 6.
    uint32_t carry = (uint64_t{a} + b) >> 32;
    return nz(r) | (carry ? pmx1_c : 0) | ((~(a ^ b) & (a ^ r)) >> 31) * pmx1_v;
  } else if constexpr (Alu == 1) {
    return sub_flags(a, b);
  } else if constexpr (Alu <= 4) {
    return test_flags(r, old);
  } else {
    return nz(r);  // shifts clear C and V
  }
}

// ALU table entries: D = S op X, X the second register or the immediate.
template <unsigned Alu, bool Flags, bool Immediate>
uint32_t alu_body(Pmx1Core& core, const Pmx1Op& op, uint32_t thread) {
  // Reads and the write use the single bank op.bank.
  uint32_t a = pmx1_reg(core, op.bank, op.src);
  uint32_t x = Immediate ? static_cast<uint32_t>(op.imm) : pmx1_reg(core, op.bank, op.src2);
  // A register shift by more than 31 is not emulated.
  if constexpr (Alu >= 5 && !Immediate) {
    if (x > 31) return pmx1_stop;
  }
  uint32_t r = alu_result<Alu>(a, x);
  pmx1_reg(core, op.bank, op.dst) = r;
  if constexpr (Flags)
    core.regs.nzcv[thread] = alu_flags<Alu>(a, x & (Alu >= 5 ? 31 : ~0u), r, core.regs.nzcv[thread]);
  return pmx1_go_on;
}

template <unsigned Alu>
uint32_t to_any_body(Pmx1Core& core, const Pmx1Op& op, uint32_t thread) {
  // The table holds only add, sub and and for this form. A refused write_destination stops the op.
  uint32_t v = alu_result<Alu>(pmx1_reg(core, op.bank, op.src), static_cast<uint32_t>(op.imm));
  return core.write_destination(thread, op.dclass, op.dst, v) ? pmx1_go_on : pmx1_stop;
}

// FIFO moves pop even when the condition is false; an empty FIFO stops the
// thread either way.
template <unsigned Group, unsigned Cond>
uint32_t fifo_move(Pmx1Core& core, const Pmx1Op& op, uint32_t thread) {
  // The empty check comes first, so nothing is popped from an empty FIFO.
  if (core.regs.fifo_count[thread] == 0) return pmx1_stop;
  uint32_t v = core.pop_fifo(thread);
  if (!holds<Cond>(core, thread)) return pmx1_go_on;
  if constexpr (Group == pmx1_group::move_fifo_to_bank) {
    pmx1_reg(core, op.dclass, op.dst) = v;
    return pmx1_go_on;
  } else if constexpr (Group == pmx1_group::move_fifo_to_store) {
    // The PC is moved past this op before the store, so it already points at the next op whatever
    // the store leads to.
    core.regs.pc[thread] = op.address + 4;
    if (!core.write_word(store_address(core, op.dst), v)) return pmx1_stop;
    return pmx1_after_store(core);
  } else {
    return core.write_destination(thread, op.dclass, op.dst, v) ? pmx1_go_on : pmx1_stop;
  }
}

// One instantiation per group and condition. Each branch is chosen at compile time, so a handler
// holds only its own group's code.
template <unsigned Group, unsigned Cond>
uint32_t group_body(Pmx1Core& core, const Pmx1Op& op, uint32_t thread) {
  namespace g = pmx1_group;
  if constexpr (Group >= g::move_fifo_to_bank && Group <= g::move_fifo_to_special) {
    return fifo_move<Group, Cond>(core, op, thread);
  } else if constexpr (Group == g::call) {
    // Only the thread the call names may take it.
    if (thread != op.dst) return pmx1_stop;
    if (!holds<Cond>(core, thread)) return pmx1_go_on;
    // Threads 1-3 jump at once and swap link and return address. For link 0x100 and an op at
    // 0x200, the PC becomes 0x104 and link becomes 0x200.
    uint32_t& link = pmx1_reg(core, op.bank, op.src);
    if (thread != 0) {
      core.regs.pc[thread] = link + 4;
      link = op.address;
      return pmx1_go_on;
    }
    // A second branch or call while thread 0's countdown is still running is not emulated.
    if (core.regs.branch_countdown[0] != 0) return pmx1_stop;
    core.regs.branch_target[0] = link + 4;
    core.regs.branch_countdown[0] = 4;
    // Thread 0 returns after the four delay slots.
    link = op.address + 16;
    return pmx1_go_on;
  } else {
    if (!holds<Cond>(core, thread)) return pmx1_go_on;
    if constexpr (Group == g::move_bank_to_bank) {
      pmx1_reg(core, op.dclass, op.dst) = pmx1_reg(core, op.bank, op.src);
      return pmx1_go_on;
    } else if constexpr (Group == g::move_bank_to_store) {
      core.regs.pc[thread] = op.address + 4;
      if (!core.write_word(store_address(core, op.dst), pmx1_reg(core, op.bank, op.src))) return pmx1_stop;
      return pmx1_after_store(core);
    } else if constexpr (Group == g::move_bank_to_special) {
      return core.write_destination(thread, op.dclass, op.dst, pmx1_reg(core, op.bank, op.src)) ? pmx1_go_on
                                                                                           : pmx1_stop;
    } else if constexpr (Group >= g::move_special_to_bank && Group <= g::move_special_to_special) {
      core.regs.pc[thread] = op.address + 4;
      uint32_t result = core.read_special(thread, op);
      return result != pmx1_go_on ? result : pmx1_after_store(core);
    } else if constexpr (Group == g::implicit) {
      core.regs.pc[thread] = op.address + 4;
      core.access_implicit(thread, pmx1_reg(core, op.bank, op.src), op.address);
      return pmx1_after_store(core);
    } else if constexpr (Group == g::swap) {
      uint32_t& a = pmx1_reg(core, op.bank, op.src);
      uint32_t& b = pmx1_reg(core, op.dclass, op.dst);
      std::swap(a, b);
      return pmx1_go_on;
    } else if constexpr (Group == g::branch) {
      // For an op at 0x100 with imm 0x40, the target is 0x140, and threads 1-3 get the PC 0x130.
      uint32_t target = op.address + static_cast<uint32_t>(op.imm);
      // Threads 1-3 have no delay slots; thread 0 runs four more ops.
      if (thread != 0) {
        core.regs.pc[thread] = target - 16;
        return pmx1_go_on;
      }
      // As for call, a branch inside thread 0's pending delay slots stops.
      if (core.regs.branch_countdown[0] != 0) return pmx1_stop;
      core.regs.branch_target[0] = target;
      core.regs.branch_countdown[0] = 4;
      return pmx1_go_on;
    } else if constexpr (Group == g::compare) {
      // A full subtraction against the immediate; all four flags are replaced.
      core.regs.nzcv[thread] = sub_flags(pmx1_reg(core, op.bank, op.src), static_cast<uint32_t>(op.imm));
      return pmx1_go_on;
    } else if constexpr (Group == g::test) {
      uint32_t r = pmx1_reg(core, op.bank, op.src) & static_cast<uint32_t>(op.imm);
      core.regs.nzcv[thread] = test_flags(r, core.regs.nzcv[thread]);
      return pmx1_go_on;
    } else if constexpr (Group == g::shl || Group == g::shr) {
      uint32_t a = pmx1_reg(core, op.bank, op.src);
      // Only the low five bits of imm count, so a shift of 33 acts as a shift of 1.
      uint32_t v = Group == g::shl ? a << (op.imm & 31) : a >> (op.imm & 31);
      return core.write_destination(thread, op.dclass, op.dst, v) ? pmx1_go_on : pmx1_stop;
    } else if constexpr (Group >= g::alu_reg_cond && Group < g::alu_imm_cond) {
      uint32_t v =
          alu_result<Group - g::alu_reg_cond>(pmx1_reg(core, op.bank, op.src), pmx1_reg(core, op.bank, op.src2));
      return core.write_destination(thread, op.dclass, op.dst, v) ? pmx1_go_on : pmx1_stop;
    } else {
      static_assert(Group >= g::alu_imm_cond && Group < g::count);
      // Groups 22-26 map to alu 0-4 with the immediate. These write a bank register directly and
      // never touch the flags.
      pmx1_reg(core, op.bank, op.dst) =
          alu_result<Group - g::alu_imm_cond>(pmx1_reg(core, op.bank, op.src), static_cast<uint32_t>(op.imm));
      return pmx1_go_on;
    }
  }
}

// The fixed pairs' bodies without a video-RAM side.
uint32_t nop_body(Pmx1Core&, const Pmx1Op&, uint32_t) { return pmx1_go_on; }

// Load and move ignore thread and condition and leave the flags alone.
uint32_t load_imm_body(Pmx1Core& core, const Pmx1Op& op, uint32_t) {
  pmx1_reg(core, op.bank, op.dst) = static_cast<uint32_t>(op.imm);
  return pmx1_go_on;
}

uint32_t move_reg_body(Pmx1Core& core, const Pmx1Op& op, uint32_t) {
  // The source is src2, within the same bank as dst.
  pmx1_reg(core, op.bank, op.dst) = pmx1_reg(core, op.bank, op.src2);
  return pmx1_go_on;
}

template <bool Register>
uint32_t compare_body(Pmx1Core& core, const Pmx1Op& op, uint32_t thread) {
  uint32_t a = pmx1_reg(core, op.bank, op.src);
  uint32_t b = Register ? pmx1_reg(core, op.bank, op.src2) : static_cast<uint32_t>(op.imm);
  uint32_t& f = core.regs.nzcv[thread];
  // An alu of 2 makes this a test: AND, with C and V kept. Any other value does a full compare.
  f = op.alu == 2 ? test_flags(a & b, f) : sub_flags(a, b);
  return pmx1_go_on;
}

// Maps table index E to its handler pair. E = 37 gives group 2 with condition 5; that code has an
// empty mask, so the op never acts. E = 445 gives i = 9: and with flags, register form. Entries
// 435, 450, 451 and the others outside the ranges get unhandled.
template <size_t E>
constexpr Pmx1HandlerPair entry_pair() {
  if constexpr (E < pmx1_group::count * 16) {
    return {&chained_of<&group_body<E / 16, E % 16>>, &step_of<&group_body<E / 16, E % 16>>};
  } else if constexpr (E >= pmx1_alu_to_any_entry && E < pmx1_alu_to_any_entry + 3) {
    constexpr unsigned alu = E - pmx1_alu_to_any_entry;
    return {&chained_of<&to_any_body<alu>>, &step_of<&to_any_body<alu>>};
  } else if constexpr (E >= pmx1_alu_reg_entry && E < pmx1_alu_reg_entry + 14) {
    constexpr unsigned i = E - pmx1_alu_reg_entry;
    return {&chained_of<&alu_body<i % 7, (i >= 7), false>>, &step_of<&alu_body<i % 7, (i >= 7), false>>};
  } else if constexpr (E >= pmx1_alu_imm_entry && E < pmx1_alu_imm_entry + 14) {
    constexpr unsigned i = E - pmx1_alu_imm_entry;
    return {&chained_of<&alu_body<i % 7, (i >= 7), true>>, &step_of<&alu_body<i % 7, (i >= 7), true>>};
  } else {
    return {&Pmx1Op::unhandled, &Pmx1Op::unhandled};  // the empty entries
  }
}

template <size_t... E>
constexpr std::array<Pmx1Handler, sizeof...(E)> chained_table(std::index_sequence<E...>) {
  // Both tables come from the same entry_pair<E>, so slot E of one is always the twin of slot E of
  // the other.
  return {entry_pair<E>().chained...};
}

template <size_t... E>
constexpr std::array<Pmx1Handler, sizeof...(E)> step_table(std::index_sequence<E...>) {
  return {entry_pair<E>().step...};
}

}  // namespace

// 27 groups x 16 conditions end at 432, where the alu_to_any entries start.
static_assert(pmx1_group::count * 16 == pmx1_alu_to_any_entry);

const std::array<Pmx1Handler, pmx1_table_size> pmx1_chained_ops =
    chained_table(std::make_index_sequence<pmx1_table_size>());
const std::array<Pmx1Handler, pmx1_table_size> pmx1_step_ops =
    step_table(std::make_index_sequence<pmx1_table_size>());

// Used in both slots, so a chain reaching an unhandled op ends there with stop.
uint32_t VESK_MS_ABI Pmx1Op::unhandled(Pmx1Core* core, const Pmx1Op* op, uint32_t) {
  core->last_op = op;
  return pmx1_stop;
}

// Returns go on without calling further, so the chain unwinds with go on as its result.
uint32_t VESK_MS_ABI Pmx1Op::end_block(Pmx1Core*, const Pmx1Op*, uint32_t) { return pmx1_go_on; }

// Kinds not listed here get unhandled in both slots.
Pmx1HandlerPair pmx1_fixed_handlers(Pmx1Op::Kind kind) {
  using Kind = Pmx1Op::Kind;
  switch (kind) {
    case Kind::nop:
      return {&chained_of<&nop_body>, &step_of<&nop_body>};
    case Kind::load_imm:
      return {&chained_of<&load_imm_body>, &step_of<&load_imm_body>};
    case Kind::move_reg:
      return {&chained_of<&move_reg_body>, &step_of<&move_reg_body>};
    case Kind::compare_imm:
      return {&chained_of<&compare_body<false>>, &step_of<&compare_body<false>>};
    case Kind::compare_reg:
      return {&chained_of<&compare_body<true>>, &step_of<&compare_body<true>>};
    case Kind::ta:
      return {&chained_of<&pmx1_ta>, &step_of<&pmx1_ta>};
    case Kind::store_offset:
      return {&chained_of<&pmx1_store_offset>, &step_of<&pmx1_store_offset>};
    case Kind::store_indexed:
      return {&chained_of<&pmx1_store_indexed>, &step_of<&pmx1_store_indexed>};
    // Blocks end before a repeated store, so it never chains.
    case Kind::store_run:
      // The run body may set the PC back to this op to repeat it. Returning instead of running the
      // next op lets the engine fetch from that PC.
      return {&step_of<&pmx1_store_run>, &step_of<&pmx1_store_run>};
    case Kind::ta_control:
      return {&chained_of<&pmx1_ta_control>, &step_of<&pmx1_ta_control>};
    case Kind::fifo_command:
      return {&chained_of<&pmx1_fifo_command>, &step_of<&pmx1_fifo_command>};
    default:
      return {&Pmx1Op::unhandled, &Pmx1Op::unhandled};
  }
}

}  // namespace vesk
