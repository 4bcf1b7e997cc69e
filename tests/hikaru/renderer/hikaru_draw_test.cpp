#include "hikaru/renderer/hikaru_draw.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "common/byte_order.h"
#include "hikaru/renderer/depth_bias.h"

namespace vesk {
namespace {

// A slot word for row slot, column slot and bank, valid.
uint32_t slot_word(uint32_t row_slot, uint32_t column_slot, uint32_t bank) {
  return (row_slot << 24) | (column_slot << 16) | (bank << 12);
}

uint32_t format_word(uint32_t width_exponent, uint32_t height_exponent, uint32_t format = 0) {
  return (width_exponent << 16) | (height_exponent << 19) | (format << 26);
}

TEST(TextureSlot, RowAndColumnSlotsGiveTheIndexAndBitTwentyThreeAndRowSlotDecideValidity) {
  TextureSlot slot = texture_slot(slot_word(0xC1, 0x83, 1));
  EXPECT_TRUE(slot.valid);
  EXPECT_EQ(slot.bank, 1u);
  EXPECT_EQ(slot.row, 1u);
  EXPECT_EQ(slot.column, 3u);
  EXPECT_EQ(slot.index, 131u);
  EXPECT_EQ(texture_slot(slot_word(0xFF, 0xFF, 0)).index, 63u * 128 + 127);
  EXPECT_FALSE(texture_slot(slot_word(0xBF, 0x80, 0)).valid);  // row slot below 0xC0
  EXPECT_FALSE(texture_slot(slot_word(0xC0, 0x7F, 0)).valid);  // column slot without bit 23
}

TEST(TextureRects, FiveLevelsOfASmallTextureAlternateBanksTowardsTheFarCorner) {
  TextureRects rects = texture_rects(format_word(0, 0), texture_slot(slot_word(0xC0, 0x80, 0)), false);
  ASSERT_EQ(rects.count, 5u);
  const TexelRect expected[5] = {
      {0, 0, 0, 16, 16},    {1, 1024, 512, 8, 8}, {0, 1536, 768, 4, 4},
      {1, 1792, 896, 2, 2}, {0, 1920, 960, 1, 1},
  };
  for (int k = 0; k < 5; ++k) EXPECT_EQ(rects.levels[k], expected[k]) << "level " << k;
}

TEST(TextureRects, TheSmallerExponentSetsTheCountAndSidesStopAtOneTexel) {
  // 512 x 32 at column 0x90, row 0xC2 of bank 1: six levels.
  TextureRects rects = texture_rects(format_word(5, 1), texture_slot(slot_word(0xC2, 0x90, 1)), false);
  ASSERT_EQ(rects.count, 6u);
  EXPECT_EQ(rects.levels[0], (TexelRect{1, 256, 32, 512, 32}));
  EXPECT_EQ(rects.levels[1], (TexelRect{0, 256 + 896, 32 + 496, 256, 16}));
  EXPECT_EQ(rects.levels[5].height, 1u);
  EXPECT_EQ(rects.levels[5].width, 16u);
  // The largest texture has twelve levels; one level with the single-level switch.
  EXPECT_EQ(texture_rects(format_word(7, 7), texture_slot(slot_word(0xC0, 0x80, 0)), false).count, 12u);
  EXPECT_EQ(texture_rects(format_word(7, 7), texture_slot(slot_word(0xC0, 0x80, 0)), true).count, 1u);
}

TEST(HostTexelFormat, IntensityIsDrawnAs4444AndTheUnknownFormatsMakeNothing) {
  const int expected[8] = {0, 1, 1, -1, 2, -1, -1, -1};
  for (uint32_t f = 0; f < 8; ++f) EXPECT_EQ(host_texel_format(f), expected[f]) << f;
}

TEST(ExpandI4, EachWordBecomesATwoByTwoBlockHighestNibbleTopLeft) {
  // A 2 x 2 rectangle at (3, 1) of a bank.
  std::vector<uint8_t> bank(kBankBytes);
  auto put = [&](uint32_t x, uint32_t y, uint16_t v) { store_le16(&bank[(y * kBankWidth + x) * 2], v); };
  put(3, 1, 0x1234);
  put(4, 1, 0xF0A5);
  put(3, 2, 0x0000);
  put(4, 2, 0xFFFF);
  put(5, 1, 0x9999);  // outside the rectangle
  std::vector<uint16_t> out = expand_i4(bank.data(), TexelRect{0, 3, 1, 2, 2});
  const std::vector<uint16_t> expected = {
      0x1111, 0x2222, 0xFFFF, 0x0000,  //
      0x3333, 0x4444, 0xAAAA, 0x5555,  //
      0x0000, 0x0000, 0xFFFF, 0xFFFF,  //
      0x0000, 0x0000, 0xFFFF, 0xFFFF,
  };
  EXPECT_EQ(out, expected);
}

struct SamplerCase {
  uint32_t bias_word;
  uint32_t format_word;
  uint32_t key;
  SamplerWords words;
};

TEST(SamplerKey, KeysGatherTheWrapFilterAndBiasBitsAndGiveTheSetup) {
  const SamplerCase cases[] = {
      {0, 0, 0, {0, 0, 0, -0.5f}},
      // Mirror u (bit 24) wins over repeat u (bit 22).
      {0, (1u << 24) | (1u << 22), 0x3, {2, 0, 0, -0.5f}},
      {0, 1u << 22, 0x2, {1, 0, 0, -0.5f}},
      {0, 1u << 23, 0x8, {0, 1, 0, -0.5f}},
      {0, 1u << 25, 0x4, {0, 2, 0, -0.5f}},
      // Bias mode 2 is linear, 1 and 3 blend between mip levels.
      {2u << 16, 0, 0x20, {0, 0, 1, -0.5f}},
      {1u << 16, 0, 0x10, {0, 0, 2, -0.5f}},
      {3u << 16, 0, 0x30, {0, 0, 2, -0.5f}},
      // The bias byte is signed eighths: 8 = one level, 0xF0 = -2 levels.
      {8u << 20, 0, 8u << 6, {0, 0, 0, 0.5f}},
      {0xF0u << 20, 0, 0xF0u << 6, {0, 0, 0, -2.5f}},
      // Bits outside the key's fields change nothing.
      {0xF00CFFFF, 0x1C3F3FFF, 0, {0, 0, 0, -0.5f}},
  };
  for (const SamplerCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.bias_word << " " << c.format_word);
    uint32_t key = sampler_key(c.bias_word, c.format_word);
    EXPECT_EQ(key, c.key);
    EXPECT_LT(key, 1u << 14);
    SamplerWords words = sampler_words(key);
    EXPECT_EQ(words.wrap_u, c.words.wrap_u);
    EXPECT_EQ(words.wrap_v, c.words.wrap_v);
    EXPECT_EQ(words.filter, c.words.filter);
    EXPECT_FLOAT_EQ(words.lod_bias, c.words.lod_bias);
  }
}

TEST(TextureMode, TheModeTableOfTheFormatWord) {
  const uint32_t expected[8] = {0, 1, 2, 0, 3, 4, 0, 0};
  for (uint32_t m = 0; m < 8; ++m) EXPECT_EQ(texture_mode(m << 29 | 0x1FFFFFFF), expected[m]) << m;
}

struct KeepCase {
  uint32_t combiner;
  uint32_t blending;
  uint32_t keep;
  int32_t blend_from;
};

TEST(ListKeep, KeptPictureAndBlendFromTheCombinerAndBlendingWords) {
  const KeepCase cases[] = {
      {0, 0, 0, -1},
      {1u << 16, 0, 1, -1},
      // The front is a layer: the back's bits name the kept picture.
      {(2u << 16) | (1u << 24), 0, 1, -1},
      {(3u << 16) | (1u << 24), 0, 1, -1},
      // Both sources are layers: kept picture 0.
      {(2u << 16) | (3u << 24), 0, 0, -1},
      // Blending at a rate with kept picture 1.
      {1u << 24, (1u << 24) | (0x40u << 16), 0, 1},
      {(1u << 16), (1u << 24) | (0x80u << 16), 1, 0},
      // The blend bit with a rate of 0: no blend, but still kept.
      {1u << 16, 1u << 24, 1, -1},
      // A rate without the blend bit: no blend.
      {1u << 24, 0x40u << 16, 0, -1},
      // A layer source stops the blend.
      {(2u << 16) | (1u << 24), (1u << 24) | (0x40u << 16), 1, -1},
      {(2u << 24), (1u << 24) | (0x40u << 16), 0, -1},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.combiner << " " << c.blending);
    ListKeep k = list_keep(c.combiner, c.blending);
    EXPECT_EQ(k.keep, c.keep);
    EXPECT_EQ(k.blend_from, c.blend_from);
    EXPECT_EQ(k.rate, (c.blending >> 16) & 0xFF);
  }
}

