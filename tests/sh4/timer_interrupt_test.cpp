// The on-chip modules under the run loop: a timer underflow ends a sub-slice
// on time and the interrupt is taken when the mask allows it.

#include <gtest/gtest.h>

#include "sh4/sh4.h"
#include "support/sh4_test_board.h"

namespace vesk {
namespace {

using test::Sh4TestBoard;

// A program that spins at 0x8C000000 (BRA to itself, NOP in the slot), its
// interrupt handler spinning at VBR + 0x600, TUNI0 every 10 counts of 16
// cycles with priority 8.
struct SpinningBoard {
  explicit SpinningBoard(uint32_t imask) {
    board.load_program(0x8C000000, {0xAFFE, 0x0009});
    board.load_program(0x8C001600, {0xAFFE, 0x0009});
    Sh4& cpu = board.cpu();
    cpu.pc() = 0x8C000000;
    cpu.reg[sh4r::vbr] = 0x8C001000;
    cpu.sr() = 0x60000000 | (imask << 4);  // MD and RB, BL clear
    cpu.write_memory(0xFFD00004, 2, 0x8000);   // IPRA: TUNI0 at 8
    cpu.write_memory(0xFFD80008, 4, 9);        // TCOR0
    cpu.write_memory(0xFFD8000C, 4, 9);        // TCNT0
    cpu.write_memory(0xFFD80010, 2, 0x0020);   // TCR0: UNIE, 16 cycles a count
    cpu.write_memory(0xFFD80004, 1, 1);        // TSTR
  }
  Sh4TestBoard board;
};

TEST(Sh4TimerInterrupt, UnderflowIsTakenWhenTheMaskAllows) {
  SpinningBoard spin(7);
  Sh4& cpu = spin.board.cpu();
  // The next event is the underflow at cycle 160 (10 counts).
  EXPECT_EQ(cpu.cycles_to_timer_event(), 160u);
  cpu.run(150);
  EXPECT_EQ(cpu.interrupt_pending, 0);
  EXPECT_EQ(cpu.pc() & 0xFFFFF000, 0x8C000000u);
  cpu.run(100);
  EXPECT_EQ(cpu.now, 250u);
  EXPECT_EQ(cpu.read_onchip16(0xD80010) & 0x100, 0x100);  // UNF
  EXPECT_EQ(cpu.sources[27].pending, 1u);         // until the program clears UNF
  EXPECT_EQ(cpu.chosen_source, -1);               // BL is set in the handler
  EXPECT_EQ(cpu.pc() & 0xFFFFF000, 0x8C001000u);  // in the handler
  EXPECT_EQ(cpu.read_onchip32(0x000028), 0x400u);  // INTEVT of TUNI0
  EXPECT_EQ(cpu.reg[sh4r::ssr], 0x60000070u);
  EXPECT_EQ(cpu.sr() & sh4_sr_bl, sh4_sr_bl);
  EXPECT_EQ(cpu.reg[sh4r::spc] & 0xFFFFFFFC, 0x8C000000u);
}

TEST(Sh4TimerInterrupt, MaskedUnderflowStaysPending) {
  SpinningBoard spin(8);  // IMASK 8: priority 8 is not above it
  Sh4& cpu = spin.board.cpu();
  cpu.run(1000);
  EXPECT_EQ(cpu.now, 1000u);
  EXPECT_EQ(cpu.chosen_source, 27);
  EXPECT_EQ(cpu.interrupt_pending, 1);
  EXPECT_EQ(cpu.pc() & 0xFFFFF000, 0x8C000000u);
  // The count went on: 1000 cycles are 62 counts, six underflows.
  EXPECT_EQ(cpu.tmu_count[0], 9u - (62u - 10u) % 10u);
}

}  // namespace
}  // namespace vesk
