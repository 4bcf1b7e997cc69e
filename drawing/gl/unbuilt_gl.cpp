// The operations of GlDrawing that are not built yet: scenes, mesh programs
// and translucency. Each ends the process with a line that says so rather
// than drawing nothing.

#include "drawing/drawing_errors.h"
#include "drawing/gl/gl_drawing.h"

namespace vesk {

namespace {

[[noreturn]] void not_built(const char* what) {
  std::string text = std::string("the OpenGL drawing cannot ") + what + " yet";
  renderer_fatal(text.c_str());
}

}  // namespace

void GlDrawing::begin_scene(const DisplayList&, const SceneTrace&) { not_built("draw scenes"); }
void GlDrawing::begin_viewport() { not_built("draw scenes"); }
void GlDrawing::begin_polytype(const PolytypeSetup&) { not_built("draw scenes"); }
void GlDrawing::draw_mesh(const GpuMesh&, const MeshSetup&) { not_built("draw scenes"); }
void GlDrawing::end_polytype() { not_built("draw scenes"); }
void GlDrawing::end_scene() { not_built("draw scenes"); }
void GlDrawing::begin_families() { not_built("draw scenes"); }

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

void GlDrawing::set_cache_folder(const std::string&) { not_built("make mesh programs"); }
void GlDrawing::set_mesh_program_list(const std::string&) { not_built("make mesh programs"); }
bool GlDrawing::has_mesh_program(uint64_t) { not_built("make mesh programs"); }
void GlDrawing::begin_preparing_programs() { not_built("make mesh programs"); }
void GlDrawing::prepare_mesh_program(uint64_t) { not_built("make mesh programs"); }
void GlDrawing::end_preparing_programs() { not_built("make mesh programs"); }
uint32_t GlDrawing::programs_read_back() { not_built("make mesh programs"); }
uint32_t GlDrawing::programs_compiled() { not_built("make mesh programs"); }

}  // namespace vesk