TEST(ComposeSources, BitsSeventeenAndTwentyFiveSwitchToALayerNamedByTheFieldsLowBit) {
  EXPECT_EQ(compose_front(0), 0);
  EXPECT_EQ(compose_front(1u << 16), 0);
  EXPECT_EQ(compose_front(2u << 16), 1);
  EXPECT_EQ(compose_front(3u << 16), 2);
  EXPECT_EQ(compose_back(2u << 24), 1);
  EXPECT_EQ(compose_back(3u << 24), 2);
  EXPECT_EQ(compose_back(3u << 16), 0);
  EXPECT_TRUE(combiner_names_layer(2u << 16, 0));
  EXPECT_FALSE(combiner_names_layer(2u << 16, 1));
  EXPECT_TRUE(combiner_names_layer(3u << 24, 1));
  EXPECT_FALSE(combiner_names_layer(1u << 24, 0));  // the kept picture 1, not a layer
}

TEST(Layer16, EachWordGivesTwoTexelsHighHalfFirstFromTheFirst320WordsOfEachRow) {
  std::vector<uint32_t> words(kLayerWidth * kLayerHeight);
  for (uint32_t y = 0; y < kLayerHeight; ++y)
    for (uint32_t x = 0; x < kLayerWidth; ++x)
      words[y * kLayerWidth + x] = (y << 20) | (x << 16) | (0xF000 | x);
  std::vector<uint16_t> texels(kLayerWidth * kLayerHeight);
  layer16_from_words(words, texels);
  for (uint32_t y : {0u, 1u, 479u}) {
    for (uint32_t x : {0u, 1u, 319u}) {
      uint32_t w = words[y * kLayerWidth + x];
      EXPECT_EQ(texels[y * kLayerWidth + 2 * x], w >> 16) << y << "," << x;
      EXPECT_EQ(texels[y * kLayerWidth + 2 * x + 1], w & 0xFFFF) << y << "," << x;
    }
  }
}

