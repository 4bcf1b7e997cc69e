#include "support/egl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glew.h>

#include <cstdio>
#include <memory>

namespace vesk::test {

namespace {

std::unique_ptr<EglContext>& instance() {
  static std::unique_ptr<EglContext> context;
  return context;
}

std::string& failure_text() {
  static std::string text;
  return text;
}

EGLDisplay open_display() {
  // Mesa's surfaceless platform needs no window system and still makes
  // pbuffers; the default display is the fallback.
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display) {
    EGLDisplay display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
  }
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
  return EGL_NO_DISPLAY;
}

}  // namespace

EglContext* EglContext::get() {
  static bool tried = false;
  if (!tried) {
    tried = true;
    std::unique_ptr<EglContext> context(new EglContext);
    if (context->make(failure_text())) instance() = std::move(context);
  }
  return instance().get();
}

const std::string& EglContext::failure() { return failure_text(); }

bool EglContext::make(std::string& failure) {
  EGLDisplay display = open_display();
  if (display == EGL_NO_DISPLAY) {
    failure = "no EGL display";
    return false;
  }
  display_ = display;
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
                                      24,
                                      EGL_NONE};
  EGLConfig config;
  EGLint configs = 0;
  if (!eglChooseConfig(display, config_attributes, &config, 1, &configs) || configs < 1) {
    failure = "no EGL configuration with a pbuffer and OpenGL";
    return false;
  }
  const EGLint surface_attributes[] = {EGL_WIDTH, EGLint(kWidth), EGL_HEIGHT, EGLint(kHeight), EGL_NONE};
  surface_ = eglCreatePbufferSurface(display, config, surface_attributes);
  if (surface_ == EGL_NO_SURFACE) {
    failure = "no EGL pbuffer";
    return false;
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    failure = "EGL has no OpenGL";
    return false;
  }
  // A core context of 3.2 or later: Mesa hands out the highest core version
  // it has (4.5 on llvmpipe, or what MESA_GL_VERSION_OVERRIDE says).
  const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                       3,
                                       EGL_CONTEXT_MINOR_VERSION,
                                       2,
                                       EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                       EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                       EGL_NONE};
  context_ = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
  if (context_ == EGL_NO_CONTEXT) {
    failure = "no OpenGL core context";
    return false;
  }
  if (!eglMakeCurrent(display, surface_, surface_, context_)) {
    failure = "the context cannot be made current";
    return false;
  }
  // GLEW as built by Debian also looks for a GLX display, which an EGL
  // context has none of: that failure is harmless once the context's own
  // entry points were found, which GLEW_VERSION_3_2 shows.
  glewExperimental = GL_TRUE;
  GLenum glew = glewInit();
  if (glew != GLEW_OK && !GLEW_VERSION_3_2) {
    failure = std::string("GLEW: ") + reinterpret_cast<const char*>(glewGetErrorString(glew));
    return false;
  }
  glGetError();  // GLEW's probing may leave an error behind
  glGetIntegerv(GL_MAJOR_VERSION, &major_);
  glGetIntegerv(GL_MINOR_VERSION, &minor_);
  return true;
}

EglContext::~EglContext() {
  if (display_) {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_) eglDestroyContext(display_, context_);
    if (surface_) eglDestroySurface(display_, surface_);
    eglTerminate(display_);
  }
}

std::vector<uint8_t> read_rgba(int x, int y, unsigned width, unsigned height) {
  std::vector<uint8_t> texels(size_t(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  return texels;
}

}  // namespace vesk::test
