/*
 * Turns a preset's shader passes into OpenGL objects and draws them over the finished picture each
 * present. make compiles and links one program per pass, with the preset's parameters already
 * written into the text as constants, and looks up that program's uniform and attribute locations.
 * present calls run, which first shrinks the finished picture into a 640 x 480 source picture held
 * in a 1024 x 512 texture. When the window rectangle changes, size_passes sizes every pass picture
 * again; then each pass reads the previous output, and the last pass draws into the window. The
 * passes share a sampler cache keyed by linear filtering and wrap mode, and setting window_width
 * and window_height to 0 forces the passes to be sized again.
 */
#include "filters/gl_picture_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "filters/filter_source.h"

namespace vesk {

namespace {

// Fed as MVPMatrix to every pass; being the identity, it reads the same in row-major and
// column-major order.
constexpr GLfloat kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Maps the preset's wrap_mode 1 to 3 to its GL mode; 0 and any out-of-range value fall to clamp to
// border.
GLenum gl_wrap(uint32_t wrap_mode) {
  switch (wrap_mode) {
    case 1:
      return GL_CLAMP_TO_EDGE;
    case 2:
      return GL_REPEAT;
    case 3:
      return GL_MIRRORED_REPEAT;
    default:
      return GL_CLAMP_TO_BORDER;
  }
}

// The first error flag raised, all of them cleared: a later check must not
// see what the filter already answered for.
GLenum take_gl_errors() {
  const GLenum first = glGetError();
  if (first != GL_NO_ERROR) {
    // The drain is capped at 16 reads, so a context that keeps raising errors cannot hold the loop
    // forever.
    for (int n = 0; n < 16 && glGetError() != GL_NO_ERROR; ++n) {
    }
  }
  return first;
}

}  // namespace

// Any code not listed, GL_NO_ERROR included, reads "unknown error".
const char* filter_gl_error_text(GLenum error) {
  switch (error) {
    case GL_INVALID_ENUM:
      return "invalid enum";
    case GL_INVALID_VALUE:
      return "invalid value";
    case GL_INVALID_OPERATION:
      return "invalid operation";
    case GL_OUT_OF_MEMORY:
      return "out of memory";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
      return "invalid framebuffer operation";
    default:
      return "unknown error";
  }
}

// The zeroed 1024-byte buffer keeps the info log terminated; a longer log is cut. On failure the
// shader is deleted here, so a caller only ever owns a nonzero name.
GLuint compile_filter_shader(GLenum type, const std::string& text, const FilterPreset::Pass& pass) {
  GLuint shader = glCreateShader(type);
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled == GL_TRUE) return shader;
  char log[1024] = {};
  glGetShaderInfoLog(shader, sizeof log, nullptr, log);
  log_error("filter: %s (%s) does not build: %s\n", pass.path.c_str(),
            type == GL_VERTEX_SHADER ? "vertex" : "fragment", log);
  glDeleteShader(shader);
  return 0;
}

GLuint link_filter_program(const std::string& text, const FilterPreset::Pass& pass) {
  // Both stages come from the same file text; only the defined stage name differs.
  GLuint vertex = compile_filter_shader(GL_VERTEX_SHADER, prepare_filter_source(text, "VERTEX"), pass);
  GLuint fragment = 0;
  // The fragment stage is only compiled after the vertex stage succeeds, so a broken file prints
  // one build log, not two.
  if (vertex) fragment = compile_filter_shader(GL_FRAGMENT_SHADER, prepare_filter_source(text, "FRAGMENT"), pass);
  GLuint program = 0;
  if (vertex && fragment) {
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
      char log[1024] = {};
      glGetProgramInfoLog(program, sizeof log, nullptr, log);
      log_error("filter: %s does not link: %s\n", pass.path.c_str(), log);
      glDeleteProgram(program);
      program = 0;
    }
  }
  // Deleting the shaders after the link is allowed: while attached they live as long as the
  // program does.
  if (vertex) glDeleteShader(vertex);
  if (fragment) glDeleteShader(fragment);
  return program;
}

