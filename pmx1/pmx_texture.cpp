/*
 * Turns a texture's shading and texture words into a descriptor, then uses that descriptor to
 * size, key, hash and decode the texture held in video RAM. pmx_texture_size and pmx_content_hash
 * cover the same bytes from the address, so a cached image can be checked against memory.
 * pmx_texture_levels walks each level through Reader, placing it with the mip offset tables and
 * pmx_twiddle. Bytes read past the end of video RAM become transparent texels or index 0.
 */
#include "pmx1/pmx_texture.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/byte_order.h"

namespace vesk {

// T4[k] = 6 + 2 (4^k - 1) / 3: the levels 1 x 1 to 2^(k-1) square at two
// bytes a texel, after 6 bytes of padding before the 1 x 1 level.
const uint32_t pmx_mip_offset_t4[11] = {6, 8, 16, 48, 176, 688, 2736, 10928, 43696, 174768, 699056};
// T3[k] = 1 + (4^(k-1) - 1) / 3: one index byte a 2 x 2 block, the 1 x 1
// level sharing the first byte with the 2 x 2.
const uint32_t pmx_mip_offset_t3[11] = {0, 1, 2, 6, 22, 86, 342, 1366, 5462, 21846, 87382};

PmxTextureDescriptor pmx_texture_descriptor(uint32_t s, uint32_t t, uint32_t texture_stride) {
  PmxTextureDescriptor d{};
  // Three bits per side select a power of two from 8: a field value of 3 gives 64.
  d.width = 8u << ((s >> 3) & 7);
  d.height = 8u << (s & 7);
  d.address = (t & 0x1FFFFF) * 32;
  d.vq = (t >> 30) & 1;
  d.data_start = d.address + (d.vq ? 2048 : 0);
  d.row_length = (t >> 25) & 1 ? texture_stride : d.width;
  d.format = (t >> 27) & 7;
  d.twiddled = !((t >> 26) & 1);
  d.one_index = d.vq && ((t >> 21) & 1);
  d.mipmapped = ((t >> 31) & 1) && d.twiddled && d.width == d.height;
  // Only twiddled squares get mip levels: a width of 256 has countr_zero 8, giving nine levels
  // down to 1 x 1.
  d.level_count = d.mipmapped ? uint32_t(std::countr_zero(d.width)) + 1 : 1;
  const uint32_t factor = (s >> 8) & 15;
  // The field counts quarters, so 6 gives 1.5 and 0 gives 1.0.
  d.mip_factor = factor ? float(factor) * 0.25f : 1.0f;
  d.clamp_u = (s >> 16) & 1;
  d.clamp_v = (s >> 15) & 1;
  d.flip_u = (s >> 18) & 1;
  d.flip_v = (s >> 17) & 1;
  d.filter = ((s >> 13) & 3) != 0;
  return d;
}

uint64_t pmx_texture_key(uint32_t s, uint32_t t, uint32_t stride_register) {
  // The stride goes into bits 6 to 11, above the six size bits, so two textures that differ only
  // in stride get different keys.
  const uint32_t stride = (t >> 25) & 1 ? stride_register & 0x3F : 0;
  return uint64_t(t) << 32 | (stride << 6 | (s & 0x3F));
}

// For mipmapped textures the total equals the next size's level offset: 8 x 8 16-bit is 128 + 48 =
// 176 = T4[4], and 8 x 8 VQ is 2048 + 16 + 6, with 22 = T3[4].
uint64_t pmx_texture_size(const PmxTextureDescriptor& d) {
  const uint64_t w = d.width, h = d.height, row = d.row_length;
  const uint32_t k = uint32_t(std::countr_zero(d.width));
  const uint64_t b = d.format == 5 ? 4 : 2;
  if (d.vq) {
    if (!d.twiddled) return 2048 + h * row;
    if (d.one_index) return 2048 + w * h + (d.mipmapped ? pmx_mip_offset_t4[k] / 2 : 0);
    return 2048 + w * h / 4 + (d.mipmapped ? pmx_mip_offset_t3[k] : 0);
  }
  if (!d.twiddled) return b * h * row;
  return b * w * h + (d.mipmapped ? pmx_mip_offset_t4[k] * b / 2 : 0);
}

// Bits of x go to odd positions and bits of y to even ones. Bits above the square pick which
// square of m * m entries: with m = 2, (1, 0) gives 2 and (2, 0) gives 4.
uint32_t pmx_twiddle(uint32_t x, uint32_t y, uint32_t m) {
  const uint32_t bits = uint32_t(std::countr_zero(m));
  const uint32_t mask = m - 1;
  uint32_t xs = x & mask, ys = y & mask, p = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    p |= ((xs >> i) & 1) << (2 * i + 1);
    p |= ((ys >> i) & 1) << (2 * i);
  }
  return p + (((x | y) >> bits) << (2 * bits));
}

