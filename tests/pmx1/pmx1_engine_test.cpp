#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pmx1/pmx1_core.h"
#include "pmx1_encoder.h"
#include "pmx1_fixture.h"

namespace vesk {
namespace {

using test::LogLines;
using test::Pmx1Rig;
using namespace test::pmx1;

constexpr uint32_t slice_ops = 833;

void enable(Pmx1Rig& rig, uint32_t thread) { rig.core.regs.implicit[thread] |= 1; }

// n copies of one word.
void fill(Pmx1Rig& rig, uint32_t address, uint32_t count, uint32_t word) {
  for (uint32_t i = 0; i < count; ++i) rig.put(address + 4 * i, {word});
}

// Cycles of k slices at PLL setting `pll`, worked out in one piece.
uint64_t cycles_after(uint64_t k, uint32_t pll) {
  static constexpr uint64_t p_table[8] = {1, 2, 2, 4, 2, 4, 4, 8};
  uint64_t n = pll & 0x1F, m = (pll >> 5) & 0x7F, p = p_table[(pll >> 12) & 7];
  return k * 14318180 * (m + 1) / (120000 * p * (n + 1));
}

TEST(Pmx1Engine, ASliceWithNothingToRunStillReportsPagesAndCountsTheClock) {
  Pmx1Rig rig;
  ASSERT_TRUE(rig.core.regs.stopped[0]);
  ASSERT_TRUE(rig.core.write_word(0x5004, 1));
  ASSERT_TRUE(rig.core.write_word(0x2000, 2));
  ASSERT_TRUE(rig.core.write_word(0x5008, 3));
  rig.core.regs.busy = 100;
  rig.core.run();
  EXPECT_EQ(rig.core.regs.clock, 0u);
  using Pages = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(rig.written, (Pages{{0x5000, 4096}, {0x2000, 4096}}));
  EXPECT_TRUE(rig.core.dirty_pages.empty());
  EXPECT_EQ(rig.core.page_queued[5], 0);
  EXPECT_EQ(rig.core.regs.busy, 0u);
  EXPECT_EQ(rig.core.regs.idle_cycles, cycles_after(1, 0x21) - 100);
  EXPECT_FALSE(rig.core.recheck_threads);
  // A page written again after its report is reported again.
  rig.written.clear();
  ASSERT_TRUE(rig.core.write_word(0x5000, 4));
  rig.core.run();
  EXPECT_EQ(rig.written, (Pages{{0x5000, 4096}}));
}

// Threads 3 and 1 count in their own bank-1 register in a two-op loop;
// thread 0 counts in register 0 in a loop of an add, a branch and four
// delay slots.
struct Scheduling {
  const char* name;
  bool thread3, thread1;
  uint32_t thread3_ops;  // thread 3 stops after this many ops, 0 never
  uint32_t adds3, adds1, adds0;
};

TEST(Pmx1Engine, ThreadsThreeThenOneThenZeroShareTheBudget) {
  const Scheduling cases[] = {
      {"all three: thread 3 takes the slice", true, true, 0, 417, 0, 0},
      {"thread 3 disabled: thread 1 takes it", false, true, 0, 0, 417, 0},
      {"thread 3 stops after 10 ops, thread 1 takes the rest", true, true, 10, 9, 412, 0},
      {"thread 0 alone: 138 blocks and five single steps", false, false, 0, 0, 0, 139},
  };
  for (const Scheduling& c : cases) {
    SCOPED_TRACE(c.name);
    Pmx1Rig rig;
    LogLines log;
    if (c.thread3_ops != 0) {
      fill(rig, 0x3000, c.thread3_ops - 1, alu_imm(add, 1, 3, 1));
      rig.put(0x3000 + 4 * (c.thread3_ops - 1), {undefined_word()});
    } else {
      rig.put(0x3000, {alu_imm(add, 1, 3, 1), branch(always, -1)});
    }
    rig.put(0x2000, {alu_imm(add, 1, 1, 1), branch(always, -1)});
    rig.put(0x1000, {alu_imm(add, 1, 0, 1), branch(always, -5), nop(), nop(), nop(), nop()});
    rig.start(3, 0x3000);
    rig.start(1, 0x2000);
    rig.start(0, 0x1000);
    if (c.thread3) enable(rig, 3);
    if (c.thread1) enable(rig, 1);
    rig.core.run();
    EXPECT_EQ(rig.core.regs.clock, slice_ops);
    EXPECT_EQ(rig.r(1, 3), c.adds3);
    EXPECT_EQ(rig.r(1, 1), c.adds1);
    EXPECT_EQ(rig.r(1, 0), c.adds0);
    if (c.adds0 != 0) {
      // The last five ops ran by single steps: one delay slot is left.
      EXPECT_EQ(rig.core.regs.pc[0], 0x1014u);
      EXPECT_EQ(rig.core.regs.branch_countdown[0], 1u);
      rig.core.run();
      EXPECT_EQ(rig.r(1, 0), 139u + 139u);
    }
  }
}

struct TakenBranch {
  uint32_t at;         // nops before the branch
  bool taken;          // EQ with Z clear is not taken
  uint32_t blocks[2];  // op counts of the blocks built
  int32_t control[2];
};

TEST(Pmx1Engine, ABlockEndsFourDelaySlotsAfterItsControlOp) {
  const TakenBranch cases[] = {
      {0, true, {5, 0}, {0, -1}},   {5, true, {10, 0}, {5, -1}},  {63, true, {68, 0}, {63, -1}},
      {64, true, {64, 5}, {-1, 0}}, {5, false, {10, 0}, {5, -1}},
  };
  for (const TakenBranch& c : cases) {
    SCOPED_TRACE(testing::Message() << "branch after " << c.at << (c.taken ? " taken" : " not taken"));
    Pmx1Rig rig;
    LogLines log;
    uint32_t branch_at = 0x1000 + 4 * c.at;
    fill(rig, 0x1000, c.at, nop());
    // To 0x8000: the target stops the thread.
    int32_t words = static_cast<int32_t>((0x8000 - 16 - branch_at) / 4);
    rig.put(branch_at, {branch(c.taken ? always : eq, words), alu_imm(add, 1, 0, 1), alu_imm(add, 1, 0, 1),
                        alu_imm(add, 1, 0, 1), alu_imm(add, 1, 0, 1), undefined_word()});
    rig.put(0x8000, {undefined_word()});
    rig.start(0, 0x1000);
    rig.core.run();
    const Pmx1Registers& regs = rig.core.regs;
    EXPECT_EQ(rig.r(1, 0), 4u);
    EXPECT_EQ(regs.branch_countdown[0], 0u);
    EXPECT_TRUE(regs.stopped[0]);
    EXPECT_EQ(regs.pc[0], c.taken ? 0x8000u : branch_at + 20);
    ASSERT_GE(rig.core.blocks.size(), 1u);
    EXPECT_EQ(rig.core.blocks[0].op_count, c.blocks[0]);
    EXPECT_EQ(rig.core.blocks[0].control_at, c.control[0]);
    if (c.blocks[1] != 0) {
      ASSERT_GE(rig.core.blocks.size(), 2u);
      EXPECT_EQ(rig.core.blocks[1].op_count, c.blocks[1]);
      EXPECT_EQ(rig.core.blocks[1].control_at, c.control[1]);
    }
    EXPECT_EQ(regs.clock, c.at + 5 + 1);
  }
}

TEST(Pmx1Engine, DelaySlotsLeftByACutBlockRunAsSingleSteps) {
  Pmx1Rig rig;
  LogLines log;
  // The clock read cannot be in a block: the block is nop, branch, nop and
  // the last three delay slots are single steps.
  rig.put(0x1000, {nop(), branch(always, (0x8000 - 0x1004 - 16) / 4), nop(), move(always, clock, 0, bank1, 5),
                   nop(), nop(), undefined_word()});
  rig.put(0x8000, {undefined_word()});
  rig.start(0, 0x1000);
  rig.core.run();
  EXPECT_EQ(rig.core.blocks[0].op_count, 3u);
  EXPECT_EQ(rig.r(1, 5), 3u);
  EXPECT_EQ(rig.core.regs.pc[0], 0x8000u);
  EXPECT_EQ(rig.core.regs.branch_countdown[0], 0u);
  EXPECT_EQ(rig.core.regs.clock, 7u);
  // An op that cannot run inside the delay slots leaves the countdown.
  Pmx1Rig cut;
  LogLines log2;
  cut.put(0x1000, {nop(), branch(always, 100), nop(), undefined_word()});
  cut.start(0, 0x1000);
  cut.core.run();
  EXPECT_EQ(cut.core.regs.pc[0], 0x100Cu);
  EXPECT_EQ(cut.core.regs.branch_countdown[0], 3u);
  EXPECT_TRUE(cut.core.regs.stopped[0]);
}

TEST(Pmx1Engine, AStoreIntoTheRunningBlockEndsItAndTheBlockIsRebuilt) {
  Pmx1Rig rig;
  LogLines log;
  rig.r(3, 0) = 0x1008;
  rig.r(2, 30) = load_imm(1, 7, 0x55);
  rig.put(0x1000, {move(always, bank2, 30, vram_store, 0), load_imm(1, 7, 0x11), load_imm(1, 7, 0x22),
                   undefined_word()});
  rig.start(0, 0x1000);
  rig.core.run();
  // The chain ended after the store; the old op 2 never ran.
  EXPECT_EQ(rig.r(1, 7), 0x55u);
  EXPECT_EQ(rig.core.regs.pc[0], 0x100Cu);
  ASSERT_EQ(rig.core.blocks.size(), 3u);
  EXPECT_EQ(rig.core.blocks[1].start, 0x1004u);
  // Restarted at 0x1000 in a later slice, the block no longer matches and is
  // built again from the words now there.
  rig.r(1, 7) = 0;
  rig.core.regs.stopped[0] = 0;
  rig.core.regs.pc[0] = 0x1000;
  rig.core.run();
  ASSERT_EQ(rig.core.blocks.size(), 4u);
  EXPECT_EQ(rig.core.blocks[3].start, 0x1000u);
  EXPECT_EQ(rig.core.block_index[0x1000 >> 2], 4u);
  EXPECT_EQ(rig.core.op_pool[rig.core.blocks[3].first_op + 2].word, load_imm(1, 7, 0x55));
  EXPECT_EQ(rig.r(1, 7), 0x55u);
  // Unchanged words: the block is compared and kept.
  rig.core.regs.stopped[0] = 0;
  rig.core.regs.pc[0] = 0x1004;
  rig.core.run();
  EXPECT_EQ(rig.core.blocks.size(), 4u);
}

TEST(Pmx1Engine, ACopysBusyTimeLessTheIdleCyclesWakesItsWaiterAtTheRightSliceEnd) {
  Pmx1Rig rig;
  LogLines log;
  Pmx1Registers& regs = rig.core.regs;
  // A copy of 10 rows of 10 units whose descriptor lies past video RAM: one
  // cycle a byte, 8 x 10 + 1 cycles a row, 810 in all.
  regs.command[2] = 0x3FFFF00;
  rig.put(0x8000, {0, 9u << 10 | 10});
  rig.r(3, 1) = 0x8000;
  rig.put(0x1000,
          {move(always, bank3, 1, fifo, 0), fifo_command(3, 1), fifo_command(3, 1), undefined_word()});
  rig.start(0, 0x1000);
  rig.core.run();
  // The second command waits: three ops counted, the slice ends there.
  EXPECT_EQ(regs.clock, 3u);
  EXPECT_EQ(regs.pc[0], 0x1008u);
  EXPECT_TRUE(regs.waiting[0]);
  EXPECT_EQ(regs.busy_waiter, 1u);
  EXPECT_EQ(regs.busy, 810 - cycles_after(1, 0x21));
  uint64_t k = 1;
  while (cycles_after(k, 0x21) < 810) {
    EXPECT_TRUE(regs.waiting[0]) << k;
    rig.core.run();
    ++k;
  }
  EXPECT_EQ(k, 7u);
  EXPECT_FALSE(regs.waiting[0]);
  EXPECT_EQ(regs.busy_waiter, 0u);
  EXPECT_EQ(regs.idle_cycles, cycles_after(7, 0x21) - 810);
  EXPECT_EQ(regs.clock, 3u);
  rig.core.run();
  // The command ran again with the idle cycles taken off its time.
  EXPECT_EQ(regs.clock, 5u);
  EXPECT_TRUE(regs.stopped[0]);
  uint64_t idle = cycles_after(7, 0x21) - 810;
  EXPECT_EQ(regs.busy, 810 - idle - (cycles_after(8, 0x21) - cycles_after(7, 0x21)));
}

TEST(Pmx1Engine, ABlockOfNoOpsStaysAndThreadZeroStepsThere) {
  Pmx1Rig rig;
  rig.put(0x1000, {move(always, clock, 0, bank1, 5), alu_imm(add, 1, 6, 1), branch(always, -6), nop(), nop(),
                   nop(), nop()});
  rig.start(0, 0x1000);
  rig.core.run();
  EXPECT_EQ(rig.r(1, 6), slice_ops / 7);
  EXPECT_EQ(rig.core.regs.clock, slice_ops);
  ASSERT_EQ(rig.core.blocks.size(), 2u);
  EXPECT_EQ(rig.core.blocks[0].op_count, 0u);
  EXPECT_EQ(rig.core.blocks[1].op_count, 6u);
  // The clock read saw the count of ops before it.
  EXPECT_EQ(rig.r(1, 5), slice_ops - 7);
}

TEST(Pmx1Engine, ABlockLargerThanTheBudgetLeftRunsOnlyThatManyOpsBySingleSteps) {
  Pmx1Rig rig;
  LogLines log;
  // Thread 3 takes 813 ops, leaving 20 for a block of 30.
  fill(rig, 0x20000, 812, nop());
  rig.put(0x20000 + 4 * 812, {undefined_word()});
  fill(rig, 0x1000, 30, alu_imm(add, 1, 0, 1));
  rig.put(0x1000 + 4 * 30, {move(always, clock, 0, bank1, 5), undefined_word()});
  rig.start(3, 0x20000);
  enable(rig, 3);
  rig.start(0, 0x1000);
  rig.core.run();
  EXPECT_EQ(rig.core.regs.clock, slice_ops);
  EXPECT_EQ(rig.r(1, 0), 20u);
  EXPECT_EQ(rig.core.regs.pc[0], 0x1050u);
  ASSERT_EQ(rig.core.blocks.size(), 1u);
  EXPECT_EQ(rig.core.blocks[0].op_count, 30u);
  rig.core.run();
  EXPECT_EQ(rig.r(1, 0), 30u);
  ASSERT_EQ(rig.core.blocks.size(), 4u);
  EXPECT_EQ(rig.core.blocks[1].start, 0x1050u);
  EXPECT_EQ(rig.core.blocks[1].op_count, 10u);
  EXPECT_EQ(rig.r(1, 5), slice_ops + 10);
}

TEST(Pmx1Engine, TheOpPoolIsEmptiedPastItsLimitWithoutMoving) {
  Pmx1Rig rig;
  LogLines log;
  // 1100 blocks of 64 adds: more than 65,536 decoded ops.
  constexpr uint32_t ops = 1100 * 64;
  fill(rig, 0x1000, ops, alu_imm(add, 1, 0, 1));
  rig.put(0x1000 + 4 * ops, {undefined_word()});
  rig.start(0, 0x1000);
  const Pmx1Op* pool = rig.core.op_pool.data();
  size_t capacity = rig.core.op_pool.capacity();
  size_t most = 0;
  bool dropped = false;
  for (int slice = 0; slice < 200 && !rig.core.regs.stopped[0]; ++slice) {
    size_t before = rig.core.blocks.size();
    rig.core.run();
    if (rig.core.blocks.size() < before) dropped = true;
    most = std::max(most, rig.core.op_pool.size());
    EXPECT_EQ(rig.core.op_pool.data(), pool);
  }
  EXPECT_TRUE(dropped);
  EXPECT_EQ(rig.core.op_pool.capacity(), capacity);
  EXPECT_LE(most * sizeof(Pmx1Op), 0x280000u + 65 * sizeof(Pmx1Op));
  EXPECT_EQ(rig.r(1, 0), ops);
  EXPECT_EQ(rig.core.regs.pc[0], 0x1000 + 4 * ops);
}

struct Finish {
  uint32_t kind, countdown;
  int32_t control_at;
  uint32_t op_index;
  bool stopped_before;
  uint32_t countdown_after, pc_after;
  bool stopped, waiting;
};

TEST(Pmx1Engine, FinishBlockSettlesTheCountdownAndThePc) {
  // Ops at 0x1000 + 4 i; the handler left the PC at 0x7777 and the branch
  // target is 0x9000.
  const Finish cases[] = {
      {1, 4, 2, 4, false, 3, 0x1010, true, false},    // stop in slot 2: slot 1 ran
      {1, 0, -1, 3, false, 0, 0x100C, true, false},   // stop, no branch
      {2, 4, 0, 3, false, 2, 0x100C, false, true},    // wait in slot 3
      {2, 0, 5, 2, false, 0, 0x1008, false, true},    // wait before the control op
      {3, 4, 1, 5, false, 0, 0x9000, false, false},   // break in the last slot: the target
      {3, 4, 1, 3, false, 2, 0x7777, false, false},   // break in slot 2
      {3, 4, 1, 1, false, 4, 0x7777, false, false},   // break on the control op itself
      {3, 4, 1, 3, true, 4, 0x7777, true, false},     // the op stopped the thread
      {3, 0, -1, 6, false, 0, 0x7777, false, false},  // no branch
  };
  for (const Finish& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " k " << c.op_index << " h " << c.control_at);
    Pmx1Rig rig;
    LogLines log;
    for (uint32_t i = 0; i < 8; ++i) {
      Pmx1Op op{};
      op.decode(nop());
      op.address = 0x1000 + 4 * i;
      rig.core.op_pool.push_back(op);
    }
    Pmx1Registers& regs = rig.core.regs;
    regs.stopped[0] = c.stopped_before;
    regs.pc[0] = 0x7777;
    regs.branch_countdown[0] = c.countdown;
    regs.branch_target[0] = 0x9000;
    regs.clock = 100;
    EXPECT_EQ(rig.core.finish_block(0, c.control_at, c.op_index, c.kind), c.op_index + 1);
    EXPECT_EQ(regs.clock, 100 + c.op_index + 1);
    EXPECT_EQ(regs.branch_countdown[0], c.countdown_after);
    EXPECT_EQ(regs.pc[0], c.pc_after);
    EXPECT_EQ(regs.stopped[0] != 0, c.stopped);
    EXPECT_EQ(regs.waiting[0] != 0, c.waiting);
    EXPECT_EQ(!log.text().empty(), c.kind == 1);
  }
}

TEST(Pmx1Engine, SlicesAddUpToThePllClockExactly) {
  // N, M and the P index; the clock is 14,318,180 x (M + 1) / (P x (N + 1)).
  const uint32_t settings[] = {0x21, 0x3E1, 3u << 12 | 10u << 5 | 6, 7u << 12 | 127u << 5 | 31,
                               1u << 12 | 5u << 5 | 2};
  for (uint32_t pll : settings) {
    SCOPED_TRACE(testing::Message() << "pll " << std::hex << pll);
    Pmx1Rig rig;
    rig.core.regs.pll = pll;
    uint64_t total = 0;
    for (int i = 0; i < 120000; ++i) {
      rig.core.run();
      total += rig.core.regs.idle_cycles;
    }
    EXPECT_EQ(total, cycles_after(120000, pll));
  }
  // A new setting counts from the next slice end on.
  Pmx1Rig rig;
  uint64_t total = 0;
  for (int i = 0; i < 1000; ++i) {
    rig.core.run();
    total += rig.core.regs.idle_cycles;
  }
  rig.core.write_implicit(288, 0x3E1, 0xFFFFFFFF);
  rig.core.write_implicit(289, 0, 0xFFFFFFFF);
  rig.core.run();
  EXPECT_EQ(rig.core.regs.idle_cycles, 1909u);  // 229,090,880 / 120,000 plus the carried fraction
  EXPECT_EQ(total, cycles_after(1000, 0x21));
}

TEST(Pmx1Engine, AWaiterNumberOutOfRangeFromABrokenSaveIsDropped) {
  Pmx1Rig rig;
  rig.core.regs.busy_waiter = 9;
  rig.core.regs.busy = 1;
  rig.core.run();
  EXPECT_EQ(rig.core.regs.busy, 0u);
  EXPECT_EQ(rig.core.regs.busy_waiter, 0u);
  for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(rig.core.regs.waiting[t], 0u);
}

struct RunCase {
  uint32_t length;  // register value; the run is 3 longer
  uint32_t slices;
  uint32_t run_left, pc;
};

TEST(Pmx1Engine, TheRepeatedStoreWritesWholeRunsUpToTheBudget) {
  const RunCase cases[] = {
      {5, 1, 0, 0x1014},
      // 4 ops, one step that starts the run, then 828 repeats in the slice.
      {1997, 1, 2000 - 829, 0x1010},
      {1997, 3, 0, 0x1014},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "run of " << c.length + 3 << " over " << c.slices << " slices");
    Pmx1Rig rig;
    LogLines log;
    rig.r(3, 0) = 0x8000;
    rig.r(3, 1) = 4;
    rig.r(2, 1) = 0xABCD0123;
    rig.put(0x1000, {load_imm(1, 4, c.length), compare_imm(false, 1, 4, 0xFFFE, true),
                     compare_imm(false, 1, 4, 0xFFFF, true), compare_imm(false, 1, 4, 0),
                     store_run(1, 3, 0, 1), undefined_word()});
    rig.start(0, 0x1000);
    for (uint32_t i = 0; i < c.slices; ++i) rig.core.run();
    uint32_t run = c.length + 3;
    uint32_t stored = run - c.run_left;
    EXPECT_EQ(rig.core.regs.run_count[0], c.run_left);
    EXPECT_EQ(rig.core.regs.pc[0], c.pc);
    EXPECT_EQ(rig.r(3, 0), 0x8000 + 4 * stored);
    for (uint32_t i = 1; i <= stored; ++i) ASSERT_EQ(rig.word(0x8000 + 4 * i), 0xABCD0123u) << i;
    EXPECT_EQ(rig.word(0x8004 + 4 * stored), 0u);
    EXPECT_EQ(rig.core.regs.clock, std::min(c.slices * slice_ops, 4 + run + 1));
  }
}

}  // namespace
}  // namespace vesk
