// Neon 250 texels against expected bytes: formats, twiddling, vector
// quantisation, mip levels, strides and reads past the end of video RAM.

#include "pmx1/pmx_texture.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "common/byte_order.h"

namespace vesk::test {
namespace {

using Rgba = std::array<uint8_t, 4>;

constexpr uint32_t tex_mip = 1u << 31, tex_vq = 1u << 30, tex_rows = 1u << 26, tex_stride = 1u << 25,
                   tex_one_index = 1u << 21;
constexpr uint32_t fmt(uint32_t f) { return f << 27; }
// Shading word sizes: 8 << u, 8 << v.
constexpr uint32_t sizes(uint32_t u, uint32_t v) { return u << 3 | v; }

constexpr uint32_t base = 0x1000;  // texture address in the tests

struct Ram {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(1u << 20);
  void put16(uint32_t a, uint16_t v) { store_le16(bytes.data() + a, v); }
  void put8(uint32_t a, uint8_t v) { bytes[a] = v; }
  std::vector<std::vector<uint8_t>> levels(uint32_t shading, uint32_t texture, uint32_t stride = 640) const {
    return pmx_texture_levels(bytes, pmx_texture_descriptor(shading, texture, stride));
  }
};

Rgba at(const std::vector<uint8_t>& level, uint32_t width, uint32_t x, uint32_t y) {
  const uint8_t* p = &level[(size_t(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(PmxTexture, TwoByteTexelsByFormat) {
  const struct {
    uint32_t format;
    uint16_t texel;
    Rgba rgba;
  } cases[] = {
      {0, 0x8000, {0, 0, 0, 255}},       {0, 0x7FFF, {248, 248, 248, 0}},   {7, 0x7C00, {248, 0, 0, 0}},
      {0, 0x83E0, {0, 248, 0, 255}},     {1, 0xFFFF, {248, 252, 248, 255}}, {1, 0x07E0, {0, 252, 0, 255}},
      {1, 0x0020, {0, 4, 0, 255}},       {1, 0xF801, {248, 0, 8, 255}},     {2, 0x1234, {34, 51, 68, 17}},
      {2, 0xF00F, {0, 0, 255, 255}},     {3, 0x1234, {128, 128, 128, 255}}, {4, 0, {128, 128, 128, 255}},
      {6, 0xFFFF, {128, 128, 128, 255}},
  };
  for (const auto& c : cases) {
    Ram ram;
    // Rows in order: texel (3, 2) of 8 x 8 at 2 (2 * 8 + 3).
    ram.put16(base + 2 * (2 * 8 + 3), c.texel);
    const auto levels = ram.levels(sizes(0, 0), fmt(c.format) | tex_rows | base / 32);
    ASSERT_EQ(levels.size(), 1u);
    ASSERT_EQ(levels[0].size(), 8u * 8 * 4);
    EXPECT_EQ(at(levels[0], 8, 3, 2), c.rgba) << c.format << " " << std::hex << c.texel;
  }
}

TEST(PmxTexture, ThirtyTwoBitTexelsAreStoredBGRA) {
  Ram ram;
  const unsigned char texel[4] = {0x11, 0x22, 0x33, 0x44};
  std::copy(texel, texel + 4, ram.bytes.begin() + base + 4 * (8 + 1));
  EXPECT_EQ(at(ram.levels(sizes(0, 0), fmt(5) | tex_rows | base / 32)[0], 8, 1, 1),
            (Rgba{0x33, 0x22, 0x11, 0x44}));
  // Vector quantised, the format is not decoded.
  EXPECT_EQ(at(ram.levels(sizes(0, 0), fmt(5) | tex_vq | base / 32)[0], 8, 1, 1), (Rgba{128, 128, 128, 255}));
}

TEST(PmxTexture, TwiddledPositions) {
  const struct {
    uint32_t x, y, m, position;
  } cases[] = {
      {0, 0, 8, 0},  {1, 0, 8, 2},  {0, 1, 8, 1},    {3, 5, 8, 27}, {7, 7, 8, 63}, {8, 0, 8, 64},
      {0, 8, 8, 64}, {9, 1, 8, 67}, {15, 7, 8, 127}, {5, 3, 4, 23}, {0, 0, 1, 0},  {1, 0, 1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pmx_twiddle(c.x, c.y, c.m), c.position) << c.x << "," << c.y << " in " << c.m;
}

// Each 1555 texel holds its own position in memory, read back from blue and
// green.
uint32_t position_of(Rgba p) { return (p[2] >> 3) | (p[1] >> 3) << 5; }

TEST(PmxTexture, TwiddledSquareAndNonSquareLevels) {
  const struct {
    uint32_t shading, width;
    std::vector<std::array<uint32_t, 3>> pixels;  // x, y, position
  } cases[] = {
      {sizes(0, 0), 8, {{0, 0, 0}, {1, 0, 2}, {0, 1, 1}, {3, 5, 27}, {7, 7, 63}}},
      {sizes(1, 0), 16, {{8, 0, 64}, {9, 2, 70}, {15, 7, 127}, {7, 7, 63}}},
      {sizes(0, 1), 8, {{0, 8, 64}, {3, 9, 75}, {7, 15, 127}}},
  };
  for (const auto& c : cases) {
    Ram ram;
    for (uint32_t p = 0; p < 128; ++p) ram.put16(base + 2 * p, uint16_t(p));
    const auto level = ram.levels(c.shading, fmt(0) | base / 32)[0];
    for (const auto& [x, y, position] : c.pixels) {
      EXPECT_EQ(position_of(at(level, c.width, x, y)), position) << x << "," << y;
    }
  }
}

TEST(PmxTexture, VectorQuantisedEntriesAndIndices) {
  Ram ram;
  // Entry 0 and entry 5 of the codebook, four texels each.
  for (uint32_t i = 0; i < 4; ++i) {
    ram.put16(base + 2 * i, uint16_t(0x8001 + i));
    ram.put16(base + 5 * 8 + 2 * i, uint16_t(0x8011 + i));
  }
  const uint32_t data = base + 2048;
  auto blue = [](Rgba p) { return p[2] >> 3; };

  // 2 x 2 blocks: block (1, 0) of the 4 x 4 square of blocks is at 2.
  ram.put8(data + 2, 5);
  auto level = ram.levels(sizes(0, 0), fmt(0) | tex_vq | base / 32)[0];
  const struct {
    uint32_t x, y, blue;
  } block[] = {{2, 0, 0x11}, {2, 1, 0x12}, {3, 0, 0x13}, {3, 1, 0x14}, {0, 0, 1}, {1, 1, 4}, {4, 0, 1}};
  for (const auto& c : block) EXPECT_EQ(blue(at(level, 8, c.x, c.y)), c.blue) << c.x << "," << c.y;

  // One index per texel, twiddled: texel (1, 0) at 2; the entry's first texel.
  level = ram.levels(sizes(0, 0), fmt(0) | tex_vq | tex_one_index | base / 32)[0];
  EXPECT_EQ(blue(at(level, 8, 1, 0)), 0x11u);
  EXPECT_EQ(blue(at(level, 8, 0, 1)), 0x01u);

  // Rows in order with a stride of 64: texel (2, 1) at 66.
  ram.put8(data + 66, 5);
  level = ram.levels(sizes(0, 0), fmt(0) | tex_vq | tex_rows | tex_stride | base / 32, 64)[0];
  EXPECT_EQ(blue(at(level, 8, 2, 1)), 0x11u);
  EXPECT_EQ(blue(at(level, 8, 2, 0)), 0x11u);  // index 2 above, from the first test
  EXPECT_EQ(blue(at(level, 8, 3, 1)), 0x01u);
}

TEST(PmxTexture, StrideRowsFollowTheRegister) {
  Ram ram;
  ram.put16(base + 2 * (64 + 1), 0xFFFF);
  const auto level = ram.levels(sizes(0, 0), fmt(1) | tex_rows | tex_stride | base / 32, 64)[0];
  EXPECT_EQ(at(level, 8, 1, 1), (Rgba{248, 252, 248, 255}));
  EXPECT_EQ(at(level, 8, 1, 0), (Rgba{0, 0, 0, 255}));
  // Without the stride bit the row is the width.
  EXPECT_EQ(at(ram.levels(sizes(0, 0), fmt(1) | tex_rows | base / 32, 64)[0], 8, 1, 1), (Rgba{0, 0, 0, 255}));
}

TEST(PmxTexture, MipLevelsStandSmallestFirst) {
  // Level offsets from the data start for an 8 x 8 texture: 1 x 1, 2 x 2,
  // 4 x 4, 8 x 8.
  const struct {
    uint32_t texture;
    uint32_t offsets[4];
    bool bytes;  // one index byte a texel or block, codebook entries 1-4
  } cases[] = {
      {fmt(1), {6, 8, 16, 48}, false},
      {fmt(5), {12, 16, 32, 96}, false},
      {fmt(1) | tex_vq, {2048 + 0, 2048 + 1, 2048 + 2, 2048 + 6}, true},
      {fmt(1) | tex_vq | tex_one_index, {2048 + 3, 2048 + 4, 2048 + 8, 2048 + 24}, true},
  };
  const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  const Rgba expected[4] = {{248, 0, 0, 255}, {0, 252, 0, 255}, {0, 0, 248, 255}, {248, 252, 248, 255}};
  for (const auto& c : cases) {
    Ram ram;
    for (int k = 0; k < 4; ++k) {
      if (c.bytes) {
        ram.put16(base + 8 * (k + 1), colours[k]);  // entry k + 1, all four texels
        ram.put16(base + 8 * (k + 1) + 2, colours[k]);
        ram.put16(base + 8 * (k + 1) + 4, colours[k]);
        ram.put16(base + 8 * (k + 1) + 6, colours[k]);
        ram.put8(base + c.offsets[k], uint8_t(k + 1));
      } else if (c.texture & fmt(4)) {
        // 32-bit: B, G, R, A of the same colour.
        const Rgba e = expected[k];
        const unsigned char t[4] = {e[2], e[1], e[0], e[3]};
        std::copy(t, t + 4, ram.bytes.begin() + base + c.offsets[k]);
      } else {
        ram.put16(base + c.offsets[k], colours[k]);
      }
    }
    const auto levels = ram.levels(sizes(0, 0), c.texture | tex_mip | base / 32);
    ASSERT_EQ(levels.size(), 4u);
    for (int k = 0; k < 4; ++k) {
      const uint32_t side = 1u << k;
      ASSERT_EQ(levels[3 - k].size(), side * side * 4);
      EXPECT_EQ(at(levels[3 - k], side, 0, 0), expected[k]) << std::hex << c.texture << " level " << 3 - k;
    }
  }
}

TEST(PmxTexture, DescriptorAndSizes) {
  const struct {
    uint32_t shading, texture, stride;
    uint64_t size;
    uint32_t levels;
  } cases[] = {
      {sizes(0, 0), fmt(0) | tex_vq | tex_mip, 640, 2048 + 16 + 6, 4},  // a 6-byte tail after whole words
      {sizes(0, 0), fmt(0) | tex_vq | tex_one_index | tex_mip, 640, 2048 + 64 + 24, 4},
      {sizes(0, 0), fmt(0) | tex_vq | tex_rows | tex_stride, 640, 2048 + 8 * 640, 1},
      {sizes(0, 0), fmt(0) | tex_mip, 640, 128 + 48, 4},
      {sizes(0, 0), fmt(5) | tex_mip, 640, 256 + 96, 4},
      {sizes(1, 0), fmt(5) | tex_rows, 640, 4 * 8 * 16, 1},
      {sizes(1, 0), fmt(1) | tex_mip, 640, 2 * 16 * 8, 1},  // not square: no levels
      {sizes(7, 7), fmt(1) | tex_mip, 640, 2 * 1024 * 1024 + 699056, 11},
      {sizes(2, 3), fmt(2) | tex_rows | tex_stride, 96, 2 * 64 * 96, 1},
  };
  for (const auto& c : cases) {
    const PmxTextureDescriptor d = pmx_texture_descriptor(c.shading, c.texture | 0x12345, c.stride);
    EXPECT_EQ(d.address, 0x12345u * 32);
    EXPECT_EQ(pmx_texture_size(d), c.size) << std::hex << c.texture;
    EXPECT_EQ(d.level_count, c.levels) << std::hex << c.texture;
  }
  const PmxTextureDescriptor d = pmx_texture_descriptor(sizes(7, 7), tex_mip, 640);
  Ram ram;
  const auto levels = pmx_texture_levels(ram.bytes, d);
  ASSERT_EQ(levels.size(), 11u);
  EXPECT_EQ(levels[10].size(), 4u);
  EXPECT_EQ(levels[0].size(), 1024u * 1024 * 4);
}

TEST(PmxTexture, ReadsPastVideoRamAreTransparentBlack) {
  std::vector<unsigned char> ram(4096, 0xFF);
  // 8 x 8 565 in rows from 64 bytes before the end: rows 0-3 inside.
  const uint32_t texture = fmt(1) | tex_rows | (4096 - 64) / 32;
  auto level = pmx_texture_levels(ram, pmx_texture_descriptor(sizes(0, 0), texture, 640))[0];
  EXPECT_EQ(at(level, 8, 7, 3), (Rgba{248, 252, 248, 255}));
  EXPECT_EQ(at(level, 8, 0, 4), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(at(level, 8, 7, 7), (Rgba{0, 0, 0, 0}));
  // 32-bit texels likewise.
  level = pmx_texture_levels(
      ram, pmx_texture_descriptor(sizes(0, 0), fmt(5) | tex_rows | (4096 - 64) / 32, 640))[0];
  EXPECT_EQ(at(level, 8, 7, 1), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(at(level, 8, 0, 2), (Rgba{0, 0, 0, 0}));
  // VQ whose indices lie past the end: index 0 of a codebook inside.
  std::fill(ram.begin(), ram.end(), 0);
  store_le16(ram.data() + 4096 - 2048, 0x8000 | 0x1F);
  level = pmx_texture_levels(
      ram, pmx_texture_descriptor(sizes(0, 0), fmt(0) | tex_vq | (4096 - 2048) / 32, 640))[0];
  EXPECT_EQ(at(level, 8, 4, 4), (Rgba{0, 0, 248, 255}));
}

TEST(PmxTexture, ContentHashSeesEveryByte) {
  std::vector<unsigned char> ram(8192);
  for (size_t i = 0; i < ram.size(); ++i) ram[i] = uint8_t(i * 7);
  const uint64_t whole = pmx_content_hash(ram, 0x100, 0x100 + 2070);
  EXPECT_EQ(pmx_content_hash(ram, 0x100, 0x100 + 2070), whole);
  EXPECT_NE(pmx_content_hash(ram, 0x100, 0x100 + 2064), whole);
  // A change in a block, in the words after the blocks, in the last bytes.
  for (uint32_t at : {0x100u, 0x100u + 2049, 0x100u + 2066, 0x100u + 2069}) {
    std::vector<unsigned char> changed = ram;
    changed[at] ^= 1;
    EXPECT_NE(pmx_content_hash(changed, 0x100, 0x100 + 2070), whole) << at;
  }
  // Bytes outside the range do not count; an empty range hashes alike.
  std::vector<unsigned char> outside = ram;
  outside[0x100 + 2070] ^= 1;
  EXPECT_EQ(pmx_content_hash(outside, 0x100, 0x100 + 2070), whole);
  EXPECT_EQ(pmx_content_hash(ram, 8192, 8192), pmx_content_hash(ram, 0, 0));
}

}  // namespace
}  // namespace vesk::test
