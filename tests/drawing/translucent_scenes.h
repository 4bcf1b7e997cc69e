#pragma once

// Translucent fixtures both drawings draw: an opaque background quad, then
// translucent quads collected in one viewport, with the picture worked out on
// the processor (each pixel's fragments in front of the background, farthest
// first, at one depth in drawing order, blended as the sort pass blends).

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "tests/drawing/scene_fixture.h"

namespace vesk::test {

// One translucent quad of a fixture.
struct Layer {
  float x0, y0, x1, y1;
  float depth;
  uint8_t colour[4];
  uint32_t mode;
  float bias = 0;  // the mesh's depth bias, used when the scene switches it on
};

// An opaque background quad at depth 400 over part of the picture, then the
// translucent quads, each its own mesh, collected in one viewport.
struct TranslucentScene {
  SceneList s;
  GpuMesh background;
  std::vector<GpuMesh> meshes;  // kept alive: peeling replays them from blend_translucent
  std::vector<Layer> layers;
  bool depth_bias = false;  // for the translucent polygon type

  explicit TranslucentScene(std::vector<Layer> l, bool bias = false) : layers(std::move(l)), depth_bias(bias) {
    background = s.quad(
        20, 20, 120, 90, [](GpuVertex& v, int) { v.diffuse[0] = 40, v.diffuse[1] = 90, v.diffuse[2] = 160; },
        400);
    for (const Layer& layer : layers) {
      meshes.push_back(s.quad(
          layer.x0, layer.y0, layer.x1, layer.y1,
          [&](GpuVertex& v, int) { std::copy(layer.colour, layer.colour + 4, v.diffuse); }, layer.depth));
      meshes.back().depth_bias = layer.bias;
    }
  }
};

inline MeshSetup translucent_setup(uint32_t mode) {
  MeshSetup setup = plain_setup();
  setup.variant.collect = true;
  setup.blend_mode = mode;
  setup.blend_index = uint8_t(2 + mode);
  return setup;
}

// The sort pass's blend of one fragment, held as 0-255.
inline void blend(float colour[4], const float src[4], uint32_t mode) {
  const float through = colour[3] * (1.0f - src[3]);
  float out[4];
  if (mode == 1) {
    for (int c = 0; c < 3; ++c) out[c] = src[c] * colour[c];
    out[3] = 0;
  } else if (mode == 2) {
    for (int c = 0; c < 3; ++c) out[c] = src[c] * 255.0f + colour[c];
    out[3] = through;
  } else {
    for (int c = 0; c < 3; ++c) out[c] = src[c] * 255.0f + colour[c] * (1.0f - src[3]);
    out[3] = through;
  }
  for (int c = 0; c < 4; ++c) colour[c] = std::floor(std::clamp(out[c], 0.0f, 255.0f) + 0.5f);
}

struct Node {
  float color[4];
  float depth;
  uint32_t next, order, mode;
};
static_assert(sizeof(Node) == 32);

// Where a layer's fragments meet the background's depth test: its depth
// scaled by 1 - (bias AND 0x3FF) x the float 0x38B33333.
inline float tested_depth(const TranslucentScene& t, const Layer& l) {
  if (!t.depth_bias) return l.depth;
  return l.depth * (1.0f - float(int32_t(l.bias) & 0x3FF) * std::bit_cast<float>(0x38B33333u));
}

// Where a layer sorts among the translucent fragments: its depth scaled by
// 1 - bias x 2^-16, the bias signed and whole.
inline float sort_depth(const TranslucentScene& t, const Layer& l) {
  if (!t.depth_bias) return l.depth;
  return l.depth * (1.0f - float(int32_t(l.bias)) / 65536.0f);
}

// The fixture's picture from the layers alone: the fragments of each pixel
// in front of the background, farthest first, at one depth in drawing order.
inline Texels scene_reference(const TranslucentScene& t) {
  Texels out(640 * 480 * 4);
  for (unsigned y = 0; y < 480; ++y) {
    for (unsigned x = 0; x < 640; ++x) {
      const bool solid = x >= 20 && x < 120 && y >= 20 && y < 90;
      float colour[4] = {solid ? 40.0f : 0, solid ? 90.0f : 0, solid ? 160.0f : 0, solid ? 0.0f : 255};
      std::vector<size_t> here;
      for (size_t i = 0; i < t.layers.size(); ++i) {
        const Layer& l = t.layers[i];
        if (x >= l.x0 && x < l.x1 && y >= l.y0 && y < l.y1 && !(solid && tested_depth(t, l) > 400))
          here.push_back(i);
      }
      std::stable_sort(here.begin(), here.end(), [&](size_t a, size_t b) {
        return sort_depth(t, t.layers[a]) > sort_depth(t, t.layers[b]);
      });
      for (size_t i : here) {
        const uint8_t* c = t.layers[i].colour;
        const float src[4] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
        blend(colour, src, t.layers[i].mode);
      }
      for (int c = 0; c < 4; ++c) out[(y * 640 + x) * 4 + c] = uint8_t(colour[c]);
    }
  }
  return out;
}

// Overlapping layers with every mode, two at one depth, one partly behind
// the background, and a corner where ten layers meet (more than the sort
// holds at a time).
inline std::vector<Layer> mixed_layers() {
  std::vector<Layer> l = {
      {10, 10, 200, 150, 300, {200, 30, 30, 100}, 0},
      {60, 40, 260, 120, 250, {30, 200, 60, 160}, 0},
      {80, 60, 180, 200, 250, {20, 40, 220, 90}, 0},  // same depth as the one before: drawn after it
      {100, 50, 300, 100, 200, {128, 128, 255, 255}, 1},
      {30, 30, 140, 80, 500, {250, 250, 0, 200}, 3},  // behind the background where they meet
      {150, 0, 220, 180, 350, {60, 60, 60, 30}, 2},
  };
  for (int i = 0; i < 10; ++i) {
    l.push_back({400,
                 300,
                 440,
                 340,
                 300.0f - i * 7 * (i % 2 ? 1 : -1),
                 {uint8_t(20 * i), 90, uint8_t(200 - 15 * i), uint8_t(60 + 15 * i)},
                 uint32_t(i % 4)});
  }
  return l;
}

// Layers whose depth bias reorders them (the polygon type's bias on): at
// (150, 150) a layer at 301 with bias 300 sorts at 299.62, between one at
// 300 and one at 299.5; at (250, 150) one at 300 with bias -300 sorts at
// 301.37, behind one at 301; over the background (at 400) a layer at 420
// with bias 1023 is tested at 383.3 and shows, one with bias 40 at 418.6
// and stays hidden.
inline std::vector<Layer> biased_layers() {
  return {
      {150, 150, 200, 200, 300, {200, 40, 40, 128}, 0},
      {150, 150, 200, 200, 301, {40, 200, 40, 128}, 0, 300},
      {150, 150, 200, 200, 299.5f, {40, 40, 200, 128}, 0},
      {250, 150, 300, 200, 300, {220, 120, 20, 160}, 0, -300},
      {250, 150, 300, 200, 301, {20, 120, 220, 96}, 0},
      {30, 30, 60, 60, 420, {250, 250, 0, 200}, 0, 1023},
      {70, 30, 100, 60, 420, {0, 250, 250, 200}, 0, 40},
  };
}

inline uint32_t area(const Layer& l) { return uint32_t((l.x1 - l.x0) * (l.y1 - l.y0)); }

// Draws the fixture: the background, then the layers collected in viewport 0
// of `slot`; `between` runs after the collection, before the blend.
template <typename F>
void draw_translucent(Drawing& d, TranslucentScene& t, unsigned slot, F&& between) {
  d.begin_scene(t.s.list, SceneTrace{});
  d.begin_viewport();
  d.begin_polytype(PolytypeSetup{1, 0, -1.0f});
  d.draw_mesh(t.background, plain_setup());
  d.end_polytype();
  d.begin_polytype(PolytypeSetup{0, uint8_t(t.depth_bias), -1.0f});
  d.begin_translucent();
  d.begin_collecting(0, slot);
  for (size_t i = 0; i < t.meshes.size(); ++i) d.draw_mesh(t.meshes[i], translucent_setup(t.layers[i].mode));
  d.end_collecting();
  between();
  d.blend_translucent(true);
  d.end_polytype();
  d.end_scene();
}

// In a two-family viewport the flagged family keeps its own depth, which
// the translucent fragments cannot test against the main depth: they test
// its eye depth instead. An opaque red flagged quad at 300 over x 100-150,
// y 100-150; a half-alpha green quad behind it (350) on its left half is
// dropped, one in front (250) on its right half is added over it. Drawn
// whole (begin_scene to end_scene).
inline void draw_families_eye_depth_scene(Drawing& d) {
  SceneList s;
  GpuMesh flagged = s.quad(
      100, 100, 150, 150, [](GpuVertex& v, int) { v.diffuse[1] = v.diffuse[2] = 0; }, 300);
  flagged.depth_bias = -1;  // bit 10: the flagged family
  auto green = [](GpuVertex& v, int) {
    v.diffuse[0] = v.diffuse[2] = 0;
    v.diffuse[1] = 100;
    v.diffuse[3] = 128;
  };
  GpuMesh behind = s.quad(100, 100, 125, 150, green, 350);
  GpuMesh in_front = s.quad(125, 100, 150, 150, green, 250);
  MeshSetup opaque = plain_setup();
  opaque.variant.families = true;
  d.begin_scene(s.list, SceneTrace{});
  d.begin_viewport();
  d.begin_families();
  d.begin_polytype(PolytypeSetup{1, 0, -1.0f});
  d.draw_mesh(flagged, opaque);
  d.end_polytype();
  d.begin_polytype(PolytypeSetup{0, 0, -1.0f});
  d.begin_translucent();
  d.begin_collecting(0, 0);
  d.draw_mesh(behind, translucent_setup(2));
  d.draw_mesh(in_front, translucent_setup(2));
  d.end_collecting();
  d.blend_translucent(true);
  d.end_polytype();
  d.end_scene();
}

// What the scene above leaves in its 640-wide picture.
inline void expect_families_eye_depth_picture(const Texels& got) {
  EXPECT_EQ(texel(got, 640, 110, 120)[0], 255);
  EXPECT_EQ(texel(got, 640, 110, 120)[1], 0) << "behind the flagged family: dropped";
  EXPECT_EQ(texel(got, 640, 140, 120)[0], 255);
  EXPECT_NEAR(texel(got, 640, 140, 120)[1], 100, 1) << "in front of it: added";
}

}  // namespace vesk::test
