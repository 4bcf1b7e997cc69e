// One mesh: its program variant from the material, lightset and viewport,
// its texture read from texture RAM and cached, its sampler, and flat 2D at
// higher scales.

#include <algorithm>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "tests/hikaru/renderer/renderer_fixture.h"

namespace vesk::test {
namespace {

using Calls = std::vector<std::string>;
using RendererMesh = RendererTest;

// Builds one light. The defaults are attenuation 0.5 and 2, which is not unit attenuation, and
// direction (0, 0, 1), which is not zero, so a case changes only the inputs it names.
GpuLight light(uint32_t flags, float p = 0.5f, float q = 2.0f, float dx = 0, float dy = 0, float dz = 1) {
  GpuLight l{};
  l.flags = flags;
  l.attenuation[0] = p;
  l.attenuation[1] = q;
  l.direction[0] = dx;
  l.direction[1] = dy;
  l.direction[2] = dz;
  return l;
}

// Short names for the light flag bits. kSpotCone sets both the spot and the cone bit, and the
// table below shows that both together, with a position, are needed for type 2.
constexpr uint32_t kPos = GpuLight::kPositionSet;
constexpr uint32_t kDir = GpuLight::kDirectionSet;
constexpr uint32_t kSpotCone = GpuLight::kSpotSet | GpuLight::kConeOn;

// type and att_type are what every one of the four derived lights must carry, since each case
// fills all four lights alike.
struct LightCase {
  const char* name;
  GpuLight light;
  uint32_t type;
  uint32_t att_type;
};

// Bits 5 and up of the flags hold an attenuation type, as in 2 << 5. With type 0, a unit
// attenuation of 1 and 1 gives att_type 4 and type 0, whatever position, spot or cone is set,
// unless the direction is set and zero, which gives type 3. The remaining types follow the
// position, spot and cone bits.
TEST_F(RendererMesh, LightTypesAndAttenuationFromFlagsAttenuationAndDirection) {
  const LightCase cases[] = {
      {"unit attenuation, direction set and zero: constant colour", light(kDir, 1, 1, 0, 0, 0), 3, 4},
      {"unit attenuation, direction not zero", light(kDir, 1, 1), 0, 4},
      {"unit attenuation, zero direction not set", light(0, 1, 1, 0, 0, 0), 0, 4},
      {"unit attenuation wins over a position", light(kPos | kSpotCone, 1, 1), 0, 4},
      {"attenuated, no position: directional", light(0), 0, 0},
      {"attenuated, position: positional", light(kPos), 1, 0},
      {"attenuated, position, spot and cone: spot", light(kPos | kSpotCone), 2, 0},
      {"attenuated, position, spot without cone", light(kPos | GpuLight::kSpotSet), 1, 0},
      {"attenuation type 2, unit values: type follows the position", light(kPos | (2 << 5), 1, 1, 0, 0, 0), 1,
       2},
      {"attenuation type 2 with zero direction set", light(kDir | (2 << 5), 1, 1, 0, 0, 0), 0, 2},
      {"attenuation type 3, spot", light(kPos | kSpotCone | (3 << 5)), 2, 3},
      {"attenuation type 1, spot and cone without position", light(kSpotCone | (1 << 5)), 0, 1},
  };
  // Each case rebuilds through make(), so the check for exactly one mesh sees only this case's
  // draw.
  for (const LightCase& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    DisplayList list;
    MeshState state;
    // Bits 16 and up of the material word carry the shading mode. The variant table uses 2u << 16
    // and 3u << 16 the same way.
    state.material = material(1u << 16);  // shading mode 1: lit
    for (auto& l : state.lightset.lights) l = c.light;
    // Bit i + 1 of the mask turns light i off: 0b10100 has bits 2 and 4 set, so lights 1 and 3 are
    // off and lights 0 and 2 stay on.
    state.lightset.mask = 0b10100;  // lights 1 and 3 off
    add_mesh(list, 0, 1, state);
    frame(&list);
    ASSERT_EQ(drawing_->meshes.size(), 1u);
    const MeshVariant& v = drawing_->meshes[0].setup.variant;
    EXPECT_TRUE(v.has_lighting);
    EXPECT_EQ(v.shading_mode, 1u);
    // Lights that are off are still expected to carry the derived type and att_type, because the
    // fields come from the same light in every slot.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(v.lights[i].enabled, i == 0 || i == 2) << i;
      EXPECT_EQ(v.lights[i].type, c.type) << i;
      EXPECT_EQ(v.lights[i].att_type, c.att_type) << i;
    }
  }
}

// word_881 is the material word and word_2c1 the texhead word, whose bits 29 and up carry the
// texture mode. pattern is the mesh's stipple value, and expected leaves collect unset, since the
// loop fills it in.
struct VariantCase {
  const char* name;
  uint32_t word_881;
  uint8_t light_mask;
  GpuViewport viewport;
  uint32_t polygon_type;
  uint32_t word_2c1;
  uint32_t pattern;
  MeshVariant expected;
};

// A plain viewport with its depth queue set. In the table, type 0 with a non-zero P turns the cue
// on, while type 1, or P = 0, turns neither the cue nor fog on.
GpuViewport queue_viewport(uint32_t behind, uint32_t type, float p, float q) {
  GpuViewport vp = plain_viewport();
  vp.depth_queue_behind = behind;
  vp.depth_queue_type = type;
  vp.depth_queue_p = p;
  vp.depth_queue_q = q;
  return vp;
}

// Builds an expected variant from name and value pairs. A name that matches none of the tests
// below leaves every field at its default.
MeshVariant variant(std::initializer_list<std::pair<const char*, uint32_t>> fields) {
  MeshVariant v;
  for (const auto& [name, value] : fields) {
    std::string n = name;
    if (n == "texture") v.has_texture = value;
    if (n == "lighting") v.has_lighting = value;
    if (n == "shading") v.shading_mode = value;
    if (n == "alpha") v.alpha_mode = value;
    if (n == "tex_mode") v.tex_mode = value;
    if (n == "fog") v.has_fog = value;
    if (n == "cue") v.has_cue = value;
    if (n == "pattern") v.has_pattern = value;
  }
  return v;
}

// With lighting the lights carry their own fields; these cases use no light
// flags, so every light is directional with attenuation 0.
MeshVariant lit(MeshVariant v, uint8_t mask) {
  // Light i is on when bit i + 1 of the mask is clear. For 0b01000, bit 3 is set, so light 2 is
  // off and lights 0, 1 and 3 are on. Bit 0 is never read.
  for (int i = 0; i < 4; ++i) v.lights[i].enabled = ((mask >> (i + 1)) & 1) == 0;
  return v;
}

// Material bit 19 marks a mesh as textured, bit 20 sets the alpha mode and bit 18 sets zblend. The
// texture mode in the texhead counts only with the textured bit, and 4u << 29 yields tex_mode 3.
// With all four lights off, a lit shading mode still gives no lighting.
TEST_F(RendererMesh, TheVariantDerivationTable) {
  const GpuViewport plain = plain_viewport();
  const GpuViewport queue = queue_viewport(1, 0, 0.5f, 0.5f);
  const VariantCase cases[] = {
      {"nothing", 0, 0, plain, 1, 0, 0, variant({})},
      {"textured with mode 4", 1u << 19, 0, plain, 1, 4u << 29, 0,
       variant({{"texture", 1}, {"tex_mode", 3}})},
      {"texture mode without the textured bit", 0, 0, plain, 1, 5u << 29, 0, variant({})},
      {"alpha mode", 1u << 20, 0, plain, 1, 0, 0, variant({{"alpha", 1}})},
      {"zblend gives fog without a queue", 1u << 18, 0, plain, 1, 0, 0, variant({{"fog", 1}})},
      {"zblend under a queue: the cue only", 1u << 18, 0, queue, 1, 0, 0, variant({{"cue", 1}})},
      {"queue type 1: neither", 1u << 18, 0, queue_viewport(1, 1, 0.5f, 0.5f), 1, 0, 0, variant({})},
      {"queue with P = 0: neither", 0, 0, queue_viewport(1, 0, 0, 0.5f), 4, 0, 0, variant({})},
      {"no cue for background polygons", 0, 0, queue, 5, 0, 0, variant({})},
      {"no cue for translucent polygons", 0, 0, queue, 6, 0, 0, variant({})},
      {"cue for shadow polygons", 0, 0, queue, 3, 0, 0, variant({{"cue", 1}})},
      {"pattern 0x10 has no stipple", 0, 0, plain, 1, 0, 0x10, variant({})},
      {"pattern 0x13 has", 0, 0, plain, 1, 0, 0x13, variant({{"pattern", 1}})},
      {"shading mode 3 lit", 3u << 16, 0, plain, 1, 0, 0, lit(variant({{"lighting", 1}, {"shading", 3}}), 0)},
      {"shading mode 2, light 2 off", 2u << 16, 0b01000, plain, 1, 0, 0,
       lit(variant({{"lighting", 1}, {"shading", 2}}), 0b01000)},
      {"all four lights off: not lit", 1u << 16, 0b11110, plain, 1, 0, 0, variant({})},
      {"the committed bit is not a light", 1u << 16, 0b00001, plain, 1, 0, 0,
       lit(variant({{"lighting", 1}, {"shading", 1}}), 0)},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    DisplayList list;
    MeshState state;
    state.material = material(c.word_881);
    state.lightset.mask = c.light_mask;
    state.viewport = c.viewport;
    state.texhead = texhead(0, c.word_2c1, 0);  // an invalid slot: no texture made
    state.pattern = c.pattern;
    add_mesh(list, 0, c.polygon_type, state);
    frame(&list);
    ASSERT_EQ(drawing_->meshes.size(), 1u);
    const MeshVariant& got = drawing_->meshes[0].setup.variant;
    MeshVariant expected = c.expected;
    // Only polygon type 6, the translucent one, is collected. The table's expected variants leave
    // collect false, so it is set here from the case.
    expected.collect = c.polygon_type == 6;  // translucent meshes are collected
    // Only the fields that go into key() are compared. Printing both keys in hex shows which bits
    // differ.
    EXPECT_EQ(got.key(), expected.key()) << std::hex << got.key() << " " << expected.key();
  }
}

// Each mesh points at one record that is missing: material 0xFFFFFFFF, lightset 0xFFFFFFFF, or
// texhead 40, which is past the list. Each one logs its error and is still drawn, with only
// has_pattern kept from pattern 3, even though the material asks for texture, lighting and alpha.
TEST_F(RendererMesh, AMeshWithoutMaterialTexheadOrLightsetIsDrawnWithAnEmptyVariant) {
  DisplayList list;
  MeshState state;
  state.material = material((1u << 19) | (1u << 16) | (1u << 20));
  state.pattern = 3;
  GpuMesh& no_material = add_mesh(list, 0, 1, state);
  no_material.material = 0xFFFFFFFF;
  GpuMesh& no_lightset = add_mesh(list, 0, 1, state);
  no_lightset.lightset = 0xFFFFFFFF;
  GpuMesh& far_texhead = add_mesh(list, 0, 1, state);
  far_texhead.texhead = 40;  // outside the list
  testing::internal::CaptureStderr();
  frame(&list);
  std::string told = testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("ERROR: no material.\n"), std::string::npos);
  EXPECT_NE(told.find("ERROR: no lightset.\n"), std::string::npos);
  EXPECT_NE(told.find("ERROR: no texhead.\n"), std::string::npos);
  ASSERT_EQ(drawing_->meshes.size(), 3u);
  for (const auto& d : drawing_->meshes) {
    MeshVariant only_pattern;
    only_pattern.has_pattern = true;
    EXPECT_EQ(d.setup.variant, only_pattern);
  }
  // None of the three meshes asks the drawing for a texture.
  EXPECT_EQ(drawing_->count("make_texture"), 0u);
}

