// Listed Neon 250 draws: fragments kept per pixel on the card and blended
// farthest first by the sort pass, against an integer CPU sort; the node
// buffer's sizing from the count read back; native 2D at scales 1 to 3.

#include <algorithm>
#include <random>

#include "tests/drawing/pmx_fixture.h"

namespace vesk::test {
namespace {

class PmxListsTest : public PmxTest {
 protected:
  void SetUp() override {
    PmxTest::SetUp();
    if (!HasFatalFailure() && !lists()) GTEST_SKIP() << "no fragment lists on this context";
  }

  // Draws the layers and compares every pixel with the CPU sort.
  void expect_sorted(const std::vector<Layer>& layers) {
    draw(scene_of(layers));
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        const Rgb8 want = reference_pixel(layers, {0, 0, 0}, x, y);
        const Rgb8 got = at(unsigned(x), unsigned(y));
        ASSERT_EQ(got, want) << "pixel (" << x << ", " << y << ")";
        ASSERT_EQ(alpha_at(unsigned(x), unsigned(y)), 255);
      }
    }
  }
};

// Random layers over a common square, so that pixels there hold more than
// sixteen fragments, with every pair of codes and repeated depths.
TEST_P(PmxListsTest, RandomLayersMatchTheIntegerSort) {
  std::mt19937 rng(48);
  std::vector<Layer> layers = {background()};
  const float depths[] = {0.2f, 0.4f, 0.4f, 0.6f, 0.8f, 0.8f, 0.8f};
  for (int i = 0; i < 26; ++i) {
    Layer l;
    l.x0 = int(rng() % 100), l.y0 = int(rng() % 100);
    l.x1 = 150 + int(rng() % 200), l.y1 = 150 + int(rng() % 200);
    l.inv_w = depths[rng() % 7];
    l.r = uint8_t(rng()), l.g = uint8_t(rng()), l.b = uint8_t(rng()), l.a = uint8_t(rng());
    l.source = rng() % 8, l.destination = rng() % 8;
    layers.push_back(l);
  }
  expect_sorted(layers);
}

// Twenty fragments on a pixel at one depth blend in the chip's order, in
// passes of sixteen, exactly as one long sort.
TEST_P(PmxListsTest, MoreThanSixteenAtEqualDepth) {
  std::vector<Layer> layers = {background()};
  for (int i = 0; i < 20; ++i) {
    layers.push_back({10, 10, 60, 60, 0.5f, uint8_t(i * 12), uint8_t(250 - i * 11), uint8_t(i * 7 + 3),
                      uint8_t(40 + i * 9), 4, 5});
  }
  // Added in reverse rank on half the square: order matters only by rank.
  for (int i = 0; i < 4; ++i) layers.push_back({10, 10, 35, 60, 0.5f, 255, 255, 255, 128, 2, 3});
  expect_sorted(layers);
}

TEST_P(PmxListsTest, RunThenUnlistedDraw) {
  std::vector<Layer> layers = {background()};
  layers.push_back({0, 0, 200, 200, 0.7f, 200, 10, 10, 100, 4, 5});
  layers.push_back({50, 50, 250, 250, 0.3f, 10, 200, 10, 160, 4, 5});
  Layer cover{100, 100, 300, 300, 0.5f, 250, 250, 0, 255, 1, 0, false};
  layers.push_back(cover);
  expect_sorted(layers);
}

// The second run blends only its own fragments, over what the first run's
// pass and the draw between left.
TEST_P(PmxListsTest, TwoRuns) {
  std::vector<Layer> layers = {background()};
  layers.push_back({0, 0, 300, 300, 0.7f, 200, 10, 10, 100, 4, 5});
  layers.push_back({100, 0, 400, 300, 0.2f, 10, 200, 10, 200, 1, 1});
  layers.push_back({0, 0, 150, 480, 0.5f, 90, 90, 250, 255, 1, 0, false});
  layers.push_back({50, 50, 500, 400, 0.9f, 250, 250, 10, 90, 2, 0});
  layers.push_back({60, 60, 600, 420, 0.6f, 5, 5, 250, 200, 4, 5});
  expect_sorted(layers);
}

// Many runs in one scene, each ended by its sort pass: each blends only its
// own fragments over what the runs and draws before it left. The unlisted
// draws lie farther than every listed one, whose depth test then passes.
TEST_P(PmxListsTest, ManyRuns) {
  std::vector<Layer> layers = {background()};
  // More runs than a frame has descriptor sets (256).
  for (int i = 0; i < 260; ++i) {
    layers.push_back({i * 7 % 600, i * 13 % 440, i * 7 % 600 + 40, i * 13 % 440 + 40,
                      0.3f + 0.001f * float(i), uint8_t(i * 5), uint8_t(255 - i % 256), uint8_t(i * 3),
                      uint8_t(64 + i % 128), 4, 5});
    layers.push_back({i * 11 % 620, i * 3 % 460, i * 11 % 620 + 20, i * 3 % 460 + 20, 0.2f, uint8_t(i), 40,
                      uint8_t(200 - i % 200), 255, 1, 0, false});
  }
  expect_sorted(layers);
}

