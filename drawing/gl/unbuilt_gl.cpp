// The operations of GlDrawing that are not built yet: translucency. Each
// ends the process with a line that says so rather than drawing nothing.

#include "drawing/drawing_errors.h"
#include "drawing/gl/gl_drawing.h"

namespace vesk {

namespace {

[[noreturn]] void not_built(const char* what) {
  std::string text = std::string("the OpenGL drawing cannot ") + what + " yet";
  renderer_fatal(text.c_str());
}

}  // namespace

void GlDrawing::begin_translucent() { not_built("draw translucent meshes"); }
void GlDrawing::begin_collecting(unsigned, unsigned) { not_built("draw translucent meshes"); }
void GlDrawing::end_collecting() { not_built("draw translucent meshes"); }
void GlDrawing::request_count(unsigned, unsigned) { not_built("draw translucent meshes"); }
uint32_t GlDrawing::read_count(unsigned, unsigned) { not_built("draw translucent meshes"); }
void GlDrawing::blend_translucent(bool) { not_built("draw translucent meshes"); }
uint32_t GlDrawing::wait_count(unsigned, uint32_t) { not_built("draw translucent meshes"); }
void GlDrawing::forget_count(unsigned) { not_built("draw translucent meshes"); }
void GlDrawing::size_fragments(uint32_t) { not_built("draw translucent meshes"); }
uint32_t GlDrawing::fragment_capacity() { not_built("draw translucent meshes"); }
}  // namespace vesk
