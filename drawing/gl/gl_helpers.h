#pragma once

// The OpenGL helpers every part of GlDrawing uses. Failures here are fatal:
// one line on standard error, then abort.

#include <GL/glew.h>

#include <string_view>

#include "drawing/gl/gl_features.h"

namespace vesk {

// Reads glGetError once; any error prints "renderer: OpenGL error (<text>)
// after <what>" and aborts.
void check_gl(const char* what);

// A new 2D texture of one level, left bound on the active unit, with nearest
// filters.
GLuint make_gl_texture(const GlFeatures& features, GLenum internal_format, GLsizei width, GLsizei height);
// make_gl_texture with GL_RGBA8.
GLuint make_gl_picture(const GlFeatures& features, GLsizei width, GLsizei height);
// A new framebuffer, left bound, drawing into the texture's level 0 (and a
// second texture's as colour attachment 1); incomplete is fatal.
GLuint make_gl_framebuffer(GLuint texture, GLuint second_texture = 0);

// A uniform the program must have: a missing one is fatal.
GLint uniform_location(GLuint program, const char* name);

// A shader of the stage from the version prefix and the source; a compile
// failure prints the log and the source and aborts.
GLuint compile_shader(const GlFeatures& features, GLenum stage, std::string_view source);
// Compiles and links the stages (no geometry stage when empty); a link
// failure prints the log and both sources and aborts.
GLuint link_program(const GlFeatures& features, std::string_view vertex, std::string_view fragment,
                    std::string_view geometry, bool retrievable);
// The built-in source of that name; a missing one is fatal.
std::string_view builtin_shader(const char* name);

}  // namespace vesk
