// The Vulkan half of the hardware context on lavapipe with the validation
// layers: vesk-testfe accepts the Vulkan context and this test plays the
// frontend's Vulkan side, calling the negotiation interface the core gave
// (version 2, or version 1 for a frontend that takes no other, or not at
// all), resetting the context with a render interface whose queue lock is
// checked around every submission, and handing a picture over.

#include <gtest/gtest.h>

#include <cstring>

#include "drawing/drawing.h"
#include "drawing/vk/context.h"
#include "hikaru/boot_fixture.h"
#include "libretro/core.h"
#include "libretro/hw_context.h"
#include "libretro/libretro_extra.h"
#include "linked_core.h"
#include "stand_ins.h"
#include "support/lavapipe.h"
#include "tools/vesk-testfe/testfe.h"

namespace vesk {
namespace {

using test::Lavapipe;

// The frontend's side of the render interface: sync indices, the images it
// was given and the queue lock, all recorded.
struct FrontendVulkan {
  retro_hw_render_interface_vulkan interface {};
  Lavapipe* vulkan = nullptr;
  uint32_t sync_index = 0;
  unsigned waits = 0;
  std::vector<retro_vulkan_image> images;
  unsigned locks = 0;

  static FrontendVulkan& of(void* handle) { return *static_cast<FrontendVulkan*>(handle); }
  static void set_image(void* handle, const retro_vulkan_image* image, uint32_t semaphores,
                        const VkSemaphore*, uint32_t family) {
    EXPECT_EQ(semaphores, 0u);
    EXPECT_EQ(family, VK_QUEUE_FAMILY_IGNORED);
    of(handle).images.push_back(*image);
  }
  static uint32_t get_sync_index(void* handle) { return of(handle).sync_index; }
  static void wait_sync_index(void* handle) { ++of(handle).waits; }
  static void lock_queue(void* handle) {
    EXPECT_FALSE(of(handle).vulkan->queue_locked) << "the queue lock taken twice";
    of(handle).vulkan->queue_locked = true;
    ++of(handle).locks;
  }
  static void unlock_queue(void* handle) {
    EXPECT_TRUE(of(handle).vulkan->queue_locked) << "the queue unlocked while not locked";
    of(handle).vulkan->queue_locked = false;
  }
};

struct VulkanContext : ::testing::Test {
  test::BootromSets sets{test::SetForm::folder};
  testfe::TestFrontend fe;
  test::BoardLog log;
  Lavapipe vulkan;
  FrontendVulkan frontend_vulkan;
  retro_vulkan_context made{};

