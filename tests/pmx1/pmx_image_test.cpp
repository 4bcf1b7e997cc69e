// The scene builder's image cache: one image per texture and scene, page
// stamps before hashes, new keys for changed bytes, and expiry.

#include <gtest/gtest.h>

#include <tuple>

#include "pmx1/pmx_texture.h"
#include "pmx_scene_writer.h"

namespace vesk::test {
namespace {

constexpr uint32_t tex_address = 0x300000;
constexpr uint32_t plain = tex_address / 32;                         // 8 x 8 1555, twiddled
constexpr uint32_t vq_mip = 1u << 31 | 1u << 30 | tex_address / 32;  // 8 x 8 VQ with levels
constexpr uint32_t stride_rows = 1u << 26 | 1u << 25 | tex_address / 32;

// One scene of textured triangles, one strip each (shading, texture,
// polygon extra bits); the image keys of their draws.
std::vector<uint32_t> draw(SceneRig& rig,
                           const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& strips) {
  rig.restart();
  std::vector<uint32_t> entries;
  for (const auto& [shading, texture, polygon] : strips) {
    const StripRef s =
        rig.strip(poly_textured | polygon, shading, texture, {{0, 0, 1}, {8, 0, 1}, {0, 8, 1}});
    entries.push_back(SceneRig::entry(s, 0x20));
  }
  rig.tile(0x80000000, strips.empty() ? SceneRig::empty : rig.list(entries));
  std::vector<uint32_t> keys;
  for (const PmxDraw& d : rig.render().draws) keys.push_back(d.image);
  return keys;
}

std::vector<uint32_t> image_keys(const PmxScene& scene) {
  std::vector<uint32_t> keys;
  for (const auto& image : scene.images) keys.push_back(image->key);
  return keys;
}

TEST(PmxImageCache, DrawsOfOneTextureShareOneImage) {
  SceneRig rig;
  rig.builder.next_image = 1000;  // an owner may seed the keys
  const auto keys = draw(rig, {{0, plain, 0}, {0, plain, poly_offset}, {1u << 3, plain, 0}});
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], 1000u);
  EXPECT_EQ(keys[1], 1000u);
  EXPECT_EQ(keys[2], 1001u);  // other sizes, other image
  ASSERT_EQ(rig.builder.scene.images.size(), 2u);
  EXPECT_EQ(rig.builder.scene.images[1]->width, 16u);
  EXPECT_EQ(rig.builder.next_image, 1002u);
}

TEST(PmxImageCache, UnchangedPagesSkipTheHash) {
  SceneRig rig;
  std::vector<std::tuple<uint32_t, uint32_t, uint64_t>> asked;
  std::vector<std::pair<uint32_t, uint32_t>> stamped;
  rig.builder.unchanged_since = [&](uint32_t b, uint32_t e, uint64_t s) {
    asked.emplace_back(b, e, s);
    return true;
  };
  rig.builder.stamp = [&](uint32_t b, uint32_t e) {
    stamped.emplace_back(b, e);
    return uint64_t(77);
  };
  const uint32_t first = draw(rig, {{0, plain, 0}, {0, plain, poly_offset}})[0];
  EXPECT_TRUE(asked.empty());  // new key: nothing to ask, and once per scene
  ASSERT_EQ(stamped.size(), 1u);
  EXPECT_EQ(stamped[0], std::make_pair(tex_address, tex_address + 128));
  // Other bytes, but the pages say unchanged: the image stays.
  rig.vram[tex_address] ^= 0xFF;
  EXPECT_EQ(draw(rig, {{0, plain, 0}})[0], first);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_tuple(tex_address, tex_address + 128, uint64_t(77)));
  EXPECT_EQ(stamped.size(), 1u);
  EXPECT_EQ(rig.builder.scene.images.size(), 1u);
  EXPECT_EQ(rig.builder.images.at(pmx_texture_key(0, plain, 0)).last_used, 1u);  // a use all the same
}

TEST(PmxImageCache, WrittenPagesAreHashedAndOnlyOtherBytesMakeANewImage) {
  SceneRig rig;
  uint64_t now = 5;
  rig.builder.unchanged_since = [](uint32_t, uint32_t, uint64_t) { return false; };
  rig.builder.stamp = [&](uint32_t, uint32_t) { return now++; };
  const uint32_t first = draw(rig, {{0, plain, 0}})[0];
  const uint64_t key = pmx_texture_key(0, plain, 0);
  EXPECT_EQ(rig.builder.images.at(key).stamp, 5u);

  // Same bytes written again: same image, the new stamp kept.
  EXPECT_EQ(draw(rig, {{0, plain, 0}})[0], first);
  EXPECT_EQ(rig.builder.images.at(key).stamp, 6u);
  EXPECT_TRUE(rig.builder.scene.dropped_images.empty());

  // Other bytes: a new image, and the old key dropped in the same scene.
  rig.vram[tex_address + 100] = 0x80;
  const uint32_t second = draw(rig, {{0, plain, 0}})[0];
  EXPECT_NE(second, first);
  EXPECT_EQ(rig.builder.scene.dropped_images, std::vector<uint32_t>{first});
  // Images and drops collect until the scene is taken.
  EXPECT_EQ(image_keys(rig.builder.scene), (std::vector<uint32_t>{first, second}));
  EXPECT_EQ(rig.builder.images.size(), 1u);
}

