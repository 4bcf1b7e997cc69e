// The Vulkan half of the hardware context on lavapipe with the validation
// layers: vesk-testfe's Vulkan mode accepts the Vulkan context, calls the
// negotiation interface the core gave (version 2, or version 1 for a frontend
// that takes no other, or not at all), resets the context with a render
// interface whose queue lock is checked around every submission, and takes
// the pictures handed over.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "drawing/drawing.h"
#include "drawing/vk/context.h"
#include "hikaru/boot_fixture.h"
#include "libretro/core.h"
#include "libretro/hw_context.h"
#include "libretro/libretro_extra.h"
#include "linked_core.h"
#include "stand_ins.h"
#include "support/bios_scene.h"
#include "support/lavapipe.h"
#include "tools/vesk-testfe/testfe.h"
#include "tools/vesk-testfe/testfe_vk.h"

namespace vesk {
namespace {

using test::Lavapipe;

// The RGBA bytes of a handed-over image (shader-read-only), through a copy
// into a host buffer; the image is left ready for transfers out.
std::vector<uint8_t> read_handed_over(vk::Context& c, VkImage image, uint32_t width, uint32_t height) {
  vk::Buffer bytes = c.make_host_buffer(VkDeviceSize(width) * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  VkCommandBuffer commands = c.command_buffer();
  // The frontend samples it; it copies from it too (the image allows transfers out).
  VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
  barrier.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dependency.imageMemoryBarrierCount = 1;
  dependency.pImageMemoryBarriers = &barrier;
  c.device_functions.vkCmdPipelineBarrier2(commands, &dependency);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {width, height, 1};
  c.device_functions.vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                            bytes.buffer, 1, &copy);
  vk::Frame& frame = c.frame();
  c.submit(frame);
  c.wait_frame(frame);
  const auto* host = static_cast<const uint8_t*>(bytes.host);
  std::vector<uint8_t> texels(host, host + size_t{width} * height * 4);
  c.free_buffer(bytes);
  return texels;
}

struct VulkanContext : ::testing::Test {
  test::BootromSets sets{test::SetForm::folder};
  testfe::TestFrontend fe;
  test::BoardLog log;
  Lavapipe vulkan;
  testfe::VulkanHost host;

  void SetUp() override {
    fe.config.preferred_context = RETRO_HW_CONTEXT_VULKAN;
    host.get_instance_proc_addr = Lavapipe::get_instance_proc_addr();
    host.instance = vulkan.instance();
    host.card = vulkan.card(0);
    host.surface = Lavapipe::fake_surface();
    host.make_device = [this](VkPhysicalDevice card, const VkDeviceCreateInfo& description) {
      return vulkan.make_device(card, description);
    };
    // The fixture records the lock's state with every submission.
    host.lock_changed = [this](bool locked) { vulkan.queue_locked = locked; };
    fe.config.vulkan = &host;
    // The board runs with a stand-in renderer: the Vulkan drawing of scenes
    // has tests of its own.
    test::attach_with_stand_in_renderer(fe, log, sets.system.string(), (sets.dir.path() / "saves").string());
    fe.api().init();
  }
  void TearDown() override {
    fe.unload();
    EXPECT_EQ(vulkan_context(), nullptr);
    fe.api().deinit();
    set_renderer_factory(nullptr);
    vulkan.destroy_devices();
    EXPECT_EQ(host.faults, std::vector<std::string>{});
    EXPECT_FALSE(host.locked);
  }
  void load() {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fe.load(sets.content));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fe.hw_render.has_value());
    ASSERT_EQ(fe.hw_render->context_type, RETRO_HW_CONTEXT_VULKAN);
    ASSERT_NE(fe.negotiation, nullptr);
  }
};

