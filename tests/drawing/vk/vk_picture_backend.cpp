// The Vulkan drawing behind the shared picture suite, on lavapipe with the
// validation layers.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "drawing/vk/pass.h"
#include "drawing/vk/vk_drawing.h"
#include "pass_vert.h"
#include "sample_frag.h"
#include "support/lavapipe.h"
#include "tests/drawing/picture_suite.h"
#include "texel_frag.h"

namespace vesk::test {

namespace {

// Runs the shared picture suite on lavapipe. It owns the fake Vulkan, the context and the drawing,
// and adds helpers that fill or read images through host buffers and draw textures into fresh
// images to read them back.
class VkBackend final : public PictureBackend {
 public:
  // The hidden features and extensions are set on the first fake card before the context is made,
  // so the context sees a card without them.
  VkBackend(const std::set<std::string>& hidden_features, const std::set<std::string>& hidden_extensions) {
    vulkan_.cards[0].hidden_features = hidden_features;
    vulkan_.cards[0].hidden_extensions = hidden_extensions;
    std::string error;
    // Device creation goes through the lavapipe object. On failure the context stays null and
    // error holds the reason, which the EXPECT reports; drawing_ is then never made and ready()
    // returns false.
    context_ = vk::Context::create(
        Lavapipe::get_instance_proc_addr(), vulkan_.instance(), VK_NULL_HANDLE, VK_NULL_HANDLE,
        [this](VkPhysicalDevice card, const VkDeviceCreateInfo& description) {
          return vulkan_.make_device(card, description);
        },
        error);
    EXPECT_NE(context_, nullptr) << error;
    if (context_) drawing_ = std::make_unique<VkDrawing>(*context_);
  }
  // Waits for the card before destroying passes and the sampler that submitted work may still use.
  // sampler_ may still be VK_NULL_HANDLE, which vkDestroySampler accepts. The drawing goes before
  // the context and the context before the devices, since each is built on the next.
  ~VkBackend() override {
    if (context_) {
      context_->wait_idle();
      for (vk::Pass& pass : passes_) vk::destroy_pass(*context_, pass);
      context_->device_functions.vkDestroySampler(context_->device, sampler_, nullptr);
    }
    drawing_.reset();
    context_.reset();
    vulkan_.destroy_devices();
  }
  bool ready() const { return drawing_ != nullptr; }

  Drawing& drawing() override { return *drawing_; }
  void make_fresh_drawing() override {
    // The old drawing is destroyed before the new one is made, so two drawings never exist on the
    // context at once.
    drawing_.reset();
    drawing_ = std::make_unique<VkDrawing>(*context_);
  }

