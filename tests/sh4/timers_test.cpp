// The timer unit: counting at the peripheral clock's divisions, underflow
// arithmetic in 64 bits, the interrupt lines, the next event and the
// register accesses that bring the counts up to date.

#include <gtest/gtest.h>

#include "sh4/sh4.h"
#include "support/sh4_test_board.h"

namespace vesk {
namespace {

using test::sh4_fatal;
using test::Sh4TestBoard;

constexpr uint32_t tstr = 0xFFD80004;
constexpr uint32_t tcor(unsigned k) { return 0xFFD80008 + 12 * k; }
constexpr uint32_t tcnt(unsigned k) { return 0xFFD8000C + 12 * k; }
constexpr uint32_t tcr(unsigned k) { return 0xFFD80010 + 12 * k; }

TEST(Sh4Timers, DividerFollowsTheClockModeAndPrescaler) {
  struct Case {
    uint32_t clock_mode;
    uint32_t tpsc;
    uint64_t divider;
  };
  const Case cases[] = {
      {5, 0, 16}, {5, 1, 64}, {5, 2, 256}, {5, 3, 1024}, {5, 4, 4096},  // FRQCR 0x0E0A: ratio 4
      {3, 0, 24}, {3, 4, 6144},                                           // FRQCR 0x0E13: ratio 6
      {0, 0, 16},                                                         // FRQCR 0x0E1A: ratio 4
  };
  for (const auto& c : cases) {
    Sh4TestBoard::Options options;
    options.clock_mode = c.clock_mode;
    Sh4TestBoard board(options);
    board.cpu().write_memory(tcr(1), 2, c.tpsc);
    EXPECT_EQ(board.cpu().timer_divider(1), c.divider) << c.clock_mode << " " << c.tpsc;
  }
}

TEST(Sh4Timers, UnderflowReloadsFromTcorAndRaisesTuni) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.write_memory(0xFFD00004, 2, 0x8000);  // TUNI0 priority 8
  cpu.write_memory(tcor(0), 4, 9);
  cpu.write_memory(tcnt(0), 4, 2);
  cpu.write_memory(tcr(0), 2, 0x0020);  // UNIE, TPSC 0: 16 cycles a count
  cpu.write_memory(tstr, 1, 1);
  EXPECT_EQ(cpu.tmu_running[0], 1);
  cpu.sync_timer(64);  // 4 counts: 2, 1, 0, reload 9, 8
  EXPECT_EQ(cpu.tmu_count[0], 8u);
  EXPECT_EQ(cpu.read_onchip16(0xD80010) & 0x100, 0x100);
  EXPECT_EQ(cpu.sources[27].pending, 1u);
  cpu.sr() = 0x400000F0;
  cpu.update_interrupts();
  EXPECT_EQ(cpu.chosen_source, 27);
  EXPECT_EQ(cpu.tmu_time, 64u);
  // Writing 0 to TCR0 clears UNF and with it the line.
  cpu.write_memory(tcr(0), 2, 0x0000);
  EXPECT_EQ(cpu.sources[27].pending, 0u);
  EXPECT_EQ(cpu.chosen_source, -1);
}

TEST(Sh4Timers, UnderflowWithoutUnieRaisesNothing) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.write_memory(tcnt(2), 4, 0);
  cpu.write_memory(tstr, 1, 4);
  cpu.sync_timer(16);
  EXPECT_EQ(cpu.tmu_count[2], 0xFFFFFFFFu);  // TCOR2 reset value
  EXPECT_EQ(cpu.read_onchip16(0xD80028) & 0x100, 0x100);
  EXPECT_EQ(cpu.sources[29].pending, 0u);
}

TEST(Sh4Timers, CountArithmetic) {
  struct Case {
    const char* name;
    uint32_t tcor, tcnt;
    uint64_t from, to;  // tmu_time before, sync target
    uint32_t expect;
    bool underflow;
  };
  const Case cases[] = {
      {"counts at multiples of 16 from cycle 0", 100, 50, 15, 17, 49, false},
      {"no multiple crossed", 100, 50, 17, 31, 50, false},
      {"exactly to zero", 100, 3, 0, 48, 0, false},
      {"one past zero reloads", 100, 3, 0, 64, 100, true},
      {"several periods", 9, 2, 0, 16 * (3 + 10 * 5 + 4), 5, true},
      {"TCOR 0xFFFFFFFF", 0xFFFFFFFF, 0, 0, 16, 0xFFFFFFFF, true},
      {"TCOR 0xFFFFFFFF, 2^32 + 5 counts", 0xFFFFFFFF, 0, 0, 16 * ((1ull << 32) + 5), 0xFFFFFFFB, true},
      {"TCOR 0: stays 0", 0, 0, 0, 16 * 1000, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    cpu.write_memory(tcor(0), 4, c.tcor);
    cpu.write_memory(tcnt(0), 4, c.tcnt);
    cpu.write_memory(tstr, 1, 1);
    cpu.tmu_time = c.from;
    EXPECT_EQ(cpu.tcnt_at(0, c.to), c.expect);  // the look-ahead agrees and changes nothing
    EXPECT_EQ(cpu.tmu_count[0], c.tcnt);
    EXPECT_EQ(cpu.tmu_time, c.from);
    cpu.sync_timer(c.to);
    EXPECT_EQ(cpu.tmu_count[0], c.expect);
    EXPECT_EQ((cpu.read_onchip16(0xD80010) & 0x100) != 0, c.underflow);
  }
}

TEST(Sh4Timers, StoppedChannelsDoNotCount) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.write_memory(tcnt(1), 4, 1000);
  cpu.sync_timer(1600);
  EXPECT_EQ(cpu.tmu_count[1], 1000u);
  EXPECT_EQ(cpu.tcnt_at(1, 3200), 1000u);
  cpu.write_memory(tstr, 1, 2);
  cpu.sync_timer(3200);  // 100 counts since 1600
  EXPECT_EQ(cpu.tmu_count[1], 900u);
}

