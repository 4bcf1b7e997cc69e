// Video RAM page stamps, the master's control register and the board's reset.

#include <gtest/gtest.h>

#include "gaelco_fixture.h"

namespace vesk::test {
namespace {

constexpr uint32_t kPage = 4096;

// After reset every page counts as written until a stamp covers it; a slave
// write to an armed page is seen once and the page armed again.
TEST(GaelcoStamps, SlaveWritesToArmedPages) {
  auto board = make_gaelco(Revision::nand);
  for (uint64_t s : board->page_stamps) ASSERT_EQ(s, ~uint64_t{0});
  EXPECT_TRUE(board->unchanged_since(5, 5, 1)) << "an empty range";
  const uint64_t s = board->stamp_range(0, 4 * kPage);
  EXPECT_TRUE(board->unchanged_since(0, 4 * kPage, s));
  EXPECT_FALSE(board->unchanged_since(4 * kPage, 5 * kPage, s)) << "never stamped since reset";
  // The write takes the slow path once and puts the page back.
  EXPECT_NE(board->slave().deferred_pages[0x18001], nullptr);
  board->slave().write_memory(0x18001008, 4, 0x11111111);
  EXPECT_EQ(board->slave().deferred_pages[0x18001], nullptr);
  EXPECT_EQ(board->video_ram[0x1008], 0x11);
  EXPECT_TRUE(board->unchanged_since(0, kPage, s));
  EXPECT_FALSE(board->unchanged_since(kPage, 2 * kPage, s));
  EXPECT_FALSE(board->unchanged_since(0, 4 * kPage, s));
  EXPECT_TRUE(board->unchanged_since(2 * kPage, 4 * kPage, s));
  // Checking armed the page again: a later stamp sees it unchanged until
  // the next write.
  const uint64_t s2 = board->stamp_range(kPage, 2 * kPage);
  EXPECT_GT(s2, s);
  EXPECT_TRUE(board->unchanged_since(kPage, 2 * kPage, s2));
  board->slave().write_memory(0xB8001FFC, 1, 7);  // through another view
  EXPECT_FALSE(board->unchanged_since(kPage, 2 * kPage, s2));
  // Reset: every page counts as written again.
  board->reset();
  EXPECT_FALSE(board->unchanged_since(0, kPage, board->stamp));
  for (uint64_t st : board->page_stamps) ASSERT_NE(st, 0u);
}

// The pmx1's writes are stamped when it reports them, and the slave is told
// of written code.
TEST(GaelcoStamps, Pmx1WritesStamped) {
  auto board = make_gaelco(Revision::nor);
  const uint64_t s = board->stamp_range(0, 3 * kPage);
  board->pmx1_wrote(kPage + 0x800, kPage);
  EXPECT_TRUE(board->unchanged_since(0, kPage, s));
  EXPECT_FALSE(board->unchanged_since(kPage, 2 * kPage, s));
  EXPECT_FALSE(board->unchanged_since(2 * kPage, 3 * kPage, s));
  // A range running past video RAM stops at its end.
  board->pmx1_wrote(AtvTrack::video_ram_bytes - 4, 64);
  EXPECT_EQ(board->page_stamps.back(), board->stamp);
  // A real pmx1 store, reported at the end of its slice.
  const uint64_t s3 = board->stamp_range(0, AtvTrack::video_ram_bytes);
  board->pmx1->regs.implicit[647] = 0;
  ASSERT_TRUE(board->pmx1->write_word(0x3000, 0x12345678));
  EXPECT_TRUE(board->unchanged_since(0x3000, 0x4000, s3)) << "not before the slice ends";
  board->pmx1->run();
  EXPECT_FALSE(board->unchanged_since(0x3000, 0x4000, s3));
  EXPECT_TRUE(board->unchanged_since(0x4000, 0x5000, s3));
}

// Control bit 2 releases the slave only once the port has armed it;
// clearing it holds a running slave; setting it again resets the slave.
TEST(GaelcoControl, SlaveRelease) {
  auto board = make_gaelco(Revision::nand);
  Sh4& m = board->master();
  Sh4& s = board->slave();
  EXPECT_NE(s.run_state, 0u);
  m.write_memory(0x00020000, 4, 4);
  EXPECT_FALSE(board->slave_runs) << "not armed";
  EXPECT_NE(s.run_state, 0u);
  board->slave_armed = true;
  m.write_memory(0x00020000, 4, 0);
  m.write_memory(0x00020000, 4, 4);
  EXPECT_TRUE(board->slave_runs);
  EXPECT_EQ(s.run_state, 0u);
  EXPECT_EQ(s.pc(), 0xA0000000u);
  s.pc() = 0x8C001000;
  m.write_memory(0x00020000, 2, 0x0104);  // still set: nothing changes
  EXPECT_EQ(s.pc(), 0x8C001000u);
  m.write_memory(0x00020000, 1, 0);
  EXPECT_FALSE(board->slave_runs);
  EXPECT_EQ(s.run_state, 1u);
  EXPECT_EQ(s.pc(), 0x8C001000u) << "held, not reset";
  m.write_memory(0x00020000, 4, 4);
  EXPECT_TRUE(board->slave_runs);
  EXPECT_EQ(s.pc(), 0xA0000000u) << "reset before it runs again";
  EXPECT_EQ(board->control, 4u);
  // The link word goes nowhere.
  m.write_memory(0x00020004, 4, 0);
  EXPECT_EQ(board->control, 4u);
  // A reset holds the slave and disarms the release.
  board->reset();
  EXPECT_FALSE(board->slave_armed);
  EXPECT_FALSE(board->slave_runs);
  EXPECT_EQ(s.run_state, 1u);
}

// A reset keeps what the cabinet drives and the platform; it clears the
// serial counters and the sound timing.
TEST(GaelcoReset, KeepsAndClears) {
  auto board = make_gaelco(Revision::nor);
  board->switches[1] = 0x55;
  board->adc[0] = 3;
  board->adc_latch = 9;
  board->motor[2] = 200;
  board->platform[0] = 12.5f;
  board->kick[4] = 6;
  board->lamps = 0x123;
  board->adc_count = 7;
  board->adc_address = 3;
  board->adc_clock = true;
  board->kick_clock = true;
  board->kick_count = 5;
  board->sample_clock = 99;
  board->sample_index = 2;
  board->sample_half = 1;
  board->sound_block[3] = 1;
  board->frames = 5;
  board->reset();
  EXPECT_EQ(board->switches[1], 0x55);
  EXPECT_EQ(board->adc[0], 3);
  EXPECT_EQ(board->adc_latch, 9u);
  EXPECT_EQ(board->motor[2], 200);
  EXPECT_EQ(board->platform[0], 12.5f);
  EXPECT_EQ(board->kick[4], 6);
  EXPECT_EQ(board->lamps, 0x123);
  EXPECT_EQ(board->adc_count, 0u);
  EXPECT_EQ(board->adc_address, 0u);
  EXPECT_FALSE(board->adc_clock);
  EXPECT_FALSE(board->kick_clock);
  EXPECT_EQ(board->kick_count, 0u);
  EXPECT_EQ(board->sample_clock, 0u);
  EXPECT_EQ(board->sample_index, 0u);
  EXPECT_EQ(board->sample_half, 0u);
  EXPECT_EQ(board->sound_block[3], 0);
  EXPECT_EQ(board->frames, 0u);
}

}  // namespace
}  // namespace vesk::test
