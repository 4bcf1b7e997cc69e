// The interrupt controller: which pending source is chosen, the IPR
// priorities and the NMI pin.

#include <gtest/gtest.h>

#include <vector>

#include "sh4/sh4.h"
#include "support/sh4_test_board.h"

namespace vesk {
namespace {

using test::sh4_fatal;
using test::Sh4TestBoard;

struct ChoiceCase {
  const char* name;
  std::vector<unsigned> pending;
  uint16_t icr;
  bool blocked;     // SR.BL
  uint16_t ipra;    // written first when not 0
  int32_t chosen;   // -1: nothing
};

TEST(Sh4Interrupts, Choice) {
  const ChoiceCase cases[] = {
      {"nothing pending", {}, 0, false, 0, -1},
      {"one IRL level", {5}, 0, false, 0, 5},
      {"higher IRL level wins", {9, 3}, 0, false, 0, 3},
      {"equal priorities: lower index", {28, 27}, 0, false, 0x5500, 27},
      {"equal priorities: TUNI2 before TICPI2", {30, 29}, 0, false, 0x0050, 29},
      {"later must be strictly higher", {27, 28}, 0, false, 0x4500, 28},
      {"module source before any IPR write beats IRL 15", {1, 27}, 0, false, 0, 27},
      {"priority 0 never counts", {27}, 0, false, 0x0100, -1},
      {"BL blocks everything but NMI", {1, 27}, 0, true, 0, -1},
      {"NMI without BL", {0, 27}, 0, false, 0, 0},
      {"NMI under BL without NMIB: nothing", {0}, 0, true, 0, -1},
      {"NMI under BL with NMIB", {0, 1}, 0x0200, true, 0, 0},
      {"NMI blocked with IRLM set: nothing more", {0, 17}, 0x0080, true, 0, -1},
      {"IRL pins with IRLM", {17, 18}, 0x0080, false, 0, 17},
      {"IRL level 15 with IRLM clear", {15}, 0, false, 0, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    cpu.sr() = c.blocked ? 0x700000F0 : 0x400000F0;
    cpu.write_memory(0xFFD00000, 2, c.icr);
    if (c.ipra) cpu.write_memory(0xFFD00004, 2, c.ipra);
    for (unsigned s : c.pending) cpu.sources[s].pending = 1;
    cpu.exit_request = 0;
    cpu.update_interrupts();
    EXPECT_EQ(cpu.exit_request, 1);
    EXPECT_EQ(cpu.chosen_source, c.chosen);
    EXPECT_EQ(cpu.interrupt_pending, c.chosen >= 0 ? 1 : 0);
  }
}

// A line raised and lowered moves the choice; set again to the level it
// holds, it leaves the choice and a running block alone, and the choice
// still follows a change made by an ICR write between two such calls.
TEST(Sh4Interrupts, SetInterruptLineRaisesLowersAndKeepsAHeldLevel) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.sr() = 0x400000F0;
  cpu.set_interrupt_line(5, 1);
  EXPECT_EQ(cpu.chosen_source, 5);
  cpu.exit_request = 0;
  cpu.set_interrupt_line(5, 1);
  EXPECT_EQ(cpu.exit_request, 0);
  EXPECT_EQ(cpu.chosen_source, 5);
  cpu.set_interrupt_line(5, 0);
  EXPECT_EQ(cpu.exit_request, 1);
  EXPECT_EQ(cpu.chosen_source, -1);
  EXPECT_EQ(cpu.interrupt_pending, 0);
  cpu.exit_request = 0;
  cpu.set_interrupt_line(5, 0);
  EXPECT_EQ(cpu.exit_request, 0);
  // The NMI pin under BL with NMIB: the ICR write itself makes the choice.
  cpu.sources[0].pending = 1;
  cpu.sr() = 0x700000F0;
  cpu.update_interrupts();
  EXPECT_EQ(cpu.chosen_source, -1);
  cpu.write_memory(0xFFD00000, 2, 0x0200);
  EXPECT_EQ(cpu.chosen_source, 0);
  cpu.set_interrupt_line(5, 0);
  EXPECT_EQ(cpu.chosen_source, 0);
}

TEST(Sh4Interrupts, IprWritesSetTheModulePriorities) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.write_memory(0xFFD00004, 2, 0x1234);  // IPRA
  cpu.write_memory(0xFFD00008, 2, 0x5670);  // IPRB
  cpu.write_memory(0xFFD0000C, 2, 0x9ABC);  // IPRC
  const uint32_t expect[45 - 20] = {
      0xC,                     // 20 H-UDI: IPRC 3-0
      0x9,                     // 21 GPIOI: IPRC 15-12
      0xA, 0xA, 0xA, 0xA, 0xA, // 22-26 DMAC: IPRC 11-8
      0x1,                     // 27 TUNI0: IPRA 15-12
      0x2,                     // 28 TUNI1: IPRA 11-8
      0x3, 0x3,                // 29, 30: IPRA 7-4
      0x4, 0x4, 0x4,           // 31-33 RTC: IPRA 3-0
      0x7, 0x7, 0x7, 0x7,      // 34-37 SCI: IPRB 7-4
      0xB, 0xB, 0xB, 0xB,      // 38-41 SCIF: IPRC 7-4
      0x5,                     // 42 WDT: IPRB 15-12
      0x6, 0x6,                // 43, 44 REF: IPRB 11-8
  };
  for (unsigned i = 20; i < 45; ++i) EXPECT_EQ(cpu.sources[i].priority, expect[i - 20]) << i;
  EXPECT_EQ(cpu.sources[19].priority, 4u);  // fixed ones untouched
}

TEST(Sh4Interrupts, NmiEdges) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.write_memory(0xFFD00000, 2, 0x0100);  // NMIE: rising edge
  cpu.set_nmi(1);
  EXPECT_EQ(cpu.sources[0].pending, 1u);
  EXPECT_EQ(cpu.read_onchip32(0xA00040) & 2, 2u);  // DMAOR.NMIF
  EXPECT_EQ(cpu.read_onchip16(0xD00000), 0x8100);
  EXPECT_EQ(cpu.chosen_source, -1);  // BL is set after reset, NMIB clear
  cpu.sources[0].pending = 0;
  cpu.set_nmi(1);  // no edge
  EXPECT_EQ(cpu.sources[0].pending, 0u);
  cpu.set_nmi(0);  // falling edge, but NMIE wants rising
  EXPECT_EQ(cpu.sources[0].pending, 0u);
  EXPECT_EQ(cpu.read_onchip16(0xD00000), 0x0100);