  // Fills the whole image from a host-visible staging buffer, so texels must hold width × height ×
  // 4 bytes. The buffer is freed only after wait_idle, because the copy reads it until the
  // submission ends.
  void write(Picture picture, const Texels& texels) override {
    vk::Image& to = image(picture);
    vk::Buffer buffer = context_->make_host_buffer(texels.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    std::memcpy(buffer.host, texels.data(), texels.size());
    VkCommandBuffer commands = context_->command_buffer();
    context_->change_layout(commands, to, vk::kTransferDestination);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {to.width, to.height, 1};
    context_->device_functions.vkCmdCopyBufferToImage(commands, buffer.buffer, to.image,
                                                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    context_->submit(context_->frame());
    context_->wait_idle();
    context_->free_buffer(buffer);
  }
  Texels read(Picture picture) override { return read_image(image(picture)); }
  void cull_nothing() override {
    context_->device_functions.vkCmdSetCullMode(context_->command_buffer(), VK_CULL_MODE_NONE);
  }

  void clear_window(float r, float g, float b) override {
    vk::Image& window = context_->window_image(window_width(), window_height());
    context_->clear_image(context_->command_buffer(), window, VkClearColorValue{{r, g, b, 1}});
  }
  // read_image returns rows top first, and this flips them so the bottom row comes first. With
  // height 3, output row 0 is input row 2. A row is width × 4 bytes.
  Texels read_window() override {
    vk::Image& window = context_->window_image(window_width(), window_height());
    Texels top_first = read_image(window);
    Texels t(top_first.size());
    const size_t row = size_t(window.width) * 4;
    for (uint32_t y = 0; y < window.height; ++y) {
      std::memcpy(&t[y * row], &top_first[(window.height - 1 - y) * row], row);
    }
    return t;
  }

  Texels read_texture_level(HostTexture texture, int level, unsigned width, unsigned height) override {
    // The sampler is made once, on first use, and kept until the destructor. Its zeroed fields
    // give nearest filtering, and an unclamped maxLod lets any pushed level be reached.
    if (sampler_ == VK_NULL_HANDLE) {
      VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
      info.maxLod = VK_LOD_CLAMP_NONE;
      context_->device_functions.vkCreateSampler(context_->device, &info, nullptr, &sampler_);
    }
    return draw_texture(texel_pass_, texel_frag, texture, sampler_, &level, width, height);
  }

  Texels sample_texture(HostTexture texture, HostSampler sampler, float step, unsigned width,
                        unsigned height) override {
    // Samples through the drawing's own sampler object, so the result shows what that sampler
    // does; step goes in the 4-byte push block.
    return draw_texture(sample_pass_, sample_frag, texture, drawing_->sampler_object(sampler), &step, width,
                        height);
  }

 private:
  // Draws the texture through the fragment module (its 4-byte push block
  // given) into a width x height picture and reads it back.
  Texels draw_texture(vk::Pass*& pass_slot, std::span<const uint32_t> fragment, HostTexture texture,
                      VkSampler sampler, const void* push, unsigned width, unsigned height) {
    // Each pass is made on first use and kept in passes_. Because passes_ is a deque, pushing
    // later passes leaves the pointers stored in texel_pass_ and sample_pass_ valid.
    if (pass_slot == nullptr) {
      const VkDescriptorType bindings[] = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER};
      passes_.push_back(vk::make_pass_pipeline(*context_, pass_vert, fragment, bindings, 4,
                                               VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false));
      pass_slot = &passes_.back();
    }
    vk::Pass& pass = *pass_slot;
    vk::Image target = context_->make_image(
        VK_FORMAT_R8G8B8A8_UNORM, width, height, 1,
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VkComponentMapping{}, true);
    VkCommandBuffer commands = context_->command_buffer();
    context_->begin_drawing(commands, target, VkRect2D{{0, 0}, {width, height}}, VK_ATTACHMENT_LOAD_OP_CLEAR);
    vk::Image record = *drawing_->texture_image(texture);
    vk::Image* images[] = {&record};
    context_->bind_pass(commands, pass, images, sampler);
    context_->device_functions.vkCmdPushConstants(commands, pass.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4,
                                                  push);
    context_->device_functions.vkCmdDraw(commands, 3, 1, 0, 0);
    context_->end_rendering(commands);
    // read_image submits and waits, so the target is no longer in use when it is freed.
    Texels t = read_image(target);
    context_->free_image(target);
    return t;
  }

  // The enum value is used as the index: kept0 and kept1 give 0 and 1, and list0..list2 give 0..2
  // after subtracting 2. This relies on list0 having the value 2. Any other picture maps to the
  // final image.
  vk::Image& image(Picture picture) {
    switch (picture) {
      case Picture::kept0:
      case Picture::kept1:
        return drawing_->kept_picture(unsigned(picture));
      case Picture::list0:
      case Picture::list1:
      case Picture::list2:
        return drawing_->list_picture(unsigned(picture) - 2);
      case Picture::scene:
        return drawing_->scene_picture();
      default:
        return drawing_->final_image();
    }
  }

  // Changes the layout to transfer source, copies the whole image into a host buffer of width ×
  // height × 4 tightly packed bytes, then adds a barrier from the transfer write to host reads so
  // that the memcpy after wait_idle sees the copied texels.
  Texels read_image(vk::Image& from) {
    VkCommandBuffer commands = context_->command_buffer();
    context_->change_layout(commands, from, vk::kTransferSource);
    Texels t(size_t(from.width) * from.height * 4);
    vk::Buffer buffer = context_->make_host_buffer(t.size(), VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {from.width, from.height, 1};
    context_->device_functions.vkCmdCopyImageToBuffer(
        commands, from.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer.buffer, 1, &region);
    context_->memory_barrier(commands, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                             VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
    context_->submit(context_->frame());
    context_->wait_idle();
    std::memcpy(t.data(), buffer.host, t.size());
    context_->free_buffer(buffer);
    return t;
  }

  Lavapipe vulkan_;
  std::unique_ptr<vk::Context> context_;
  std::unique_ptr<VkDrawing> drawing_;
  std::deque<vk::Pass> passes_;
  vk::Pass* texel_pass_ = nullptr;
  vk::Pass* sample_pass_ = nullptr;
  VkSampler sampler_ = VK_NULL_HANDLE;
};

}  // namespace

// If the context could not be made, the backend is dropped and why says so; the caller receives
// null.
std::unique_ptr<PictureBackend> make_vk_backend(std::string& why,
                                                const std::set<std::string>& hidden_features,
                                                const std::set<std::string>& hidden_extensions) {
  auto backend = std::make_unique<VkBackend>(hidden_features, hidden_extensions);
  if (!backend->ready()) {
    why = "no Vulkan context on lavapipe";
    return nullptr;
  }
  return backend;
}

}  // namespace vesk::test