TEST(FragmentCapacity, GrowthDoublesReachesTheNeedAndStopsAtTheCard) {
  EXPECT_EQ(grown_fragment_capacity(4'000'000, 1'228'800, 3'000'000), 3'000'000u);
  EXPECT_EQ(grown_fragment_capacity(4'000'000, 1'228'800, 5'000'000), 4'000'000u);
  EXPECT_EQ(grown_fragment_capacity(4'000'000, 1'228'800, 1'300'000), 2'457'600u);
  // Above half the card: straight to the card's capacity.
  EXPECT_EQ(grown_fragment_capacity(4'000'000, 2'500'000, 2'600'000), 4'000'000u);
  // Already at the card: no growth.
  EXPECT_EQ(grown_fragment_capacity(4'000'000, 4'000'000, 5'000'000), 4'000'000u);
  // Doubling a large capacity does not wrap.
  EXPECT_EQ(grown_fragment_capacity(0xFFFFFFFF, 0x7FFFFFFF, 0x80000000), 0xFFFFFFFEu);
  EXPECT_EQ(initial_fragment_capacity(1), 1'228'800u);
  EXPECT_EQ(initial_fragment_capacity(2), 1'228'800u);
  EXPECT_EQ(initial_fragment_capacity(3), 2'764'800u);
  EXPECT_EQ(initial_fragment_capacity(6), 11'059'200u);
}

TEST(DepthBias, BitTenOfTheTruncatedBiasMarksTheSecondFamily) {
  EXPECT_FALSE(depth_bias_flagged(0.0f));
  EXPECT_FALSE(depth_bias_flagged(1023.0f));
  EXPECT_TRUE(depth_bias_flagged(-1.0f));
  EXPECT_TRUE(depth_bias_flagged(-1024.0f));
  EXPECT_FALSE(depth_bias_flagged(-0.5f));  // truncates to 0
  EXPECT_FLOAT_EQ(depth_bias_scale(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(depth_bias_scale(1023.0f), 1.0f - 1023 * 8.544922e-5f);
  EXPECT_FLOAT_EQ(depth_bias_scale(-1.0f), 1.0f - 1023 * 8.544922e-5f);  // -1 is 0x7FF in 11 bits
}

// A mesh's bias is a float of the display list, so game data can make it
// NaN or far outside the 11-bit field. It converts as the drawings convert
// it (toward zero, NaN as 0, saturating), so that the Renderer's choice of
// the two-family mode and the drawings' family of each mesh agree.
TEST(DepthBias, NaNAndValuesOutsideTheIntegersSaturate) {
  struct Case {
    float bias;
    int32_t bits;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {inf, std::numeric_limits<int32_t>::max()},
      {3e9f, std::numeric_limits<int32_t>::max()},
      {2147483520.0f, 2147483520},  // the largest float below 2^31
      {-2147483648.0f, std::numeric_limits<int32_t>::min()},
      {-3e9f, std::numeric_limits<int32_t>::min()},
      {-inf, std::numeric_limits<int32_t>::min()},
      {-1024.9f, -1024},
  };
  for (const Case& c : cases) {
    // Through a volatile, so that no conversion is folded at compile time.
    volatile float bias = c.bias;
    SCOPED_TRACE(testing::Message() << "bias " << c.bias);
    EXPECT_EQ(depth_bias_bits(bias), c.bits);
    EXPECT_EQ(depth_bias_flagged(bias), (c.bits & 0x400) != 0);
    EXPECT_EQ(depth_bias_scale(bias), 1.0f - static_cast<float>(c.bits & 0x3FF) * 8.544922e-5f);
  }
  // Saturated at the top, every field bit is set: the second family, the
  // whole step.
  EXPECT_TRUE(depth_bias_flagged(inf));
  EXPECT_EQ(depth_bias_scale(inf), 1.0f - 1023 * 8.544922e-5f);
}

}  // namespace
}  // namespace vesk