// A textured 16 x 16 texhead at the first slot of bank 0.
MeshState textured(uint32_t word_2c1, uint32_t slot, uint32_t word_0c1 = 0) {
  // Bits 16 and up of word_0c1 carry a bias mode that chooses the sampler's filter. In the caching
  // test, mode 2 gives filter 1 and mode 1 gives filter 2.
  MeshState state;
  state.material = material(1u << 19);
  state.texhead = texhead(word_0c1, word_2c1, slot);
  return state;
}

// Mip levels alternate between the banks, with level k in bank k % 2. Each level starts halfway
// between the last one's start and the edge at 2048 texels and 1024 rows: texel offsets 1024,
// 1536, 1792, 1920 and row offsets 512, 768, 896, 960.
TEST_F(RendererMesh, TexturesAreReadInPlaceLevelByLevelFromBothBanks) {
  store_le16(&bank0_[0], 0x8421);
  store_le16(&bank1_[(512 * 2048 + 1024) * 2], 0x7BDE);
  DisplayList list;
  add_mesh(list, 0, 1, textured(1u << 26, slot_word(0xC0, 0x80)));  // 4-4-4-4, 16 x 16
  frame(&list);
  ASSERT_EQ(drawing_->textures.size(), 1u);
  const auto& made = drawing_->textures[0];
  EXPECT_EQ(made.format, TexelFormat::argb4444);
  ASSERT_EQ(made.levels.size(), 5u);
  // The columns are skip_texels, skip_rows, width, height, and the bank, with 1 meaning bank1_.
  // The last column is always 0 and is not checked.
  const uint32_t expected[5][6] = {{0, 0, 16, 16, 0, 0},
                                   {1024, 512, 8, 8, 1, 0},
                                   {1536, 768, 4, 4, 0, 0},
                                   {1792, 896, 2, 2, 1, 0},
                                   {1920, 960, 1, 1, 0, 0}};
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const TextureLevel& level = made.levels[k];
    EXPECT_EQ(level.skip_texels, expected[k][0]);
    EXPECT_EQ(level.skip_rows, expected[k][1]);
    EXPECT_EQ(level.width, expected[k][2]);
    EXPECT_EQ(level.height, expected[k][3]);
    EXPECT_EQ(level.row_length, 2048u);
    // Each level points straight at the bank's own bytes with the bank's row length of 2048. That
    // pointer equality is what reading in place means.
    EXPECT_EQ(level.texels, (expected[k][4] ? bank1_ : bank0_).data());
  }
  // The two words stored above are the first texels of level 0 in bank 0 and of level 1 in bank 1.
  EXPECT_EQ(made.texels[0][0], 0x8421);
  EXPECT_EQ(made.texels[1][0], 0x7BDE);
  EXPECT_EQ(drawing_->meshes[0].setup.texture, made.handle);
}

