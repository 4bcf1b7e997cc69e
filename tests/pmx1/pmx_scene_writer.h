#pragma once

// Writes what the pmx1's TA and thread program leave in video RAM for a
// render (region array, object lists, strip parameters and vertices,
// textures) from plain descriptions, and runs the scene builder on it.

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "common/byte_order.h"
#include "pmx1/pmx_scene.h"

namespace vesk::test {

// A region array of 65,536 tiles from `at`, the most the walk reads, none
// marked last, each naming the same opaque and translucent lists; the
// modifier-volume lists are empty. Consecutive tiles differ in position, so
// every tile is in pass 0. `put` (address, word) writes video RAM.
template <class Put>
void put_every_tile(Put&& put, uint32_t at, uint32_t opaque, uint32_t translucent) {
  for (uint32_t i = 0; i < 65536; ++i, at += 20) {
    put(at, (i & 0x1FFF) << 2);
    put(at + 4, opaque);
    put(at + 8, 0x80000000);
    put(at + 12, translucent);
    put(at + 16, 0x80000000);
  }
}

struct Corner {
  float x, y, w;
  float u = 0, v = 0;
  uint32_t color = 0xFF808080, offset = 0;
};

// A strip written into the parameter buffer: its word index and the fields
// an object-list entry repeats.
struct StripRef {
  uint32_t index;
  uint32_t skip;
  bool shadow;
};

// Polygon word bits.
inline constexpr uint32_t poly_no_depth_write = 1u << 26, poly_textured = 1u << 25, poly_offset = 1u << 24,
                          poly_gouraud = 1u << 23, poly_uv16 = 1u << 22;

struct SceneRig {
  static constexpr uint32_t vram_bytes = 4u << 20;
  static constexpr uint32_t region_base = 0x10000;
  static constexpr uint32_t list_area = 0x40000;
  static constexpr uint32_t param_base = 0x200000;  // 1 MB aligned, as the chip takes it

  std::vector<unsigned char> vram = std::vector<unsigned char>(vram_bytes);
  Pmx1Registers regs{};
  PmxSceneBuilder builder{vram};
  uint32_t regions = 0;            // entries written
  uint32_t next_list = list_area;  // next free list block
  uint32_t next_strip = 0x100;     // next free parameter word index

  SceneRig() {
    builder.registers = &regs;
    set_reg(0x020, param_base);
    set_reg(0x02C, region_base);
  }

  void set_reg(uint32_t byte_index, uint32_t value) { regs.reg3d[byte_index >> 2] = value; }
  void put(uint32_t address, uint32_t value) { store_le32(vram.data() + address, value); }
  void put_float(uint32_t address, float value) { put(address, std::bit_cast<uint32_t>(value)); }

  // A strip at parameter word `index` (next free when ~0): the three words,
  // two shadow words when `shadow`, then the vertices in the form the
  // polygon word asks for, each padded to `extra` more words.
  StripRef strip(uint32_t polygon, uint32_t shading, uint32_t texture, std::initializer_list<Corner> corners,
                 bool shadow = false, uint32_t extra = 0, uint32_t index = ~0u) {
    if (index == ~0u) index = next_strip;
    uint32_t a = param_base + 4 * index;
    put(a, polygon);
    put(a + 4, shading);
    put(a + 8, texture);
    a += 12;
    if (shadow) {
      put(a, 0xDEADBEEF);
      put(a + 4, 0xDEADBEEF);
      a += 8;
    }
    const bool textured = polygon & poly_textured;
    const uint32_t words =
        3 + (textured ? ((polygon & poly_uv16) ? 1 : 2) : 0) + 1 + ((polygon & poly_offset) ? 1 : 0) + extra;
    for (const Corner& c : corners) {
      uint32_t v = a;
      put_float(v, c.x);
      put_float(v + 4, c.y);
      put_float(v + 8, c.w);
      v += 12;
      if (textured && (polygon & poly_uv16)) {
        put(v, (std::bit_cast<uint32_t>(c.u) & 0xFFFF0000) | std::bit_cast<uint32_t>(c.v) >> 16);
        v += 4;
      } else if (textured) {
        put_float(v, c.u);
        put_float(v + 4, c.v);
        v += 8;
      }
      put(v, c.color);
      if (polygon & poly_offset) put(v + 4, c.offset);
      const uint32_t pad = v + ((polygon & poly_offset) ? 8 : 4);
      for (uint32_t e = 0; e < extra; ++e) put(pad + 4 * e, 0x7FC00000);  // padding reads as NaN
      a += 4 * words;
    }
    const uint32_t used = (a - param_base) / 4;
    if (used > next_strip) next_strip = used;
    return {index, words - 3, shadow};
  }

  // An object-list entry naming the strip with a triangle mask (bit 5
  // triangle 0 ... bit 0 triangle 5).
  static uint32_t entry(const StripRef& s, uint32_t mask) {
    return mask << 25 | uint32_t(s.shadow) << 24 | s.skip << 21 | s.index;
  }

  // A list of entries in blocks of 16 words, linked where one block is
  // full, ended by the end word. Returns the head's address.
  uint32_t list(std::initializer_list<uint32_t> entries) { return list(std::vector<uint32_t>(entries)); }
  uint32_t list(const std::vector<uint32_t>& entries) {
    const uint32_t head = next_list;
    uint32_t block = next_list;
    next_list += 64;
    uint32_t slot = 0;
    for (uint32_t e : entries) {
      if (slot == 15) {
        put(block + 60, 0xE0000000 | next_list);
        block = next_list;
        next_list += 64;
        slot = 0;
      }
      put(block + 4 * slot++, e);
    }
    put(block + 4 * slot, 0xF0000000);
    return head;
  }

  // One region-array entry: control word (bit 31 last, bit 30 keep Z, bit 29
  // presort, bits 2-14 tile position) and its four list heads (0 = empty).
  static constexpr uint32_t empty = 0x80000000;
  void tile(uint32_t control, uint32_t opaque, uint32_t translucent = empty, uint32_t opaque_mod = empty,
            uint32_t translucent_mod = empty) {
    const uint32_t a = region_base + 20 * regions++;
    put(a, control);
    put(a + 4, opaque);
    put(a + 8, opaque_mod);
    put(a + 12, translucent);
    put(a + 16, translucent_mod);
  }

  // Starts over with no tile (lists and strips are overwritten as written).
  void restart() {
    regions = 0;
    next_list = list_area;
    next_strip = 0x100;
  }

  const PmxScene& render() {
    builder.make_scene(0x014, 0);
    return builder.scene;
  }
};

}  // namespace vesk::test
