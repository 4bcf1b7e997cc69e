// Full-picture passes: a pass bound with its images and drawn into a
// rectangle of a picture (bind_pass's descriptor writes, begin_drawing's
// viewport and scissor, the pass pipeline's blending), and the patch that runs
// a gl_PrimitiveID fragment module on a card without geometry shaders. Each is
// checked on the picture read back against values computed here.

#include "drawing/vk/pass.h"

#include <gtest/gtest-spi.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "drawing/vk/context_fixture.h"
#include "drawing/vk/spirv_modules.h"
#include "pass_frag.h"
#include "pass_vert.h"
#include "primitive_frag.h"
#include "strip_vert.h"
#include "support/temp_dir.h"

namespace vesk::vk {
namespace {

// Two combined image samplers, one per input image in the order they are handed to bind_pass.
constexpr VkDescriptorType kTwoImages[] = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                           VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER};

class PassTest : public ContextFixture {
 protected:
  void SetUp() override {
    ContextFixture::SetUp();
    // Without a working base setup there is no context to make the sampler with.
    if (HasFatalFailure()) return;
    // Nearest filtering, so each pixel samples one texel of a same-sized input and the sums come
    // out exact.
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = VK_FILTER_NEAREST;
    info.minFilter = VK_FILTER_NEAREST;
    ASSERT_EQ(context->device_functions.vkCreateSampler(context->device, &info, nullptr, &sampler),
              VK_SUCCESS);
  }

  void TearDown() override {
    // The context is missing if setup failed; otherwise waiting first means no pipeline or sampler
    // is destroyed while the queue may still use it.
    if (context) {
      context->wait_idle();
      for (Pass& pass : passes) destroy_pass(*context, pass);
      context->device_functions.vkDestroySampler(context->device, sampler, nullptr);
    }
    ContextFixture::TearDown();
  }

  // Passes live in a deque, so the reference returned stays valid when later passes are added;
  // TearDown destroys them all.
  Pass& pass(std::span<const uint32_t> vertex, std::span<const uint32_t> fragment,
             std::span<const VkDescriptorType> bindings, VkPrimitiveTopology topology, bool blend) {
    passes.push_back(make_pass_pipeline(*context, vertex, fragment, bindings, 0, topology, blend));
    return passes.back();
  }

  Image picture(uint32_t width, uint32_t height, VkClearColorValue colour) {
    Image image = context->make_image(VK_FORMAT_R8G8B8A8_UNORM, width, height, 1,
                                      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                          VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                      kIdentity, true);
    // The clear is recorded into the current command buffer and runs with the commands recorded
    // after it.
    context->clear_image(context->command_buffer(), image, colour);
    return image;
  }

  std::deque<Pass> passes;
  VkSampler sampler = VK_NULL_HANDLE;
};

// Packs r into the lowest byte, the layout of an RGBA8 pixel read as one uint32_t on a
// little-endian host: rgba(255, 0, 255, 255) is 0xFFFF00FF.
uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// The target is cleared to `under`; inside the rectangle the pass writes
// first + second (clamped), blended over `under` when the pass blends.
struct PassCase {
  const char* title;
  VkClearColorValue first, second, under;
  bool blend;
  uint32_t inside;
};

TEST_F(PassTest, DrawsItsImagesInsideTheRectangleOnly) {
  const PassCase cases[] = {
      // Red + blue, opaque: written as it is.
      {"sum", {{1, 0, 0, 0}}, {{0, 0, 1, 1}}, {{0, 1, 0, 1}}, false, rgba(255, 0, 255, 255)},
      // Alpha 0.5 over green: 0.5 * (1, 0, 0) + 0.5 * (0, 1, 0); alpha 0.5 * 0.5 + 0.5 * 1.
      {"blended", {{1, 0, 0, 0.25f}}, {{0, 0, 0, 0.25f}}, {{0, 1, 0, 1}}, true, rgba(128, 128, 0, 191)},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.title);
    constexpr uint32_t kWidth = 6, kHeight = 5;
    // A new pass for each case, because blending is a setting of the pipeline.
    Pass& sum = pass(pass_vert, pass_frag, kTwoImages, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, c.blend);
    Image first = picture(kWidth, kHeight, c.first);
    Image second = picture(kWidth, kHeight, c.second);
    Image target = picture(kWidth, kHeight, c.under);
    VkCommandBuffer commands = context->command_buffer();
    context->change_layout(commands, first, kSampledByFragments);
    context->change_layout(commands, second, kSampledByFragments);
    // Offset (1, 2) and extent 3 x 2 cover x 1 to 3 and y 2 to 3, the same as the inside test
    // below.
    const VkRect2D area{{1, 2}, {3, 2}};
    context->begin_drawing(commands, target, area);
    Image* images[] = {&first, &second};
    // Records the frame's set count so the check after bind_pass can see exactly one more.
    uint32_t sets = context->frame().sets_used;
    context->bind_pass(commands, sum, images, sampler);
    EXPECT_EQ(context->frame().sets_used, sets + 1) << "one set of the frame";
    context->device_functions.vkCmdDraw(commands, 3, 1, 0, 0);
    context->end_rendering(commands);
    std::vector<uint32_t> pixels = read_back(target);

    // Rounds to the nearest step: 1.0 gives 255, 0.5 gives 128, 0.0 gives 0.
    auto byte = [](float v) { return static_cast<uint32_t>(v * 255.0f + 0.5f); };
    const uint32_t outside = rgba(byte(c.under.float32[0]), byte(c.under.float32[1]),
                                  byte(c.under.float32[2]), byte(c.under.float32[3]));
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
        uint32_t got = pixels[y * kWidth + x];
        uint32_t want = inside ? c.inside : outside;
        // Blending may round either way by one step.
        for (int shift = 0; shift < 32; shift += 8) {
          int difference = static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF);
          EXPECT_LE(std::abs(difference), c.blend ? 1 : 0) << x << "," << y << std::hex << " got " << got;
        }
      }
    }
    for (Image* image : {&first, &second, &target}) context->free_image(*image);
  }
}