TEST_F(VulkanContext, VersionTwoMakesTheDeviceThroughTheWrapperAndHandsAPictureOver) {
  load();
  ASSERT_EQ(fe.negotiation_version, 2u);
  auto* v2 = reinterpret_cast<const retro_hw_render_context_negotiation_interface_vulkan_v2*>(fe.negotiation);
  EXPECT_EQ(v2->destroy_device, nullptr);
  const VkApplicationInfo* app = v2->get_application_info();
  EXPECT_STREQ(app->pApplicationName, "Vesk");
  EXPECT_STREQ(app->pEngineName, "Vesk");
  EXPECT_EQ(app->apiVersion, VK_MAKE_VERSION(1, 3, 0));

  ASSERT_TRUE(host.device_made);
  ASSERT_EQ(vulkan.devices_made.size(), 1u);
  vk::Context* c = vulkan_context();
  ASSERT_NE(c, nullptr);
  const retro_vulkan_context& made = host.made;
  EXPECT_EQ(made.device, c->device);
  EXPECT_EQ(made.device, vulkan.devices_made[0].device);
  EXPECT_EQ(made.queue, c->queue);
  EXPECT_EQ(made.presentation_queue, c->queue);
  EXPECT_EQ(made.queue_family_index, c->queue_family);
  EXPECT_EQ(made.presentation_queue_family_index, c->queue_family);

  ASSERT_TRUE(current_core()->context_ready);
  EXPECT_EQ(fe.log_of(1).back(), "[Vesk] Vulkan on " + c->card_name + "\n");
  EXPECT_TRUE(uses_vulkan());
  EXPECT_STREQ(api_name(), "Vulkan");

  // A picture of a known colour under an id of the context's, kept as the
  // drawing keeps its pictures, bottom row first: its first `band` rows (the
  // screen's bottom ones) are another colour.
  const uint32_t width = 320, height = 240, band = 16;
  vk::Image picture = c->make_image(VK_FORMAT_R8G8B8A8_UNORM, width, height, 1,
                                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                    VkComponentMapping{}, false);
  c->clear_image(c->command_buffer(), picture, VkClearColorValue{{0.25f, 0.5f, 1.0f, 0.0f}});
  {
    const uint8_t band_colour[4] = {200, 10, 30, 255};
    vk::Buffer& block = c->upload_block(VkDeviceSize{width} * band * 4);
    for (uint32_t k = 0; k < width * band; ++k)
      std::memcpy(static_cast<uint8_t*>(block.host) + k * 4, band_colour, 4);
    VkCommandBuffer commands = c->command_buffer();
    c->change_layout(commands, picture, vk::kTransferDestination);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, band, 1};
    c->device_functions.vkCmdCopyBufferToImage(commands, block.buffer, picture.image,
                                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  }
  c->pictures[7] = &picture;
  const size_t submissions_before = vulkan.submissions.size();
  host.sync_index = 3;
  hand_over_picture({7, width, height});
  ASSERT_EQ(host.images.size(), 1u);
  EXPECT_EQ(host.waits, 1u);
  const retro_vulkan_image& given = host.images[0];
  EXPECT_EQ(given.image_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  EXPECT_EQ(given.create_info.format, VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(given.create_info.viewType, VK_IMAGE_VIEW_TYPE_2D);
  EXPECT_EQ(given.create_info.components.a, VK_COMPONENT_SWIZZLE_ONE);
  EXPECT_EQ(given.create_info.components.r, VK_COMPONENT_SWIZZLE_IDENTITY);
  EXPECT_EQ(given.create_info.subresourceRange.aspectMask, VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT));
  EXPECT_NE(given.image_view, VkImageView(VK_NULL_HANDLE));
  ASSERT_TRUE(fe.frames.back().has_data);
  EXPECT_EQ(fe.frames.back().width, width);
  ASSERT_EQ(fe.geometries.size(), 1u);
  EXPECT_EQ(fe.geometries[0].base_width, width);

  // Every submission so far ran under the frontend's queue lock.
  ASSERT_GT(vulkan.submissions.size(), submissions_before);
  for (const test::Submission& s : vulkan.submissions) EXPECT_TRUE(s.queue_locked);
  EXPECT_GT(host.locks, 0u);

  // The handed-over image holds the picture top row first, as a Vulkan
  // frontend shows it: copied to a host buffer and read, row by row.
  const std::vector<uint8_t> texels = read_handed_over(*c, given.create_info.image, width, height);
  // 0.25, 0.5 and 1.0 as UNORM bytes: 64 (63.75 rounded), 128 (127.5), 255;
  // the band at the bottom.
  size_t wrong_rows = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const bool in_band = y >= height - band;
    const uint8_t want[3] = {uint8_t(in_band ? 200 : 64), uint8_t(in_band ? 10 : 128),
                             uint8_t(in_band ? 30 : 255)};
    bool row_right = true;
    for (const uint32_t x : {0u, width / 2, width - 1}) {
      const uint8_t* t = &texels[(size_t(y) * width + x) * 4];
      row_right = row_right && t[0] == want[0] && t[1] == want[1] && t[2] == want[2];
    }
    if (!row_right) ++wrong_rows;
    EXPECT_TRUE(row_right) << "row " << y << " from the top: " << int(texels[y * width * 4]) << ", "
                           << int(texels[y * width * 4 + 1]) << ", " << int(texels[y * width * 4 + 2]);
    if (wrong_rows > 4) break;  // an upside-down picture fails every row of the band and more
  }
  c->pictures.erase(7);
  c->free_image(picture);

  // A sync index the core keeps no image for, and an id the context does not
  // hold: empty frames of the picture's size.
  host.sync_index = 32;
  hand_over_picture({7, width, height});
  EXPECT_FALSE(fe.frames.back().has_data);
  host.sync_index = 0;
  hand_over_picture({99, width, height});
  EXPECT_FALSE(fe.frames.back().has_data);
  EXPECT_EQ(fe.frames.back().width, width);
  hand_over_picture({1, 0, 0});
  EXPECT_FALSE(fe.frames.back().has_data);
  EXPECT_EQ(fe.frames.back().width, 640u);
  EXPECT_EQ(fe.frames.back().height, 480u);
  EXPECT_EQ(host.images.size(), 1u);
  EXPECT_TRUE(vulkan.messages.empty());
}

