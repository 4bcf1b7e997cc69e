#pragma once

// CPU references of the picture arithmetic both drawings must match: random
// pictures, the first differing texel, the board's integer blender and the
// compose shader. Pictures are RGBA8 in the order the drawing stores them
// (row 0 is the picture's bottom row on either card).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "drawing/drawing_types.h"

namespace vesk::test {

using Texels = std::vector<uint8_t>;

inline Texels random_texels(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  Texels t(count * 4);
  for (uint8_t& b : t) b = uint8_t(rng());
  return t;
}

// The first texel where two pictures differ by more than `tolerance` in a
// channel, as a message; empty when none does.
inline std::string first_difference(const Texels& got, const Texels& want, unsigned width,
                                    int tolerance = 0) {
  if (got.size() != want.size()) return "sizes differ";
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::abs(int(got[i]) - int(want[i])) > tolerance) {
      size_t texel = i / 4;
      return "texel (" + std::to_string(texel % width) + ", " + std::to_string(texel / width) + ") channel " +
             std::to_string(i % 4) + ": got " + std::to_string(got[i]) + ", want " + std::to_string(want[i]);
    }
  }
  return {};
}

// The board's blender: the kept buffer weighs rate + (rate >> 7) 256ths, the
// drawn one the rest, each product truncated before the sum.
inline Texels blend_reference(const Texels& drawn, const Texels& kept, unsigned rate) {
  const unsigned k = rate + (rate >> 7);
  Texels out(drawn.size());
  for (size_t i = 0; i < drawn.size(); ++i)
    out[i] = uint8_t((kept[i] * k >> 8) + (drawn[i] * (256 - k) >> 8));
  return out;
}

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

inline Rgba mix(Rgba x, Rgba y, float t) {
  return {x.r * (1 - t) + y.r * t, x.g * (1 - t) + y.g * t, x.b * (1 - t) + y.b * t, x.a * (1 - t) + y.a * t};
}
inline float mix(float x, float y, float t) { return x * (1 - t) + y * t; }

inline Rgba from_rgba8(const uint8_t* p) {
  return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}
inline Rgba from_1555(uint16_t v) {
  return {(v & 31) / 31.0f, (v >> 5 & 31) / 31.0f, (v >> 10 & 31) / 31.0f, float(v >> 15)};
}
inline Rgba from_4444(uint16_t v) {
  return {(v & 15) / 15.0f, (v >> 4 & 15) / 15.0f, (v >> 8 & 15) / 15.0f, (v >> 12 & 15) / 15.0f};
}
inline Rgba from_lum_alpha(uint16_t v) {
  float l = (v & 255) / 255.0f;
  return {l, l, l, (v >> 8) / 255.0f};
}
inline Rgba from_2101010(uint32_t v) {
  return {(v & 1023) / 1023.0f, (v >> 10 & 1023) / 1023.0f, (v >> 20 & 1023) / 1023.0f, (v >> 30) / 3.0f};
}

