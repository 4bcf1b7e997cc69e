#pragma once

// Neon 250 scenes on the OpenGL drawing: a fixture that makes the drawing
// with every feature the context has or with clip control and texture
// barriers hidden, builders of synthetic scenes, and a reader of the final
// picture in the chip's pixels (y from the top).

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drawing/gl/gl_drawing.h"
#include "drawing/gl/pmx_gl.h"
#include "drawing/pmx_scene.h"
#include "support/egl_context.h"

namespace vesk::test {

enum class PmxFeatureSet {
  all,     // what the context has
  hidden,  // no clip control, no texture barrier
};

inline std::string pmx_feature_set_name(const testing::TestParamInfo<PmxFeatureSet>& info) {
  return info.param == PmxFeatureSet::all ? "AllFeatures" : "NoClipControlNoBarrier";
}

struct Rgb8 {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb8&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb8& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// ARGB8888 as the chip's colour words hold it.
constexpr uint32_t argb(int a, int r, int g, int b) {
  return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// A rectangle of two triangles with one 1/W, colour and offset, u and v
// running from (u0, v0) at the top left to (u1, v1) at the bottom right;
// returns the draw over it with the codes of an opaque, depth-written,
// unfogged, untextured draw.
inline PmxDraw add_rect(PmxScene& scene, float x0, float y0, float x1, float y1, float inv_w, uint32_t color,
                        uint32_t offset = 0, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
  PmxDraw d{};
  d.first = uint32_t(scene.vertices.size());
  d.count = 6;
  d.depth_compare = 7;
  d.depth_write = 1;
  d.source_blend = 1;
  d.fog = 2;
  d.shading = 0;
  auto v = [&](float x, float y, float u, float vv) {
    scene.vertices.push_back(PmxVertex{x, y, inv_w, u, vv, color, offset});
  };
  v(x0, y0, u0, v0);
  v(x1, y0, u1, v0);
  v(x0, y1, u0, v1);
  v(x1, y0, u1, v0);
  v(x1, y1, u1, v1);
  v(x0, y1, u0, v1);
  return d;
}

inline std::shared_ptr<const PmxImage> make_image(uint32_t key, uint32_t width, uint32_t height,
                                                  std::vector<std::vector<uint8_t>> levels) {
  auto image = std::make_shared<PmxImage>();
  image->key = key;
  image->width = width;
  image->height = height;
  image->levels = std::move(levels);
  return image;
}

// A level of one RGBA colour.
inline std::vector<uint8_t> solid_level(unsigned texels, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::vector<uint8_t> level;
  for (unsigned i = 0; i < texels; ++i) level.insert(level.end(), {r, g, b, a});
  return level;
}

class PmxTest : public testing::TestWithParam<PmxFeatureSet> {
 protected:
  void SetUp() override {
    context_ = EglContext::get();
    ASSERT_NE(context_, nullptr) << EglContext::failure();
    GlFeatures f = GlFeatures::detect();
    if (GetParam() == PmxFeatureSet::hidden) {
      f.clip_control = false;
      f.texture_barrier = 0;
    }
    drawing_ = std::make_unique<GlDrawing>(f);
  }
  void TearDown() override {
    drawing_.reset();
    if (context_) EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }

  bool clip_control() const { return drawing_->features().clip_control; }
  bool lists() const { return drawing_->can_list_fragments(); }
  unsigned scale() const { return drawing_->scale(); }

  // Draws the scene and reads the final picture back.
  void draw(const PmxScene& scene, unsigned anisotropy = 1) {
    drawing_->draw_pmx(scene, anisotropy);
    read();
  }
  void read() {
    const FinalPicture f = drawing_->final_picture();
    width_ = f.width;
    height_ = f.height;
    picture_.assign(size_t(width_) * height_ * 4, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, f.id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), GL_RGBA, GL_UNSIGNED_BYTE, picture_.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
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

  EglContext* context_ = nullptr;
  std::unique_ptr<GlDrawing> drawing_;
  std::vector<uint8_t> picture_;
  unsigned width_ = 0, height_ = 0;
};

}  // namespace vesk::test