TEST_F(VulkanContext, VersionOneForAFrontendThatTakesNoOtherAddsItsExtensionsOnce) {
  fe.config.negotiation_support.reset();  // the command is unknown
  // The frontend needs the swapchain, and one the core asks for itself; a
  // feature the core leaves off on a card with geometry shaders joins the
  // core's features.
  host.required_extensions = {"VK_KHR_swapchain", "VK_KHR_synchronization2"};
  VkPhysicalDeviceFeatures features{};
  features.tessellationShader = VK_TRUE;
  host.required_features = features;
  load();
  ASSERT_EQ(fe.negotiation_version, 1u);
  EXPECT_EQ(reinterpret_cast<const retro_hw_render_context_negotiation_interface_vulkan*>(fe.negotiation)
                ->destroy_device,
            nullptr);
  ASSERT_TRUE(host.device_made);
  ASSERT_EQ(vulkan.devices_made.size(), 1u);
  const std::vector<std::string>& listed = vulkan.devices_made[0].extensions;
  for (const char* name : host.required_extensions)
    EXPECT_EQ(std::count(listed.begin(), listed.end(), name), 1) << name;
  EXPECT_TRUE(vulkan.devices_made[0].features.count("tessellationShader"));
  EXPECT_TRUE(vulkan.devices_made[0].features.count("fragmentStoresAndAtomics"));
  EXPECT_EQ(host.made.device, vulkan_context()->device);
  EXPECT_TRUE(current_core()->context_ready);
  EXPECT_TRUE(vulkan.messages.empty());
}

// A frontend's filter chain makes samplers in every address mode on the
// device the core made, mirror clamp to edge among them, as soon as it is
// made (before the context reset): the core enables what that mode needs
// when the card offers it, whichever negotiation made the device, and the
// validation layers have nothing to say. The version 1 frontend lists the
// swapchain alone, as one that relies on the core's own list does.
class FrontendSamplers : public VulkanContext, public testing::WithParamInterface<unsigned> {};

TEST_P(FrontendSamplers, MirrorClampToEdgeIsEnabledOnTheCoresDevice) {
  if (GetParam() == 1) fe.config.negotiation_support.reset();
  load();
  ASSERT_EQ(fe.negotiation_version, GetParam());
  ASSERT_TRUE(host.device_made);
  ASSERT_EQ(vulkan.devices_made.size(), 1u);
  const std::vector<std::string>& listed = vulkan.devices_made[0].extensions;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "VK_KHR_sampler_mirror_clamp_to_edge"), 1);
  EXPECT_EQ(host.frontend_samplers,
            std::vector<VkResult>(std::size(testfe::kFrontendAddressModes), VK_SUCCESS));
  EXPECT_TRUE(current_core()->context_ready);
  EXPECT_EQ(vulkan.messages, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Negotiation, FrontendSamplers, testing::Values(2u, 1u),
                         [](const testing::TestParamInfo<unsigned>& info) {
                           return "Version" + std::to_string(info.param);
                         });

TEST_F(VulkanContext, AFrontendThatIgnoresTheNegotiationLeavesTheContextNotReadyWithAMessage) {
  host.ignore_negotiation = true;
  load();
  EXPECT_TRUE(vulkan.devices_made.empty());
  EXPECT_FALSE(current_core()->context_ready);
  EXPECT_EQ(fe.log_of(3).back(),
            "[Vesk] the frontend did not let the core make its Vulkan device (negotiation interface 2)\n");
  ASSERT_FALSE(fe.messages.empty());
  EXPECT_EQ(fe.messages.back().frames, 600u);
  // Every frame is an empty 640 x 480 one, and no board frame runs.
  fe.run_frames(3);
  for (const testfe::VideoFrame& frame : fe.frames) {
    EXPECT_FALSE(frame.has_data);
    EXPECT_EQ(frame.width, 640u);
    EXPECT_EQ(frame.height, 480u);
  }
  EXPECT_EQ(current_core()->screen.renderer, nullptr);
}

