// The scene builder on video RAM that a broken or hostile program leaves:
// lists that never end and lists that name every strip there is. Each scene
// must be built in bounded time and memory, with what it could read drawn and
// one warning for what it could not.

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>

#include "common/byte_order.h"
#include "common/zero_memory.h"
#include "pmx1/pmx_scene.h"
#include "pmx1_fixture.h"
#include "support/run_bounds.h"

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// The builder over 32 MB of video RAM, as large as the board's, taken a page
// at a time as the fixture writes it.
struct HostileRig {
  static constexpr uint32_t vram_bytes = 32u << 20;
  ZeroMemory vram{vram_bytes};
  Pmx1Registers regs{};
  PmxSceneBuilder builder{vram.span()};

  HostileRig(uint32_t params, uint32_t regions) {
    builder.registers = &regs;
    regs.reg3d[0x020 >> 2] = params;
    regs.reg3d[0x02C >> 2] = regions;
  }
  void put(uint32_t address, uint32_t word) { store_le32(vram.data() + address, word); }
  void put_float(uint32_t address, float f) { put(address, std::bit_cast<uint32_t>(f)); }
};

constexpr uint32_t empty_list = 0x80000000, link = 0xE0000000;

// An object-list entry: triangle mask (bit 5 triangle 0), skip, strip index.
constexpr uint32_t entry(uint32_t mask, uint32_t skip, uint32_t strip) {
  return mask << 25 | skip << 21 | strip;
}

// 65,536 tiles, none marked last, whose opaque and translucent lists are each
// one block of fifteen strips linking back to itself. On the chip the render
// would never end; here each list ends where it comes back, and the region
// walk where the scene has read 8 MB of lists. The thirty strips are drawn.
TEST(PmxSceneHostile, ListsThatLinkBackIntoThemselvesEndAndTheirStripsAreDrawn) {
  constexpr uint32_t params = 0x400000, regions = 0x100000, opaque = 0x300000, translucent = 0x300040;
  HostileRig rig(params, regions);
  // Strip k at parameter word 16k: depth always, no fog, one flat triangle
  // of three vertices (x, y, 1/W, colour: skip 1) at x = 10k.
  for (uint32_t k = 0; k < 30; ++k) {
    const uint32_t at = params + 64 * k;
    rig.put(at, 0xE0000000);
    rig.put(at + 4, 0x00800000);
    rig.put(at + 8, 0);
    const float x = 10.0f * float(k);
    const float corners[3][2] = {{x, 0}, {x + 8, 0}, {x, 8}};
    for (uint32_t c = 0; c < 3; ++c) {
      const uint32_t v = at + 12 + 16 * c;
      rig.put_float(v, corners[c][0]);
      rig.put_float(v + 4, corners[c][1]);
      rig.put_float(v + 8, 1.0f);
      rig.put(v + 12, 0xFF000000 | k << 8 | c);
    }
  }
  for (uint32_t i = 0; i < 15; ++i) {
    rig.put(opaque + 4 * i, entry(0x20, 1, 16 * i));
    rig.put(translucent + 4 * i, entry(0x20, 1, 16 * (15 + i)));
  }
  rig.put(opaque + 60, link | opaque);
  rig.put(translucent + 60, link | translucent);
  // Consecutive tiles differ in position, so every tile is in pass 0.
  for (uint32_t i = 0; i < 65536; ++i) {
    const uint32_t at = regions + 20 * i;
    rig.put(at, (i & 0x1FFF) << 2);
    rig.put(at + 4, opaque);
    rig.put(at + 8, empty_list);
    rig.put(at + 12, translucent);
    rig.put(at + 16, empty_list);
  }

  LogLines log;
  const long before = peak_resident_megabytes();
  // Ten frames' scenes; a frame at 60 a second has 17 ms. The bound only
  // catches the hang: each scene takes some milliseconds.
  finish_within(30s, "ten scenes of lists that link back into themselves", [&] {
    for (int scene = 0; scene < 10; ++scene) rig.builder.make_scene(0x014, 0);
  });
  EXPECT_LT(peak_resident_megabytes() - before, 64);
  EXPECT_EQ(rig.builder.scene_number, 10u);
  EXPECT_EQ(log.text(),
            "pmx1 3D: an object list that links back into itself is ended there\n"
            "pmx1 3D: a scene that reads more than 8 MB of lists or of strips is ended there\n");

  // The opaque strips, then the translucent ones (apart, so ordering them
  // keeps their order), each a triangle at x = 10k with its third corner's
  // colour.
  const PmxScene& scene = rig.builder.scene;
  ASSERT_EQ(scene.vertices.size(), 3u * 30);
  for (uint32_t k = 0; k < 30; ++k) {
    SCOPED_TRACE(k);
    const PmxVertex* t = &scene.vertices[3 * k];
    EXPECT_EQ(t[0].x, 10.0f * float(k));
    EXPECT_EQ(t[1].x, 10.0f * float(k) + 8);
    EXPECT_EQ(t[2].y, 8.0f);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(t[c].color, 0xFF000000 | k << 8 | 2);
  }
  ASSERT_EQ(scene.draws.size(), 2u);
  EXPECT_EQ(scene.draws[0].blend, 0);
  EXPECT_EQ(scene.draws[1].blend, 1);
  EXPECT_EQ(scene.draws[1].first, 45u);
  // Every strip mark went back to 0: a scene after the hostile ones starts
  // clean (only tile 0 now, marked last).
  rig.put(regions, 0x80000000);
  rig.builder.make_scene(0x014, 0);
  EXPECT_EQ(rig.builder.scene.vertices.size(), 3u * 30);
}

