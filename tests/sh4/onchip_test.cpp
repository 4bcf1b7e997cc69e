// The on-chip register space as the program reaches it: the image layout,
// which registers answer with which sizes, the write rules, port A, the
// clock ratios and the bus wait states.

#include <gtest/gtest.h>

#include <cstring>

#include "sh4/sh4.h"
#include "support/sh4_test_board.h"

namespace vesk {
namespace {

using test::Sh4Access;
using test::sh4_fatal;
using test::Sh4TestBoard;

// Writing IPRA at 0xFFD00004 lands at image index 0xD004: bits 23-16 of the address (0xD0) give
// the high byte of the index and bits 7-0 (0x04) the low byte.
TEST(Sh4OnChip, ImageIndexTakesAddressBits23To16And7To0) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.write_memory(0xFFD00004, 2, 0x1234);  // IPRA
  uint16_t stored;
  // The raw image bytes are copied into a host uint16_t, so the test reads the halfword in host
  // byte order.
  std::memcpy(&stored, board.onchip().data() + 0xD004, 2);
  EXPECT_EQ(stored, 0x1234);
  // The same register through the 29-bit view; the image ignores bits 15-8.
  EXPECT_EQ(cpu.read_memory(0x1FD00004, 2), 0x1234u);
  // read_onchip16 takes the low 24 bits of the address. 0xD0AB04 has 0xAB in bits 15-8, which the
  // index drops, so it reaches the same slot as 0xD00004.
  EXPECT_EQ(cpu.read_onchip16(0xD00004), 0x1234);
  EXPECT_EQ(cpu.read_onchip16(0xD0AB04), 0x1234);
  // board.unanswered collects the accesses that no register answered. Empty here means the write
  // and all three reads were answered.
  EXPECT_TRUE(board.unanswered.empty());
  // The register rules go by the whole low 24 bits: with bits 15-8 set the
  // program reaches no register.
  EXPECT_EQ(cpu.read_memory(0xFFD0AB04, 2), 0u);
  // The miss is recorded once, and the read returns 0 although the image slot holds 0x1234.
  EXPECT_EQ(board.unanswered.size(), 1u);
}

TEST(Sh4OnChip, WhichRegistersAnswerReads) {
  struct Case {
    uint32_t address;
    unsigned size;
    bool answered;
  };
  // TCR0 appears twice because it answers both halfword and long reads. The death tests show a
  // byte read of it stops the program.
  const Case cases[] = {
      {0xFFD00000, 2, false},  // ICR
      {0xFFD00004, 2, true},   // IPRA
      {0xFFD0000C, 2, true},   // IPRC
      {0xFF800000, 4, false},  // BCR1
      {0xFF80000C, 4, false},  // WCR2
      {0xFFC00000, 2, false},  // FRQCR
      {0xFF80002C, 4, true},   // PCTRA
      {0xFF00001C, 4, true},   // CCR
      {0xFF000028, 4, true},   // INTEVT
      {0xFF000024, 4, false},  // EXPEVT
      {0xFFA00040, 4, true},   // DMAOR
      {0xFFA0000C, 4, true},   // CHCR0
      {0xFFD80000, 1, true},   // TOCR
      {0xFFD80008, 4, true},   // TCOR0
      {0xFFD80010, 2, true},   // TCR0
      {0xFFD80010, 4, true},   // TCR0
      {0xFF000084, 2, true},   // PMCR1
      {0xFF100004, 2, true},   // PMCTR1H, any size
      {0xFF100010, 1, true},   // PMCTR2L
      {0xFFE00010, 1, false},  // SCSSR1 while serial is off
      {0xFF200000, 4, false},  // UBC
  };
  // Each case gets a fresh board, so the unanswered count starts at zero and never carries over
  // from an earlier case.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " size " << c.size);
    Sh4TestBoard board;
    uint64_t value = 0;
    // onchip_read reports directly whether a register answers. The read_memory that follows goes
    // the full path and must add one unanswered entry exactly when onchip_read said no.
    EXPECT_EQ(board.cpu().onchip_read(c.address, c.size, value), c.answered);
    board.cpu().read_memory(c.address, c.size);
    EXPECT_EQ(board.unanswered.size(), c.answered ? 0u : 1u);
  }
}

