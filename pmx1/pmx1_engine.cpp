// The pmx1's slice: 833 ops spent on threads 3, 1 and 0. Threads 3 and 1 run
// by single steps; thread 0 runs decoded blocks of up to 64 ops (68 with a
// control op's four delay slots) as chains of handlers, linked to their most
// recent successors. At the slice end the written pages are reported and
// the PLL clock pays off the command unit's busy time.

#include <cstring>

#include "common/byte_order.h"
#include "common/log.h"
#include "pmx1/pmx1_core.h"
#include "pmx1/pmx1_translate.h"

namespace vesk {

namespace {

constexpr uint32_t slice_budget = 833;
constexpr uint32_t slice_rate = 120000;
constexpr uint64_t pll_reference = 14318180;
// Past this many ops (0x280000 bytes) the decoded blocks are dropped at the
// next build; the pool's reserve holds one more block, so it never moves.
constexpr size_t op_pool_limit = 0x280000 / sizeof(Pmx1Op);
constexpr uint32_t block_ops = 64;

// Matches the decoder's store_run form (h 11, s 12) with fixed low operand bits, in the layout
// repeated_store reads.
bool is_store_run_word(uint32_t w) { return (w >> 24) == 0xBC && (w & 0x21FF) == 0x59; }

// A write of thread 0's own PC: its four delay slots end the block.
bool is_control(const Pmx1Op& op) {
  using Kind = Pmx1Op::Kind;
  // Branch and call always write the PC; the other forms count only when they write class 5
  // register 0, thread 0's PC.
  if (op.is(Kind::branch) || op.is(Kind::call)) return true;
  if (op.is(Kind::alu_to_any) || op.is(Kind::alu_reg_cond) || op.is(Kind::alu_shifted) || op.is(Kind::move)) {
    return op.dclass == 5 && op.dst == 0;
  }
  return false;
}

class Slice {
 public:
  explicit Slice(Pmx1Core& core) : c(core), r(core.regs) {}

  void run() {
    // Threads 3 then 1 go first while recheck_threads is set; once neither can run the flag is
    // cleared, so the loop stops asking until something sets it again, as run does when a busy
    // waiter wakes.
    while (budget > 0) {
      if (c.recheck_threads) {
        int t = can_run(3) ? 3 : can_run(1) ? 1 : -1;
        if (t >= 0) {
          single(static_cast<uint32_t>(t));
          continue;
        }
        c.recheck_threads = false;
      }
      if (!can_run(0)) break;  // the rest of the budget is dropped
      // With delay slots pending, thread 0 single-steps, so blocks are only entered with a zero
      // countdown.
      if (r.branch_countdown[0] != 0 || c.single_steps) {
        single(0);
        continue;
      }
      thread0();
    }
  }

 private:
  Pmx1Core& c;
  Pmx1Registers& r;
  uint32_t budget = slice_budget;
  uint32_t current = 0;  // 1-based block run last, 0 none

  bool can_run(uint32_t t) const {
    // Bit 0 of the thread's implicit register enables it, bit 2 of implicit 361 enables all
    // threads.
    return (r.implicit[t] & 1) && (r.implicit[361] & 4) && r.stopped[t] == 0 && r.waiting[t] == 0;
  }

  void single(uint32_t t) {
    c.step_thread(t);
    budget -= 1;
    r.clock += 1;
  }

  void link_from_current(uint32_t n, uint32_t a) {
    if (current == 0) return;
    Pmx1Block& from = c.blocks[current - 1];
    // The newest exit becomes next and the old next becomes alt: after A exits to B and then to C,
    // A holds next C, alt B.
    from.alt_index = from.next_index;
    from.alt_address = from.next_address;
    from.next_index = n;
    from.next_address = a;
  }

  // A block of no ops: the repeated store when one is under way, else a step.
  void no_block(uint32_t a) {
    current = 0;
    // Only with a run pending and no delay slots outstanding, at an aligned word inside video RAM
    // that is a store_run.
    if (r.run_count[0] != 0 && r.branch_countdown[0] == 0) {
      uint32_t offset = a & 0x3FFFFFF;
      if ((a & 3) == 0 && uint64_t{offset} + 4 <= c.vram.size() &&
          is_store_run_word(load_le32(c.vram.data() + offset))) {
        repeated_store(a);
        return;
      }
    }
    single(0);
  }

