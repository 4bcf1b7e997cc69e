// A pmx1 program on the board, from its TA settings to the scene: the slave
// SH-4's part (the program, the strip list and the empty tile lists in video
// RAM, the render's 3D registers through the window, thread 0 started) is
// played through the slave's bus; the program sets the TA up with its own
// settings ops, bins the strips through the TA into the tiles' object lists
// and starts the render. The scene's triangles are checked against the
// program's vertices, worked out here without the builder.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "gaelco_fixture.h"
#include "pmx1/pmx1_encoder.h"
#include "pmx1/pmx1_fixture.h"

namespace vesk::test {
namespace {

using namespace pmx1;

// Video RAM of the program (offsets; the window bits of implicit 647 are 0).
constexpr uint32_t program_at = 0x100000;
constexpr uint32_t input_at = 0x110000;  // the TA's input list, pages 0x110 and 0x111
constexpr uint32_t vertex_page = 0x120000, next_page = 0x121000;
constexpr uint32_t param_base = 0x200000;  // 1 MB aligned: the render's register 0x020
constexpr uint32_t regions = 0x300000, lists = 0x310000, counts = 0x320000;
constexpr uint32_t columns = 20, rows = 30;  // 640 x 480 in tiles of 32 x 16

// Triangle k of a strip is mask bit 5 - k.
constexpr uint32_t tri(uint32_t k) { return 1u << (5 - k); }

struct Vertex {
  float x, y, w;
  uint32_t color;
};

// One strip of the list: its parameter words, or none to take the strip
// before's, its vertices (four words each: x, y, 1/W, colour) and the
// triangles the list gives the TA.
struct Strip {
  bool header;
  uint32_t polygon, shading;
  std::vector<Vertex> vertices;
  uint32_t mask;
};

const std::vector<Strip>& strips() {
  static const std::vector<Strip> list = {
      // Gouraud, depth less, two triangles over many tiles.
      {true,
       0x20800000,
       0x00800000,
       {{40, 30, 0.5f, 0xFF102030},
        {300, 50, 0.75f, 0xFF405060},
        {60, 200, 1.0f, 0xFF708090},
        {310, 220, 1.25f, 0xFFA0B0C0}},
       tri(0) | tri(1)},
      // Flat, depth always, triangles 0, 1 and 3; the last lies right of
      // the screen, so no tile names it.
      {true,
       0xE0000000,
       0x00800000,
       {{400, 300, 2.0f, 0xFF0000FF},
        {460, 310, 2.0f, 0xFF00FF00},
        {410, 400, 2.0f, 0xFFFF0000},
        {700, 320, 2.0f, 0xFFFFFF00},
        {760, 330, 2.0f, 0xFF00FFFF},
        {720, 380, 2.0f, 0xFFFF00FF}},
       tri(0) | tri(1) | tri(3)},
      // The same parameters again, without a header of its own, over tiles of
      // the strip before.
      {false,
       0xE0000000,
       0x00800000,
       {{380, 360, 3.0f, 0xFF111111}, {440, 370, 3.0f, 0xFF222222}, {400, 430, 3.0f, 0xFF333333}},
       tri(0)},
      // Wholly above the screen: copied, but named in no tile.
      {true,
       0x60000000,
       0x00800000,
       {{10, -90, 1.0f, 0xFF444444}, {50, -90, 1.0f, 0xFF555555}, {10, -40, 1.0f, 0xFF666666}},
       tri(0)},
  };
  return list;
}

uint32_t float_bits(float f) { return std::bit_cast<uint32_t>(f); }

// The input list: a control word per strip (header bit, mask, skip 1, the
// first vertex's word in the vertex page), then with a header the vertex
// page, the next page and the three parameter words. The vertices are laid
// one after another in the vertex page.
std::vector<uint32_t> input_list(std::vector<std::pair<uint32_t, uint32_t>>& vertex_words) {
  std::vector<uint32_t> input;
  uint32_t next_vertex = 0;
  for (const Strip& s : strips()) {
    input.push_back((s.header ? 0x80000000u : 0) | s.mask << 25 | 1u << 21 | next_vertex);
    if (s.header) {
      input.insert(input.end(), {vertex_page, next_page, s.polygon, s.shading, 0});
    }
    for (const Vertex& v : s.vertices) {
      for (uint32_t w : {float_bits(v.x), float_bits(v.y), float_bits(v.w), v.color})
        vertex_words.emplace_back(vertex_page + 4 * next_vertex++, w);
    }
  }
  return input;
}

// A 32-bit immediate into a register: the high half, then or the low half.
void load32(std::vector<uint32_t>& p, uint32_t bank, uint32_t reg, uint32_t value) {
  p.push_back(load_imm(bank, reg, value >> 16, false, true));
  if (value & 0xFFFF) p.push_back(alu_imm(bank >= 3 ? add : or_, bank, reg, value & 0xFFFF));
}

// Thread 0's program. Settings (each the TA-control op on bank-3 and bank-4
// registers): the parameter buffer, the mode (copythrough, no limits beyond
// the window) with the window of 20 x 30 tiles, the input pages, and the
// start of a list of `length` words. Then the binning loop: each (tile X,
// entry Y) from the TA goes into slot counts[X] of tile X's block, an end
// word behind it, and counts[X] goes up. At the end marker the render: 3D
// register 0x014 through implicit registers 260 and 261; then it stops.
std::vector<uint32_t> program(uint32_t length) {
  std::vector<uint32_t> p;
  load32(p, 3, 1, 0x40000000 | 0xFFFF);
  load32(p, 4, 1, param_base);
  p.push_back(ta_setting(1, 1));
  load32(p, 3, 2, 0x80000020 | 63u << 24 | 127u << 16);
  load32(p, 4, 2, (columns - 1) << 16 | (rows - 1));
  p.push_back(ta_setting(2, 2));
  load32(p, 3, 3, input_at >> 12);
  load32(p, 4, 3, (input_at >> 12) + 1);
  p.push_back(ta_setting(3, 3));
  load32(p, 3, 4, length - 1);
  load32(p, 4, 4, 0x80000000);
  p.push_back(ta_setting(4, 4));
  load32(p, 1, 8, 0xF0000000);  // the end word
  const int32_t loop = static_cast<int32_t>(p.size());
  p.push_back(ta_list(1, 2));
  p.push_back(compare_imm(true, 1, 1, 0x8000, false, true));  // the marker bit
  const size_t to_done = p.size();
  p.push_back(0);  // the branch to `done`, placed below
  for (int i = 0; i < 4; ++i) p.push_back(nop());
  p.push_back(shift_imm(shl, 1, 3, 1, 2));
  p.push_back(alu_imm(add, 1, 3, counts >> 16, false, true));
  p.push_back(move(always, bank1, 3, bank3, 2));
  p.push_back(load_offset(1, 5, 3, 2, 0));  // the count
  p.push_back(shift_imm(shl, 1, 6, 1, 6));
  p.push_back(alu_imm(add, 1, 6, lists >> 16, false, true));
  p.push_back(shift_imm(shl, 1, 7, 5, 2));
  p.push_back(alu_reg(add, 1, 6, 6, 7));
  p.push_back(move(always, bank1, 6, bank3, 3));
  p.push_back(move(always, bank2, 2, vram_store, 3));
  p.push_back(store_offset(1, 8, 3, 3, 1));
  p.push_back(alu_imm(add, 1, 5, 1));
  p.push_back(move(always, bank1, 5, vram_store, 2));
  // A branch at i lands on i + words + 4.
  p.push_back(branch(always, loop - static_cast<int32_t>(p.size()) - 4));
  for (int i = 0; i < 4; ++i) p.push_back(nop());
  const int32_t done = static_cast<int32_t>(p.size());
  p[to_done] = branch(ne, done - static_cast<int32_t>(to_done) - 4);
  p.push_back(load_imm(2, 1, 0x4104, false, true));
  p.push_back(alu_imm(or_, 2, 1, 0x0014));
  p.push_back(implicit(always, 2, 1));
  p.push_back(load_imm(2, 1, 0x4105, false, true));
  p.push_back(implicit(always, 2, 1));
  p.push_back(undefined_word());
  return p;
}

// A triangle reaches a tile when its box overlaps the screen.
bool on_screen(const Vertex& a, const Vertex& b, const Vertex& c) {
  const float min_x = std::min({a.x, b.x, c.x}), max_x = std::max({a.x, b.x, c.x});
  const float min_y = std::min({a.y, b.y, c.y}), max_y = std::max({a.y, b.y, c.y});
  return max_x >= 0 && min_x < 640 && max_y >= 0 && min_y < 480;
}

TEST(GaelcoTaProgram, SettingsBinningAndRenderGiveTheProgramsTriangles) {
  auto board = make_gaelco(Revision::nand);
  Sh4& slave = board->slave();
  board->master().write_memory(0, 2, 0xAFFE);  // bra $
  board->master().write_memory(2, 2, 0x0009);
  auto put = [&](uint32_t offset, uint32_t word) { slave.write_memory(0x18000000 + offset, 4, word); };

  std::vector<std::pair<uint32_t, uint32_t>> vertex_words;
  const std::vector<uint32_t> input = input_list(vertex_words);
  for (uint32_t i = 0; i < input.size(); ++i) put(input_at + 4 * i, input[i]);
  for (const auto& [at, word] : vertex_words) put(at, word);
  const std::vector<uint32_t> code = program(static_cast<uint32_t>(input.size()));
  for (uint32_t i = 0; i < code.size(); ++i) put(program_at + 4 * i, code[i]);
  // Every tile's list starts empty; the region array names them in order.
  for (uint32_t t = 0; t < columns * rows; ++t) {
    put(lists + 64 * t, 0xF0000000);
    const uint32_t at = regions + 20 * t;
    put(at, (t + 1 == columns * rows ? 0x80000000 : 0) | t << 2);
    put(at + 4, lists + 64 * t);
    for (uint32_t h = 2; h <= 4; ++h) put(at + 4 * h, 0x80000000);
  }
  // The render's registers 0x020 and 0x02C, in pair mode through the WAR
  // command; thread 0 started at the program (gate low, start - 4, gate high).
  for (const auto& [index, value] : {std::pair{0x020u, param_base}, std::pair{0x02Cu, regions}}) {
    slave.write_memory(0x140000C0, 4, 0x41040000 | 0x8000 | index);
    slave.write_memory(0x140000C0, 4, 0x41050000 | (value & 0xFFFF));
    slave.write_memory(0x140000C0, 4, 0x41050000 | value >> 16);
  }
  slave.write_memory(0x140000A4, 4, 0x7FFB);
  slave.write_memory(0x14000040, 4, (program_at - 4) & 0xFFFF);
  slave.write_memory(0x14000044, 4, (program_at - 4) >> 16);
  slave.write_memory(0x140000A4, 4, 0x7FFF);

  LogLines log;
  board->run_frame();
  const Pmx1Registers& regs = board->pmx1->regs;
  ASSERT_EQ(regs.stopped[0], 1u);
  ASSERT_EQ(regs.pc[0], program_at + 4 * static_cast<uint32_t>(code.size() - 1)) << log.text();
  char stop[96];
  std::snprintf(stop, sizeof stop,
                "pmx1: thread 0 stops at %08X (70000000): this instruction is not emulated yet\n",
                regs.pc[0]);
  EXPECT_EQ(log.text(), stop) << "no TA warning";
  // The settings ops set the TA up as the program asked.
  const Pmx1TaState& ta = regs.ta_state;
  EXPECT_EQ(ta.param_base, param_base);
  EXPECT_EQ(ta.param_size, 0x10000u);
  EXPECT_EQ(ta.window, (columns - 1) << 16 | (rows - 1));
  EXPECT_EQ(ta.input_length, input.size());
  EXPECT_EQ(ta.input_read, input.size());
  EXPECT_EQ(ta.active, 0u);
  // Each strip's header and vertices were copied into the parameter buffer.
  uint32_t copied = 0;
  for (const Strip& s : strips()) copied += 3 + 4 * static_cast<uint32_t>(s.vertices.size());
  EXPECT_EQ(copied, (3 + 16) + (3 + 24) + (3 + 12) + (3 + 12));
  EXPECT_EQ(ta.param_used, copied);
  // Several tiles took entries, some more than one.
  uint32_t tiles = 0, entries = 0;
  for (uint32_t t = 0; t < columns * rows; ++t) {
    uint32_t n;
    std::memcpy(&n, board->video_ram.data() + counts + 4 * t, 4);
    tiles += n != 0;
    entries += n;
  }
  EXPECT_GT(tiles, 50u);
  EXPECT_GT(entries, tiles);

  // The scene: the strips in list order, each triangle on the screen once,
  // with its corners as the program gave them; a flat one takes its third
  // corner's colour.
  const PmxSceneBuilder& builder = *board->scene_builder;
  EXPECT_EQ(builder.scene_number, 1u);
  const PmxScene& scene = builder.scene;
  EXPECT_TRUE(scene.fresh);
  std::vector<PmxVertex> expected;
  uint32_t polygon = 0;
  for (const Strip& s : strips()) {
    if (s.header) polygon = s.polygon;
    for (uint32_t k = 0; k < 6; ++k) {
      if (!(s.mask & tri(k))) continue;
      const Vertex* c = &s.vertices[k];
      if (!on_screen(c[0], c[1], c[2])) continue;
      for (int i = 0; i < 3; ++i) {
        const uint32_t color = (polygon & (1u << 23)) ? c[i].color : c[2].color;
        expected.push_back({c[i].x, c[i].y, c[i].w, 0, 0, color, 0});
      }
    }
  }
  ASSERT_EQ(expected.size(), 3u * (2 + 2 + 1));
  ASSERT_EQ(scene.vertices.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(scene.vertices[i].x, expected[i].x);
    EXPECT_EQ(scene.vertices[i].y, expected[i].y);
    EXPECT_EQ(scene.vertices[i].inv_w, expected[i].inv_w);
    EXPECT_EQ(scene.vertices[i].color, expected[i].color);
  }
  EXPECT_EQ(scene.most_w, 3.0f);
  // Two draws: the Gouraud strip (depth less), then the flat strips that
  // share their words (depth always).
  ASSERT_EQ(scene.draws.size(), 2u);
  EXPECT_EQ(scene.draws[0].count, 6u);
  EXPECT_EQ(scene.draws[0].depth_compare, 1);
  EXPECT_EQ(scene.draws[1].first, 6u);
  EXPECT_EQ(scene.draws[1].count, 9u);
  EXPECT_EQ(scene.draws[1].depth_compare, 7);
  for (const PmxDraw& d : scene.draws) {
    EXPECT_EQ(d.image, 0u);
    EXPECT_EQ(d.fog, 2);
    EXPECT_EQ(d.depth_write, 1);
  }
}

}  // namespace
}  // namespace vesk::test