// The strip's first triangle lies below the diagonal x + y = 0 (in normalized
// coordinates, y down); pixels on the diagonal are left out.
void expect_primitive_ids(const std::vector<uint32_t>& pixels, uint32_t size) {
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      // For size 8, the eight pixels with x + y = 7 lie on the diagonal and may fall to either
      // triangle, so they are skipped.
      if (x + y == size - 1) continue;
      uint32_t id = x + y < size - 1 ? 0 : 1;
      // Triangle 0 is expected to leave red 1 and triangle 1 red 2, both with alpha 255.
      EXPECT_EQ(pixels[y * size + x], rgba(id + 1, 0, 0, 255)) << x << "," << y;
    }
  }
}

bool has_capability(std::span<const uint32_t> words, uint32_t capability) {
  // Walks whole instructions after the five-word header; each instruction's first word gives its
  // length in the upper 16 bits, and a length of 0 ends the walk instead of looping.
  for (size_t at = 5; at < words.size() && (words[at] >> 16) != 0; at += words[at] >> 16) {
    // Matches only a two-word capability instruction whose operand is the capability asked for.
    if (words[at] == 0x00020011 && words[at + 1] == capability) return true;
  }
  return false;
}

constexpr uint32_t kGeometry = 2, kTessellation = 3;

// Runs spirv-val on the words, as the build does on every embedded module.
bool passes_spirv_val(std::span<const uint32_t> words) {
  test::TempDir dir;
  const std::string path = dir.file("module.spv");
  test::write_file(path, std::string(reinterpret_cast<const char*>(words.data()), words.size_bytes()));
  // Needs spirv-val on the path; std::system returns 0 only when it accepts the module.
  const std::string command = "spirv-val --target-env vulkan1.1 '" + path + "'";
  return std::system(command.c_str()) == 0;
}

TEST(SpirvPatch, GeometryCapabilityBecomesTessellation) {
  std::vector<uint32_t> module(std::begin(primitive_frag), std::end(primitive_frag));
  ASSERT_TRUE(has_capability(module, kGeometry)) << "glslang is expected to declare Geometry";
  patch_geometry_to_tessellation(module);
  EXPECT_FALSE(has_capability(module, kGeometry));
  EXPECT_TRUE(has_capability(module, kTessellation));
  size_t changed = 0;
  // Counts the words that differ: exactly one, the capability operand, may change.
  for (size_t i = 0; i < module.size(); ++i) changed += module[i] != primitive_frag[i];
  EXPECT_EQ(changed, 1u);

  EXPECT_TRUE(passes_spirv_val(module)) << "the patched module is still valid SPIR-V for Vulkan";
}

// The module the drawing really patches: the collecting mesh.frag, which
// reads gl_PrimitiveID. Patched, it declares Tessellation and no Geometry,
// with nothing else changed, and the validator takes it.
TEST(SpirvPatch, TheCollectingMeshModulePatchedIsValid) {
  const std::span<const uint32_t> collecting = spirv_module("mesh.frag collecting");
  ASSERT_FALSE(collecting.empty());
  std::vector<uint32_t> module(collecting.begin(), collecting.end());
  ASSERT_TRUE(has_capability(module, kGeometry));
  ASSERT_FALSE(has_capability(module, kTessellation));
  patch_geometry_to_tessellation(module);
  EXPECT_FALSE(has_capability(module, kGeometry));
  EXPECT_TRUE(has_capability(module, kTessellation));
  size_t changed = 0;
  for (size_t i = 0; i < module.size(); ++i) changed += module[i] != collecting[i];
  EXPECT_EQ(changed, 1u);
  EXPECT_TRUE(passes_spirv_val(module));
  // The other mesh modules declare no Geometry capability but mesh.geom's.
  for (const char* name : {"mesh.vert", "mesh.frag", "mesh.frag two families", "sort.frag"}) {
    EXPECT_FALSE(has_capability(spirv_module(name), kGeometry)) << name;
  }
}