// Format 2 turns each 16-bit word into a 2 x 2 block of texels, one per nibble, with the nibble
// repeated in all four channels. For example, 0x1234 gives 0x1111 and 0x2222 on one row and 0x3333
// and 0x4444 on the next.
TEST_F(RendererMesh, AnIntensityTextureIsMadeTwiceAsLargeFromItsNibbles) {
  // 16 x 16 words at column slot 0x81 (x = 16) of bank 1.
  store_le16(&bank1_[16 * 2], 0x1234);
  store_le16(&bank1_[(15 * 2048 + 31) * 2], 0xABCD);
  DisplayList list;
  add_mesh(list, 0, 1, textured(2u << 26, slot_word(0xC0, 0x81, 1)));
  frame(&list);
  ASSERT_EQ(drawing_->textures.size(), 1u);
  const auto& made = drawing_->textures[0];
  EXPECT_EQ(made.format, TexelFormat::argb4444);
  ASSERT_EQ(made.levels.size(), 5u);
  // 16 x 16 words become 32 x 32 texels. The row length is 32 because the texels are a made copy
  // and not read from the bank in place.
  EXPECT_EQ(made.levels[0].width, 32u);
  EXPECT_EQ(made.levels[0].height, 32u);
  EXPECT_EQ(made.levels[0].row_length, 32u);
  EXPECT_EQ(made.levels[4].width, 2u);
  // The word at row 15, column 16 + 15, is the last one, so its block covers texels (30, 30) to
  // (31, 31).
  const std::vector<uint16_t>& level0 = made.texels[0];
  EXPECT_EQ(level0[0], 0x1111);
  EXPECT_EQ(level0[1], 0x2222);
  EXPECT_EQ(level0[32], 0x3333);
  EXPECT_EQ(level0[33], 0x4444);
  EXPECT_EQ(level0[30 * 32 + 30], 0xAAAA);
  EXPECT_EQ(level0[31 * 32 + 31], 0xDDDD);
}