std::unique_ptr<GlPictureFilter> GlPictureFilter::make(const FilterPreset& preset, const std::string& preset_path) {
  std::unique_ptr<GlPictureFilter> filter(new GlPictureFilter);
  filter->path = preset_path;
  GLint texture_limit = 0, viewport_limit[2] = {};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture_limit);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport_limit);
  // A pass picture is both a texture and a viewport, so its side is held to the smallest of the
  // three limits. For example, 16384, 16384 and 8192 give 8192.
  filter->largest_picture = std::min({texture_limit, viewport_limit[0], viewport_limit[1]});
  // The source: 640 x 480 of a 1024 x 512 texture, sampled linearly and
  // black outside.
  filter->source.filter_linear = true;
  filter->source.wrap = GL_CLAMP_TO_BORDER;
  filter->passes.resize(preset.passes.size());
  for (size_t i = 0; i < preset.passes.size(); ++i) {
    const FilterPreset::Pass& from = preset.passes[i];
    Pass& pass = filter->passes[i];
    pass.scale_type_x = from.scale_type_x;
    pass.scale_type_y = from.scale_type_y;
    pass.scale_x = from.scale_x;
    pass.scale_y = from.scale_y;
    // Only the final pass draws into the window; with one pass, pass 0 is last.
    pass.last = i + 1 == preset.passes.size();
    pass.output.filter_linear = from.filter_linear;
    pass.output.float_framebuffer = from.float_framebuffer;
    pass.output.wrap = gl_wrap(from.wrap_mode);
  }
  for (size_t i = 0; i < preset.passes.size(); ++i) {
    const FilterPreset::Pass& from = preset.passes[i];
    Pass& pass = filter->passes[i];
    // Parameters declared as "uniform float <name>;" become constants here, so find_uniforms later
    // finds them only when they were declared some other way. Returning null drops the unique_ptr,
    // and the destructor frees the passes already built.
    pass.program = link_filter_program(write_parameter_constants(from.source, preset.parameters), from);
    if (!pass.program) return nullptr;
    filter->find_uniforms(pass, i, preset.parameters);
    // An attribute the program lacks gives -1 and is left disabled.
    const GLint position = glGetAttribLocation(pass.program, "VertexCoord");
    const GLint coordinate = glGetAttribLocation(pass.program, "TexCoord");
    glGenVertexArrays(1, &pass.vertex_array);
    glGenBuffers(1, &pass.vertex_buffer);
    glBindVertexArray(pass.vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, pass.vertex_buffer);
    const GLfloat zero[16] = {};
    // Room for four vertices of x, y, u, v (16 bytes each); the zeros stand until size_passes
    // writes the real coordinates.
    glBufferData(GL_ARRAY_BUFFER, sizeof zero, zero, GL_DYNAMIC_DRAW);
    if (position != -1) {
      glEnableVertexAttribArray(GLuint(position));
      glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    }
    if (coordinate != -1) {
      glEnableVertexAttribArray(GLuint(coordinate));
      // The texture coordinate starts 8 bytes into each vertex, after the position's two floats.
      glVertexAttribPointer(GLuint(coordinate), 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  // One check covers every call made while building all the passes.
  if (GLenum error = take_gl_errors(); error != GL_NO_ERROR) {
    log_error("filter: OpenGL error (%s) while building '%s': no filter\n", filter_gl_error_text(error),
              preset_path.c_str());
    return nullptr;
  }
  log_info("filter: '%s', %zu passes\n", preset_path.c_str(), filter->passes.size());
  return filter;
}

GlPictureFilter::~GlPictureFilter() {
  for (Pass& pass : passes) {
    if (pass.program) glDeleteProgram(pass.program);
    if (pass.vertex_array) glDeleteVertexArrays(1, &pass.vertex_array);
    if (pass.vertex_buffer) glDeleteBuffers(1, &pass.vertex_buffer);
    if (pass.output.framebuffer) glDeleteFramebuffers(1, &pass.output.framebuffer);
    if (pass.output.texture) glDeleteTextures(1, &pass.output.texture);
  }
  if (source.framebuffer) glDeleteFramebuffers(1, &source.framebuffer);
  if (source.texture) glDeleteTextures(1, &source.texture);
  for (auto& [key, sampler] : samplers) glDeleteSamplers(1, &sampler);
}

// Names missing from the program give -1, and glUniform* calls on -1 do nothing, so run sets every
// uniform unconditionally. Pass index i looks up Pass1 to Pass<i>: the third pass (index 2) gets
// Pass1 and Pass2. Parameter values are captured here, at build time.
void GlPictureFilter::find_uniforms(Pass& pass, size_t index, std::span<const FilterPreset::Parameter> parameters) {
  const GLuint p = pass.program;
  pass.texture = glGetUniformLocation(p, "Texture");
  pass.input_size = glGetUniformLocation(p, "InputSize");
  pass.texture_size = glGetUniformLocation(p, "TextureSize");
  pass.output_size = glGetUniformLocation(p, "OutputSize");
  pass.frame_count = glGetUniformLocation(p, "FrameCount");
  pass.frame_direction = glGetUniformLocation(p, "FrameDirection");
  pass.mvp_matrix = glGetUniformLocation(p, "MVPMatrix");
  pass.orig_texture = glGetUniformLocation(p, "OrigTexture");
  pass.orig_input_size = glGetUniformLocation(p, "OrigInputSize");
  pass.orig_texture_size = glGetUniformLocation(p, "OrigTextureSize");
  pass.pass_inputs.clear();
  for (size_t n = 1; n <= index; ++n) {
    const std::string name = "Pass" + std::to_string(n);
    pass.pass_inputs.push_back({glGetUniformLocation(p, (name + "Texture").c_str()),
                                glGetUniformLocation(p, (name + "TextureSize").c_str()),
                                glGetUniformLocation(p, (name + "InputSize").c_str())});
  }
  pass.parameter_uniforms.clear();
  for (const FilterPreset::Parameter& parameter : parameters) {
    const GLint location = glGetUniformLocation(p, parameter.name.c_str());
    if (location != -1) pass.parameter_uniforms.push_back({location, parameter.value});
  }
}

void GlPictureFilter::make_picture(Picture& picture, GLsizei width, GLsizei height, bool floating) {
  // The texture name and the framebuffer are made once; later calls only redefine the texture's
  // storage, so the framebuffer's attachment stays valid.
  if (!picture.texture) glGenTextures(1, &picture.texture);
  glBindTexture(GL_TEXTURE_2D, picture.texture);
  if (floating) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  if (!picture.framebuffer) {
    glGenFramebuffers(1, &picture.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, picture.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, picture.texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, picture.framebuffer);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 0, 0, 1);
  // Clearing to opaque black makes the unused margin of the power-of-two texture read black.
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GlPictureFilter::bind_input(GLint& unit, GLint location, const Picture& picture, bool filter) {
  glActiveTexture(GLenum(GL_TEXTURE0 + unit));
  glBindTexture(GL_TEXTURE_2D, picture.texture);
  // The cache is keyed by linear flag and wrap; with gl_wrap's four modes it holds at most eight
  // samplers. operator[] inserts 0 on first use, which triggers creation.
  GLuint& sampler = samplers[{uint8_t(filter), picture.wrap}];
  if (!sampler) {
    glGenSamplers(1, &sampler);
    const GLint how = filter ? GL_LINEAR : GL_NEAREST;
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, how);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, how);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(picture.wrap));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(picture.wrap));
    const GLfloat border[4] = {0, 0, 0, 0};
    // The transparent border colour only matters with clamp to border; a bound sampler overrides
    // the texture's own parameters.
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
  }
  glBindSampler(GLuint(unit), sampler);
  if (location != -1) glUniform1i(location, unit);
  ++unit;
}

