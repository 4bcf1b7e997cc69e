// The SH-4 buses of the board: both memory maps, the configuration space,
// framebuffer stamps, port A, the told-once report, DMA spans, the page
// tables and the memory controller's odd registers as the CPUs reach them.

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "common/bounded_memory.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

class BusTest : public ::testing::Test {
 protected:
  uint64_t read(uint32_t index, uint32_t address, unsigned size, bool* answered = nullptr) {
    uint64_t value = 0xDEAD;
    const bool a = (index == 0 ? board->master_bus : board->slave_bus).read(address, size, value);
    if (answered) *answered = a;
    return value;
  }
  bool answers_read(uint32_t index, uint32_t address, unsigned size) {
    bool a = false;
    read(index, address, size, &a);
    return a;
  }
  bool write(uint32_t index, uint32_t address, unsigned size, uint64_t value) {
    return (index == 0 ? board->master_bus : board->slave_bus).write(address, size, value);
  }
  test::TestBoard board;
};

TEST_F(BusTest, CommandRamAndTheBoxShareTheFirstPage) {
  bounded_write(board->command_ram.span(), 0x30, 4, 0x11223344);
  bounded_write(board->command_ram.span(), 0x100, 4, 0x55667788);
  EXPECT_EQ(read(0, 0x14000030, 4), 0x11223344u);
  EXPECT_FALSE(answers_read(1, 0x10000030, 4));  // the slave's gap after the box
  EXPECT_EQ(read(1, 0x10000100, 4), 0x55667788u);
  // The master's mirrors reach the same bytes.
  EXPECT_EQ(read(0, 0x14400030, 4), 0x11223344u);
}

TEST_F(BusTest, WindowsAnswerOnlyTheirSizes) {
  struct Case {
    uint32_t cpu, address;
    unsigned size;
    bool answered;
  };
  const Case cases[] = {
      {0, 0x00800000, 8, false}, {0, 0x00800000, 4, true},  {0, 0x01000000, 1, false},
      {0, 0x01000000, 2, true},  {0, 0x00400000, 1, false}, {0, 0x00400000, 2, true},
      {0, 0x18001000, 2, false}, {0, 0x18001000, 4, true},  {0, 0x15000000, 4, true},
      {0, 0x1A000000, 8, false}, {0, 0x08000000, 4, false}, {1, 0x1A800000, 8, false},
      {1, 0x1A800000, 2, true},  {1, 0x1B000100, 1, false}, {1, 0x1B000100, 4, true},
      {1, 0x14000804, 4, false}, {1, 0x00C00000, 4, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answers_read(c.cpu, c.address, c.size), c.answered)
        << "cpu " << c.cpu << " address " << std::hex << c.address << " size " << c.size;
  }
}

TEST_F(BusTest, BootromReadsAndIgnoresWrites) {
  EXPECT_EQ(read(0, 0x00000000, 2), 0xAFFEu);
  EXPECT_TRUE(write(0, 0x00000000, 2, 0));
  EXPECT_TRUE(write(1, 0x00000000, 2, 0));
  EXPECT_EQ(read(1, 0x00000000, 2), 0xAFFEu);
}

TEST_F(BusTest, SlaveConfigurationSpaceIdentityAndWidths) {
  EXPECT_EQ(read(1, 0x14000800, 4), 0x17C311DBu);
  EXPECT_TRUE(write(1, 0x1400080D, 1, 0x55));
  for (uint32_t a : {0x14000804u, 0x14000810u, 0x14000814u, 0x14000818u, 0x1400081Cu})
    EXPECT_TRUE(write(1, a, 4, 1));
  EXPECT_FALSE(write(1, 0x14000808, 4, 1));
}

using BusDeathTest = BusTest;

TEST_F(BusDeathTest, ConfigurationSpaceWidthFaultsStopTheProcess) {
  EXPECT_DEATH(read(1, 0x14000800, 2), "FATAL: 14000800 is 32 bits wide \\(2 bytes at 14000800\\)");
  EXPECT_DEATH(write(1, 0x1400080D, 4, 0), "FATAL: 1400080D is 8 bits wide \\(4 bytes at 1400080D\\)");
  EXPECT_DEATH(write(1, 0x14000810, 2, 0),
               "FATAL: the configuration space at 14000800 is 32 bits wide \\(2 bytes at 14000810\\)");
}