TEST(Sh4OnChip, UnansweredRegisterIsReportedAndReadsZero) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.set_nmi(1);  // ICR holds 0x8000
  EXPECT_EQ(cpu.read_memory(0xFFD00000, 2), 0u);
  ASSERT_EQ(board.unanswered.size(), 1u);
  // The entries compare as {write flag, address, size, value}. An unanswered read is logged with
  // value 0.
  EXPECT_EQ(board.unanswered[0], (Sh4Access{false, 0xFFD00000, 2, 0}));
  // The unanswered on-chip read is not passed on to the external bus either.
  EXPECT_TRUE(board.bus_log.empty());
}

TEST(Sh4OnChip, SerialRegistersAnswerWhenTheBoardAsks) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  // Setting serial_answered makes the serial registers answer; with it clear, the same SCSSR1 read
  // is unanswered in WhichRegistersAnswerReads.
  cpu.serial_answered = 1;
  EXPECT_EQ(cpu.read_memory(0xFFE00010, 1), 0x84u);  // SCSSR1 reset value
  cpu.write_memory(0xFFE00010, 1, 0x00);
  EXPECT_EQ(cpu.read_memory(0xFFE00010, 1), 0x84u);  // transmitter always empty
  // Writing 0 to the halfword at 0xFFE80010 still reads back 0x60, so some of its bits do not
  // follow the write. The byte at 0xFFE8000C keeps what is written.
  cpu.write_memory(0xFFE80010, 2, 0x0000);
  EXPECT_EQ(cpu.read_memory(0xFFE80010, 2), 0x60u);
  cpu.write_memory(0xFFE8000C, 1, 0x41);
  EXPECT_EQ(cpu.read_memory(0xFFE8000C, 1), 0x41u);
  EXPECT_TRUE(board.unanswered.empty());
}

TEST(Sh4OnChip, WriteRules) {
  struct Case {
    const char* name;
    uint32_t address;
    unsigned size;
    uint64_t before, value;
    uint32_t read_index;
    unsigned read_size;
    uint64_t expect;
  };
  // Worked example for "ICR drops bits 13-10": 0x7F80 & ~0x3C00 = 0x4380, and NMIL (bit 15) keeps
  // its old value 0. The TCR cases clear a flag only where the written bit is 0 and never set it:
  // 0x0120 written with 0x0020 gives 0x0020. For IPRA as a long, only 0x1234 reaches the slot and
  // its upper two bytes stay 0. SDMR3's index 0x9490 comes from address bits 23-16 (0x94) and 7-0
  // (0x90).
  const Case cases[] = {
      {"ICR sets IRLM", 0xFFD00000, 2, 0, 0x0080, 0xD000, 2, 0x0080},
      {"ICR keeps NMIL clear", 0xFFD00000, 2, 0, 0x8000, 0xD000, 2, 0x0000},
      {"ICR keeps NMIL set", 0xFFD00000, 2, 0x8000, 0x0000, 0xD000, 2, 0x8000},
      {"ICR drops bits 13-10", 0xFFD00000, 2, 0, 0x7F80, 0xD000, 2, 0x4380},
      {"IPRA as a long", 0xFFD00004, 4, 0, 0xABCD1234, 0xD004, 4, 0x1234},
      {"IPRB", 0xFFD00008, 2, 0, 0x0010, 0xD008, 2, 0x0010},
      {"TCR0 cannot set UNF", 0xFFD80010, 2, 0, 0x0105, 0xD810, 2, 0x0005},
      {"TCR0 clears UNF", 0xFFD80010, 2, 0x0120, 0x0020, 0xD810, 2, 0x0020},
      {"TCR0 keeps UNF with 1", 0xFFD80010, 2, 0x0100, 0x0100, 0xD810, 2, 0x0100},
      {"TCR2 keeps ICPF with 1", 0xFFD80028, 2, 0x0300, 0x0200, 0xD828, 2, 0x0200},
      {"PMCR stores without PMCLR", 0xFF000084, 2, 0, 0xE000, 0x0084, 2, 0xC000},
      {"SDMR3 byte by address", 0xFF940190, 1, 0, 0x5A, 0x9490, 1, 0x5A},
      {"QACR1", 0xFF00003C, 4, 0, 0x1C, 0x003C, 4, 0x1C},
      {"BBRA", 0xFF200008, 2, 0, 0x0044, 0x2008, 2, 0x0044},
      {"TOCR", 0xFFD80000, 1, 0, 1, 0xD800, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    // memcpy takes the first read_size bytes of the 64-bit before and value fields, which are
    // their low bytes on a little-endian host.
    std::memcpy(board.onchip().data() + c.read_index, &c.before, c.read_size);
    cpu.write_memory(c.address, c.size, c.value);
    uint64_t stored = 0;
    std::memcpy(&stored, board.onchip().data() + c.read_index, c.read_size);
    EXPECT_EQ(stored, c.expect);
    EXPECT_TRUE(board.unanswered.empty());
  }
}

// PMCTR1H answers the write and drops it, so only EXPEVT and the serial register are logged, in
// the order they were written.
TEST(Sh4OnChip, UnlistedWritesAreNotAnswered) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.write_memory(0xFF000024, 4, 1);  // EXPEVT
  cpu.write_memory(0xFFE00010, 1, 1);  // SCSSR1 while serial is off
  cpu.write_memory(0xFF100004, 4, 1);  // PMCTR1H: answered, ignored
  ASSERT_EQ(board.unanswered.size(), 2u);
  EXPECT_EQ(board.unanswered[0], (Sh4Access{true, 0xFF000024, 4, 1}));
  EXPECT_EQ(board.unanswered[1], (Sh4Access{true, 0xFFE00010, 1, 1}));
}