  void thread0() {
    uint32_t a = r.pc[0];
    if (current != 0) {
      const Pmx1Block& b = c.blocks[current - 1];
      // Links skip block_index and the word check, but only reach a block with the same start
      // already validated in this generation.
      uint32_t n = b.next_address == a ? b.next_index : b.alt_address == a ? b.alt_index : 0;
      if (n != 0 && n <= c.blocks.size() && c.blocks[n - 1].start == a &&
          c.blocks[n - 1].validated == c.generation) {
        current = n;
        run_block(n);
        return;
      }
    }
    uint32_t offset = a & 0x3FFFFFF;
    if ((a & 3) != 0 || uint64_t{offset} + 4 > c.vram.size()) {
      no_block(a);
      return;
    }
    // block_index has 65536 slots keyed by address bits 2-17; another address can own the slot,
    // hence the start check.
    uint32_t n = c.block_index[(a >> 2) & 0xFFFF];
    if (n != 0 && c.blocks[n - 1].start == a) {
      Pmx1Block& b = c.blocks[n - 1];
      // Words are compared once per generation, and run bumps the generation each slice.
      if (b.validated != c.generation) {
        if (!matches(b)) {
          build(a);
          return;
        }
        b.validated = c.generation;
      }
      // Blocks of no ops stay in the index so a word that cannot start a block is not decoded
      // again.
      if (b.op_count == 0) {
        no_block(a);
        return;
      }
      link_from_current(n, a);
      current = n;
      run_block(n);
      return;
    }
    build(a);
  }

  bool matches(const Pmx1Block& b) const {
    const Pmx1Op* op = &c.op_pool[b.first_op];
    for (uint32_t i = 0; i < b.op_count; ++i) {
      uint32_t offset = op[i].address & 0x3FFFFFF;
      if (load_le32(c.vram.data() + offset) != op[i].word) return false;
    }
    return true;
  }

  void build(uint32_t a) {
    // Past the limit every block, index slot, watched line and translation is dropped, and current
    // too, since it would name a cleared block.
    if (c.op_pool.size() > op_pool_limit) {
      c.blocks.clear();
      c.op_pool.clear();
      std::memset(c.block_index.data(), 0, c.block_index.size() * sizeof(uint32_t));
      std::memset(c.watched_lines.data(), 0, c.watched_lines.size());
      c.drop_translations();
      current = 0;
    }
    Pmx1Block b{};
    b.start = a;
    b.first_op = static_cast<uint32_t>(c.op_pool.size());
    b.control_at = -1;
    b.validated = c.generation;
    uint32_t limit = block_ops;
    uint32_t offset = a & 0x3FFFFFF;
    uint32_t count = 0;
    while (count < limit) {
      uint32_t at = offset + 4 * count;
      if (uint64_t{at} + 4 > c.vram.size()) break;
      Pmx1Op op{};
      op.decode(load_le32(c.vram.data() + at));
      // A block stops before an unhandled op or store_run, which single steps or repeated_store
      // handle.
      if (op.is(Pmx1Op::Kind::unhandled) || op.is(Pmx1Op::Kind::store_run)) break;
      // Event counters and the clock are read by single steps only.
      if (op.is(Pmx1Op::Kind::move) && (op.bank == 10 || op.bank == 11)) break;
      // A control op ends the block after its four delay slots, and a second one ends it before
      // itself; control at 63 gives limit 68, the largest block.
      if (is_control(op)) {
        if (b.control_at >= 0) break;
        b.control_at = static_cast<int32_t>(count);
        limit = count + 5;
      }
      op.address = a + 4 * count;
      c.op_pool.push_back(op);
      ++count;
    }
    Pmx1Op sentinel{};
    sentinel.decode(0xF1000000);
    // The sentinel's end_block handler stops the chain after the last op; its address is the PC
    // after the block.
    sentinel.chained = sentinel.step = &Pmx1Op::end_block;
    sentinel.address = a + 4 * count;
    c.op_pool.push_back(sentinel);
    b.op_count = count;
    if (count != 0) {
      uint32_t last = offset + 4 * (count - 1);
      for (uint32_t line = offset >> 6; line <= last >> 6; ++line) c.watched_lines[line] = 1;
    }
    c.blocks.push_back(b);
    uint32_t n = static_cast<uint32_t>(c.blocks.size());
    // The slot now names the newest block; a block it replaced can still be reached by links.
    c.block_index[(a >> 2) & 0xFFFF] = n;
    if (count == 0) {
      no_block(a);
      return;
    }
    link_from_current(n, a);
    current = n;
    run_block(n);
  }

