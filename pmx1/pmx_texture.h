#pragma once

// The Neon 250's textures as video RAM holds them, and their RGBA texels.
//
// A texture is named by two words of its strip: the shading word gives the
// sizes, the texture word the address, layout and texel format. Layouts:
// twiddled (Morton order within squares) or rows in order, optionally with
// a stride row length; vector quantised (a 2 KB codebook of 2 x 2 blocks
// before the indices) or plain; mip levels stored smallest first.

#include <cstdint>
#include <span>
#include <vector>

namespace vesk {

struct PmxTextureDescriptor {
  uint32_t width, height;  // 8 to 1024, powers of two
  uint32_t address;        // byte address: the codebook for VQ, else the texels
  uint32_t data_start;     // address + 2048 with VQ
  uint32_t row_length;     // texels a row for textures in row order
  uint32_t format;         // 0/7 1555, 1 565, 2 4444, 5 32-bit; others not decoded
  bool vq, twiddled, one_index, mipmapped;
  uint32_t level_count;
  float mip_factor;  // lod bias is log2 of it when mipmapped
  bool clamp_u, clamp_v, flip_u, flip_v, filter;
};

// `texture_stride` is the row length of stride textures (texture bit 25).
PmxTextureDescriptor pmx_texture_descriptor(uint32_t shading, uint32_t texture, uint32_t texture_stride);

// The key under which the image of a texture is cached: the texture word
// high, the size bits low, and the stride register's bits only for a
// stride texture (whose rows move when the register changes).
uint64_t pmx_texture_key(uint32_t shading, uint32_t texture, uint32_t stride_register);

// Bytes the texture covers from its address, every mip level included.
uint64_t pmx_texture_size(const PmxTextureDescriptor& d);

// Byte offsets of the level whose width is 2^k from the data start: for
// two-byte texels (and, halved, one-byte indices) and for VQ 2 x 2 indices.
extern const uint32_t pmx_mip_offset_t4[11];
extern const uint32_t pmx_mip_offset_t3[11];

// Twiddled position of (x, y) in a square of side m (a power of two); a
// non-square level is a row or column of such squares.
uint32_t pmx_twiddle(uint32_t x, uint32_t y, uint32_t m);

// Every level of the texture as RGBA8, level 0 first. Bytes beyond the end of
// video RAM give transparent black texels (index bytes beyond it, index 0).
std::vector<std::vector<uint8_t>> pmx_texture_levels(std::span<const unsigned char> vram,
                                                     const PmxTextureDescriptor& d);

// A 64-bit hash of video RAM bytes [lo, hi), every byte counted.
uint64_t pmx_content_hash(std::span<const unsigned char> vram, uint32_t lo, uint32_t hi);

}  // namespace vesk