// Listed draws of the native variant keep their fragments the same way.
TEST_P(PmxListsTest, NativeListedDraws) {
  std::vector<Layer> layers = {background()};
  layers.push_back({0, 0, 300, 300, 0.7f, 200, 10, 10, 100, 4, 5});
  layers.push_back({100, 0, 400, 300, 0.2f, 10, 200, 10, 200, 1, 1});
  layers.push_back({50, 50, 500, 400, 0.7f, 250, 250, 10, 90, 2, 0});
  PmxScene scene = scene_of(layers);
  for (PmxDraw& d : scene.draws) d.native = d.list;
  draw(scene);
  for (int y = 0; y < 480; y += 3) {
    for (int x = 0; x < 640; x += 3) {
      ASSERT_EQ(at(unsigned(x), unsigned(y)), reference_pixel(layers, {0, 0, 0}, x, y))
          << "pixel (" << x << ", " << y << ")";
    }
  }
}

// Fragments that leave every colour below as it was are not kept.
TEST_P(PmxListsTest, KeepsBelowTable) {
  struct Case {
    unsigned source, destination;
    uint8_t r, g, b, a;
    bool stored;
  };
  const Case cases[] = {
      {0, 1, 10, 20, 30, 40, false},  {7, 6, 10, 20, 30, 40, false}, {0, 2, 255, 255, 255, 9, false},
      {0, 2, 255, 255, 254, 9, true}, {1, 0, 0, 0, 0, 255, true},    {4, 5, 90, 90, 90, 0, false},
      {5, 4, 90, 90, 90, 255, false}, {4, 5, 90, 90, 90, 1, true},   {1, 1, 0, 0, 0, 7, false},
      {1, 1, 0, 0, 1, 7, true},       {6, 1, 3, 0, 0, 7, true},      {2, 3, 0, 0, 0, 50, false},
      {3, 3, 0, 0, 0, 50, false},     {0, 3, 0, 0, 0, 50, false},    {0, 3, 0, 0, 1, 50, true},
  };
  for (const Case& c : cases) {
    std::vector<Layer> layers = {background()};
    layers.push_back({0, 0, 10, 10, 0.5f, c.r, c.g, c.b, c.a, c.source, c.destination});
    draw_only(scene_of(layers));
    EXPECT_EQ(counted(), c.stored ? 100u : 0u)
        << "codes " << c.source << ", " << c.destination << " colour " << int(c.r) << " " << int(c.g) << " "
        << int(c.b) << " " << int(c.a);
  }
}

TEST_P(PmxListsTest, FirstListedSceneReservesByScale) {
  const std::pair<unsigned, int64_t> cases[] = {{1, 2457600}, {2, 2457600}, {3, 2764800}};
  for (auto [s, nodes] : cases) {
    remake();
    set_scale(s);
    PmxScene plain;
    plain.draws.push_back(add_rect(plain, 0, 0, 10, 10, 0.5f, argb(255, 1, 2, 3)));
    draw_only(plain);
    EXPECT_EQ(node_capacity(), 0) << "an unlisted scene reserved fragments";
    std::vector<Layer> layers = {background(), {0, 0, 10, 10, 0.5f, 9, 9, 9, 9, 4, 5}};
    draw_only(scene_of(layers));
    EXPECT_EQ(node_capacity(), nodes) << "scale " << s;
    EXPECT_EQ(node_bytes(), nodes * 16);
  }
}

// The count read back two scenes later grows the buffer to the count and a
// half once the count and a quarter pass the capacity; fragments past the
// capacity are counted and dropped until then.
TEST_P(PmxListsTest, GrowthFromTheCountReadBack) {
  struct Case {
    int layers;
    int64_t grown;
  };
  const Case cases[] = {{6, 2457600}, {7, 3225600}, {9, 4147200}};
  for (const Case& c : cases) {
    remake();
    std::vector<Layer> layers = {background()};
    for (int i = 0; i < c.layers; ++i) {
      layers.push_back(
          {0, 0, 640, 480, 0.1f + 0.1f * float(i), uint8_t(20 * i), 100, uint8_t(200 - 20 * i), 128, 4, 5});
    }
    const PmxScene scene = scene_of(layers);
    draw_only(scene);
    EXPECT_EQ(counted(), uint32_t(c.layers * 640 * 480)) << c.layers << " layers";
    EXPECT_EQ(node_capacity(), 2457600);
    finish();
    draw_only(scene);
    EXPECT_EQ(node_capacity(), 2457600) << "the count of this scene is not back yet";
    finish();
    draw_only(scene);
    EXPECT_EQ(node_capacity(), c.grown) << c.layers << " layers";
    read();
    for (int y = 0; y < 480; y += 7) {
      for (int x = 0; x < 640; x += 5) {
        ASSERT_EQ(at(unsigned(x), unsigned(y)), reference_pixel(layers, {0, 0, 0}, x, y))
            << c.layers << " layers, pixel (" << x << ", " << y << ")";
      }
    }
  }
}

