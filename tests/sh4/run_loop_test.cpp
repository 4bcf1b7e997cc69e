// The run loop: budgets and sub-slices, the stop bytes, a held CPU, interrupt
// acceptance, RTE, SLEEP, the hook, the idle watch, and the stack depth of a
// long chained run.

#include <gtest/gtest.h>
#include <pthread.h>

#include <vector>

#include "sh4/sh4.h"
#include "sh4_snippet.h"

namespace vesk {
namespace {

using test::run_snippet;
using test::Sh4TestBoard;
using test::snippet_start;

constexpr uint32_t intevt24 = 0x000028;

// The IRL source with this priority (each IRL level has its own).
unsigned irl_source_with_priority(Sh4& cpu, uint32_t priority) {
  for (unsigned k = 1; k <= 15; ++k)
    if (cpu.sources[k].priority == priority) return k;
  ADD_FAILURE() << "no IRL source of priority " << priority;
  return 1;
}

TEST(Sh4RunLoop, AHeldCpuChargesItsCyclesAndRunsNothing) {
  Sh4TestBoard::Options options;
  options.master = false;
  Sh4TestBoard board(options);
  Sh4& cpu = board.cpu();
  ASSERT_EQ(cpu.run_state, 1u);
  board.load_program(0xA0000000 & 0, {});  // nothing loaded: a held CPU fetches nothing
  const uint32_t pc = cpu.pc();
  cpu.run(1000);
  EXPECT_EQ(cpu.cycles_run, 1000u);
  EXPECT_EQ(cpu.now, 1000u);
  EXPECT_EQ(cpu.pc(), pc);
  EXPECT_EQ(cpu.stats.instructions_run, 0u);
  EXPECT_TRUE(board.bus_log.empty());
}

TEST(Sh4RunLoop, NothingRunsForABudgetOfZeroOrLess) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.run(0);
  cpu.run(-5);
  EXPECT_EQ(cpu.cycles_run, 0u);
  EXPECT_EQ(cpu.now, 0u);
}

TEST(Sh4RunLoop, StopSliceEndsTheRunAtTheNextBoundary) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  // A store to a device that asks the CPU to stop its slice, then more work.
  board.on_write = [&](uint32_t address, unsigned, uint64_t) {
    if (address == 0x04000000) cpu.stop_slice();
    return true;
  };
  cpu.r(3) = 0xA4000000;
  std::vector<uint16_t> code = {0xE101, 0x2332};  // MOV #1,R1; MOV.L R3,@R3
  for (int i = 0; i < 20; ++i) code.push_back(0x7101);
  code.push_back(0xAFEA);  // BRA back to the start
  code.push_back(0x0009);
  board.load_program(snippet_start, code);
  cpu.pc() = snippet_start;
  cpu.run(1000);
  EXPECT_EQ(cpu.r(1), 1u);
  EXPECT_EQ(cpu.pc(), snippet_start + 4);
  EXPECT_LT(cpu.cycles_run, 1000u);
  EXPECT_GE(cpu.cycles_run, 2u);
  // The next run goes on from there.
  cpu.run(22);
  EXPECT_EQ(cpu.r(1), 21u);
}

// A DT/BF loop costs two cycles a turn however the slices cut it, with or
// without the fused op, whether blocks are kept, short or run partly.
TEST(Sh4RunLoop, CountingLoopsCostTheSameForEverySliceSize) {
  struct Loop {
    const char* name;
    std::vector<uint16_t> code;
    uint32_t cost;  // cycles for R1 = 1000
  };
  const Loop loops[] = {
      {"fused DT/BF", {0x0009, 0x4110, 0x8BFD, 0x001B}, 1 + 2000 + 1},
      {"DT, NOP, BF", {0x0009, 0x4110, 0x0009, 0x8BFC, 0x001B}, 1 + 3000 + 1},
      {"DT with BF/S", {0x0009, 0x4110, 0x8FFD, 0x7201, 0x001B}, 1 + 3000 + 1},
  };
  for (const Loop& loop : loops) {
    for (const int32_t slice : {1, 2, 3, 7, 40, 63, 64, 65, 100, 999, 5000}) {
      SCOPED_TRACE(std::string(loop.name) + " slice " + std::to_string(slice));
      Sh4TestBoard board;
      Sh4& cpu = board.cpu();
      board.load_program(snippet_start, loop.code);
      cpu.pc() = snippet_start;
      cpu.r(1) = 1000;
      for (int guard = 0; cpu.run_state == 0 && guard < 100000; ++guard) cpu.run(slice);
      EXPECT_EQ(cpu.r(1), 0u);
      EXPECT_EQ(cpu.t(), 1u);
      EXPECT_EQ(cpu.stats.instructions_run + cpu.stats.cycles_skipped, loop.cost);
    }
  }
}

