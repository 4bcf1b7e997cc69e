/*
 * Unit tests for MemCtl, run through a FakeHost that logs every bus call as a line of text, so
 * that each test can compare the log with the exact calls it expects. The fixture builds a master
 * and a slave controller on one shared host, and their calls interleave in one log. Accesses to
 * offsets 0x00-0x3F of the page at 0x04000000 go to the controller's own register block. Other
 * pages go through bank windows to the host. A control write at 0x38 starts a block copy. Death
 * tests match the fatal messages for register accesses of the wrong width.
 */
#include "hikaru/memctl.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace vesk {
namespace {

// The format attribute lets the compiler check each call's arguments against its printf-style
// format.
std::string hex(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 127 characters is cut short by vsnprintf, which is enough for every log line
// built here.
std::string hex(const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// A MEMCTL bus of 32-bit words that records every call in order.
class FakeHost final : public MemCtl::Host {
 public:
  // The value is filled in even when answered is false, which lets a test check that an unanswered
  // read still passes on whatever the host left.
  bool read(uint32_t address, unsigned size, uint64_t& value) override {
    calls.push_back(hex("read %08X %u", address, size));
    value = words.count(address) ? words[address] : 0;
    return answered;
  }
  bool write(uint32_t address, unsigned size, uint64_t value) override {
    calls.push_back(hex("write %08X %u = %" PRIX64, address, size, value));
    // The size is ignored and only the low 32 bits are kept, so a 2-byte write replaces the whole
    // stored word.
    words[address] = static_cast<uint32_t>(value);
    return answered;
  }
  // Copies as many words as the next queued answer says (all when none is queued).
  uint32_t copy(uint32_t source, uint32_t destination, uint32_t count) override {
    calls.push_back(hex("copy %08X %08X %u", source, destination, count));
    if (echo_copies) std::fprintf(stderr, "%s\n", calls.back().c_str());
    // Only min(n, count) words are moved, but n is returned unclipped: with count 3 and a queued
    // 100, three words are copied and 100 is claimed.
    uint32_t n = count;
    if (!copy_answers.empty()) {
      n = copy_answers.front();
      copy_answers.pop_front();
    }
    for (uint32_t i = 0; i < std::min(n, count); ++i)
      words[destination + 4 * i] = words.count(source + 4 * i) ? words[source + 4 * i] : 0;
    return n;
  }
  // Both span calls return the same span_memory whatever the address; it is empty unless a test
  // sets it.
  std::span<const uint8_t> read_span(uint32_t address) override {
    calls.push_back(hex("read_span %08X", address));
    return span_memory;
  }
  std::span<uint8_t> write_span(uint32_t address) override {
    calls.push_back(hex("write_span %08X", address));
    return span_memory;
  }
  void interrupts_changed() override { calls.push_back("interrupts_changed"); }
  void banks_changed() override { calls.push_back("banks_changed"); }
  void report(std::string_view text) override { calls.push_back("report " + std::string(text)); }

  // Each take empties the log, so a check sees only the calls made since the previous take.
  std::vector<std::string> take() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  std::map<uint32_t, uint32_t> words;
  std::deque<uint32_t> copy_answers;
  std::span<uint8_t> span_memory;
  bool answered = true;
  bool echo_copies = false;  // for death tests: the copy shows on standard error
};

using Calls = std::vector<std::string>;

class MemCtlTest : public ::testing::Test {
 protected:
  uint64_t reg(uint32_t offset, unsigned size) {
    // The all-ones start makes a read that never stores a value easy to spot.
    uint64_t value = ~uint64_t{0};
    EXPECT_TRUE(master.read(0x04000000 + offset, size, value));
    return value;
  }
  void set(uint32_t offset, unsigned size, uint64_t value) {
    EXPECT_TRUE(master.write(0x04000000 + offset, size, value));
  }

  FakeHost host;
  // The flag is true for the master and false for the slave, and later tests show the two differ
  // in reset values, spans and DMA.
  MemCtl master{host, true};
  MemCtl slave{host, false};
};

TEST_F(MemCtlTest, RegisterBlockHoldsLittleEndianBytes) {
  set(0x20, 4, 0x44332211);
  set(0x24, 2, 0x6655);
  EXPECT_EQ(reg(0x20, 4), 0x44332211u);
  // Bytes 0x21-0x23 hold 22, 33, 44, read back as 0x443322.
  EXPECT_EQ(reg(0x21, 3), 0x443322u);  // three bytes, zero-extended
  EXPECT_EQ(reg(0x23, 1), 0x44u);
  // Bytes 0x26 and 0x27 were never written, so the top two bytes of the result are zero.
  EXPECT_EQ(reg(0x20, 8), 0x0000665544332211ull);  // two 32-bit reads
  // A zero-byte read gives 0 rather than leaving the all-ones start.
  EXPECT_EQ(reg(0x20, 0), 0u);
  EXPECT_TRUE(host.take().empty());  // the block never reaches the bus
}

TEST_F(MemCtlTest, ResetSetsWordZeroByControllerAndClearsTheRest) {
  set(0x00, 8, 0x1122334455667788ull);
  set(0x38, 4, 0x00000000);
  set(0x3C, 4, 0xCAFEF00D);
  // After reset the master's word zero reads 0, while the slave's bytes 0 and 3 become 0xFF.
  master.reset();
  EXPECT_EQ(reg(0x00, 4), 0u);
  EXPECT_EQ(reg(0x04, 4), 0u);
  EXPECT_EQ(reg(0x3C, 4), 0u);

  slave.write(0x0400003C, 4, 0xCAFEF00D);
  slave.reset();
  EXPECT_EQ(slave.registers()[0], 0xFF);
  EXPECT_EQ(slave.registers()[3], 0xFF);
  // Bytes 4-63 are all zero after reset, including 0x3C, which held 0xCAFEF00D.
  for (uint32_t i = 4; i < 64; ++i) EXPECT_EQ(slave.registers()[i], 0) << i;
}

TEST_F(MemCtlTest, StatusIsWriteOneToClearForBits0To12Only) {
  struct Case {
    uint16_t before, written, after;
  };
  // For example, 0xF000 with 0x1000 written clears bit 12 and gives 0xE000, while bits 13-15 never
  // change.
  const Case cases[] = {
      {0xF000, 0x1000, 0xE000},  // clears only bit 12
      {0xFFFF, 0xFFFF, 0xE000},  // bits 13-15 keep what they hold
      {0x1FFF, 0x0001, 0x1FFE}, {0x1234, 0x0000, 0x1234}, {0x0000, 0xFFFF, 0x0000},
  };
  for (const Case& c : cases) {
    set(0x02, 4, uint64_t{c.before} << 16);  // a wide write from below 0x04 stores the status plainly
    EXPECT_EQ(host.take(), Calls{});
    set(0x04, 2, c.written);
    EXPECT_EQ(reg(0x04, 2), c.after) << std::hex << c.before << " " << c.written;
    EXPECT_EQ(master.status(), c.after);
    // The interrupt notice comes even when the write cleared nothing, as in the 0x1234 and 0x0000
    // case.
    EXPECT_EQ(host.take(), Calls{"interrupts_changed"});
  }
}

TEST_F(MemCtlTest, WideWriteFromZeroStoresTheStatusPlainly) {
  set(0x04, 2, 0xFFFF);
  host.take();
  set(0x00, 8, 0x0000F00D'00000000ull | 0x12345678);
  EXPECT_EQ(reg(0x04, 2), 0xF00Du);
  EXPECT_EQ(reg(0x00, 4), 0x12345678u);
  EXPECT_EQ(host.take(), Calls{});  // no write-one-to-clear, no interrupt recomputation
}

TEST_F(MemCtlTest, WordSixIsStoredAsSixteenBits) {
  set(0x06, 2, 0xBEEF);
  EXPECT_EQ(reg(0x06, 2), 0xBEEFu);
  // The status is left alone by a write to 0x06.
  EXPECT_EQ(reg(0x04, 2), 0u);
}

TEST_F(MemCtlTest, BankChangesAreToldWhenTheWrittenBytesTouchABankRegister) {
  struct Case {
    uint32_t offset;
    unsigned size;
    bool told;
  };
  // From these cases, the bank bytes are 0x12, 0x13 and 0x1A-0x1C. A write is told if its bytes
  // overlap any of them, so 0x11 with one byte is not told but 0x11 with two bytes is. Every write
  // stores 0, so the notice does not depend on a value changing.
  const Case cases[] = {
      {0x18, 4, true},  // bytes 0x18-0x1B, whatever it stores
      {0x14, 4, false}, {0x12, 1, true},  {0x13, 1, true}, {0x1A, 1, true}, {0x1B, 1, true},  {0x1C, 1, true},
      {0x1D, 1, false}, {0x11, 1, false}, {0x11, 2, true}, {0x10, 8, true}, {0x20, 8, false}, {0x0C, 8, true},
  };
  for (const Case& c : cases) {
    set(c.offset, c.size, 0);
    EXPECT_EQ(host.take(), c.told ? Calls{"banks_changed"} : Calls{})
        << std::hex << c.offset << " " << c.size;
  }
}

TEST_F(MemCtlTest, WindowsTakeTheirBankAsTheTopByte) {
  set(0x12, 1, 0x16);
  set(0x13, 1, 0x17);
  set(0x1A, 1, 0x8C);
  set(0x1B, 1, 0x03);
  set(0x1C, 1, 0x48);
  host.take();
  struct Case {
    uint32_t sh4, bus;
  };
  // The bus address is the window's bank byte followed by the low 24 bits of the SH-4 address, so
  // 0x18123456 with bank 0x48 becomes 0x48123456.
  const Case cases[] = {
      {0x02000010, 0x8C000010},  // bank 0x8C: bit 31 set on the bus
      {0x03ABCDEF, 0x03ABCDEF}, {0x16000004, 0x16000004}, {0x17FFFFFC, 0x17FFFFFC},
      {0x18123456, 0x48123456}, {0x05123456, 0x00123456},  // no window: bank 0
      {0x0C000000, 0x00000000},
  };
  for (const Case& c : cases) {
    uint64_t value = 1;
    // Priming the translated bus word shows that the read really went to that address.
    host.words[c.bus] = 0xA5A5A5A5;
    EXPECT_TRUE(master.read(c.sh4, 4, value));
    EXPECT_EQ(value, 0xA5A5A5A5u);
    EXPECT_TRUE(master.write(c.sh4, 2, 0x1234));
    EXPECT_EQ(master.translate(c.sh4), c.bus);
    EXPECT_EQ(host.take(), (Calls{hex("read %08X 4", c.bus), hex("write %08X 2 = 1234", c.bus)}));
  }
}

TEST_F(MemCtlTest, TheBusAnswerIsPassedOnAndUnansweredReadsGiveZero) {
  host.answered = false;
  // With a fresh fixture every bank byte is zero, so 0x02000010 goes to bus word 0x00000010.
  host.words[0x00000010] = 77;
  uint64_t value = 5;
  EXPECT_FALSE(master.read(0x02000010, 4, value));
  EXPECT_EQ(value, 77u);  // whatever the host left
  EXPECT_FALSE(master.write(0x02000010, 4, 1));
}

TEST_F(MemCtlTest, UnmappedPageIsAnsweredAndReportedOncePerController) {
  uint64_t value = 9;
  // Offsets from 0x40 to the end of the register page are answered with 0 and never reach the bus.
  EXPECT_TRUE(master.read(0x04000040, 4, value));
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(host.take(), Calls{"report unmapped bridge page R32 04000040 (reported once)"});
  EXPECT_TRUE(master.write(0x04FFFFFC, 2, 0xAB));  // the other direction: not told again
  EXPECT_TRUE(master.read(0x04800000, 1, value));
  EXPECT_EQ(host.take(), Calls{});
  master.reset();  // the flag outlives a board reset
  EXPECT_TRUE(master.read(0x04000100, 4, value));
  EXPECT_EQ(host.take(), Calls{});

  // The slave keeps its own once-only flag, and the write report carries the width and the value.
  EXPECT_TRUE(slave.write(0x04000044, 8, 0x123456789ABCDEFull));
  EXPECT_EQ(host.take(), Calls{"report unmapped bridge page W64 04000044 = 123456789ABCDEF (reported once)"});
}

TEST_F(MemCtlTest, DmaMovesTheBlockSetsTheStatusAndRaisesTheInterrupt) {
  for (uint32_t i = 0; i < 16; ++i) host.words[0x70000000 + 4 * i] = 0x1000 + i;
  set(0x30, 4, 0x70000000);
  set(0x34, 4, 0x40000000);
  set(0x02, 4, 0x00030000);  // status bits 0-1 set beforehand
  host.take();
  set(0x38, 4, (1u << 24) | 16);
  EXPECT_EQ(host.take(), (Calls{"copy 70000000 40000000 16", "interrupts_changed"}));
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(host.words[0x40000000 + 4 * i], 0x1000 + i);
  // Source and destination each advance by 16 words (0x40 bytes), and the control word reads back
  // as zero.
  EXPECT_EQ(reg(0x30, 4), 0x70000040u);
  EXPECT_EQ(reg(0x34, 4), 0x40000040u);
  EXPECT_EQ(reg(0x38, 4), 0u);
  // The status bits 0-1 that were set before the transfer are gone afterwards.
  EXPECT_EQ(reg(0x04, 2), 0x1000u);  // exactly bit 12
}

TEST_F(MemCtlTest, DmaMovesTheWordsTheHostCannotCopyThroughTheBus) {
  host.words[0x0C00000C] = 0xDEAD0003;
  set(0x30, 4, 0x0C000000);
  set(0x34, 4, 0x48000100);
  host.take();
  // The first copy moves 3 of the 8 words, and the copy of the remaining 5 moves none. The
  // controller then moves word 3 by itself with one read and one write, and the last 4 words are
  // copied in one call.
  host.copy_answers = {3, 0, 4};
  set(0x38, 4, (1u << 24) | 8);
  EXPECT_EQ(host.take(),
            (Calls{"copy 0C000000 48000100 8", "copy 0C00000C 4800010C 5", "read 0C00000C 4",
                   "write 4800010C 4 = DEAD0003", "copy 0C000010 48000110 4", "interrupts_changed"}));
  // Both registers advance by all 8 words (0x20 bytes), however the host split the copy.
  EXPECT_EQ(reg(0x30, 4), 0x0C000020u);
  EXPECT_EQ(reg(0x34, 4), 0x48000120u);
}

TEST_F(MemCtlTest, DmaIgnoresBit31OnTheBusAndKeepsItInTheRegisters) {
  set(0x30, 4, 0xF0000000);
  set(0x34, 4, 0xC0000010);
  host.take();
  set(0x38, 4, 0xFF000002);  // bits 25-31 of the control word mean nothing
  // The bus addresses lose bit 31, and the count is 2.
  EXPECT_EQ(host.take(), (Calls{"copy 70000000 40000010 2", "interrupts_changed"}));
  // The registers keep bit 31 and advance by 2 words.
  EXPECT_EQ(reg(0x30, 4), 0xF0000008u);
  EXPECT_EQ(reg(0x34, 4), 0xC0000018u);
}

TEST_F(MemCtlTest, DmaOfNoWordsStillEndsWithTheStatusAndTheInterrupt) {
  set(0x38, 4, 1u << 24);
  // With a count of zero the host is never asked to copy.
  EXPECT_EQ(host.take(), Calls{"interrupts_changed"});
  EXPECT_EQ(reg(0x04, 2), 0x1000u);
}

TEST_F(MemCtlTest, ControlWithoutStartBitOrWritesThatDoNotStartAt0x38MoveNothing) {
  set(0x38, 4, 16);
  set(0x2E, 4, 0x01000000);
  set(0x31, 4, 0xFFFFFFFF);
  set(0x35, 4, 0xFFFFFFFF);  // covers 0x38 but starts at 0x35: plain storage
  EXPECT_EQ(host.take(), Calls{});
  EXPECT_EQ(reg(0x04, 2), 0u);
}

TEST_F(MemCtlTest, AHostThatClaimsMoreThanAskedEndsTheBlock) {
  host.copy_answers = {100};
  set(0x38, 4, (1u << 24) | 3);
  // No further copy follows a claim that covers the whole block.
  EXPECT_EQ(host.take(), (Calls{"copy 00000000 00000000 3", "interrupts_changed"}));
  // The source advances by the 3 words asked for, 12 bytes, not by the 100 claimed.
  EXPECT_EQ(reg(0x30, 4), 12u);
}

TEST_F(MemCtlTest, DmaSpansFollowTheBankAndAreCutToTheWindow) {
  // The host span is 32 MiB, longer than any 16 MiB window, so each size below shows the cut to
  // the window end.
  std::vector<uint8_t> memory(32 << 20);
  host.span_memory = memory;
  set(0x12, 1, 0x70);
  set(0x13, 1, 0xC0);  // bit 7 is dropped
  set(0x1A, 1, 0x04);
  set(0x1C, 1, 0x40);
  host.take();
  std::span<const uint8_t> source = master.dma_source(0x16000010);
  EXPECT_EQ(source.data(), memory.data());
  // The span is 0x1000000 - 0x10 bytes, running from the offset into the window up to the window's
  // end.
  EXPECT_EQ(source.size(), 0xFFFFF0u);
  EXPECT_EQ(master.dma_destination(0x17FFFFF0).size(), 0x10u);
  // Window 0x02 uses bank byte 0x1A, here 0x04, so the span starts at host address 0x04000000.
  EXPECT_EQ(master.dma_source(0x02000000).size(), 0x1000000u);
  EXPECT_EQ(host.take(), (Calls{"read_span 70000010", "write_span 40FFFFF0", "read_span 04000000"}));
  // Window 0x18, other pages and the whole slave give no spans.
  EXPECT_TRUE(master.dma_source(0x18000000).empty());
  EXPECT_TRUE(master.dma_destination(0x0C000000).empty());
  EXPECT_TRUE(slave.dma_source(0x16000000).empty());
  EXPECT_EQ(host.take(), Calls{});
  // Bank byte 0x1B is zero here, so window 0x03 maps to bus 0x00123456; the slave gives no address
  // at all.
  EXPECT_EQ(master.dma_bus_address(0x03123456), 0x00123456u);
  EXPECT_FALSE(slave.dma_bus_address(0x03123456));
  // A short span stays short.
  host.span_memory = std::span<uint8_t>(memory).first(8);
  EXPECT_EQ(master.dma_source(0x16000010).size(), 8u);
}

TEST(MemCtlQuietMarks, RomBanksAreQuietAndSoundBanksHaveQuietWaveRam) {
  struct Case {
    uint8_t bank;
    uint8_t lower, upper;
  };
  // ROM banks mark all 4096 pages, while 0x0C, 0x0D and 0x8D mark only pages 2048-4095.
  const Case cases[] = {{0x10, 1, 1}, {0x3F, 1, 1}, {0x90, 1, 1}, {0x0F, 0, 0}, {0x40, 0, 0}, {0x70, 0, 0},
                        {0x0C, 0, 1}, {0x0D, 0, 1}, {0x8D, 0, 1}, {0x0E, 0, 0}, {0x00, 0, 0}};
  for (const Case& c : cases) {
    std::array<uint8_t, 4096> marks;
    // Filling with 7 makes any page that fill_quiet_marks leaves unwritten fail the check.
    marks.fill(7);
    MemCtl::fill_quiet_marks(c.bank, marks);
    for (unsigned page = 0; page < 4096; ++page)
      ASSERT_EQ(marks[page], page < 2048 ? c.lower : c.upper) << std::hex << int(c.bank) << " page " << page;
  }
}

using MemCtlDeathTest = MemCtlTest;

TEST_F(MemCtlDeathTest, RegisterWidthFaultsStopWithTheirMessages) {
  struct Case {
    bool write;
    uint32_t offset;
    unsigned size;
    const char* message;
  };
  // The status and +06 need 2-byte writes, and 0x30 and 0x38 need 4-byte ones. An oversized access
  // reports its offset without the page base. An 8-byte read at 0x3C fails on its second 4-byte
  // half at 0x40, while one at 0x3E fails on its first.
  const Case cases[] = {
      {true, 0x04, 1, "^FATAL: memory controller: the status is 16 bits wide \\(1 bytes at 04000004\\)\n$"},
      {true, 0x04, 4, "the status is 16 bits wide \\(4 bytes at 04000004\\)"},
      {true, 0x06, 1, "^FATAL: memory controller: \\+06 is 16 bits wide \\(1 bytes at 04000006\\)\n$"},
      {true, 0x06, 4, "\\+06 is 16 bits wide \\(4 bytes at 04000006\\)"},
      {true, 0x30, 2, "the transfer registers are 32 bits wide \\(2 bytes at 04000030\\)"},
      {true, 0x38, 8, "the transfer registers are 32 bits wide \\(8 bytes at 04000038\\)"},
      {true, 0x3C, 8, "a register write of that size \\(8 bytes at 0000003C\\)"},
      {true, 0x00, 9, "a register write of that size \\(9 bytes at 00000000\\)"},
      {false, 0x3C, 8,
       "^FATAL: memory controller: a register read of that size \\(4 bytes at 00000040\\)\n$"},
      {false, 0x3E, 8, "a register read of that size \\(4 bytes at 0000003E\\)"},
      {false, 0x00, 5, "a register read of that size \\(5 bytes at 00000000\\)"},
      {false, 0x3E, 4, "a register read of that size \\(4 bytes at 0000003E\\)"},
  };
  for (const Case& c : cases) {
    // The value is never read after the call, since each call is expected to stop the process.
    uint64_t value;
    if (c.write) {
      EXPECT_DEATH(master.write(0x04000000 + c.offset, c.size, 0), c.message);
    } else {
      EXPECT_DEATH(master.read(0x04000000 + c.offset, c.size, value), c.message);
    }
  }
}

TEST_F(MemCtlDeathTest, TheSlavesDmaStopsAfterTheMove) {
  slave.write(0x04000030, 4, 0x40000000);
  slave.write(0x04000034, 4, 0x48000000);
  // The death test runs in a child process whose call log is lost, so echoing the copy to standard
  // error lets the message pattern show the move happened before the stop.
  host.echo_copies = true;
  EXPECT_DEATH(slave.write(0x04000038, 4, (1u << 24) | 4),
               "^copy 40000000 48000000 4\nFATAL: memory controller: the bridge of the slave ended a DMA: "
               "where its interrupt goes is not known \\(4 bytes at 04000038\\)\n$");
}

}  // namespace
}  // namespace vesk