TEST(Sh4Timers, NextEventComesFromRunningChannelsWithUnie) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  EXPECT_EQ(cpu.cycles_to_timer_event(), 0x7FFFFFFFu);
  cpu.write_memory(tcnt(0), 4, 10);
  cpu.write_memory(tcnt(1), 4, 3);
  cpu.write_memory(tcr(0), 2, 0x20);
  cpu.write_memory(tcr(1), 2, 0x01);  // no UNIE: does not count
  cpu.write_memory(tstr, 1, 3);
  cpu.tmu_time = 40;
  cpu.now = 50;
  // (40 / 16 + 1 + 10) x 16 = 208
  EXPECT_EQ(cpu.cycles_to_timer_event(), 208u - 50);
  cpu.write_memory(tcr(1), 2, 0x21);  // 64 a count: (0 + 1 + 3) x 64 = 256
  EXPECT_EQ(cpu.cycles_to_timer_event(), 208u - 50);
  cpu.write_memory(tcnt(1), 4, 1);  // (0 + 1 + 1) x 64 = 128
  EXPECT_EQ(cpu.cycles_to_timer_event(), 128u - 50);
  cpu.now = 500;  // already past: at once
  EXPECT_EQ(cpu.cycles_to_timer_event(), 1u);
  cpu.now = 0;
  cpu.write_memory(tcnt(0), 4, 0xFFFFFFFF);
  cpu.write_memory(tcr(1), 2, 0x04);  // 4096 a count, no UNIE
  cpu.write_memory(tcr(0), 2, 0x24);
  EXPECT_EQ(cpu.cycles_to_timer_event(), 0x7FFFFFFFu);  // capped
}

TEST(Sh4Timers, RegisterAccessesSyncToTheAccessCycle) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.write_memory(tcnt(0), 4, 100);
  cpu.write_memory(tstr, 1, 1);
  cpu.subslice_stop = 0;
  cpu.exit_request = 0;
  cpu.timer_read = 0;
  cpu.access_time = 160;
  EXPECT_EQ(cpu.read_memory(tcnt(0), 4), 90u);
  EXPECT_EQ(cpu.timer_read, 1);
  EXPECT_EQ(cpu.tmu_time, 160u);
  // A read syncs but is no timer event.
  EXPECT_EQ(cpu.subslice_stop, 0);
  // A TCR read syncs as well.
  cpu.access_time = 320;
  EXPECT_EQ(cpu.read_memory(tcr(0), 4), 0u);
  EXPECT_EQ(cpu.tmu_count[0], 80u);
  // A write ends the sub-slice so the run loop recomputes the next event.
  cpu.access_time = 480;
  cpu.write_memory(tcor(0), 4, 5);
  EXPECT_EQ(cpu.tmu_count[0], 70u);
  EXPECT_EQ(cpu.subslice_stop, 1);
  EXPECT_EQ(cpu.exit_request, 1);
  // An access before tmu_time does not move time backwards.
  cpu.access_time = 100;
  EXPECT_EQ(cpu.read_memory(tcnt(0), 4), 70u);
  EXPECT_EQ(cpu.tmu_time, 480u);
  // TCNT is kept outside the image.
  EXPECT_EQ(cpu.read_onchip32(0xD8000C), 0xFFFFFFFFu);
}

TEST(Sh4TimersDeath, RtcAndExternalClockAreFatal) {
  for (uint32_t tpsc : {5u, 6u, 7u}) {
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    cpu.write_memory(tstr, 1, 1);
    cpu.write_memory(tcr(0), 2, tpsc);
    EXPECT_DEATH(cpu.sync_timer(100), sh4_fatal("timer on the RTC or the external clock, not implemented", tpsc));
  }
}

}  // namespace
}  // namespace vesk
