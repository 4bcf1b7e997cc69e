// Timer loops: the analysis of a recorded turn, the refusals (two counter
// reads, the count as a divisor, stores and NOT without the wide rules), the
// skip to the last turn that goes round again and the smallest budget that
// skips.

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "idle_corpus.h"
#include "idle_differential.h"
#include "sh4/idle_loop.h"
#include "sh4/sh4.h"

namespace vesk {
namespace {

using test::idle_code;
using test::idle_start_timer;
using test::idle_tcnt0;
using test::Sh4TestBoard;

uint32_t f32(float v) { return std::bit_cast<uint32_t>(v); }

// MOV.L @R1,R0 (TCNT0); CMP/HI R2,R0; BT back; SLEEP.
void load_count_down(Sh4TestBoard& board, uint32_t count, uint32_t limit) {
  board.load_program(idle_code, {0x6012, 0x3026, 0x89FC, 0x001B});
  board.cpu().r(1) = idle_tcnt0;
  board.cpu().r(2) = limit;
  idle_start_timer(board, count, 0xFFFFFFFF);
  board.cpu().pc() = idle_code;
  board.cpu().run_state = 0;
}

TEST(Sh4TimerLoop, ACompareLoopIsAnalysedAndSkippedToItsLastTurn) {
  Sh4TestBoard board;
  Sh4TestBoard reference;
  load_count_down(board, 6000, 500);
  load_count_down(reference, 6000, 500);
  Sh4& cpu = board.cpu();
  cpu.run(100000);
  test::idle_run_every_turn(reference.cpu(), 100000);
  EXPECT_EQ(test::idle_difference(test::idle_snapshot_of(board), test::idle_snapshot_of(reference)), "");
  // The loop has ended (SLEEP after it) and all but a few of its turns were
  // skipped: one turn before the recording, the recorded turn, the last
  // turn, and the SLEEP.
  EXPECT_EQ(cpu.run_state, 2u);
  EXPECT_LE(cpu.stats.instructions_run, 10u);
  EXPECT_GT(cpu.stats.cycles_skipped, 87000u);
  ASSERT_EQ(cpu.idle_loops->records.size(), 1u);
  const IdleRecord& record = cpu.idle_loops->records[0];
  EXPECT_FALSE(record.pure);
  EXPECT_EQ(record.cycles, 3u);
  EXPECT_EQ(record.input_mask, (1ull << 1) | (1ull << 2));
  EXPECT_EQ(record.written_mask, (1ull << 0) | (1ull << idle_bit_t));
  ASSERT_EQ(record.steps.size(), 3u);
  EXPECT_EQ(record.steps[0].kind, idle_counter_read);
  EXPECT_EQ(record.steps[1].kind, idle_dependent);
  EXPECT_EQ(record.steps[2].kind, idle_branch_test);
  EXPECT_EQ(record.steps[2].expected_t, 1u);
  EXPECT_TRUE(record.loads.empty());
}

TEST(Sh4TimerLoop, TheSmallestBudgetSkipsExactlyOneTurn) {
  Sh4TestBoard board;
  load_count_down(board, 60000, 500);
  Sh4& cpu = board.cpu();
  cpu.run(2000);
  ASSERT_EQ(cpu.idle_loops->records.size(), 1u);
  cpu.pc() = idle_code;
  cpu.budget = 2 * 3 + 64;
  const uint64_t skipped = cpu.stats.cycles_skipped;
  const uint32_t r0 = cpu.r(0);
  uint32_t start = idle_code;
  // One cycle less is not enough.
  cpu.budget = 2 * 3 + 63;
  EXPECT_FALSE(cpu.skip_idle_loop(start));
  cpu.budget = 2 * 3 + 64;
  ASSERT_TRUE(cpu.skip_idle_loop(start));
  EXPECT_EQ(cpu.budget, 2 * 3 + 64 - 3);
  EXPECT_EQ(cpu.stats.cycles_skipped, skipped + 3);
  EXPECT_NE(cpu.r(0), r0);  // the count of the skipped turn
  EXPECT_EQ(cpu.t(), 1u);
}

TEST(Sh4TimerLoop, TwoCounterReadsAnOverflowingAddOrTheCountAsDivisorAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint16_t> code;
    bool wide;
    bool learnt;
    uint32_t r3 = 0;
  };
  // R1 = TCNT0, FR2 = 3.0, FR4 = 1.0, R2 = 100, R3 as the case says.
  const Case cases[] = {
      // MOV.L @R1,R0; ADD R3,R0; CMP/GT R2,R0; BF back, with R3 = 2^31 - 1500:
      // the sum overflows the signed range while the count passes 1500, so
      // the loop, negative until then, leaves exactly there. A skip that took
      // the sum for a straight line would run past that turn.
      {"overflowing add", {0x6012, 0x303C, 0x3027, 0x8BFB, 0x001B}, false, true, 0x80000000u - 1500},
      {"overflowing add, wide", {0x6012, 0x303C, 0x3027, 0x8BFB, 0x001B}, true, true, 0x80000000u - 1500},
      // MOV.L @R1,R0; MOV.L @R1,R3; CMP/HI R2,R0; BT back.
      {"two reads", {0x6012, 0x6312, 0x3026, 0x89FB, 0x001B}, true, false},
      // MOV.L @R1,R0; LDS R0,FPUL; FLOAT FPUL,FR1; FMOV FR2,FR3; FDIV FR1,FR3;
      // FCMP/GT FR4,FR3; BF back: wait while 3 / count > 1 does not hold.
      {"count as divisor", {0x6012, 0x405A, 0xF12D, 0xF32C, 0xF313, 0xF345, 0x8BF8, 0x001B}, false, false},
      // The same with FDIV FR2,FR1; FCMP/GT FR4,FR1: count / 3 > 1.
      {"count as dividend", {0x6012, 0x405A, 0xF12D, 0xF32C, 0xF123, 0xF145, 0x89F8, 0x001B}, false, true},
      // MOV.L @R1,R0; MOV.L R0,@R5; CMP/HI R2,R0; BT back: a stored count.
      {"stored count, narrow", {0x6012, 0x2502, 0x3026, 0x89FB, 0x001B}, false, false},
      {"stored count, wide", {0x6012, 0x2502, 0x3026, 0x89FB, 0x001B}, true, true},
      // MOV.L @R1,R0; NOT R0,R3; CMP/HI R2,R3; BF back.
      {"not, narrow", {0x6012, 0x6307, 0x3236, 0x8BFB, 0x001B}, false, false},
      {"not, wide", {0x6012, 0x6307, 0x3236, 0x8BFB, 0x001B}, true, true},
  };
  for (const Case& c : cases) {
    Sh4TestBoard board;
    Sh4TestBoard reference;
    for (Sh4TestBoard* b : {&board, &reference}) {
      b->load_program(idle_code, c.code);
      Sh4& cpu = b->cpu();
      cpu.r(1) = idle_tcnt0;
      cpu.r(2) = 100;
      cpu.r(3) = c.r3;
      cpu.r(5) = test::idle_data + 16;
      cpu.reg[sh4r::fr + 2] = f32(3.0f);
      cpu.reg[sh4r::fr + 4] = f32(1.0f);
      idle_start_timer(*b, 3000, 0xFFFFFFFF);
      cpu.pc() = idle_code;
      cpu.run_state = 0;
      cpu.idle_map_on = c.wide;
    }
    board.cpu().run(30000);
    test::idle_run_every_turn(reference.cpu(), 30000);
    EXPECT_EQ(test::idle_difference(test::idle_snapshot_of(board), test::idle_snapshot_of(reference)), "")
        << c.name;
    const bool learnt = board.cpu().idle_loops && !board.cpu().idle_loops->records.empty();
    EXPECT_EQ(learnt, c.learnt) << c.name;
    EXPECT_EQ(board.cpu().stats.cycles_skipped > 20000, c.learnt) << c.name;
  }
}

TEST(Sh4TimerLoop, ARegisterTheTurnSetsToAConstantMustHoldItBeforeTheRecordIsReused) {
  // MOV.L @R1,R0; CMP/HI R2,R0; BF out; MOV #5,R3; BRA back; NOP; out: SLEEP.
  // R3 is neither read first nor counter-derived; a skip leaves it as it
  // finds it, and the last turn leaves the loop before setting it.
  Sh4TestBoard board;
  board.load_program(idle_code, {0x6012, 0x3026, 0x8B02, 0xE305, 0xAFFA, 0x0009, 0x001B});
  Sh4& cpu = board.cpu();
  cpu.r(1) = idle_tcnt0;
  cpu.r(2) = 500;
  idle_start_timer(board, 60000, 0xFFFFFFFF);
  cpu.pc() = idle_code;
  cpu.run_state = 0;
  cpu.run(3000);
  ASSERT_EQ(cpu.idle_loops->records.size(), 1u);
  EXPECT_EQ(cpu.idle_loops->records[0].written_mask & (1ull << 3), 0u);
  cpu.pc() = idle_code;
  cpu.budget = 2000;
  cpu.watch_rearm();
  cpu.r(3) = 7;
  uint32_t start = idle_code;
  EXPECT_FALSE(cpu.skip_idle_loop(start));
  EXPECT_TRUE(cpu.idle_loops->records.empty());
  EXPECT_EQ(cpu.r(3), 7u);
  EXPECT_EQ(cpu.budget, 2000);
}

TEST(Sh4TimerLoop, AnOperandReloadedEveryTurnIsReadFromMemoryAtEachReplay) {
  // MOV.L @R1,R0 (count); MOV.L @R6,R3 (an offset); ADD R3,R0; MOV.L @R7,R3
  // (R3 loaded again: the first load only fed the ADD); CMP/HI R2,R0; BT back.
  Sh4TestBoard board;
  board.load_program(idle_code, {0x6012, 0x6362, 0x303C, 0x6372, 0x3026, 0x89F9, 0x001B});
  Sh4& cpu = board.cpu();
  cpu.r(1) = idle_tcnt0;
  cpu.r(2) = 1000;
  cpu.r(6) = test::idle_data;
  cpu.r(7) = test::idle_data + 4;
  board.set_ram32(test::idle_data, 50);
  board.set_ram32(test::idle_data + 4, 9);
  idle_start_timer(board, 5000, 0xFFFFFFFF);
  cpu.pc() = idle_code;
  cpu.run_state = 0;
  cpu.run(2000);
  ASSERT_EQ(cpu.idle_loops->records.size(), 1u);
  const IdleRecord& record = cpu.idle_loops->records[0];
  const IdleStep* add = nullptr;
  for (const IdleStep& s : record.steps) {
    if (s.kind == idle_dependent && add == nullptr) add = &s;  // the ADD, before the compare
  }
  ASSERT_NE(add, nullptr);
  EXPECT_TRUE(add->second_from_memory);
  EXPECT_EQ(add->address, test::idle_data);
  // Only the second load must keep its value for the record to be reused.
  ASSERT_EQ(record.loads.size(), 1u);
  EXPECT_EQ(record.loads[0].address, test::idle_data + 4);
}

}  // namespace
}  // namespace vesk
