// From the TA to the scene: a thread-0 program bins a strip list through the
// TA's list form into per-tile object lists, then starts the render with 3D
// register 0x014. The scene must be the one built from the same strips
// written straight into the parameter buffer with one list naming the
// triangles that reach the screen.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "pmx1/pmx1_core.h"
#include "pmx1_encoder.h"
#include "pmx1_fixture.h"
#include "pmx_scene_writer.h"

namespace vesk::test {
namespace {

using namespace pmx1;

constexpr uint32_t program = 0x1000;
constexpr uint32_t counts = 0x9000;         // entries per tile, one word each
constexpr uint32_t input_page = 0x100;      // the TA's input list at 0x100000
constexpr uint32_t vertex_page = 0x110000;  // where the list's vertices lie
constexpr uint32_t next_page = 0x120000;
constexpr uint32_t columns = 20, rows = 15;  // 640 x 240 in 32 x 16 tiles

// Triangle k of a strip is mask bit 5 - k.
constexpr uint32_t tri(uint32_t k) { return 1u << (5 - k); }

// One strip of the list: its words as the direct writer lays them out, the
// mask the list gives the TA, and the triangles that reach the screen.
struct ListStrip {
  StripRef direct;
  uint32_t vertices;
  uint32_t ta_mask;
  uint32_t visible;
  bool header;      // false: reuses the header of the strip before
  uint32_t offset;  // first vertex word in the vertex page
};

TEST(PmxSceneThroughTheTa, ABinnedStripListBuildsTheSceneOfTheSameStripsWrittenDirectly) {
  SceneRig direct;
  std::vector<ListStrip> list;
  // Gouraud, three triangles over many tiles, one of them across the top
  // edge.
  list.push_back({direct.strip(poly_gouraud, 0, 0,
                               {{5, 5, 1, 0, 0, 0xFF102030},
                                {70, -8, 1, 0, 0, 0xFF405060},
                                {20, 40, 2, 0, 0, 0xFF708090},
                                {90, 50, 2, 0, 0, 0xFFA0B0C0},
                                {100, 20, 3, 0, 0, 0xFFD0E0F0}}),
                  5, tri(0) | tri(1) | tri(2), tri(0) | tri(1) | tri(2), true, 0});
  // Offset colours and two padding words per vertex; triangle 1 lies wholly
  // right of the screen, so the TA names only triangle 0 and the strip is
  // made of three vertices.
  list.push_back({direct.strip(poly_offset, 0x12345678, 0,
                               {{600, 200, 0.5f, 0, 0, 0xFF00FF00, 0x11},
                                {700, 210, 0.5f, 0, 0, 0xFF00FF01, 0x22},
                                {710, 230, 0.5f, 0, 0, 0xFF00FF02, 0x33},
                                {720, 200, 0.5f, 0, 0, 0xFF00FF03, 0x44}},
                               false, 2),
                  4, tri(0) | tri(1), tri(0), true, 100});
  // The same header again without one in the list; its vertices run from
  // the end of the vertex page into the next page.
  list.push_back({direct.strip(poly_offset, 0x12345678, 0,
                               {{300, 100, 1, 0, 0, 0xFF0000FF, 1},
                                {340, 100, 1, 0, 0, 0xFF0000FE, 2},
                                {300, 130, 1, 0, 0, 0xFF0000FD, 3},
                                {345, 135, 1, 0, 0, 0xFF0000FC, 4}},
                               false, 2),
                  4, tri(1), tri(1), false, 1010});
  // Wholly left of the screen: copied, but named in no tile.
  list.push_back(
      {direct.strip(0, 0, 0, {{-200, 10, 1}, {-150, 10, 1}, {-200, 40, 1}}), 3, tri(0), 0, true, 200});
  // A shadow strip over the one before: five header words, its vertices
  // taken as without.
  list.push_back({direct.strip(poly_gouraud, 0, 0,
                               {{320, 120, 4, 0, 0, 0xFF111111},
                                {400, 120, 4, 0, 0, 0xFF222222},
                                {320, 230, 4, 0, 0, 0xFF333333},
                                {400, 239, 4, 0, 0, 0xFF444444}},
                               true),
                  4, tri(0) | tri(1), tri(0) | tri(1), true, 300});

  // The direct scene: one tile whose list names each visible strip once.
  std::vector<uint32_t> names;
  for (const ListStrip& s : list)
    if (s.visible != 0) names.push_back(SceneRig::entry(s.direct, s.visible));
  direct.tile(0x80000004, direct.list(names));

  // The TA's input: control words, pages and header words, and the same
  // vertex words placed in the vertex pages.
  SceneRig rig;
  std::vector<uint32_t> input;
  for (const ListStrip& s : list) {
    const uint32_t at = SceneRig::param_base + 4 * s.direct.index;
    const uint32_t header_words = s.direct.shadow ? 5 : 3;
    const uint32_t vertex_words = s.direct.skip + 3;
    input.push_back((s.header ? 0x80000000u : 0) | s.ta_mask << 25 | uint32_t(s.direct.shadow) << 24 |
                    s.direct.skip << 21 | s.offset);
    if (s.header) {
      input.push_back(vertex_page);
      input.push_back(next_page);
      for (uint32_t i = 0; i < header_words; ++i) input.push_back(load_le32(direct.vram.data() + at + 4 * i));
    }
    for (uint32_t k = 0; k < s.vertices * vertex_words; ++k) {
      const uint32_t w = s.offset + k;
      const uint32_t to = w < 1024 ? vertex_page + 4 * w : next_page + 4 * (w - 1024);
      rig.put(to, load_le32(direct.vram.data() + at + 4 * header_words + 4 * k));
    }
  }
  for (uint32_t i = 0; i < input.size(); ++i) rig.put(input_page << 12 | 4 * i, input[i]);

  // Every tile's list: one block of end words, its head in the region array.
  for (uint32_t t = 0; t < columns * rows; ++t) {
    const uint32_t block = SceneRig::list_area + 64 * t;
    for (uint32_t i = 0; i < 16; ++i) rig.put(block + 4 * i, 0xF0000000);
    rig.tile((t + 1 == columns * rows ? 0x80000000 : 0) | t << 2, block);
  }

  Pmx1Core core(rig.vram, [](uint32_t, uint32_t) {});
  rig.builder.registers = &core.regs;
  core.on_3d_register = [&](uint32_t index, uint32_t value) { rig.builder.make_scene(index, value); };
  write_3d(core, 0x020, SceneRig::param_base);
  write_3d(core, 0x02C, SceneRig::region_base);
  Pmx1TaState& ta = core.regs.ta_state;
  ta.param_base = SceneRig::param_base;
  ta.param_size = 0x10000;
  ta.window = (columns - 1) << 16 | (rows - 1);
  ta.mode = 0x20 | 63u << 24 | 127u << 16;
  for (uint32_t p = 0; p < 4; ++p) ta.pages[p] = input_page + p;
  ta.input_length = static_cast<uint32_t>(input.size());
  ta.input_read = 0;
  ta.active = 1;
  ta.tiling = 0;

  // Each pair (X tile, Y entry): Y goes into slot counts[X] of tile X's
  // block and counts[X] goes up; at the end marker the program writes
  // 3D register 0x014 and stops.
  const uint32_t words[] = {
      ta_list(1, 2),                                 // loop
      compare_imm(true, 1, 1, 0x8000, false, true),  // the marker bit
      branch(ne, 24 - 2 - 4),                        // to done
      nop(),
      nop(),
      nop(),
      nop(),
      shift_imm(shl, 1, 3, 1, 2),
      alu_imm(add, 1, 3, counts),
      move(always, bank1, 3, bank3, 2),
      load_offset(1, 5, 3, 2, 0),  // count
      shift_imm(shl, 1, 6, 1, 6),
      alu_imm(add, 1, 6, SceneRig::list_area >> 16, false, true),
      shift_imm(shl, 1, 7, 5, 2),
      alu_reg(add, 1, 6, 6, 7),
      move(always, bank1, 6, bank3, 3),
      move(always, bank2, 2, vram_store, 3),
      alu_imm(add, 1, 5, 1),
      move(always, bank1, 5, vram_store, 2),
      branch(always, -19 - 4),  // to the loop
      nop(),
      nop(),
      nop(),
      nop(),
      load_imm(2, 1, 0x4104, false, true),  // done: implicit 260 = 0x014
      alu_imm(or_, 2, 1, 0x0014),
      implicit(always, 2, 1),
      load_imm(2, 1, 0x4105, false, true),  // implicit 261: the render
      implicit(always, 2, 1),
      undefined_word(),
  };
  std::memcpy(rig.vram.data() + program, words, sizeof words);
  LogLines log;
  core.regs.pc[0] = program;
  core.regs.stopped[0] = 0;
  core.regs.waiting[0] = 0;
  // A slice runs 833 ops; the binning takes a few.
  for (int slice = 0; slice < 100 && !core.regs.stopped[0]; ++slice) core.run();
  ASSERT_EQ(core.regs.stopped[0], 1u);
  EXPECT_EQ(core.regs.pc[0], program + 4 * 29);
  EXPECT_EQ(log.text(),
            "pmx1 TA: a strip with the shadow bit, its vertices taken as without\n"
            "pmx1: thread 0 stops at 00001074 (70000000): this instruction is not emulated yet\n");
  EXPECT_EQ(core.regs.pending_irq & 0x80, 0x80u);
  // The strips were spread over tiles, some tiles naming two: a strip
  // named in one tile only would not show the masks being joined.
  uint32_t tiles_used = 0, entries = 0;
  for (uint32_t t = 0; t < columns * rows; ++t) {
    const uint32_t n = load_le32(rig.vram.data() + counts + 4 * t);
    tiles_used += n != 0;
    entries += n;
  }
  EXPECT_GE(tiles_used, 20u);
  EXPECT_GT(entries, tiles_used);

  const PmxScene& expected = direct.render();
  const PmxScene& scene = rig.builder.scene;
  EXPECT_TRUE(scene.fresh);
  // 3 + 1 + 1 + 2 triangles.
  EXPECT_EQ(scene.vertices.size(), 3u * 7);
  ASSERT_EQ(scene.vertices.size(), expected.vertices.size());
  ASSERT_EQ(scene.draws.size(), expected.draws.size());
  for (size_t i = 0; i < scene.vertices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(&scene.vertices[i], &expected.vertices[i], sizeof(PmxVertex)), 0);
  }
  EXPECT_EQ(std::memcmp(scene.draws.data(), expected.draws.data(), scene.draws.size() * sizeof(PmxDraw)), 0);
}

}  // namespace
}  // namespace vesk::test
