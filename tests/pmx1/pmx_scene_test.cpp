// The scene builder against video RAM written the way the TA and the thread
// program leave it: passes, lists, strips and vertices into triangles and
// draws.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pmx1_fixture.h"
#include "pmx_scene_writer.h"

namespace vesk::test {
namespace {

// Tile control bits: last ends the walk of tiles, and keep_z and presort are the pass flags that
// the builder compares across the tiles of one pass. The low bits, as 0x04 and 0x08 below, place
// the tile, and tiles repeating a placement form the next pass there.
constexpr uint32_t last = 0x80000000, keep_z = 0x40000000, presort = 0x20000000;
// E fills a list slot that names no list, as the opaque slot of a tile that holds only translucent
// strips.
constexpr uint32_t E = SceneRig::empty;
// Non-finite coordinates for the corner that must make its triangles drop out.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

// A small triangle at x0 (one per strip, named by its mask 0x20).
StripRef tri(SceneRig& rig, float x0, float w = 1.0f, uint32_t polygon = 0, uint32_t shading = 0) {
  // Corners 4 apart at one depth; x0 tells the triangles apart in first_xs. The polygon and
  // shading words pass through so tests can vary draw state.
  return rig.strip(polygon, shading, 0, {{x0, 0, w}, {x0 + 4, 0, w}, {x0, 4, w}});
}

// Each triangle adds three vertices, so stepping by 3 yields one first-corner x per drawn
// triangle, in drawing order; the tests compare these lists to check which triangles were drawn
// and in what order.
std::vector<float> first_xs(const PmxScene& scene) {
  std::vector<float> xs;
  for (size_t i = 0; i < scene.vertices.size(); i += 3) xs.push_back(scene.vertices[i].x);
  return xs;
}

// A scene with no strips still copies the fog registers, counts a scene and sets bit 0x80 of
// pending_irq.
TEST(PmxScene, AnEmptySceneCarriesTheFogStateAndRaisesTheInterrupt) {
  SceneRig rig;
  rig.tile(last, E);
  rig.set_reg(0x0B0, 0x00112233);
  rig.set_reg(0x0B4, 0xFF445566);
  rig.set_reg(0x0E4, 0x45);
  rig.set_reg(0x200, 0xABCD);
  rig.set_reg(0x3FC, 0x55661234);
  // The pairs follow density = high byte / 128 × 2 to the low byte read as a signed byte: 0x4003
  // gives 64/128 × 8 = 4, 0x80FE gives 1 × 2^-2, 0xFF00 gives 255/128, and 0x0180 gives 2^-7 ×
  // 2^-128.
  const struct {
    uint32_t reg;
    float density;
  } densities[] = {{0x80FE, 0.25f},
                   {0x4003, 4.0f},
                   {0x0000, 0.0f},
                   {0xFF00, 1.9921875f},
                   {0x0180, std::ldexp(1.0f, -135)}};
  for (const auto& c : densities) {
    // Cleared on each pass of the loop so each render's interrupt is checked on its own.
    rig.regs.pending_irq = 0;
    rig.set_reg(0x0B8, c.reg);
    const PmxScene& scene = rig.render();
    EXPECT_EQ(scene.fog_density, c.density) << std::hex << c.reg;
    EXPECT_TRUE(scene.vertices.empty());
    EXPECT_TRUE(scene.draws.empty());
    // With no vertices most_w keeps its floor of 1.
    EXPECT_EQ(scene.most_w, 1.0f);
    EXPECT_TRUE(scene.fresh);
    EXPECT_EQ(rig.regs.pending_irq, 0x80u);
  }
  const PmxScene& scene = rig.builder.scene;
  EXPECT_EQ(scene.fog_color, 0x00112233u);
  EXPECT_EQ(scene.fog_vertex_color, 0xFF445566u);
  // Each table register gives two entries from its low 16 bits, high byte first: 0x200 holds
  // 0xABCD for entries 0 and 1, and 0x3FC, the 128th register, gives entries 254 and 255 while its
  // upper 0x5566 is not used.
  EXPECT_EQ(scene.fog_table[0], 0xAB);
  EXPECT_EQ(scene.fog_table[1], 0xCD);
  EXPECT_EQ(scene.fog_table[2], 0);
  EXPECT_EQ(scene.fog_table[254], 0x12);
  EXPECT_EQ(scene.fog_table[255], 0x34);
  // Register 0x0E4 holds 0x45 and yields a stride of 5 × 32, so the 0x40 bit takes no part.
  EXPECT_EQ(rig.builder.texture_stride, 5u * 32);
  // One scene per density case: five renders.
  EXPECT_EQ(rig.builder.scene_number, 5u);
}

// make_scene acts on the register index, not the value: indices 0x010, 0x018 and 0x114 with value
// 0x014 leave no scene, no interrupt and no count, while the same tiles do render through index
// 0x014.
TEST(PmxScene, OnlyARenderWriteBuildsAScene) {
  SceneRig rig;
  rig.tile(last, rig.list({SceneRig::entry(tri(rig, 10), 0x20)}));
  for (uint32_t index : {0x010u, 0x018u, 0x114u}) rig.builder.make_scene(index, 0x014);
  EXPECT_FALSE(rig.builder.scene.fresh);
  EXPECT_EQ(rig.regs.pending_irq, 0u);
  EXPECT_EQ(rig.builder.scene_number, 0u);
  EXPECT_EQ(rig.render().vertices.size(), 3u);
}

TEST(PmxScene, ATriangleBecomesThreeVerticesAndOneDraw) {
  // Flat shading takes corner 2's colours; Gouraud keeps each corner's.
  for (bool gouraud : {false, true}) {
    SceneRig rig;
    // 3 << 29 in the polygon word becomes depth_compare 3, and the lack of poly_no_depth_write
    // keeps depth_write at 1.
    const uint32_t polygon = 3u << 29 | poly_offset | (gouraud ? poly_gouraud : 0);
    // Source blend 5 and destination blend 4 sit at bits 29 and 26, and shading 2 at bit 6. Bits
    // 22, 20 and 19 set the one-valued fog, use_alpha and ignore_texture_alpha.
    const uint32_t shading = 5u << 29 | 4u << 26 | 1u << 22 | 1u << 20 | 1u << 19 | 2u << 6;
    // The texture word 0x12345 has no effect, since the polygon is untextured and the draw's image
    // stays 0.
    const StripRef s = rig.strip(polygon, shading, 0x12345,
                                 {{10, 20, 0.5f, 7, 7, 0xFF0000FF, 0x11000001},
                                  {30, 20, 2.5f, 7, 7, 0x8000FF00, 0x22000002},
                                  {10, 40, 1.5f, 7, 7, 0x40FF0000, 0x33000003}});
    rig.tile(last, rig.list({SceneRig::entry(s, 0x20)}));
    const PmxScene& scene = rig.render();
    ASSERT_EQ(scene.vertices.size(), 3u);
    const float xs[] = {10, 30, 10}, ys[] = {20, 20, 40}, ws[] = {0.5f, 2.5f, 1.5f};
    const uint32_t colors[] = {0xFF0000FF, 0x8000FF00, 0x40FF0000},
                   offsets[] = {0x11000001, 0x22000002, 0x33000003};
    for (int i = 0; i < 3; ++i) {
      const PmxVertex& v = scene.vertices[i];
      EXPECT_EQ(v.x, xs[i]);
      EXPECT_EQ(v.y, ys[i]);
      EXPECT_EQ(v.inv_w, ws[i]);
      EXPECT_EQ(v.u, 0.0f);  // untextured: the colour follows 1/W
      EXPECT_EQ(v.color, gouraud ? colors[i] : colors[2]);
      EXPECT_EQ(v.offset, gouraud ? offsets[i] : offsets[2]);
    }
    // most_w is the largest corner w, here 2.5.
    EXPECT_EQ(scene.most_w, 2.5f);
    ASSERT_EQ(scene.draws.size(), 1u);
    const PmxDraw& d = scene.draws[0];
    EXPECT_EQ(d.first, 0u);
    EXPECT_EQ(d.count, 3u);
    EXPECT_EQ(d.image, 0u);
    EXPECT_EQ(d.lod_bias, 0.0f);
    EXPECT_EQ(d.depth_compare, 3);
    EXPECT_EQ(d.source_blend, 5);
    EXPECT_EQ(d.destination_blend, 4);
    EXPECT_EQ(d.shading, 2);
    EXPECT_EQ(d.fog, 1);
    EXPECT_EQ(d.wrap_u | d.wrap_v | d.filter | d.mipmapped | d.native | d.list | d.blend, 0);
    EXPECT_EQ(d.depth_write, 1);
    EXPECT_EQ(d.use_alpha, 1);
    EXPECT_EQ(d.ignore_texture_alpha, 1);
    EXPECT_EQ(d.offset, 1);
  }
}

// Without poly_offset the offset word each corner carries is dropped to 0, and w values of 0.25 to
// 0.75 leave most_w at its floor of 1.
TEST(PmxScene, OffsetColourIsZeroWithoutItsBitAndMostWStaysAtLeastOne) {
  SceneRig rig;
  const StripRef s =
      rig.strip(poly_gouraud, 0, 0, {{0, 0, 0.25f, 0, 0, 1}, {8, 0, 0.5f, 0, 0, 2}, {0, 8, 0.75f, 0, 0, 3}});
  rig.tile(last, rig.list({SceneRig::entry(s, 0x20)}));
  const PmxScene& scene = rig.render();
  ASSERT_EQ(scene.vertices.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(scene.vertices[i].color, uint32_t(i + 1));
    EXPECT_EQ(scene.vertices[i].offset, 0u);
  }
  EXPECT_EQ(scene.most_w, 1.0f);
  EXPECT_EQ(scene.draws[0].offset, 0);
}

// Triangle k uses corners k, k+1 and k+2 and is mask bit 5 - k. The strip's vertex count follows
// from its highest triangle, and each vertex's stride grows with the skip words; the shadow flag
// lengthens only the header.
TEST(PmxScene, VerticesCountedByTheHighestTriangleAtTheirStride) {
  // Eight corners at x = 0, 10, ... 70; the mask picks triangles.
  const struct {
    uint32_t mask;
    bool shadow;
    uint32_t extra;
    std::vector<float> firsts;
  } cases[] = {
      {0x01, false, 0, {50}},    // triangle 5 alone: vertices 5, 6, 7
      {0x01, true, 0, {50}},     // 8 bytes later with the shadow words
      {0x01, false, 3, {50}},    // skip 3 longer vertices
      {0x21, true, 2, {0, 50}},  // triangles 0 and 5
      {0x3F, false, 1, {0, 10, 20, 30, 40, 50}},
      {0x10, false, 0, {10}},
      {0x00, false, 0, {}},
  };
  for (const auto& c : cases) {
    SceneRig rig;
    const StripRef s = rig.strip(
        poly_gouraud, 0, 0,
        {{0, 0, 1}, {10, 1, 1}, {20, 2, 1}, {30, 3, 1}, {40, 4, 1}, {50, 5, 1}, {60, 6, 1}, {70, 7, 1}},
        c.shadow, c.extra);
    rig.tile(last, rig.list({SceneRig::entry(s, c.mask)}));
    const PmxScene& scene = rig.render();
    EXPECT_EQ(first_xs(scene), c.firsts) << "mask " << c.mask;
    for (size_t t = 0; t < c.firsts.size(); ++t) {
      const float x0 = c.firsts[t];
      EXPECT_EQ(scene.vertices[3 * t + 1].x, x0 + 10);
      EXPECT_EQ(scene.vertices[3 * t + 2].x, x0 + 20);
      // Corner k has y = k, so the third corner of the triangle at x0 has y = x0 / 10 + 2, which
      // checks the stride reached the right words.
      EXPECT_EQ(scene.vertices[3 * t + 2].y, x0 / 10 + 2);
    }
  }
}

// poly_uv16 stores u and v as the upper 16 bits of a float. The values 1.0, 2.5, -0.5, 0.125 and
// 3.0 fit there exactly, while the full-float strip uses values such as 1.1 that need all 32 bits.
TEST(PmxScene, SixteenBitTextureCoordinatesAreTheUpperHalvesOfFloats) {
  SceneRig rig;
  const StripRef s = rig.strip(poly_textured | poly_uv16, 0, 0x300000 / 32,
                               {{0, 0, 1, 1.0f, 2.5f}, {8, 0, 1, -0.5f, 0.125f}, {0, 8, 1, 3.0f, 1.0f}});
  const StripRef f = rig.strip(poly_textured, 0, 0x300000 / 32,
                               {{0, 0, 1, 1.1f, 2.3f}, {8, 0, 1, -0.7f, 0.1f}, {0, 8, 1, 3.3f, 1.7f}});
  rig.tile(last, rig.list({SceneRig::entry(s, 0x20), SceneRig::entry(f, 0x20)}));
  const PmxScene& scene = rig.render();
  ASSERT_EQ(scene.vertices.size(), 6u);
  const float us[] = {1.0f, -0.5f, 3.0f, 1.1f, -0.7f, 3.3f}, vs[] = {2.5f, 0.125f, 1.0f, 2.3f, 0.1f, 1.7f};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(scene.vertices[i].u, us[i]) << i;
    EXPECT_EQ(scene.vertices[i].v, vs[i]) << i;
    EXPECT_EQ(scene.vertices[i].color, 0xFF808080u) << i;
  }
  EXPECT_EQ(scene.draws.size(), 2u);  // other polygon words
}

// Mask 0x3E asks for triangles 0 to 4. Corner 3 is shared by triangles 1, 2 and 3, so only those
// starting at x 0 and 40 remain.
TEST(PmxScene, TrianglesWithANonFiniteCornerAreDropped) {
  const struct {
    Corner bad;
  } cases[] = {{{nan_f, 8, 1}}, {{8, inf_f, 1}}, {{8, 8, -inf_f}}, {{8, 8, nan_f}}};
  for (const auto& c : cases) {
    SceneRig rig;
    // Corner 3 is bad: triangles 1-3 go, 0 and 4 stay.
    const StripRef s = rig.strip(
        poly_gouraud, 0, 0, {{0, 0, 1}, {10, 0, 1}, {20, 0, 1}, c.bad, {40, 0, 1}, {50, 0, 1}, {60, 0, 1}});
    rig.tile(last, rig.list({SceneRig::entry(s, 0x3E)}));
    EXPECT_EQ(first_xs(rig.render()), (std::vector<float>{0, 40}));
  }
}

// Tiles at the same placement make pass 0 and then pass 1. Within a pass the opaque strips come
// first, then the translucent ones, each group in parameter order across tiles: s0, s1 and s2 make
// one draw of 9 vertices, and s3 and s5 a blended draw of 6. s4 then follows in pass 1, where s2,
// named already in pass 0, is drawn only there.
TEST(PmxScene, PassesAndListsGiveTheDrawingOrder) {
  SceneRig rig;
  // Strips in ascending parameter order.
  const StripRef s0 = tri(rig, 0), s1 = tri(rig, 10), s2 = tri(rig, 20), s3 = tri(rig, 30), s4 = tri(rig, 40),
                 s5 = tri(rig, 50);
  rig.tile(0x0004, rig.list({SceneRig::entry(s2, 0x20), SceneRig::entry(s1, 0x20)}),
           rig.list({SceneRig::entry(s5, 0x20)}));
  rig.tile(0x0004 | keep_z, rig.list({SceneRig::entry(s4, 0x20)}));  // same position: pass 1
  rig.tile(0x0008, rig.list({SceneRig::entry(s0, 0x20)}), rig.list({SceneRig::entry(s3, 0x20)}));
  rig.tile(last | 0x0008 | keep_z | 0x00030003, E,
           rig.list({SceneRig::entry(s2, 0x20)}));  // pass 1, s2 taken
  LogLines log;
  const PmxScene& scene = rig.render();
  // Pass 0 opaque, pass 0 translucent, pass 1 opaque.
  EXPECT_EQ(first_xs(scene), (std::vector<float>{0, 10, 20, 30, 50, 40}));
  EXPECT_EQ(log.text(), "pmx1 3D: a strip in two lists is drawn with the first\n");
  ASSERT_EQ(scene.draws.size(), 3u);
  EXPECT_EQ(scene.draws[0].count, 9u);
  EXPECT_EQ(scene.draws[1].blend, 1);
  EXPECT_EQ(scene.draws[1].count, 6u);
  EXPECT_EQ(scene.draws[2].blend, 0);
  // Every mark went back to 0 with its strip.
  for (uint16_t mark : rig.builder.strip_marks) ASSERT_EQ(mark, 0);
  // The builder's per-list strip records are left empty after the render.
  for (const auto& list : rig.builder.strips) EXPECT_TRUE(list.empty());
}

// Nine passes stacked at tile 0x40: the ninth, x 80, is not drawn. The tile written after the one
// marked last, x 100, is never reached. The second render adds no second warning.
TEST(PmxScene, NinePassesAtOneTileDrawEightAndTellOnce) {
  SceneRig rig;
  for (int p = 0; p < 9; ++p)
    rig.tile(keep_z | 0x40 | (p == 8 ? last : 0), rig.list({SceneRig::entry(tri(rig, 10.0f * p), 0x20)}));
  rig.tile(last | 0x80, rig.list({SceneRig::entry(tri(rig, 100), 0x20)}));  // after the walk ended
  LogLines log;
  EXPECT_EQ(first_xs(rig.render()), (std::vector<float>{0, 10, 20, 30, 40, 50, 60, 70}));
  rig.render();
  EXPECT_EQ(log.text(), "pmx1 3D: more passes than drawn\n");
}

// Both tiles at 0x04 and 0x08 belong to pass 0 but disagree on presort, so the presort of the 0x04
// tile applies. The last tile is a pass 1 without keep Z. Strip c sits only in lists that draw
// nothing.
TEST(PmxScene, PassWarningsAreToldOnceAndTheFirstTileDecides) {
  SceneRig rig;
  const StripRef a = tri(rig, 0), b = tri(rig, 10), c = tri(rig, 20, 1.0f, poly_no_depth_write);
  rig.tile(presort | 0x04, E);
  rig.tile(0x08, rig.list({SceneRig::entry(a, 0x20)}), rig.list({SceneRig::entry(b, 0x20)}),
           rig.list({SceneRig::entry(c, 0x20)}));
  rig.tile(last | 0x08, E, E, E, rig.list({SceneRig::entry(c, 0x20)}));  // pass 1 without keep Z
  rig.builder.list_fragments = true;
  LogLines log;
  const PmxScene& scene = rig.render();
  // A second render checks that each warning is logged only once.
  rig.render();
  EXPECT_EQ(log.text(),
            "pmx1 3D: the tiles of a pass differ in keep Z or presort; those of the first are taken\n"
            "pmx1 3D: a modifier volume list is not drawn\n"
            "pmx1 3D: a pass that clears Z after another is drawn over it\n");
  // Modifier lists draw nothing; the first tile's presort keeps the
  // translucent triangle off the card's lists.
  EXPECT_EQ(first_xs(scene), (std::vector<float>{0, 10}));
  ASSERT_EQ(scene.draws.size(), 2u);
  // Presort from the first tile keeps b out of the card's lists and writing depth, as in the
  // presorted translucent cases below.
  EXPECT_EQ(scene.draws[1].list, 0);
  EXPECT_EQ(scene.draws[1].depth_write, 1);
}

// The masks 0x20, 0x04 and 0x10 join into 0x34, triangles 0, 1 and 3, drawn once, in order, from
// the strip's single vertex set.
TEST(PmxScene, AStripNamedTwiceIsDrawnOnceWithTheUnionOfItsMasks) {
  SceneRig rig;
  const StripRef s =
      rig.strip(0, 0, 0, {{0, 0, 1}, {10, 0, 1}, {20, 0, 1}, {30, 0, 1}, {40, 0, 1}, {50, 0, 1}});
  rig.tile(0x04, rig.list({SceneRig::entry(s, 0x20), SceneRig::entry(s, 0x04)}));
  rig.tile(last | 0x08, rig.list({SceneRig::entry(s, 0x10)}));
  EXPECT_EQ(first_xs(rig.render()), (std::vector<float>{0, 10, 30}));
  // The next scene starts from clear marks.
  rig.restart();
  // After restart, mask 0x08 alone gives triangle 2 (x 20), and its translucent slot makes the
  // draw blended.
  rig.tile(last, E, rig.list({SceneRig::entry(s, 0x08)}));
  const PmxScene& scene = rig.render();
  EXPECT_EQ(first_xs(scene), (std::vector<float>{20}));
  EXPECT_EQ(scene.draws[0].blend, 1);
}

// The same strip in the opaque and translucent lists of one tile stays in the opaque one, where it
// was named first, with masks 0x20 and 0x10 joined. One log line is written.
TEST(PmxScene, TwoPairsNamingOneStripKeepTheFirstAndItsMasksGrow) {
  SceneRig rig;
  const StripRef s = rig.strip(0, 0, 0, {{0, 0, 1}, {10, 0, 1}, {20, 0, 1}, {30, 0, 1}});
  rig.tile(last, rig.list({SceneRig::entry(s, 0x20)}), rig.list({SceneRig::entry(s, 0x10)}));
  LogLines log;
  const PmxScene& scene = rig.render();
  EXPECT_EQ(first_xs(scene), (std::vector<float>{0, 10}));
  EXPECT_EQ(scene.draws.size(), 1u);
  EXPECT_EQ(scene.draws[0].blend, 0);
  EXPECT_EQ(log.all().size(), 1u);
}

// Forty entries overflow a 16-word block, so rig.list chains blocks by links, and the order
// survives the jumps.
TEST(PmxScene, ListsFollowLinksAndEndWithAFullBlock) {
  SceneRig rig;
  std::vector<uint32_t> entries;
  std::vector<float> expected;
  for (int i = 0; i < 40; ++i) {
    entries.push_back(SceneRig::entry(tri(rig, float(i)), 0x20));
    expected.push_back(float(i));
  }
  rig.tile(last, rig.list(entries));
  EXPECT_EQ(first_xs(rig.render()), expected);

  // Sixteen entries and neither end nor link: the list ends there.
  rig.restart();
  const uint32_t block = 0x80000;
  // Seventeen entries written back to back with no end word: a block holds sixteen, so the reader
  // stops there and the seventeenth is never drawn.
  for (int i = 0; i < 17; ++i) rig.put(block + 4 * i, entries[i]);
  rig.tile(last, block);
  EXPECT_EQ(rig.render().vertices.size(), 16u * 3);
}

// Snapping applies only at scale 2 or more, in the upscale modes shown, and only when all three w
// match. It rounds half away from zero: 2.5 to 3, -2.5 to -3, 7.6 to 8. w2 of 0.50001 breaks the
// equal depth, and scale 1 never snaps.
TEST(PmxScene, OneDepthTrianglesSnapOrGoNativeOnlyAtALargerScale) {
  const struct {
    uint32_t scale, mode;
    bool one_depth;
    bool rounded;
    uint8_t native;
  } cases[] = {
      {1, 1, true, false, 0},  {1, 2, true, false, 0}, {2, 0, true, false, 0},  {2, 1, true, true, 0},
      {2, 1, false, false, 0}, {2, 2, true, false, 1}, {2, 2, false, false, 0}, {3, 7, true, true, 0},
  };
  for (const auto& c : cases) {
    SceneRig rig;
    rig.builder.scale = c.scale;
    rig.builder.upscale_mode = c.mode;
    const float w2 = c.one_depth ? 0.5f : 0.50001f;
    const StripRef s = rig.strip(0, 0, 0, {{2.5f, 0.5f, 0.5f}, {-2.5f, 1.5f, 0.5f}, {10.4f, 7.6f, w2}});
    rig.tile(last, rig.list({SceneRig::entry(s, 0x20)}));
    const PmxScene& scene = rig.render();
    ASSERT_EQ(scene.vertices.size(), 3u);
    const float xs[] = {3, -3, 10}, ys[] = {1, 2, 8}, raw_x[] = {2.5f, -2.5f, 10.4f},
                raw_y[] = {0.5f, 1.5f, 7.6f};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(scene.vertices[i].x, c.rounded ? xs[i] : raw_x[i]) << c.scale << " " << c.mode;
      EXPECT_EQ(scene.vertices[i].y, c.rounded ? ys[i] : raw_y[i]) << c.scale << " " << c.mode;
    }
    EXPECT_EQ(scene.draws[0].native, c.native) << c.scale << " " << c.mode;
  }
}

