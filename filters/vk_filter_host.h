#pragma once

// What the Vulkan picture filter needs of the device it runs on: the device
// and its entry points, what the card can do, the frame's command buffer,
// upload space and descriptor sets, images, and destruction deferred until
// the card is done with the frame being recorded. The Vulkan drawing
// implements it over its context; the filter knows nothing else of the
// drawing.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace vesk {

// An image the host made for the filter (or the window image it lends):
// colour, one level, usable as a transfer destination, for sampling and as a
// colour attachment. The host tracks its layout; destroying an image the
// host made frees it at once.
class FilterImage {
 public:
  virtual ~FilterImage() = default;
  virtual VkImageView view() const = 0;
};

struct FilterUpload {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  void* host = nullptr;
};

// What one frame's descriptor pool holds; the drawing takes some of it too.
struct FilterDescriptorBudget {
  uint32_t sets = 0;
  uint32_t uniform_buffers = 0;
  uint32_t samplers = 0;
};

class VkFilterHost {
 public:
  virtual ~VkFilterHost() = default;

  virtual VkDevice device() = 0;
  // A device-level entry point, looked up as the host looks up its own.
  virtual PFN_vkVoidFunction device_function(const char* name) = 0;
  // The card's version (at most 1.3), its limits, and the features of a
  // format in optimal tiling as the card reports them now.
  virtual uint32_t api_version() = 0;
  virtual const VkPhysicalDeviceLimits& limits() = 0;
  virtual VkFormatFeatureFlags optimal_features(VkFormat format) = 0;

  // The frame being recorded: its command buffer (begun on first use),
  // space in its host-visible upload blocks, and a descriptor set from its
  // pool; both stay valid until the frame is done.
  virtual VkCommandBuffer command_buffer() = 0;
  virtual FilterUpload upload_space(VkDeviceSize size, VkDeviceSize alignment) = 0;
  virtual VkDescriptorSet frame_set(VkDescriptorSetLayout layout) = 0;
  virtual FilterDescriptorBudget frame_descriptors() = 0;
  // Runs once the frame being recorded is done on the card.
  virtual void defer(std::function<void()> function) = 0;

  virtual std::shared_ptr<FilterImage> make_image(VkFormat format, uint32_t width, uint32_t height) = 0;
  // Moves the image to the transfer-destination layout and clears it.
  virtual void clear_image(VkCommandBuffer commands, FilterImage& image, const VkClearColorValue& colour) = 0;
  // Moves the image to the layout fragment shaders sample, unless it is there.
  virtual void to_shader_read(VkCommandBuffer commands, FilterImage& image) = 0;
  // Begins rendering into the image over the rectangle, keeping its
  // contents, viewport and scissor on the rectangle.
  virtual void begin_rendering(VkCommandBuffer commands, FilterImage& image, int32_t x, int32_t y,
                               uint32_t width, uint32_t height) = 0;
  virtual void end_rendering(VkCommandBuffer commands) = 0;
};

}  // namespace vesk
