/*
 * Builds and tears down the OpenGL drawing's fixed objects and its pictures at the internal scale.
 * The constructor links the compose, present and blend programs and looks up their uniforms once,
 * then makes the scale's buffers, the unit quad, the copy framebuffers, a staging picture, the
 * list images and the translucency objects. make_buffers and delete_buffers pair up around the
 * scale-dependent objects. delete_buffers(false) leaves the kept and list pictures alive, so
 * set_scale can blit them into their replacements through copy_picture.
 */
#include "drawing/gl/gl_drawing.h"

#include <vector>

#include "drawing/drawing_errors.h"
#include "drawing/gl/gl_helpers.h"

namespace vesk {

// Reads the card's features from GLEW, then builds exactly as with a handed-in record.
GlDrawing::GlDrawing() : GlDrawing(GlFeatures::detect()) {}

GlDrawing::GlDrawing(const GlFeatures& features) : features_(features) {
  compose_program_ =
      link_program(features_, builtin_shader("compose.vert"), builtin_shader("compose.frag"), {}, false);
  // Uniform locations are looked up once here, so later draws set them without a name search.
  auto& u = compose_uniforms_;
  GLuint c = compose_program_;
  u.front = uniform_location(c, "u_front");
  u.back = uniform_location(c, "u_back");
  u.layer1 = uniform_location(c, "u_layer1");
  u.layer2 = uniform_location(c, "u_layer2");
  u.factor = uniform_location(c, "u_factor");
  u.mult_f = uniform_location(c, "u_mult_f");
  u.mult_b = uniform_location(c, "u_mult_b");
  u.mult_1 = uniform_location(c, "u_mult_1");
  u.mult_2 = uniform_location(c, "u_mult_2");
  u.keyed_1 = uniform_location(c, "u_keyed_1");
  u.keyed_2 = uniform_location(c, "u_keyed_2");
  u.keyed_3d = uniform_location(c, "u_keyed_3d");
  u.above_1 = uniform_location(c, "u_above_1");
  u.above_2 = uniform_location(c, "u_above_2");
  u.invert_f = uniform_location(c, "u_invert_f");
  u.invert_b = uniform_location(c, "u_invert_b");
  u.clear = uniform_location(c, "u_clear");

  present_program_ =
      link_program(features_, builtin_shader("picture.vert"), builtin_shader("present.frag"), {}, false);
  present_rect_ = uniform_location(present_program_, "u_rect");
  // glUniform writes the program in use, so each program is bound before its sampler unit is
  // fixed: the presented picture on unit 0.
  glUseProgram(present_program_);
  glUniform1i(uniform_location(present_program_, "u_picture"), 0);

  // Runs at the starting scale of 1, giving 640 x 480 pictures.
  make_buffers();

  blend_program_ =
      link_program(features_, builtin_shader("picture.vert"), builtin_shader("blend.frag"), {}, false);
  blend_rate_ = uniform_location(blend_program_, "u_rate");
  glUseProgram(blend_program_);
  // The blend program samples the drawn picture from unit 0 and the kept picture from unit 1.
  glUniform1i(uniform_location(blend_program_, "u_drawn"), 0);
  glUniform1i(uniform_location(blend_program_, "u_kept"), 1);
  glUseProgram(0);

  build_quad();

  glGenFramebuffers(2, copy_framebuffers_);
  staging_picture_ = make_gl_picture(features_, 640, 480);

  make_list_images();
  make_translucency();

  glBindTexture(GL_TEXTURE_2D, 0);
  check_gl("building the board drawing");
}

GlDrawing::~GlDrawing() {
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &scene_array_);
  glDeleteBuffers(1, &scene_vertices_);
  glDeleteBuffers(1, &scene_indices_);
  delete_list_images();
  delete_translucency();
  glDeleteVertexArrays(1, &quad_array_);
  glDeleteBuffers(1, &quad_buffer_);
  delete_buffers(true);
  glDeleteFramebuffers(2, copy_framebuffers_);
  glDeleteTextures(1, &staging_picture_);
  for (Layer& layer : layers_) glDeleteTextures(1, &layer.texture);
  glUseProgram(0);
  glDeleteProgram(blend_program_);
  glDeleteProgram(compose_program_);
  glDeleteProgram(present_program_);
  // Only query names given back for reuse are deleted here.
  if (!free_stamps_.empty()) glDeleteQueries(GLsizei(free_stamps_.size()), free_stamps_.data());
}

GLuint* GlDrawing::kept_and_list_pictures(unsigned n) {
  // Indices 0-1 are the kept pictures and 2-4 the list pictures, so n = 3 gives list_pictures_[1].
  return n < 2 ? &kept_pictures_[n] : &list_pictures_[n - 2];
}