  Sh4TestBoard falling;
  Sh4& other = falling.cpu();
  other.set_nmi(1);  // NMIE clear: the rising edge does nothing
  EXPECT_EQ(other.sources[0].pending, 0u);
  other.sr() = 0x400000F0;
  other.set_nmi(0);
  EXPECT_EQ(other.sources[0].pending, 1u);
  EXPECT_EQ(other.chosen_source, 0);
}

TEST(Sh4InterruptsDeath, FatalConditions) {
  {
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    EXPECT_DEATH(cpu.set_interrupt_line(17, 1), sh4_fatal("IRL pin held while ICR.IRLM is clear, not implemented", 17));
    cpu.sources[19].pending = 1;
    cpu.sources[18].pending = 1;
    EXPECT_DEATH(cpu.update_interrupts(), sh4_fatal("IRL pin held while ICR.IRLM is clear, not implemented", 18));
  }
  {
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    cpu.write_memory(0xFFD00004, 2, 0x5000);  // TUNI0 at 5
    cpu.sources[27].pending = 1;
    cpu.write_memory(0xFFD00004, 2, 0x6000);  // raising is fine
    EXPECT_EQ(cpu.sources[27].priority, 6u);
    EXPECT_DEATH(cpu.write_memory(0xFFD00004, 2, 0x4000), sh4_fatal("priority of a raised interrupt lowered", 27));
  }
  {
    // A source raised before the first IPR write holds 0xFFFFFFFF: any
    // IPR write lowers it.
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    cpu.sources[42].pending = 1;
    EXPECT_DEATH(cpu.write_memory(0xFFD0000C, 2, 0xFFFF), sh4_fatal("priority of a raised interrupt lowered", 42));
  }
}

}  // namespace
}  // namespace vesk