TEST(Sh4OnChip, PerformanceCountersClearAndRun) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  // A counter is 64 bits wide. The PMCTR1H read returns bits 47-32 (0xABCD), and the read at
  // 0xFF100008 returns bits 31-0.
  cpu.pmc[0] = 0x0000ABCD12345678ull;
  EXPECT_EQ(cpu.read_memory(0xFF100004, 4), 0xABCDu);
  EXPECT_EQ(cpu.read_memory(0xFF100008, 4), 0x12345678u);
  // Starting the counter leaves its value as it was. Only the write with bit 13 (0x2000) clears
  // it, and that write stops it too because it leaves out 0x4000.
  cpu.write_memory(0xFF000084, 2, 0xC000);  // PMEN and PMST
  EXPECT_EQ(cpu.pmc_running[0], 1);
  EXPECT_EQ(cpu.pmc[0], 0x0000ABCD12345678ull);
  cpu.write_memory(0xFF000084, 2, 0x2000 | 0x8000);  // clear, stop
  EXPECT_EQ(cpu.pmc[0], 0u);
  EXPECT_EQ(cpu.pmc_running[0], 0);
  // The next PMCR address, 0xFF000088, starts the second counter and leaves the first one alone.
  cpu.write_memory(0xFF000088, 2, 0xC000);
  EXPECT_EQ(cpu.pmc_running[1], 1);
}

TEST(Sh4OnChip, PortAOutputsAndInputs) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.write_memory(0xFF80002C, 4, 0x00000001);  // pin 0 an output
  // The test expects a data write to change generation and set exit_request, so both are recorded
  // first.
  const uint32_t generation = cpu.generation;
  cpu.exit_request = 0;
  cpu.write_memory(0xFF800030, 2, 0x0000);
  ASSERT_EQ(board.port_writes.size(), 1u);
  // Pin 0 is the only output and drives 0, and every non-output bit goes out as 1: 0xFFFE.
  EXPECT_EQ(board.port_writes[0], 0xFFFE);
  EXPECT_NE(cpu.generation, generation);
  EXPECT_EQ(cpu.exit_request, 1);
  // Each port read takes the next scripted input. Input 0x1235 reads as 0x1234 because pin 0 is an
  // output, and its bit comes from the written latch (0) instead of the pins.
  board.port_script = {0x1235, 0x1235, 0x0000};
  EXPECT_EQ(cpu.read_memory(0xFF800030, 2), 0x1234u);
  EXPECT_EQ(cpu.read_memory(0xFF800028, 2), 0x1234u);  // RFCR reads the port too
  EXPECT_EQ(cpu.read_memory(0xFFC0000C, 2), 0x0000u);  // and WTCSR
  // Pins 1 and 3 outputs carrying 1 and 0.
  cpu.write_memory(0xFF80002C, 4, 0x00000044);
  // Two PCTRA bits per pin: 0x44 sets bit 2 (pin 1) and bit 6 (pin 3). Writing 0x0002 drives pin 1
  // high and pin 3 low, so the port sees 0xFFF7, with every non-output bit as 1.
  cpu.write_memory(0xFF800030, 2, 0x0002);
  EXPECT_EQ(board.port_writes.back(), 0xFFF7);
  board.port_input = 0x0000;
  // With all inputs at 0, the read shows only the latched output bits, 0x0002. The image slot
  // holds the same latch value.
  EXPECT_EQ(cpu.read_memory(0xFF800030, 2), 0x0002u);
  EXPECT_EQ(cpu.read_onchip16(0x800030), 0x0002);
}

