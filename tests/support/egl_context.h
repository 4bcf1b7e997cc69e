#pragma once

// A headless OpenGL core context for the picture tests: Mesa's llvmpipe
// behind an EGL pbuffer, so that framebuffer 0 exists and present() has a
// window to write. One context serves the whole test program; it stays
// current on the thread that made it.

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

class EglContext {
 public:
  // The pbuffer's size: large enough for a 2x picture presented whole.
  static constexpr unsigned kWidth = 1280;
  static constexpr unsigned kHeight = 960;

  // The process's context, made and made current on first use; null when no
  // context could be made (the reason is in failure()).
  static EglContext* get();
  static const std::string& failure();

  // GL_VERSION's major and minor numbers (MESA_GL_VERSION_OVERRIDE lowers them).
  int major() const { return major_; }
  int minor() const { return minor_; }

  ~EglContext();

 private:
  EglContext() = default;
  bool make(std::string& failure);

  void* display_ = nullptr;
  void* surface_ = nullptr;
  void* context_ = nullptr;
  int major_ = 0;
  int minor_ = 0;
};

// Reads back a rectangle of the framebuffer bound for reading as RGBA8, rows
// bottom first.
std::vector<uint8_t> read_rgba(int x, int y, unsigned width, unsigned height);

}  // namespace vesk::test