TEST(Sh4RunLoop, InterruptIsTakenOnlyAboveImask) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  const unsigned source = irl_source_with_priority(cpu, 10);
  cpu.reg[sh4r::vbr] = 0x8C008000;
  board.load_program(0x8C008600, {0xE907, 0x001B});  // MOV #7,R9; SLEEP
  cpu.write_sr(0x400000A0);                           // MD, IMASK 10
  cpu.set_interrupt_line(source, 1);
  run_snippet(board, {0x0009, 0x0009});
  EXPECT_EQ(cpu.r(9), 0u);
  EXPECT_EQ(cpu.pc(), snippet_start + 6);

  cpu.r(15) = 0x8C00F000;
  cpu.r(0) = 0x1234;
  cpu.write_sr(0x40000091);  // IMASK 9, T set
  run_snippet(board, {0x0009, 0x0009});
  EXPECT_EQ(cpu.r(9), 7u);
  EXPECT_EQ(cpu.reg[sh4r::spc], snippet_start);
  EXPECT_EQ(cpu.reg[sh4r::ssr], 0x40000091u);
  EXPECT_EQ(cpu.reg[sh4r::sgr], 0x8C00F000u);
  EXPECT_EQ(cpu.reg[sh4r::sr], 0x70000090u);  // MD, RB, BL set; IMASK kept
  EXPECT_EQ(cpu.t(), 1u);
  EXPECT_EQ(cpu.read_onchip32(intevt24), cpu.sources[source].intevt);
  // The bank switched: R0 is bank 1's.
  EXPECT_EQ(cpu.r(0), 0u);
  EXPECT_EQ(cpu.reg[sh4r::r_bank + 0], 0x1234u);
}

TEST(Sh4RunLoop, SleepWakesOnAnAcceptedInterrupt) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  const unsigned source = irl_source_with_priority(cpu, 10);
  cpu.reg[sh4r::vbr] = 0x8C008000;
  board.load_program(0x8C008600, {0xE907, 0x001B});
  cpu.write_sr(0x40000000);
  run_snippet(board, {0x0009});  // ends asleep after SLEEP
  ASSERT_EQ(cpu.run_state, 2u);
  cpu.run(100);
  EXPECT_EQ(cpu.run_state, 2u);  // nothing pending: asleep
  cpu.set_interrupt_line(source, 1);
  cpu.run(100);
  EXPECT_EQ(cpu.r(9), 7u);
  EXPECT_EQ(cpu.reg[sh4r::spc], snippet_start + 4);  // the instruction after SLEEP
}

TEST(Sh4RunLoop, RteSwitchesBanksBeforeItsSlot) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.write_sr(0x500000F0);  // MD, BL: bank 0
  for (unsigned k = 0; k < 8; ++k) {
    cpu.r(k) = 0x100 + k;
    cpu.reg[sh4r::r_bank + k] = 0x200 + k;
  }
  cpu.reg[sh4r::ssr] = 0x700000F1;
  cpu.reg[sh4r::spc] = 0x8C005000;
  board.load_program(0x8C005000, {0x001B});
  run_snippet(board, {0x002B, 0x6803});  // RTE; MOV R0,R8
  EXPECT_EQ(cpu.r(8), 0x200u);
  EXPECT_EQ(cpu.full_sr(), 0x700000F1u);
  EXPECT_EQ(cpu.pc(), 0x8C005002u);
}

TEST(Sh4RunLoop, AnInterruptUnmaskedByRteIsTakenAtTheReturnAddress) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  const unsigned source = irl_source_with_priority(cpu, 10);
  cpu.reg[sh4r::vbr] = 0x8C008000;
  board.load_program(0x8C008600, {0xE907, 0x001B});  // MOV #7,R9; SLEEP
  cpu.write_sr(0x700000F0);                           // in a handler: BL, IMASK 15
  cpu.set_interrupt_line(source, 1);
  cpu.reg[sh4r::ssr] = 0x40000000;  // back to IMASK 0, BL clear
  cpu.reg[sh4r::spc] = 0x8C005000;
  board.load_program(0x8C005000, {0xE805, 0x001B});  // MOV #5,R8 (must not run first)
  cpu.r(8) = 0;
  run_snippet(board, {0x002B, 0x0009});  // RTE; NOP
  EXPECT_EQ(cpu.r(9), 7u);
  EXPECT_EQ(cpu.r(8), 0u);
  EXPECT_EQ(cpu.reg[sh4r::spc], 0x8C005000u);
}

