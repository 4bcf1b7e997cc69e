/*
 * Checks that a MeshVariant's 64-bit key gives each field its own bits and that from_key turns a
 * key back into the same variant. It checks this with random in-range variants, with one field set
 * at a time, with one fully written key, and with keys whose fields or bits are out of range,
 * which from_key must refuse. The key layout the cases pin down runs from has_texture at bit 0 to
 * families at bit 37.
 */
#include "drawing/mesh_variant.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace vesk {
namespace {

MeshVariant random_variant(std::mt19937_64& rng) {
  // Each pick gives 0 to n-1, and every n stays within the field's range (tex_mode and att_type
  // below 5), so every drawn variant must be accepted by from_key.
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  MeshVariant v;
  v.has_texture = pick(2);
  v.has_lighting = pick(2);
  v.shading_mode = pick(4);
  v.alpha_mode = pick(2);
  v.tex_mode = pick(5);
  for (auto& l : v.lights) {
    l.enabled = pick(2);
    l.type = pick(4);
    l.att_type = pick(5);
  }
  v.has_fog = pick(2);
  v.has_cue = pick(2);
  v.collect = pick(2);
  v.has_pattern = pick(2);
  v.native_2d = pick(2);
  v.families = pick(2);
  return v;
}

TEST(MeshVariantTest, EveryInRangeVariantSurvivesItsKey) {
  // A fixed seed makes a failing variant come back on every run.
  std::mt19937_64 rng(20);
  for (int i = 0; i < 20000; ++i) {
    MeshVariant v = random_variant(rng);
    auto back = MeshVariant::from_key(v.key());
    ASSERT_TRUE(back.has_value()) << std::hex << v.key();
    ASSERT_EQ(*back, v) << std::hex << v.key();
  }
}

TEST(MeshVariantTest, EachFieldHasItsOwnBits) {
  struct Case {
    const char* field;
    void (*set)(MeshVariant&);
    uint64_t key;
  };
  // Each light takes six bits from bit 8: enabled at 8+6n, type at 9+6n and attenuation at 11+6n.
  // For example, light 3's attenuation sits at 11+18 = 29.
  const Case cases[] = {
      {"has_texture", [](MeshVariant& v) { v.has_texture = true; }, 1ull << 0},
      {"has_lighting", [](MeshVariant& v) { v.has_lighting = true; }, 1ull << 1},
      {"shading_mode 3", [](MeshVariant& v) { v.shading_mode = 3; }, 3ull << 2},
      {"alpha_mode", [](MeshVariant& v) { v.alpha_mode = true; }, 1ull << 4},
      {"tex_mode 4", [](MeshVariant& v) { v.tex_mode = 4; }, 4ull << 5},
      {"light 0 enabled", [](MeshVariant& v) { v.lights[0].enabled = true; }, 1ull << 8},
      {"light 0 type 3", [](MeshVariant& v) { v.lights[0].type = 3; }, 3ull << 9},
      {"light 0 att 4", [](MeshVariant& v) { v.lights[0].att_type = 4; }, 4ull << 11},
      {"light 1 enabled", [](MeshVariant& v) { v.lights[1].enabled = true; }, 1ull << 14},
      {"light 2 type 1", [](MeshVariant& v) { v.lights[2].type = 1; }, 1ull << 21},
      {"light 3 att 4", [](MeshVariant& v) { v.lights[3].att_type = 4; }, 4ull << 29},
      {"has_fog", [](MeshVariant& v) { v.has_fog = true; }, 1ull << 32},
      {"has_cue", [](MeshVariant& v) { v.has_cue = true; }, 1ull << 33},
      {"collect", [](MeshVariant& v) { v.collect = true; }, 1ull << 34},
      {"has_pattern", [](MeshVariant& v) { v.has_pattern = true; }, 1ull << 35},
      {"native_2d", [](MeshVariant& v) { v.native_2d = true; }, 1ull << 36},
      {"families", [](MeshVariant& v) { v.families = true; }, 1ull << 37},
  };
  for (const Case& c : cases) {
    MeshVariant v;
    c.set(v);
    EXPECT_EQ(v.key(), c.key) << c.field;
    auto back = MeshVariant::from_key(c.key);
    ASSERT_TRUE(back.has_value()) << c.field;
    EXPECT_EQ(*back, v) << c.field;
  }
}

TEST(MeshVariantTest, WrittenKeyOfALitFoggedVariant) {
  // No texture, lighting in shading mode 1, light 0 a spot with attenuation
  // on d squared, lights 1-3 off but keeping type 2 and attenuation 1, fog.
  MeshVariant v;
  v.has_lighting = true;
  v.shading_mode = 1;
  for (auto& l : v.lights) l = {false, 2, 1};
  v.lights[0].enabled = true;
  v.has_fog = true;
  char text[17];
  // %016llx pads the key to 16 hex digits, and text has room for those plus the terminator.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v.key()));
  // Traced through the key: 0x6 for lighting and shading, plus 0xD00 for light 0. Each off light n
  // adds 2<<(9+6n) | 1<<(11+6n), giving 0x30000, 0xC00000 and 0x30000000. Fog adds 1<<32, so the
  // key is 0x130c30d06.
  EXPECT_STREQ(text, "0000000130c30d06");
  EXPECT_EQ(MeshVariant::from_key(0x0000000130c30d06ull), v);
}

TEST(MeshVariantTest, KeysOutOfRangeAreRefused) {
  // Bits 5-7 hold the texture mode, so 0xA0 is 5<<5.
  const uint64_t refused[] = {
      1ull << 38,                   // a bit above the families bit
      1ull << 63,                   // the top bit
      0xA0,                         // texture mode 5
      0xE0,                         // texture mode 7
      5ull << 11,                   // light 0 attenuation 5
      7ull << 17,                   // light 1 attenuation 7
      6ull << 29,                   // light 3 attenuation 6
      (1ull << 40) | (1ull << 32),  // fog with a stray bit
  };
  for (uint64_t key : refused) EXPECT_FALSE(MeshVariant::from_key(key).has_value()) << std::hex << key;
  // The zero key is the default variant and must be accepted.
  EXPECT_TRUE(MeshVariant::from_key(0).has_value());
  // Every field at its largest: all bits below 38 but the top values of the
  // texture mode and the attenuations kept at 4.
  EXPECT_TRUE(MeshVariant::from_key(0x3f9e79e79full).has_value());
}

}  // namespace
}  // namespace vesk
