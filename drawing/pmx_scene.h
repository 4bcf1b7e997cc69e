#pragma once

// A finished Neon 250 scene as plain data: the only thing the Gaelco board's
// graphics processor hands to the drawings. The drawings never look at video
// RAM or at the chip's registers; everything they need stands here.
//
// Screen space is the chip's 640 x 480 picture (x to the right, y downwards,
// in pixels). Depth is 1/W as the chip has it: larger is nearer. A colour
// word is the chip's ARGB8888, so in memory its bytes stand as B, G, R, A.
//
// Header only: the drawings read these records without linking the chip.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace vesk {

// One corner of a screen triangle, uploaded to the card as it stands.
struct PmxVertex {
  float x, y;       // screen position
  float inv_w;      // 1/W, at most PmxScene::most_w
  float u, v;       // 1.0 = the texture's width / height; meaningless untextured
  uint32_t color;   // base colour, ARGB8888
  uint32_t offset;  // offset colour, ARGB8888; its alpha is the vertex fog
};
static_assert(sizeof(PmxVertex) == 28);
static_assert(offsetof(PmxVertex, inv_w) == 8);
static_assert(offsetof(PmxVertex, u) == 12);
static_assert(offsetof(PmxVertex, color) == 20);
static_assert(offsetof(PmxVertex, offset) == 24);

// One draw call over whole triangles of PmxScene::vertices. Every one-byte
// flag is 0 or 1.
struct PmxDraw {
  uint32_t first;         // first vertex, a multiple of 3; first / 3 is its rank
  uint32_t count;         // vertices, a multiple of 3, drawn as separate triangles
  uint32_t image;         // PmxImage::key, 0 untextured
  float lod_bias;         // added to the card's mip level; 0 when not mipmapped
  uint8_t depth_compare;  // never, less, equal, less-equal, greater, not equal, greater-equal, always
  uint8_t
      source_blend;  // zero, one, dst colour, 1-dst colour, src alpha, 1-src alpha, dst alpha, 1-dst alpha
  uint8_t destination_blend;  // zero, one, src colour, 1-src colour, then as the source codes
  uint8_t shading;            // 0 texel, 1 modulate rgb, 2 decal by texel alpha, 3 modulate all
  uint8_t fog;                // 0 table by 1/W, 1 vertex fog, 2 none, 3 fog colour with table alpha
  uint8_t wrap_u, wrap_v;     // 0 repeat, 1 mirrored repeat, 2 clamp to the edge
  uint8_t blend;              // 1: blended with the two codes (translucent list)
  uint8_t depth_write;        // 1: depth is written
  uint8_t use_alpha;          // 0: the vertex alpha is taken as 1.0
  uint8_t ignore_texture_alpha;
  uint8_t offset;     // 1: the offset colour's rgb is added, clamped
  uint8_t filter;     // 0 nearest, 1 bilinear
  uint8_t mipmapped;  // 1: sampled through the mip levels (nearest level)
  uint8_t native;     // 1: the native-2D variant (whole chip pixels)
  uint8_t list;       // 1: fragments go to the card's per-pixel lists
};
static_assert(sizeof(PmxDraw) == 32);
static_assert(offsetof(PmxDraw, lod_bias) == 12);
static_assert(offsetof(PmxDraw, depth_compare) == 16);
static_assert(offsetof(PmxDraw, fog) == 20);
static_assert(offsetof(PmxDraw, blend) == 23);
static_assert(offsetof(PmxDraw, filter) == 28);
static_assert(offsetof(PmxDraw, list) == 31);

// One texture of the chip as RGBA8, level 0 first; level i is
// max(1, width >> i) x max(1, height >> i) texels, row 0 (v = 0) first. A
// mipmapped image (always square) has every level down to 1 x 1.
struct PmxImage {
  uint32_t key = 0;  // how draws and drops name it; never 0, never reused
  uint32_t width = 0, height = 0;
  std::vector<std::vector<uint8_t>> levels;
};

// Moved, never copied, from the board to the front end and on to the drawing.
struct PmxScene {
  std::vector<PmxVertex> vertices;  // three per triangle, in drawing order
  std::vector<PmxDraw> draws;       // in drawing order
  float most_w = 1.0f;              // largest 1/W of the vertices, at least 1.0
  bool fresh = false;               // finished and not yet handed over
  uint8_t fog_table[256] = {};      // 128 steps: fog at the start, at the end (0-255)
  float fog_density = 0.0f;
  uint32_t fog_color = 0;         // 0x00RRGGBB
  uint32_t fog_vertex_color = 0;  // 0x00RRGGBB
  // Made or dropped since the last hand-over (they collect over every scene
  // built in between, so none is lost). A key may stand in both when an image
  // was made and replaced before the hand-over.
  std::vector<std::shared_ptr<const PmxImage>> images;
  std::vector<uint32_t> dropped_images;

  PmxScene() = default;
  PmxScene(const PmxScene&) = delete;
  PmxScene& operator=(const PmxScene&) = delete;
  PmxScene(PmxScene&& other) noexcept { *this = std::move(other); }
  // The source keeps its fog state but gives up all four sequences.
  PmxScene& operator=(PmxScene&& other) noexcept {
    if (this == &other) return *this;
    vertices = std::exchange(other.vertices, {});
    draws = std::exchange(other.draws, {});
    most_w = other.most_w;
    fresh = other.fresh;
    std::copy(std::begin(other.fog_table), std::end(other.fog_table), fog_table);
    fog_density = other.fog_density;
    fog_color = other.fog_color;
    fog_vertex_color = other.fog_vertex_color;
    images = std::exchange(other.images, {});
    dropped_images = std::exchange(other.dropped_images, {});
    return *this;
  }
};

}  // namespace vesk
