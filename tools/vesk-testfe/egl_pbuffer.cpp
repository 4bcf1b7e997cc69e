/*
 * Makes a headless OpenGL context in a fixed order: display, an RGBA8 pbuffer configuration, the
 * pbuffer, the OpenGL API binding, a core context, making it current, then GLEW. Each step that
 * fails returns false with a message and leaves what was made so far in `made`.
 * destroy_egl_pbuffer releases whatever is there, so it is called after a failure as well as after
 * a success.
 */
#include "tools/vesk-testfe/egl_pbuffer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glew.h>

namespace vesk::testfe {

namespace {

EGLDisplay open_display() {
  // Mesa's surfaceless platform needs no window system and still makes
  // pbuffers; the default display is the fallback.
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // eglGetPlatformDisplayEXT may be absent, and then only the default display is tried.
  if (get_platform_display) {
    EGLDisplay display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    // A display that fails to initialize falls through to the next choice instead of being
    // returned.
    if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
  }
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
  return EGL_NO_DISPLAY;
}

}  // namespace

bool make_egl_pbuffer(unsigned width, unsigned height, bool depth, int major, int minor, EglPbuffer& made,
                      std::string& error) {
  EGLDisplay display = open_display();
  if (display == EGL_NO_DISPLAY) {
    error = "no EGL display";
    return false;
  }
  // The display is stored before the later steps so that destroy_egl_pbuffer can terminate it when
  // one of them fails.
  made.display = display;
  // EGL_DEPTH_SIZE is a minimum, so 0 accepts any depth and 24 asks for at least 24 bits.
  const EGLint config_attributes[] = {EGL_SURFACE_TYPE,
                                      EGL_PBUFFER_BIT,
                                      EGL_RENDERABLE_TYPE,
                                      EGL_OPENGL_BIT,
                                      EGL_RED_SIZE,
                                      8,
                                      EGL_GREEN_SIZE,
                                      8,
                                      EGL_BLUE_SIZE,
                                      8,
                                      EGL_ALPHA_SIZE,
                                      8,
                                      EGL_DEPTH_SIZE,
                                      depth ? 24 : 0,
                                      EGL_NONE};
  EGLConfig config;
  EGLint configs = 0;
  // Only the first matching configuration is taken; a count below 1 means none matched.
  if (!eglChooseConfig(display, config_attributes, &config, 1, &configs) || configs < 1) {
    error = "no EGL configuration with a pbuffer and OpenGL";
    return false;
  }
  const EGLint surface_attributes[] = {EGL_WIDTH, EGLint(width), EGL_HEIGHT, EGLint(height), EGL_NONE};
  made.surface = eglCreatePbufferSurface(display, config, surface_attributes);
  if (made.surface == EGL_NO_SURFACE) {
    error = "no EGL pbuffer";
    return false;
  }
  // eglCreateContext makes a context for the bound API, so OpenGL must be bound before it.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    error = "EGL has no OpenGL";
    return false;
  }
  // The version is a minimum, and the core profile drops the compatibility functions.
  const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                       major,
                                       EGL_CONTEXT_MINOR_VERSION,
                                       minor,
                                       EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                       EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                       EGL_NONE};
  made.context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
  if (made.context == EGL_NO_CONTEXT) {
    error = "no OpenGL " + std::to_string(major) + "." + std::to_string(minor) + " core context";
    return false;
  }
  // The pbuffer is both the draw and the read surface.
  if (!eglMakeCurrent(display, made.surface, made.surface, made.context)) {
    error = "the context cannot be made current";
    return false;
  }
  // GLEW as built by Debian also looks for a GLX display, which an EGL
  // context has none of: that failure is harmless once the context's own
  // entry points were found, which GLEW_VERSION_3_2 shows.
  glewExperimental = GL_TRUE;
  // glewInit looks the entry points up through the current context, so it has to run after
  // eglMakeCurrent.
  GLenum glew = glewInit();
  if (glew != GLEW_OK && !GLEW_VERSION_3_2) {
    error = std::string("GLEW: ") + reinterpret_cast<const char*>(glewGetErrorString(glew));
    return false;
  }
  glGetError();  // GLEW's probing may leave an error behind
  return true;
}

void destroy_egl_pbuffer(EglPbuffer& made) {
  // A null display means nothing was made or it was already released; the reset at the end makes a
  // second call do nothing.
  if (!made.display) return;
  // The context is unbound before it and the surface are destroyed.
  eglMakeCurrent(made.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (made.context) eglDestroyContext(made.display, made.context);
  if (made.surface) eglDestroySurface(made.display, made.surface);
  eglTerminate(made.display);
  made = EglPbuffer{};
}

}  // namespace vesk::testfe
