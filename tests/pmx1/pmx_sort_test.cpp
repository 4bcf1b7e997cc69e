// Ordering translucent triangles: the stable sort by depth, the pairwise
// decisions where triangles overlap, cycles, and the size limit. Orders are
// worked out by hand in the comments.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pmx1/pmx_scene.h"

namespace vesk::test {
namespace {

struct C {
  float x, y, w;
};

// A triangle named by `id` (kept in its polygon word).
PmxTriangle tri(uint32_t id, C a, C b, C c) {
  PmxTriangle t{};
  t.polygon = id;
  const C cs[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) t.corner[i] = PmxVertex{cs[i].x, cs[i].y, cs[i].w, 0, 0, 0, 0};
  t.blend = 1;
  return t;
}

PmxTriangle flat(uint32_t id, float x, float y, float size, float w) {
  return tri(id, {x, y, w}, {x + size, y, w}, {x, y + size, w});
}

std::vector<uint32_t> ids(const PmxSceneBuilder& b) {
  std::vector<uint32_t> out;
  for (const PmxTriangle& t : b.triangles) out.push_back(t.polygon);
  return out;
}

struct Sorter {
  std::vector<unsigned char> vram = std::vector<unsigned char>(4096);
  PmxSceneBuilder builder{vram};
  std::vector<uint32_t> sort(std::vector<PmxTriangle> triangles, uint32_t first = 0) {
    builder.triangles = std::move(triangles);
    builder.sort_pass(first);
    return ids(builder);
  }
};

// b: a sloped triangle whose 1/W is 1.0 along y = 100 (0.5 + y / 200), sum
// 3.5. a: flat at `w`, sum 3w, lying wholly inside b around (20, 100).
std::vector<PmxTriangle> factor_pair(float w) {
  return {tri(2, {0, 0, 0.5f}, {600, 0, 0.5f}, {0, 400, 2.5f}), flat(1, 10, 90, 30, w)};
}

TEST(PmxSort, OneTriangleIsOnlyMarked) {
  Sorter s;
  EXPECT_EQ(s.sort({flat(1, 0, 0, 10, 2)}), std::vector<uint32_t>{1});
  EXPECT_EQ(s.builder.triangles[0].sorted, 1);
}

TEST(PmxSort, TrianglesApartKeepTheOrderOfTheirDepthSums) {
  Sorter s;
  // Sums 6, 3, 9, 3, 1.5: the two of 3 keep their order.
  const std::vector<uint32_t> order =
      s.sort({flat(1, 0, 0, 10, 2), flat(2, 20, 0, 10, 1), flat(3, 40, 0, 10, 3), flat(4, 0, 20, 10, 1),
              flat(5, 600, 400, 10, 0.5f)});
  EXPECT_EQ(order, (std::vector<uint32_t>{5, 2, 4, 1, 3}));
  for (const PmxTriangle& t : s.builder.triangles) EXPECT_EQ(t.sorted, 1);
}

TEST(PmxSort, OnlyTheTrianglesFromTheFirstIndexAreOrdered) {
  Sorter s;
  PmxTriangle opaque = flat(9, 0, 0, 10, 0.1f);
  opaque.blend = 0;
  EXPECT_EQ(s.sort({flat(8, 0, 0, 10, 5), opaque, flat(1, 0, 0, 10, 2), flat(2, 20, 0, 10, 1)}, 2),
            (std::vector<uint32_t>{8, 9, 2, 1}));
  EXPECT_EQ(s.builder.triangles[0].sorted, 0);
  EXPECT_EQ(s.builder.triangles[1].sorted, 0);
  EXPECT_EQ(s.sort({flat(1, 0, 0, 10, 2)}, 1), std::vector<uint32_t>{1});  // nothing from there
}

TEST(PmxSort, ANearerTriangleAtTheOverlapMovesBehindOnlyBeyondTheFactor) {
  // a (sum 3w < 3.5) comes first by its sum. At the overlap's mean (20, 100)
  // b's plane is 1.0: a at 1.00002 is nearer by more than 1.00001 and goes
  // after b; a at 1.000005 keeps its place.
  Sorter s;
  EXPECT_EQ(s.sort(factor_pair(1.00002f)), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(s.sort(factor_pair(1.000005f)), (std::vector<uint32_t>{1, 2}));
  // Nearer by far: the same.
  EXPECT_EQ(s.sort(factor_pair(1.1f)), (std::vector<uint32_t>{2, 1}));
}

// a: 1/W 0.1 + 0.049 x over (0,0)-(100,0)-(0,100), sum 5.2, nearest at its
// right corner. b: flat 2.0 (sum 6) from x = `left` to 110 along y = 0. They
// overlap in the right-angled triangle of legs 100 - left: 0.18 square
// pixels at 99.4, 0.32 at 99.2.
std::vector<PmxTriangle> corner_pair(float left) {
  return {tri(1, {0, 0, 0.1f}, {100, 0, 5.0f}, {0, 100, 0.1f}),
          tri(2, {left, 0, 2}, {110, 0, 2}, {left, 10, 2})};
}

TEST(PmxSort, OverlapsBelowAQuarterPixelDecideNothing) {
  Sorter s;
  EXPECT_EQ(s.sort(corner_pair(99.4f)), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(s.sort(corner_pair(99.2f)), (std::vector<uint32_t>{2, 1}));
}

// A thin triangle from s to e, 1/W 1.0 at its wide end before s and 2.0 at
// its point beyond e.
PmxTriangle thin(uint32_t id, C s, C e) {
  const float dx = e.x - s.x, dy = e.y - s.y, len = std::sqrt(dx * dx + dy * dy);
  const float ux = dx / len, uy = dy / len, ext = 40, h = 30;
  return tri(id, {s.x - ext * ux - h * uy, s.y - ext * uy + h * ux, 1},
             {s.x - ext * ux + h * uy, s.y - ext * uy - h * ux, 1}, {e.x + ext * ux, e.y + ext * uy, 2});
}

TEST(PmxSort, ACycleIsBrokenAtTheLowestNumber) {
  // Three thin triangles along the sides P-Q, Q-R, R-P of a big triangle,
  // each overlapping the next only where its point crosses the next one's
  // wide end: T0's point is nearer than T1 at Q (T1 before T0), T1's than T2
  // at R (T2 before T1), T2's than T0 at P (T0 before T2). Equal sums keep
  // the numbers 0, 1, 2. No triangle is ready: T0 first, which frees T2,
  // which frees T1.
  const C P{100, 100, 0}, Q{500, 100, 0}, R{300, 400, 0};
  Sorter s;
  EXPECT_EQ(s.sort({thin(0, P, Q), thin(1, Q, R), thin(2, R, P)}), (std::vector<uint32_t>{0, 2, 1}));
  // Numbered the other way round the cycle is broken at T0 all the same.
  EXPECT_EQ(s.sort({thin(0, P, R), thin(1, R, Q), thin(2, Q, P)}), (std::vector<uint32_t>{0, 2, 1}));
}

TEST(PmxSort, PassesAbove8192TrianglesAreOnlySortedByDepth) {
  // The factor pair that refinement swaps, and far triangles off the screen
  // to the right that overlap nothing.
  for (uint32_t n : {8192u, 8193u}) {
    std::vector<PmxTriangle> triangles = factor_pair(1.00002f);
    for (uint32_t i = 2; i < n; ++i) triangles.push_back(flat(100 + i, 1000.0f + 2 * float(i), 0, 1, 10));
    Sorter s;
    const std::vector<uint32_t> order = s.sort(std::move(triangles));
    ASSERT_EQ(order.size(), n);
    EXPECT_EQ(order[0], n == 8192 ? 2u : 1u) << n;
    EXPECT_EQ(order[2], 102u);
    EXPECT_EQ(order[n - 1], 100 + n - 1);
  }
}

TEST(PmxSort, OverlapPoints) {
  const struct {
    PmxTriangle a, b;
    double x, y;  // -1 none
  } cases[] = {
      // Apart.
      {flat(0, 0, 0, 10, 1), flat(0, 20, 0, 10, 1), -1, 0},
      // Inside: the mean of the inner triangle's corners, either winding.
      {flat(0, 10, 90, 30, 1), tri(0, {0, 0, 1}, {600, 0, 1}, {0, 400, 1}), 20, 100},
      {flat(0, 10, 90, 30, 1), tri(0, {600, 0, 1}, {0, 0, 1}, {0, 400, 1}), 20, 100},
      {tri(0, {10, 90, 1}, {10, 120, 1}, {40, 90, 1}), tri(0, {0, 0, 1}, {0, 400, 1}, {600, 0, 1}), 20, 100},
      // Cut by the screen's top and left edges: (200, 0), (0, 200), (0, 0).
      {tri(0, {-100, -100, 1}, {300, -100, 1}, {-100, 300, 1}), tri(0, {0, 0, 1}, {640, 0, 1}, {0, 480, 1}),
       200.0 / 3, 200.0 / 3},
      // Wholly off the screen.
      {flat(0, -50, -50, 20, 1), flat(0, -45, -45, 20, 1), -1, 0},
      // A line has no area.
      {tri(0, {0, 0, 1}, {100, 100, 1}, {50, 50, 1}), flat(0, 0, 0, 200, 1), -1, 0},
  };
  for (const auto& c : cases) {
    const auto [x, y] = overlap_triangles(c.a, c.b);
    if (c.x < 0) {
      EXPECT_EQ(x, -1.0) << &c - cases;
      continue;
    }
    EXPECT_NEAR(x, c.x, 1e-9) << &c - cases;
    EXPECT_NEAR(y, c.y, 1e-9) << &c - cases;
  }
  // The quarter-pixel threshold.
  EXPECT_EQ(overlap_triangles(corner_pair(99.4f)[0], corner_pair(99.4f)[1]).first, -1.0);
  EXPECT_GT(overlap_triangles(corner_pair(99.2f)[0], corner_pair(99.2f)[1]).first, 99.2);
}

}  // namespace
}  // namespace vesk::test