// Two non-overlapping translucent strips, the nearer one first in parameter
// order; `control` is the pass's tile word.
struct TranslucentCase {
  bool list_fragments;
  uint32_t pass;  // 0, or 1 behind an opaque pass 0
  bool presort;
  uint32_t polygon;
  // Expected first-corner x values, near strip at 0 and far strip at 100.
  std::vector<float> order;
  // Expected depth_write and list of the single draw.
  uint8_t depth_write, list;
};

// Larger w is nearer. Unlisted, unpresorted translucency in pass 0 is sorted far first, giving 100
// then 0, with no depth write. Presort, or a pass behind an opaque pass, keeps the parameter order
// and writes depth unless the polygon forbids it. list_fragments sends the pass to the card's
// lists unless presort is set.
TEST(PmxScene, TranslucentPassesAreListedSortedOrKeptInOrder) {
  const TranslucentCase cases[] = {
      {true, 0, false, 0, {0, 100}, 0, 1},
      {false, 0, false, 0, {100, 0}, 0, 0},
      {false, 0, true, 0, {0, 100}, 1, 0},
      {false, 1, false, 0, {0, 100}, 1, 0},
      {false, 1, false, poly_no_depth_write, {0, 100}, 0, 0},
      {true, 1, false, 0, {0, 100}, 0, 1},
      {true, 1, true, 0, {0, 100}, 1, 0},
  };
  for (const auto& c : cases) {
    SceneRig rig;
    rig.builder.list_fragments = c.list_fragments;
    const StripRef near = tri(rig, 0, 2.0f, c.polygon), far = tri(rig, 100, 1.0f, c.polygon);
    const uint32_t translucent = rig.list({SceneRig::entry(near, 0x20), SceneRig::entry(far, 0x20)});
    const uint32_t control = c.presort ? presort : 0;
    if (c.pass == 1) rig.tile(0x10, E);
    rig.tile(last | keep_z | control | 0x10, E, translucent);
    const PmxScene& scene = rig.render();
    EXPECT_EQ(first_xs(scene), c.order) << &c - cases;
    ASSERT_EQ(scene.draws.size(), 1u);
    EXPECT_EQ(scene.draws[0].count, 6u);
    EXPECT_EQ(scene.draws[0].blend, 1);
    EXPECT_EQ(scene.draws[0].depth_write, c.depth_write) << &c - cases;
    EXPECT_EQ(scene.draws[0].list, c.list) << &c - cases;
    // The builder marks triangles sorted exactly when the draw writes no depth and the polygon
    // word is 0.
    for (const PmxTriangle& t : rig.builder.triangles) EXPECT_EQ(t.sorted, c.depth_write == 0 && !c.polygon);
  }
}