// LDC Rm,SR and LDC.L @Rm+,SR end their block, so an interrupt they unmask
// is taken before the next instruction.
TEST(Sh4RunLoop, SrLoadsEndTheirBlockSoAnUnmaskedInterruptComesFirst) {
  for (const uint16_t form : {uint16_t(0x430E), uint16_t(0x4F07)}) {  // LDC R3,SR / LDC.L @R15+,SR
    SCOPED_TRACE(form);
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    const unsigned source = irl_source_with_priority(cpu, 10);
    cpu.reg[sh4r::vbr] = 0x8C008000;
    board.load_program(0x8C008600, {0xE907, 0x001B});
    cpu.write_sr(0x400000F0);
    cpu.set_interrupt_line(source, 1);
    cpu.r(3) = 0x40000000;
    board.set_ram32(0x8C00F000, 0x40000000);
    cpu.r(15) = 0x8C00F000;
    cpu.r(8) = 0;
    run_snippet(board, {form, 0xE805});
    EXPECT_EQ(cpu.r(9), 7u);
    EXPECT_EQ(cpu.r(8), 0u);
    EXPECT_EQ(cpu.reg[sh4r::spc], snippet_start + 2);
  }
}

TEST(Sh4RunLoop, BranchesSetPrAndTargets) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  board.load_program(0x8C005000, {0x001B});
  cpu.r(1) = 0x8C005000 - (snippet_start + 4);
  run_snippet(board, {0x0103, 0x0009});  // BSRF R1
  EXPECT_EQ(cpu.reg[sh4r::pr], snippet_start + 4);
  EXPECT_EQ(cpu.pc(), 0x8C005002u);
  cpu.r(1) = 0x8C005000;
  run_snippet(board, {0x0009, 0x410B, 0x0009});  // NOP; JSR @R1
  EXPECT_EQ(cpu.reg[sh4r::pr], snippet_start + 6);
  cpu.r(1) = 0x8C005000 - (snippet_start + 4);
  run_snippet(board, {0x0123, 0x0009});  // BRAF R1: PR untouched
  EXPECT_EQ(cpu.reg[sh4r::pr], snippet_start + 6);
  EXPECT_EQ(cpu.pc(), 0x8C005002u);
}

TEST(Sh4RunLoopDeath, OddJmpIsCheckedBeforeTheSlot) {
  Sh4TestBoard board;
  board.cpu().r(1) = 0x8C005001;
  EXPECT_DEATH(run_snippet(board, {0x412B, 0x0009}), test::sh4_fatal("JMP to an odd address", snippet_start));
  EXPECT_DEATH(run_snippet(board, {0x0009, 0x412B, 0xC701}), test::sh4_fatal("JMP to an odd address", snippet_start + 2));
}

TEST(Sh4RunLoop, TheHookIsCalledBeforeTheBlockAtItsAddress) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  std::vector<uint32_t> r1_seen;
  board.on_hook = [&](Sh4TestBoard& b) {
    r1_seen.push_back(b.cpu().r(1));
    b.cpu().r(2) += 100;
  };
  cpu.set_hook(snippet_start + 4);
  cpu.drop_all_blocks();
  cpu.r(2) = 0;
  // MOV #1,R1; MOV #2,R1; ADD #1,R2 (the hook's instruction); SLEEP
  run_snippet(board, {0xE101, 0xE102, 0x7201});
  EXPECT_EQ(board.hooks_reached, 1u);
  ASSERT_EQ(r1_seen.size(), 1u);
  EXPECT_EQ(r1_seen[0], 2u);  // the block before ended at the hook
  EXPECT_EQ(cpu.r(2), 101u);
}

TEST(Sh4RunLoop, TheWatchSkipsALoopThatChangesNothing) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  run_snippet(board, {0xAFFE, 0x0009}, 1000);  // BRA to itself with a NOP slot
  EXPECT_EQ(cpu.pc(), snippet_start);
  EXPECT_GT(cpu.stats.cycles_skipped, 900u);
  EXPECT_EQ(cpu.cycles_run, 1000u);
}

// Long chains of blocks run on tail calls: no stack frame per instruction.
void* chained_run(void* argument) {
  auto* board = static_cast<Sh4TestBoard*>(argument);
  Sh4& cpu = board->cpu();
  for (int i = 0; i < 20; ++i) cpu.run(200000);
  return nullptr;
}

TEST(Sh4RunLoop, ALongChainedRunFitsIn256KBOfStack) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  // Eight blocks of 62 ADDs and a BRA to the next, the last back to the first.
  const uint32_t base = 0x8C010000;
  for (unsigned k = 0; k < 8; ++k) {
    std::vector<uint16_t> code(62, 0x7101);
    code.push_back(k < 7 ? 0xA000 : uint16_t(0xA000 | ((-512) & 0xFFF)));
    code.push_back(0x0009);
    board.load_program(base + k * 128, code);
  }
  cpu.pc() = base;
  cpu.r(1) = 0;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, chained_run, &board), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(cpu.stats.instructions_run, 4000000u);
  EXPECT_GT(cpu.r(1), 3800000u);
}

}  // namespace
}  // namespace vesk
