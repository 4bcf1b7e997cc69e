// The two drawings side by side: the same pictures blended, saved, composed
// and presented on OpenGL (llvmpipe) and on Vulkan (lavapipe) must come out
// the same, texel for texel (compose within one step where a mix lands on a
// tie). Each drawing's own tests hold it to the CPU references; these hold
// the two to each other.

#include <GL/glew.h>

#include <cstring>
#include <memory>

#include "drawing/gl/gl_drawing.h"
#include "support/egl_context.h"
#include "tests/drawing/gl/gl_fixture.h"
#include "tests/drawing/vk/drawing_fixture.h"

namespace vesk::vk {
namespace {

class BackendsTest : public DrawingFixture {
 protected:
  static constexpr unsigned kWindowW = 800, kWindowH = 600;

  void SetUp() override {
    DrawingFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(test::EglContext::get(), nullptr) << test::EglContext::failure();
    gl = std::make_unique<GlDrawing>();
  }
  void TearDown() override {
    if (gl) {
      gl.reset();
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    DrawingFixture::TearDown();
  }

  // The same texels into list picture i of both drawings.
  void write_list(unsigned list, const Texels& texels) {
    write(drawing->list_picture(list), texels);
    test::write_texture(gl->list_picture(list), 640 * gl->scale(), 480 * gl->scale(), texels);
  }

  Texels gl_final() {
    FinalPicture f = gl->final_picture();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, f.id);
    Texels t = test::read_rgba(0, 0, f.width, f.height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return t;
  }

  std::unique_ptr<GlDrawing> gl;
};

TEST_F(BackendsTest, ComposeAgrees) {
  test::ComposeInputs in = test::make_compose_inputs();
  write_list(1, in.list);
  for (Drawing* d : {static_cast<Drawing*>(drawing.get()), static_cast<Drawing*>(gl.get())}) {
    d->set_layer(0, LayerTexels::argb1555, in.layer1.data());
    d->set_layer(1, LayerTexels::argb2101010, in.layer2.data());
  }
  for (const test::ComposeCase& c : test::compose_cases()) {
    drawing->compose(c.values, 1, c.present);
    gl->compose(c.values, 1, c.present);
    // A factor of one half puts some results exactly between two 8-bit
    // steps, where the two compilers' last bit decides: one step apart there.
    EXPECT_EQ(test::first_difference(read(drawing->final_image()), gl_final(), 640, 1), "") << c.what;
  }
}

TEST_F(BackendsTest, BlendAndSavedPicturesAgreeAtScaleTwo) {
  drawing->set_scale(2);
  gl->set_scale(2);
  Texels drawn = test::random_texels(1280 * 960, 5), kept = test::random_texels(1280 * 960, 6);
  write(drawing->scene_picture(), drawn);
  test::write_texture(gl->scene_picture(), 1280, 960, drawn);
  write(drawing->kept_picture(0), kept);
  test::write_texture(gl->kept_picture(0), 1280, 960, kept);
  drawing->end_list_blended(2, 0, 0x90);
  gl->end_list_blended(2, 0, 0x90);
  std::vector<uint8_t> vk_saved(Drawing::kSavedPicturesBytes), gl_saved(Drawing::kSavedPicturesBytes);
  drawing->save_pictures(vk_saved);
  gl->save_pictures(gl_saved);
  for (unsigned n = 0; n < 5; ++n) {
    const Texels a(vk_saved.begin() + n * Drawing::kPictureBytes,
                   vk_saved.begin() + (n + 1) * Drawing::kPictureBytes);
    const Texels b(gl_saved.begin() + n * Drawing::kPictureBytes,
                   gl_saved.begin() + (n + 1) * Drawing::kPictureBytes);
    EXPECT_EQ(test::first_difference(a, b, 640), "") << "saved picture " << n;
  }
}

TEST_F(BackendsTest, PresentAgreesWhenScaledDown) {
  // A scale-2 picture into a 480 x 360 rectangle: each window pixel is the
  // area mean of 8/3 x 8/3 picture pixels.
  drawing->set_scale(2);
  gl->set_scale(2);
  Texels list = test::random_texels(1280 * 960, 7);
  for (size_t i = 3; i < list.size(); i += 4) list[i] = 255;
  write_list(0, list);
  const bool present[2] = {false, false};
  drawing->compose(test::plain_list(), 0, present);
  gl->compose(test::plain_list(), 0, present);
  context->window_image(kWindowW, kWindowH);
  drawing->present({30, 20, 480, 360}, kWindowW, kWindowH);
  gl->present({30, 20, 480, 360}, test::EglContext::kWidth, test::EglContext::kHeight);
  Texels vk_window = read_window();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  const Texels gl_rect = test::read_rgba(30, int(test::EglContext::kHeight) - 20 - 360, 480, 360);
  Texels vk_rect(gl_rect.size());
  for (unsigned y = 0; y < 360; ++y) {
    std::memcpy(&vk_rect[y * 480 * 4], &vk_window[((kWindowH - 20 - 360 + y) * kWindowW + 30) * 4], 480 * 4);
  }
  EXPECT_EQ(test::first_difference(vk_rect, gl_rect, 480), "");
}

}  // namespace
}  // namespace vesk::vk
