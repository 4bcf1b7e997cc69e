#pragma once

// The OpenGL form of a filter preset: one linked program per pass with its
// four vertices, its output picture and the locations of the names it is
// fed, the source picture into which the finished picture is shrunk, and the
// samplers the passes share. Built by the OpenGL drawing when a preset is set
// and run by its present; everything here runs on the thread that owns the
// context, and GLEW is initialised.
//
// A preset is outside input: nothing it brings ends the program. A stage that
// does not compile, a program that does not link, a pass size the card cannot
// hold or an OpenGL error raised while building or running the passes leaves
// no filter and one "ERROR: filter: " line.

#include <GL/glew.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "filters/filter_preset.h"

namespace vesk {

// What the filter reads of the drawing for one present: the finished picture
// and the drawing's present step (a program whose four-float uniform is
// origin x, origin y, ratio x, ratio y, drawing the area-weighted mean of the
// picture as one triangle of three vertices), the window rectangle (y from
// the window's top) and the frame number.
struct GlFilterFrame {
  GLuint picture = 0;  // 640·scale x 480·scale
  unsigned scale = 1;
  GLuint present_program = 0;
  GLint present_rect = -1;
  GLuint present_array = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  unsigned window_width = 0;
  unsigned window_height = 0;
  uint32_t frame = 0;
};

class GlPictureFilter {
 public:
  struct Picture {
    GLuint texture = 0;
    GLuint framebuffer = 0;
    float width = 0;  // the used size
    float height = 0;
    float texture_width = 0;  // the texture's size
    float texture_height = 0;
    bool filter_linear = false;
    bool float_framebuffer = false;
    GLenum wrap = GL_CLAMP_TO_BORDER;
  };
  // The locations of "Pass<N>Texture", "Pass<N>TextureSize", "Pass<N>InputSize".
  struct PassInput {
    GLint texture = -1;
    GLint texture_size = -1;
    GLint input_size = -1;
  };
  struct ParameterUniform {
    GLint location = -1;
    float value = 0;
  };
  struct Pass {
    GLuint program = 0;
    GLuint vertex_array = 0;
    GLuint vertex_buffer = 0;
    int32_t scale_type_x = kScaleSource;
    int32_t scale_type_y = kScaleSource;
    float scale_x = 1;
    float scale_y = 1;
    bool last = false;  // draws into the window
    Picture output;
    GLint texture = -1, input_size = -1, texture_size = -1, output_size = -1, frame_count = -1,
          frame_direction = -1, mvp_matrix = -1, orig_texture = -1, orig_input_size = -1,
          orig_texture_size = -1;
    std::vector<PassInput> pass_inputs;  // N = 1 up to the pass's index
    std::vector<ParameterUniform> parameter_uniforms;
  };

  // Builds the filter of an accepted preset: every pass's program, uniform
  // locations and vertex array; pictures come with the first present. Null,
  // with the compiler's or linker's message or an "ERROR: filter: " line
  // printed, when a pass cannot be built. The OpenGL error state must be
  // clear on entry.
  static std::unique_ptr<GlPictureFilter> make(const FilterPreset& preset, const std::string& preset_path);
  ~GlPictureFilter();
  GlPictureFilter(const GlPictureFilter&) = delete;
  GlPictureFilter& operator=(const GlPictureFilter&) = delete;

  // The filter branch of present: the finished picture shrunk into the
  // source picture, the passes sized again when the rectangle changed, then
  // run, the last into the window rectangle of framebuffer 0. Leaves units,
  // samplers, vertex array and program unbound and culling as it was. False
  // with an "ERROR: filter: " line when a pass size is beyond the card or an
  // OpenGL error was raised: the filter must then be dropped. The OpenGL
  // error state must be clear on entry.
  bool present(const GlFilterFrame& frame);

  void find_uniforms(Pass& pass, size_t index, std::span<const FilterPreset::Parameter> parameters);
  // (Re)defines the picture's texture at width x height and its framebuffer,
  // cleared to opaque black; framebuffer 0 is left bound.
  void make_picture(Picture& picture, GLsizei width, GLsizei height, bool floating);
  // Binds the picture's texture and the sampler for (filter, its wrap) on
  // unit `unit`, gives the unit to the uniform at `location` (unless -1),
  // and counts the unit as used either way.
  void bind_input(GLint& unit, GLint location, const Picture& picture, bool filter);

  std::string path;  // the preset's, for messages
  std::vector<Pass> passes;
  Picture source;
  int32_t source_width = 0;
  int32_t source_height = 0;
  uint32_t window_width = 0;
  uint32_t window_height = 0;
  std::map<std::pair<uint8_t, GLenum>, GLuint> samplers;
  // The card's largest texture and viewport side: a pass picture beyond it
  // refuses the filter.
  GLint largest_picture = 0;

 private:
  GlPictureFilter() = default;
  bool run(const GlFilterFrame& frame, GLint& units);
  bool size_passes(const GlFilterFrame& frame);
};

// The pass's program from its text (parameters already written as
// constants): both stages compiled, then linked. 0 on failure with the log
// printed; the shaders are deleted in every case.
GLuint link_filter_program(const std::string& text, const FilterPreset::Pass& pass);
// One stage of the pass; 0 with "ERROR: filter: <path> (vertex|fragment)
// does not build: <log>" when it does not compile.
GLuint compile_filter_shader(GLenum type, const std::string& text, const FilterPreset::Pass& pass);

// The text of an OpenGL error code.
const char* filter_gl_error_text(GLenum error);

}  // namespace vesk
