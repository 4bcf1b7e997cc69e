// The DMA controller: register rules, arming, whole transfers inside the
// starting register write, bulk copies between host spans and the unit path.

#include <gtest/gtest.h>

#include <cstring>

#include "sh4/sh4.h"
#include "support/sh4_test_board.h"

namespace vesk {
namespace {

using test::Sh4Access;
using test::Sh4DmaWrite;
using test::sh4_fatal;
using test::Sh4TestBoard;

constexpr uint32_t sar(unsigned n) { return 0xFFA00000 + 16 * n; }
constexpr uint32_t dar(unsigned n) { return 0xFFA00004 + 16 * n; }
constexpr uint32_t dmatcr(unsigned n) { return 0xFFA00008 + 16 * n; }
constexpr uint32_t chcr(unsigned n) { return 0xFFA0000C + 16 * n; }
constexpr uint32_t dmaor = 0xFFA00040;

// CHCR fields.
constexpr uint32_t sm(uint32_t v) { return v << 12; }
constexpr uint32_t dm(uint32_t v) { return v << 14; }
constexpr uint32_t rs(uint32_t v) { return v << 8; }
constexpr uint32_t ts(uint32_t v) { return v << 4; }
constexpr uint32_t de = 1, ie = 4;

struct DmaFixture : testing::Test {
  DmaFixture() : cpu(board.cpu()) {
    for (uint32_t i = 0; i < 0x4000; i += 4) board.set_ram32(0x0C000000 + i, 0xA0000000 + i);
    for (uint32_t i = 0; i < 0x1000; i += 4) std::memcpy(board.device() + i, &i, 4);
  }
  void setup(unsigned n, uint32_t s, uint32_t d, uint32_t count) {
    cpu.write_memory(sar(n), 4, s);
    cpu.write_memory(dar(n), 4, d);
    cpu.write_memory(dmatcr(n), 4, count);
  }
  Sh4TestBoard board;
  Sh4& cpu;
};

TEST_F(DmaFixture, AutoRequestCopiesTheWholeTransferAtOnce) {
  cpu.write_memory(dmaor, 4, 1);  // DME
  setup(1, 0x0C000000, 0x0C002000, 4);
  const uint32_t generation = cpu.generation;
  cpu.write_memory(chcr(1), 4, 0x00005441);  // SM = DM = 1, RS 4, 32-byte units, DE
  for (uint32_t i = 0; i < 128; i += 4) ASSERT_EQ(board.ram32(0x0C002000 + i), 0xA0000000 + i) << i;
  EXPECT_EQ(board.ram32(0x0C002080), 0xA0002080u);  // not one unit more
  EXPECT_EQ(cpu.read_onchip32(0xA00018), 0u);
  EXPECT_EQ(cpu.read_onchip32(0xA00010), 0x0C000080u);
  EXPECT_EQ(cpu.read_onchip32(0xA00014), 0x0C002080u);
  EXPECT_EQ(cpu.read_onchip32(0xA0001C), 0x00005443u);  // TE
  EXPECT_EQ(cpu.dma_armed[1], 0);
  EXPECT_NE(cpu.generation, generation);  // the copy may have written code
  EXPECT_EQ(cpu.sources[23].pending, 0u);  // IE clear
  EXPECT_TRUE(board.dma_writes.empty());
  EXPECT_TRUE(board.bus_log.empty());
}

TEST_F(DmaFixture, EndOfTransferInterruptWithIe) {
  cpu.sr() = 0x400000F0;
  cpu.write_memory(dmaor, 4, 1);
  setup(1, 0x0C000000, 0x0C002000, 4);
  cpu.write_memory(chcr(1), 4, 0x00005441 | ie);
  EXPECT_EQ(cpu.sources[23].pending, 1u);
  EXPECT_EQ(cpu.chosen_source, 23);
  // Clearing TE lowers the line.
  cpu.write_memory(chcr(1), 4, 0x00005440 | ie);
  EXPECT_EQ(cpu.sources[23].pending, 0u);
  EXPECT_EQ(cpu.chosen_source, -1);
}

TEST_F(DmaFixture, MisalignedAddressRaisesTheAddressError) {
  cpu.sr() = 0x400000F0;
  cpu.write_memory(dmaor, 4, 1);
  setup(1, 0x0C000004, 0x0C002000, 4);
  cpu.write_memory(chcr(1), 4, 0x00005441);
  EXPECT_EQ(board.ram32(0x0C002000), 0xA0002000u);  // nothing moved
  EXPECT_EQ(cpu.read_onchip32(0xA00040), 5u);        // DME and AE
  EXPECT_EQ(cpu.read_onchip32(0xA00018), 4u);
  EXPECT_EQ(cpu.sources[26].pending, 1u);
  EXPECT_EQ(cpu.chosen_source, 26);  // DMAE above the mask (no IPR written yet)
  // AE cannot be set by a write, only cleared; clearing drops DMAE.
  cpu.write_memory(dmaor, 4, 1 | 4);
  EXPECT_EQ(cpu.read_onchip32(0xA00040), 5u);
  cpu.write_memory(dmaor, 4, 0);
  EXPECT_EQ(cpu.read_onchip32(0xA00040), 0u);
  EXPECT_EQ(cpu.sources[26].pending, 0u);
  // With DMAE below the mask it is pending but not taken.
  cpu.write_memory(0xFFD0000C, 2, 0x0300);  // DMAC priority 3
  cpu.write_memory(dmaor, 4, 1);            // checks channel 1 again: AE
  EXPECT_EQ(cpu.sources[26].pending, 1u);
  EXPECT_EQ(cpu.chosen_source, 26);  // chosen; the mask is the run loop's test
  EXPECT_EQ(cpu.sources[26].priority, 3u);
}

TEST_F(DmaFixture, AddressErrorAndNmiFlagsCannotBeSet) {
  cpu.write_memory(dmaor, 4, 2 | 4 | 1);
  EXPECT_EQ(cpu.read_onchip32(0xA00040), 1u);
}

TEST_F(DmaFixture, CountingDownSourceStartsBelowSar) {
  cpu.write_memory(dmaor, 4, 1);
  setup(2, 0x0C000100, 0x0C003000, 3);
  cpu.write_memory(chcr(2), 4, sm(2) | dm(1) | rs(4) | ts(3) | de);
  EXPECT_EQ(board.ram32(0x0C003000), 0xA00000FCu);
  EXPECT_EQ(board.ram32(0x0C003004), 0xA00000F8u);
  EXPECT_EQ(board.ram32(0x0C003008), 0xA00000F4u);
  EXPECT_EQ(cpu.read_onchip32(0xA00020), 0x0C0000F4u);
  EXPECT_EQ(cpu.read_onchip32(0xA00024), 0x0C00300Cu);
}

TEST_F(DmaFixture, FixedDestinationGoesUnitByUnitThroughTheBus) {
  cpu.write_memory(dmaor, 4, 1);
  setup(3, 0x0C000000, 0x10000800, 3);
  cpu.write_memory(chcr(3), 4, dm(0) | sm(1) | rs(5) | ts(2) | de);
  ASSERT_EQ(board.bus_log.size(), 3u);
  EXPECT_EQ(board.bus_log[0], (Sh4Access{true, 0x10000800, 2, 0x0000}));
  EXPECT_EQ(board.bus_log[1], (Sh4Access{true, 0x10000800, 2, 0xA000}));
  EXPECT_EQ(board.bus_log[2], (Sh4Access{true, 0x10000800, 2, 0x0004}));
  EXPECT_EQ(cpu.read_onchip32(0xA00034), 0x10000800u);
  EXPECT_TRUE(board.dma_writes.empty());
}

TEST_F(DmaFixture, DmaWroteIsCalledOnlyForBusSpans) {
  cpu.write_memory(dmaor, 4, 1);
  // RAM to device memory: the destination comes from the bus.
  setup(1, 0x8C000000, 0x10000100, 16);
  cpu.write_memory(chcr(1), 4, sm(1) | dm(1) | rs(4) | ts(3) | de);
  ASSERT_EQ(board.dma_writes.size(), 1u);
  EXPECT_EQ(board.dma_writes[0], (Sh4DmaWrite{0x10000100, 64}));
  uint32_t word;
  std::memcpy(&word, board.device() + 0x13C, 4);
  EXPECT_EQ(word, 0xA000003Cu);
  // Device memory to RAM: the source comes from the bus; nothing to tell.
  cpu.write_memory(chcr(1), 4, 0);
  setup(1, 0xB0000040, 0x0C003000, 8);
  cpu.write_memory(chcr(1), 4, sm(1) | dm(1) | rs(4) | ts(0) | de);
  EXPECT_EQ(board.dma_writes.size(), 1u);
  EXPECT_EQ(board.ram32(0x0C003000), 0x40u);
  EXPECT_EQ(board.ram32(0x0C00303C), 0x7Cu);
  EXPECT_TRUE(board.bus_log.empty());
}

TEST_F(DmaFixture, BulkStepsCrossPagesAndSpans) {
  cpu.write_memory(dmaor, 4, 1);
  // 0x1800 bytes from the middle of a page: three steps through two pages.
  setup(0, 0x0C000800, 0x0C008400, 0x1800 / 4);
  cpu.write_memory(chcr(0), 4, sm(1) | dm(1) | rs(4) | ts(3) | de);
  for (uint32_t i = 0; i < 0x1800; i += 4) ASSERT_EQ(board.ram32(0x0C008400 + i), 0xA0000800 + i) << i;
  // A span that ends after two units: the rest goes unit by unit, and
  // nothing answers past the device memory.
  cpu.write_memory(chcr(0), 4, 0);
  setup(0, 0x0C000000, 0x1000FFF0, 4);
  cpu.write_memory(chcr(0), 4, sm(1) | dm(1) | rs(4) | ts(0) | de);
  ASSERT_EQ(board.dma_writes.size(), 1u);
  EXPECT_EQ(board.dma_writes[0], (Sh4DmaWrite{0x1000FFF0, 16}));
  ASSERT_EQ(board.unanswered.size(), 2u);
  EXPECT_EQ(board.unanswered[0], (Sh4Access{true, 0x10010000, 8, 0xA0000014A0000010ull}));
  EXPECT_EQ(board.unanswered[1], (Sh4Access{true, 0x10010008, 8, 0xA000001CA0000018ull}));
}

TEST_F(DmaFixture, OverlappingCopyGoesUpInEightByteSteps) {
  cpu.write_memory(dmaor, 4, 1);
  // 8-byte units, destination one unit above the source: words w0 w1 w2 w3
  // become w0 w1 w0 w1 w0 w1 (each step reads what the last one wrote),
  // where a move would give w0 w1 w0 w1 w2 w3.
  setup(0, 0x0C000000, 0x0C000008, 2);
  cpu.write_memory(chcr(0), 4, sm(1) | dm(1) | rs(4) | ts(0) | de);
  const uint32_t expect[] = {0xA0000000, 0xA0000004, 0xA0000000, 0xA0000004, 0xA0000000, 0xA0000004, 0xA0000018};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(board.ram32(0x0C000000 + 4 * i), expect[i]) << i;
  // 32-byte units still go in 8-byte steps: one unit above the source, the
  // first unit repeats.
  cpu.write_memory(chcr(0), 4, 0);
  setup(0, 0x0C002000, 0x0C002020, 2);
  cpu.write_memory(chcr(0), 4, sm(1) | dm(1) | rs(4) | ts(4) | de);
  for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(board.ram32(0x0C002000 + 4 * i), 0xA0002000 + 4 * (i % 8)) << i;
  // With 4-byte units the steps are 4 bytes: the first word runs through.
  cpu.write_memory(chcr(0), 4, 0);
  setup(0, 0x0C001000, 0x0C001004, 4);
  cpu.write_memory(chcr(0), 4, sm(1) | dm(1) | rs(4) | ts(3) | de);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(board.ram32(0x0C001000 + 4 * i), 0xA0001000u) << i;
}

TEST_F(DmaFixture, ThirtyTwoByteUnitsWithoutPagesGoAsFourLongWords) {
  cpu.write_memory(dmaor, 4, 1);
  cpu.quiet_pages[0x10000] = 1;
  // Device to device: neither side has a page, so no bulk step.
  setup(2, 0x10000000, 0x10000800, 1);
  cpu.write_memory(chcr(2), 4, sm(1) | dm(1) | rs(4) | ts(4) | de);
  ASSERT_EQ(board.bus_log.size(), 8u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(board.bus_log[2 * i], (Sh4Access{false, 0x10000000 + 8 * i, 8, (uint64_t(8 * i + 4) << 32) | 8 * i}));
    EXPECT_EQ(board.bus_log[2 * i + 1].address, 0x10000800 + 8 * i);
  }
  // An unanswered unit read gives 0 and is reported.
  board.bus_log.clear();
  setup(2, 0x04000000, 0x0C000000, 1);
  cpu.write_memory(chcr(2), 4, sm(1) | dm(1) | rs(4) | ts(4) | de);
  ASSERT_EQ(board.unanswered.size(), 4u);
  EXPECT_EQ(board.unanswered[1], (Sh4Access{false, 0x04000008, 8, 0}));
  EXPECT_EQ(board.ram32(0x0C000008), 0u);
}

TEST_F(DmaFixture, ArmingRules) {
  struct Case {
    const char* name;
    uint32_t dmaor;
    uint32_t chcr;
    bool moved;
  };
  const Case cases[] = {
      {"auto-request", 1, sm(1) | dm(1) | rs(4) | ts(3) | de, true},
      {"RS 6", 1, sm(1) | dm(1) | rs(6) | ts(3) | de, true},
      {"DE clear", 1, sm(1) | dm(1) | rs(4) | ts(3), false},
      {"DME clear", 0, sm(1) | dm(1) | rs(4) | ts(3) | de, false},
      {"external request", 1, sm(1) | dm(1) | rs(2) | ts(3) | de, false},
      {"RS 0", 1, sm(1) | dm(1) | rs(0) | ts(3) | de, false},
      {"on-chip request", 1, sm(1) | dm(1) | rs(8) | ts(3) | de, false},
      {"DDT does not stop channel 1", 1 | 0x8000, sm(1) | dm(1) | rs(4) | ts(3) | de, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    board.set_ram32(0x0C000000, 0x12345678);
    cpu.write_memory(dmaor, 4, c.dmaor);
    cpu.write_memory(sar(1), 4, 0x0C000000);
    cpu.write_memory(dar(1), 4, 0x0C000100);
    cpu.write_memory(dmatcr(1), 4, 1);
    cpu.write_memory(chcr(1), 4, c.chcr);
    EXPECT_EQ(board.ram32(0x0C000100) == 0x12345678, c.moved);
    EXPECT_EQ(cpu.dma_armed[1], 0);
  }
}

TEST_F(DmaFixture, ChannelZeroForExternalRequests) {
  cpu.write_memory(dmaor, 4, 1);
  setup(0, 0x0C000000, 0x10000000, 5);
  for (uint32_t t = 0; t < 5; ++t) {
    cpu.write_memory(chcr(0), 4, sm(1) | rs(2) | ts(t) | de);
    EXPECT_EQ(cpu.dma0_armed(), t >= 1 && t <= 3) << t;
  }
  cpu.write_memory(chcr(0), 4, sm(1) | rs(3) | ts(2) | de);
  EXPECT_TRUE(cpu.dma0_armed());
  EXPECT_EQ(board.ram32(0x0C000000), 0xA0000000u);  // nothing moved by the CPU
  cpu.write_onchip32(0xA00008, 0);
  EXPECT_FALSE(cpu.dma0_armed());
  cpu.write_onchip32(0xA00008, 5);
  // The NMI stops the controller.
  cpu.write_memory(0xFFD00000, 2, 0x0100);
  cpu.set_nmi(1);
  EXPECT_FALSE(cpu.dma0_armed());
  for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(cpu.dma_armed[k], 0);
}

TEST_F(DmaFixture, DdtMakesChannelZeroRegistersIgnoreTheCpu) {
  cpu.write_memory(dmaor, 4, 0x8001);
  setup(0, 0x0C000000, 0x0C000100, 1);
  cpu.write_memory(chcr(0), 2, 0xFFFF);  // even of another size
  EXPECT_EQ(cpu.read_onchip32(0xA00000), 0u);
  EXPECT_EQ(cpu.read_onchip32(0xA00008), 0u);
  EXPECT_EQ(cpu.read_onchip32(0xA0000C), 0u);
  EXPECT_TRUE(board.unanswered.empty());
  cpu.write_memory(sar(1), 4, 0x0C000000);
  EXPECT_EQ(cpu.read_onchip32(0xA00010), 0x0C000000u);
}

TEST(Sh4DmaDeath, RegisterRules) {
  struct Case {
    uint32_t address;
    unsigned size;
    uint32_t value;
    bool arm_first;
    const char* message;
    uint32_t fatal_value;
  };
  const char* bits = "on-chip register write with bits that are not implemented";
  const Case cases[] = {
      {chcr(0), 4, 0x8, false, bits, chcr(0)},
      {chcr(1), 4, 0x100000, false, bits, chcr(1)},
      {chcr(2), 4, 0x10000, false, bits, chcr(2)},
      {chcr(3), 4, 0x40000, false, bits, chcr(3)},
      {dmaor, 4, 0x10, false, bits, dmaor},
      {sar(1), 2, 0, false, "on-chip register write with the wrong size", sar(1)},
      {chcr(0), 2, 0, false, "on-chip register write with the wrong size", chcr(0)},
      {sar(0), 4, 0, true, "DMAC register written while the channel runs", sar(0)},
      {dmatcr(0), 4, 0, true, "DMAC register written while the channel runs", dmatcr(0)},
  };
  for (const auto& c : cases) {
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    if (c.arm_first) cpu.dma_armed[0] = 1;
    EXPECT_DEATH(cpu.write_memory(c.address, c.size, c.value), sh4_fatal(c.message, c.fatal_value));
  }
  // Bits 16 and 18 exist on channels 0 and 1 only.
  Sh4TestBoard board;
  board.cpu().write_memory(chcr(0), 4, 0x50000);
  EXPECT_EQ(board.cpu().read_onchip32(0xA0000C), 0x50000u);
}

TEST(Sh4DmaDeath, ChannelSettings) {
  const uint32_t base = sm(1) | dm(1) | rs(4) | ts(3) | de;
  const uint32_t cases[] = {
      (base & ~sm(3)) | sm(3), (base & ~dm(3)) | dm(3), (base & ~ts(7)) | ts(5), (base & ~ts(7)) | ts(7),
      (base & ~rs(15)) | rs(1), (base & ~rs(15)) | rs(7), (base & ~rs(15)) | rs(15),
  };
  for (uint32_t value : cases) {
    Sh4TestBoard board;
    board.cpu().write_memory(dmaor, 4, 1);
    EXPECT_DEATH(board.cpu().write_memory(chcr(1), 4, value), sh4_fatal("DMAC channel setting", value));
  }
  // Without DME or DE nothing is checked.
  Sh4TestBoard board;
  board.cpu().write_memory(chcr(1), 4, (base & ~sm(3)) | sm(3));
  EXPECT_EQ(board.cpu().read_onchip32(0xA0001C) >> 12 & 3, 3u);
}

}  // namespace
}  // namespace vesk
