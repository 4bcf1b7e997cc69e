#include <gtest/gtest.h>

#include <string>

#include "pmx1/pmx1_core.h"
#include "pmx1_encoder.h"
#include "pmx1_fixture.h"

namespace vesk {
namespace {

using test::LogLines;
using test::Pmx1Rig;
using namespace test::pmx1;

std::string stop_line(uint32_t thread, uint32_t pc, uint32_t word, const char* why) {
  char line[128];
  std::snprintf(line, sizeof line, "pmx1: thread %u stops at %08X (%08X): %s\n", thread, pc, word, why);
  return line;
}
const char* const not_emulated = "this instruction is not emulated yet";

TEST(Pmx1Programs, ThreadOneLoopStoresItsCounterToVideoRam) {
  Pmx1Rig rig;
  LogLines log;
  rig.put(0x1000, {
                      load_imm(1, 1, 0),                      // counter
                      load_imm(3, 0, 0x8000),                 // store address
                      move(always, bank1, 1, vram_store, 0),  // loop: [b3 r0] = counter
                      alu_imm(add, 3, 0, 4),
                      alu_imm(add, 1, 1, 1),
                      compare_imm(false, 1, 1, 8),
                      branch(ne, -4),  // threads 1-3 jump at once, to the op 4 words on from 0x1018 - 16
                      undefined_word(),
                  });
  rig.start(1, 0x1000);
  unsigned ops = rig.run(1);
  EXPECT_EQ(ops, 2u + 8 * 5 + 1);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(rig.word(0x8000 + 4 * i), i) << i;
  EXPECT_EQ(rig.word(0x8020), 0u);
  EXPECT_EQ(rig.r(1, 1), 8u);
  EXPECT_EQ(rig.core.regs.nzcv[1], pmx1_z | pmx1_c);
  EXPECT_EQ(rig.core.regs.stopped[1], 1u);
  EXPECT_EQ(rig.core.regs.pc[1], 0x101Cu);
  EXPECT_EQ(log.text(), stop_line(1, 0x101C, 0x70000000, not_emulated));
  EXPECT_EQ(rig.core.dirty_pages, std::vector<uint32_t>{8});
}

TEST(Pmx1Programs, ThreadZeroRunsFourDelaySlotsAfterATakenBranch) {
  Pmx1Rig rig;
  LogLines log;
  rig.put(0x1000, {
                      load_imm(1, 1, 0),
                      load_imm(3, 0, 0x8000),
                      compare_imm(false, 1, 1, 7),  // loop
                      branch(ne, -5),               // to 0x100C + 4 * -5 + 16 = 0x1008
                      move(always, bank1, 1, vram_store, 0),
                      alu_imm(add, 3, 0, 4),
                      alu_imm(add, 1, 1, 1),
                      nop(),
                      undefined_word(),
                  });
  rig.start(0, 0x1000);
  unsigned ops = rig.run(0);
  EXPECT_EQ(ops, 2u + 8 * 6 + 1);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(rig.word(0x8000 + 4 * i), i) << i;
  EXPECT_EQ(rig.core.regs.branch_countdown[0], 0u);
  EXPECT_EQ(rig.core.regs.pc[0], 0x1020u);
  EXPECT_EQ(log.text(), stop_line(0, 0x1020, 0x70000000, not_emulated));
}

TEST(Pmx1Programs, ThreadZeroBranchingInsideItsDelaySlotsStops) {
  Pmx1Rig rig;
  LogLines log;
  rig.put(0x1000, {branch(always, 8), nop(), branch(always, 8), nop(), nop()});
  rig.start(0, 0x1000);
  EXPECT_EQ(rig.run(0), 3u);
  EXPECT_EQ(rig.core.regs.pc[0], 0x1008u);
  EXPECT_EQ(rig.core.regs.branch_countdown[0], 3u) << "the latch stays busy; a stop counts no slot";
  EXPECT_EQ(log.text(), stop_line(0, 0x1008, branch(always, 8), not_emulated));
}

TEST(Pmx1Programs, CallsAndReturnsOnThreadsZeroAndOne) {
  // Thread 0: the call's four delay slots run, the link is the address after
  // them, and the return goes through the latch with delay slots again.
  Pmx1Rig rig;
  LogLines log;
  rig.put(0x1000, {
                      load_imm(3, 5, 0x10FC),  // a call lands at the register + 4
                      call(always, 3, 5, 0),
                      alu_imm(add, 1, 2, 1),
                      alu_imm(add, 1, 2, 1),
                      alu_imm(add, 1, 2, 1),
                      alu_imm(add, 1, 2, 1),
                      alu_imm(add, 1, 3, 0x10),  // after the return
                      undefined_word(),
                  });
  rig.put(0x1100, {
                      alu_imm(add, 1, 4, 1),
                      move(always, bank3, 5, thread_pc, 0),  // return
                      nop(),
                      nop(),
                      nop(),
                      alu_imm(add, 1, 4, 0x100),
                      undefined_word(),
                  });
  rig.start(0, 0x1000);
  rig.run(0);
  EXPECT_EQ(rig.r(1, 2), 4u);
  EXPECT_EQ(rig.r(1, 4), 0x101u);
  EXPECT_EQ(rig.r(1, 3), 0x10u);
  EXPECT_EQ(rig.r(3, 5), 0x1004u + 16);
  EXPECT_EQ(log.text(), stop_line(0, 0x101C, 0x70000000, not_emulated));

  // Thread 1: no delay slots; the link is the call's own address and a
  // return through class 5 lands after it.
  Pmx1Rig one;
  log.clear();
  one.put(0x2000,
          {load_imm(4, 1, 0x20FC), call(always, 4, 1, 1), alu_imm(add, 1, 3, 0x10), undefined_word()});
  one.put(0x2100, {alu_imm(add, 1, 4, 1), move(always, bank4, 1, thread_pc, 1), undefined_word()});
  one.start(1, 0x2000);
  EXPECT_EQ(one.run(1), 6u);
  EXPECT_EQ(one.r(1, 4), 1u);
  EXPECT_EQ(one.r(1, 3), 0x10u);
  EXPECT_EQ(one.r(4, 1), 0x2004u);
  EXPECT_EQ(log.text(), stop_line(1, 0x200C, 0x70000000, not_emulated));

  // A call naming thread 1 stops thread 0 even when its condition is false.
  Pmx1Rig zero;
  log.clear();
  zero.put(0x3000, {call(eq, 3, 5, 1)});
  zero.start(0, 0x3000);
  EXPECT_EQ(zero.run(0), 1u);
  EXPECT_EQ(log.text(), stop_line(0, 0x3000, call(eq, 3, 5, 1), not_emulated));
}

TEST(Pmx1Programs, FifoLoadsAndMovesOnThreadThree) {
  Pmx1Rig rig;
  LogLines log;
  rig.put(0x9000, {0x11, 0x22, 0x33, 0x44});
  rig.put(0x2000,
          {
              load_imm(3, 1, 0x9000), move(always, bank3, 1, fifo, 0),  // the pair at 0x9000 into the FIFO
              alu_imm(add, 3, 1, 8), move(always, bank3, 1, fifo, 0),
              move(always, fifo, 0, bank2, 5),                           // oldest first word
              load_imm(3, 2, 0xA000), move(eq, fifo, 0, vram_store, 2),  // false, still pops
              move(always, fifo, 0, bank2, 6),                           // empty: stops
          });
  rig.start(3, 0x2000);
  rig.core.regs.nzcv[3] = 0;
  EXPECT_EQ(rig.run(3), 8u);
  EXPECT_EQ(rig.r(2, 5), 0x11u);
  EXPECT_EQ(rig.word(0xA000), 0u);
  EXPECT_EQ(rig.core.regs.fifo_count[3], 0u);
  EXPECT_EQ(rig.core.regs.fifo_read[3], 2u);
  EXPECT_EQ(log.text(), stop_line(3, 0x201C, move(always, fifo, 0, bank2, 6), not_emulated));

  // The TA op's FIFO form hands the whole pair to a bank-1 and a bank-2
  // register.
  Pmx1Rig ta;
  ta.put(0x9000, {0x55, 0x66});
  ta.put(0x2000, {move(always, bank4, 0, fifo, 0), ta_fifo(3, 4), ta_fifo(3, 4)});
  ta.r(4, 0) = 0x9000;
  ta.start(3, 0x2000);
  log.clear();
  EXPECT_EQ(ta.run(3), 3u);
  EXPECT_EQ(ta.r(1, 3), 0x55u);
  EXPECT_EQ(ta.r(2, 4), 0x66u);
  EXPECT_EQ(log.text(), stop_line(3, 0x2008, ta_fifo(3, 4), not_emulated));
}

TEST(Pmx1Programs, EventWaitAndPost) {
  Pmx1Rig rig;
  LogLines log;
  rig.put(0x3000, {
                      move(always, events, 1, bank1, 9),   // consume one of thread 1's events
                      move(always, events, 7, bank1, 10),  // peek at the own counter
                      move(always, events, 1, bank1, 11),
                      undefined_word(),
                  });
  rig.start(1, 0x3000);
  EXPECT_EQ(rig.core.step_thread(1), pmx1_wait);
  EXPECT_EQ(rig.core.regs.waiting[1], 1u);
  EXPECT_EQ(rig.core.regs.pc[1], 0x3000u);
  // The slave posts 0x8001: the reader gets both the sticky bit and one count.
  rig.core.recheck_threads = false;
  EXPECT_TRUE(rig.core.window_write(0xB4, 0x8001));
  EXPECT_EQ(rig.core.regs.waiting[1], 0u);
  EXPECT_TRUE(rig.core.recheck_threads);
  EXPECT_EQ(rig.core.step_thread(1), pmx1_go_on);
  EXPECT_EQ(rig.r(1, 9), 0x8001u);
  EXPECT_EQ(rig.core.regs.event_count[1], 0u);
  EXPECT_EQ(rig.core.regs.event_sticky[1], 0u);
  EXPECT_EQ(rig.core.step_thread(1), pmx1_go_on) << "a peek never waits";
  EXPECT_EQ(rig.r(1, 10), 0u);
  // Thread 3 posts 2 to thread 1 through implicit register 257.
  rig.put(0x4000, {
                      load_imm(2, 1, 0x4101, false, true),
                      alu_imm(or_, 2, 1, 0x0002),
                      implicit(always, 2, 1),
                      move(always, events, 7, bank1, 12),
                      undefined_word(),
                  });
  rig.start(3, 0x4000);
  EXPECT_EQ(rig.run(3), 5u);
  EXPECT_EQ(rig.core.regs.implicit[257], 2u);
  EXPECT_TRUE(rig.core.chain_break) << "a post through an implicit register ends a chain";
  rig.core.chain_break = false;
  EXPECT_EQ(rig.core.step_thread(1), pmx1_go_on);
  EXPECT_EQ(rig.r(1, 11), 2u);
  EXPECT_EQ(rig.core.regs.event_count[1], 1u);
  EXPECT_EQ(log.text(), stop_line(3, 0x4010, 0x70000000, not_emulated));
}

TEST(Pmx1Programs, StoreOffsetForms) {
  Pmx1Rig rig;
  LogLines log;
  rig.put(0x9000, {0x11, 0x22, 0x33, 0x44});
  rig.r(3, 1) = 0x9000;
  rig.r(4, 2) = 0xB000;
  rig.r(1, 0) = 0xC0FFEE;
  rig.put(0x2000, {
                      load_offset(2, 7, 3, 1, 2),         // b2 r7 = first word of the pair at 0x9008
                      store_offset(2, 7, 4, 2, 1),        // [0xB004] = b2 r7
                      store_offset(1, 0, 4, 2, 3, true),  // base = 0xB00C, [0xB00C] = b1 r0
                      move(always, bank3, 1, fifo, 0),    // the pair at 0x9000
                      store_pair(4, 2, 1),                // base = 0xB010, the pair there
                      load_offset(2, 8, 3, 1, 0, true),   // base stays 0x9000 + 0
                      load_offset(fifo, 8, 3, 1, 0),      // a FIFO load into the FIFO: stops
                  });
  rig.start(1, 0x2000);
  EXPECT_EQ(rig.run(1), 7u);
  EXPECT_EQ(rig.r(2, 7), 0x33u);
  EXPECT_EQ(rig.word(0xB004), 0x33u);
  EXPECT_EQ(rig.word(0xB00C), 0xC0FFEEu);
  EXPECT_EQ(rig.word(0xB010), 0x11u);
  EXPECT_EQ(rig.word(0xB014), 0x22u);
  EXPECT_EQ(rig.r(4, 2), 0xB010u);
  EXPECT_EQ(rig.r(2, 8), 0x11u);
  EXPECT_EQ(rig.core.regs.fifo_count[1], 0u);
  EXPECT_EQ(log.text(), stop_line(1, 0x2018, load_offset(fifo, 8, 3, 1, 0), not_emulated));

  // The update form moves the base even when its store is then refused.
  Pmx1Rig refused;
  refused.r(3, 4) = 0x04000000;
  refused.put(0x2000, {store_offset(1, 0, 3, 4, 5, true)});
  refused.start(1, 0x2000);
  log.clear();
  EXPECT_EQ(refused.run(1), 1u);
  EXPECT_EQ(refused.r(3, 4), 0x04000014u);
  EXPECT_EQ(refused.core.regs.stopped[1], 1u);
  // Fixed bits that differ stop the thread.
  Pmx1Rig bad;
  bad.put(0x2000, {store_offset(1, 0, 3, 4, 5) | 0x40, store_offset(5, 0, 3, 4, 5)});
  bad.start(1, 0x2000);
  EXPECT_EQ(bad.run(1), 1u);
  bad.start(1, 0x2004);
  EXPECT_EQ(bad.run(1), 1u);
  EXPECT_EQ(bad.core.regs.pc[1], 0x2004u);
}

TEST(Pmx1Programs, StoreIndexedAddsTheIndexAndMayUpdate) {
  Pmx1Rig rig;
  LogLines log;
  rig.r(4, 3) = 0x7000;
  rig.r(4, 4) = 0x10;
  rig.r(2, 9) = 0xAB;
  rig.put(0x2000, {store_indexed(2, 9, 4, 3, 4), store_indexed(2, 9, 4, 3, 4, true),
                   store_indexed(2, 9, 4, 3, 4, true), undefined_word()});
  rig.start(1, 0x2000);
  EXPECT_EQ(rig.run(1), 4u);
  EXPECT_EQ(rig.word(0x7010), 0xABu);
  EXPECT_EQ(rig.word(0x7020), 0xABu);
  EXPECT_EQ(rig.r(4, 3), 0x7020u);
  EXPECT_EQ(log.text(), stop_line(1, 0x200C, 0x70000000, not_emulated));
  // Fixed bits that differ, or a source bank outside 1-4, stop the thread.
  for (uint32_t word : {store_indexed(2, 9, 4, 3, 4) | 0x2000, store_indexed(6, 9, 4, 3, 4)}) {
    rig.put(0x3000, {word});
    rig.start(1, 0x3000);
    EXPECT_EQ(rig.core.step_thread(1), pmx1_stop) << std::hex << word;
  }
}

TEST(Pmx1Programs, StoreRunTakesItsLengthFromTheThreeCompares) {
  const uint32_t program[] = {
      compare_imm(false, 1, 5, 0xFFFE, true),
      compare_imm(false, 1, 5, 0xFFFF, true),
      compare_imm(false, 1, 5, 0),
      store_run(3, 3, 1, 2),
      undefined_word(),
  };
  Pmx1Rig rig;
  LogLines log;
  for (unsigned i = 0; i < 5; ++i) rig.put(0x5000 + 4 * i, {program[i]});
  rig.r(1, 5) = 5;
  rig.r(3, 1) = 0xC000;
  rig.r(3, 2) = 4;
  rig.r(2, 3) = 0x5A5A;
  rig.start(1, 0x5000);
  EXPECT_EQ(rig.run(1, 3), 3u);
  // One store per step; the PC stays on the op while repeats remain.
  rig.core.step_thread(1);
  EXPECT_EQ(rig.core.regs.run_count[1], 7u);
  EXPECT_EQ(rig.core.regs.pc[1], 0x500Cu);
  EXPECT_EQ(rig.run(1), 7u + 1);
  for (uint32_t i = 1; i <= 8; ++i) EXPECT_EQ(rig.word(0xC000 + 4 * i), 0x5A5Au) << i;
  EXPECT_EQ(rig.word(0xC024), 0u);
  EXPECT_EQ(rig.r(3, 1), 0xC020u);
  EXPECT_EQ(log.text(), stop_line(1, 0x5010, 0x70000000, not_emulated));

  struct Broken {
    const char* what;
    unsigned index;
    uint32_t word;
    uint32_t count;
  };
  const Broken broken[] = {
      {"another register in the second compare", 1, compare_imm(false, 1, 6, 0xFFFF, true), 5},
      {"a test for the last compare", 2, compare_imm(true, 1, 5, 0), 5},
      {"a count that is not positive", 0, program[0], 0xFFFFFFF0},
      {"bit 0 of the store word", 3, store_run(3, 3, 1, 2) | 0x2000, 5},
  };
  for (const Broken& b : broken) {
    Pmx1Rig r;
    for (unsigned i = 0; i < 5; ++i) r.put(0x5000 + 4 * i, {i == b.index ? b.word : program[i]});
    r.r(1, 5) = b.count;
    r.r(3, 1) = 0xC000;
    r.start(1, 0x500C);
    log.clear();
    EXPECT_EQ(r.run(1), 1u) << b.what;
    EXPECT_EQ(r.word(0xC004), 0u) << b.what;
    EXPECT_EQ(log.text(), stop_line(1, 0x500C, b.index == 3 ? b.word : program[3], not_emulated)) << b.what;
  }
  // Not inside thread 0's delay slots either.
  Pmx1Rig slots;
  for (unsigned i = 0; i < 5; ++i) slots.put(0x5000 + 4 * i, {program[i]});
  slots.r(1, 5) = 1;
  slots.start(0, 0x500C);
  slots.core.regs.branch_countdown[0] = 1;
  slots.core.regs.branch_target[0] = 0x6000;
  EXPECT_EQ(slots.core.step_thread(0), pmx1_stop);
}

TEST(Pmx1Programs, TaControlSettingsAndThePairedStore) {
  Pmx1Rig rig;
  LogLines log;
  rig.r(3, 1) = 0x400003FF, rig.r(4, 1) = 0x8003;      // parameter buffer
  rig.r(3, 2) = 0x80000020, rig.r(4, 2) = 0x01020304;  // mode, window
  rig.r(3, 3) = 0xC0000001, rig.r(4, 3) = 0x40000000;  // user clip
  rig.r(3, 4) = 0x20012345, rig.r(4, 4) = 0x00ABCDEF;  // pages 2 and 3
  rig.r(3, 5) = 0x00012345, rig.r(4, 5) = 0x00054321;  // pages 0 and 1
  rig.r(3, 6) = 0x00000FFF, rig.r(4, 6) = 0x80000000;  // start a list
  rig.r(1, 7) = 0xFEEDFACE, rig.r(3, 8) = 0xD000;
  rig.put(0x2000, {
                      ta_setting(1, 1),
                      ta_setting(2, 2),
                      ta_setting(3, 3),
                      ta_setting(4, 4),
                      ta_setting(5, 5),
                      ta_setting(6, 6),
                      paired_store(true, 1, 7),   // latch the data word
                      paired_store(false, 3, 8),  // store it at the address in b3 r8
                      paired_store(false, 3, 8) ^ (1u << 7),
                  });
  rig.start(1, 0x2000);
  EXPECT_EQ(rig.run(1), 9u);
  const Pmx1TaState& ta = rig.core.regs.ta_state;
  EXPECT_EQ(ta.param_used, 0u);
  EXPECT_EQ(ta.param_base, 0x8000u);
  EXPECT_EQ(ta.param_size, 0x400u);
  EXPECT_EQ(ta.mode, 0x80000020u);
  EXPECT_EQ(ta.window, 0x01020304u);
  EXPECT_EQ(ta.user_clip[0], 0xC0000001u);
  EXPECT_EQ(ta.user_clip[1], 0x40000000u);
  EXPECT_EQ(ta.pages[0], 0x12345u);
  EXPECT_EQ(ta.pages[1], 0x54321u);
  EXPECT_EQ(ta.pages[2], 0x12345u);
  EXPECT_EQ(ta.pages[3], 0xBCDEFu);
  EXPECT_EQ(ta.active, 1u);
  EXPECT_EQ(ta.input_length, 0x1000u);
  EXPECT_EQ(rig.core.regs.store_latch, 0xFEEDFACEu);
  EXPECT_EQ(rig.word(0xD000), 0xFEEDFACEu);
  EXPECT_EQ(log.text(), "pmx1 TA: the user clip is not emulated\n" +
                            stop_line(1, 0x2020, paired_store(false, 3, 8) ^ (1u << 7), not_emulated));
  // A list started in a mode other than copythrough is told once.
  rig.r(3, 2) = 0x80000021;
  rig.put(0x3000, {ta_setting(2, 2), ta_setting(6, 6), ta_setting(6, 6)});
  rig.start(1, 0x3000);
  log.clear();
  rig.run(1, 3);
  EXPECT_EQ(log.text(), "pmx1 TA: a mode but copythrough alone is not emulated, tiled as copythrough\n");
}

TEST(Pmx1Programs, FifoCommandsSetRegistersAndMakeTheUnitBusy) {
  Pmx1Rig rig;
  LogLines log;
  Pmx1Registers& regs = rig.core.regs;
  rig.put(0xF000, {0xE000, 0x40000002, 0, 0x21000C02, 0, 0x80000000, 7, 8});
  // The copy's descriptor: h 2, g 1, three-byte pixels (o 3), bit 7 adds
  // the set-up registers 163-165.
  rig.put(0xE010, {2u << 24 | 1u << 20, 3u << 8 | 0x80});
  regs.implicit[163] = 1, regs.implicit[164] = 2, regs.implicit[165] = 3;
  regs.idle_cycles = 10;
  rig.r(3, 1) = 0xF000, rig.r(4, 2) = 0xF008, rig.r(3, 3) = 0xF010, rig.r(3, 4) = 0xF018;
  rig.put(0x6000, {
                      move(always, bank3, 1, fifo, 0),
                      fifo_command(4, 2),  // command register 2
                      fifo_command(3, 3),  // a copy of 4 rows
                      fifo_command(3, 4),  // the unit is busy: waits
                      undefined_word(),
                  });
  rig.start(1, 0x6000);
  EXPECT_EQ(rig.run(1), 4u);
  EXPECT_EQ(regs.command[2], 0xE000u);
  // s = 8 x = 16; e = (2 + 16 - 1) / 3 = 5; t = 6 + 1 + 2 + 3 + 3 = 15;
  // 4 rows: 60 cycles, less the 10 idle ones.
  EXPECT_EQ(regs.busy, 50u);
  EXPECT_EQ(regs.idle_cycles, 0u);
  EXPECT_EQ(regs.flips, 1u);
  EXPECT_EQ(regs.waiting[1], 1u);
  EXPECT_EQ(regs.busy_waiter, 2u);
  EXPECT_EQ(regs.pc[1], 0x600Cu);
  EXPECT_EQ(regs.fifo_count[1], 1u) << "the waiting command left the FIFO alone";
  // The slice end frees the unit; the retried command (bit 31, not 30)
  // changes nothing but still loads the next pair.
  regs.busy = 0, regs.waiting[1] = 0;
  EXPECT_EQ(rig.run(1), 2u);
  EXPECT_EQ(regs.busy, 0u);
  EXPECT_EQ(regs.flips, 1u);
  EXPECT_EQ(regs.fifo_count[1], 1u);
  EXPECT_EQ(regs.fifo[1][regs.fifo_read[1]][0], 7u);
  EXPECT_EQ(log.text(), stop_line(1, 0x6010, 0x70000000, not_emulated));
}

TEST(Pmx1Programs, CopyBusyTimeFromTheDescriptor) {
  struct Case {
    const char* what;
    uint32_t command2, u, v, p1, idle, busy;
  };
  const Case cases[] = {
      // h 7 > 5 with o 3: s = 8 x - 8 = 24; e = 31 / 3 = 10; bit 5:
      // t = 5 + 10 * ((0x400000 / 0x100) >> 11) = 85; one row.
      {"per-row time", 0xE000, 7u << 24 | 5u << 12 | 0x100, 0x20 | 3u << 8, 4, 100, 0},
      {"per-row time, no idle", 0xE000, 7u << 24 | 5u << 12 | 0x100, 0x20 | 3u << 8, 4, 0, 85},
      // g at least h + s: one cycle a row.
      {"short rows", 0xE000, 7u << 20, 0, 1u << 10, 0, 2},
      // A descriptor past the end of video RAM counts as zeros.
      {"descriptor outside", 0x3FFFF00, 0xFFFFFFFF, 0xFFFFFFFF, 0xF8u << 20 | 2u << 10 | 3, 0, 3 * 25},
  };
  for (const Case& c : cases) {
    Pmx1Rig rig;
    rig.put(0xE000, {c.u, c.v});
    rig.put(0xF000, {0, c.p1, 0, 0});
    rig.core.regs.command[2] = c.command2;
    rig.core.regs.idle_cycles = c.idle;
    rig.r(3, 1) = 0xF000, rig.r(3, 2) = 0xF008;
    rig.put(0x6000, {move(always, bank3, 1, fifo, 0), fifo_command(3, 2)});
    rig.start(1, 0x6000);
    rig.core.step_thread(1);
    EXPECT_EQ(rig.core.step_thread(1), pmx1_go_on) << c.what;
    EXPECT_EQ(rig.core.regs.busy, c.busy) << c.what;
    EXPECT_EQ(rig.core.regs.flips, 0u) << c.what;
  }
}

TEST(Pmx1Programs, FetchesOutsideVideoRamStopWithTheirOwnMessage) {
  Pmx1Rig rig;
  LogLines log;
  rig.start(1, Pmx1Rig::vram_bytes - 2);
  EXPECT_EQ(rig.core.step_thread(1), pmx1_stop);
  EXPECT_EQ(rig.core.regs.stopped[1], 1u);
  EXPECT_EQ(rig.core.regs.pc[1], Pmx1Rig::vram_bytes - 2);
  EXPECT_EQ(log.text(), stop_line(1, Pmx1Rig::vram_bytes - 2, 0, "it fetches outside video RAM"));
  // The fetch tests neither the window bits nor the alignment.
  rig.put(0x100, {alu_imm(add, 1, 1, 1)});
  rig.start(1, 0xFC000100);
  EXPECT_EQ(rig.core.step_thread(1), pmx1_go_on);
  EXPECT_EQ(rig.r(1, 1), 1u);
}

TEST(Pmx1Programs, TheStepCacheFollowsChangedWords) {
  Pmx1Rig rig;
  rig.put(0x100, {alu_imm(add, 1, 1, 1)});
  rig.start(1, 0x100);
  rig.core.step_thread(1);
  rig.put(0x100, {alu_imm(add, 1, 1, 0x10)});
  rig.start(1, 0x100);
  rig.core.step_thread(1);
  EXPECT_EQ(rig.r(1, 1), 0x11u);
  // The same slot from another address (64K words apart) decodes again.
  rig.put(0x40100, {alu_imm(add, 1, 1, 0x10)});
  rig.start(1, 0x40100);
  rig.core.step_thread(1);
  EXPECT_EQ(rig.core.step_cache[0x40].address, 0x40100u);
  EXPECT_EQ(rig.r(1, 1), 0x21u);
}

}  // namespace
}  // namespace vesk
