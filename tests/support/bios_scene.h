#pragma once

// The scene that the test BOOTROM (tests/hikaru/bios/bios.S) draws every
// frame once its boot work is done, worked out on the processor from the
// same numbers: where its shapes' corners project on the 640 x 480 screen
// and what colour each pixel should then have. Picture tests compare what a
// drawing or a frontend shows with it.

#include <algorithm>
#include <cmath>
#include <optional>

namespace vesk::test::bios_scene {

// The viewport: a 640 x 480 screen, eye axis at (320, 240), focal length 320;
// every shape lies at eye depth 2.
struct Rgb {
  int r, g, b;
};

struct Point {
  double x, y;
};
inline Point project(double x, double y, double z) { return {320 + 320 * x / -z, 240 - 320 * y / -z}; }

constexpr Rgb kClear{0x20, 0x30, 0x40};
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255},
    kYellow{255, 255, 0};

struct Box {
  Point a, b;  // top left, bottom right on the screen
};
inline const Box kRedQuad{project(-1.5, 0.75, -2), project(-0.5, -0.75, -2)};
inline const Box kTexturedQuad{project(0.5, 0.75, -2), project(1.5, -0.75, -2)};
inline const Point kTriangle[3] = {project(0, 0.5, -2), project(-0.25, -0.5, -2), project(0.25, -0.5, -2)};

// Signed distance of p from the line a->b, in pixels.
inline double side(Point a, Point b, Point p) {
  return ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / std::hypot(b.x - a.x, b.y - a.y);
}

enum class Where { outside, inside, edge };

inline Where in_box(const Box& box, Point p, double margin) {
  const double d = std::min({p.x - box.a.x, box.b.x - p.x, p.y - box.a.y, box.b.y - p.y});
  return d > margin ? Where::inside : d < -margin ? Where::outside : Where::edge;
}

inline Where in_triangle(Point p, double margin) {
  // The corners go clockwise on the screen (y down): every inner distance
  // has the same sign.
  double d = 1e9;
  for (int i = 0; i < 3; ++i) d = std::min(d, -side(kTriangle[i], kTriangle[(i + 1) % 3], p));
  if (d < 0) {
    d = 1e9;
    for (int i = 0; i < 3; ++i) d = std::min(d, side(kTriangle[i], kTriangle[(i + 1) % 3], p));
  }
  return d > margin ? Where::inside : d < -margin ? Where::outside : Where::edge;
}

// The colour at p (in pixels of the 640 x 480 screen; a pixel's centre is at
// its column and row plus a half), or nothing within `margin` pixels of an
// edge, where a sample may fall either way.
inline std::optional<Rgb> expected(Point p, double margin = 1.0) {
  Where w = in_box(kRedQuad, p, margin);
  if (w == Where::edge) return std::nullopt;
  if (w == Where::inside) return kRed;
  w = in_triangle(p, margin);
  if (w == Where::edge) return std::nullopt;
  if (w == Where::inside) return kGreen;
  w = in_box(kTexturedQuad, p, margin);
  if (w == Where::edge) return std::nullopt;
  if (w == Where::inside) {
    // 16 x 16 texels over the quad; the quadrants meet at its middle.
    const double u = (p.x - kTexturedQuad.a.x) / (kTexturedQuad.b.x - kTexturedQuad.a.x) * 16;
    const double v = (p.y - kTexturedQuad.a.y) / (kTexturedQuad.b.y - kTexturedQuad.a.y) * 16;
    const double pixel = 16 / (kTexturedQuad.b.x - kTexturedQuad.a.x);
    if (std::fabs(u - 8) < pixel * margin || std::fabs(v - 8) < pixel * margin) return std::nullopt;
    if (v < 8) return u < 8 ? kGreen : kBlue;
    return u < 8 ? kWhite : kYellow;
  }
  return kClear;
}

}  // namespace vesk::test::bios_scene
