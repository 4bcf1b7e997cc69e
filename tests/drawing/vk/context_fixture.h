#pragma once

// A context made on lavapipe with the validation layers, its queue lock
// recorded, and what the frame and memory tests need around it.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drawing/vk/context.h"
#include "support/lavapipe.h"

namespace vesk::vk {

class ContextFixture : public testing::Test {
 protected:
  void SetUp() override {
    context = Context::create(
        test::Lavapipe::get_instance_proc_addr(), vulkan.instance(), VK_NULL_HANDLE, VK_NULL_HANDLE,
        [this](VkPhysicalDevice card, const VkDeviceCreateInfo& description) {
          return vulkan.make_device(card, description);
        },
        error);
    ASSERT_NE(context, nullptr) << error;
    context->lock_queue = [this] {
      EXPECT_FALSE(vulkan.queue_locked) << "the queue lock is not taken twice";
      vulkan.queue_locked = true;
    };
    context->unlock_queue = [this] { vulkan.queue_locked = false; };
  }

  void TearDown() override {
    if (!context) return;
    for (VkDescriptorSetLayout layout : layouts_) {
      context->defer([c = context.get(), layout] {
        c->device_functions.vkDestroyDescriptorSetLayout(c->device, layout, nullptr);
      });
    }
    context.reset();
    vulkan.destroy_devices();
  }

  // A set layout of one combined image sampler, gone with the test.
  VkDescriptorSetLayout sampler_layout() {
    VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                         VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = 1;
    info.pBindings = &binding;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    EXPECT_EQ(context->device_functions.vkCreateDescriptorSetLayout(context->device, &info, nullptr, &layout),
              VK_SUCCESS);
    layouts_.push_back(layout);
    return layout;
  }

  // Level 0 of an RGBA8 image, read back through a host buffer: the copy is
  // recorded into the current frame, which is submitted and waited for.
  std::vector<uint32_t> read_back(Image& image) {
    VkCommandBuffer commands = context->command_buffer();
    context->change_layout(commands, image, kTransferSource);
    VkDeviceSize bytes = VkDeviceSize{image.width} * image.height * 4;
    Buffer buffer = context->make_host_buffer(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {image.width, image.height, 1};
    context->device_functions.vkCmdCopyImageToBuffer(
        commands, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer.buffer, 1, &region);
    context->memory_barrier(commands, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                            VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
    context->submit(context->frame());
    context->wait_idle();
    std::vector<uint32_t> pixels(image.width * image.height);
    std::memcpy(pixels.data(), buffer.host, bytes);
    context->free_buffer(buffer);
    return pixels;
  }

  test::Lavapipe vulkan;
  std::unique_ptr<Context> context;
  std::string error;

 private:
  std::vector<VkDescriptorSetLayout> layouts_;
};

inline constexpr VkDeviceSize kMB = 0x100000;

}  // namespace vesk::vk
