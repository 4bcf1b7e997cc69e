/*
 * Holds one process-wide EGL pbuffer context, made on the first call to get() and owned by a
 * function-local static unique_ptr until the program exits. A failed attempt is never retried:
 * get() keeps returning null, and failure() keeps the text make_egl_pbuffer wrote. read_rgba reads
 * from whatever framebuffer the caller has bound for reading.
 */
#include "support/egl_context.h"

#include <GL/glew.h>

#include <cstdio>
#include <memory>

#include "tools/vesk-testfe/egl_pbuffer.h"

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

}  // namespace

EglContext* EglContext::get() {
  // Only the first call tries; later calls return what it left, including null.
  static bool tried = false;
  if (!tried) {
    tried = true;
    std::unique_ptr<EglContext> context(new EglContext);
    // A context whose make failed is destroyed here, and its destructor passes the stored handles
    // to destroy_egl_pbuffer.
    if (context->make(failure_text())) instance() = std::move(context);
  }
  return instance().get();
}

const std::string& EglContext::failure() { return failure_text(); }

bool EglContext::make(std::string& failure) {
  // A core context of 3.2 or later: Mesa hands out the highest core version
  // it has (4.5 on llvmpipe, or what MESA_GL_VERSION_OVERRIDE says).
  testfe::EglPbuffer made;
  const bool ok = testfe::make_egl_pbuffer(kWidth, kHeight, true, 3, 2, made, failure);
  // The handles are stored before the failure check so that the destructor can release whatever
  // was made.
  display_ = made.display;
  surface_ = made.surface;
  context_ = made.context;
  if (!ok) return false;
  glGetIntegerv(GL_MAJOR_VERSION, &major_);
  glGetIntegerv(GL_MINOR_VERSION, &minor_);
  return true;
}

EglContext::~EglContext() {
  testfe::EglPbuffer made{display_, surface_, context_};
  testfe::destroy_egl_pbuffer(made);
}

std::vector<uint8_t> read_rgba(int x, int y, unsigned width, unsigned height) {
  std::vector<uint8_t> texels(size_t(width) * height * 4);
  // Alignment 1 packs rows tightly, width * 4 bytes each, matching the vector's size whatever
  // alignment earlier code set.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  return texels;
}

}  // namespace vesk::test
