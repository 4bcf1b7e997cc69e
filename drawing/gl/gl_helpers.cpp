/*
 * Wraps the OpenGL steps GlDrawing repeats: making textures and framebuffers, compiling and
 * linking shader programs, and looking up uniforms and built-in sources. Each helper checks its
 * own result and on failure prints a line to standard error and aborts, directly or through
 * renderer_fatal, so a caller never gets back a failed object. Texture creation chooses between
 * glTexStorage2D and glTexImage2D from GlFeatures, and every shader gets the features' version
 * prefix, so GlFeatures::detect must have run first.
 */
#include "drawing/gl/gl_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "drawing/drawing_errors.h"
#include "shaders/shader_sources.h"

namespace vesk {

namespace {

// The five core error codes get their own words; any other value prints as "unknown error".
const char* gl_error_text(GLenum error) {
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

}  // namespace

// glGetError returns one error flag per call, so any further queued errors stay for the next
// check.
void check_gl(const char* what) {
  GLenum error = glGetError();
  if (error == GL_NO_ERROR) return;
  std::fprintf(stderr, "renderer: OpenGL error (%s) after %s\n", gl_error_text(error), what);
  // Flushing before abort makes sure the line reaches standard error before the process ends.
  std::fflush(stderr);
  std::abort();
}

GLuint make_gl_texture(const GlFeatures& features, GLenum internal_format, GLsizei width, GLsizei height) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  if (features.texture_storage) {
    glTexStorage2D(GL_TEXTURE_2D, 1, internal_format, width, height);
  } else {
    // Even with no data, glTexImage2D needs a format and type that match the internal format:
    // depth formats want GL_DEPTH_COMPONENT and GL_R32UI wants GL_RED_INTEGER, while colour
    // formats such as GL_RGBA8 take the GL_RGBA default.
    GLenum format = GL_RGBA, type = GL_UNSIGNED_BYTE;
    if (internal_format == GL_DEPTH_COMPONENT24 || internal_format == GL_DEPTH_COMPONENT32F) {
      format = GL_DEPTH_COMPONENT;
      type = GL_FLOAT;
    } else if (internal_format == GL_R32UI) {
      format = GL_RED_INTEGER;
      type = GL_UNSIGNED_INT;
    }
    // With level 0 as the only level, the texture is complete without mipmaps, like the one level
    // glTexStorage2D allocates.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), width, height, 0, format, type, nullptr);
  }
  // The default minifying filter uses mipmaps, which these single-level textures do not have.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return texture;
}

GLuint make_gl_picture(const GlFeatures& features, GLsizei width, GLsizei height) {
  return make_gl_texture(features, GL_RGBA8, width, height);
}

GLuint make_gl_framebuffer(GLuint texture, GLuint second_texture) {
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // Both names sit in one array; a count of 1 passes only GL_COLOR_ATTACHMENT0.
  const GLenum buffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  if (second_texture) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, second_texture, 0);
    glDrawBuffers(2, buffers);
  } else {
    glDrawBuffers(1, buffers);
  }
  // Checks the framebuffer that was just bound, after all attachments and draw buffers are set.
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    renderer_fatal("a framebuffer is not complete");
  }
  return framebuffer;
}

GLint uniform_location(GLuint program, const char* name) {
  GLint location = glGetUniformLocation(program, name);
  // The location is also -1 when the linker dropped a uniform the shader never uses, so such a
  // uniform is fatal too.
  if (location < 0) {
    std::fprintf(stderr, "renderer: the uniform '%s' has no location\n", name);
    std::fflush(stderr);
    std::abort();
  }
  return location;
}

GLuint compile_shader(const GlFeatures& features, GLenum stage, std::string_view source) {
  GLuint shader = glCreateShader(stage);
  // The prefix goes in front as a separate string, for example "#version 430\n", or on a 4.1
  // context the 410 version followed by the PEELING define.
  const char* texts[2] = {features.version_prefix(), source.data()};
  // The prefix is null-terminated, hence -1; the source length is passed because a string_view
  // need not end in a null.
  const GLint lengths[2] = {-1, GLint(source.size())};
  glShaderSource(shader, 2, texts, lengths);
  glCompileShader(shader);
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (!status) {
    // The log is cut at 1023 characters, and the zero fill keeps it terminated.
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    std::fprintf(stderr, "renderer: could not compile a shader: '%s'\n%.*s\n", log, int(source.size()),
                 source.data());
    std::fflush(stderr);
    std::abort();
  }
  return shader;
}

GLuint link_program(const GlFeatures& features, std::string_view vertex, std::string_view fragment,
                    std::string_view geometry, bool retrievable) {
  // A geometry slot of 0 means no geometry stage; all stages are compiled before the program
  // exists, so a compile failure aborts first.
  GLuint shaders[3] = {compile_shader(features, GL_VERTEX_SHADER, vertex),
                       compile_shader(features, GL_FRAGMENT_SHADER, fragment),
                       geometry.empty() ? 0 : compile_shader(features, GL_GEOMETRY_SHADER, geometry)};
  GLuint program = glCreateProgram();
  for (GLuint shader : shaders) {
    if (shader) glAttachShader(program, shader);
  }
  // The hint must be set before glLinkProgram to take effect for the link that follows.
  if (retrievable) glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
  glLinkProgram(program);
  GLint status = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  if (!status) {
    // The link log is cut at 255 characters; only the vertex and fragment sources are printed.
    char log[256] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    std::fprintf(stderr, "renderer: could not link a program: '%s'\n%.*s\n%.*s\n", log, int(vertex.size()),
                 vertex.data(), int(fragment.size()), fragment.data());
    std::fflush(stderr);
    std::abort();
  }
  // After a successful link the program keeps its code, so the shader objects are detached and
  // deleted; the empty geometry slot is skipped.
  for (GLuint shader : shaders) {
    if (!shader) continue;
    glDetachShader(program, shader);
    glDeleteShader(shader);
  }
  check_gl("a program");
  return program;
}

// An empty source counts as missing.
std::string_view builtin_shader(const char* name) {
  std::string_view text = shader_source(name);
  if (text.empty()) {
    std::string message = std::string("no built-in shader ") + name;
    renderer_fatal(message.c_str());
  }
  return text;
}

}  // namespace vesk