// Formats 3 and 6 make no texture, and row slot 0xBF is refused. Nothing goes into the cache, so a
// later list looks again.
TEST_F(RendererMesh, FormatsThatMakeNoTextureAndBadSlotsDrawWithoutOneAndAreTriedAgain) {
  DisplayList list;
  add_mesh(list, 0, 1, textured(3u << 26, slot_word(0xC0, 0x80)));
  add_mesh(list, 0, 1, textured(6u << 26, slot_word(0xC0, 0x80)));
  add_mesh(list, 0, 1, textured(0, slot_word(0xBF, 0x80)));  // row slot below 0xC0
  frame(&list);
  EXPECT_EQ(drawing_->count("make_texture"), 0u);
  EXPECT_EQ(drawing_->count("make_sampler"), 0u);
  // The variant still says textured, but texture and sampler are handle 0.
  for (const auto& d : drawing_->meshes) {
    EXPECT_TRUE(d.setup.variant.has_texture);
    EXPECT_EQ(d.setup.texture, 0u);
    EXPECT_EQ(d.setup.sampler, 0u);
  }
  // An empty cache is what makes the next list try again.
  EXPECT_EQ(renderer_->texture_cache().size(), 0u);
}

// The failure is not cached, so the same texhead in the second list calls make_texture again. The
// third mesh, 2048 texels wide at word column 16, runs past the bank's 2048 columns and is refused
// before any call.
TEST_F(RendererMesh, AFailedTextureIsNotCachedAndATextureOutsideItsBankIsRefused) {
  drawing_->fail_textures = true;
  DisplayList lists[2];
  for (DisplayList& list : lists) add_mesh(list, 0, 1, textured(0, slot_word(0xC0, 0x80)));
  // 2048 wide at x = 16: past the bank's edge.
  add_mesh(lists[1], 0, 1, textured(7u << 16, slot_word(0xC0, 0x81)));
  frame(&lists[0]);
  testing::internal::CaptureStderr();
  frame(&lists[1]);
  std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(drawing_->count("make_texture"), 2u);  // tried again in the second list, not for the third
  // The texhead's description names its place and its size.
  EXPECT_NE(told.find("ERROR: a texture outside its bank: [bank=0 slot=(81,C0) pos=( 10,  0)"),
            std::string::npos)
      << told;
  EXPECT_NE(told.find("size=2048x 16"), std::string::npos) << told;
  // The refused mesh draws with texture handle 0.
  EXPECT_EQ(drawing_->meshes.back().setup.texture, 0u);
}

