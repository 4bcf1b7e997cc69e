// The texture cache: matching texheads, dropping what texture RAM writes
// overlap, giving dropped textures back only at the flush, and samplers by key.

#include "hikaru/renderer/texture_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/recording_drawing.h"
#include "tests/hikaru/renderer/renderer_fixture.h"

namespace vesk::test {
namespace {

class TextureCacheTest : public testing::Test {
 protected:
  TextureCacheTest() : bank0_(kBankBytes), bank1_(kBankBytes), cache_(drawing_, bank0_, bank1_) {}

  // Caches a texture of the texhead under its slot, as the Renderer does.
  HostTexture add(const GpuTexhead& t) {
    TextureSlot slot = texture_slot(t.slot);
    HostTexture handle = next_++;
    cache_.add(slot.bank, slot.index, t, handle, texture_rects(t.word_2c1, slot, false));
    return handle;
  }
  bool cached(const GpuTexhead& t) {
    TextureSlot slot = texture_slot(t.slot);
    return cache_.look_up(slot.bank, slot.index, t) != nullptr;
  }

  RecordingDrawing drawing_;
  std::vector<uint8_t> bank0_;
  std::vector<uint8_t> bank1_;
  TextureCache cache_;
  HostTexture next_ = 100;
};

uint32_t size_word(uint32_t width_exponent, uint32_t height_exponent, uint32_t format = 0) {
  return (width_exponent << 16) | (height_exponent << 19) | (format << 26);
}

TEST_F(TextureCacheTest, LookUpMatchesSizeFormatAndSlotButNotWrapModeOrBias) {
  GpuTexhead t = texhead(0, size_word(1, 2, 1), slot_word(0xC4, 0x88, 1));
  HostTexture handle = add(t);
  const TextureCache::Entry* entry = cache_.look_up(1, 4 * 128 + 8, t);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->texture, handle);
  GpuTexhead same = t;
  same.word_0c1 = 0xFFFFFFFF;
  same.word_2c1 |= 0xE3C0FFFF;  // mode, wrap and low bits
  same.slot |= 0x00000FFF;      // the slot word's low bits
  EXPECT_TRUE(cached(same));
  GpuTexhead other_format = t;
  other_format.word_2c1 = size_word(1, 2, 4);
  EXPECT_FALSE(cached(other_format));
  GpuTexhead other_size = t;
  other_size.word_2c1 = size_word(2, 2, 1);
  EXPECT_FALSE(cached(other_size));
  EXPECT_EQ(cache_.look_up(0, 4 * 128 + 8, t), nullptr);  // the other bank's list
}

TEST_F(TextureCacheTest, TwoSizesAtOneSlotAreTwoEntriesAndAWriteDropsOnlyTheOneItOverlaps) {
  GpuTexhead small = texhead(0, size_word(0, 0), slot_word(0xC0, 0x80));  // 16 x 16 at (0, 0)
  GpuTexhead large = texhead(0, size_word(2, 2), slot_word(0xC0, 0x80));  // 64 x 64
  HostTexture small_handle = add(small);
  HostTexture large_handle = add(large);
  EXPECT_EQ(cache_.size(), 2u);
  cache_.invalidate(0, 32, 32, 4, 4);
  EXPECT_TRUE(cached(small));
  EXPECT_FALSE(cached(large));
  EXPECT_EQ(std::vector<HostTexture>(cache_.waiting().begin(), cache_.waiting().end()),
            std::vector<HostTexture>{large_handle});
  // Edges touch but do not overlap: kept.
  cache_.invalidate(0, 16, 0, 8, 8);
  cache_.invalidate(0, 0, 16, 8, 8);
  EXPECT_TRUE(cached(small));
  cache_.invalidate(0, 15, 15, 1, 1);
  EXPECT_FALSE(cached(small));
  EXPECT_EQ(cache_.waiting().back(), small_handle);
}

TEST_F(TextureCacheTest, AWriteOverlappingOnlyTheSecondLevelInTheOtherBankDropsTheTexture) {
  GpuTexhead t = texhead(0, size_word(0, 0), slot_word(0xC0, 0x80, 0));
  add(t);
  cache_.invalidate(0, 1024, 512, 8, 8);  // level 1's place, but in bank 0
  EXPECT_TRUE(cached(t));
  cache_.invalidate(1, 1031, 519, 1, 1);  // level 1's last texel
  EXPECT_FALSE(cached(t));
  EXPECT_EQ(cache_.size(), 0u);
}

TEST_F(TextureCacheTest, AWholeBankWriteDropsEveryEntryWithALevelInThatBank) {
  // Listed under bank 0, its levels 1 and 3 lie in bank 1: an SH-4 write of
  // the whole of bank 1 changes the mip levels it is drawn with.
  GpuTexhead in_bank0 = texhead(0, size_word(0, 0), slot_word(0xC0, 0x80, 0));
  GpuTexhead in_bank1 = texhead(0, size_word(0, 0), slot_word(0xC1, 0x81, 1));
  // One level only (no mipmaps): nothing of it lies in bank 1.
  GpuTexhead single = texhead(0, size_word(0, 0), slot_word(0xC2, 0x82, 0));
  HostTexture mipmapped = add(in_bank0);
  HostTexture listed = add(in_bank1);
  TextureSlot slot = texture_slot(single.slot);
  cache_.add(slot.bank, slot.index, single, 99, texture_rects(single.word_2c1, slot, true));
  cache_.invalidate(1, 0, 0, 2048, 1024);
  EXPECT_FALSE(cached(in_bank0));
  EXPECT_FALSE(cached(in_bank1));
  EXPECT_TRUE(cached(single));
  std::vector<HostTexture> waiting(cache_.waiting().begin(), cache_.waiting().end());
  std::sort(waiting.begin(), waiting.end());
  EXPECT_EQ(waiting, (std::vector<HostTexture>{mipmapped, listed}));
  // The bank-0 entry's list stays in use and is scanned again.
  cache_.invalidate(0, 2 * 16, 2 * 16, 1, 1);
  EXPECT_FALSE(cached(single));
  EXPECT_EQ(cache_.size(), 0u);
}

TEST_F(TextureCacheTest, DroppedTexturesStayValidUntilTheFlushGivesThemBack) {
  GpuTexhead a = texhead(0, size_word(0, 0), slot_word(0xC0, 0x80));
  GpuTexhead b = texhead(0, size_word(0, 0), slot_word(0xC0, 0x90));
  HostTexture ha = add(a);
  HostTexture hb = add(b);
  cache_.drop_bank(0);
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_TRUE(drawing_.forgotten_textures.empty());
  cache_.flush();
  EXPECT_EQ(drawing_.calls,
            (std::vector<std::string>{"forget_textures " + std::to_string(ha) + " " + std::to_string(hb)}));
  cache_.flush();  // nothing waits: no call
  EXPECT_EQ(drawing_.calls.size(), 1u);
  // A slot list emptied and filled again is scanned again.
  HostTexture again = add(a);
  cache_.invalidate(0, 0, 0, 1, 1);
  EXPECT_EQ(cache_.waiting().back(), again);
}

TEST_F(TextureCacheTest, EntriesOfOneListKeepTheirOrderWhenOneIsDropped) {
  GpuTexhead sizes[3] = {texhead(0, size_word(0, 0), slot_word(0xC0, 0x80)),
                         texhead(0, size_word(3, 3), slot_word(0xC0, 0x80)),
                         texhead(0, size_word(1, 1), slot_word(0xC0, 0x80))};
  for (const GpuTexhead& t : sizes) add(t);
  cache_.invalidate(0, 100, 100, 1, 1);  // only the 128 x 128 one
  EXPECT_TRUE(cached(sizes[0]));
  EXPECT_FALSE(cached(sizes[1]));
  EXPECT_TRUE(cached(sizes[2]));
  EXPECT_EQ(cache_.size(), 2u);
}

TEST_F(TextureCacheTest, SamplersAreMadeOncePerKeyWithTheAnisotropyInForce) {
  cache_.anisotropy = 4;
  HostSampler a = cache_.sampler(0x23);
  EXPECT_EQ(cache_.sampler(0x23), a);
  // Bit 0 mirrors u whatever bit 1 says, and filter modes 1 and 3 both give
  // the trilinear filter: 0x21 and 0x32 give the setups of 0x23 and 0x12,
  // yet each key has its own sampler.
  HostSampler b = cache_.sampler(0x21);
  HostSampler c = cache_.sampler(0x12);
  HostSampler d = cache_.sampler(0x32);
  EXPECT_NE(a, b);
  EXPECT_NE(c, d);
  EXPECT_NE(a, c);
  ASSERT_EQ(drawing_.samplers.size(), 4u);
  auto same_setup = [](const SamplerSetup& x, const SamplerSetup& y) {
    return x.wrap_u == y.wrap_u && x.wrap_v == y.wrap_v && x.filter == y.filter && x.lod_bias == y.lod_bias;
  };
  EXPECT_TRUE(same_setup(drawing_.samplers[0], drawing_.samplers[1]));
  EXPECT_TRUE(same_setup(drawing_.samplers[2], drawing_.samplers[3]));
  EXPECT_EQ(drawing_.samplers[0].wrap_u, 2);
  EXPECT_EQ(drawing_.samplers[0].filter, 1);
  EXPECT_EQ(drawing_.samplers[2].filter, 2);
  EXPECT_EQ(drawing_.samplers[2].wrap_u, 1);
  EXPECT_EQ(drawing_.sampler_anisotropy[0], 4u);
  cache_.drop_samplers();
  EXPECT_EQ(drawing_.forgotten_samplers.size(), 4u);
  cache_.anisotropy = 8;
  cache_.sampler(0x23);
  EXPECT_EQ(drawing_.sampler_anisotropy.back(), 8u);
}

TEST(TextureCacheLife, DestructionGivesBackEveryTextureAndSampler) {
  RecordingDrawing drawing;
  std::vector<uint8_t> bank0(kBankBytes), bank1(kBankBytes);
  {
    TextureCache cache(drawing, bank0, bank1);
    GpuTexhead t = texhead(0, 0, slot_word(0xC0, 0x80, 1));
    TextureSlot slot = texture_slot(t.slot);
    cache.add(slot.bank, slot.index, t, 7, texture_rects(t.word_2c1, slot, false));
    cache.invalidate(1, 0, 0, 1, 1);
    cache.add(slot.bank, slot.index, t, 8, texture_rects(t.word_2c1, slot, false));
    cache.sampler(1);
  }
  std::vector<HostTexture> forgotten = drawing.forgotten_textures;
  std::sort(forgotten.begin(), forgotten.end());
  EXPECT_EQ(forgotten, (std::vector<HostTexture>{7, 8}));
  EXPECT_EQ(drawing.forgotten_samplers, std::vector<HostSampler>{1});
}

}  // namespace
}  // namespace vesk::test
