/*
 * Passes the picture filter's requests through to the shared Context: format queries, upload
 * space, image creation, clears, layout changes and drawing. Each image taken by the methods below
 * is treated as a ContextFilterImage, so `record` reaches the context's Image behind it and the
 * context does the recording. Images made here get their own allocation rather than a share of an
 * image block. They are freed through the context when the returned shared object is destroyed.
 */
#include "drawing/vk/filter_host_vk.h"

namespace vesk::vk {

namespace {
// The cast is unchecked: every FilterImage handed to this host must be a ContextFilterImage,
// either made by make_image or lent by the context.
Image& record(FilterImage& image) { return static_cast<ContextFilterImage&>(image).image(); }
}  // namespace

VkFormatFeatureFlags FilterContext::optimal_features(VkFormat format) {
  VkFormatProperties properties{};
  context_.instance_functions.vkGetPhysicalDeviceFormatProperties(context_.card, format, &properties);
  return properties.optimalTilingFeatures;
}

FilterUpload FilterContext::upload_space(VkDeviceSize size, VkDeviceSize alignment) {
  UploadRange range = context_.upload_space(size, alignment);
  return {range.buffer, range.offset, range.host};
}

std::shared_ptr<FilterImage> FilterContext::make_image(VkFormat format, uint32_t width, uint32_t height) {
  // Also a transfer source, so that a pass picture can be read back.
  const Image made = context_.make_image(
      format, width, height, 1,
      VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
          VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
      VkComponentMapping{}, false);
  return std::make_shared<ContextFilterImage>(context_, made);
}

void FilterContext::clear_image(VkCommandBuffer commands, FilterImage& image, const VkClearColorValue& colour) {
  context_.clear_image(commands, record(image), colour);
}

void FilterContext::to_shader_read(VkCommandBuffer commands, FilterImage& image) {
  // The filter's modules may sample in either stage.
  Image& r = record(image);
  // An image already in the read-only layout gets no barrier. An image in any other layout,
  // undefined included, gets a barrier that waits for all earlier writes.
  if (r.layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
    context_.change_layout(commands, r, kSampledByVerticesAndFragments);
  }
}

void FilterContext::begin_rendering(VkCommandBuffer commands, FilterImage& image, int32_t x, int32_t y,
                                    uint32_t width, uint32_t height) {
  context_.begin_rendering(commands, record(image), x, y, width, height);
}

}  // namespace vesk::vk