// Repeated texheads in a row skip the lookup, and the second list finds both textures in the
// cache. So ten meshes cost two textures and two samplers, with handles 1 and 2 in the order they
// were made.
TEST_F(RendererMesh, TheTextureIsLookedAtOnlyWhenTheTexheadChangesAndCachedAcrossLists) {
  DisplayList lists[2];
  MeshState a = textured(0, slot_word(0xC0, 0x80), 2u << 16);
  MeshState b = textured(0, slot_word(0xC0, 0x90), 1u << 16);
  for (DisplayList& list : lists) {
    add_mesh(list, 0, 1, a);
    add_mesh(list, 0, 1, a);
    add_mesh(list, 0, 1, b);
    add_mesh(list, 0, 1, b);
    MeshState untextured = b;
    untextured.material = material(0);
    add_mesh(list, 0, 1, untextured);
  }
  frame(&lists[0]);
  frame(&lists[1]);
  EXPECT_EQ(drawing_->count("make_texture"), 2u);
  EXPECT_EQ(drawing_->count("make_sampler"), 2u);
  ASSERT_EQ(drawing_->meshes.size(), 10u);
  for (int list = 0; list < 2; ++list) {
    const auto* m = &drawing_->meshes[list * 5];
    EXPECT_EQ(m[0].setup.texture, 1u);
    EXPECT_EQ(m[1].setup.texture, 1u);
    EXPECT_EQ(m[2].setup.texture, 2u);
    EXPECT_EQ(m[3].setup.texture, 2u);
    // Without a texture the setup keeps the last texture and sampler.
    EXPECT_EQ(m[4].setup.texture, 2u);
    EXPECT_EQ(m[4].setup.sampler, m[3].setup.sampler);
    EXPECT_NE(m[0].setup.sampler, m[2].setup.sampler);
  }
  EXPECT_EQ(drawing_->samplers[0].filter, 1);  // bias mode 2: linear
  // Bias mode 1 gives filter 2.
  EXPECT_EQ(drawing_->samplers[1].filter, 2);
}