TEST(PmxScene, ListedTranslucencyKeepsTheChipOrderThatTheProcessorSorts) {
  // Three overlapping translucent triangles at falling distance in strip
  // order: listed, the card gets the strip order; sorted, the farthest first.
  std::vector<float> orders[2];
  for (bool listed : {true, false}) {
    SceneRig rig;
    rig.builder.list_fragments = listed;
    const StripRef a = rig.strip(0, 0, 0, {{0, 0, 3}, {100, 0, 3}, {0, 100, 3}});
    const StripRef b = rig.strip(0, 0, 0, {{10, 10, 1}, {110, 10, 1}, {10, 110, 1}});
    const StripRef c = rig.strip(0, 0, 0, {{20, 20, 2}, {120, 20, 2}, {20, 120, 2}});
    rig.tile(last, E,
             rig.list({SceneRig::entry(a, 0x20), SceneRig::entry(b, 0x20), SceneRig::entry(c, 0x20)}));
    orders[listed] = first_xs(rig.render());
  }
  EXPECT_EQ(orders[1], (std::vector<float>{0, 10, 20}));
  // Sorted, the triangles go by rising w, farthest first: b (w 1), c (w 2), then a (w 3).
  EXPECT_EQ(orders[0], (std::vector<float>{10, 20, 0}));
}

