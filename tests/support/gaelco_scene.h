#pragma once

// The scene the homebrew Gaelco program built with SCENE
// (tests/gaelco/programs) lays out for the pmx1, worked out on the
// processor from its vertices: the colour a picture of it has at a point.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace vesk::test {

// Its vertices (screen x and y from the top left, colour 0xAARRGGBB) as the
// program's data holds them. Both shapes are flat shaded: a triangle takes its third
// corner's colour.
struct SceneCorner {
  double x, y;
  uint32_t color;
};
constexpr SceneCorner kGaelcoBackground[4] = {
    {0, 0, 0xFFFF00FF}, {640, 0, 0xFF00FFFF}, {0, 480, 0xFF3060A0}, {640, 480, 0xFF3060A0}};
constexpr SceneCorner kGaelcoTriangle[3] = {
    {100.25, 60.25, 0xFFFF0000}, {520.25, 140.25, 0xFF00FF00}, {260.25, 420.25, 0xFFE0C020}};
// The triangle's flat colour and the background's (0xRRGGBB): third corners.
constexpr uint32_t gaelco_scene_inside = kGaelcoTriangle[2].color & 0xFFFFFF,
                   gaelco_scene_outside = kGaelcoBackground[3].color & 0xFFFFFF;

// The least distance of the point inside the triangle to its edges
// (negative outside), whichever way round its corners go.
inline double inside_by_edges(const SceneCorner& a, const SceneCorner& b, const SceneCorner& c, double x,
                              double y) {
  const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  const SceneCorner* corner[3] = {&a, &b, &c};
  double least = 1e9;
  for (int e = 0; e < 3; ++e) {
    const SceneCorner& p = *corner[e];
    const SceneCorner& q = *corner[(e + 1) % 3];
    const double length = std::hypot(q.x - p.x, q.y - p.y);
    double d = ((q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x)) / length;
    if (area < 0) d = -d;
    least = std::min(least, d);
  }
  return least;
}

// The colour (0xRRGGBB) of the last shape drawn that covers a point.
inline uint32_t gaelco_scene_color(double x, double y) {
  uint32_t color = 0;  // the cleared picture
  auto shape = [&](const SceneCorner& a, const SceneCorner& b, const SceneCorner& c) {
    if (inside_by_edges(a, b, c, x, y) >= 0) color = c.color & 0xFFFFFF;
  };
  shape(kGaelcoBackground[0], kGaelcoBackground[1], kGaelcoBackground[2]);
  shape(kGaelcoBackground[1], kGaelcoBackground[2], kGaelcoBackground[3]);
  shape(kGaelcoTriangle[0], kGaelcoTriangle[1], kGaelcoTriangle[2]);
  return color;
}

// The colour at (cx, cy) of the 640 x 480 screen when every point within
// `margin` of it has the same one (else nothing: too near an edge to say).
inline std::optional<uint32_t> gaelco_scene_at(double cx, double cy, double margin) {
  const uint32_t color = gaelco_scene_color(cx, cy);
  for (double dx : {-margin, margin})
    for (double dy : {-margin, margin})
      if (gaelco_scene_color(cx + dx, cy + dy) != color) return std::nullopt;
  return color;
}

}  // namespace vesk::test