TEST_F(BusTest, FramebufferWritesStampTheirPages) {
  board->framebuffer_watch.stamp = 7;
  EXPECT_TRUE(write(0, 0x1B000FFE, 4, 0xAABBCCDD));
  EXPECT_EQ(board->framebuffer_watch.page_stamps[0], 7u);
  EXPECT_EQ(board->framebuffer_watch.page_stamps[1], 7u);
  EXPECT_NE(board->framebuffer_watch.page_stamps[2], 7u);
  EXPECT_EQ(read(0, 0x1B000FFE, 4), 0xAABBCCDDu);
}

TEST_F(BusTest, MasterPortAInput) {
  board->interrupt_byte = 0x00;
  EXPECT_EQ(board->master_bus.read_port(), 0xFFFF);
  board->interrupt_byte = 0x11;
  EXPECT_EQ(board->master_bus.read_port(), 0xFF3F);
  board->interrupt_byte = 0xB1;
  EXPECT_EQ(board->master_bus.read_port(), 0xFC3F);
  // The EEPROM selected while it programs answers 0 on data out (bit 5):
  // EWEN, then WRITE address 0 with data 0, then select dropped and raised.
  auto line = [&](bool cs, bool clk, bool di) {
    board->master_bus.write_port(uint16_t(0xFFE3 | (cs << 4) | (clk << 3) | (di << 2)));
  };
  auto clock_bits = [&](uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      const bool b = (bits >> i) & 1;
      line(true, false, b);
      line(true, true, b);
    }
  };
  line(false, false, false);
  clock_bits(0b10011, 5);  // start, EWEN opcode 00, 11
  clock_bits(0, 5);        // the rest of the address field (x8: 7 bits)
  line(false, false, false);
  clock_bits(0b101, 3);       // start, WRITE
  clock_bits(0, 7);           // address 0
  clock_bits(0x00, 8);        // data
  line(false, false, false);  // select falls: programming starts
  line(true, false, false);   // selected again: data out shows busy
  ASSERT_GT(board->eeprom.busy(), 0u);
  board->interrupt_byte = 0x01;
  EXPECT_EQ(board->master_bus.read_port(), 0xFF9F);
}

TEST_F(BusTest, MasterPortABitZeroIsTheSlavesNmi) {
  Sh4& slave = *board->slave_cpu;
  board->master_bus.write_port(0xFFFE);
  EXPECT_EQ((slave.read_onchip16(0xD00000) >> 15) & 1, 0u);
  board->master_bus.write_port(0xFFFF);
  EXPECT_EQ((slave.read_onchip16(0xD00000) >> 15) & 1, 1u);
  EXPECT_EQ(board->port_a[0], 0xFFFF);
  board->slave_bus.write_port(0xFFF1);
  EXPECT_EQ(board->slave_bus.read_port(), 0xFFF1);
}

TEST_F(BusDeathTest, SlavePortABitZeroClearStopsTheProcess) {
  EXPECT_DEATH(board->slave_bus.write_port(0xFFFE),
               "FATAL: the slave SH-4 pulls its line to the master, which is not implemented");
}

TEST_F(BusTest, UnansweredAccessesAreToldOncePerCpuDirectionSizeAndAddress) {
  // Addresses of its own, so that no other test's texts come in the way of
  // the process-wide limiter.
  test::StderrCapture err;
  board->master_bus.report_unanswered(false, 0x09000010, 4, 0);
  board->master_bus.report_unanswered(false, 0x09000010, 4, 0);
  board->master_bus.report_unanswered(false, 0x09000010, 2, 0);
  // The slave's same text is not printed again, but its key is kept.
  board->slave_bus.report_unanswered(false, 0x09000010, 4, 0);
  board->slave_bus.report_unanswered(true, 0x09000010, 4, 0x77);
  board->master_bus.report_unanswered(true, 0x09000010, 4, 0x77);
  board->master_bus.report_unanswered(true, 0x09000010, 4, 0x78);
  const std::string text = err.take();
  const std::string context_m = board->cpu_context(0), context_s = board->cpu_context(1);
  EXPECT_EQ(text, "ERROR: " + context_m + " : unhandled R32 @09000010 (told once)\n" + "ERROR: " + context_m +
                      " : unhandled R16 @09000010 (told once)\n" + "ERROR: " + context_s +
                      " : unhandled W32 @09000010 = 77 (told once)\n");
  EXPECT_EQ(board->told_once.size(), 5u);
}

