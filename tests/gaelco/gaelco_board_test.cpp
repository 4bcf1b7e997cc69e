// Video RAM page stamps, the master's control register and the board's reset.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>
#include <vector>

#include "gaelco_fixture.h"
#include "pmx1/pmx1_encoder.h"
#include "pmx1/pmx1_fixture.h"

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
  // A real pmx1 store, reported by its slice.
  const uint64_t s3 = board->stamp_range(0, AtvTrack::video_ram_bytes);
  board->pmx1->regs.implicit[647] = 0;
  ASSERT_TRUE(board->pmx1->write_word(0x3000, 0x12345678));
  board->pmx1->run();
  EXPECT_FALSE(board->unchanged_since(0x3000, 0x4000, s3));
  EXPECT_TRUE(board->unchanged_since(0x4000, 0x5000, s3));
}

// One textured triangle over an 8 x 8 RGB565 texture in row order, laid out
// in video RAM as the TA and the thread program leave it.
constexpr uint32_t kParams = 0x200000, kList = 0x210000, kRegions = 0x220000, kTexture = 0x300000;

void put_word(AtvTrack& board, uint32_t address, uint32_t word) {
  std::memcpy(board.video_ram.data() + address, &word, 4);
}

void lay_out_textured_triangle(AtvTrack& board) {
  // Polygon: depth always, textured; shading: no fog, 8 x 8; texture: format
  // 1, rows in order, at kTexture. Vertices of six words (x, y, 1/W, u, v,
  // colour: skip 3).
  const uint32_t strip[] = {0xE2000000, 0x00800000, 0x0C000000 | kTexture / 32,
                            0,          0,          0x3F800000,
                            0,          0,          0xFFFFFFFF,
                            0x43200000, 0,          0x3F800000,
                            0x3F800000, 0,          0xFFFFFFFF,
                            0,          0x43200000, 0x3F800000,
                            0,          0x3F800000, 0xFFFFFFFF};
  for (uint32_t i = 0; i < std::size(strip); ++i) put_word(board, kParams + 4 * i, strip[i]);
  put_word(board, kList, 0x20u << 25 | 3u << 21 | 0);
  put_word(board, kList + 4, 0xF0000000);
  const uint32_t region[] = {0x80000000, kList, 0x80000000, 0x80000000, 0x80000000};
  for (uint32_t i = 0; i < 5; ++i) put_word(board, kRegions + 4 * i, region[i]);
  for (uint32_t i = 0; i < 64; ++i) std::memcpy(board.video_ram.data() + kTexture + 2 * i, "\x34\x12", 2);
  test::write_3d(*board.pmx1, 0x020, kParams);
  test::write_3d(*board.pmx1, 0x02C, kRegions);
}

// RGB565 as the image's R, G, B, A bytes.
std::array<uint8_t, 4> rgb565(uint16_t t) {
  return {uint8_t(((t >> 11) & 31) << 3), uint8_t(((t >> 5) & 63) << 2), uint8_t((t & 31) << 3), 255};
}

std::array<uint8_t, 4> texel(const PmxImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.levels[0].data() + 4 * (y * image.width + x);
  return {p[0], p[1], p[2], p[3]};
}

// A pmx1 thread that stores into a cached texture and starts a render in the
// same slice draws the texture as stored: the pages it wrote are stamped
// before the scene is built, not only when the slice ends.
TEST(GaelcoStamps, ARenderInTheSliceOfAStoreSeesTheStoredTexture) {
  using namespace test::pmx1;
  auto board = make_gaelco(Revision::nand);
  lay_out_textured_triangle(*board);
  PmxSceneBuilder& builder = *board->scene_builder;
  // The host renders once: the texture is made and cached.
  test::write_3d(*board->pmx1, 0x014, 0);
  ASSERT_EQ(builder.scene.images.size(), 1u);
  ASSERT_EQ(builder.scene.draws.size(), 1u);
  const uint32_t first_key = builder.scene.images[0]->key;
  EXPECT_EQ(builder.scene.draws[0].image, first_key);
  EXPECT_EQ(texel(*builder.scene.images[0], 0, 0), rgb565(0x1234));
  PmxScene taken = std::move(builder.scene);

  // Thread 0: the first two texels become 0xF800 (red), then 3D register
  // 0x014 is written through implicit registers 260 and 261, then it stops.
  const uint32_t program = 0x1000;
  const uint32_t words[] = {
      load_imm(3, 1, kTexture >> 16, false, true),
      load_imm(1, 5, 0xF800, false, true),
      alu_imm(or_, 1, 5, 0xF800),
      move(always, bank1, 5, vram_store, 1),
      load_imm(2, 1, 0x4104, false, true),
      alu_imm(or_, 2, 1, 0x0014),
      implicit(always, 2, 1),
      load_imm(2, 1, 0x4105, false, true),
      implicit(always, 2, 1),
      undefined_word(),
  };
  for (uint32_t i = 0; i < std::size(words); ++i) put_word(*board, program + 4 * i, words[i]);
  test::LogLines quiet;
  Pmx1Core& pmx1 = *board->pmx1;
  pmx1.regs.pc[0] = program;
  pmx1.regs.stopped[0] = 0;
  pmx1.run();
  ASSERT_EQ(pmx1.regs.stopped[0], 1u);
  ASSERT_EQ(pmx1.regs.pc[0], program + 4 * 9) << "the thread ran to its end in one slice";
  EXPECT_EQ(builder.scene_number, 2u);

  // The second scene has a new image of the stored texels, and drops the
  // first.
  ASSERT_EQ(builder.scene.images.size(), 1u);
  const PmxImage& image = *builder.scene.images[0];
  EXPECT_NE(image.key, first_key);
  ASSERT_EQ(builder.scene.draws.size(), 1u);
  EXPECT_EQ(builder.scene.draws[0].image, image.key);
  EXPECT_EQ(texel(image, 0, 0), rgb565(0xF800));
  EXPECT_EQ(texel(image, 1, 0), rgb565(0xF800));
  EXPECT_EQ(texel(image, 2, 0), rgb565(0x1234));
  EXPECT_EQ(builder.scene.dropped_images, std::vector<uint32_t>{first_key});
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
