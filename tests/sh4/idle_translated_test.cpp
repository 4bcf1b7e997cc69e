// The skipping differential check with translated code: the CPU that skips
// runs the corpus through the x86-64 translator, the one that runs every turn
// stays on the interpreter. And a waiting loop whose translated block is
// entered under other FPU modes than it was made for, watched as the
// interpreter watches it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "idle_differential.h"
#include "support/sh4_test_board.h"

namespace vesk {
namespace {

class IdleDifferentialTranslated : public testing::TestWithParam<size_t> {};

TEST_P(IdleDifferentialTranslated, SkippingLeavesTheStateOfRunningEveryTurn) {
  test::idle_compare_case(
      test::idle_corpus()[GetParam()],
      [](Sh4& cpu) {
        cpu.enable_host_code();
        ASSERT_EQ(cpu.host_code_on, 1) << "no buffer for translated code";
      },
      [](Sh4& cpu) {
        // The loops ran as translated blocks.
        size_t translated = 0;
        for (const Sh4Block& block : cpu.kept_blocks) translated += block.host_offset != 0;
        EXPECT_GT(translated, 0u);
      });
}

// The first difference between an interpreting and a translating CPU that
// ran the same slices: the register file, the cycle, instruction and
// skipped-cycle counts, and the idle watch's state; "" when they agree.
std::string watch_difference(const Sh4& interpreted, const Sh4& translated) {
  for (unsigned k = 0; k < sh4r::count; ++k)
    if (translated.reg[k] != interpreted.reg[k]) return "register word " + std::to_string(k);
  struct Count {
    const char* name;
    uint64_t interpreted, translated;
  };
  const Count counts[] = {
      {"cycles", interpreted.now, translated.now},
      {"instructions", interpreted.stats.instructions_run, translated.stats.instructions_run},
      {"skipped cycles", interpreted.stats.cycles_skipped, translated.stats.cycles_skipped},
      {"the watch's back-off level", interpreted.idle_backoff_level, translated.idle_backoff_level},
      {"the watch's chain length", uint64_t(interpreted.idle_chain_length), uint64_t(translated.idle_chain_length)},
      {"the watched PC", interpreted.idle_snapshot[sh4r::pc], translated.idle_snapshot[sh4r::pc]},
  };
  for (const Count& c : counts)
    if (c.interpreted != c.translated)
      return std::string(c.name) + ": " + std::to_string(c.interpreted) + " against " + std::to_string(c.translated);
  return "";
}

// A: BRA B; NOP / B: FMOV FR0,FR2; BRA A; NOP. B's block is translated with
// FPSCR.SZ clear (a single word moved), then SZ is set: every entry into B's
// code, by the link from A or from the run loop, misses its modes and hands
// over to its threaded ops. The watch must count each entry once, as the
// interpreter's chain does, so that both CPUs watch the same PC and skip the
// same turns: the same register file, cycle and instruction counts after
// every slice.
TEST(IdleTranslatedModes, AnEntryThatMissesItsFpuModesIsWatchedOnce) {
  constexpr uint32_t origin = 0x8C010000;
  constexpr uint32_t sz = 1u << 20;
  test::Sh4TestBoard boards[2];
  for (int translate = 0; translate < 2; ++translate) {
    test::Sh4TestBoard& board = boards[translate];
    board.load_program(origin, {0xA001, 0x0009, 0x0009, 0xF20C, 0xAFFB, 0x0009});
    Sh4& cpu = board.cpu();
    if (translate) {
      cpu.enable_host_code();
      ASSERT_EQ(cpu.host_code_on, 1) << "no buffer for translated code";
    }
    for (unsigned k = 0; k < 4; ++k) cpu.reg[sh4r::fr + k] = 0x3F800000 + k;
    cpu.reg[sh4r::fpscr] = 0;
    cpu.pc() = origin;
    cpu.run_state = 0;
  }
  static constexpr int32_t slices[] = {701, 33, 2000, 64, 4513, 1, 1234, 299};
  uint64_t done = 0;
  for (size_t i = 0; i < 3 * std::size(slices); ++i) {
    if (i == std::size(slices))
      for (test::Sh4TestBoard& board : boards) board.cpu().reg[sh4r::fpscr] = sz;
    for (test::Sh4TestBoard& board : boards) board.cpu().run(slices[i % std::size(slices)]);
    done += static_cast<uint64_t>(slices[i % std::size(slices)]);
    ASSERT_EQ(watch_difference(boards[0].cpu(), boards[1].cpu()), "") << "after " << done << " cycles";
  }
  // SZ set: FR2 and FR3 are the pair DR0; the loop waited and was skipped.
  EXPECT_EQ(boards[1].cpu().reg[sh4r::fr + 3], 0x3F800001u);
  EXPECT_GT(boards[1].cpu().stats.cycles_skipped, done / 2);
  const Sh4Block& b = boards[1].cpu().block_table[((origin + 6) >> 1) & 0xFFFF];
  EXPECT_EQ(b.start, origin + 6);
  EXPECT_NE(b.host_offset, 0u);
}

// A busy loop through two blocks joined by a call (A: ADD #1,R2; BSR S;
// MOV.L R2,@R5 / S: ADD #3,R3; RTS; NOP / then BRA A; NOP), translated as
// one trace: it stores on every turn, so the watch never skips it, and
// its visits of the watched PC (every 64 turns once the back-off has grown)
// and the ends of the chain allowance are made without leaving translated
// code. Both CPUs must agree after every slice on the register file, the
// cycle and instruction counts, and the watch's state.
TEST(IdleTranslatedTurns, TheWatchsTurnsInTranslatedCodeAreTheRunLoops) {
  constexpr uint32_t origin = 0x8C010000;
  const std::vector<uint16_t> program = {0x7201, 0xB002, 0x2522, 0xAFFB, 0x0009,
                                         0x0009, 0x7303, 0x000B, 0x0009};
  test::Sh4TestBoard boards[2];
  for (int translate = 0; translate < 2; ++translate) {
    test::Sh4TestBoard& board = boards[translate];
    board.load_program(origin, program);
    Sh4& cpu = board.cpu();
    if (translate) {
      cpu.enable_host_code();
      ASSERT_EQ(cpu.host_code_on, 1) << "no buffer for translated code";
    }
    cpu.r(5) = 0x8C020000;
    cpu.pc() = origin;
    cpu.run_state = 0;
  }
  static constexpr int32_t slices[] = {7001, 333, 20000, 64, 45013, 1, 12345, 2999};
  uint64_t done = 0;
  for (size_t i = 0; i < 3 * std::size(slices); ++i) {
    for (test::Sh4TestBoard& board : boards) board.cpu().run(slices[i % std::size(slices)]);
    done += static_cast<uint64_t>(slices[i % std::size(slices)]);
    ASSERT_EQ(watch_difference(boards[0].cpu(), boards[1].cpu()), "") << "after " << done << " cycles";
  }
  const Sh4& translated = boards[1].cpu();
  EXPECT_EQ(translated.stats.cycles_skipped, 0u);
  EXPECT_EQ(translated.idle_backoff_level, 6u);
  EXPECT_GT(translated.stats.watch_turns_in_code, 100u);
  EXPECT_EQ(boards[0].cpu().stats.watch_turns_in_code, 0u);
}

INSTANTIATE_TEST_SUITE_P(Corpus, IdleDifferentialTranslated,
                         testing::Range<size_t>(0, test::idle_corpus().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return test::idle_case_test_name(test::idle_corpus()[info.param].name);
                         });

}  // namespace
}  // namespace vesk