TEST_F(BusTest, EachFormatTellsAtMostEightTexts) {
  test::StderrCapture err;
  // Whatever other tests of this program printed before, no more than eight
  // reads are ever printed; every key joins the set all the same.
  for (uint32_t i = 0; i < 12; ++i) board->master_bus.report_unanswered(false, 0x09100000 + 4 * i, 4, 0);
  const std::string text = err.take();
  size_t lines = 0;
  for (char ch : text) lines += ch == '\n';
  EXPECT_LE(lines, 8u);
  EXPECT_EQ(board->told_once.size(), 12u);
}

TEST_F(BusTest, TheToldOnceSetStopsGrowingAtItsCap) {
  // A program that sweeps an unmapped range: the set stays bounded.
  for (uint32_t i = 0; i < kToldOnceCap + 1000; ++i)
    board->master_bus.report_unanswered(false, 0x08000000 + 4 * i, 4, 0);
  EXPECT_EQ(board->told_once.size(), kToldOnceCap);
}

TEST_F(BusTest, DmaSpansFollowTheWindowsBankAndEndAtTheWindow) {
  // Bank register 0x12 (window 0x16) = 0x70: master RAM.
  ASSERT_TRUE(write(0, 0x04000012, 1, 0x70));
  bounded_write(board->master_ram.span(), 0x10, 4, 0xCAFEF00D);
  const auto span = board->master_bus.dma_source(0x16000010);
  ASSERT_EQ(span.size(), 0xFFFFF0u);
  EXPECT_EQ(span.data(), board->master_ram.data() + 0x10);
  const auto destination = board->master_bus.dma_destination(0x16FFFF00);
  EXPECT_EQ(destination.size(), 0x100u);
  // The slave gives no spans; neither does the master outside the windows.
  EXPECT_TRUE(board->slave_bus.dma_source(0x16000010).empty());
  EXPECT_TRUE(board->master_bus.dma_source(0x0C000000).empty());
  // Bank bit 7 is dropped for the SH-4's DMA.
  ASSERT_TRUE(write(0, 0x0400001A, 1, 0xF0));
  EXPECT_EQ(board->master_bus.dma_source(0x02000010).data(), board->master_ram.data() + 0x10);
}

TEST_F(BusTest, MemctlStatusIsWriteOneToClearOnlyForTwoByteWrites) {
  // The status register reached through the master's bus.
  MemCtl::Registers regs = board->master_memctl.registers();
  regs[4] = 0x00;
  regs[5] = 0xF0;  // bits 12-15
  board->master_memctl.set_registers(regs);
  ASSERT_TRUE(write(0, 0x04000004, 2, 0x1000));
  EXPECT_EQ(board->master_memctl.status(), 0xE000);
  ASSERT_TRUE(write(0, 0x04000004, 2, 0xFFFF));
  EXPECT_EQ(board->master_memctl.status(), 0xE000);
  // An 8-byte write from 0x00 stores the status bytes plainly.
  ASSERT_TRUE(write(0, 0x04000000, 8, uint64_t{0x1234} << 32));
  EXPECT_EQ(board->master_memctl.status(), 0x1234);
}

TEST_F(BusDeathTest, MemctlStatusWidthFaults) {
  EXPECT_DEATH(write(0, 0x04000004, 4, 0), "the status is 16 bits wide");
  EXPECT_DEATH(write(0, 0x04000004, 1, 0), "the status is 16 bits wide");
}

TEST_F(BusTest, AFourByteWriteAtOffset18RemapsTheBanks) {
  // Bytes 0x18-0x1B hold the banks of windows 0x02 and 0x03: a ROM bank in
  // window 0x02 marks its pages quiet.
  const uint8_t* quiet = board->master_cpu->quiet_pages.get();
  EXPECT_EQ(quiet[0x02000], 0);
  ASSERT_TRUE(write(0, 0x04000018, 4, 0x00201000));  // 0x1A = 0x20 (mask ROM), 0x1B = 0x00
  EXPECT_EQ(quiet[0x02000], 1);
  EXPECT_EQ(quiet[0x02FFF], 1);
  EXPECT_EQ(quiet[0x03000], 0);
  // A sound board's bank: only the wave RAM half is quiet.
  ASSERT_TRUE(write(0, 0x04000013, 1, 0x0C));
  EXPECT_EQ(quiet[0x17000], 0);
  EXPECT_EQ(quiet[0x17800], 1);
  // A 4-byte write at 0x14 touches no bank and changes no mark.
  ASSERT_TRUE(write(0, 0x04000014, 4, 0));
  EXPECT_EQ(quiet[0x02000], 1);
}

