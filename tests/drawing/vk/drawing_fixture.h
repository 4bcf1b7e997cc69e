#pragma once

// A VkDrawing on a lavapipe context, with helpers that put texels into its
// images and read them back through host buffers.

#include <cstring>
#include <memory>
#include <vector>

#include "drawing/vk/context_fixture.h"
#include "drawing/vk/vk_drawing.h"
#include "tests/drawing/picture_reference.h"

namespace vesk::vk {

using test::Texels;

class DrawingFixture : public ContextFixture {
 protected:
  void SetUp() override {
    ContextFixture::SetUp();
    if (HasFatalFailure()) return;
    drawing = std::make_unique<VkDrawing>(*context);
  }
  void TearDown() override {
    drawing.reset();
    ContextFixture::TearDown();
  }

  unsigned W() const { return 640 * drawing->scale(); }
  unsigned H() const { return 480 * drawing->scale(); }

  // Level 0 of an image of four bytes a texel, as it is stored.
  Texels read(Image& image) {
    std::vector<uint32_t> words = read_back(image);
    Texels t(words.size() * 4);
    std::memcpy(t.data(), words.data(), t.size());
    return t;
  }

  // Level 0 of an RGBA8 image replaced by the texels; sent and waited for.
  void write(Image& image, const Texels& texels) {
    Buffer buffer = context->make_host_buffer(texels.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    std::memcpy(buffer.host, texels.data(), texels.size());
    VkCommandBuffer commands = context->command_buffer();
    context->change_layout(commands, image, kTransferDestination);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {image.width, image.height, 1};
    context->device_functions.vkCmdCopyBufferToImage(commands, buffer.buffer, image.image,
                                                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    context->submit(context->frame());
    context->wait_idle();
    context->free_buffer(buffer);
  }

  // The window image with its rows bottom first, as a window reads on OpenGL.
  Texels read_window() {
    Image& window = context->window;
    Texels top_first = read(window);
    Texels t(top_first.size());
    const size_t row = size_t(window.width) * 4;
    for (uint32_t y = 0; y < window.height; ++y) {
      std::memcpy(&t[y * row], &top_first[(window.height - 1 - y) * row], row);
    }
    return t;
  }

  std::unique_ptr<VkDrawing> drawing;
};

}  // namespace vesk::vk