TEST_F(VulkanContext, ARenderInterfaceOfAnotherTypeLeavesTheContextNotReady) {
  fe.config.vulkan = nullptr;  // the test plays the frontend's part itself
  load();
  ASSERT_TRUE(host.negotiate(fe.negotiation));
  retro_hw_render_interface_vulkan& interface = host.interface();
  interface.interface_type = RETRO_HW_RENDER_INTERFACE_GSKIT_PS2;
  fe.config.render_interface = reinterpret_cast<const retro_hw_render_interface*>(&interface);
  fe.hw_render->context_reset();
  EXPECT_FALSE(current_core()->context_ready);
  EXPECT_EQ(fe.log_of(3).back(), "[Vesk] no Vulkan interface from the frontend\n");
  EXPECT_EQ(vulkan_interface(), nullptr);
  fe.config.render_interface = nullptr;  // and no interface at all
  fe.hw_render->context_reset();
  EXPECT_FALSE(current_core()->context_ready);
  fe.run_frames(2);
  EXPECT_FALSE(fe.frames.back().has_data);
  EXPECT_EQ(fe.frames.back().width, 640u);
  fe.hw_render->context_destroy();  // the device made above goes
}

TEST_F(VulkanContext, ARefusedDeviceIsReportedAndTheContextIsNotReady) {
  vulkan.create_device_result = VK_ERROR_INITIALIZATION_FAILED;
  load();
  EXPECT_FALSE(host.device_made);
  EXPECT_EQ(vulkan_context(), nullptr);
  const std::vector<std::string> errors = fe.log_of(3);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("[Vesk] Vulkan: ")) << errors[0];
  EXPECT_EQ(errors[1],
            "[Vesk] the frontend did not let the core make its Vulkan device (negotiation interface 2)\n");
  EXPECT_FALSE(current_core()->context_ready);
}

TEST_F(VulkanContext, TheDestroyedContextTakesTheDeviceAndARemadeOneWorksAgain) {
  load();
  ASSERT_TRUE(current_core()->context_ready);
  fe.hw_render->context_destroy();
  EXPECT_EQ(vulkan_context(), nullptr);
  EXPECT_EQ(vulkan_interface(), nullptr);
  EXPECT_FALSE(current_core()->context_ready);
  const std::vector<std::string> info = fe.log_of(1);
  EXPECT_NE(std::find(info.begin(), info.end(), "[Vesk] Vulkan: the device goes\n"), info.end());
  vulkan.destroy_devices();
  ASSERT_TRUE(host.negotiate(fe.negotiation));
  fe.config.render_interface = host.render_interface();
  fe.hw_render->context_reset();
  EXPECT_TRUE(current_core()->context_ready);
  EXPECT_TRUE(vulkan.messages.empty());
}

TEST_F(VulkanContext, TheBiosRunsOnTheVulkanDrawingAndItsPicturesShowItsScene) {
  set_renderer_factory(nullptr);  // the real Renderer on the core's device
  load();
  ASSERT_TRUE(current_core()->context_ready);
  ASSERT_NE(current_core()->screen.renderer, nullptr);
  testing::internal::CaptureStdout();
  fe.run_frames(10);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(fe.frames.size(), 10u);
  EXPECT_FALSE(fe.frames[0].has_data);  // the first frame after a load has none
  for (size_t k = 1; k < fe.frames.size(); ++k) {
    EXPECT_TRUE(fe.frames[k].has_data);
    EXPECT_EQ(fe.frames[k].width, 640u);
    EXPECT_EQ(fe.frames[k].height, 480u);
  }
  ASSERT_EQ(host.images.size(), 9u);
  ASSERT_EQ(fe.geometries.size(), 1u);
  const uint32_t width = 640, height = 480;
  const std::vector<uint8_t> texels =
      read_handed_over(*vulkan_context(), host.images.back().create_info.image, width, height);
  // Against the scene worked out on the processor, at every pixel off the
  // shapes' edges. A Vulkan frontend shows the image's first row at the top:
  // it holds the screen's top row first.
  size_t other = 0;
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      const auto want = test::bios_scene::expected({x + 0.5, y + 0.5});
      if (!want) continue;
      const uint8_t* t = &texels[(size_t(y) * width + x) * 4];
      other += t[0] != want->r || t[1] != want->g || t[2] != want->b;
    }
  }
  EXPECT_EQ(other, 0u) << "pixels not as the BIOS's scene has them";
  for (const test::Submission& s : vulkan.submissions) EXPECT_TRUE(s.queue_locked);
  EXPECT_TRUE(vulkan.messages.empty());
}

}  // namespace
}  // namespace vesk