TEST(Sh4OnChip, ClockRatiosFromFrqcr) {
  struct Case {
    uint16_t frqcr;
    uint32_t peripheral, bus;
  };
  // A ratio of 0 marks a setting the code does not handle. Worked example for 0x0E4A: the low nine
  // bits 001 001 010 give IFC 1, BFC 1 and PFC 2, so the ratios are 4/2 and 2/2.
  const Case cases[] = {
      {0x0E0A, 4, 2},  // IFC 0, BFC 1, PFC 2
      {0x0E13, 6, 3},  // IFC 0, BFC 2, PFC 3
      {0x0E1A, 4, 4},  // IFC 0, BFC 3, PFC 2
      {0x0E23, 6, 6},  // IFC 0, BFC 4, PFC 3
      {0x0E4A, 2, 1},  // IFC 1: 4/2, 2/2
      {0x0E49, 0, 1},  // IFC 1, PFC 1: 3/2 is not whole
      {0x0E3A, 4, 0},  // BFC 7 invalid
      {0x0E0D, 0, 2},  // PFC 5 invalid
  };
  for (const auto& c : cases) {
    Sh4TestBoard board;
    // The value goes straight into the image and skips FRQCR's write check, which would stop on
    // 0x0E49 (see ImageBoundsAndClockRatios). This lets the ratio functions see settings that are
    // not handled.
    board.cpu().write_onchip16(0xC00000, c.frqcr);
    EXPECT_EQ(board.cpu().peripheral_ratio(), c.peripheral) << std::hex << c.frqcr;
    EXPECT_EQ(board.cpu().bus_ratio(), c.bus) << std::hex << c.frqcr;
  }
}

TEST(Sh4OnChip, WaitStatesByArea) {
  struct Case {
    uint32_t bcr1;
    uint32_t wcr2;
    uint32_t address;
    uint32_t read, write;
  };
  // MEMMPX is BCR1 bit 17. Without it, area 1 gets no wait states, as the third case shows.
  const uint32_t memmpx = 1u << 17;
  const Case cases[] = {
      {memmpx, 3u << 7, 0x04000000, 10, 10},  // area 1, w 3, bus at half
      {memmpx, 4u << 7, 0x04000000, 6, 4},    // w 4
      {0, 3u << 7, 0x04000000, 0, 0},          // MEMMPX clear
      {memmpx, 7u << 0, 0x0C000000, 0, 0},     // area 3: never
      {memmpx, 7u, 0x1C000000, 0, 0},          // area 7: never
      {1u << 29, 2u << 3, 0x00000000, 8, 8},   // area 0 with A0MPX
      {memmpx, 2u << 3, 0x00000000, 0, 0},     // area 0 without A0MPX
      {memmpx | (3u << 2), 5u << 10, 0x08000000, 0, 0},  // area 2 DRAMTP 3
      {memmpx, 5u << 10, 0x08000000, 6, 6},    // area 2 DRAMTP 0
      {memmpx | 1, 2u << 23, 0x14000000, 0, 0},  // area 5 with A56PCM
      {memmpx, 2u << 23, 0x14000000, 8, 8},    // area 5
      {memmpx, 1u << 29, 0x18000000, 6, 6},    // area 6
      {memmpx, 6u << 17, 0x10000000, 8, 8},    // area 4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " bcr1 " << c.bcr1 << " wcr2 " << c.wcr2);
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    // BCR1 and WCR2 also go straight into the image, skipping their write rules. wait_states reads
    // them, and FRQCR, at each call.
    cpu.write_onchip32(0x800000, c.bcr1);
    cpu.write_onchip32(0x80000C, c.wcr2);
    EXPECT_EQ(cpu.wait_states(c.address, false), c.read);
    // Reads and writes are asked for separately because they can differ: WCR2 field 4 in area 1
    // gives 6 for a read and 4 for a write.
    EXPECT_EQ(cpu.wait_states(c.address, true), c.write);
  }
}

