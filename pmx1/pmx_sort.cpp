// Ordering a pass's translucent triangles on the processor, for drawings that
// cannot sort fragments per pixel: a stable sort by the sum of the corners'
// 1/W (farthest first), then, for up to 8192 triangles, pairwise decisions
// where two triangles overlap on the screen, and an order that follows them
// as far as they are consistent.

#include <algorithm>
#include <cmath>
#include <queue>
#include <vector>

#include "pmx1/pmx_scene.h"

namespace vesk {

namespace {

// Beyond this many triangles only the stable sort is done: the pairwise step
// grows with the square of the count.
constexpr uint32_t refine_limit = 8192;
// Nearer by less than this factor at the overlap point keeps the order.
constexpr double nearer_factor = 1.00001;
// Overlaps smaller than this many square pixels decide nothing.
constexpr double least_area = 0.25;

struct Point {
  double x, y;
};

// >= 0: P lies on the inner side of the directed edge p -> q.
double side(Point p, Point q, Point P) { return (P.y - p.y) * (q.x - p.x) - (P.x - p.x) * (q.y - p.y); }

// A convex polygon clipped by at most seven edges: each clip adds at most one
// corner to the three of a triangle. Rounding can make a nearly flat polygon
// turn more than once; corners beyond the room are left out.
struct Polygon {
  static constexpr int room = 32;
  Point p[room];
  int n = 0;
  void add(Point q) {
    if (n < room) p[n++] = q;
  }
};

// Sutherland-Hodgman against one edge; `out` gets the clipped polygon.
void clip(const Polygon& in, Point p, Point q, Polygon& out) {
  out.n = 0;
  for (int i = 0; i < in.n; ++i) {
    const Point S = in.p[i], E = in.p[i + 1 == in.n ? 0 : i + 1];
    const double dS = side(p, q, S), dE = side(p, q, E);
    if (dS >= 0) out.add(S);
    if ((dS >= 0) != (dE >= 0)) {
      const double f = dS / (dS - dE);
      out.add({S.x + (E.x - S.x) * f, S.y + (E.y - S.y) * f});
    }
  }
}

struct Facts {
  double min_x, min_y, max_x, max_y;  // screen box, clamped to the screen
  double least_w, most_w;
  double x0, y0, w0, dzdx, dzdy;  // 1/W plane
  double w_at(double x, double y) const { return w0 + (x - x0) * dzdx + (y - y0) * dzdy; }
};

Facts facts_of(const PmxTriangle& t) {
  const PmxVertex* c = t.corner;
  Facts f;
  f.min_x = std::max(0.0, double(std::min({c[0].x, c[1].x, c[2].x})));
  f.min_y = std::max(0.0, double(std::min({c[0].y, c[1].y, c[2].y})));
  f.max_x = std::min(640.0, double(std::max({c[0].x, c[1].x, c[2].x})));
  f.max_y = std::min(480.0, double(std::max({c[0].y, c[1].y, c[2].y})));
  f.least_w = std::min({c[0].inv_w, c[1].inv_w, c[2].inv_w});
  f.most_w = std::max({c[0].inv_w, c[1].inv_w, c[2].inv_w});
  const double x0 = c[0].x, y0 = c[0].y, w0 = c[0].inv_w;
  const double x1 = c[1].x, y1 = c[1].y, w1 = c[1].inv_w;
  const double x2 = c[2].x, y2 = c[2].y, w2 = c[2].inv_w;
  const double a = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  f.x0 = x0;
  f.y0 = y0;
  f.w0 = w0;
  f.dzdx = a != 0 ? ((w1 - w0) * (y2 - y0) - (w2 - w0) * (y1 - y0)) / a : 0;
  f.dzdy = a != 0 ? ((w2 - w0) * (x1 - x0) - (w1 - w0) * (x2 - x0)) / a : 0;
  return f;
}

}  // namespace

std::pair<double, double> overlap_triangles(const PmxTriangle& a, const PmxTriangle& b) {
  Point B[3];
  for (int i = 0; i < 3; ++i) B[i] = {b.corner[i].x, b.corner[i].y};
  // B's edges must turn the way the inside test expects.
  if ((B[2].y - B[0].y) * (B[1].x - B[0].x) - (B[2].x - B[0].x) * (B[1].y - B[0].y) < 0)
    std::swap(B[0], B[1]);
  Polygon poly, next;
  poly.n = 3;
  for (int i = 0; i < 3; ++i) poly.p[i] = {a.corner[i].x, a.corner[i].y};
  const Point edges[7][2] = {{B[0], B[1]},       {B[1], B[2]},           {B[2], B[0]},
                             {{0, 0}, {640, 0}}, {{640, 0}, {640, 480}}, {{640, 480}, {0, 480}},
                             {{0, 480}, {0, 0}}};
  for (const auto& e : edges) {
    clip(poly, e[0], e[1], next);
    std::swap(poly, next);
    if (poly.n == 0) return {-1, 0};
  }
  double twice_area = 0, sx = 0, sy = 0;
  for (int i = 0; i < poly.n; ++i) {
    const Point p = poly.p[i], q = poly.p[i + 1 == poly.n ? 0 : i + 1];
    twice_area += p.x * q.y - q.x * p.y;
    sx += p.x;
    sy += p.y;
  }
  if (std::fabs(twice_area) * 0.5 < least_area) return {-1, 0};
  return {sx / double(poly.n), sy / double(poly.n)};
}

void PmxSceneBuilder::sort_pass(uint32_t first) {
  if (first >= triangles.size()) return;
  PmxTriangle* pass = triangles.data() + first;
  const uint32_t n = uint32_t(triangles.size() - first);
  for (uint32_t i = 0; i < n; ++i) pass[i].sorted = 1;

  auto depth_sum = [](const PmxTriangle& t) {
    return t.corner[0].inv_w + t.corner[1].inv_w + t.corner[2].inv_w;
  };
  std::stable_sort(pass, pass + n,
                   [&](const PmxTriangle& l, const PmxTriangle& r) { return depth_sum(l) < depth_sum(r); });
  if (n < 2 || n > refine_limit) return;

  std::vector<Facts> facts(n);
  for (uint32_t i = 0; i < n; ++i) facts[i] = facts_of(pass[i]);
  std::vector<uint16_t> by_x(n);
  for (uint32_t i = 0; i < n; ++i) by_x[i] = uint16_t(i);
  std::stable_sort(by_x.begin(), by_x.end(),
                   [&](uint16_t l, uint16_t r) { return facts[l].min_x < facts[r].min_x; });

  // after[i]: the triangles that must come after i. Up to n^2 / 2 of them
  // at 8192 triangles, hence two bytes each.
  std::vector<std::vector<uint16_t>> after(n);
  std::vector<uint32_t> before_count(n, 0);
  auto order = [&](uint32_t earlier, uint32_t later) {
    after[earlier].push_back(uint16_t(later));
    ++before_count[later];
  };
  for (uint32_t jl = 0; jl < n; ++jl) {
    const uint32_t j = by_x[jl];
    for (uint32_t kl = jl + 1; kl < n && facts[by_x[kl]].min_x < facts[j].max_x; ++kl) {
      const uint32_t k = by_x[kl];
      const uint32_t ai = std::min(j, k), bi = std::max(j, k);
      const Facts& a = facts[ai];
      const Facts& b = facts[bi];
      if (std::max(a.min_x, b.min_x) >= std::min(a.max_x, b.max_x)) continue;
      if (std::max(a.min_y, b.min_y) >= std::min(a.max_y, b.max_y)) continue;
      if (a.most_w > b.least_w) {
        const auto [x, y] = overlap_triangles(pass[ai], pass[bi]);
        if (x < 0) continue;
        if (a.w_at(x, y) > b.w_at(x, y) * nearer_factor) {
          order(bi, ai);
        } else {
          order(ai, bi);
        }
      } else {
        order(ai, bi);
      }
    }
  }

  // Lowest-numbered ready triangle first; on a cycle, the lowest-numbered
  // one not yet placed.
  std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> ready;
  for (uint32_t i = 0; i < n; ++i) {
    if (before_count[i] == 0) ready.push(i);
  }
  std::vector<uint8_t> placed(n, 0);
  std::vector<PmxTriangle> out;
  out.reserve(n);
  uint32_t lowest_unplaced = 0;
  while (out.size() < n) {
    uint32_t t;
    if (!ready.empty()) {
      t = ready.top();
      ready.pop();
    } else {
      while (placed[lowest_unplaced]) ++lowest_unplaced;
      t = lowest_unplaced;
    }
    if (placed[t]) continue;
    placed[t] = 1;
    out.push_back(pass[t]);
    for (uint16_t later : after[t]) {
      if (--before_count[later] == 0) ready.push(later);
    }
  }
  std::copy(out.begin(), out.end(), pass);
}

}  // namespace vesk