bool GlPictureFilter::size_passes(const GlFilterFrame& frame) {
  window_width = frame.width;
  window_height = frame.height;
  // Each pass's source-scaled size is taken from the picture it reads, starting at the 640 x 480
  // source. For example, a scale of 2 gives 1280 x 960.
  const Picture* previous = &source;
  for (size_t i = 0; i < passes.size(); ++i) {
    Pass& pass = passes[i];
    const float width = filter_pass_size(pass.scale_type_x, pass.scale_x, frame.width, previous->width);
    const float height = filter_pass_size(pass.scale_type_y, pass.scale_y, frame.height, previous->height);
    pass.output.width = width;
    pass.output.height = height;
    // The last pass needs no picture of its own: it draws straight into the window.
    if (!pass.last) {
      // Below one pixel (a negative or zero scale) or beyond the card's
      // largest texture the pass cannot be drawn.
      const double limit = double(largest_picture);
      // The test is written as a negation so that NaN sizes fail it as well.
      if (!(width >= 1 && height >= 1 && double(width) <= limit && double(height) <= limit)) {
        log_error(
            "filter: pass %zu of '%s' would be %g x %g pixels, outside 1 to %d: the filter is "
            "dropped\n",
            i, path.c_str(), double(width), double(height), largest_picture);
        // Zeroing the stored rectangle makes any later run size the passes again.
        window_width = window_height = 0;
        return false;
      }
      const float texture_width = float(filter_texture_side(width));
      const float texture_height = float(filter_texture_side(height));
      // The texture is only redefined when a power-of-two side changes: 1280 and 1300 both round
      // to 2048 and just clear.
      if (!pass.output.texture || texture_width != pass.output.texture_width ||
          texture_height != pass.output.texture_height) {
        pass.output.texture_width = texture_width;
        pass.output.texture_height = texture_height;
        make_picture(pass.output, GLsizei(texture_width), GLsizei(texture_height), pass.output.float_framebuffer);
      } else {
        glBindFramebuffer(GL_FRAMEBUFFER, pass.output.framebuffer);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
      }
    }
    // The fraction of the input texture in use: the source gives 640/1024 = 0.625 and 480/512 =
    // 0.9375.
    const float u = previous->width / previous->texture_width;
    const float v = previous->height / previous->texture_height;
    // A strip of four corners covering clip space from -1 to 1, mapped to texture coordinates 0 to
    // u and 0 to v.
    const GLfloat vertices[16] = {-1, -1, 0, 0, -1, 1, 0, v, 1, -1, u, 0, 1, 1, u, v};
    glBindBuffer(GL_ARRAY_BUFFER, pass.vertex_buffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof vertices, vertices);
    previous = &pass.output;
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

bool GlPictureFilter::run(const GlFilterFrame& frame, GLint& units) {
  // source_width starts at 0, so the first run creates the source picture; the zeroed rectangle
  // then forces size_passes after it.
  if (source_width != 640 || source_height != 480) {
    source_width = 640;
    source_height = 480;
    source.width = 640;
    source.height = 480;
    source.texture_width = 1024;
    source.texture_height = 512;
    make_picture(source, 1024, 512, false);
    window_width = window_height = 0;
  }
  // The finished picture into 640 x 480 of the source: each source pixel the
  // mean of a scale x scale block.
  glBindFramebuffer(GL_FRAMEBUFFER, source.framebuffer);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glViewport(0, 0, 640, 480);
  glUseProgram(frame.present_program);
  glUniform4f(frame.present_rect, 0, 0, float(frame.scale), float(frame.scale));
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frame.picture);
  // Sampler 0 lets the picture's own texture parameters apply to the present step.
  glBindSampler(0, 0);
  glBindVertexArray(frame.present_array);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  if (frame.width != window_width || frame.height != window_height) {
    if (!size_passes(frame)) return false;
  }

  const Picture* input = &source;
  for (size_t i = 0; i < passes.size(); ++i) {
    Pass& pass = passes[i];
    // The last pass always samples linearly; earlier passes follow the flag of the picture they
    // read.
    const bool linear = pass.last || input->filter_linear;
    glUseProgram(pass.program);
    GLint unit = 0;
    bind_input(unit, pass.texture, *input, linear);
    glUniform2f(pass.input_size, input->width, input->height);
    glUniform2f(pass.texture_size, input->texture_width, input->texture_height);
    glUniform2f(pass.output_size, float(frame.width), float(frame.height));
    glUniform1i(pass.frame_count, GLint(frame.frame));
    // FrameDirection is always 1.
    glUniform1i(pass.frame_direction, 1);
    glUniformMatrix4fv(pass.mvp_matrix, 1, GL_FALSE, kIdentity);
    for (const ParameterUniform& parameter : pass.parameter_uniforms) {
      glUniform1f(parameter.location, parameter.value);
    }
    // Units from here: unit 0 holds the input, unit 1 OrigTexture, then one unit per earlier pass.
    // The pass at index 2 uses units 0 to 3.
    if (i >= 1) {
      bind_input(unit, pass.orig_texture, source, source.filter_linear);
      glUniform2f(pass.orig_input_size, source.width, source.height);
      glUniform2f(pass.orig_texture_size, source.texture_width, source.texture_height);
      for (size_t n = 1; n <= i; ++n) {
        const PassInput& entry = pass.pass_inputs[n - 1];
        const Picture& shown = passes[n - 1].output;
        // When Pass<i> is the same picture as the input, it takes the input's filtering so both
        // bindings sample alike.
        bind_input(unit, entry.texture, shown, &shown == input ? linear : shown.filter_linear);
        // The sizes of the picture that pass n read.
        const Picture& read = n == 1 ? source : passes[n - 2].output;
        glUniform2f(entry.texture_size, read.texture_width, read.texture_height);
        glUniform2f(entry.input_size, read.width, read.height);
      }
    }
    if (pass.last) {
      // The window's origin is at its bottom left.
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      // The window rectangle's y counts from the top. With a window height of 1080, y 60 and
      // height 960, the viewport's y is 1080 - 60 - 960 = 60.
      glViewport(frame.x, GLint(frame.window_height) - frame.y - GLint(frame.height), GLsizei(frame.width),
                 GLsizei(frame.height));
    } else {
      glBindFramebuffer(GL_FRAMEBUFFER, pass.output.framebuffer);
      // Alpha writes are off, so pass pictures keep the clear's alpha of 1.
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
      glViewport(0, 0, GLsizei(pass.output.width), GLsizei(pass.output.height));
    }
    glBindVertexArray(pass.vertex_array);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Records the most units any pass used, so present can unbind them all.
    units = std::max(units, unit);
    input = &pass.output;
  }
  return true;
}

bool GlPictureFilter::present(const GlFilterFrame& frame) {
  // Culling is turned off for the passes and restored as it was afterwards.
  const GLboolean culling = glIsEnabled(GL_CULL_FACE);
  glDisable(GL_CULL_FACE);
  GLint units = 0;
  bool ran = run(frame, units);
  for (GLint unit = 0; unit < units; ++unit) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindSampler(GLuint(unit), 0);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (culling) glEnable(GL_CULL_FACE);
  // Checked after the state is restored, so the caller finds the context back in place even when
  // the filter is dropped.
  if (GLenum error = take_gl_errors(); error != GL_NO_ERROR) {
    // The passes' programs and sizes come from the preset: an error here is
    // the preset's, and the drawing goes on without it.
    log_error("filter: OpenGL error (%s) while running '%s': the filter is dropped\n",
              filter_gl_error_text(error), path.c_str());
    ran = false;
  }
  return ran;
}

}  // namespace vesk