inline uint8_t to_unorm8(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// The inputs of a compose at scale 1: the list picture and the two layers
// (640 texels a row, top row first, as the board gives them).
struct ComposeInputs {
  Texels list;
  std::vector<uint16_t> layer1;  // 1-5-5-5
  std::vector<uint32_t> layer2;  // 2-10-10-10
};

inline ComposeInputs make_compose_inputs() {
  ComposeInputs in;
  in.list = random_texels(640 * 480, 50);
  // Half the 3D picture opaque, so that the 3D key both covers and lets through.
  for (size_t i = 0; i < 640 * 480; i += 2) in.list[i * 4 + 3] = 255;
  std::mt19937 rng(51);
  in.layer1.resize(640 * 480);
  in.layer2.resize(640 * 480);
  for (auto& t : in.layer1) t = uint16_t(rng());
  for (auto& t : in.layer2) t = uint32_t(rng());
  return in;
}

// A compose that shows the list picture alone.
inline Compose plain_list() {
  Compose c;
  c.mult_f = c.mult_b = 1;
  return c;
}

// compose.frag on the CPU for the final pixel (x, y), y from the bottom.
inline Rgba compose_reference(const Compose& v, const ComposeInputs& in, const bool present[2], unsigned x,
                              unsigned y) {
  const Rgba none{0, 0, 0, 1};  // what an absent layer samples as
  auto layer = [&](unsigned which, unsigned row) -> Rgba {
    if (which == 1) return present[0] ? from_1555(in.layer1[row * 640 + x]) : none;
    return present[1] ? from_2101010(in.layer2[row * 640 + x]) : none;
  };
  auto source = [&](uint8_t which, bool inverted) -> Rgba {
    const unsigned row = inverted ? 479 - y : y;
    if (which == 0) return from_rgba8(&in.list[(row * 640 + x) * 4]);
    return layer(which == 1 ? 1 : 2, row);
  };
  auto times = [](Rgba c, float m) { return Rgba{c.r * m, c.g * m, c.b * m, c.a * m}; };
  Rgba F = times(source(v.front, v.invert_f), v.mult_f);
  Rgba B = times(source(v.back, v.invert_b), v.mult_b);
  Rgba L1 = v.layer1 ? layer(1, 479 - y) : none;
  Rgba L2 = v.layer2 ? layer(2, 479 - y) : none;
  const float on1 = v.mult_1 > 0 ? 1 : 0, on2 = v.mult_2 > 0 ? 1 : 0;
  const float cover1 = v.keyed_1 ? (L1.a >= 0.1f ? 1 : 0) : 1;
  const float cover2 = v.keyed_2 ? (L2.a >= 0.1f ? 1 : 0) : 1;
  if (v.invert_f) F.a = 0;
  if (v.invert_b) B.a = 0;
  Rgba C = mix(F, B, v.factor);
  C.r += C.a * v.clear[0];
  C.g += C.a * v.clear[1];
  C.b += C.a * v.clear[2];
  C.a *= 1 - v.clear[3];
  const float cover3d = v.keyed_3d ? (C.a >= 0.999f ? 0 : 1) : 1;
  const float above1 = v.above_1 ? 1 : 0, above2 = v.above_2 ? 1 : 0;
  auto layer_mix = [](Rgba c, Rgba l, float m, float t) {
    return Rgba{mix(c.r, l.r * m, t), mix(c.g, l.g * m, t), mix(c.b, l.b * m, t), c.a};
  };
  Rgba below = C;
  below = layer_mix(below, L2, v.mult_2, cover2 * on2 * (1 - above2));
  below = layer_mix(below, L1, v.mult_1, cover1 * on1 * (1 - above1));
  C = Rgba{mix(below.r, C.r, cover3d), mix(below.g, C.g, cover3d), mix(below.b, C.b, cover3d), C.a};
  C = layer_mix(C, L2, v.mult_2, cover2 * on2 * above2);
  C = layer_mix(C, L1, v.mult_1, cover1 * on1 * above1);
  return C;
}

// The compose cases both drawings are checked on.
struct ComposeCase {
  const char* what;
  Compose values;
  bool present[2];
};

inline std::vector<ComposeCase> compose_cases() {
  std::vector<ComposeCase> cases;
  auto add = [&](const char* what, auto change, bool p1 = true, bool p2 = true) {
    ComposeCase c{what, plain_list(), {p1, p2}};
    change(c.values);
    cases.push_back(c);
  };
  add("the list picture alone", [](Compose&) {});
  add("front and back halved, back read inverted", [](Compose& c) {
    c.invert_b = 1;
    c.factor = 0.5f;
    c.mult_b = 0.5f;
  });
  add("both layers below the keyed 3D", [](Compose& c) {
    c.layer1 = c.layer2 = 1;
    c.mult_1 = c.mult_2 = 1;
    c.keyed_1 = c.keyed_2 = c.keyed_3d = 1;
  });
  add("both layers above the 3D, keyed", [](Compose& c) {
    c.layer1 = c.layer2 = 1;
    c.mult_1 = c.mult_2 = 1;
    c.keyed_1 = c.keyed_2 = 1;
    c.above_1 = c.above_2 = 1;
  });
  add("layer 2 above unkeyed, layer 1 below at half", [](Compose& c) {
    c.layer1 = c.layer2 = 1;
    c.mult_1 = 0.5f;
    c.mult_2 = 1;
    c.keyed_1 = c.keyed_3d = 1;
    c.above_2 = 1;
  });
  add("an opaque clear colour where the 3D lets through", [](Compose& c) {
    c.clear[0] = 0.2f;
    c.clear[1] = 0.4f;
    c.clear[2] = 0.6f;
    c.clear[3] = 1;
    c.layer2 = 1;
    c.mult_2 = 1;
    c.keyed_2 = c.keyed_3d = 1;
  });
  add("layer 1 as the front source inverted, layer 2 as the back", [](Compose& c) {
    c.front = 1;
    c.invert_f = 1;
    c.back = 2;
    c.factor = 0.5f;
  });
  add(
      "layer 1 named but not present, also as the front",
      [](Compose& c) {
        c.front = 1;
        c.layer1 = 1;
        c.mult_1 = 1;
        c.keyed_1 = 1;
        c.above_1 = 1;
      },
      false, true);
  add("layer 1 shown with a zero multiplier", [](Compose& c) {
    c.layer1 = 1;
    c.mult_1 = 0;
    c.above_1 = 1;
  });
  return cases;
}

// What compose_reference gives for a whole 640 x 480 final picture.
inline Texels compose_picture(const ComposeCase& c, const ComposeInputs& in) {
  Texels want(640 * 480 * 4);
  for (unsigned y = 0; y < 480; ++y) {
    for (unsigned x = 0; x < 640; ++x) {
      Rgba p = compose_reference(c.values, in, c.present, x, y);
      uint8_t* w = &want[(y * 640 + x) * 4];
      w[0] = to_unorm8(p.r), w[1] = to_unorm8(p.g), w[2] = to_unorm8(p.b), w[3] = to_unorm8(p.a);
    }
  }
  return want;
}

}  // namespace vesk::test
