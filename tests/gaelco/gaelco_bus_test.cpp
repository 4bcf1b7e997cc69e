// The two CPUs' address maps of both revisions, through the CPUs' own data
// accesses (page tables first, then the board's bus).

#include <gtest/gtest.h>

#include "gaelco_fixture.h"

namespace vesk::test {
namespace {

class BothRevisions : public ::testing::TestWithParam<Revision> {};

INSTANTIATE_TEST_SUITE_P(Gaelco, BothRevisions, ::testing::Values(Revision::nand, Revision::nor),
                         [](const auto& info) { return std::string(revision_name(info.param)); });

// Translated code reaches each CPU's SDRAM through its RAM window, opened on
// the first 8 MB (master) or 16 MB (slave) at every reset.
TEST_P(BothRevisions, EachCpuOpensItsSdramWindow) {
  auto board = make_gaelco(GetParam());
  for (int pass = 0; pass < 2; ++pass) {
    for (unsigned i = 0; i < 2; ++i) {
      const Sh4& c = *board->cpu[i];
      ASSERT_TRUE(c.has_memory_window()) << "CPU " << i << ", reset " << pass;
      EXPECT_EQ(c.window_first, 0x0C000000u);
      EXPECT_EQ(c.window_mask, i == 0 ? 0x7FFFFFu : 0xFFFFFFu);
      EXPECT_EQ(c.window_host, (i == 0 ? board->master_sdram : board->slave_sdram).data());
    }
    board->reset();
  }
}

// SDRAM repeats every 8 MB for the master and every 16 MB for the slave;
// past the page tables the bus serves it modulo its size, both ways.
TEST_P(BothRevisions, SdramMirrorsThroughTheBus) {
  auto board = make_gaelco(GetParam());
  struct Case {
    unsigned cpu;
    uint32_t written, seen;
  };
  static constexpr Case cases[] = {
      {0, 0x0C000010, 0x0C800010}, {0, 0x0C000020, 0x0F800020}, {0, 0x0D000030, 0x0C000030},
      {0, 0x0C7FFFF8, 0x0FFFFFF8}, {1, 0x0C000010, 0x0D000010}, {1, 0x0E000040, 0x0C000040},
      {1, 0x0CFFFFF8, 0x0FFFFFF8},
  };
  uint32_t value = 0x11223344;
  for (const Case& c : cases) {
    Sh4& cpu = *board->cpu[c.cpu];
    cpu.write_memory(c.written, 4, ++value);
    EXPECT_EQ(cpu.read_memory(c.seen, 4), value) << std::hex << c.cpu << " " << c.written << " " << c.seen;
    EXPECT_EQ(cpu.read_memory(c.seen, 8) & 0xFFFFFFFF, value) << "8-byte read of " << std::hex << c.seen;
  }
  // The two SDRAMs are apart.
  board->master().write_memory(0x0C000100, 4, 0xAAAA5555);
  EXPECT_EQ(board->slave().read_memory(0x0C000100, 4), 0u);
  EXPECT_EQ(board->slave_sdram[0x100], 0);
  EXPECT_EQ(board->master_sdram[0x100], 0x55);
}

// Nothing answers outside the rows: reads give 0, writes go nowhere.
TEST_P(BothRevisions, UnansweredReadsGiveZero) {
  auto board = make_gaelco(GetParam());
  static constexpr uint32_t master_holes[] = {0x08000000, 0x10800000, 0x18000000, 0x1C002000, 0x14400000};
  for (uint32_t a : master_holes) {
    board->master().write_memory(a, 4, 0x12345678);
    EXPECT_EQ(board->master().read_memory(a, 4), 0u) << std::hex << a;
  }
  static constexpr uint32_t slave_holes[] = {0x04000000, 0x08000000, 0x10000400, 0x1A000000, 0x1C002000};
  for (uint32_t a : slave_holes) {
    board->slave().write_memory(a, 4, 0x12345678);
    EXPECT_EQ(board->slave().read_memory(a, 4), 0u) << std::hex << a;
  }
}

// Each CPU has its own cache RAM; the slave alone sees video RAM.
TEST_P(BothRevisions, CacheRamAndVideoRam) {
  auto board = make_gaelco(GetParam());
  board->master().write_memory(0x1C001FFC, 4, 0xCAFEF00D);
  board->slave().write_memory(0x1C001FFC, 4, 0x0BADBEEF);
  EXPECT_EQ(board->master().read_memory(0x1C001FFC, 4), 0xCAFEF00Du);
  EXPECT_EQ(board->slave().read_memory(0x1C001FFC, 4), 0x0BADBEEFu);
  board->slave().write_memory(0x19FFFFFC, 4, 0x01020304);
  EXPECT_EQ(board->video_ram[AtvTrack::video_ram_bytes - 4], 4);
  EXPECT_EQ(board->slave().read_memory(0xB9FFFFFC, 4), 0x01020304u) << "P2 view";
}

// The control register and link word read as all ones; the sound block is
// written only.
TEST_P(BothRevisions, ControlReadsOnesAndSoundReadsZero) {
  auto board = make_gaelco(GetParam());
  const uint32_t control = board->control_address, sound = board->sound_address;
  EXPECT_EQ(board->master().read_memory(control, 4), 0xFFFFFFFFu);
  EXPECT_EQ(board->master().read_memory(control + 4, 4), 0xFFFFFFFFu);
  EXPECT_EQ(board->master().read_memory(control, 8), ~uint64_t{0});
  board->master().write_memory(sound + 8, 4, 0x7FFF8001);
  EXPECT_EQ(board->sound_block[8], 0x01);
  EXPECT_EQ(board->sound_block[11], 0x7F);
  EXPECT_EQ(board->master().read_memory(sound + 8, 4), 0u);
  // An 8-byte write at the block's last word is cut at its end.
  board->master().write_memory(sound + 56, 8, 0x0102030405060708);
  EXPECT_EQ(board->sound_block[63], 0x01);
}

// Writing the sound block acknowledges the sound interrupt (IRL level 10).
TEST_P(BothRevisions, SoundWriteLowersTheInterrupt) {
  auto board = make_gaelco(GetParam());
  board->sound_irq = true;
  board->master().set_interrupt_line(AtvTrack::sound_source, 1);
  board->master().write_memory(board->sound_address + 63, 1, 0);
  EXPECT_FALSE(board->sound_irq);
  EXPECT_EQ(board->master().sources[AtvTrack::sound_source].pending, 0u);
}

// The slave's window on the pmx1.
TEST_P(BothRevisions, Pmx1Window) {
  auto board = make_gaelco(GetParam());
  Sh4& s = board->slave();
  Pmx1Registers& regs = board->pmx1->regs;
  // A 32-bit write to a register passes only its low 16 bits.
  s.write_memory(0x14000040, 4, 0xABCD1234);
  EXPECT_EQ(regs.implicit[16], 0x1234u);
  EXPECT_EQ(s.read_memory(0x14000040, 4), 0x1234u);
  EXPECT_EQ(s.read_memory(0x14000040, 1), 0x34u) << "reads are cut to the size";
  // Posts: a read of 0xB0 is not answered; a write anywhere in a thread's
  // word counts.
  regs.implicit[1] = 0x5555;
  EXPECT_EQ(s.read_memory(0x140000B0, 4), 0u);
  s.write_memory(0x140000B6, 2, 0x8003);
  EXPECT_EQ(regs.event_count[1], 3u);
  EXPECT_NE(regs.event_sticky[1], 0u);
  // The WAR command reads an implicit register into a latch.
  regs.implicit[0x21] = 0x4321;
  s.write_memory(0x140000C0, 4, 0x04210000);  // read 0x21 into latch 0
  EXPECT_EQ(s.read_memory(0x140000C8, 4), 0x04214321u);
  EXPECT_EQ(s.read_memory(0x140000C0, 4), 0u);
  // An 8-byte access is two 4-byte accesses.
  s.write_memory(0x14000000, 8, 0x0000777700006666);
  EXPECT_EQ(regs.implicit[0] & 0xFFFF, 0x6666u);
  EXPECT_EQ(regs.implicit[1] & 0xFFFF, 0x7777u);
  // Offsets that are no register read 0.
  EXPECT_EQ(s.read_memory(0x14000010, 4), 0u);
  EXPECT_EQ(s.read_memory(0x14007FFC, 4), 0u);
  // The master has no window.
  EXPECT_NE(board->master().read_memory(0x14000040, 4), 0x1234u);
}

// Revision 020419: the boot page is one RAM at address 0 of both CPUs,
// holding the boot image after reset.
TEST(Ref020419, SharedBootPage) {
  std::vector<uint8_t> boot(1024, 0);
  boot[0] = 0x09;
  boot[1023] = 0x77;
  auto board = make_gaelco(Revision::nand, boot);
  EXPECT_EQ(board->master().read_memory(0xA0000000, 1), 0x09u);
  EXPECT_EQ(board->slave().read_memory(0x000003FF, 1), 0x77u);
  board->master().write_memory(0x00000FFC, 4, 0xDEADBEEF);
  EXPECT_EQ(board->slave().read_memory(0x00000FFC, 4), 0xDEADBEEFu);
  EXPECT_EQ(board->slave().shared_code_pages[0], 1);
  EXPECT_EQ(board->master().shared_code_pages[0], 1);
  // The quiet pages: control and sound, the three NAND ports.
  for (uint32_t page : {0x00020u, 0x14000u, 0x14100u, 0x14200u})
    EXPECT_EQ(board->master().quiet_pages[page], 1);
  EXPECT_EQ(board->master().quiet_pages[0x0C000], 0);
  // A reset clears the page and copies the image again.
  board->reset();
  EXPECT_EQ(board->slave().read_memory(0x00000FFC, 4), 0u);
  EXPECT_EQ(board->slave().read_memory(0, 1), 0x09u);
  // The slave has no control register.
  board->slave().write_memory(0x00020000, 4, 4);
  EXPECT_EQ(board->slave().read_memory(0x00020000, 4), 0u);
  // The NAND ports are not answered without flash chips.
  EXPECT_EQ(board->master().read_memory(0x14000000, 1), 0u);
}

// Revision 010131: the program image and NOR flash are read-only; the slave's
// page at 0 is the master's window at 0x10000000 for its first KB; the pmx1
// window hides the NOR's first 32 KB from the slave.
TEST(Ref010131, ProgramImageNorAndBootWindow) {
  std::vector<uint8_t> rom(0x3000);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 7);
  std::vector<uint8_t> nor(0x9000);
  for (size_t i = 0; i < nor.size(); ++i) nor[i] = uint8_t(i * 3 + 1);
  auto board = make_gaelco(Revision::nor, rom, nor);
  Sh4& m = board->master();
  Sh4& s = board->slave();
  EXPECT_EQ(board->rom_image.size(), AtvTrack::rom_bytes);
  EXPECT_EQ(board->rom_image[0x3000], 0xFF) << "padded with 0xFF";
  EXPECT_EQ(m.read_memory(0x00001234, 1), uint8_t(0x1234 * 7));
  EXPECT_EQ(m.read_memory(0x03FFFFFC, 4), 0xFFFFFFFFu);
  // Writes into the program image are dropped.
  m.write_memory(0x00000100, 4, 0);
  EXPECT_EQ(m.read_memory(0x00000100, 1), uint8_t(0x100 * 7));
  // The slave sees the image from its second page; its first is RAM.
  EXPECT_EQ(s.read_memory(0x00001234, 1), uint8_t(0x1234 * 7));
  EXPECT_EQ(s.read_memory(0x00000100, 4), 0u);
  m.write_memory(0x10000100, 4, 0x600DF00D);
  EXPECT_EQ(s.read_memory(0x00000100, 4), 0x600DF00Du);
  s.write_memory(0x00000200, 2, 0xBEEF);
  EXPECT_EQ(m.read_memory(0x10000200, 2), 0xBEEFu);
  // Only the first KB is in the window, and an access must lie inside it.
  s.write_memory(0x00000400, 4, 0x12345678);
  EXPECT_EQ(m.read_memory(0x10000400, 4), 0xFFFFFFFFu) << "the control register";
  s.write_memory(0x000003FC, 4, 0xAABBCCDD);
  EXPECT_EQ(m.read_memory(0x100003FC, 4), 0xAABBCCDDu);
  EXPECT_EQ(m.read_memory(0x100003FC, 8), 0u) << "an 8-byte read running past the window";
  // NOR flash: the master reads all of it; the slave from 32 KB on.
  EXPECT_EQ(m.read_memory(0x14000010, 1), uint8_t(0x10 * 3 + 1));
  EXPECT_EQ(m.read_memory(0x14008010, 1), uint8_t(0x8010 * 3 + 1));
  EXPECT_EQ(s.read_memory(0x14008010, 1), uint8_t(0x8010 * 3 + 1));
  EXPECT_EQ(s.read_memory(0x14000010, 4), 0u) << "hidden by the pmx1 window";
  EXPECT_EQ(s.read_memory(0x143FFFFC, 4), 0xFFFFFFFFu);
  // Slave writes into the NOR range are dropped.
  s.write_memory(0x14008010, 1, 0);
  EXPECT_EQ(board->nor_flash[0x8010], uint8_t(0x8010 * 3 + 1));
  // Without command cycles the master's writes change nothing either.
  m.write_memory(0x14000010, 1, 0);
  EXPECT_EQ(board->nor_flash[0x10], uint8_t(0x10 * 3 + 1));
  EXPECT_EQ(m.quiet_pages[0x10000], 1);
  EXPECT_EQ(s.shared_code_pages[0], 1);
}

}  // namespace
}  // namespace vesk::test