TEST(PmxImageCache, WithoutStampsEveryNewSceneHashes) {
  SceneRig rig;
  const uint32_t first = draw(rig, {{0, plain, 0}})[0];
  EXPECT_EQ(draw(rig, {{0, plain, 0}})[0], first);
  rig.vram[tex_address + 127] ^= 1;
  EXPECT_NE(draw(rig, {{0, plain, 0}})[0], first);
}

TEST(PmxImageCache, AChangeInTheLastBytesOfARangeIsSeen) {
  // An 8 x 8 VQ texture with levels covers 2,070 bytes: a 6-byte tail after
  // the last whole word.
  SceneRig rig;
  rig.builder.unchanged_since = [](uint32_t, uint32_t, uint64_t) { return false; };
  const uint32_t first = draw(rig, {{0, vq_mip, 0}})[0];
  rig.vram[tex_address + 2069] = 3;
  EXPECT_NE(draw(rig, {{0, vq_mip, 0}})[0], first);
  rig.vram[tex_address + 2070] = 3;  // past the range
  EXPECT_EQ(draw(rig, {{0, vq_mip, 0}}).size(), 1u);
  EXPECT_EQ(rig.builder.scene.images.size(), 2u);
}

TEST(PmxImageCache, ImagesUnusedForMoreThan600ScenesAreDropped) {
  SceneRig rig;
  const uint32_t a = draw(rig, {{0, plain, 0}})[0];
  const uint32_t b = draw(rig, {{0, vq_mip, 0}})[0];
  for (int i = 0; i < 599; ++i) draw(rig, {});
  // a unused for 600 scenes, b for 599.
  EXPECT_TRUE(rig.builder.scene.dropped_images.empty());
  EXPECT_EQ(rig.builder.images.size(), 2u);
  draw(rig, {});
  EXPECT_EQ(rig.builder.scene.dropped_images, std::vector<uint32_t>{a});
  // A use resets the age.
  draw(rig, {{0, vq_mip, 0}});
  for (int i = 0; i < 600; ++i) draw(rig, {});
  EXPECT_EQ(rig.builder.scene.dropped_images, std::vector<uint32_t>{a});
  draw(rig, {});
  EXPECT_EQ(rig.builder.scene.dropped_images, (std::vector<uint32_t>{a, b}));
  EXPECT_TRUE(rig.builder.images.empty());
}

TEST(PmxImageCache, AgesAreCountedAcrossTheSceneNumberWrapping) {
  SceneRig rig;
  rig.builder.scene_number = 0xFFFFFF00;
  const uint32_t a = draw(rig, {{0, plain, 0}})[0];
  for (int i = 0; i < 600; ++i) draw(rig, {});
  EXPECT_TRUE(rig.builder.scene.dropped_images.empty());
  draw(rig, {});
  EXPECT_EQ(rig.builder.scene.dropped_images, std::vector<uint32_t>{a});
}

TEST(PmxImageCache, StrideTexturesChangeKeyWithTheStrideRegister) {
  SceneRig rig;
  rig.set_reg(0x0E4, 0x42);
  const uint32_t a = draw(rig, {{0, stride_rows, 0}})[0];
  const uint32_t p = draw(rig, {{0, plain, 0}})[0];
  EXPECT_EQ(draw(rig, {{0, stride_rows, 0}})[0], a);
  EXPECT_EQ(rig.builder.texture_stride, 2u * 32);
  rig.set_reg(0x0E4, 0x43);
  const uint32_t b = draw(rig, {{0, stride_rows, 0}})[0];
  EXPECT_NE(b, a);
  EXPECT_EQ(draw(rig, {{0, plain, 0}})[0], p);  // no stride bit: the register is no part of its key
  // Both strides keep their images.
  rig.set_reg(0x0E4, 0x42);
  EXPECT_EQ(draw(rig, {{0, stride_rows, 0}})[0], a);
  EXPECT_TRUE(rig.builder.scene.dropped_images.empty());
  EXPECT_EQ(pmx_texture_key(0, stride_rows, 0x43) & 0xFFFFFFFF, 3u << 6);
  EXPECT_EQ(pmx_texture_key(0x12, plain, 0x43), uint64_t(plain) << 32 | 0x12);
}

TEST(PmxImageCache, ATextureRunningPastVideoRamIsHashedUpToItsEnd) {
  SceneRig rig;
  std::vector<std::pair<uint32_t, uint32_t>> stamped;
  rig.builder.stamp = [&](uint32_t b, uint32_t e) {
    stamped.emplace_back(b, e);
    return uint64_t(1);
  };
  const uint32_t end = SceneRig::vram_bytes;
  std::fill(rig.vram.end() - 64, rig.vram.end(), 0xFF);
  draw(rig, {{0, (end - 64) / 32, 0}, {0, (end + 4096) / 32, poly_offset}});
  ASSERT_EQ(stamped.size(), 2u);
  EXPECT_EQ(stamped[0], std::make_pair(end - 64, end));
  EXPECT_EQ(stamped[1], std::make_pair(end, end));
  const PmxImage& image = *rig.builder.scene.images[0];
  EXPECT_EQ(image.levels[0][3], 255);         // texel (0, 0) inside
  EXPECT_EQ(image.levels[0][4 * 63 + 3], 0);  // texel (7, 7) lies past the end
}

}  // namespace
}  // namespace vesk::test
