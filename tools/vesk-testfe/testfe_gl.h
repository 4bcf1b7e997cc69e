#pragma once

// vesk-testfe's OpenGL half: a headless core context (Mesa's llvmpipe behind
// an EGL pbuffer) and the frontend's framebuffer, an FBO that the core blits
// its picture into and that is read back after each valid frame.

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::testfe {

class GlHost {
 public:
  // The process's one host. Its context is made once and kept to the end:
  // llvmpipe keeps a little of every context it destroys.
  static GlHost& shared();
  GlHost(const GlHost&) = delete;
  GlHost& operator=(const GlHost&) = delete;

  // Makes the context current (the first time) and the framebuffer of width
  // x height (RGBA8 colour, 24-bit depth; made again at another size, and
  // cleared); false with `error` set when either fails.
  bool make(unsigned width, unsigned height, std::string& error);
  // Destroys the framebuffer and the context, as a frontend does that makes
  // its video driver again; the next make makes new ones.
  void drop();
  // The frontend's framebuffer.
  uint32_t framebuffer() const { return framebuffer_; }
  // A rectangle from the framebuffer's bottom-left corner, as RGBA8 rows
  // from the top of the picture down (the core draws with its origin at the
  // bottom left).
  std::vector<uint8_t> read(unsigned width, unsigned height) const;

  // The process's entry point lookup, handed to the core.
  static void* proc_address(const char* name);

 private:
  GlHost() = default;
  bool make_context(std::string& error);
  bool make_framebuffer(unsigned width, unsigned height, std::string& error);

  void* display_ = nullptr;
  void* surface_ = nullptr;
  void* context_ = nullptr;
  uint32_t framebuffer_ = 0;
  uint32_t colour_ = 0;
  uint32_t depth_ = 0;
};

}  // namespace vesk::testfe