  void run_block(uint32_t n) {
    const Pmx1Block& b = c.blocks[n - 1];
    uint32_t count = b.op_count;
    Pmx1Op* first = &c.op_pool[b.first_op];
    c.chain_break = false;
    // Too little budget for the whole chain: the step handlers run one at a time, as single steps
    // would, until a stop, a wait or chain_break.
    if (budget < count) {
      uint32_t ran = 0;
      for (uint32_t i = 0; i < budget; ++i) {
        const Pmx1Op& op = first[i];
        // The PC is set past the op before it runs, so an op that writes the PC overrides it; a
        // waiting op puts it back to run again.
        r.pc[0] = op.address + 4;
        uint32_t countdown = r.branch_countdown[0];
        uint32_t result = op.step(&c, &op, 0);
        r.clock += 1;
        ++ran;
        if (result == pmx1_stop) {
          c.stop_thread(0, op.address, op.word, "this instruction is not emulated yet");
          break;
        }
        if (result == pmx1_wait) {
          r.pc[0] = op.address;
          r.waiting[0] = 1;
          break;
        }
        // A countdown the op itself started is not decremented by it: only the value read before
        // the op counts.
        if (countdown != 0 && r.stopped[0] == 0) {
          r.branch_countdown[0] -= 1;
          if (r.branch_countdown[0] == 0) r.pc[0] = r.branch_target[0];
        }
        if (c.chain_break) break;
      }
      budget -= ran;
      return;
    }
    if (c.translating) {
      run_translated(n);
      return;
    }
    // The first handler runs the whole chain; pmx1_go_on means it reached the sentinel, so all
    // count ops ran.
    uint32_t result = first->chained(&c, first, 0);
    if (result == pmx1_go_on) {
      r.clock += count;
      r.pc[0] = b.start + 4 * count;
      if (r.branch_countdown[0] != 0) {
        // The chain does not count delay slots, so the count - 1 - control_at ops after the
        // control op are taken here: countdown 4 at position 10 of 15 ops gives 4 + 10 + 1 - 15 =
        // 0, and the PC becomes the target.
        r.branch_countdown[0] = r.branch_countdown[0] + static_cast<uint32_t>(b.control_at) + 1 - count;
        if (r.branch_countdown[0] == 0) r.pc[0] = r.branch_target[0];
      }
      budget -= count;
      return;
    }
    // last_op is the op that left the chain; its index gives the ops run.
    uint32_t k = static_cast<uint32_t>(c.last_op - first);
    budget -= c.finish_block(b.first_op, b.control_at, k, result);
  }

  // The block's host code, made first when it has none; it runs on into
  // the code of its successors while the budget lasts.
  void run_translated(uint32_t n) {
    if (c.blocks[n - 1].code_offset == 0) c.translate_block(n);
    c.chain_break = false;
    c.exit_block = c.exit_op = c.exit_kind = c.exit_changed = 0;
    // Cleared so that exit_block 0 means the host code used its ops with nothing to settle.
    uint32_t ran = c.run_translation(c.blocks[n - 1].code_offset, budget);
    r.clock += ran;
    current = c.exit_block;
    if (c.exit_block == 0) {
      budget -= ran;
      return;
    }
    const Pmx1Block& e = c.blocks[c.exit_block - 1];
    uint32_t j = c.exit_op;
    if (c.exit_changed != 0) {
      // A word of the block no longer matched video RAM before op j: the
      // ops before it count, and the new words are decoded again.
      r.clock += j;
      if (r.branch_countdown[0] != 0)
        r.branch_countdown[0] = r.branch_countdown[0] + 1 - j + static_cast<uint32_t>(e.control_at);
      // A new generation makes every block compare its words again before use.
      c.generation += 1;
      r.pc[0] = e.start + 4 * j;
      c.drop_translations();
      current = 0;
      budget -= ran + j;
      return;
    }
    budget -= ran + c.finish_block(e.first_op, e.control_at, j, c.exit_kind);
  }

