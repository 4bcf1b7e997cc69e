/*
 * Tests how a Pmx1 core's tile accelerator walks a strip list and bins triangles into 32 x 16
 * pixel tiles. TaRig writes the list to video RAM at 0x10000 and the vertex data to their own
 * pages, then arms the TA state. Each next() feeds thread 0 one ta_list instruction and reads back
 * a (tile number, entry) pair, and all() repeats this until a pair with bit 31 set. Expected pairs
 * come from entry() and reference_tiles, and the words copied into the parameter buffer are read
 * back with word(). The cases cover binning, header reuse, page crossing, a full buffer, shadow
 * strips, accesses outside video RAM, the FIFO form, a binning program on thread 0 and a corrupt
 * saved state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "pmx1/pmx1_core.h"
#include "pmx1_encoder.h"
#include "pmx1_fixture.h"

namespace vesk {
namespace {

using test::LogLines;
using test::Pmx1Rig;
using namespace test::pmx1;

constexpr uint32_t input_page = 0x10;  // the list at 0x10000
// Unlike input_page, this value and the next are byte addresses.
constexpr uint32_t vertex_page = 0x20000;
constexpr uint32_t param_base = 0x40000;
// all() stops on bit 31, so it stops on this marker and also on full_marker, which has bit 31 set
// as well.
constexpr uint32_t end_marker = 0x80000000;
constexpr uint32_t full_marker = 0xC0000000;

// Copies the float's bit pattern unchanged, so coordinates stored as words can be compared
// exactly; memcpy avoids breaking strict aliasing.
uint32_t bits_of(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// Example: window_word(0, 19, 0, 14) = 19 << 16 | 14 = 0x0013000E, a window of 20 columns by 15
// rows.
uint32_t window_word(uint32_t first_col, uint32_t last_col, uint32_t first_row, uint32_t last_row) {
  return first_col << 24 | last_col << 16 | first_row << 8 | last_row;
}

// Triangle k of a strip is mask bit 5 - k.
constexpr uint32_t tri(uint32_t k) { return 1u << (5 - k); }

// The header flag is bit 31, the six-bit triangle mask is at bits 25 to 30, the shadow flag is bit
// 24, skip is at bits 21 to 23 and the vertex word offset is below them. Example: control(tri(0),
// 0, 0) = 0x80000000 | 0x20 << 25 = 0xC0000000.
uint32_t control(uint32_t mask, uint32_t skip, uint32_t offset, bool header = true, bool shadow = false) {
  return (header ? 0x80000000 : 0) | mask << 25 | (shadow ? 1u << 24 : 0) | skip << 21 | offset;
}

struct TaRig : Pmx1Rig {
  Pmx1TaState& ta = core.regs.ta_state;
  std::vector<uint32_t> list;

  TaRig() {
    ta.param_base = param_base;
    ta.param_size = 0x1000;
    // With 32 x 16 tiles this window covers 640 x 240 pixels, and tile numbers run 0 to 299 in
    // row-major order.
    ta.window = window_word(0, 19, 0, 14);
    // The field at bit 24 caps the last column (see
    // TheModesLastColumnLimitsTilesButNotTheRowLength). Here it is 63, past every window column,
    // so only the window bounds the tiles.
    ta.mode = 0x20 | 63u << 24 | 127u << 16;
  }

  // A strip with a new header; vertex i at word offset + i * (skip + 3) of
  // the vertex page, its other words numbered so that copies can be told.
  void strip(uint32_t mask, uint32_t skip, uint32_t offset, const std::vector<std::pair<float, float>>& xy,
             bool shadow = false, uint32_t next_page = 0x30000) {
    list.push_back(control(mask, skip, offset, true, shadow));
    list.push_back(vertex_page);
    list.push_back(next_page);
    // Header words are numbered from 0xAA00, so each copied one can be identified; a shadow strip
    // gets five of them instead of three.
    for (uint32_t i = 0; i < (shadow ? 5u : 3u); ++i) list.push_back(0xAA00 + i);
    vertices(skip, offset, xy, next_page);
  }
  void vertices(uint32_t skip, uint32_t offset, const std::vector<std::pair<float, float>>& xy,
                uint32_t next_page = 0x30000) {
    for (uint32_t v = 0; v < xy.size(); ++v) {
      for (uint32_t j = 0; j < skip + 3; ++j) {
        uint32_t word = j == 0 ? bits_of(xy[v].first) : j == 1 ? bits_of(xy[v].second) : 0x5000 + v * 16 + j;
        uint32_t k = offset + v * (skip + 3) + j;
        // A page holds 1024 words (4096 bytes). Word 1024 and later spill into next_page, starting
        // at its first word.
        uint32_t at = k < 1024 ? vertex_page + 4 * k : next_page + 4 * (k - 1024);
        // Words that would land past video RAM are not written, which is how the out-of-range next
        // page cases are built.
        if (at < vram_bytes) put(at, {word});
      }
    }
  }
  void start_list() {
    // List word i goes to byte 0x10000 + 4 i.
    for (uint32_t i = 0; i < list.size(); ++i) put(input_page << 12 | 4 * i, {list[i]});
    // Four consecutive input pages, so a list may run past its first 1024 words.
    for (uint32_t p = 0; p < 4; ++p) ta.pages[p] = input_page + p;
    ta.input_length = static_cast<uint32_t>(list.size());
    ta.input_read = 0;
    ta.active = 1;
    // Clearing tiling makes the walk begin at a new strip rather than in the middle of binning a
    // box.
    ta.tiling = 0;
  }
  std::pair<uint32_t, uint32_t> next() {
    // ta_list(1, 2) leaves the tile number in bank 1 register 1 and the entry in bank 2 register
    // 2, and those are the two values returned.
    EXPECT_EQ(core.feed_ta(0, ta_list(1, 2)), pmx1_go_on);
    return {r(1, 1), r(2, 2)};
  }
  // Every pair up to and including the marker.
  std::vector<std::pair<uint32_t, uint32_t>> all() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // The cap of 10000 keeps a walk that never produces a marker from looping forever inside the
    // test.
    for (int i = 0; i < 10000; ++i) {
      out.push_back(next());
      if (out.back().first & 0x80000000) break;
    }
    return out;
  }
};

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// A triangle from (x0, y0) to (x1, y1) as three vertices.
std::vector<std::pair<float, float>> triangle(float x0, float y0, float x1, float y1) {
  // The vertices are (x0, y0), (x1, y0) and (x0, y1), so the bounding box spans exactly x0..x1 by
  // y0..y1.
  return {{x0, y0}, {x1, y0}, {x0, y1}};
}

uint32_t entry(uint32_t control_word, uint32_t param_word) {
  // The two masks together keep bits 21 to 24 of the control word, that is skip and the shadow
  // flag, and the low 21 bits hold the word address of the strip's copy. Example: for
  // control(tri(0), 1, 8) and param_word 0 this gives 0x200000 | 0x10000 = 0x210000. Callers OR in
  // the mask at bit 25 themselves.
  return (control_word & 0x7FE00000 & 0x81FFFFFF) | (((param_base >> 2) + param_word) & 0x1FFFFF);
}

TEST(Pmx1Ta, AListOfOneStripWithoutTrianglesEndsAtOnce) {
  TaRig rig;
  rig.list = {control(0, 0, 0, false)};
  rig.start_list();
  EXPECT_EQ(rig.next(), std::make_pair(end_marker, 0u));
  EXPECT_EQ(rig.ta.active, 0u);
  EXPECT_EQ(rig.next(), std::make_pair(end_marker, 0u));
  EXPECT_EQ(rig.ta.param_used, 0u);
}

struct TileCase {
  const char* name;
  float x0, y0, x1, y1;
  uint32_t window;
  Pairs tiles;  // (tile number, mask) in order
};

TEST(Pmx1Ta, OneTriangleGetsTheTilesItsBoxTouches) {
  const uint32_t w = window_word(0, 19, 0, 14);
  // Worked example for the window case: x 64..70 is column 2 and y 32..40 is row 2. With the
  // window starting at column 1 and row 1 and 10 columns wide, the tile number is (2 - 1) + (2 -
  // 1) * 10 = 11.
  const TileCase cases[] = {
      {"inside one tile", 0, 0, 31.9f, 15.9f, w, {{0, tri(0)}}},
      {"x reaching 32: two columns", 0, 0, 32, 15.9f, w, {{0, tri(0)}, {1, tri(0)}}},
      {"y reaching 16: two rows", 40, 0, 50, 16, w, {{1, tri(0)}, {21, tri(0)}}},
      {"counted from the window's first tile",
       64,
       32,
       70,
       40,
       window_word(1, 10, 1, 14),
       {{1 + 1 * 10, tri(0)}}},
      {"wholly left of the window", 0, 0, 20, 10, window_word(2, 19, 0, 14), {}},
      {"straddling the left edge: clamped to column 0", -40, 0, 10, 10, w, {{0, tri(0)}}},
      {"straddling the top edge: clamped to row 0", 0, -30, 10, 5, w, {{0, tri(0)}}},
      {"more than a tile left of the screen", -100, 0, -40, 10, w, {}},
      {"less than a tile left of the screen", -20, 0, -1, 10, w, {}},
      {"beyond the last column", 700, 0, 800, 10, w, {}},
      {"right edge clamped to the last column", 600, 0, 5000, 10, w, {{18, tri(0)}, {19, tri(0)}}},
      {"not finite", 0, 0, std::numeric_limits<float>::infinity(), 10, w, {}},
      {"not a number", std::nanf(""), 0, 10, 10, w, {}},
  };
  for (const TileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TaRig rig;
    rig.ta.window = c.window;
    // Each case is one strip of three vertices holding a single triangle, triangle 0.
    rig.strip(tri(0), 0, 0, triangle(c.x0, c.y0, c.x1, c.y1));
    rig.start_list();
    Pairs got = rig.all();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), std::make_pair(end_marker, 0u));
    got.pop_back();
    Pairs want;
    // The expected entry is the mask at bit 25 added to the strip's entry, whose copy starts at
    // parameter word 0.
    for (auto [tile, mask] : c.tiles) want.emplace_back(tile, mask << 25 | entry(rig.list[0], 0));
    EXPECT_EQ(got, want);
    // Tiled or not, the strip is copied: three header words, three vertices.
    EXPECT_EQ(rig.ta.param_used, 3u + 3 * 3);
  }
}

TEST(Pmx1Ta, TrianglesOfOneStripShareTheTilesTheyBothTouch) {
  TaRig rig;
  // Triangles 0 and 3 of a strip of six vertices: triangle 0 (x 0 to 40)
  // in tiles 0 and 1, triangle 3 (x 40 to 60) in tile 1 only.
  rig.strip(tri(0) | tri(3), 1, 8, {{0, 0}, {10, 10}, {40, 0}, {40, 5}, {50, 10}, {60, 0}});
  rig.start_list();
  uint32_t e = entry(rig.list[0], 0);
  EXPECT_EQ(rig.all(), (Pairs{{0, tri(0) << 25 | e}, {1, (tri(0) | tri(3)) << 25 | e}, {end_marker, 0}}));
  // Six vertices of four words after three header words.
  EXPECT_EQ(rig.ta.param_used, 3u + 6 * 4);
  EXPECT_EQ(rig.word(param_base), 0xAA00u);
  EXPECT_EQ(rig.word(param_base + 4 * 3), bits_of(0));
  // Parameter word 3 + 4 * 1 + 1 is word 1 of vertex 1, which holds its y coordinate, 10.
  EXPECT_EQ(rig.word(param_base + 4 * (3 + 4 * 1 + 1)), bits_of(10));
  // Word 3 of vertex 4 is one of the numbered filler words, 0x5000 + v * 16 + j.
  EXPECT_EQ(rig.word(param_base + 4 * (3 + 4 * 4 + 3)), 0x5000u + 4 * 16 + 3);
}

TEST(Pmx1Ta, TheModesLastColumnLimitsTilesButNotTheRowLength) {
  TaRig rig;
  rig.ta.window = window_word(0, 19, 0, 14);
  rig.ta.mode = 0x20 | 10u << 24 | 127u << 16;
  // The box y 16..31 lies wholly in row 1, while x runs far past column 10.
  rig.strip(tri(0), 0, 0, triangle(0, 16, 1000, 31));
  rig.start_list();
  Pairs got = rig.all();
  ASSERT_EQ(got.size(), 12u);
  // Row 1 starts at tile 20 because the row length comes from the window's 20 columns, even though
  // the mode stops the tiles at column 10.
  for (uint32_t c = 0; c <= 10; ++c) EXPECT_EQ(got[c].first, 20 + c);
  EXPECT_EQ(got.back().first, end_marker);
}

TEST(Pmx1Ta, AStripWithoutAHeaderReusesTheLastOneAndTheNextStripFollows) {
  TaRig rig;
  rig.strip(tri(0), 0, 0, triangle(0, 0, 10, 10));
  // Vertices of the second strip 100 words on in the same page.
  rig.list.push_back(control(tri(0), 0, 100, false));
  rig.vertices(0, 100, triangle(100, 100, 110, 110));
  rig.start_list();
  Pairs got = rig.all();
  // The second strip's copy begins after the first one's 3 header words and 3 x 3 vertex words, at
  // parameter word 12.
  uint32_t second = 3 + 9;
  EXPECT_EQ(got, (Pairs{{0, tri(0) << 25 | entry(rig.list[0], 0)},
                        {3 + 6 * 20, tri(0) << 25 | entry(rig.list.back(), second)},
                        {end_marker, 0}}));
  // The reused header is copied again in front of the second strip's vertices.
  EXPECT_EQ(rig.word(param_base + 4 * second), 0xAA00u);
  EXPECT_EQ(rig.ta.param_used, 2 * second);
}

TEST(Pmx1Ta, VertexDataRunningPastItsPageGoesOnInTheNextPage) {
  TaRig rig;
  // Three vertices of three words from word 1020: four words in the page,
  // five from the start of the next page.
  rig.strip(tri(0), 0, 1020, triangle(0, 0, 10, 10), false, 0x50000);
  rig.start_list();
  EXPECT_EQ(rig.all().size(), 2u);
  EXPECT_EQ(rig.word(param_base + 4 * 3), bits_of(0));
  // Parameter word 7 is vertex word 1024, the first one past the page, so it is the first word of
  // 0x50000. Parameter word 11 is vertex word 1028, at 0x50010.
  EXPECT_EQ(rig.word(param_base + 4 * 7), rig.word(0x50000));
  EXPECT_EQ(rig.word(param_base + 4 * 11), rig.word(0x50010));
  EXPECT_EQ(rig.word(param_base + 4 * 10), bits_of(10));
  // The copy's pages are reported at the slice end.
  rig.core.run();
  // All 12 copied words lie in the single 4096-byte page at param_base.
  EXPECT_EQ(rig.written, (Pairs{{param_base, 4096}}));
}

TEST(Pmx1Ta, AFullBufferCopiesNothingAndEndsTheList) {
  TaRig rig;
  // The first strip needs 3 + 6 x 3 words, the second, which would fit,
  // 3 + 3 x 3.
  rig.ta.param_size = 3 + 3 * 3;
  rig.strip(tri(3), 0, 0, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
  rig.strip(tri(0), 0, 100, triangle(0, 0, 10, 10));
  rig.start_list();
  // A strip that does not fit ends the list with the full marker; the walk does not skip ahead to
  // a later strip that would fit.
  EXPECT_EQ(rig.next(), std::make_pair(full_marker, 0u));
  EXPECT_EQ(rig.ta.active, 0u);
  EXPECT_EQ(rig.ta.param_used, 0u);
  EXPECT_EQ(rig.word(param_base), 0u);
  EXPECT_TRUE(rig.core.dirty_pages.empty());
  // The list is over: the second strip is not reached.
  EXPECT_EQ(rig.next(), std::make_pair(end_marker, 0u));
  EXPECT_EQ(rig.ta.param_used, 0u);
}

TEST(Pmx1Ta, AShadowStripCopiesFiveHeaderWordsAndIsToldOnce) {
  TaRig rig;
  LogLines log;
  rig.strip(tri(0), 0, 0, triangle(0, 0, 10, 10), true);
  rig.strip(tri(0), 0, 0, triangle(0, 0, 10, 10), true);
  rig.start_list();
  Pairs got = rig.all();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].second, tri(0) << 25 | entry(rig.list[0], 0));
  // The shadow flag, bit 24, is passed on into the entry.
  EXPECT_TRUE(got[0].second & (1u << 24));
  // Header word 4 is the fifth header word, so the vertex data starts at parameter word 5.
  EXPECT_EQ(rig.word(param_base + 4 * 4), 0xAA04u);
  EXPECT_EQ(rig.word(param_base + 4 * 5), bits_of(0));
  // Each of the two shadow strips copies 5 header words and 9 vertex words.
  EXPECT_EQ(rig.ta.param_used, 2 * (5u + 9));
  EXPECT_EQ(log.text(), "pmx1 TA: a strip with the shadow bit, its vertices taken as without\n");
}

struct Outside {
  const char* name;
  uint32_t pages0, vertex_next_page, param_base, window;
  const char* text;
  uint32_t words_written;
};

TEST(Pmx1Ta, AccessesOutsideVideoRamEndTheListWithOneWarning) {
  const char* read = "pmx1 TA: a read outside the frame buffer is not emulated, end of list\n";
  const char* copy = "pmx1 TA: a copy outside the frame buffer is not emulated, end of list\n";
  // In the page-crossing case, 3 header words and the 4 vertex words before the page end are
  // copied before the read at 0x100000 fails. At 0xFFFF8 there is room for exactly two words
  // before 0x100000.
  const Outside cases[] = {
      {"input past video RAM", 0x100, 0x30000, param_base, 0, read, 0},
      {"input in another window", input_page | 1u << 14, 0x30000, param_base, 0, read, 0},
      {"vertices running into a page past video RAM", input_page, 0x100000, param_base, 0, read, 3 + 4},
      {"parameter buffer past video RAM", input_page, 0x30000, 0xFFFF8, 0, copy, 2},
      {"parameter buffer in another window", input_page, 0x30000, 1u << 26 | param_base, 0, copy, 0},
  };
  for (const Outside& c : cases) {
    SCOPED_TRACE(c.name);
    TaRig rig;
    LogLines log;
    rig.ta.param_base = c.param_base;
    rig.strip(tri(0), 0, 1020, triangle(0, 0, 10, 10), false, c.vertex_next_page);
    rig.start_list();
    // pages[0] is set after start_list so that the list itself is read from the chosen page.
    rig.ta.pages[0] = c.pages0;
    EXPECT_EQ(rig.next(), std::make_pair(end_marker, 0u));
    EXPECT_EQ(rig.ta.active, 0u);
    EXPECT_EQ(log.text(), c.text);
    // Words before the one outside stay written, and are reported.
    uint32_t at = c.param_base & 0x3FFFFFF;
    for (uint32_t i = 0; i < c.words_written; ++i) {
      // Word i is a header word for i below 3; after that it is vertex word 1020 + i - 3 of the
      // vertex page, and for i equal to 3 that is vertex 0's x.
      uint32_t want = i < 3 ? 0xAA00 + i : (i == 3 ? bits_of(0) : rig.word(vertex_page + 4 * (1020 + i - 3)));
      EXPECT_EQ(rig.word(at + 4 * i), want) << i;
    }
    if (c.words_written != 0) {
      EXPECT_EQ(rig.core.dirty_pages, std::vector<uint32_t>{at >> 12});
    } else {
      EXPECT_TRUE(rig.core.dirty_pages.empty());
    }
    // Once for the life of the core.
    log.clear();
    rig.start_list();
    rig.ta.pages[0] = c.pages0;
    // Only the log matters on this second run, so the returned pair is ignored.
    rig.next();
    EXPECT_EQ(log.text(), "");
  }
}

TEST(Pmx1Ta, TheFifoFormTakesAPairAndOtherWordsStopTheThread) {
  TaRig rig;
  rig.put(0x8000, {0x11111111, 0x22222222});
  ASSERT_TRUE(rig.core.load_fifo(0, 0x8000));
  // The FIFO form takes the next two loaded words into bank 1 register 3 and bank 2 register 4.
  EXPECT_EQ(rig.core.feed_ta(0, ta_fifo(3, 4)), pmx1_go_on);
  EXPECT_EQ(rig.r(1, 3), 0x11111111u);
  EXPECT_EQ(rig.r(2, 4), 0x22222222u);
  // With both loaded words already taken, the same instruction stops the thread.
  EXPECT_EQ(rig.core.feed_ta(0, ta_fifo(3, 4)), pmx1_stop);
  // Flipping bit 20 or bit 7 of the ta_list word produces a word the TA does not accept, and the
  // thread stops.
  EXPECT_EQ(rig.core.feed_ta(0, ta_list(1, 2) ^ (1u << 20)), pmx1_stop);
  EXPECT_EQ(rig.core.feed_ta(0, ta_list(1, 2) ^ (1u << 5 << 2)), pmx1_stop);
}

// The tiles a strip's triangles touch, worked out directly from the vertex
// coordinates: (tile number, mask) in row-major order.
Pairs reference_tiles(const std::vector<std::pair<float, float>>& xy, uint32_t mask, uint32_t window) {
  // The window is decoded with six-bit column fields and seven-bit row fields, matching how
  // window_word packs them.
  int fc = (window >> 24) & 0x3F, lc = (window >> 16) & 0x3F, fr = (window >> 8) & 0x7F, lr = window & 0x7F;
  Pairs out;
  for (int row = fr; row <= lr; ++row) {
    for (int col = fc; col <= lc; ++col) {
      uint32_t m = 0;
      for (uint32_t k = 0; k < 6; ++k) {
        if (!(mask & tri(k))) continue;
        // The starting bounds are far outside any coordinate these tests use, so the first vertex
        // always replaces them.
        float x_lo = 1e9f, x_hi = -1e9f, y_lo = 1e9f, y_hi = -1e9f;
        // Triangle k of a strip uses vertices k, k + 1 and k + 2.
        for (uint32_t v = k; v < k + 3; ++v) {
          x_lo = std::min(x_lo, xy[v].first);
          x_hi = std::max(x_hi, xy[v].first);
          y_lo = std::min(y_lo, xy[v].second);
          y_hi = std::max(y_hi, xy[v].second);
        }
        // The tile's pixels [32 col, 32 col + 32) against the box.
        bool inside = x_hi >= 32.0f * col && x_lo < 32.0f * (col + 1) && y_hi >= 16.0f * row &&
                      y_lo < 16.0f * (row + 1);
        if (inside) m |= tri(k);
      }
      // Tile numbers count from the window's first tile, with a row as long as the window is wide.
      // This reference applies neither the mode's column limit nor any clamping.
      if (m) out.emplace_back((col - fc) + (row - fr) * (lc - fc + 1), m);
    }
  }
  return out;
}

TEST(Pmx1Ta, AThreadZeroProgramBinsAStripListIntoObjectListsAndARegionArray) {
  TaRig rig;
  constexpr uint32_t region = 0x9000, lists = 0x60000;
  const std::vector<std::pair<float, float>> strips[3] = {
      {{5, 5}, {70, 8}, {20, 40}, {90, 50}, {100, 20}},
      {{300, 100}, {340, 100}, {300, 130}, {345, 135}},
      {{-50, -20}, {40, 10}, {10, 30}},
  };
  const uint32_t masks[3] = {tri(0) | tri(1) | tri(2), tri(1), tri(0)};
  uint32_t offset = 0;
  for (uint32_t s = 0; s < 3; ++s) {
    // With skip 2 each vertex takes five words, so every strip's vertices start right after the
    // previous strip's.
    rig.strip(masks[s], 2, offset, strips[s]);
    offset += 5 * static_cast<uint32_t>(strips[s].size());
  }
  rig.start_list();
  // Each pair: region[X] counts the tile's entries, its list at
  // lists + 256 X gets Y appended; the end marker stops the thread.
  rig.put(0x1000, {
                      ta_list(1, 2),                                 // loop
                      compare_imm(true, 1, 1, 0x8000, false, true),  // the marker bit
                      branch(ne, 24 - 2 - 4),                        // to done
                      nop(),
                      nop(),
                      nop(),
                      nop(),
                      shift_imm(shl, 1, 3, 1, 2),
                      alu_imm(add, 1, 3, region),
                      move(always, bank1, 3, bank3, 2),
                      load_offset(1, 5, 3, 2, 0),  // count
                      shift_imm(shl, 1, 6, 1, 8),
                      alu_imm(add, 1, 6, lists >> 16, false, true),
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
                      undefined_word(),  // done
                  });
  LogLines log;
  // Thread 0 runs the binning program from 0x1000 until the end marker sends it to the undefined
  // word at index 24.
  rig.start(0, 0x1000);
  rig.core.run();
  ASSERT_TRUE(rig.core.regs.stopped[0]);
  EXPECT_EQ(rig.core.regs.pc[0], 0x1000u + 4 * 24);
  // The last pair the thread read was the end marker.
  EXPECT_EQ(rig.r(1, 1), end_marker);
  // The same lists worked out from the coordinates.
  std::vector<std::vector<uint32_t>> want(20 * 15);
  uint32_t param_word = 0;
  for (uint32_t s = 0; s < 3; ++s) {
    // Each strip adds three list words and three header words to the list, so strip s's control
    // word is list[6 s].
    uint32_t e = entry(rig.list[6 * s], param_word);
    for (auto [tile, m] : reference_tiles(strips[s], masks[s], rig.ta.window))
      want[tile].push_back(m << 25 | e);
    // Each copy holds 3 header words plus 5 words per vertex.
    param_word += 3 + 5 * static_cast<uint32_t>(strips[s].size());
  }
  uint32_t tiles_with_entries = 0;
  for (uint32_t t = 0; t < want.size(); ++t) {
    ASSERT_EQ(rig.word(region + 4 * t), want[t].size()) << "tile " << t;
    for (uint32_t i = 0; i < want[t].size(); ++i) EXPECT_EQ(rig.word(lists + 256 * t + 4 * i), want[t][i]);
    tiles_with_entries += !want[t].empty();
  }
  // At least 8 tiles must hold entries, so the comparison covers more than a few tiles.
  EXPECT_GE(tiles_with_entries, 8u);
  EXPECT_EQ(log.text(),
            "pmx1: thread 0 stops at 00001060 (70000000): this instruction is not emulated yet\n");
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

TEST(Pmx1Ta, AStateFromABrokenSaveEndsTheListInsteadOfWalkingForever) {
  // A read count past the length, and a tile union far beyond the 64 x 128
  // tiles a box can hold.
  TaRig rig;
  rig.strip(tri(0), 0, 0, triangle(0, 0, 10, 10));
  rig.start_list();
  // A read count past the input length must end the list rather than read on.
  rig.ta.input_read = rig.ta.input_length + 5;
  EXPECT_EQ(rig.next(), std::make_pair(end_marker, 0u));
  rig.start_list();
  // A box in progress whose bounds and cursor lie billions of tiles out, far past anything a real
  // strip could produce.
  rig.ta.tiling = 1;
  rig.ta.bounds[0] = -2000000000;
  rig.ta.bounds[1] = 2000000000;
  rig.ta.bounds[2] = -2000000000;
  rig.ta.bounds[3] = 2000000000;
  rig.ta.cursor[0] = rig.ta.cursor[1] = -2000000000;
  // The broken strip is dropped; the list goes on with its first strip.
  EXPECT_EQ(rig.next(), std::make_pair(0u, tri(0) << 25 | entry(rig.list[0], 0)));
}

}  // namespace
}  // namespace vesk
