#pragma once

// Neon 250 scenes on either drawing: a fixture that makes the OpenGL drawing
// (with every feature the context has, or with clip control and texture
// barriers hidden) or the Vulkan drawing on lavapipe with the validation
// layers, and reads the final picture in the chip's pixels (y from the top).
// On Vulkan every scene is drawn on an OpenGL twin as well and the two
// pictures are compared: exactly where the scene's arithmetic is integer
// (flat colours, listed fragments sorted in 8-bit steps), within 1 a channel
// elsewhere, where interpolation, texture filtering and fixed-function
// blending round on each card's own float path.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drawing/gl/gl_drawing.h"
#include "drawing/gl/pmx_gl.h"
#include "drawing/pmx_scene.h"
#include "drawing/vk/context.h"
#include "drawing/vk/pmx_vk.h"
#include "drawing/vk/vk_drawing.h"
#include "support/egl_context.h"
#include "support/lavapipe.h"
#include "tests/drawing/pmx_scenes.h"

namespace vesk::test {

enum class PmxFeatureSet {
  all,     // OpenGL with what the context has
  hidden,  // OpenGL without clip control and texture barriers
  vulkan,  // Vulkan on lavapipe, compared with an OpenGL twin
};

inline std::string pmx_feature_set_name(const testing::TestParamInfo<PmxFeatureSet>& info) {
  switch (info.param) {
    case PmxFeatureSet::all:
      return "AllFeatures";
    case PmxFeatureSet::hidden:
      return "NoClipControlNoBarrier";
    default:
      return "Vulkan";
  }
}

// Whether both cards must give the scene's picture bit for bit: untextured,
// unfogged draws without offset colour of one colour a triangle, either
// opaque or listed (sorted in whole numbers).
inline bool pmx_scene_is_integer(const PmxScene& scene) {
  for (const PmxDraw& d : scene.draws) {
    if (d.image != 0 || d.offset || d.fog != 2 || (d.blend && !d.list)) return false;
    const size_t end = std::min<size_t>(size_t(d.first) + d.count, scene.vertices.size());
    for (size_t i = d.first; i + 2 < end; i += 3) {
      const uint32_t c = scene.vertices[i].color;
      if (scene.vertices[i + 1].color != c || scene.vertices[i + 2].color != c) return false;
    }
  }
  return true;
}

class PmxTest : public testing::TestWithParam<PmxFeatureSet> {
 protected:
  void SetUp() override {
    if (GetParam() == PmxFeatureSet::vulkan) {
      vulkan_ = std::make_unique<Lavapipe>();
      describe_card(vulkan_->cards[0]);
      std::string error;
      context_ = vk::Context::create(
          Lavapipe::get_instance_proc_addr(), vulkan_->instance(), VK_NULL_HANDLE, VK_NULL_HANDLE,
          [this](VkPhysicalDevice card, const VkDeviceCreateInfo& description) {
            return vulkan_->make_device(card, description);
          },
          error);
      ASSERT_NE(context_, nullptr) << error;
      vk_ = std::make_unique<VkDrawing>(*context_);
      drawing_ = vk_.get();
      if (EglContext::get()) twin_ = std::make_unique<GlDrawing>(GlFeatures::detect());
      return;
    }
    ASSERT_NE(EglContext::get(), nullptr) << EglContext::failure();
    GlFeatures f = GlFeatures::detect();
    if (GetParam() == PmxFeatureSet::hidden) {
      f.clip_control = false;
      f.texture_barrier = 0;
    }
    gl_ = std::make_unique<GlDrawing>(f);
    drawing_ = gl_.get();
  }
  void TearDown() override {
    vk_.reset();
    gl_.reset();
    twin_.reset();
    context_.reset();
    if (vulkan_) vulkan_->destroy_devices();
    vulkan_.reset();
    if (EglContext::get()) EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
  // What the Vulkan card reports (features, formats and limits hidden).
  virtual void describe_card(FakeCard&) {}

  bool vulkan() const { return vk_ != nullptr; }
  GlDrawing* gl() { return gl_.get(); }
  VkDrawing* vk() { return vk_.get(); }
  // Depth code 4 is strict: clip control on OpenGL, a float depth of its own
  // on Vulkan (known from the first scene on).
  bool clip_control() {
    if (vk_) return vk_->pmx() && vk_->pmx()->depth_format != VK_FORMAT_UNDEFINED;
    return gl_->features().clip_control;
  }
  bool lists() { return drawing_->can_list_fragments(); }
  unsigned scale() const { return vk_ ? vk_->scale() : gl_->scale(); }
  void set_scale(unsigned s) {
    drawing_->set_scale(s);
    if (twin_) twin_->set_scale(s);
  }
  // A new drawing of the same kind, at scale 1.
  void remake() {
    if (vk_) {
      vk_.reset();
      vk_ = std::make_unique<VkDrawing>(*context_);
      drawing_ = vk_.get();
      if (twin_) twin_ = std::make_unique<GlDrawing>(GlFeatures::detect());
    } else {
      gl_ = std::make_unique<GlDrawing>(GlFeatures(gl_->features()));
      drawing_ = gl_.get();
    }
  }

  // Draws the scene as one frame, without reading the picture: on Vulkan the
  // frame is submitted and the next one begun, as a frontend does.
  void draw_only(const PmxScene& scene, unsigned anisotropy = 1) {
    if (vk_) {
      count_slot_ = uint32_t((context_->submissions + 1) & 1);
      vk_->draw_pmx(scene, anisotropy);
      context_->submit(context_->frame());
      context_->next_frame();
      if (twin_) twin_->draw_pmx(scene, anisotropy);
    } else {
      gl_->draw_pmx(scene, anisotropy);
    }
  }
  // Draws the scene and reads the final picture back; on Vulkan the twin's
  // picture must agree.
  void draw(const PmxScene& scene, unsigned anisotropy = 1) {
    draw_only(scene, anisotropy);
    read();
    if (twin_) compare_with_twin(pmx_scene_is_integer(scene) ? 0 : 1);
  }
  // Waits until the card has done everything sent.
  void finish() {
    if (vk_) {
      context_->wait_idle();
    } else {
      glFinish();
    }
  }
  void read() {
    if (vk_) {
      picture_ = read_vk(vk_->final_image());
      width_ = vk_->final_image().width;
      height_ = vk_->final_image().height;
      return;
    }
    read_gl(*gl_, picture_);
  }
  void read_gl(GlDrawing& drawing, std::vector<uint8_t>& out) {
    const FinalPicture f = drawing.final_picture();
    width_ = f.width;
    height_ = f.height;
    out.assign(size_t(width_) * height_ * 4, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, f.id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
  // Level 0 of an image of four bytes a texel, read through a host buffer.
  std::vector<uint8_t> read_vk(vk::Image& image) {
    VkCommandBuffer commands = context_->command_buffer();
    context_->change_layout(commands, image, vk::kTransferSource);
    std::vector<uint8_t> t(size_t(image.width) * image.height * 4);
    vk::Buffer buffer = context_->make_host_buffer(t.size(), VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {image.width, image.height, 1};
    context_->device_functions.vkCmdCopyImageToBuffer(
        commands, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer.buffer, 1, &region);
    context_->memory_barrier(commands, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                             VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
    context_->submit(context_->frame());
    context_->wait_idle();
    std::memcpy(t.data(), buffer.host, t.size());
    context_->free_buffer(buffer);
    return t;
  }
  // The Vulkan picture against the OpenGL twin's, the first difference
  // beyond the tolerance told.
  void compare_with_twin(int tolerance) {
    std::vector<uint8_t> twin;
    read_gl(*twin_, twin);
    ASSERT_EQ(twin.size(), picture_.size());
    int most = 0;
    for (size_t i = 0; i < twin.size(); ++i) {
      const int difference = std::abs(int(twin[i]) - int(picture_[i]));
      most = std::max(most, difference);
      if (difference > tolerance) {
        const size_t texel = i / 4;
        ADD_FAILURE() << "Vulkan and OpenGL differ by " << difference << " at fine pixel (" << texel % width_
                      << ", " << height_ - 1 - texel / width_ << ") channel " << i % 4 << ": "
                      << int(picture_[i]) << " against " << int(twin[i]);
        return;
      }
    }
    most_twin_difference_ = std::max(most_twin_difference_, most);
  }

  // The fragments the last scene counted (the card is waited for).
  uint32_t counted() {
    uint32_t count = 0;
    if (vk_) {
      context_->wait_idle();
      std::memcpy(&count, static_cast<const uint8_t*>(vk_->pmx()->count_readback.host) + count_slot_ * 4, 4);
      return count;
    }
    glBindBuffer(GL_COPY_READ_BUFFER, gl_->pmx()->count);
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, 4, &count);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return count;
  }
  // The textures the drawing holds for image keys.
  size_t texture_count_of(uint32_t key) {
    return vk_ ? vk_->pmx()->images.count(key) : gl_->pmx()->textures.count(key);
  }
  size_t textures_held() { return vk_ ? vk_->pmx()->images.size() : gl_->pmx()->textures.size(); }
  int64_t node_capacity() { return vk_ ? int64_t(vk_->pmx()->node_capacity) : gl_->pmx()->node_capacity; }
  int64_t node_bytes() {
    if (vk_) return int64_t(vk_->pmx()->nodes.size);
    GLint64 size = 0;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, gl_->pmx()->nodes);
    glGetBufferParameteri64v(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return size;
  }

  // The picture's texel at a fine pixel (y from the top).
  const uint8_t* texel(unsigned fx, unsigned fy) const {
    return &picture_[(size_t(height_ - 1 - fy) * width_ + fx) * 4];
  }
  // The colour at the centre of a chip pixel.
  Rgb8 at(unsigned x, unsigned y) const {
    const unsigned s = scale();
    const uint8_t* t = texel(x * s + s / 2, y * s + s / 2);
    return {t[0], t[1], t[2]};
  }
  int alpha_at(unsigned x, unsigned y) const { return texel(x * scale(), y * scale())[3]; }

  std::unique_ptr<Lavapipe> vulkan_;
  std::unique_ptr<vk::Context> context_;
  std::unique_ptr<VkDrawing> vk_;
  std::unique_ptr<GlDrawing> gl_;
  std::unique_ptr<GlDrawing> twin_;
  Drawing* drawing_ = nullptr;
  uint32_t count_slot_ = 0;
  int most_twin_difference_ = 0;
  std::vector<uint8_t> picture_;
  unsigned width_ = 0, height_ = 0;
};

}  // namespace vesk::test