TEST(SpirvPatch, OnlyCapabilityInstructionsAreTouched) {
  // A five-word header so the body starts where the walk begins in a real module.
  const uint32_t header[] = {0x07230203, 0x00010000, 0, 10, 0};
  struct Case {
    const char* title;
    std::vector<uint32_t> body;
    std::vector<uint32_t> patched;
  };
  // Each body follows the header. A three-word capability is left because only two-word ones are
  // patched. In "an instruction past the end", the second instruction claims five words but only
  // two remain, so the walk stops before it.
  const Case cases[] = {
      {"two capabilities", {0x00020011, 1, 0x00020011, 2}, {0x00020011, 1, 0x00020011, 3}},
      // OpConstant %1 %2 with the value 0x00020011 followed by a 2: operands, not an instruction.
      {"an operand that looks like one", {0x0004002B, 1, 0x00020011, 2}, {0x0004002B, 1, 0x00020011, 2}},
      {"a capability of three words", {0x00030011, 2, 0}, {0x00030011, 2, 0}},
      {"the walk stops at a word count of 0", {0x00000000, 0x00020011, 2}, {0x00000000, 0x00020011, 2}},
      {"an instruction past the end stops the walk",
       {0x00020011, 2, 0x00050011, 2},
       {0x00020011, 3, 0x00050011, 2}},
      {"a capability cut short is left", {0x00020011}, {0x00020011}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> words(std::begin(header), std::end(header));
    words.insert(words.end(), c.body.begin(), c.body.end());
    patch_geometry_to_tessellation(words);
    EXPECT_EQ(std::vector<uint32_t>(words.begin() + 5, words.end()), c.patched) << c.title;
  }
  // A module that is only a header, and an empty one, must come through with their words
  // unchanged.
  std::vector<uint32_t> only_header(std::begin(header), std::end(header));
  patch_geometry_to_tessellation(only_header);
  std::vector<uint32_t> empty;
  patch_geometry_to_tessellation(empty);
  EXPECT_EQ(only_header.size(), 5u);
}

class PrimitiveIdTest : public PassTest {
 public:
  // Draws a four-vertex strip, two triangles with primitive IDs 0 and 1, over an 8 x 8 target with
  // no bindings, and returns the pixels read back.
  std::vector<uint32_t> draw(std::span<const uint32_t> fragment) {
    constexpr uint32_t kSize = 8;
    Pass& ids = pass(strip_vert, fragment, {}, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, false);
    Image target = picture(kSize, kSize, {{0, 0, 1, 1}});
    VkCommandBuffer commands = context->command_buffer();
    context->begin_drawing(commands, target, VkRect2D{{0, 0}, {kSize, kSize}}, VK_ATTACHMENT_LOAD_OP_CLEAR);
    context->device_functions.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, ids.pipeline);
    context->device_functions.vkCmdDraw(commands, 4, 1, 0, 0);
    context->end_rendering(commands);
    std::vector<uint32_t> pixels = read_back(target);
    // The target can go once its pixels have been copied out.
    context->free_image(target);
    return pixels;
  }
};

TEST_F(PrimitiveIdTest, TheModuleRunsAsItIsWithGeometryShaders) {
  // The unchanged card offers geometry shaders, so the unpatched module may run as it is.
  ASSERT_TRUE(context->geometry_shaders);
  expect_primitive_ids(draw(primitive_frag), 8);
}

class PrimitiveIdWithoutGeometryTest : public PrimitiveIdTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp creates the context, so the context finds no geometryShader
    // feature.
    vulkan.cards[0].hidden_features = {"geometryShader"};
    PrimitiveIdTest::SetUp();
  }
};

TEST_F(PrimitiveIdWithoutGeometryTest, ThePatchedModuleRunsOnTessellation) {
  ASSERT_FALSE(context->geometry_shaders);
  // Without geometry shaders the context must have taken the tessellation path, which the patched
  // module relies on.
  ASSERT_TRUE(context->tessellation_path);
  std::vector<uint32_t> module(std::begin(primitive_frag), std::end(primitive_frag));
  patch_geometry_to_tessellation(module);
  expect_primitive_ids(draw(module), 8);
}

// Without the patch the validation layers object: the test above is not
// clean by chance.
PrimitiveIdTest* unpatched_user = nullptr;
// The statement in EXPECT_NONFATAL_FAILURE cannot use the test's locals or this, so the fixture is
// reached through the global pointer.
void draw_unpatched() { unpatched_user->draw(primitive_frag); }

TEST_F(PrimitiveIdWithoutGeometryTest, TheUnpatchedModuleIsRefused) {
  unpatched_user = this;
  // Passes only if drawing the unpatched module raises a nonfatal failure carrying the validation
  // prefix.
  EXPECT_NONFATAL_FAILURE(draw_unpatched(), "Vulkan validation: ");
  // Drops the validation messages this refused draw recorded, so they do not stay behind after the
  // test.
  vulkan.messages.clear();
}

}  // namespace
}  // namespace vesk::vk
