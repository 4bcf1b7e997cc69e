// The OpenGL drawing behind the shared picture suite.

#include "drawing/gl/gl_helpers.h"
#include "shaders/shader_sources.h"
#include "tests/drawing/gl/gl_fixture.h"
#include "tests/drawing/picture_suite.h"

namespace vesk::test {

namespace {

// Serves the shared picture suite from one GlDrawing. It maps the suite's Picture names onto the
// drawing's textures and reads the final picture and the window through framebuffers. The feature
// record is kept so that a fresh drawing and the helper programs use the same features.
class GlBackend final : public PictureBackend {
 public:
  // features_ is declared before drawing_, so it is set first and the drawing is built from it.
  explicit GlBackend(bool fallbacks)
      : features_(features_for(fallbacks ? GlFeatureSet::fallbacks : GlFeatureSet::all)),
        drawing_(std::make_unique<GlDrawing>(features_)) {}
  ~GlBackend() override {
    // The drawing is dropped first so that any GL error from its teardown is caught by the check
    // below.
    drawing_.reset();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }

  Drawing& drawing() override { return *drawing_; }
  void make_fresh_drawing() override {
    // The old drawing is gone before the new one is made, so their GL objects never exist side by
    // side.
    drawing_.reset();
    drawing_ = std::make_unique<GlDrawing>(features_);
  }

  void write(Picture picture, const Texels& texels) override {
    write_texture(texture(picture), width(), height(), texels);
  }
  void cull_nothing() override { glDisable(GL_CULL_FACE); }
  Texels read(Picture picture) override {
    // Kept, list and scene pictures are textures read directly; only the final picture is read
    // from its framebuffer, at the size it reports.
    if (picture != Picture::final_picture) return read_texture(texture(picture), width(), height());
    FinalPicture f = drawing_->final_picture();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, f.id);
    Texels t = read_rgba(0, 0, f.width, f.height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return t;
  }

  void clear_window(float r, float g, float b) override {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  Texels read_window() override {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return read_rgba(0, 0, window_width(), window_height());
  }

  Texels read_texture_level(HostTexture texture, int level, unsigned width, unsigned height) override {
    static const char* fetch = R"(
uniform sampler2D u_tex;
uniform int u_level;
layout(location = 0) out vec4 fragColor;
void main() { fragColor = texelFetch(u_tex, ivec2(gl_FragCoord.xy), u_level); }
)";
    // texelFetch reads one exact level with no filtering; with no sampler, draw_texture sets
    // u_level as an integer.
    return draw_texture(fetch, texture, 0, float(level), width, height);
  }

  Texels sample_texture(HostTexture texture, HostSampler sampler, float step, unsigned width,
                        unsigned height) override {
    static const char* sample = R"(
uniform sampler2D u_tex;
uniform float u_level;
layout(location = 0) out vec4 fragColor;
void main() { fragColor = texture(u_tex, gl_FragCoord.xy * u_level); }
)";
    // Reads through the given sampler at gl_FragCoord times step, so the sampler's filtering shows
    // in the result.
    return draw_texture(sample, texture, sampler, step, width, height);
  }

 private:
  // Draws the texture through `fragment` (its one number in u_level) into
  // a width x height picture and reads it back.
  Texels draw_texture(const char* fragment, GLuint texture, GLuint sampler, float number, unsigned width,
                      unsigned height) {
    // The program, target picture, framebuffer and vertex array are made per call and all deleted
    // before returning.
    GLuint program = link_program(features_, shader_source("picture.vert"), fragment, {}, false);
    GLuint target = make_gl_picture(features_, GLsizei(width), GLsizei(height));
    GLuint framebuffer = make_gl_framebuffer(target);
    GLuint vertex_array = 0;
    glGenVertexArrays(1, &vertex_array);
    glBindVertexArray(vertex_array);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "u_tex"), 0);
    GLint location = glGetUniformLocation(program, "u_level");
    // The uniform call must match the shader's type: int for the fetch shader and float for the
    // sampling one. A mismatch would raise a GL error that the teardown check catches.
    if (sampler == 0) {
      glUniform1i(location, GLint(number));
    } else {
      glUniform1f(location, number);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Sampler 0 unbinds any sampler, leaving the texture's own parameters in force.
    glBindSampler(0, sampler);
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    // Draws three vertices with no attributes; the positions come from picture.vert.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    Texels t = read_rgba(0, 0, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glUseProgram(0);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertex_array);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    glDeleteProgram(program);
    // The sampler unit is reset last so later draws use the texture's own parameters again.
    glBindSampler(0, 0);
    return t;
  }

  unsigned width() const { return 640 * drawing_->scale(); }
  unsigned height() const { return 480 * drawing_->scale(); }
  // Relies on the enum numbering: kept0 and kept1 are 0 and 1, list0 to list2 are 2 to 4, and
  // anything else is the scene picture.
  GLuint texture(Picture picture) {
    switch (picture) {
      case Picture::kept0:
      case Picture::kept1:
        return drawing_->kept_picture(unsigned(picture));
      case Picture::list0:
      case Picture::list1:
      case Picture::list2:
        return drawing_->list_picture(unsigned(picture) - 2);
      default:
        return drawing_->scene_picture();
    }
  }

  GlFeatures features_;
  std::unique_ptr<GlDrawing> drawing_;
};

}  // namespace

std::unique_ptr<PictureBackend> make_gl_backend(bool fallbacks, std::string& why) {
  // Without a context, the reason goes into why and no backend is made.
  if (EglContext::get() == nullptr) {
    why = EglContext::failure();
    return nullptr;
  }
  return std::make_unique<GlBackend>(fallbacks);
}

}  // namespace vesk::test
