// The idle-loop watch and the analyser of pure loops: the simple skip of a
// loop that changes nothing, the watch's back-off, the back-off table, the
// record limit, the hook, the register comparison and the emptying of what
// was learnt.

#include "sh4/idle_loop.h"

#include <gtest/gtest.h>

#include <vector>

#include "sh4/sh4.h"
#include "support/sh4_test_board.h"

namespace vesk {
namespace {

using test::Sh4TestBoard;

constexpr uint32_t loop = 0x8C001000;
constexpr uint32_t data = 0x8C010000;

// MOV.L R3,@R1 (the value memory already holds); BRA back to the MOV; NOP.
void load_store_same_loop(Sh4TestBoard& board, uint32_t at) {
  board.load_program(at, {0x2132, 0xAFFD, 0x0009});
  board.cpu().r(1) = data;
  board.cpu().r(3) = 0x55AA;
  board.set_ram32(data, 0x55AA);
}

void start_at(Sh4& cpu, uint32_t pc) {
  cpu.pc() = pc;
  cpu.run_state = 0;
}

TEST(Sh4IdleWatch, ALoopThatChangesNothingLeavesTwoCyclesOfAThousand) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  board.load_program(loop, {0xAFFE, 0x0009});  // BRA to itself; NOP
  start_at(cpu, loop);
  // The first turn takes 2 cycles; the watch then sees the loop again with
  // 1000 cycles left and keeps 2 of them.
  cpu.run(1002);
  EXPECT_EQ(cpu.stats.cycles_skipped, 998u);
  EXPECT_EQ(cpu.stats.instructions_run, 4u);
  EXPECT_EQ(cpu.cycles_run, 1002u);
  EXPECT_EQ(cpu.pc(), loop);
}

TEST(Sh4IdleWatch, FailedAnalysesAreFollowedByGrowingRunsOfIgnoredVisits) {
  // A store-same loop without the wide rules: the watch cannot skip it (it
  // stores) and every analysis fails.
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  load_store_same_loop(board, loop);
  start_at(cpu, loop);
  cpu.budget = 100000;
  cpu.idle_chain_length = 4;
  cpu.idle_backoff_left = 0;
  cpu.idle_backoff_level = 0;
  cpu.watch_rearm();
  std::vector<int32_t> ignored_after_failure;
  int32_t ignored = 0;
  while (ignored_after_failure.size() < 8) {
    cpu.budget -= 3;  // one turn
    cpu.memory_activity = 1;
    const int32_t before = cpu.idle_backoff_left;
    cpu.watch_block_entry();
    if (before > 0) {
      ++ignored;
      continue;
    }
    if (!ignored_after_failure.empty()) {
      EXPECT_EQ(ignored, ignored_after_failure.back());
    }
    ignored = 0;
    ignored_after_failure.push_back(cpu.idle_backoff_left);
  }
  EXPECT_EQ(ignored_after_failure, (std::vector<int32_t>{1, 3, 7, 15, 31, 63, 63, 63}));
  EXPECT_EQ(cpu.stats.cycles_skipped, 0u);
}

TEST(Sh4IdleAnalyser, TheBackoffTableRefusesAFailingPcForDoublingRuns) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  load_store_same_loop(board, loop);
  start_at(cpu, loop);
  cpu.budget = 100000;
  cpu.watch_rearm();
  // Each call fails (no wide rules, no timer read); count the calls refused
  // by the table between two analyses.
  std::vector<uint32_t> refusals;
  uint32_t refused = 0;
  for (unsigned call = 0; refusals.size() < 15 && call < 20000; ++call) {
    uint32_t start = loop;
    const IdleBackoffSlot before =
        cpu.idle_loops ? cpu.idle_loops->backoff[(loop >> 1) & 0xFFF] : IdleBackoffSlot{1, 0, 0};
    EXPECT_FALSE(cpu.skip_idle_loop(start));
    EXPECT_EQ(start, loop);
    if (before.key == loop && before.countdown > 0) {
      ++refused;
    } else {
      if (call > 0) refusals.push_back(refused);
      refused = 0;
    }
  }
  EXPECT_EQ(refusals,
            (std::vector<uint32_t>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 4096, 4096}));
  // Another PC of the same slot takes it over.
  const uint32_t other = loop + 0x2000;
  board.load_program(other, {0x2132, 0xAFFD, 0x0009});
  cpu.pc() = other;
  uint32_t start = other;
  EXPECT_FALSE(cpu.skip_idle_loop(start));
  const IdleBackoffSlot& slot = cpu.idle_loops->backoff[(loop >> 1) & 0xFFF];
  EXPECT_EQ(slot.key, other);
  EXPECT_EQ(slot.countdown, 1u);
  EXPECT_EQ(slot.next, 1u);
}