TEST(Sh4OnChipDeath, ReadsWithTheWrongSize) {
  struct Case {
    uint32_t address;
    unsigned size;
  };
  // IPRA read as a long stops here, although WriteRules accepts it as a long write. TCR0 answers
  // halfword and long reads but not byte reads.
  for (const Case& c : {Case{0xFFD00004, 4}, Case{0xFFD8000C, 2}, Case{0xFFA00000, 2}, Case{0xFFD80010, 1},
                        Case{0xFF800030, 4}, Case{0xFFD80004, 2}, Case{0xFF00001C, 2}}) {
    Sh4TestBoard board;
    // EXPECT_DEATH runs the read in a child process, and sh4_fatal builds the expected message
    // with the address.
    EXPECT_DEATH(board.cpu().read_memory(c.address, c.size),
                 sh4_fatal("on-chip register read with the wrong size", c.address));
  }
}

TEST(Sh4OnChipDeath, WritesWithTheWrongSizeOrBits) {
  struct Case {
    uint32_t address;
    unsigned size;
    uint64_t value;
    const char* message;
  };
  const char* size = "on-chip register write with the wrong size";
  const char* bits = "on-chip register write with bits that are not implemented";
  // Nearby values that pass the write rules: ICR takes 0x0080 (IRLM) but stops on 0x0040, and IPRB
  // takes 0x0010 but not 0x0001. FRQCR stops on a long write even with 0x0E0A, which its ratio
  // tests accept.
  for (const Case& c : {Case{0xFFD00000, 4, 0, size}, Case{0xFFD00000, 2, 0x0040, bits},
                        Case{0xFFD00008, 2, 0x0001, bits}, Case{0xFFD80000, 1, 2, bits},
                        Case{0xFFD80004, 1, 8, bits}, Case{0xFFD80004, 4, 1, size},
                        Case{0xFFD80010, 2, 0x0200, bits}, Case{0xFFD80028, 2, 0x0400, bits},
                        Case{0xFF900000, 2, 0, size}, Case{0xFF800030, 4, 0, size}, Case{0xFFC00000, 4, 0x0E0A, size},
                        Case{0xFF80002C, 2, 0, size}}) {
    Sh4TestBoard board;
    EXPECT_DEATH(board.cpu().write_memory(c.address, c.size, c.value), sh4_fatal(c.message, c.address));
  }
}

TEST(Sh4OnChipDeath, ImageBoundsAndClockRatios) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  // Index 0xFFFC: eight bytes would run past the image.
  EXPECT_DEATH(cpu.read_memory(0xFFFF00FC, 8), sh4_fatal("on-chip register read past the image", 0xFFFF00FC));
  // Index 0xFFFE plus four bytes reaches 0x10002, past the end of the image. The 0xFFFFFD read
  // below reaches 0x10001.
  EXPECT_DEATH(cpu.write_onchip32(0xFFFFFE, 1), sh4_fatal("on-chip register write past the image", 0xFFFFFE));
  EXPECT_DEATH(cpu.read_onchip32(0xFFFFFD), sh4_fatal("on-chip register read past the image", 0xFFFFFD));
  // IFC 1 and PFC 1: the peripheral clock would be 3/2 CPU cycles.
  EXPECT_DEATH(cpu.write_memory(0xFFC00000, 2, 0x0E49),
               sh4_fatal("FRQCR with clock ratios that are not implemented", 0x0E49));
  // FRQCR is set in the image directly, because write_memory would already stop on it. The fault
  // comes from wait_states, which needs the bus ratio, and sh4_fatal reports the FRQCR value in
  // place of an address.
  cpu.write_onchip16(0xC00000, 0x0E3A);  // BFC 7
  cpu.write_onchip32(0x800000, 1u << 17);
  cpu.write_onchip32(0x80000C, 1u << 7);
  EXPECT_DEATH(cpu.wait_states(0x04000000, false), sh4_fatal("FRQCR with clock ratios that are not implemented", 0x0E3A));
}

}  // namespace
}  // namespace vesk