// A list drawn again uses the textures it was drawn with, even when the cache
// dropped them since; they are given back only after the redraw.
TEST_F(RendererMesh, ARedrawUsesTheListSlotsTexturesNotTheCache) {
  // List 0 has an opaque mesh (type 1) and a translucent one (type 6) on the same texture. That
  // texture's cache entry is then dropped before list 1 is drawn.
  DisplayList lists[2];
  add_mesh(lists[0], 0, 1, textured(0, slot_word(0xC0, 0x80)));
  add_mesh(lists[0], 0, 6, textured(0, slot_word(0xC0, 0x80)));
  frame(&lists[0]);
  renderer_->texture_cache().invalidate(0, 0, 0, 1, 1);  // an IDMA write over it
  drawing_->calls.clear();
  drawing_->meshes.clear();
  // Slot 0 reports a fragment count of 2,000,000 and every other slot reports 0. So list 0 did not
  // fit and is drawn again during the next frame. The stdout capture swallows what the renderer
  // prints about it.
  drawing_->wait_counts = [](unsigned slot, uint32_t) { return slot == 0 ? 2'000'000u : 0u; };
  testing::internal::CaptureStdout();
  frame(&lists[1]);
  testing::internal::GetCapturedStdout();
  // No make_texture call appears, so the redraw of list 0 reuses handle 1. forget_textures 1 comes
  // only after list 0's end_list.
  EXPECT_EQ(drawing_->only({"make_texture", "end_list", "forget_textures"}),
            (Calls{"end_list 1", "end_list 0", "end_list 1", "forget_textures 1"}));
  ASSERT_EQ(drawing_->meshes.size(), 2u);
  EXPECT_EQ(drawing_->meshes[0].setup.texture, 1u);
  EXPECT_EQ(drawing_->meshes[1].setup.texture, 1u);
}

// key_down reports 'u' only while press is true. The first list makes the texture with 5 levels.
// After the press, the next list remakes it with 1 level and gives back handle 1. lists[2] is
// never drawn.
TEST_F(RendererMesh, NoMipmapsMakesOneLevelAndItsKeyDropsBothBanks) {
  bool press = false;
  RendererSettings settings;
  settings.debug_keys = 1;
  settings.key_user = &press;
  settings.key_down = [](void* user, char key) { return key == 'u' && *static_cast<bool*>(user); };
  make(settings);
  DisplayList lists[3];
  for (DisplayList& list : lists) add_mesh(list, 0, 1, textured(0, slot_word(0xC0, 0x80)));
  frame(&lists[0]);
  press = true;
  frame(&lists[1]);
  EXPECT_EQ(drawing_->only({"make_texture", "forget_textures"}),
            (Calls{"make_texture 0 5", "make_texture 0 1", "forget_textures 1"}));
}

// A quad facing the viewer at one depth, drawn at scale 3.
MeshState flat_quad_state() {
  // Material 0 means no texture and no lighting, so only the flat test decides snap and native_2d.
  MeshState state;
  state.material = material(0);
  return state;
}

// Both snap and native need a scale above 1. Mode 1 snaps. Mode 2 draws native when the drawing
// can, and snaps when it cannot. Mode 0 does neither.
TEST_F(RendererMesh, FlatMeshesAreSnappedOrNativeOnlyAboveScaleOneWithAnUpscaleMode) {
  struct Case {
    uint32_t scale;
    uint8_t mode;
    bool native_drawing;
    bool native;
    bool snap;
  };
  const Case cases[] = {
      {1, 1, true, false, false}, {1, 2, true, false, false}, {3, 0, true, false, false},
      {3, 1, true, false, true},  {3, 2, true, true, false},  {3, 2, false, false, true},
  };
  // Each case is a fresh renderer, with the scale and mode applied before the frame.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scale << " " << int(c.mode) << " " << c.native_drawing);
    make();
    drawing_->native = c.native_drawing;
    renderer_->apply_options(c.scale, c.mode, 1);
    DisplayList list;
    add_mesh(list, 0, 1, flat_quad_state(), 2);
    frame(&list);
    ASSERT_EQ(drawing_->meshes.size(), 1u);
    EXPECT_EQ(drawing_->meshes[0].setup.variant.native_2d, c.native);
    EXPECT_EQ(drawing_->meshes[0].setup.snap, c.snap);
  }
}