namespace {

// Video RAM seen by the decoder: whole-texel reads past its end come back
// as absent.
struct Reader {
  std::span<const unsigned char> vram;
  bool has(uint64_t a, uint32_t n) const { return a + n <= vram.size(); }
  // Returning 0 past the end makes an index byte out of range select codebook entry 0.
  uint8_t byte(uint64_t a) const { return a < vram.size() ? vram[a] : 0; }
};

void put(uint8_t* o, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  o[0] = r;
  o[1] = g;
  o[2] = b;
  o[3] = a;
}

// One two-byte texel into RGBA by format.
void convert16(uint8_t* o, uint32_t t, uint32_t format) {
  switch (format) {
    case 0:
    case 7:
      // Five-bit channels are shifted up by three, so 31 becomes 248; alpha comes from the top bit
      // only.
      put(o, uint8_t(((t >> 10) & 31) << 3), uint8_t(((t >> 5) & 31) << 3), uint8_t((t & 31) << 3),
          (t & 0x8000) ? 255 : 0);
      return;
    case 1:
      // Green has six bits.
      put(o, uint8_t(((t >> 11) & 31) << 3), uint8_t(((t >> 5) & 63) << 2), uint8_t((t & 31) << 3), 255);
      return;
    case 2:
      // Four-bit channels are multiplied by 17, so 15 becomes 255.
      put(o, uint8_t(((t >> 8) & 15) * 17), uint8_t(((t >> 4) & 15) * 17), uint8_t((t & 15) * 17),
          uint8_t(((t >> 12) & 15) * 17));
      return;
    default:
      put(o, 128, 128, 128, 255);
      return;
  }
}

// The texel at byte address `a`, transparent black when it lies beyond the
// end of video RAM.
void texel16(const Reader& r, uint8_t* o, uint64_t a, uint32_t format) {
  if (!r.has(a, 2)) return put(o, 0, 0, 0, 0);
  convert16(o, load_le16(r.vram.data() + a), format);
}

void texel32(const Reader& r, uint8_t* o, uint64_t a) {
  if (!r.has(a, 4)) return put(o, 0, 0, 0, 0);
  const unsigned char* p = r.vram.data() + a;
  // Video RAM holds the bytes as blue, green, red, alpha.
  put(o, p[2], p[1], p[0], p[3]);
}

bool decoded(uint32_t format, bool vq) {
  // 32-bit texels are decoded only without VQ, because codebook entries are read as two-byte
  // texels.
  return format == 0 || format == 7 || format == 1 || format == 2 || (format == 5 && !vq);
}

}  // namespace