TEST(Sh4IdleAnalyser, WithTheWideRulesAStoreSameLoopIsLearntAndSkipped) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  load_store_same_loop(board, loop);
  cpu.idle_map_on = 1;
  start_at(cpu, loop);
  cpu.run(5000);
  ASSERT_TRUE(cpu.idle_loops);
  ASSERT_EQ(cpu.idle_loops->records.size(), 1u);
  const IdleRecord& record = cpu.idle_loops->records[0];
  EXPECT_TRUE(record.pure);
  EXPECT_EQ(record.cycles, 3u);
  EXPECT_EQ(record.loop_start(), loop);
  ASSERT_EQ(record.instructions.size(), 3u);
  ASSERT_EQ(record.stores.size(), 1u);
  EXPECT_EQ(record.stores[0].value, 0x55AAu);
  EXPECT_GT(cpu.stats.cycles_skipped, 4500u);
  EXPECT_EQ(cpu.idle_map.at(loop + 2), loop);
  EXPECT_EQ(cpu.idle_map.at(loop + 4), loop);
  EXPECT_EQ(cpu.idle_map.count(loop), 0u);
  // The stored value no longer in memory: the record is dropped at its next
  // check and the loop learnt again with the new value.
  board.set_ram32(data, 0x55AA);
  cpu.r(3) = 0x1111;
  board.set_ram32(data, 0x1111);
  cpu.run(5000);
  ASSERT_EQ(cpu.idle_loops->records.size(), 1u);
  EXPECT_EQ(cpu.idle_loops->records[0].stores[0].value, 0x1111u);
}

TEST(Sh4IdleAnalyser, WithTheWideRulesAPollOfAQuietDevicePageIsCheckedThroughTheBus) {
  // MOV.L @R1,R0 (a device word, read through the bus); TST R0,R0; BT back;
  // SLEEP.
  for (bool wide : {false, true}) {
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    board.load_program(loop, {0x6012, 0x2008, 0x89FC, 0x001B});
    cpu.quiet_pages[0x10000] = 1;
    cpu.idle_map_on = wide;
    cpu.r(1) = 0xB0000000;
    start_at(cpu, loop);
    cpu.run(5000);
    EXPECT_EQ(cpu.stats.cycles_skipped > 4000, wide) << wide;
    if (!wide) continue;
    ASSERT_EQ(cpu.idle_loops->records.size(), 1u);
    ASSERT_EQ(cpu.idle_loops->records[0].loads.size(), 1u);
    const size_t reads = board.bus_log.size();
    cpu.run(5000);
    // Each reuse check read the word through the bus.
    EXPECT_GT(board.bus_log.size(), reads);
    EXPECT_EQ(cpu.idle_loops->records.size(), 1u);
    // The device word changes: the record no longer holds and the loop ends.
    board.device()[0] = 1;
    cpu.run(5000);
    EXPECT_TRUE(cpu.idle_loops->records.empty());
    EXPECT_EQ(cpu.run_state, 2u);
    EXPECT_EQ(cpu.pc(), loop + 8);
  }
}

TEST(Sh4IdleAnalyser, AStoreThatALaterStoreUndoesLeavesAPureLoopOnlyWithTheWideRules) {
  // MOV.L R3,@R1 (7 over 0); MOV.L R4,@R1 (0 again); BRA back; NOP.
  for (bool wide : {false, true}) {
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    board.load_program(loop, {0x2132, 0x2142, 0xAFFC, 0x0009});
    cpu.r(1) = data;
    cpu.r(3) = 7;
    cpu.r(4) = 0;
    board.set_ram32(data, 0);
    cpu.idle_map_on = wide;
    start_at(cpu, loop);
    cpu.run(5000);
    EXPECT_EQ(board.ram32(data), 0u);
    EXPECT_EQ(cpu.stats.cycles_skipped > 4000, wide) << wide;
    if (!wide) {
      EXPECT_TRUE(!cpu.idle_loops || cpu.idle_loops->records.empty());
      continue;
    }
    ASSERT_EQ(cpu.idle_loops->records.size(), 1u);
    const IdleRecord& record = cpu.idle_loops->records[0];
    EXPECT_TRUE(record.pure);
    // Only the store that puts memory back is kept, as no change.
    ASSERT_EQ(record.stores.size(), 1u);
    EXPECT_EQ(record.stores[0].value, 0u);
    EXPECT_FALSE(record.stores[0].changed);
  }
}

