#pragma once

// The host textures made from texture RAM, found by the texhead's slot, and
// the host samplers, found by their key. Texture RAM changes on the board
// thread (IDMA, SH-4 writes, resets, loaded states) reach the cache as
// rectangles of one bank; the textures they overlap are dropped from the cache
// at once but given back to the drawing only at the next flush, because a
// list drawn again may still use them.
//
// Every call runs on the frontend's thread, or on the board thread while the
// screen hand-over keeps the frontend's thread out of the drawing.

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "drawing/drawing.h"
#include "hikaru/renderer/hikaru_draw.h"
#include "drawing/display_list.h"

namespace vesk {

class TextureCache {
 public:
  // 64 row slots x 128 column slots of each bank.
  static constexpr uint32_t kSlots = 64 * 128;

  struct Entry {
    HostTexture texture = 0;
    GpuTexhead texhead{};
    TextureRects levels;
  };

  // Reads textures from the two banks of texture RAM (4 MB each).
  TextureCache(Drawing& drawing, std::span<const uint8_t> bank0, std::span<const uint8_t> bank1);
  ~TextureCache();
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;

  const uint8_t* bank(uint32_t bank) const { return banks_[bank & 1].data(); }

  // The first entry of the slot's list whose texhead has the same size and
  // texel format (2C1 bits 0x1C3F0000) and the same slot (bits 24-31, bits
  // 0xFF1000: row, column and bank), or none.
  const Entry* look_up(uint32_t bank, uint32_t slot_index, const GpuTexhead& texhead) const;
  // Appends a texture the drawing made (never 0) to its slot's list.
  void add(uint32_t bank, uint32_t slot_index, const GpuTexhead& texhead, HostTexture texture,
           const TextureRects& levels);

  // Texture RAM of a bank was written in the rectangle: every entry, of
  // either bank's lists, with a level overlapping it is dropped (a texture's
  // odd mip levels lie in the other bank).
  void invalidate(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  // Every entry listed under the bank.
  void drop_bank(uint32_t bank);
  // Gives the dropped textures back to the drawing.
  void flush();
  std::span<const HostTexture> waiting() const { return forget_; }

  // The host sampler of a sampler key, made on first use at the anisotropy
  // in force then.
  HostSampler sampler(uint32_t key);
  // Gives every sampler back (the anisotropy changed).
  void drop_samplers();
  unsigned anisotropy = 1;
  // Textures are made with one level only.
  bool single_level = false;

  // How many entries are cached (tests and traces).
  size_t size() const;

 private:
  Drawing& drawing_;
  std::array<std::span<const uint8_t>, 2> banks_;
  std::array<std::vector<std::vector<Entry>>, 2> slots_;
  // The non-empty slot lists of each bank, in ascending order, so that an
  // invalidation scans only what is cached.
  std::array<std::vector<uint32_t>, 2> used_;
  std::vector<HostTexture> forget_;
  std::unordered_map<uint32_t, HostSampler> samplers_;
};

}  // namespace vesk