  void repeated_store(uint32_t a) {
    uint32_t w = load_le32(c.vram.data() + (a & 0x3FFFFFF));
    c.chain_break = false;
    current = 0;
    // The value comes from bank 1 (bits 19-23); base (bits 14-17) and index (bits 9-12) come from
    // bank 3 when bit 18 is set, else bank 2.
    uint32_t value = r.bank[1][(w >> 19) & 31];
    uint32_t* regs = r.bank[(w & 0x40000) ? 3 : 2];
    uint32_t& base = regs[(w >> 14) & 15];
    uint32_t index_reg = (w >> 9) & 15;
    uint32_t j = 0;
    // Each store adds the index to the base first; the loop ends on a refused write, on the last
    // run (the PC moves past the op), on chain_break or when the budget is spent, leaving
    // run_count for the next pass.
    while (true) {
      ++j;
      base += regs[index_reg];
      r.clock += 1;
      if (!c.write_word(base, value)) {
        c.stop_thread(0, r.pc[0], w, "this instruction is not emulated yet");
        break;
      }
      r.run_count[0] -= 1;
      if (r.run_count[0] == 0) {
        r.pc[0] += 4;
        break;
      }
      if (c.chain_break || j == budget) break;
    }
    budget -= j;
  }
};

}  // namespace

// Ops 0 to op_index count. A stop or wait adds one more to the countdown than a normal exit:
// control at 10, countdown 4 and a normal exit at 12 leave 2, a wait at 12 leaves 3.
uint32_t Pmx1Core::finish_block(uint32_t first_op, int32_t control_at, uint32_t op_index, uint32_t kind) {
  regs.clock += op_index + 1;
  const Pmx1Op& op = op_pool[first_op + op_index];
  uint32_t d = regs.branch_countdown[0];
  uint32_t h = static_cast<uint32_t>(control_at);
  if (kind == pmx1_stop) {
    if (d != 0) regs.branch_countdown[0] = d + h + 1 - op_index;
    stop_thread(0, op.address, op.word, "this instruction is not emulated yet");
  } else if (kind == pmx1_wait) {
    if (d != 0) regs.branch_countdown[0] = d + h + 1 - op_index;
    regs.waiting[0] = 1;
    regs.pc[0] = op.address;
  } else if (d != 0 && regs.stopped[0] == 0) {
    regs.branch_countdown[0] = d + h - op_index;
    if (regs.branch_countdown[0] == 0) regs.pc[0] = regs.branch_target[0];
  }
  return op_index + 1;
}

const void* Pmx1Core::find_translation() const {
  if (translator == nullptr) return nullptr;
  uint32_t a = regs.pc[0];
  if ((a & 3) != 0 || uint64_t{a & 0x3FFFFFF} + 4 > vram.size()) return nullptr;
  uint32_t n = block_index[(a >> 2) & 0xFFFF];
  if (n == 0) return nullptr;
  const Pmx1Block& b = blocks[n - 1];
  if (b.start != a || b.code_offset == 0) return nullptr;
  return translator->emitter.code + b.code_offset;
}

void Pmx1Core::drop_translations() {
  if (translator == nullptr) return;
  // Every block loses its host code and is translated again when next run.
  translator->emit_dispatcher();
  pending_links.clear();
  for (Pmx1Block& b : blocks) b.code_offset = 0;
}

void Pmx1Core::report_written() {
  for (uint32_t page : dirty_pages) {
    // Clearing page_queued lets the page be queued again; page << 12 is its byte offset.
    page_queued[page] = 0;
    written(page << 12, 4096);
  }
  dirty_pages.clear();
}

void Pmx1Core::run() {
  if (regs.pending_irq != 0) {
    regs.implicit[332] |= regs.pending_irq & 0xFFFF;
    update_interrupt();
    regs.pending_irq = 0;
  }
  generation += 1;
  Slice(*this).run();
  report_written();

  // Cycles per slice are (m + 1) * reference / (p * (n + 1) * 120000), kept as quotient and
  // remainder until the PLL word changes; n 0, m 6 and p 1 give 835, rest 27260.
  if (regs.pll != pll_cached || pll_rate != slice_rate) {
    static constexpr uint32_t p_table[8] = {1, 2, 2, 4, 2, 4, 4, 8};
    pll_cached = regs.pll;
    pll_rate = slice_rate;
    uint64_t n = regs.pll & 0x1F, m = (regs.pll >> 5) & 0x7F, p = p_table[(regs.pll >> 12) & 7];
    uint64_t divisor = p * (n + 1) * slice_rate;
    uint64_t x = (m + 1) * pll_reference;
    pll_divisor = static_cast<uint32_t>(divisor);
    pll_rest = static_cast<uint32_t>(x % divisor);
    pll_per_slice = static_cast<uint32_t>(x / divisor);
  }
  uint32_t cycles = pll_per_slice;
  // The remainder builds up across slices, and each time it reaches the divisor one extra cycle is
  // paid.
  uint64_t f = uint64_t{regs.pll_fraction} + pll_rest;
  if (f >= pll_divisor) {
    f -= pll_divisor;
    cycles += 1;
  }
  regs.pll_fraction = static_cast<uint32_t>(f);
  // The slice's cycles pay off busy time; whatever is left over is recorded as idle.
  if (regs.busy < cycles) {
    regs.idle_cycles = cycles - regs.busy;
    regs.busy = 0;
  } else {
    regs.idle_cycles = 0;
    regs.busy -= cycles;
  }
  // busy_waiter is a 1-based thread number; waking clears that thread's waiting flag and makes the
  // slice check threads 3 and 1 again.
  if (regs.busy == 0 && regs.busy_waiter != 0) {
    // A waiter number past the four threads (a broken saved state) wakes no one.
    if (regs.busy_waiter <= 4) regs.waiting[regs.busy_waiter - 1] = 0;
    regs.busy_waiter = 0;
    recheck_threads = true;
  }
}

}  // namespace vesk