// Scale 2 with mode 1: a flat mesh snaps, and anything that breaks flatness turns the mesh back
// into ordinary 3D.
TEST_F(RendererMesh, AnEdgeByteOrADepthStepMakesAFlatMeshOrdinary3D) {
  renderer_->apply_options(2, 1, 1);
  DisplayList list;
  GpuMesh& flat = add_mesh(list, 0, 1, flat_quad_state(), 2);
  uint32_t flat_first = flat.first_index;
  GpuMesh& edged = add_mesh(list, 0, 1, flat_quad_state(), 2);
  uint32_t edged_first = edged.first_index;
  GpuMesh& stepped = add_mesh(list, 0, 1, flat_quad_state(), 2);
  uint32_t stepped_first = stepped.first_index;
  // The views are const; the stores are the list's own, written here as the
  // GPU would have.
  GpuVertex* vertices = const_cast<GpuVertex*>(list.vertices);
  // An edge byte on one vertex inside the second mesh's index range.
  vertices[list.indices[edged_first + 4]].edge = 0x40;
  // Moving one vertex from depth -10 to -10.01 is enough of a depth step to stop the mesh being
  // flat.
  vertices[list.indices[stepped_first + 5]].position[2] = -10.01f;
  (void)flat_first;
  frame(&list);
  ASSERT_EQ(drawing_->meshes.size(), 3u);
  EXPECT_TRUE(drawing_->meshes[0].setup.snap);
  EXPECT_FALSE(drawing_->meshes[1].setup.snap);
  EXPECT_FALSE(drawing_->meshes[2].setup.snap);
}

// The snap test of one screen-flat triangle over the plain viewport, where
// an eye point (x, y, -10) lands on screen (320 + 32x, 240 + 32y).
struct SnapCase {
  const char* what;
  float corners[3][3];  // eye positions
  uint8_t mode;         // 1 snap, 2 native
  bool flat;            // drawn snapped or native
};

// Eye z above 0 gives w below 0, and z = 0 gives w = 0. Snapping needs a projection, so both fail
// it. The drawing is native here, so mode 2 always goes native for a flat triangle.
TEST_F(RendererMesh, SnappingFailsBehindTheEyeAndWhereRoundingTurnsATriangleOver) {
  const SnapCase cases[] = {
      {"in front", {{0, 0, -10}, {10.0f / 32, 0, -10}, {10.0f / 32, 10.0f / 32, -10}}, 1, true},
      {"behind the eye (w below 0)", {{0, 0, 10}, {1, 0, 10}, {1, 1, 10}}, 1, false},
      {"at the eye (w = 0)", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 1, false},
      // Screen (320, 240), (330, 240.4), (340, 240.6): area -2; the
      // snapped corners (320, 240), (330, 240), (340, 241): area +10.
      {"turned over by the snap", {{0, 0, -10}, {10.0f / 32, 0.4f / 32, -10}, {20.0f / 32, 0.6f / 32, -10}}, 1,
       false},
      // The same with the third corner at 240.45: snapped onto one line
      // (area 0), which is not the opposite sign.
      {"flattened by the snap", {{0, 0, -10}, {10.0f / 32, 0.4f / 32, -10}, {20.0f / 32, 0.45f / 32, -10}}, 1,
       true},
      // Drawn native, nothing is projected: neither test applies.
      {"native behind the eye", {{0, 0, 10}, {1, 0, 10}, {1, 1, 10}}, 2, true},
      {"native turned over", {{0, 0, -10}, {10.0f / 32, 0.4f / 32, -10}, {20.0f / 32, 0.6f / 32, -10}}, 2,
       true},
  };
  for (const SnapCase& c : cases) {
    SCOPED_TRACE(c.what);
    make();
    drawing_->native = true;
    renderer_->apply_options(2, c.mode, 1);
    DisplayList list;
    GpuMesh& mesh = add_mesh(list, 0, 1, flat_quad_state(), 1);
    // The views are const; the stores are the list's own, written here as
    // the GPU would have.
    GpuVertex* vertices = const_cast<GpuVertex*>(list.vertices);
    // Overwrites the mesh's first three indexed vertices with the case's corners.
    for (int k = 0; k < 3; ++k)
      std::copy(c.corners[k], c.corners[k] + 3, vertices[list.indices[mesh.first_index + k]].position);
    frame(&list);
    ASSERT_EQ(drawing_->meshes.size(), 1u);
    // A flat triangle snaps under mode 1 and goes native under mode 2. A triangle that fails the
    // test does neither.
    EXPECT_EQ(drawing_->meshes[0].setup.snap, c.flat && c.mode == 1);
    EXPECT_EQ(drawing_->meshes[0].setup.variant.native_2d, c.flat && c.mode == 2);
  }
}

}  // namespace
}  // namespace vesk::test