std::vector<std::vector<uint8_t>> pmx_texture_levels(std::span<const unsigned char> vram,
                                                     const PmxTextureDescriptor& d) {
  const Reader r{vram};
  std::vector<std::vector<uint8_t>> levels(d.level_count);
  for (uint32_t level = 0; level < d.level_count; ++level) {
    const uint32_t lw = std::max(1u, d.width >> level), lh = std::max(1u, d.height >> level);
    // m is the smaller side, so a non-square level 0 is read as a row or column of m x m squares.
    const uint32_t m = std::min(lw, lh);
    const uint32_t k = uint32_t(std::countr_zero(lw));
    std::vector<uint8_t>& out = levels[level];
    out.resize(size_t(lw) * lh * 4);
    if (!decoded(d.format, d.vq)) {
      for (size_t i = 0; i < out.size(); i += 4) put(&out[i], 128, 128, 128, 255);
      continue;
    }
    uint64_t start = d.data_start;
    if (d.mipmapped) {
      if (!d.vq) {
        // Levels are stored smallest first, so level 0 of a 64 x 64 16-bit texture starts 688
        // bytes in; 32-bit texels double the offset.
        start += uint64_t(pmx_mip_offset_t4[k]) * (d.format == 5 ? 2 : 1);
      } else if (d.one_index) {
        start += pmx_mip_offset_t4[k] / 2;
      } else {
        start += pmx_mip_offset_t3[k];
      }
    }
    uint8_t* o = out.data();
    for (uint32_t y = 0; y < lh; ++y) {
      for (uint32_t x = 0; x < lw; ++x, o += 4) {
        if (!d.vq) {
          const uint32_t b = d.format == 5 ? 4 : 2;
          const uint64_t a = d.twiddled ? start + uint64_t(b) * pmx_twiddle(x, y, m)
                                        : d.data_start + uint64_t(b) * (uint64_t(y) * d.row_length + x);
          if (b == 4) {
            texel32(r, o, a);
          } else {
            texel16(r, o, a, d.format);
          }
          continue;
        }
        // VQ: an index byte names an 8-byte codebook entry of four texels
        // in twiddled order, (x & 1) * 2 + (y & 1).
        uint64_t index_at;
        uint32_t within = 0;
        if (!d.twiddled) {
          index_at = d.data_start + uint64_t(y) * d.row_length + x;
        } else if (d.one_index) {
          index_at = start + pmx_twiddle(x, y, m);
        } else {
          // One index covers a 2 x 2 block, so the block's coordinates are twiddled in a square of
          // side m / 2; at 1 x 1 the level's first byte is used.
          index_at = start + (m > 1 ? pmx_twiddle(x >> 1, y >> 1, m / 2) : 0);
          within = (x & 1) * 2 + (y & 1);
        }
        const uint32_t index = r.byte(index_at);
        // Codebook entries are 8 bytes at the descriptor's address, each holding four two-byte
        // texels; within picks one of them.
        texel16(r, o, uint64_t(d.address) + index * 8 + within * 2, d.format);
      }
    }
  }
  return levels;
}

uint64_t pmx_content_hash(std::span<const unsigned char> vram, uint32_t lo, uint32_t hi) {
  constexpr uint64_t prime = 0x100000001b3ull;
  uint64_t lane[4] = {0xcbf29ce484222325ull, 0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full,
                      0x165667b19e3779f9ull};
  auto mix = [&](uint64_t& l, uint64_t word) {
    l = (l ^ word) * prime;
    l ^= l >> 29;
  };
  // If lo is above hi, the range is empty and the result depends only on the starting lanes.
  hi = uint32_t(std::min<uint64_t>(hi, vram.size()));
  if (lo > hi) lo = hi;
  const unsigned char* p = vram.data() + lo;
  uint64_t n = hi - lo;
  // Each 32-byte chunk feeds one 8-byte word to each of the four lanes.
  for (; n >= 32; n -= 32, p += 32) {
    for (int i = 0; i < 4; ++i) mix(lane[i], load_le64(p + 8 * i));
  }
  for (; n >= 8; n -= 8, p += 8) mix(lane[0], load_le64(p));
  // The last 1-7 bytes count too (VQ mip chains end in such a tail): padded
  // with zeros, they go into lane 0 like a whole word.
  if (n) {
    uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    mix(lane[0], tail);
  }
  // Lanes are folded in a fixed order, so the same bytes always give the same hash.
  uint64_t h = (lane[1] ^ lane[0]) * prime;
  h = (lane[2] ^ h ^ (h >> 29)) * prime;
  h = (lane[3] ^ h ^ (h >> 29)) * prime;
  return h ^ (h >> 29);
}

}  // namespace vesk