TEST_F(BusTest, UnmappedBridgePageIsAnsweredAndReportedOnce) {
  test::StderrCapture err;
  EXPECT_EQ(read(0, 0x04000100, 4), 0u);
  EXPECT_TRUE(write(0, 0x04000200, 4, 5));
  const std::string text = err.take();
  EXPECT_NE(text.find("unmapped bridge page R32 04000100 (reported once)"), std::string::npos) << text;
  EXPECT_EQ(text.find("unmapped bridge page W"), std::string::npos) << text;
}

// With fast memory each CPU's view maps its own RAM, the backup RAM and the
// command RAM (the same pages the board and the other CPU write), never the
// framebuffer, whose writes the renderer learns of by deferring them, nor the
// box's page, which the bus serves.
TEST_F(BusTest, FastMemoryViewsHoldThePlainMemoriesButNotTheFramebuffer) {
  const Sh4& m = *board->master_cpu;
  const Sh4& s = *board->slave_cpu;
  if (!m.fast_memory_on() || !s.fast_memory_on()) GTEST_SKIP() << "no fast memory (translation or VESK_SH4_FASTMEM off)";
  struct Page {
    const Sh4* cpu;
    uint32_t page;
    bool writable;
  };
  for (const Page& p : {Page{&m, 0x0C000, true}, Page{&m, 0x0DFFF, true}, Page{&m, 0x00C00, true},
                        Page{&m, 0x14001, true}, Page{&m, 0x143FF, true}, Page{&m, 0x14000, false},
                        Page{&m, 0x1B000, false}, Page{&m, 0x1B7FF, false}, Page{&m, 0x00000, false},
                        Page{&s, 0x0C000, true}, Page{&s, 0x10001, true}, Page{&s, 0x10000, false},
                        Page{&s, 0x00C00, false}, Page{&s, 0x1B000, false}})
    EXPECT_EQ(p.cpu->fast_memory->writable(p.page), p.writable) << (p.cpu == &m ? "master " : "slave ") << std::hex
                                                               << p.page;
  // The same bytes in every view and in the board's memories.
  board->master_ram[0x1234] = 0x5A;
  board->command_ram[0x2010] = 0xA5;
  EXPECT_EQ(m.fast_memory->base()[0x8C001234], 0x5A);
  EXPECT_EQ(m.fast_memory->base()[0x0C001234], 0x5A);
  EXPECT_EQ(m.fast_memory->base()[0xB4002010], 0xA5);
  EXPECT_EQ(s.fast_memory->base()[0xB0002010], 0xA5);
}