TEST(Sh4IdleAnalyser, APcInsideAKnownLoopNamesItsStart) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  load_store_same_loop(board, loop);
  cpu.idle_map_on = 1;
  start_at(cpu, loop);
  cpu.run(3000);
  ASSERT_EQ(cpu.idle_loops->records.size(), 1u);
  cpu.pc() = loop + 2;
  uint32_t start = loop + 2;
  EXPECT_FALSE(cpu.skip_idle_loop(start));
  EXPECT_EQ(start, loop);
  // A slice that starts inside the loop watches its start at once.
  const uint64_t skipped = cpu.stats.cycles_skipped;
  cpu.run(3000);
  EXPECT_GT(cpu.stats.cycles_skipped, skipped + 2900);
}

TEST(Sh4IdleAnalyser, TheSeventeenthLoopDropsTheFirst) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.idle_map_on = 1;
  std::vector<uint32_t> starts;
  for (unsigned i = 0; i < 17; ++i) {
    const uint32_t at = loop + 0x10 * i;
    starts.push_back(at);
    load_store_same_loop(board, at);
    start_at(cpu, at);
    const uint64_t skipped = cpu.stats.cycles_skipped;
    cpu.run(2000);
    EXPECT_GT(cpu.stats.cycles_skipped, skipped + 1500) << i;
    EXPECT_EQ(cpu.idle_loops->records.size(), std::min(i + 1, 16u));
    EXPECT_EQ(cpu.idle_loops->records.back().loop_start(), at);
  }
  const auto& records = cpu.idle_loops->records;
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(records[i].loop_start(), starts[i + 1]);
  EXPECT_EQ(cpu.idle_map.count(starts[0] + 2), 0u);
  EXPECT_EQ(cpu.idle_map.at(starts[16] + 2), starts[16]);
}

TEST(Sh4IdleAnalyser, ARecordHoldingTheHookIsDroppedAndNotLearntAgain) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  load_store_same_loop(board, loop);
  cpu.idle_map_on = 1;
  start_at(cpu, loop);
  cpu.run(3000);
  ASSERT_EQ(cpu.idle_loops->records.size(), 1u);
  cpu.set_hook(loop + 2);
  cpu.drop_all_blocks();
  const uint64_t skipped = cpu.stats.cycles_skipped;
  cpu.run(3000);
  EXPECT_TRUE(cpu.idle_loops->records.empty());
  EXPECT_TRUE(cpu.idle_map.empty());
  EXPECT_EQ(cpu.stats.cycles_skipped, skipped);
  EXPECT_GT(board.hooks_reached, 500u);
}

TEST(Sh4IdleAnalyser, APendingInterruptDropsTheRecord) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  load_store_same_loop(board, loop);
  cpu.idle_map_on = 1;
  start_at(cpu, loop);
  cpu.run(3000);
  ASSERT_EQ(cpu.idle_loops->records.size(), 1u);
  cpu.interrupt_pending = 1;  // not acceptable: no source chosen
  uint32_t start = cpu.pc() = loop;
  cpu.budget = 1000;
  EXPECT_FALSE(cpu.skip_idle_loop(start));
  EXPECT_TRUE(cpu.idle_loops->records.empty());
}