void GlDrawing::make_buffers() {
  // At scale 2 every picture and depth buffer below is 1280 x 960.
  const GLsizei w = width(), h = height();
  scene_picture_ = make_gl_picture(features_, w, h);
  scene_framebuffer_ = make_gl_framebuffer(scene_picture_);
  glGenRenderbuffers(1, &depth_);
  glBindRenderbuffer(GL_RENDERBUFFER, depth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, w, h);
  // Attaches to the framebuffer bound on GL_FRAMEBUFFER, and the completeness check tests that
  // same binding.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    renderer_fatal("the framebuffer of the lists is not complete");
  }

  glGenRenderbuffers(1, &second_depth_);
  glBindRenderbuffer(GL_RENDERBUFFER, second_depth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, w, h);
  // Both families draw colour into the 3D picture plus their own RG32F eye picture. Family 0
  // shares the 3D framebuffer's depth, and family 1 uses the second depth buffer.
  for (unsigned f = 0; f < 2; ++f) {
    eye_pictures_[f] = make_gl_texture(features_, GL_RG32F, w, h);
    family_framebuffers_[f] = make_gl_framebuffer(scene_picture_, eye_pictures_[f]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              f ? second_depth_ : depth_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      renderer_fatal("a framebuffer of the families is not complete");
    }
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);

  // Fresh pictures are opaque black.
  std::vector<uint8_t> black(size_t(w) * h * 4, 0);
  // Every fourth byte is alpha, so each texel reads 0, 0, 0, 255; at scale 1 the buffer is
  // 1,228,800 bytes.
  for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (unsigned n = 0; n < 5; ++n) {
    GLuint& picture = *kept_and_list_pictures(n);
    picture = make_gl_picture(features_, w, h);
    // Writes whichever texture is bound on GL_TEXTURE_2D, which has to be the picture
    // make_gl_picture just made.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, black.data());
  }
  for (unsigned i = 0; i < 3; ++i) list_framebuffers_[i] = make_gl_framebuffer(list_pictures_[i]);

  final_picture_ = make_gl_picture(features_, w, h);
  final_framebuffer_ = make_gl_framebuffer(final_picture_);

  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  check_gl("the buffers");
}

// With pictures false the kept and list pictures survive, which set_scale needs; the destructor
// passes true.
void GlDrawing::delete_buffers(bool pictures) {
  glDeleteFramebuffers(1, &scene_framebuffer_);
  glDeleteTextures(1, &scene_picture_);
  glDeleteRenderbuffers(1, &depth_);
  glDeleteRenderbuffers(1, &second_depth_);
  glDeleteFramebuffers(2, family_framebuffers_);
  glDeleteTextures(2, eye_pictures_);
  glDeleteFramebuffers(3, list_framebuffers_);
  glDeleteFramebuffers(1, &final_framebuffer_);
  glDeleteTextures(1, &final_picture_);
  // Zeroed names make a second delete harmless, since OpenGL ignores name 0.
  scene_framebuffer_ = scene_picture_ = depth_ = second_depth_ = final_framebuffer_ = final_picture_ = 0;
  for (unsigned f = 0; f < 2; ++f) family_framebuffers_[f] = eye_pictures_[f] = 0;
  for (GLuint& framebuffer : list_framebuffers_) framebuffer = 0;
  if (pictures) {
    for (unsigned n = 0; n < 5; ++n) {
      glDeleteTextures(1, kept_and_list_pictures(n));
      *kept_and_list_pictures(n) = 0;
    }
  }
}

void GlDrawing::build_quad() {
  // x, y, z, u, v: the corners of the unit square as a strip.
  static const float vertices[4][5] = {{1, 0, 0, 1, 1}, {0, 0, 0, 0, 1}, {1, 1, 0, 1, 0}, {0, 1, 0, 0, 0}};
  glGenVertexArrays(1, &quad_array_);
  glBindVertexArray(quad_array_);
  glGenBuffers(1, &quad_buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, quad_buffer_);
  glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  // The stride of 20 bytes is five floats: position at byte 0, texture coordinate at byte 12.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(0));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(12));
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Scales by nearest texel from the source size to the destination size. From scale 1 to 3 each
// texel becomes a 3 x 3 block; from 2 to 1 one texel of each 2 x 2 block is kept.
void GlDrawing::copy_picture(GLuint source, GLsizei source_width, GLsizei source_height, GLuint destination,
                             GLsizei width, GLsizei height) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, copy_framebuffers_[0]);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, copy_framebuffers_[1]);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, destination, 0);
  // The blit obeys the scissor test, so it is turned off to copy the whole picture.
  glDisable(GL_SCISSOR_TEST);
  glBlitFramebuffer(0, 0, source_width, source_height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // Both attachments are cleared afterwards so the fixed framebuffers hold no picture that may
  // later be deleted.
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, copy_framebuffers_[0]);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  check_gl("copying a picture");
}

void GlDrawing::invalidate(GLenum target, GLenum attachment) {
  if (features_.invalidate) glInvalidateFramebuffer(target, 1, &attachment);
}

void GlDrawing::set_scale(unsigned scale) {
  GLuint old[5];
  // The five surviving names are taken out of their fields first, because make_buffers overwrites
  // those fields with new pictures.
  for (unsigned n = 0; n < 5; ++n) {
    old[n] = *kept_and_list_pictures(n);
    *kept_and_list_pictures(n) = 0;
  }
  const GLsizei old_width = width(), old_height = height();
  delete_buffers(false);
  delete_list_images();
  scale_ = scale;
  make_buffers();
  make_list_images();
  for (unsigned n = 0; n < 5; ++n) {
    copy_picture(old[n], old_width, old_height, *kept_and_list_pictures(n), width(), height());
  }
  // The old pictures are deleted only after their content has been copied.
  glDeleteTextures(5, old);
  check_gl("changing the scale");
}

}  // namespace vesk