TEST_F(BusTest, PageTablesServeMemoryInEverySevenViewsAndKeepTheBoxPageOnTheBus) {
  const Sh4& m = *board->master_cpu;
  const Sh4& s = *board->slave_cpu;
  for (uint32_t view = 0; view < 7; ++view) {
    const uint32_t base = view * sh4_physical_pages;
    EXPECT_EQ(m.read_pages[base + 0x0C000], board->master_ram.data()) << view;
    EXPECT_EQ(m.write_pages[base + 0x0DFFF], board->master_ram.data() + 0x1FFF000) << view;
    EXPECT_EQ(m.read_pages[base + 0x00000], board->bootrom.data()) << view;
    EXPECT_EQ(m.write_pages[base + 0x00000], nullptr) << view;
    EXPECT_EQ(m.read_pages[base + 0x14000], nullptr) << view;
    EXPECT_EQ(m.read_pages[base + 0x14001], board->command_ram.data() + 0x1000) << view;
    EXPECT_EQ(m.write_pages[base + 0x00C00], board->backup_ram.data()) << view;
    EXPECT_EQ(m.write_pages[base + 0x1B7FF], board->framebuffer.data() + 0x7FF000) << view;
    EXPECT_EQ(s.read_pages[base + 0x0C000], board->slave_ram.data()) << view;
    EXPECT_EQ(s.read_pages[base + 0x10000], nullptr) << view;
    EXPECT_EQ(s.write_pages[base + 0x10001], board->command_ram.data() + 0x1000) << view;
    EXPECT_EQ(s.read_pages[base + 0x00C00], nullptr) << view;
  }
  // The eighth view (P4) is left alone.
  EXPECT_EQ(m.read_pages[7 * sh4_physical_pages + 0x0C000], nullptr);
  EXPECT_EQ(m.shared_code_pages[0x00C00], 1);
  EXPECT_EQ(m.shared_code_pages[0x14001], 1);
  EXPECT_EQ(m.shared_code_pages[0x1B000], 1);
  EXPECT_EQ(m.shared_code_pages[0x0C000], 0);
  EXPECT_EQ(s.shared_code_pages[0x10001], 1);
  EXPECT_EQ(m.quiet_pages[0x00800], 1);
  EXPECT_EQ(m.quiet_pages[0x0083F], 1);
  EXPECT_EQ(m.quiet_pages[0x01000], 1);
  EXPECT_EQ(m.quiet_pages[0x1A000], 1);
  EXPECT_EQ(s.quiet_pages[0x1B000], 1);
  EXPECT_EQ(s.quiet_pages[0x1A000], 0);
}

TEST_F(BusTest, InvalidateCodeStartsANewGenerationOnlyForPagesHoldingCode) {
  Sh4& m = *board->master_cpu;
  const uint32_t generation = m.generation;
  m.page_stamps[0x0C010] = generation;          // as if a block were decoded there
  board->invalidate_code(0x70000000, 0x10000);  // pages 0x0C000-0x0C00F: no code
  EXPECT_EQ(m.generation, generation);
  board->invalidate_code(0x70010FFC, 8);  // reaches page 0x0C010
  EXPECT_EQ(m.generation, generation + 1);
  const uint32_t slave_generation = board->slave_cpu->generation;
  board->invalidate_code(0x48000000, 0x1000);  // command RAM: no CPU's RAM
  EXPECT_EQ(board->slave_cpu->generation, slave_generation);
}

// A sound board's window reached through a master window: what the board
// tells when the sound board does not answer names the access's width in
// bits, as every other such message does.
TEST_F(BusTest, UnansweredSoundWindowAccessesNameTheirWidthInBits) {
  ASSERT_TRUE(write(0, 0x04000012, 1, 0x0D));  // window 0x16 onto sound board 1
  test::StderrCapture err;
  EXPECT_FALSE(answers_read(0, 0x16000104, 4));
  EXPECT_FALSE(write(0, 0x16000106, 2, 0x55));
  EXPECT_FALSE(answers_read(0, 0x16000108, 1));
  const std::string told = err.take();
  EXPECT_NE(told.find(" : AICA unhandled R32 0D000104\n"), std::string::npos) << told;
  EXPECT_NE(told.find(" : AICA unhandled W16 0D000106 = 55\n"), std::string::npos) << told;
  EXPECT_NE(told.find(" : AICA unhandled R8 0D000108\n"), std::string::npos) << told;
  // The registers answer.
  EXPECT_TRUE(write(0, 0x16700000, 4, 0x1234));
  EXPECT_EQ(read(0, 0x16700000, 4), 0x1234u);
}

// With the bus trace on, an SH-4 access of a sound board's window prints one
// line with the board's context before the sound board answers.
TEST_F(BusTest, TracedSoundWindowAccessesNameTheBoardAndTheOffset) {
  ASSERT_TRUE(write(0, 0x04000012, 1, 0x0D));  // window 0x16 onto sound board 1
  board->bus_trace = true;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(write(0, 0x16700000, 2, 0x1234));
  const std::string context = board->context();
  EXPECT_EQ(read(0, 0x16700000, 2), 0x1234u);
  const std::string traced = ::testing::internal::GetCapturedStdout();
  board->bus_trace = false;
  EXPECT_NE(traced.find(context + " : AICA/S W16 @00700000 = 1234\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find(context + " : AICA/S R16 @00700000\n"), std::string::npos) << traced;
}

}  // namespace
}  // namespace vesk