TEST(Sh4IdleAnalyser, NoRecordingBelow320CyclesAndNoSkipWithinOneTurn) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  load_store_same_loop(board, loop);
  cpu.idle_map_on = 1;
  start_at(cpu, loop);
  cpu.budget = 319;
  cpu.watch_rearm();
  uint32_t start = loop;
  EXPECT_FALSE(cpu.skip_idle_loop(start));
  EXPECT_TRUE(cpu.idle_loops->records.empty());
  EXPECT_EQ(cpu.budget, 319);  // nothing ran
  // Nor with 64-bit moves or double precision (an empty back-off table
  // each time, so that the call analyses).
  for (uint32_t mode : {1u << 20, 1u << 19}) {
    cpu.idle_loops->backoff.clear();
    cpu.budget = 1000;
    cpu.reg[sh4r::fpscr] = mode;
    cpu.watch_rearm();
    EXPECT_FALSE(cpu.skip_idle_loop(start));
    EXPECT_EQ(cpu.budget, 1000) << mode;
    EXPECT_EQ(cpu.idle_loops->backoff[(loop >> 1) & 0xFFF].key, loop);
  }
  cpu.reg[sh4r::fpscr] = 0;
  cpu.idle_loops->backoff.clear();
  cpu.budget = 320;
  cpu.watch_rearm();
  EXPECT_TRUE(cpu.skip_idle_loop(start));
  ASSERT_EQ(cpu.idle_loops->records.size(), 1u);
  // A pure record and L cycles left: nothing to skip.
  cpu.budget = 3;
  EXPECT_FALSE(cpu.skip_idle_loop(start));
  cpu.budget = 4;
  EXPECT_TRUE(cpu.skip_idle_loop(start));
  EXPECT_EQ(cpu.budget, 1);
}

TEST(Sh4IdleAnalyser, ATurnOf128InstructionsIsLearntAndOneOf129IsNot) {
  for (unsigned length : {128u, 129u}) {
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    cpu.idle_map_on = 1;
    // length - 2 NOPs, BRA back to the start, NOP.
    std::vector<uint16_t> code(length - 2, 0x0009);
    const uint32_t bra = loop + 2 * (length - 2);
    code.push_back(uint16_t(0xA000 | (((loop - (bra + 4)) / 2) & 0xFFF)));
    code.push_back(0x0009);
    // A store that changes nothing keeps the watch from skipping on its own.
    code[0] = 0x2132;
    board.load_program(loop, code);
    board.cpu().r(1) = data;
    board.cpu().r(3) = 0;
    board.set_ram32(data, 0);
    start_at(cpu, loop);
    cpu.run(20000);
    EXPECT_EQ(cpu.idle_loops && !cpu.idle_loops->records.empty(), length == 128) << length;
  }
}

TEST(Sh4IdleAnalyser, RegisterComparisonTrackedSkippedAndAlwaysCompared) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  struct Case {
    unsigned word;
    uint64_t skip;
    bool wide;
    bool match;
  };
  const Case cases[] = {
      {sh4r::r0 + 3, 0, false, false},
      {sh4r::r0 + 3, 1ull << 3, false, true},
      {sh4r::fr + 5, 1ull << (idle_bit_fr + 5), false, true},
      {sh4r::t, 1ull << idle_bit_t, false, true},
      {sh4r::fpul, 0, true, false},
      {sh4r::xf + 2, idle_all_tracked, true, false},
      {sh4r::gbr, idle_all_tracked, true, false},
      {sh4r::fpscr, idle_all_tracked, true, false},
      {sh4r::mach, idle_all_tracked, false, false},
      {sh4r::mach, 0, true, true},
      {sh4r::r_bank + 7, 0, true, true},
      {sh4r::r_bank + 7, idle_all_tracked, false, false},
      {sh4r::sgr, 0, true, true},
  };
  for (const Case& c : cases) {
    uint32_t other[sh4r::count];
    std::copy(std::begin(cpu.reg), std::end(cpu.reg), other);
    other[c.word] ^= 0x100;
    EXPECT_EQ(cpu.registers_match(cpu.reg, other, c.skip, c.wide), c.match) << c.word;
  }
}

TEST(Sh4IdleAnalyser, WhatWasLearntIsForgottenWhenAskedAndOnRestore) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  load_store_same_loop(board, loop);
  cpu.idle_map_on = 1;
  start_at(cpu, loop);
  cpu.run(3000);
  ASSERT_EQ(cpu.idle_loops->records.size(), 1u);
  cpu.forget_idle_loops();
  EXPECT_TRUE(cpu.idle_loops->records.empty());
  EXPECT_TRUE(cpu.idle_loops->backoff.empty());
  EXPECT_TRUE(cpu.idle_map.empty());
  cpu.run(3000);
  ASSERT_EQ(cpu.idle_loops->records.size(), 1u);
  Sh4State state;
  cpu.capture_state(state);
  ASSERT_TRUE(cpu.restore_state(state));
  EXPECT_TRUE(cpu.idle_loops->records.empty());
  EXPECT_TRUE(cpu.idle_map.empty());
}

}  // namespace
}  // namespace vesk
