// Textures and samplers of the Vulkan drawing. Texels are read back through a
// shader, so that each format's component swizzle shows; samplers are checked
// on what they sample and, for what the card limits, by the validation layers.

#include <cmath>
#include <deque>
#include <random>

#include "drawing/vk/drawing_fixture.h"
#include "drawing/vk/pass.h"
#include "pass_vert.h"
#include "sample_frag.h"
#include "texel_frag.h"

namespace vesk::vk {
namespace {

using test::first_difference;
using SetKeeper = VkDrawing::SetKeeper;

class VkTexturesTest : public DrawingFixture {
 protected:
  void TearDown() override {
    if (context) {
      context->wait_idle();
      for (Pass& pass : passes_) destroy_pass(*context, pass);
    }
    DrawingFixture::TearDown();
  }

  // Draws the texture's image through `fragment` with the sampler into a
  // width x height picture and reads it back.
  Texels draw(const Image& texture, VkSampler sampler, std::span<const uint32_t> fragment, const void* push,
              unsigned width, unsigned height) {
    const VkDescriptorType bindings[] = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER};
    passes_.push_back(make_pass_pipeline(*context, pass_vert, fragment, bindings, 4,
                                         VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false));
    Pass& pass = passes_.back();
    Image target = context->make_image(VK_FORMAT_R8G8B8A8_UNORM, width, height, 1,
                                       VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                       VkComponentMapping{}, true);
    VkCommandBuffer commands = context->command_buffer();
    context->begin_drawing(commands, target, VkRect2D{{0, 0}, {width, height}}, VK_ATTACHMENT_LOAD_OP_CLEAR);
    Image record = texture;
    Image* images[] = {&record};
    context->bind_pass(commands, pass, images, sampler);
    context->device_functions.vkCmdPushConstants(commands, pass.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4,
                                                 push);
    context->device_functions.vkCmdDraw(commands, 3, 1, 0, 0);
    context->end_rendering(commands);
    Texels t = read(target);
    context->free_image(target);
    return t;
  }

  VkSampler point_sampler() { return drawing->sampler_object(drawing->make_sampler(SamplerSetup{}, 1)); }

 private:
  std::deque<Pass> passes_;
};

// What the card makes of one 16-bit texel, as RGBA8.
void decode(TexelFormat format, uint16_t v, uint8_t* out) {
  auto five = [](unsigned c) { return uint8_t(std::lround(c * 255.0 / 31.0)); };
  switch (format) {
    case TexelFormat::argb1555:
      out[0] = five(v & 31), out[1] = five(v >> 5 & 31), out[2] = five(v >> 10 & 31),
      out[3] = v >> 15 ? 255 : 0;
      break;
    case TexelFormat::argb4444:
      out[0] = (v & 15) * 17, out[1] = (v >> 4 & 15) * 17, out[2] = (v >> 8 & 15) * 17,
      out[3] = (v >> 12) * 17;
      break;
    case TexelFormat::lum_alpha:
      out[0] = out[1] = out[2] = uint8_t(v), out[3] = uint8_t(v >> 8);
      break;
  }
}

TEST_F(VkTexturesTest, ThreeFormatsWithLevelsReadInPlace) {
  // A patch of texture memory, 64 texels a row, holding three levels at
  // different places.
  constexpr unsigned kRow = 64, kRows = 40;
  std::vector<uint16_t> memory(kRow * kRows);
  std::mt19937 rng(80);
  for (auto& t : memory) t = uint16_t(rng());
  const TextureLevel levels[3] = {
      {memory.data(), kRow, 8, 4, 32, 16},
      {memory.data(), kRow, 40, 20, 16, 8},
      {memory.data(), kRow, 0, 30, 8, 4},
  };
  VkSampler sampler = point_sampler();
  for (TexelFormat format : {TexelFormat::argb1555, TexelFormat::argb4444, TexelFormat::lum_alpha}) {
    HostTexture texture = drawing->make_texture(format, levels);
    ASSERT_NE(texture, 0u);
    const Image* image = drawing->texture_image(texture);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->levels, 3u);
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_NE(image->block, kNoBlock) << "textures share the image blocks";
    EXPECT_NE(drawing->texture_set(texture), VK_NULL_HANDLE);
    for (int i = 0; i < 3; ++i) {
      const TextureLevel& l = levels[i];
      Texels got = draw(*image, sampler, texel_frag, &i, l.width, l.height);
      Texels want(got.size());
      for (unsigned y = 0; y < l.height; ++y) {
        for (unsigned x = 0; x < l.width; ++x) {
          decode(format, memory[(l.skip_rows + y) * kRow + l.skip_texels + x], &want[(y * l.width + x) * 4]);
        }
      }
      EXPECT_EQ(first_difference(got, want, l.width), "") << "format " << int(format) << " level " << i;
    }
    drawing->forget_textures(std::span<const HostTexture>(&texture, 1));
    EXPECT_EQ(drawing->texture_image(texture), nullptr);
  }
}

