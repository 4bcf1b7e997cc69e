// The block cache: how blocks are cut, the delay slot across a page end,
// code written inside and outside the running block, partial runs, chains and
// code generations.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sh4/sh4.h"
#include "sh4/sh4_handlers.h"
#include "sh4_snippet.h"

namespace vesk {
namespace {

using test::run_snippet;
using test::Sh4TestBoard;
using test::sh4_fatal;
using test::snippet_start;

std::vector<uint16_t> nops(size_t count) { return std::vector<uint16_t>(count, 0x0009); }

TEST(Sh4BlockBuilder, StopsAtThePageEndOrSixtyFourInstructions) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  board.load_program(0x8C000F00, nops(0x100));
  std::vector<Sh4Op> ops;
  Sh4Block block;
  ASSERT_TRUE(cpu.build_block(0x8C000FF0, 64, block, ops));
  EXPECT_EQ(block.length, 8);
  EXPECT_EQ(block.opcode_count, 8);
  EXPECT_EQ(block.ops[8].handler, &exec_end_block);
  EXPECT_EQ(block.ops[8].imm, 0x8C001000u);
  ops.clear();
  ASSERT_TRUE(cpu.build_block(0x8C000F00, 64, block, ops));
  EXPECT_EQ(block.length, 64);
  for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(block.ops[i].index, i);
}

TEST(Sh4BlockBuilder, EndsAtBlockEndingForms) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  board.load_program(0x8C001000, {0x0009, 0x410E, 0x0009});  // NOP; LDC R1,SR; NOP
  std::vector<Sh4Op> ops;
  Sh4Block block;
  ASSERT_TRUE(cpu.build_block(0x8C001000, 64, block, ops));
  EXPECT_EQ(block.length, 2);
  EXPECT_EQ(block.ops[2].handler, &exec_end_block);
  EXPECT_EQ(block.ops[2].imm, 0x8C001004u);
}

TEST(Sh4BlockBuilder, DelayedBranchLayout) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  // BT/S +2; ADD #1,R1 (slot); NOP; BRA -?; MOV #5,R2 (slot)
  board.load_program(0x8C001000, {0x8D02, 0x7101, 0x0009, 0xAFFB, 0xE205, 0x0009});
  std::vector<Sh4Op> ops;
  Sh4Block block;
  ASSERT_TRUE(cpu.build_block(0x8C001000, 64, block, ops));
  ASSERT_EQ(block.length, 5);
  EXPECT_EQ(block.ops[0].flags, sh4_cond_delayed);
  EXPECT_EQ(block.ops[1].handler, &exec_add_imm);  // the not-taken path
  EXPECT_EQ(block.ops[1].flags, 0);
  EXPECT_EQ(block.ops[3].flags, sh4_delayed);
  EXPECT_EQ(block.ops[3].m, 1);
  EXPECT_EQ(block.ops[4].flags, sh4_in_slot);
  EXPECT_EQ(block.ops[5].handler, &exec_end_branch);
  EXPECT_EQ(block.ops[5].imm, 0u);
  // The BT/S's slot copy and its end, after the block's end op.
  const Sh4Op& copy = block.ops[0 + block.ops[0].m];
  EXPECT_EQ(block.ops[0].m, 6);
  EXPECT_EQ(copy.handler, &exec_add_imm);
  EXPECT_EQ(copy.flags, sh4_in_slot);
  EXPECT_EQ(copy.index, 1);
  EXPECT_EQ(block.ops[7].handler, &exec_end_branch);
  EXPECT_EQ(block.ops[7].imm, uint32_t(5 - 1 - 1));
}

TEST(Sh4BlockBuilder, SlotsThatMayNotBeInADelaySlotAreMarked) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  board.load_program(0x8C001000, {0xA000, 0xC701});  // BRA; MOVA
  std::vector<Sh4Op> ops;
  Sh4Block block;
  ASSERT_TRUE(cpu.build_block(0x8C001000, 64, block, ops));
  EXPECT_TRUE(block.ops[0].flags & sh4_slot_forbidden);
  EXPECT_DEATH(run_snippet(board, {0xA000, 0xC701}),
               sh4_fatal("instruction not allowed in a delay slot", snippet_start));
}