  void SetUp() override {
    fe.use(test::linked_core_api());
    fe.config.system_directory = sets.system.string();
    fe.config.save_directory = (sets.dir.path() / "saves").string();
    fe.config.preferred_context = RETRO_HW_CONTEXT_VULKAN;
    // The board runs with a stand-in renderer: the Vulkan drawing of scenes
    // is another piece's.
    set_renderer_factory([this](Hikaru&) {
      return std::make_unique<test::StandInRenderer>(fe.timeline, log, current_core()->screen);
    });
    fe.attach();
    fe.api().init();
  }
  void TearDown() override {
    if (fe.hw_render && fe.hw_render->context_destroy) fe.hw_render->context_destroy();
    EXPECT_EQ(vulkan_context(), nullptr);
    fe.api().unload_game();
    fe.api().deinit();
    set_renderer_factory(nullptr);
    vulkan.destroy_devices();
  }
  void load() {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fe.load(sets.content));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fe.hw_render.has_value());
    ASSERT_EQ(fe.hw_render->context_type, RETRO_HW_CONTEXT_VULKAN);
    ASSERT_NE(fe.negotiation, nullptr);
  }
  // The render interface the frontend hands over at the context reset.
  void give_interface() {
    FrontendVulkan& f = frontend_vulkan;
    f.vulkan = &vulkan;
    f.interface.interface_type = RETRO_HW_RENDER_INTERFACE_VULKAN;
    f.interface.interface_version = RETRO_HW_RENDER_INTERFACE_VULKAN_VERSION;
    f.interface.handle = &f;
    f.interface.instance = vulkan.instance();
    f.interface.get_instance_proc_addr = Lavapipe::get_instance_proc_addr();
    f.interface.set_image = FrontendVulkan::set_image;
    f.interface.get_sync_index = FrontendVulkan::get_sync_index;
    f.interface.wait_sync_index = FrontendVulkan::wait_sync_index;
    f.interface.lock_queue = FrontendVulkan::lock_queue;
    f.interface.unlock_queue = FrontendVulkan::unlock_queue;
    fe.config.render_interface = reinterpret_cast<const retro_hw_render_interface*>(&f.interface);
  }
  static VkDevice wrapper(VkPhysicalDevice card, void* opaque, const VkDeviceCreateInfo* description) {
    return static_cast<Lavapipe*>(opaque)->make_device(card, *description);
  }
  bool create_device2() {
    auto* v2 =
        reinterpret_cast<const retro_hw_render_context_negotiation_interface_vulkan_v2*>(fe.negotiation);
    return v2->create_device2(&made, vulkan.instance(), vulkan.card(0), Lavapipe::fake_surface(),
                              Lavapipe::get_instance_proc_addr(), wrapper, &vulkan);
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

  ASSERT_TRUE(create_device2());
  ASSERT_EQ(vulkan.devices_made.size(), 1u);
  vk::Context* c = vulkan_context();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(made.device, c->device);
  EXPECT_EQ(made.device, vulkan.devices_made[0].device);
  EXPECT_EQ(made.queue, c->queue);
  EXPECT_EQ(made.presentation_queue, c->queue);
  EXPECT_EQ(made.queue_family_index, c->queue_family);
  EXPECT_EQ(made.presentation_queue_family_index, c->queue_family);

  give_interface();
  fe.hw_render->context_reset();
  ASSERT_TRUE(current_core()->context_ready);
  EXPECT_EQ(fe.log_of(1).back(), "[Vesk] Vulkan on " + c->card_name + "\n");

  // The drawing of the interface in use is made on the core's device.
  EXPECT_TRUE(uses_vulkan());
  EXPECT_STREQ(api_name(), "Vulkan");

  // A picture of a known colour under an id of the context's.
  const uint32_t width = 320, height = 240;
  vk::Image picture = c->make_image(VK_FORMAT_R8G8B8A8_UNORM, width, height, 1,
                                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                    VkComponentMapping{}, false);
  c->clear_image(c->command_buffer(), picture, VkClearColorValue{{0.25f, 0.5f, 1.0f, 0.0f}});
  c->pictures[7] = &picture;
  const size_t submissions_before = vulkan.submissions.size();
  frontend_vulkan.sync_index = 3;
  hand_over_picture({7, width, height});
  ASSERT_EQ(frontend_vulkan.images.size(), 1u);
  EXPECT_EQ(frontend_vulkan.waits, 1u);
  const retro_vulkan_image& given = frontend_vulkan.images[0];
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
  EXPECT_FALSE(vulkan.queue_locked);

  // The handed-over image holds the picture: copied to a host buffer and read.
  vk::Buffer bytes = c->make_host_buffer(VkDeviceSize(width) * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  VkCommandBuffer commands = c->command_buffer();
  // The frontend samples it; it copies from it too (the image allows transfers out).
  VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
  barrier.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = given.create_info.image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dependency.imageMemoryBarrierCount = 1;
  dependency.pImageMemoryBarriers = &barrier;
  c->device_functions.vkCmdPipelineBarrier2(commands, &dependency);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {width, height, 1};
  c->device_functions.vkCmdCopyImageToBuffer(commands, given.create_info.image,
                                             VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, bytes.buffer, 1, &copy);
  vk::Frame& frame = c->frame();
  c->submit(frame);
  c->wait_frame(frame);
  const auto* texels = static_cast<const uint8_t*>(bytes.host);
  // 0.25, 0.5 and 1.0 as UNORM bytes: 64 (63.75 rounded), 128 (127.5), 255.
  for (const uint32_t at : {0u, width - 1, (height / 2) * width + width / 2, height * width - 1}) {
    EXPECT_EQ(texels[at * 4 + 0], 64) << at;
    EXPECT_EQ(texels[at * 4 + 1], 128) << at;
    EXPECT_EQ(texels[at * 4 + 2], 255) << at;
  }
  c->free_buffer(bytes);
  c->pictures.erase(7);
  c->free_image(picture);

  // A sync index the core keeps no image for, and an id the context does not
  // hold: empty frames of the picture's size.
  frontend_vulkan.sync_index = 32;
  hand_over_picture({7, width, height});
  EXPECT_FALSE(fe.frames.back().has_data);
  frontend_vulkan.sync_index = 0;
  hand_over_picture({99, width, height});
  EXPECT_FALSE(fe.frames.back().has_data);
  EXPECT_EQ(fe.frames.back().width, width);
  hand_over_picture({1, 0, 0});
  EXPECT_FALSE(fe.frames.back().has_data);
  EXPECT_EQ(fe.frames.back().width, 640u);
  EXPECT_EQ(fe.frames.back().height, 480u);
  EXPECT_EQ(frontend_vulkan.images.size(), 1u);
  EXPECT_TRUE(vulkan.messages.empty());
}

TEST_F(VulkanContext, VersionOneForAFrontendThatTakesNoOtherAddsItsExtensionsOnce) {
  fe.config.negotiation_support.reset();  // the command is unknown
  load();
  ASSERT_EQ(fe.negotiation_version, 1u);
  auto* v1 = reinterpret_cast<const retro_hw_render_context_negotiation_interface_vulkan*>(fe.negotiation);
  EXPECT_EQ(v1->destroy_device, nullptr);
  // The frontend needs the swapchain, and one the core asks for itself.
  const char* extensions[] = {"VK_KHR_swapchain", "VK_KHR_synchronization2"};
  // A feature the core leaves off on a card with geometry shaders joins the
  // core's features.
  VkPhysicalDeviceFeatures features{};
  features.tessellationShader = VK_TRUE;
  ASSERT_TRUE(v1->create_device(&made, vulkan.instance(), vulkan.card(0), Lavapipe::fake_surface(),
                                Lavapipe::get_instance_proc_addr(), extensions, 2, nullptr, 0, &features));
  ASSERT_EQ(vulkan.devices_made.size(), 1u);
  const std::vector<std::string>& listed = vulkan.devices_made[0].extensions;
  for (const char* name : extensions) EXPECT_EQ(std::count(listed.begin(), listed.end(), name), 1) << name;
  EXPECT_TRUE(vulkan.devices_made[0].features.count("tessellationShader"));
  EXPECT_TRUE(vulkan.devices_made[0].features.count("fragmentStoresAndAtomics"));
  EXPECT_EQ(made.device, vulkan_context()->device);
  give_interface();
  fe.hw_render->context_reset();
  EXPECT_TRUE(current_core()->context_ready);
  EXPECT_TRUE(vulkan.messages.empty());
}

TEST_F(VulkanContext, AFrontendThatMakesNoCoreDeviceLeavesTheContextNotReadyWithAMessage) {
  load();
  give_interface();
  fe.hw_render->context_reset();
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
  load();
  ASSERT_TRUE(create_device2());
  give_interface();
  frontend_vulkan.interface.interface_type = RETRO_HW_RENDER_INTERFACE_GSKIT_PS2;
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
}

TEST_F(VulkanContext, ARefusedDeviceIsReportedAndTheCallbackSaysNo) {
  load();
  vulkan.create_device_result = VK_ERROR_INITIALIZATION_FAILED;
  EXPECT_FALSE(create_device2());
  EXPECT_EQ(vulkan_context(), nullptr);
  ASSERT_FALSE(fe.log_of(3).empty());
  EXPECT_TRUE(fe.log_of(3).back().starts_with("[Vesk] Vulkan: ")) << fe.log_of(3).back();
}

TEST_F(VulkanContext, TheDestroyedContextTakesTheDeviceAndARemadeOneWorksAgain) {
  load();
  ASSERT_TRUE(create_device2());
  give_interface();
  fe.hw_render->context_reset();
  ASSERT_TRUE(current_core()->context_ready);
  fe.hw_render->context_destroy();
  EXPECT_EQ(vulkan_context(), nullptr);
  EXPECT_EQ(vulkan_interface(), nullptr);
  EXPECT_FALSE(current_core()->context_ready);
  const std::vector<std::string> info = fe.log_of(1);
  EXPECT_NE(std::find(info.begin(), info.end(), "[Vesk] Vulkan: the device goes\n"), info.end());
  vulkan.destroy_devices();
  ASSERT_TRUE(create_device2());
  fe.hw_render->context_reset();
  EXPECT_TRUE(current_core()->context_ready);
  EXPECT_TRUE(vulkan.messages.empty());
}

}  // namespace
}  // namespace vesk