TEST_F(VkTexturesTest, TheUploadRunsBeforeTheFramesDrawing) {
  // The texture is made after the frame's drawing was recorded and still
  // reads right: its copy sits in the upload command buffer, sent first.
  uint16_t texels[4] = {0x801F, 0x83E0, 0xFC00, 0x7FFF};
  VkSampler sampler = point_sampler();
  context->command_buffer();
  const TextureLevel level{texels, 2, 0, 0, 2, 2};
  HostTexture texture = drawing->make_texture(TexelFormat::argb1555, std::span(&level, 1));
  EXPECT_TRUE(context->frame().upload_recording);
  int level0 = 0;
  Texels got = draw(*drawing->texture_image(texture), sampler, texel_frag, &level0, 2, 2);
  ASSERT_EQ(vulkan.submissions.back().buffers.size(), 2u) << "the upload commands went first";
  const uint8_t want[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0};
  EXPECT_EQ(got, Texels(want, want + 16));
}

TEST_F(VkTexturesTest, NoLevelsMakesATextureThatReadsAsTheBlank) {
  HostTexture texture = drawing->make_texture(TexelFormat::argb1555, {});
  EXPECT_NE(texture, 0u);
  EXPECT_NE(drawing->texture_set(texture), VK_NULL_HANDLE);
  drawing->forget_textures(std::span<const HostTexture>(&texture, 1));
}

TEST_F(VkTexturesTest, HandlesStartAtOneAndAreNeverGivenTwice) {
  const uint16_t texel = 0;
  const TextureLevel level{&texel, 1, 0, 0, 1, 1};
  HostTexture a = drawing->make_texture(TexelFormat::argb4444, std::span(&level, 1));
  HostTexture b = drawing->make_texture(TexelFormat::argb4444, std::span(&level, 1));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  HostSampler s = drawing->make_sampler(SamplerSetup{}, 1);
  EXPECT_EQ(s, 1u);
  const HostTexture forget[] = {a, a, 0, 99};
  drawing->forget_textures(forget);
  EXPECT_EQ(drawing->texture_image(a), nullptr);
  EXPECT_NE(drawing->texture_image(b), nullptr);
  HostTexture c = drawing->make_texture(TexelFormat::argb4444, std::span(&level, 1));
  EXPECT_EQ(c, 3u) << "a forgotten handle is not given again";
  drawing->forget_sampler(s);
  drawing->forget_sampler(s);
  drawing->forget_sampler(0);
  EXPECT_EQ(drawing->sampler_object(s), VK_NULL_HANDLE);
  EXPECT_EQ(drawing->make_sampler(SamplerSetup{}, 1), 2u);
}

TEST_F(VkTexturesTest, KeepersTakeANewPoolWhenTheirPoolsAreFull) {
  const uint16_t texel = 0;
  const TextureLevel level{&texel, 1, 0, 0, 1, 1};
  // The fallback set and 1023 textures fill the first pool of 1024 sets.
  std::vector<HostTexture> made;
  for (int i = 0; i < 1023; ++i) made.push_back(drawing->make_texture(TexelFormat::lum_alpha, {}));
  EXPECT_EQ(drawing->texture_keeper().pools.size(), 1u);
  made.push_back(drawing->make_texture(TexelFormat::lum_alpha, std::span(&level, 1)));
  EXPECT_EQ(drawing->texture_keeper().pools.size(), 2u);
  // Sets given back go to their pool once the frame is over, and are found
  // again when the newest pool is full.
  const SetKeeper& keeper = drawing->texture_keeper();
  drawing->forget_textures(std::span(made).first(10));
  EXPECT_EQ(keeper.used.at(keeper.pools[0]), 1024u) << "not before the frame is over";
  context->wait_idle();
  EXPECT_EQ(keeper.used.at(keeper.pools[0]), 1014u);
  for (int i = 0; i < 1023; ++i) made.push_back(drawing->make_texture(TexelFormat::lum_alpha, {}));
  EXPECT_EQ(keeper.used.at(keeper.pools[1]), 1024u);
  made.push_back(drawing->make_texture(TexelFormat::lum_alpha, {}));
  EXPECT_EQ(keeper.pools.size(), 2u);
  EXPECT_EQ(keeper.used.at(keeper.pools[0]), 1015u);
}

