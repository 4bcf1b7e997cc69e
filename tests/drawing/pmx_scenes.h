#pragma once

// Neon 250 scenes for the tests of both drawings, and what the chip makes of
// them computed here on the CPU: builders of synthetic scenes, the colour
// arithmetic of shading, fog and blending, and the integer sort of listed
// fragments.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "drawing/pmx_scene.h"

namespace vesk::test {

struct Rgb8 {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb8&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb8& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// ARGB8888 as the chip's colour words hold it.
constexpr uint32_t argb(int a, int r, int g, int b) {
  return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// A rectangle of two triangles with one 1/W, colour and offset, u and v
// running from (u0, v0) at the top left to (u1, v1) at the bottom right;
// returns the draw over it with the codes of an opaque, depth-written,
// unfogged, untextured draw.
inline PmxDraw add_rect(PmxScene& scene, float x0, float y0, float x1, float y1, float inv_w, uint32_t color,
                        uint32_t offset = 0, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
  PmxDraw d{};
  d.first = uint32_t(scene.vertices.size());
  d.count = 6;
  d.depth_compare = 7;
  d.depth_write = 1;
  d.source_blend = 1;
  d.fog = 2;
  d.shading = 0;
  auto v = [&](float x, float y, float u, float vv) {
    scene.vertices.push_back(PmxVertex{x, y, inv_w, u, vv, color, offset});
  };
  v(x0, y0, u0, v0);
  v(x1, y0, u1, v0);
  v(x0, y1, u0, v1);
  v(x1, y0, u1, v0);
  v(x1, y1, u1, v1);
  v(x0, y1, u0, v1);
  return d;
}

inline std::shared_ptr<const PmxImage> make_image(uint32_t key, uint32_t width, uint32_t height,
                                                  std::vector<std::vector<uint8_t>> levels) {
  auto image = std::make_shared<PmxImage>();
  image->key = key;
  image->width = width;
  image->height = height;
  image->levels = std::move(levels);
  return image;
}

// A level of one RGBA colour.
inline std::vector<uint8_t> solid_level(unsigned texels, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::vector<uint8_t> level;
  for (unsigned i = 0; i < texels; ++i) level.insert(level.end(), {r, g, b, a});
  return level;
}

struct Colour {
  float r, g, b, a;
};

inline Colour unpack(uint32_t argb_word) {
  return {float(argb_word >> 16 & 255) / 255, float(argb_word >> 8 & 255) / 255, float(argb_word & 255) / 255,
          float(argb_word >> 24) / 255};
}

inline int to8(float v) { return int(std::floor(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f)); }
inline Rgb8 to_rgb8(Colour c) { return {to8(c.r), to8(c.g), to8(c.b)}; }

inline void expect_near(Rgb8 got, Rgb8 want, int tolerance, const std::string& what) {
  EXPECT_TRUE(std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
              std::abs(got.b - want.b) <= tolerance)
      << what << ": got " << got << ", want " << want;
}

// The chip's table fog of a 1/W: octaves of z from 1 to 256, 16 linear steps
// each, computed in double with the octave found by halving.
inline double table_fog_reference(double inv_w, double density, const uint8_t* table) {
  double z = std::clamp(inv_w * density, 1.0, 255.9999);
  int octave = 0;
  while (z >= std::ldexp(1.0, octave + 1)) ++octave;
  double step = z * 16 / std::ldexp(1.0, octave) - 16;
  int index = octave * 16 + int(step);
  double f = step - std::floor(step);
  return (table[2 * index] * (1 - f) + table[2 * index + 1] * f) / 255;
}

inline void fill_fog_table(PmxScene& scene) {
  for (int i = 0; i < 128; ++i) {
    scene.fog_table[2 * i] = uint8_t((i * 37 + 11) & 255);
    scene.fog_table[2 * i + 1] = uint8_t((i * 91 + 50) & 255);
  }
}

struct Layer {
  int x0, y0, x1, y1;  // chip pixels, right and bottom excluded
  float inv_w;
  uint8_t r, g, b, a;
  unsigned source, destination;
  bool listed = true;
};

// The chip's factors in 255ths; the destination alpha is always one.
inline int factor(unsigned code, int other, int alpha) {
  switch (code) {
    case 0:
      return 0;
    case 1:
      return 255;
    case 2:
      return other;
    case 3:
      return 255 - other;
    case 4:
      return alpha;
    case 5:
      return 255 - alpha;
    case 6:
      return 255;
    default:
      return 0;
  }
}

// One blend in whole numbers: (source x its factor + below x its factor) in
// 65025ths, rounded to 255ths (never a tie: 255 is odd).
inline int blend_channel(int source, int below, int alpha, unsigned s, unsigned d) {
  const int t = source * factor(s, below, alpha) + below * factor(d, source, alpha);
  return std::min(255, (2 * t + 255) / 510);
}

struct Fragment {
  float inv_w;
  size_t rank;
  const Layer* layer;
};

// A pixel's colour: runs of listed layers sorted (farther first, then by
// rank) and blended over what is below; unlisted layers replace it.
inline Rgb8 reference_pixel(const std::vector<Layer>& layers, Rgb8 clear, int x, int y) {
  int c[3] = {clear.r, clear.g, clear.b};
  std::vector<Fragment> run;
  auto flush = [&] {
    std::stable_sort(run.begin(), run.end(), [](const Fragment& a, const Fragment& b) {
      return a.inv_w < b.inv_w || (a.inv_w == b.inv_w && a.rank < b.rank);
    });
    for (const Fragment& f : run) {
      const Layer& l = *f.layer;
      const int src[3] = {l.r, l.g, l.b};
      int out[3];
      for (int k = 0; k < 3; ++k) out[k] = blend_channel(src[k], c[k], l.a, l.source, l.destination);
      std::copy(out, out + 3, c);
    }
    run.clear();
  };
  for (size_t i = 0; i < layers.size(); ++i) {
    const Layer& l = layers[i];
    if (!l.listed) flush();
    if (x < l.x0 || x >= l.x1 || y < l.y0 || y >= l.y1) continue;
    if (l.listed) {
      run.push_back({l.inv_w, i, &l});
    } else {
      c[0] = l.r, c[1] = l.g, c[2] = l.b;
    }
  }
  flush();
  return {c[0], c[1], c[2]};
}

// The scene of the layers: listed ones drawn with "greater or equal" and no
// depth writes, unlisted ones opaque, always passing, writing depth.
inline PmxScene scene_of(const std::vector<Layer>& layers) {
  PmxScene scene;
  scene.most_w = 1.0f;
  for (const Layer& l : layers) {
    PmxDraw d = add_rect(scene, float(l.x0), float(l.y0), float(l.x1), float(l.y1), l.inv_w,
                         argb(l.a, l.r, l.g, l.b));
    d.use_alpha = 1;
    if (l.listed) {
      d.list = 1;
      d.blend = 1;
      d.depth_compare = 6;
      d.depth_write = 0;
      d.source_blend = uint8_t(l.source);
      d.destination_blend = uint8_t(l.destination);
    }
    scene.draws.push_back(d);
  }
  return scene;
}

inline Layer background() { return {0, 0, 640, 480, 0.05f, 30, 60, 90, 255, 1, 0, false}; }

}  // namespace vesk::test