TEST(Sh4BlockBuilder, NotTakenBfsRunsAForbiddenSlotNormally) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.t() = 1;
  run_snippet(board, {0x8F02, 0xC701, 0x0009});  // BF/S (not taken with T = 1); MOVA
  EXPECT_EQ(cpu.r(0), ((snippet_start + 2 + 4) & ~3u) + 4);
}

TEST(Sh4BlockBuilder, DtBfBackToTheDtIsFused) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  board.load_program(0x8C001000, {0x4110, 0x8BFD, 0x4210, 0x8BFC});  // DT R1; BF -> DT; DT R2; BF elsewhere
  std::vector<Sh4Op> ops;
  Sh4Block block;
  ASSERT_TRUE(cpu.build_block(0x8C001000, 64, block, ops));
  EXPECT_EQ(block.ops[1].handler, &exec_dt_bf);
  EXPECT_EQ(block.ops[1].n, 1);
  EXPECT_EQ(block.ops[1].flags, sh4_cond_branch);
  EXPECT_EQ(block.ops[3].handler, &exec_bf);  // its target is not the DT before it
}

// A branch in the last halfword of a page whose next page is elsewhere in host
// memory: the block ends before it; as a block's first instruction it runs
// through the bus.
TEST(Sh4BlockBuilder, BranchWhoseSlotIsOnAPageThatDoesNotFollow) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  // 0x8C001FFC: MOV #3,R1; 0x8C001FFE: BRA to 0x8C002010; slot at 0x8C002000: MOV #4,R2
  board.load_program(0x8C001FFC, {0xE103, 0xA007, 0xE204});
  board.load_program(0x8C002010, {0xE305, 0x001B});
  // The next page elsewhere: a copy of it in other host memory.
  static uint8_t other[0x1000];
  std::memcpy(other, board.ram_at(0x8C002000), sizeof other);
  for (unsigned view = 0; view < 7; ++view) cpu.read_pages[0x0C002 + view * 0x20000] = other;
  std::vector<Sh4Op> ops;
  Sh4Block block;
  ASSERT_TRUE(cpu.build_block(0x8C001FFC, 64, block, ops));
  EXPECT_EQ(block.length, 1);
  EXPECT_FALSE(cpu.build_block(0x8C001FFE, 64, block, ops));
  cpu.pc() = 0x8C001FFC;
  cpu.mark_code_stale();
  board.bus_log.clear();
  cpu.run(100);
  EXPECT_EQ(cpu.r(1), 3u);
  EXPECT_EQ(cpu.r(2), 4u);
  EXPECT_EQ(cpu.r(3), 5u);
  // The branch and its slot were fetched through the bus.
  ASSERT_GE(board.bus_log.size(), 2u);
  EXPECT_EQ(board.bus_log[0], (test::Sh4Access{false, 0x0C001FFE, 2, 0xA007}));
  EXPECT_EQ(board.bus_log[1], (test::Sh4Access{false, 0x0C002000, 2, 0xE204}));
}

TEST(Sh4BlockBuilder, SlotAcrossAPageEndThatFollowsStaysInTheBlock) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  board.load_program(0x8C001FFE, {0xA007, 0xE204});
  std::vector<Sh4Op> ops;
  Sh4Block block;
  ASSERT_TRUE(cpu.build_block(0x8C001FFE, 64, block, ops));
  EXPECT_EQ(block.length, 2);
  EXPECT_EQ(block.opcode_count, 2);
}

TEST(Sh4BlockCache, StoreIntoItsOwnBlockRunsTheNewInstruction) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  // MOV.W R2,@R3 writes over the MOV #1,R1 two instructions later.
  cpu.r(2) = 0xE109;  // MOV #9,R1
  cpu.r(3) = snippet_start + 4;
  run_snippet(board, {0x2321, 0x0009, 0xE101, 0x0009});
  EXPECT_EQ(cpu.r(1), 9u);
}