// Without lists (a 4.1 context) a listed draw is an ordinary blended one, in
// draw order; with them the farther is blended first.
TEST_P(PmxTest, ListedDrawsWithoutListsBlendInDrawOrder) {
  std::vector<Layer> layers = {background()};
  layers.push_back({0, 0, 100, 100, 0.9f, 250, 0, 0, 128, 4, 5});
  layers.push_back({0, 0, 100, 100, 0.2f, 0, 0, 250, 128, 4, 5});
  draw(scene_of(layers));
  if (lists()) {
    EXPECT_EQ(at(50, 50), reference_pixel(layers, {0, 0, 0}, 50, 50));
  } else {
    int c[3] = {30, 60, 90};
    for (size_t i = 1; i < 3; ++i) {
      const int src[3] = {layers[i].r, layers[i].g, layers[i].b};
      for (int k = 0; k < 3; ++k) c[k] = blend_channel(src[k], c[k], layers[i].a, 4, 5);
    }
    const Rgb8 got = at(50, 50);
    EXPECT_LE(std::abs(got.r - c[0]) + std::abs(got.g - c[1]) + std::abs(got.b - c[2]), 3)
        << got << " against (" << c[0] << ", " << c[1] << ", " << c[2] << ")";
  }
}

// Native 2D: a pixel is drawn exactly when its chip pixel's centre is in the
// triangle, at every scale.
TEST_P(PmxTest, NativeDrawsWholeChipPixels) {
  for (unsigned s = 1; s <= 3; ++s) {
    set_scale(s);
    PmxScene scene;
    auto tri = [&](float x0, float y0, float x1, float y1, float x2, float y2, bool native) {
      PmxDraw d{};
      d.first = uint32_t(scene.vertices.size());
      d.count = 3;
      d.depth_compare = 7;
      d.fog = 2;
      d.native = native;
      for (auto [x, y] : {std::pair{x0, y0}, {x1, y1}, {x2, y2}}) {
        scene.vertices.push_back(PmxVertex{x, y, 0.5f, 0, 0, argb(255, 255, 0, 0), 0});
      }
      scene.draws.push_back(d);
    };
    tri(10.6f, 10.1f, 10.9f, 10.1f, 10.6f, 20.9f, true);  // covers no chip pixel centre
    tri(100.6f, 10.1f, 100.9f, 10.1f, 100.6f, 20.9f, false);
    tri(30, 40, 50.3f, 40, 30, 60.3f, true);
    draw(scene);
    for (unsigned fy = 0; fy < 30 * s; ++fy) {
      for (unsigned fx = 0; fx < 30 * s; ++fx) ASSERT_EQ(texel(fx, fy)[0], 0) << "scale " << s;
    }
    bool drawn_thin = false;
    for (unsigned fy = 0; fy < 30 * s; ++fy)
      for (unsigned fx = 95 * s; fx < 105 * s; ++fx) drawn_thin |= texel(fx, fy)[0] != 0;
    EXPECT_EQ(drawn_thin, s > 1) << "the same thin triangle unlisted at scale " << s;
    for (unsigned y = 35; y < 65; ++y) {
      for (unsigned x = 25; x < 55; ++x) {
        const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
        const bool covered = cx > 30 && cy > 40 && (cx - 30) + (cy - 40) < 20.3f;
        for (unsigned k = 0; k < s * s; ++k) {
          ASSERT_EQ(texel(x * s + k % s, y * s + k / s)[0], covered ? 255 : 0)
              << "chip pixel (" << x << ", " << y << ") at scale " << s;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Features, PmxListsTest,
                         testing::Values(PmxFeatureSet::all, PmxFeatureSet::hidden, PmxFeatureSet::vulkan),
                         pmx_feature_set_name);
INSTANTIATE_TEST_SUITE_P(Features, PmxTest,
                         testing::Values(PmxFeatureSet::all, PmxFeatureSet::hidden, PmxFeatureSet::vulkan),
                         pmx_feature_set_name);

}  // namespace
}  // namespace vesk::test