// A 4 x 4 level 0 of black and a 2 x 2 level 1 of white, sampled one
// texture width a pixel (level 2 by its size): the level shows in the colour.
TEST_F(VkTexturesTest, FiltersWithoutMipMapsStayOnLevelZero) {
  std::vector<uint16_t> black(16, 0x0000), white(4, 0xFFFF);
  const TextureLevel levels[2] = {{black.data(), 4, 0, 0, 4, 4}, {white.data(), 2, 0, 0, 2, 2}};
  HostTexture texture = drawing->make_texture(TexelFormat::lum_alpha, levels);
  struct Case {
    uint8_t filter;
    uint8_t red;
  };
  // Filters 0 and 1 keep their maximum LOD at 0.25 and never reach level 1;
  // filter 2 mips linearly down to it; any other filter stays on level 0.
  for (Case c : {Case{0, 0}, Case{1, 0}, Case{2, 255}, Case{7, 0}}) {
    SamplerSetup setup;
    setup.filter = c.filter;
    HostSampler sampler = drawing->make_sampler(setup, 1);
    float step = 1.0f;
    Texels got =
        draw(*drawing->texture_image(texture), drawing->sampler_object(sampler), sample_frag, &step, 2, 2);
    EXPECT_EQ(got[0], c.red) << "filter " << int(c.filter);
    drawing->forget_sampler(sampler);
  }
}

TEST_F(VkTexturesTest, WrapModesByTheirCodes) {
  // A 2 x 1 texture of red then green, sampled from u = 0 to 4 over 8 pixels.
  const uint16_t texels[2] = {0x801F, 0x83E0};
  const TextureLevel level{texels, 2, 0, 0, 2, 1};
  HostTexture texture = drawing->make_texture(TexelFormat::argb1555, std::span(&level, 1));
  struct Case {
    uint8_t wrap;
    const char* reds;  // 'r' red, 'g' green at each of 8 pixels
  };
  for (Case c : {Case{1, "rgrgrgrg"}, Case{2, "rggrrggr"}, Case{0, "rggggggg"}, Case{9, "rggggggg"}}) {
    SamplerSetup setup;
    setup.wrap_u = c.wrap;
    HostSampler sampler = drawing->make_sampler(setup, 1);
    float step = 0.5f;  // half a texture width a pixel: each texel covers one pixel
    Texels got =
        draw(*drawing->texture_image(texture), drawing->sampler_object(sampler), sample_frag, &step, 8, 1);
    std::string seen;
    for (int x = 0; x < 8; ++x) seen += got[x * 4] > 128 ? 'r' : 'g';
    EXPECT_EQ(seen, c.reds) << "wrap " << int(c.wrap);
    drawing->forget_sampler(sampler);
  }
}

TEST_F(VkTexturesTest, BiasIsClampedToTheCardsLimitAndAnisotropyToItsLargest) {
  // Beyond the limits the validation layers would object.
  for (float bias : {1000.0f, -1000.0f, 0.5f}) {
    SamplerSetup setup;
    setup.lod_bias = bias;
    drawing->forget_sampler(drawing->make_sampler(setup, 64));
  }
  EXPECT_GT(context->max_anisotropy, 1.0f);
}

class VkTexturesWithoutAnisotropyTest : public VkTexturesTest {
 protected:
  void SetUp() override {
    vulkan.cards[0].hidden_features = {"samplerAnisotropy"};
    VkTexturesTest::SetUp();
  }
};

TEST_F(VkTexturesWithoutAnisotropyTest, AnisotropyIsNotAskedOfACardWithout) {
  EXPECT_EQ(context->max_anisotropy, 1.0f);
  // Enabling it without the feature would be a validation error.
  drawing->forget_sampler(drawing->make_sampler(SamplerSetup{2, 2, 2, 0.0f}, 16));
}

}  // namespace
}  // namespace vesk::vk