TEST(Sh4BlockCache, StoreIntoAnotherBlockRevalidatesIt) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  board.load_program(0x8C004000, {0x7101, 0x000B, 0x0009});  // ADD #1,R1; RTS; NOP
  // The snippet calls it, stores into its page (same bytes), calls it again,
  // then changes its ADD to ADD #16 and calls it a third time.
  cpu.r(4) = 0x8C004000;
  cpu.r(5) = 0x8C004100;  // same page, not code
  cpu.r(6) = 0x8C004000;
  cpu.r(7) = 0x7110;      // ADD #16,R1
  cpu.r(1) = 0;
  run_snippet(board, {0x440B, 0x0009, 0x2552, 0x440B, 0x0009, 0x2671, 0x440B, 0x0009});
  EXPECT_EQ(cpu.r(1), 1u + 1u + 16u);
  const uint64_t decoded = cpu.stats.blocks_decoded;
  // The same again: the stores make every block compare its code, and each
  // is found equal, so nothing is decoded anew.
  cpu.r(1) = 0;
  cpu.pc() = snippet_start;
  cpu.run_state = 0;
  cpu.run(200);
  EXPECT_EQ(cpu.r(1), 48u);
  EXPECT_EQ(cpu.stats.blocks_decoded, decoded);
}

TEST(Sh4BlockCache, CodeChangedBehindTheCpuIsSeenAfterNoteCodeWritten) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  run_snippet(board, {0xE101});
  EXPECT_EQ(cpu.r(1), 1u);
  // Change the code directly in memory (as a device would), then tell the CPU.
  board.load_program(snippet_start, {0xE102, 0x001B});
  cpu.note_code_written(0x0C001000, 2);
  cpu.pc() = snippet_start;
  cpu.run_state = 0;
  cpu.run(100);
  EXPECT_EQ(cpu.r(1), 2u);
}

TEST(Sh4BlockCache, PartialRunOfFortyCyclesStopsAtFortyInstructions) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  std::vector<uint16_t> code(64, 0x7101);  // ADD #1,R1
  code.push_back(0x001B);
  board.load_program(0x8C001000, code);
  // Keep the block first (with a full budget), then come back with 40.
  cpu.pc() = 0x8C001000;
  cpu.r(1) = 0;
  cpu.run(200);
  ASSERT_EQ(cpu.r(1), 64u);
  cpu.pc() = 0x8C001000;
  cpu.run_state = 0;
  cpu.r(1) = 0;
  cpu.run(40);
  EXPECT_EQ(cpu.r(1), 40u);
  EXPECT_EQ(cpu.pc(), 0x8C001000u + 80);
  EXPECT_EQ(cpu.cycles_run, 40u);
  // The stop op was put back: a full run does all 64 again.
  cpu.pc() = 0x8C001000;
  cpu.r(1) = 0;
  cpu.run(200);
  EXPECT_EQ(cpu.r(1), 64u);
}

TEST(Sh4BlockCache, ShortBlocksUseTheBudgetLeft) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  std::vector<uint16_t> code(64, 0x7101);
  code.push_back(0x001B);
  board.load_program(0x8C001000, code);
  cpu.pc() = 0x8C001000;
  cpu.run(30);  // never seen before: a short block of 30
  EXPECT_EQ(cpu.r(1), 30u);
  EXPECT_EQ(cpu.pc(), 0x8C001000u + 60);
  EXPECT_EQ(cpu.stats.blocks_decoded, 0u);
  cpu.run(100);  // resumes inside and finishes
  EXPECT_EQ(cpu.r(1), 64u);
}

TEST(Sh4BlockCache, DropAllBlocksForgetsEverything) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  run_snippet(board, {0xE101});
  EXPECT_FALSE(cpu.kept_blocks.empty());
  cpu.drop_all_blocks();
  EXPECT_TRUE(cpu.kept_blocks.empty());
  EXPECT_TRUE(cpu.op_store.empty());
  for (const Sh4Block& slot : cpu.block_table) ASSERT_EQ(slot.start, 1u);
  run_snippet(board, {0xE102});
  EXPECT_EQ(cpu.r(1), 2u);
}

TEST(Sh4BlockCache, GenerationWrapResetsEveryStamp) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  run_snippet(board, {0xE101});
  cpu.generation = 0xFFFFFFFF;
  cpu.mark_code_stale();
  EXPECT_EQ(cpu.generation, 1u);
  for (const Sh4Block& b : cpu.kept_blocks) EXPECT_EQ(b.generation, 0u);
  run_snippet(board, {0xE103});
  EXPECT_EQ(cpu.r(1), 3u);
}

}  // namespace
}  // namespace vesk
