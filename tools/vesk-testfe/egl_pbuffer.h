#pragma once

// A headless OpenGL core context: Mesa's llvmpipe behind an EGL pbuffer, so
// that framebuffer 0 exists. Shared by vesk-testfe's OpenGL host and the
// picture tests' context.

#include <string>

namespace vesk::testfe {

struct EglPbuffer {
  void* display = nullptr;
  void* surface = nullptr;
  void* context = nullptr;
};

// Makes a width x height pbuffer (RGBA8, with a 24-bit depth buffer when
// `depth`) and a core context of at least major.minor (Mesa hands out the
// highest core version it has, or what MESA_GL_VERSION_OVERRIDE says), makes
// it current and looks GLEW's entry points up. False with `error` set, and
// what was made in `made` for destroy_egl_pbuffer, when a step fails.
bool make_egl_pbuffer(unsigned width, unsigned height, bool depth, int major, int minor, EglPbuffer& made,
                      std::string& error);

// Releases the context, the pbuffer and the display.
void destroy_egl_pbuffer(EglPbuffer& made);

}  // namespace vesk::testfe
