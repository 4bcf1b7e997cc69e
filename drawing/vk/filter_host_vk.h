#pragma once

// The Vulkan context as the picture filter sees it: its device and entry
// points, the frame's command buffer, upload space, descriptor sets and
// deferred destruction, and images made and laid out by the context.

#include <memory>

#include "drawing/vk/context.h"
#include "filters/vk_filter_host.h"

namespace vesk::vk {

// A context image lent to the filter (the window image) or made for it
// (freed with the object).
class ContextFilterImage final : public FilterImage {
 public:
  ContextFilterImage(Context& context, Image* lent) : context_(context), image_(lent) {}
  ContextFilterImage(Context& context, const Image& made)
      : context_(context), made_(made), image_(&made_), owned_(true) {}
  ~ContextFilterImage() override {
    if (owned_) context_.free_image(made_);
  }
  VkImageView view() const override { return image_->view; }
  Image& image() { return *image_; }

 private:
  Context& context_;
  Image made_;
  Image* image_;
  bool owned_ = false;
};

class FilterContext final : public VkFilterHost {
 public:
  explicit FilterContext(Context& context) : context_(context) {}

  VkDevice device() override { return context_.device; }
  PFN_vkVoidFunction device_function(const char* name) override {
    return context_.instance_functions.vkGetDeviceProcAddr(context_.device, name);
  }
  uint32_t api_version() override { return context_.api_version; }
  const VkPhysicalDeviceLimits& limits() override { return context_.properties.limits; }
  VkFormatFeatureFlags optimal_features(VkFormat format) override;
  VkCommandBuffer command_buffer() override { return context_.command_buffer(); }
  FilterUpload upload_space(VkDeviceSize size, VkDeviceSize alignment) override;
  VkDescriptorSet frame_set(VkDescriptorSetLayout layout) override { return context_.frame_set(layout); }
  FilterDescriptorBudget frame_descriptors() override {
    return {kFrameSets, kFrameUniformBuffers, kFrameSamplers};
  }
  void defer(std::function<void()> function) override { context_.defer(std::move(function)); }
  std::shared_ptr<FilterImage> make_image(VkFormat format, uint32_t width, uint32_t height) override;
  void clear_image(VkCommandBuffer commands, FilterImage& image, const VkClearColorValue& colour) override;
  void to_shader_read(VkCommandBuffer commands, FilterImage& image) override;
  void begin_rendering(VkCommandBuffer commands, FilterImage& image, int32_t x, int32_t y, uint32_t width,
                       uint32_t height) override;
  void end_rendering(VkCommandBuffer commands) override { context_.end_rendering(commands); }

 private:
  Context& context_;
};

}  // namespace vesk::vk
