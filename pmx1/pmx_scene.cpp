/*
 * Builds one scene each time 3D register 0x014 is written. make_scene resets the scene's budgets
 * and reads the fog registers. walk_regions then finds the passes and sends each tile's lists to
 * walk_list, which marks strips in strip_marks and queues them per (pass, list) pair.
 * make_triangles turns each queued strip into triangles, and make_draws merges those into draws
 * carrying image keys. The list and strip budgets are shared through spend, which stops every
 * later read once one runs out.
 */
#include "pmx1/pmx_scene.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "common/byte_order.h"
#include "common/log.h"
#include "pmx1/pmx_texture.h"

namespace vesk {

namespace {

// The region array holds at most 65,536 tiles of 20 bytes.
constexpr uint32_t region_entries = 65536;
// An object list is at most 65,536 blocks of 16 words.
constexpr uint32_t list_blocks = 65536;

constexpr const char* kFrameSpent =
    "the renders of a frame past one whole scene's work are not built: the frame shows the last scene built";

// Reinterprets the word's bits as a float; no numeric conversion.
float as_float(uint32_t w) { return std::bit_cast<float>(w); }

}  // namespace

// One zeroed 16-bit mark per possible 21-bit strip index (2^21 entries, 4 MB), so walk_list can
// index any strip number directly.
PmxSceneBuilder::PmxSceneBuilder(std::span<const unsigned char> vram_)
    : vram(vram_), strip_marks(strip_index_count, 0) {}

uint32_t PmxSceneBuilder::word(uint32_t address) const {
  // The sum is done in 64 bits so an address near 2^32 cannot wrap past the check; a read past
  // video RAM gives 0.
  if (uint64_t(address) + 4 > vram.size()) return 0;
  return load_le32(vram.data() + address);
}

void PmxSceneBuilder::tell(uint32_t bit, const char* text) {
  // `told` is only ever set here, so each message is logged once per builder.
  if (told & bit) return;
  told |= bit;
  log_warning("pmx1 3D: %s\n", text);
}

void PmxSceneBuilder::tell_in_process(uint32_t bit, const char* text) {
  if (told & bit) return;
  told |= bit;
  if (should_tell(text, text)) log_warning("pmx1 3D: %s\n", text);
}

bool PmxSceneBuilder::spend(uint32_t& left, uint32_t words) {
  if (left >= words) {
    left -= words;
    return true;
  }
  // Zeroing the budget makes every later spend from it fail too, so the whole walk stops instead
  // of going on with smaller items that would still fit.
  left = 0;
  tell(told_scene_budget, "a scene that reads more than 8 MB of lists or of strips is ended there");
  return false;
}

void PmxSceneBuilder::make_scene(uint32_t index, uint32_t) {
  // Only a write to the render register builds a scene, and building needs the register block.
  if (index != 0x014 || !registers) return;
  // Once the frame's work is spent nothing is built, but the render-done bit 0x80 is still raised
  // so a program waiting on it goes on.
  if (frame_work_left == 0) {
    tell_in_process(told_frame_spent, kFrameSpent);
    registers->pending_irq |= 0x80;
    return;
  }
  list_words_left = scene_list_words;
  strip_words_left = scene_strip_words;
  hash_bytes_left = scene_hash_bytes;
  pages_checked = 0;
  // Emptied by a fresh set: clearing would walk all the buckets a scene of
  // many refusals left, at every scene after it.
  if (!refused_images.empty()) refused_images = {};
  no_older_images = false;

  // Registers.
  texture_stride = (reg(0x0E4) & 0x3F) * 32;
  scene.fog_color = reg(0x0B0);
  scene.fog_vertex_color = reg(0x0B4);
  const uint32_t density = reg(0x0B8);
  // The high byte scaled by 1/128 is the mantissa and the low byte is a signed exponent. Example:
  // 0x8001 gives 1.0 × 2^1 = 2.0, and 0x80FF gives 0.5.
  scene.fog_density = std::ldexp(float((density >> 8) & 0xFF) * 0.0078125f, int(int8_t(density & 0xFF)));
  // Each of 128 registers holds two table bytes, high byte first, filling 256 entries.
  for (uint32_t k = 0; k < 128; ++k) {
    const uint32_t r = reg(0x200 + 4 * k);
    scene.fog_table[2 * k] = uint8_t(r >> 8);
    scene.fog_table[2 * k + 1] = uint8_t(r);
  }

  uint32_t pass_control[8] = {};
  const uint32_t passes = walk_regions(pass_control);

  // Triangles, pass by pass: the opaque list, then the translucent list.
  triangles.clear();
  for (uint32_t p = 0; p < passes; ++p) {
    const uint32_t control = pass_control[p];
    if (p > 0 && !(control & 0x40000000))
      tell(told_clear_z, "a pass that clears Z after another is drawn over it");
    uint32_t translucent_from = 0;
    for (uint32_t pair = 2 * p; pair <= 2 * p + 1; ++pair) {
      // Set at the start of each list, so after the inner loop it marks where the pass's
      // translucent triangles begin.
      translucent_from = uint32_t(triangles.size());
      std::vector<uint32_t>& list = strips[pair];
      // Strips are drawn in the order of their parameter addresses.
      std::sort(list.begin(), list.end());
      for (uint32_t s : list) {
        make_triangles(s, strip_marks[s], pair & 1);
        // Reset after use so the marks are zero again when the next scene's walk_list starts
        // marking.
        strip_marks[s] = 0;
      }
      list.clear();
    }
    const bool presort = control & 0x20000000;
    // Translucent triangles without presort either go to per-pixel lists or, in the first pass
    // only, are sorted by the builder; other passes keep list order.
    if (!presort && list_fragments) {
      for (size_t i = translucent_from; i < triangles.size(); ++i)
        triangles[i].sorted = triangles[i].list = 1;
    } else if (!presort && p == 0) {
      sort_pass(translucent_from);
    }
  }

  make_draws();
  expire_images();
  // min keeps the count from wrapping below zero; it starts at UINT64_MAX when no frame was begun.
  frame_work_left -= std::min(frame_work_left, scene_work());
  // Incremented after expire_images, so images used in this scene have an age of 0 while it is
  // aged.
  ++scene_number;
  registers->pending_irq |= 0x80;
}

uint64_t PmxSceneBuilder::scene_work() const {
  // Example: an empty scene that hashed 160 bytes costs 4096 + 10 + the pages checked + the cached
  // image count.
  return scene_fixed_work + (scene_list_words - list_words_left) + (scene_strip_words - strip_words_left) +
         (scene_hash_bytes - hash_bytes_left) / hash_bytes_per_work + pages_checked + images.size();
}

uint32_t PmxSceneBuilder::walk_regions(uint32_t (&pass_control)[8]) {
  const uint32_t base = reg(0x02C) & 0x1FFFFFF;
  uint32_t passes = 0, pass = 0, last_position = 0;
  for (uint32_t i = 0; i < region_entries; ++i) {
    if (!spend(list_words_left, 5)) break;
    const uint32_t at = base + 20 * i;
    const uint32_t control = word(at);
    // Consecutive entries with the same tile position are further passes of that tile. Example:
    // three in a row give passes 0, 1 and 2.
    const uint32_t position = control & 0x7FFC;
    // The i > 0 test keeps the first entry at pass 0 even when its position is 0.
    if (i > 0 && position == last_position) {
      if (pass == 7) {
        tell(told_passes, "more passes than drawn");
        break;
      }
      ++pass;
    } else {
      pass = 0;
    }
    last_position = position;
    if (pass >= passes) {
      pass_control[pass] = control;
      passes = pass + 1;
    } else if ((pass_control[pass] ^ control) & 0x60000000) {
      tell(told_pass_bits, "the tiles of a pass differ in keep Z or presort; those of the first are taken");
    }
    // Heads 1 and 3 are the opaque and translucent lists, going to pairs 2·pass and 2·pass+1. Bit
    // 31 marks an empty list.
    for (uint32_t h = 1; h <= 4; ++h) {
      const uint32_t head = word(at + 4 * h);
      if (head & 0x80000000) continue;
      if (h == 2 || h == 4) {
        tell(told_modifier, "a modifier volume list is not drawn");
        continue;
      }
      walk_list(head & 0x1FFFFFF, 2 * pass + (h == 3));
    }
    // Bit 31 ends the array, but only after this tile's own lists have been walked.
    if (control & 0x80000000) break;
  }
  return passes;
}

void PmxSceneBuilder::walk_list(uint32_t address, uint32_t pair) {
  // A list that links back to a block of its own would be walked to the
  // block limit and give nothing new: a block's words alone say where the
  // list goes on, so a block reached again starts the same round again.
  // Brent's way finds the loop with one address kept: each block reached is
  // compared with the kept one, which moves up to the block reached after
  // 1, 2, 4, 8 ... links.
  uint32_t kept = address, power = 1, steps = 0;
  for (uint32_t block = 0; block < list_blocks; ++block) {
    if (!spend(list_words_left, 16)) return;
    bool linked = false;
    for (uint32_t i = 0; i < 16; ++i) {
      const uint32_t w = word(address + 4 * i);
      // A top nibble of 15 ends the list and 14 links to another block; any other word names a
      // strip.
      const uint32_t kind = w >> 28;
      if (kind == 15) return;
      if (kind == 14) {
        address = w & 0x1FFFFFF;
        linked = true;
        break;
      }
      const uint32_t s = w & 0x1FFFFF;
      uint16_t& mark = strip_marks[s];
      if (mark == 0) {
        // Stores the skip and shadow bits (21–24) in bits 6–9 and pair + 1 in bits 10–15, so the
        // mark is nonzero even with no triangles named yet.
        mark = uint16_t(((w >> 21) & 0xF) << 6 | (pair + 1) << 10);
        strips[pair].push_back(s);
      } else if ((mark >> 10) != pair + 1) {
        tell(told_two_lists, "a strip in two lists is drawn with the first");
      }
      // The triangle mask is ORed across every entry naming the strip.
      mark |= uint16_t((w >> 25) & 0x3F);
    }
    if (!linked) return;
    if (address == kept) {
      tell(told_list_loop, "an object list that links back into itself is ended there");
      return;
    }
    if (++steps == power) {
      kept = address;
      power *= 2;
      steps = 0;
    }
  }
}

void PmxSceneBuilder::make_triangles(uint32_t s, uint16_t mark, bool translucent) {
  const uint32_t mask = mark & 0x3F;
  if (mask == 0) return;
  // The highest triangle named decides how many vertices the strip has.
  const uint32_t vertex_count = 8 - uint32_t(std::countr_zero(mask));
  // A skip of 0 leaves the three words x, y and 1/w.
  const uint32_t vertex_words = ((mark >> 6) & 7) + 3;
  if (!spend(strip_words_left, 3 + vertex_count * vertex_words)) return;
  // Bits 20–24 of register 0x020 give the parameter base; the strip index counts words from it.
  const uint32_t at = (reg(0x020) & 0x1F00000) + 4 * s;
  const uint32_t polygon = word(at), shading = word(at + 4), texture = word(at + 8);
  // With the shadow bit set, a strip's vertices start after five words instead of three.
  uint32_t v = at + ((mark & 0x200) ? 20 : 12);
  const bool textured = polygon & (1u << 25), packed_uv = polygon & (1u << 22),
             has_offset = polygon & (1u << 24);
  PmxVertex vertex[8];
  for (uint32_t n = 0; n < vertex_count; ++n, v += 4 * vertex_words) {
    PmxVertex& o = vertex[n];
    uint32_t a = v;
    o.x = as_float(word(a));
    o.y = as_float(word(a + 4));
    o.inv_w = as_float(word(a + 8));
    a += 12;
    o.u = o.v = 0.0f;
    if (textured) {
      if (packed_uv) {
        // Each coordinate is the upper half of a float.
        const uint32_t uv = word(a);
        o.u = as_float(uv & 0xFFFF0000);
        // Packed coordinates carry u in the high half and v in the low half, moved up to a float's
        // upper bits.
        o.v = as_float(uv << 16);
        a += 4;
      } else {
        o.u = as_float(word(a));
        o.v = as_float(word(a + 4));
        a += 8;
      }
    }
    o.color = word(a);
    o.offset = has_offset ? word(a + 4) : 0;
  }
  const bool may_snap = scale > 1 && upscale_mode != 0;
  for (uint32_t i = 0; i < 6; ++i) {
    // Bit 5 − i of the mask names triangle i.
    if (!(mask & (1u << (5 - i)))) continue;
    PmxTriangle t;
    t.polygon = polygon;
    t.shading = shading;
    t.texture = texture;
    bool finite = true;
    for (uint32_t c = 0; c < 3; ++c) {
      t.corner[c] = vertex[i + c];
      finite = finite && std::isfinite(t.corner[c].x) && std::isfinite(t.corner[c].y) &&
               std::isfinite(t.corner[c].inv_w);
    }
    // A triangle with any non-finite corner is dropped rather than drawn.
    if (!finite) continue;
    t.blend = translucent;
    t.native = 0;
    t.sorted = t.list = 0;
    // A triangle at one depth is 2D art: at a larger scale it is kept on
    // whole chip pixels, by rounding or by the native-2D drawing.
    if (may_snap && t.corner[0].inv_w == t.corner[1].inv_w && t.corner[1].inv_w == t.corner[2].inv_w) {
      if (upscale_mode == 2) {
        t.native = 1;
      } else {
        for (PmxVertex& c : t.corner) {
          c.x = std::round(c.x);
          c.y = std::round(c.y);
        }
      }
    }
    triangles.push_back(t);
  }
}

void PmxSceneBuilder::make_draws() {
  scene.vertices.clear();
  scene.draws.clear();
  scene.vertices.reserve(triangles.size() * 3);
  scene.fresh = true;
  scene.most_w = 1.0f;
  for (const PmxTriangle& t : triangles) {
    const bool gouraud = t.polygon & (1u << 23);
    const uint32_t first = uint32_t(scene.vertices.size());
    for (uint32_t c = 0; c < 3; ++c) {
      PmxVertex v = t.corner[c];
      if (!gouraud) {
        // Flat shading takes the last corner's colours.
        v.color = t.corner[2].color;
        v.offset = t.corner[2].offset;
      }
      scene.most_w = std::max(scene.most_w, v.inv_w);
      scene.vertices.push_back(v);
    }
    // Depth is not written when polygon bit 26 is set or the triangle was sorted.
    const uint8_t depth_write = !(t.polygon & (1u << 26)) && !t.sorted;
    // A triangle with the same flags and the same three words as the last draw extends it by three
    // vertices. Those vertices are contiguous because `first` is always the previous end.
    if (!scene.draws.empty()) {
      PmxDraw& last = scene.draws.back();
      if (last.blend == t.blend && last.native == t.native && last.depth_write == depth_write &&
          last.list == t.list && last_words[0] == t.polygon && last_words[1] == t.shading &&
          last_words[2] == t.texture) {
        last.count += 3;
        continue;
      }
    }
    last_words[0] = t.polygon;
    last_words[1] = t.shading;
    last_words[2] = t.texture;
    PmxDraw d{};
    d.first = first;
    d.count = 3;
    d.depth_compare = uint8_t(t.polygon >> 29);
    d.source_blend = uint8_t(t.shading >> 29);
    d.destination_blend = uint8_t((t.shading >> 26) & 7);
    d.shading = uint8_t((t.shading >> 6) & 3);
    d.fog = uint8_t((t.shading >> 22) & 3);
    d.blend = t.blend;
    d.native = t.native;
    d.list = t.list;
    d.depth_write = depth_write;
    d.use_alpha = (t.shading >> 20) & 1;
    d.ignore_texture_alpha = (t.shading >> 19) & 1;
    d.offset = (t.polygon >> 24) & 1;
    // A texture past the image budgets leaves the draw untextured.
    if (t.polygon & (1u << 25)) d.image = image_of(t.shading, t.texture);
    if (d.image != 0) {
      const PmxTextureDescriptor texture = pmx_texture_descriptor(t.shading, t.texture, texture_stride);
      d.wrap_u = texture.clamp_u ? 2 : texture.flip_u ? 1 : 0;
      d.wrap_v = texture.clamp_v ? 2 : texture.flip_v ? 1 : 0;
      d.filter = texture.filter;
      d.mipmapped = texture.mipmapped;
      // Example: a mip factor of 2 gives a bias of 1.0.
      if (texture.mipmapped) d.lod_bias = std::log2(texture.mip_factor);
    }
    scene.draws.push_back(d);
  }
}

}  // namespace vesk