// One tile whose two lists run the whole 65,536 blocks each, naming two
// million strips of six triangles, the most the parameter word index allows.
// Read whole, they would be 12 million triangles (about 2 GB); the scene stops
// at 8 MB of strips and draws what it read.
TEST(PmxSceneHostile, ListsOfEveryStripStopAtTheBudgetOfStrips) {
  constexpr uint32_t params = 0x1000000, regions = 0x80000, opaque = 0x100000, translucent = 0x500000;
  constexpr uint32_t per_list = 65536 * 15;
  HostileRig rig(params, regions);
  for (uint32_t list = 0; list < 2; ++list) {
    const uint32_t head = list == 0 ? opaque : translucent;
    for (uint32_t block = 0; block < 65536; ++block) {
      const uint32_t at = head + 64 * block;
      for (uint32_t i = 0; i < 15; ++i) rig.put(at + 4 * i, entry(0x3F, 0, list * per_list + 15 * block + i));
      rig.put(at + 60, link | (at + 64));
    }
  }
  rig.put(regions, 0x80000000);
  rig.put(regions + 4, opaque);
  rig.put(regions + 8, empty_list);
  rig.put(regions + 12, translucent);
  rig.put(regions + 16, empty_list);

  LogLines log;
  const long before = peak_resident_megabytes();
  finish_within(60s, "a scene of two million strips", [&] { rig.builder.make_scene(0x014, 0); });
  EXPECT_LT(peak_resident_megabytes() - before, 512);
  EXPECT_EQ(log.text(), "pmx1 3D: a scene that reads more than 8 MB of lists or of strips is ended there\n");
  // A strip of eight vertices of three words (zeros: finite, so drawn) and
  // its three words cost 27 of the 2^21 words: the first 77,672 strips, all
  // opaque, each six triangles.
  const uint32_t strips = PmxSceneBuilder::scene_strip_words / 27;
  EXPECT_EQ(strips, 77672u);
  EXPECT_EQ(rig.builder.scene.vertices.size(), size_t{strips} * 6 * 3);
  for (const PmxDraw& d : rig.builder.scene.draws) EXPECT_EQ(d.blend, 0);
}

}  // namespace
}  // namespace vesk::test
