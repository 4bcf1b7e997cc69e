#pragma once

// The OpenGL drawing on the test context: a fresh GlDrawing per test, made
// with every feature the context has or with the fallbacks forced through its
// feature record, and helpers that put texels into pictures and read them.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "drawing/gl/gl_drawing.h"
#include "support/egl_context.h"
#include "tests/drawing/picture_reference.h"

namespace vesk::test {

// Which features the drawing is given.
enum class GlFeatureSet {
  all,        // what the context has
  fallbacks,  // no texture storage, no copy_image, no invalidation
};

inline std::string feature_set_name(const testing::TestParamInfo<GlFeatureSet>& info) {
  return info.param == GlFeatureSet::all ? "AllFeatures" : "Fallbacks";
}

inline GlFeatures features_for(GlFeatureSet set) {
  GlFeatures f = GlFeatures::detect();
  if (set == GlFeatureSet::fallbacks) {
    f.texture_storage = false;
    f.copy_image = false;
    f.invalidate = false;
  }
  return f;
}

// RGBA8 texels of level 0 (or another) of a texture, rows bottom first.
inline Texels read_texture(GLuint texture, unsigned width, unsigned height, int level = 0) {
  Texels t(size_t(width) * height * 4);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, t.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

inline void write_texture(GLuint texture, unsigned width, unsigned height, const Texels& texels) {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE,
                  texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

class GlDrawingTest : public testing::TestWithParam<GlFeatureSet> {
 protected:
  void SetUp() override {
    context_ = EglContext::get();
    ASSERT_NE(context_, nullptr) << EglContext::failure();
    drawing_ = std::make_unique<GlDrawing>(features_for(GetParam()));
  }
  void TearDown() override {
    drawing_.reset();
    if (context_) {
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
  }

  unsigned W() const { return 640 * drawing_->scale(); }
  unsigned H() const { return 480 * drawing_->scale(); }

  EglContext* context_ = nullptr;
  std::unique_ptr<GlDrawing> drawing_;
};

}  // namespace vesk::test
