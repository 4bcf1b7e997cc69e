// The frame: its length by the pmx1's flips, the sound clock and its
// interrupt, the link DMA without a link, the motion platform, and the
// scenes a frame builds when a program renders back to back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "gaelco_fixture.h"
#include "support/run_bounds.h"
#include "tests/pmx1/pmx1_encoder.h"
#include "tests/pmx1/pmx1_fixture.h"
#include "tests/pmx1/pmx_scene_writer.h"

namespace vesk::test {
namespace {

// The master idles: bra $ ; nop, at its reset address.
std::vector<uint8_t> idle_program(Revision r) {
  std::vector<uint8_t> p(r == Revision::nand ? 1024 : 4096, 0);
  const uint8_t code[] = {0xFE, 0xAF, 0x09, 0x00};
  std::memcpy(p.data(), code, sizeof code);
  return p;
}

void put(AtvTrack& b, uint32_t address, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    std::memcpy(b.video_ram.data() + address, &w, 4);
    address += 4;
  }
}

// Starts pmx1 thread 1 on a program whose one command-unit copy asks for a
// frame flip, then stops.
void flip_once(AtvTrack& b) {
  using namespace pmx1;
  put(b, 0xF000, {0, 0x20000000, 0, 0});  // a one-row copy with one flip
  put(b, 0x6000, {move(always, bank3, 1, fifo, 0), fifo_command(3, 2), undefined_word()});
  Pmx1Registers& r = b.pmx1->regs;
  r.bank[2][1] = 0xF000;
  r.bank[2][2] = 0xF008;
  r.implicit[1] = 1;  // thread 1 enabled
  r.pc[1] = 0x6000;
  r.stopped[1] = r.waiting[1] = 0;
  r.fifo_count[1] = 0;  // the pair the last run loaded after its command
  b.pmx1->recheck_threads = true;
}

class Frames : public ::testing::TestWithParam<Revision> {};
INSTANTIATE_TEST_SUITE_P(Gaelco, Frames, ::testing::Values(Revision::nand, Revision::nor),
                         [](const auto& info) { return std::string(revision_name(info.param)); });

// Before the first flip a frame is 2,000 slices whatever happens in it;
// after it, a frame ends in the slice that flips, or after 2,500.
TEST_P(Frames, FrameLengthFollowsTheFlips) {
  auto board = make_gaelco(GetParam(), idle_program(GetParam()));
  board->run_frame();
  EXPECT_EQ(board->last_slices, 2000u);
  flip_once(*board);
  board->run_frame();
  EXPECT_EQ(board->pmx1->regs.flips, 1u);
  EXPECT_EQ(board->last_slices, 2000u) << "flips was 0 at the start";
  board->run_frame();
  EXPECT_EQ(board->last_slices, 2500u) << "no flip";
  flip_once(*board);
  board->run_frame();
  EXPECT_EQ(board->pmx1->regs.flips, 2u);
  EXPECT_EQ(board->last_slices, 1u) << "the flip came in the first slice";
  EXPECT_EQ(board->frames, 4u);
}

// 33,000,000 a slice against 122,880,000 a sample: 537 or 538 samples in
// 2,000 slices, the remainder carried; the entries are read in order, the
// main pair channels 3 and 2, the second 1 and 0.
TEST_P(Frames, SamplesAndTheSoundInterrupt) {
  auto board = make_gaelco(GetParam(), idle_program(GetParam()));
  for (unsigned e = 0; e < 8; ++e)
    for (unsigned k = 0; k < 4; ++k) {
      const int16_t v = int16_t(100 * e + k - (e & 1) * 2000);
      std::memcpy(board->sound_block + 8 * e + 2 * k, &v, 2);
    }
  uint64_t total = 0;
  for (unsigned frame = 1; frame <= 5; ++frame) {
    board->run_frame();
    const size_t n = board->main_samples.size() / 2;
    EXPECT_TRUE(n == 537 || n == 538) << n;
    ASSERT_EQ(board->second_samples.size(), 2 * n);
    for (size_t i = 0; i < n; ++i) {
      const uint64_t e = (total + i) % 8;  // entry i of half h is entry 4h + i
      const int base = int(100 * e) - int(e & 1) * 2000;
      ASSERT_EQ(board->main_samples[2 * i], base + 3) << "sample " << total + i;
      ASSERT_EQ(board->main_samples[2 * i + 1], base + 2);
      ASSERT_EQ(board->second_samples[2 * i], base + 1);
      ASSERT_EQ(board->second_samples[2 * i + 1], base + 0);
    }
    total += n;
    EXPECT_EQ(total, uint64_t(frame) * 2000 * AtvTrack::sample_step / AtvTrack::sample_period);
  }
  // The master never answered (its interrupts are blocked after reset), yet
  // the interrupt was raised; a write anywhere in the block lowers it, and
  // the next fourth sample raises it again.
  EXPECT_TRUE(board->sound_irq);
  EXPECT_EQ(board->master().sources[AtvTrack::sound_source].pending, 1u);
  board->master().write_memory(board->sound_address + 17, 1, 0);
  EXPECT_EQ(board->master().sources[AtvTrack::sound_source].pending, 0u);
  board->run_frame();
  EXPECT_EQ(board->master().sources[AtvTrack::sound_source].pending, 1u);
  total += board->main_samples.size() / 2;
  EXPECT_EQ(board->sample_index, total % 4);
  EXPECT_EQ(board->sample_half, (total / 4) % 2);
}

// Without a link, an armed channel-1 transfer on external request 2 moves
// every unit in its first slice; request 3 moves nothing.
TEST_P(Frames, LinkDmaWithoutALink) {
  auto board = make_gaelco(GetParam(), idle_program(GetParam()));
  Sh4& m = board->master();
  m.write_onchip32(0xA00040, 1);           // DMAOR: DME
  m.write_onchip32(0xA00010, 0x0C001000);  // SAR1
  m.write_onchip32(0xA00018, 5);           // DMATCR1
  // CHCR1: source incremented, request 2, 2-byte units, interrupt on end.
  m.write_onchip32(0xA0001C, 1u << 12 | 2u << 8 | 2u << 4 | 4 | 1);
  board->run_frame();
  EXPECT_EQ(m.read_onchip32(0xA00018), 0u);
  EXPECT_EQ(m.read_onchip32(0xA00010), 0x0C00100Au);
  EXPECT_EQ(m.read_onchip32(0xA0001C) & 2, 2u) << "TE";
  EXPECT_NE(m.sources[sh4_source_dmte0 + 1].pending, 0u) << "DMTE1";
  // Source decremented before each unit: SAR1 drops by the size.
  m.write_onchip32(0xA00010, 0x0C002000);
  m.write_onchip32(0xA00018, 3);
  m.write_onchip32(0xA0001C, 2u << 12 | 2u << 8 | 3u << 4 | 1);
  board->run_frame();
  EXPECT_EQ(m.read_onchip32(0xA00010), 0x0C002000u - 12);
  // Request 3 waits for a receiver that is not there.
  m.write_onchip32(0xA00018, 3);
  m.write_onchip32(0xA0001C, 1u << 12 | 3u << 8 | 3u << 4 | 1);
  board->run_frame();
  EXPECT_EQ(m.read_onchip32(0xA00018), 3u);
}

// pmx1 thread 1 starts a render every three ops (3D register 0x014 written
// through implicit registers 260 and 261, then a branch back), over 65,536
// tiles whose two lists each link back into themselves: each render would
// read its scene's whole 8 MB of lists, a few milliseconds, and a frame has
// some hundred thousand renders. A frame builds two such scenes (one whole
// scene's work) and ends; every render still raises the render-done
// interrupt, so the program goes on as before.
TEST(GaelcoScenes, RendersBackToBackEndTheFrameInTime) {
  using namespace pmx1;
  auto board = make_gaelco(Revision::nand, idle_program(Revision::nand));
  constexpr uint32_t program = 0x6000, regions = 0x100000, opaque = 0x300000, translucent = 0x300040,
                     params = 0x400000;
  put(*board, program, {implicit(always, 2, 1), implicit(always, 2, 2), branch(always, -2)});
  for (uint32_t i = 0; i < 15; ++i) {
    put(*board, opaque + 4 * i, {0x20u << 25 | 1u << 21 | 16 * i});
    put(*board, translucent + 4 * i, {0x20u << 25 | 1u << 21 | 16 * (15 + i)});
  }
  put(*board, opaque + 60, {0xE0000000 | opaque});
  put(*board, translucent + 60, {0xE0000000 | translucent});
  put_every_tile([&](uint32_t at, uint32_t word) { put(*board, at, {word}); }, regions, opaque, translucent);
  Pmx1Registers& r = board->pmx1->regs;
  r.reg3d[0x020 >> 2] = params;
  r.reg3d[0x02C >> 2] = regions;
  r.bank[1][1] = 0x41040014;  // implicit 260 = 0x014: the 3D register's index
  r.bank[1][2] = 0x41050000;  // implicit 261 = 0: its value, which renders
  r.implicit[1] = 1;          // thread 1 enabled
  r.pc[1] = program;
  r.stopped[1] = r.waiting[1] = 0;
  board->pmx1->recheck_threads = true;
  uint64_t renders = 0;
  auto render = board->pmx1->on_3d_register;
  board->pmx1->on_3d_register = [&](uint32_t index, uint32_t value) {
    renders += index == 0x014;
    render(index, value);
  };

  LogLines log;
  const PmxSceneBuilder& builder = *board->scene_builder;
  finish_within(std::chrono::seconds(60), "three frames of renders back to back", [&] {
    for (uint32_t frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(frame);
      const uint64_t renders_before = renders;
      const uint32_t built_before = builder.scene_number;
      board->run_frame();
      EXPECT_EQ(board->last_slices, 2000u);
      EXPECT_GT(renders - renders_before, 100000u);
      EXPECT_EQ(builder.scene_number - built_before, 2u);
      // The scene of the frame is the last one built: the thirty strips'
      // triangles (their words all zero, so each at the origin).
      EXPECT_TRUE(builder.scene.fresh);
      EXPECT_EQ(builder.scene.vertices.size(), 30u * 3);
    }
  });
  EXPECT_EQ(r.stopped[1], 0u);
  EXPECT_EQ(log.text(),
            "pmx1 3D: an object list that links back into itself is ended there\n"
            "pmx1 3D: a scene that reads more than 8 MB of lists or of strips is ended there\n"
            "pmx1 3D: the renders of a frame past one whole scene's work are not built: the frame shows the "
            "last scene built\n");
}

// The platform starts at -62 on both axes: ADC 2 reads 190, ADC 3 reads 66.
// With motor 2 at 255 and pin 8 on, the X speed ramps by 1/150 a frame to
// 1 and the position by 0.44 x speed until it is held at 64.
TEST(GaelcoPlatform, RampsAndHolds) {
  auto board = make_gaelco(Revision::nand, idle_program(Revision::nand));
  board->has_platform = true;
  board->run_frame();
  EXPECT_EQ(board->adc[2], 190);
  EXPECT_EQ(board->adc[3], 66);
  board->motor[2] = 255;
  board->out_pins = 0x100;
  float speed = 0, position = -62;
  for (unsigned frame = 1; frame <= 400; ++frame) {
    board->run_frame();
    speed = std::min(speed + 1.0f / 150, 1.0f);
    position = std::min(position + 0.44f * speed, 64.0f);
    ASSERT_NEAR(board->platform[1], speed, 1e-4) << "frame " << frame;
    ASSERT_NEAR(board->platform[0], position, 2e-3) << "frame " << frame;
    ASSERT_EQ(board->platform[2], -62.0f) << "Y stays";
  }
  EXPECT_EQ(board->platform[0], 64.0f);
  EXPECT_EQ(board->adc[2], 64);
  // Pin 9 reverses the target; pin 8 off stops the axis.
  board->out_pins = 0x300;
  board->run_frame();
  EXPECT_NEAR(board->platform[1], 1.0f - 1.0f / 150, 1e-5);
}

}  // namespace
}  // namespace vesk::test