// a and b merge into one 6-vertex draw, and c and d share shading 0x40 (draw shading 1). e starts
// a new draw at 12, and the translucent x 50 at 15 is split off by its list alone.
TEST(PmxScene, ConsecutiveTrianglesWithTheSameWordsAndFlagsShareADraw) {
  SceneRig rig;
  const StripRef a = tri(rig, 0), b = tri(rig, 10), c = tri(rig, 20, 1, 0, 0x40),
                 d = tri(rig, 30, 1, 0, 0x40), e = tri(rig, 40);
  rig.tile(last | presort,
           rig.list({SceneRig::entry(a, 0x20), SceneRig::entry(b, 0x20), SceneRig::entry(c, 0x20),
                     SceneRig::entry(d, 0x20), SceneRig::entry(e, 0x20)}),
           rig.list({SceneRig::entry(tri(rig, 50), 0x20)}));
  const PmxScene& scene = rig.render();
  ASSERT_EQ(scene.draws.size(), 4u);
  const uint32_t firsts[] = {0, 6, 12, 15}, counts[] = {6, 6, 3, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(scene.draws[i].first, firsts[i]);
    EXPECT_EQ(scene.draws[i].count, counts[i]);
  }
  EXPECT_EQ(scene.draws[1].shading, 1);
  EXPECT_EQ(scene.draws[3].blend, 1);  // same words as the draw before, other list

  // Listed and not listed, all else equal: two draws.
  rig.restart();
  rig.builder.list_fragments = true;
  const StripRef f = tri(rig, 60, 1, poly_no_depth_write), g = tri(rig, 70, 1, poly_no_depth_write);
  // f opens pass 0 at 0x04, and g at the same placement is pass 1 with presort, so only f is
  // listed. poly_no_depth_write keeps g's depth write at 0.
  rig.tile(0x04 | keep_z, E, rig.list({SceneRig::entry(f, 0x20)}));
  rig.tile(last | 0x04 | keep_z | presort, E, rig.list({SceneRig::entry(g, 0x20)}));
  const PmxScene& listed = rig.render();
  ASSERT_EQ(listed.draws.size(), 2u);
  EXPECT_EQ(listed.draws[0].list, 1);
  EXPECT_EQ(listed.draws[1].list, 0);
  EXPECT_EQ(listed.draws[1].depth_write, 0);
}

