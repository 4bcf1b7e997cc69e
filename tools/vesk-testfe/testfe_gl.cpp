/*
 * Keeps one headless GL context and one offscreen framebuffer for the frontend. make creates the
 * pbuffer context on first use, makes it current, and gives the colour and depth renderbuffers
 * storage at the size asked. read copies pixels out of that framebuffer, and drop tears both down
 * so that the next make starts fresh. The EGL handles and the three GL object names are state
 * shared by every method, so make must have succeeded before read or framebuffer mean anything.
 */
#include "tools/vesk-testfe/testfe_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glew.h>

#include <cstring>

#include "tools/vesk-testfe/egl_pbuffer.h"

namespace vesk::testfe {

void* GlHost::proc_address(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

GlHost& GlHost::shared() {
  // Made on the heap and never deleted, so no destructor runs at exit and the context outlives
  // every caller.
  static GlHost* host = new GlHost;  // kept for the process, see above
  return *host;
}

bool GlHost::make(unsigned width, unsigned height, std::string& error) {
  // context_ is null only on the first call and after drop, so only then is a new pbuffer context
  // made.
  if (!context_ && !make_context(error)) return false;
  if (!eglMakeCurrent(display_, surface_, surface_, context_)) {
    error = "the context cannot be made current";
    return false;
  }
  return make_framebuffer(width, height, error);
}

void GlHost::drop() {
  if (!context_) return;
  glDeleteFramebuffers(1, &framebuffer_);
  glDeleteRenderbuffers(1, &colour_);
  glDeleteRenderbuffers(1, &depth_);
  // The handles are packed back into the helper's struct so that the code that made them also
  // destroys them; the GL names are deleted first, while their context still exists.
  EglPbuffer made{display_, surface_, context_};
  destroy_egl_pbuffer(made);
  display_ = surface_ = context_ = nullptr;
  framebuffer_ = colour_ = depth_ = 0;
}

bool GlHost::make_context(std::string& error) {
  // The core asks for 4.3 core; llvmpipe gives its highest core version.
  EglPbuffer made;
  // The 16x16 pbuffer is only the surface the context is made current on; the picture goes to the
  // framebuffer object, which has its own size.
  if (!make_egl_pbuffer(16, 16, false, 4, 3, made, error)) return false;
  display_ = made.display;
  surface_ = made.surface;
  context_ = made.context;
  // The names are made once per context; each make_framebuffer gives the same names new storage at
  // its size.
  glGenFramebuffers(1, &framebuffer_);
  glGenRenderbuffers(1, &colour_);
  glGenRenderbuffers(1, &depth_);
  return true;
}

bool GlHost::make_framebuffer(unsigned width, unsigned height, std::string& error) {
  glBindRenderbuffer(GL_RENDERBUFFER, colour_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, GLsizei(width), GLsizei(height));
  glBindRenderbuffer(GL_RENDERBUFFER, depth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, GLsizei(width), GLsizei(height));
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
  // Completeness is checked while the framebuffer is still bound, before it is unbound below.
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  // A frontend's framebuffer starts out in a colour no picture has, so a
  // missing blit shows.
  glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // glGetError also catches failures in the storage calls, such as a size over the
  // implementation's limit.
  if (!complete || glGetError() != GL_NO_ERROR) {
    error = "the frontend's framebuffer cannot be made";
    return false;
  }
  return true;
}

std::vector<uint8_t> GlHost::read(unsigned width, unsigned height) const {
  std::vector<uint8_t> bottom_up(size_t{width} * height * 4);
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
  std::vector<uint8_t> rows(bottom_up.size());
  const size_t row = size_t{width} * 4;
  for (unsigned y = 0; y < height; ++y)
    std::memcpy(rows.data() + y * row, bottom_up.data() + (height - 1 - y) * row, row);
  return rows;
}

}  // namespace vesk::testfe