TEST(PmxScene, TexturedDrawsTakeTheirCodesFromTheShadingWord) {
  const struct {
    uint32_t shading, texture;
    uint8_t wrap_u, wrap_v, filter, mipmapped;
    float lod_bias;
  } cases[] = {
      // 32 x 32, clamp u, flip v, bilinear, mip factor 8 / 4
      {1u << 16 | 1u << 17 | 1u << 13 | 8u << 8 | 2u << 3 | 2, 1u << 31, 2, 1, 1, 1, 1.0f},
      // flip u alone, point sampling, mip factor 1 (bits 0)
      {1u << 18 | 1u << 14 | 2u << 3 | 2, 1u << 31, 1, 0, 1, 1, 0.0f},
      {1u << 18 | 1u << 15 | 2u << 8 | 2u << 3 | 2, 1u << 31, 1, 2, 0, 1, -1.0f},
      // not square, or rows in order: not mipmapped
      {8u << 8 | 2u << 3 | 1, 1u << 31, 0, 0, 0, 0, 0.0f},
      {8u << 8 | 2u << 3 | 2, 1u << 31 | 1u << 26, 0, 0, 0, 0, 0.0f},
  };
  for (const auto& c : cases) {
    SceneRig rig;
    const StripRef s =
        rig.strip(poly_textured, c.shading, c.texture | 0x300000 / 32, {{0, 0, 1}, {8, 0, 1}, {0, 8, 1}});
    rig.tile(last, rig.list({SceneRig::entry(s, 0x20)}));
    const PmxScene& scene = rig.render();
    ASSERT_EQ(scene.draws.size(), 1u);
    const PmxDraw& d = scene.draws[0];
    EXPECT_NE(d.image, 0u);
    EXPECT_EQ(d.wrap_u, c.wrap_u) << &c - cases;
    EXPECT_EQ(d.wrap_v, c.wrap_v) << &c - cases;
    EXPECT_EQ(d.filter, c.filter) << &c - cases;
    EXPECT_EQ(d.mipmapped, c.mipmapped) << &c - cases;
    EXPECT_EQ(d.lod_bias, c.lod_bias) << &c - cases;
    ASSERT_EQ(scene.images.size(), 1u);
    EXPECT_EQ(scene.images[0]->key, d.image);
    // A mipmapped 32 × 32 texture keeps levels 32, 16, 8, 4, 2 and 1: six in all.
    EXPECT_EQ(scene.images[0]->levels.size(), c.mipmapped ? 6u : 1u);
  }
}

TEST(PmxScene, MovingTheSceneOutLeavesTheBuilderEmptySequences) {
  SceneRig rig;
  const StripRef s = rig.strip(poly_textured, 0, 0x300000 / 32, {{0, 0, 1}, {8, 0, 1}, {0, 8, 1}});
  rig.tile(last, rig.list({SceneRig::entry(s, 0x20)}));
  rig.render();
  // Moving the scene out must leave every sequence of the builder's scene empty, so the next
  // render starts clean.
  PmxScene taken = std::move(rig.builder.scene);
  EXPECT_EQ(taken.vertices.size(), 3u);
  EXPECT_EQ(taken.images.size(), 1u);
  EXPECT_TRUE(rig.builder.scene.vertices.empty());
  EXPECT_TRUE(rig.builder.scene.draws.empty());
  EXPECT_TRUE(rig.builder.scene.images.empty());
  EXPECT_TRUE(rig.builder.scene.dropped_images.empty());
  // The next scene still names the cached image without making it again.
  EXPECT_EQ(rig.render().draws[0].image, taken.draws[0].image);
  EXPECT_TRUE(rig.builder.scene.images.empty());
}

}  // namespace
}  // namespace vesk::test
