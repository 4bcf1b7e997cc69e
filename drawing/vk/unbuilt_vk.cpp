// The operations of VkDrawing that are not built yet: scenes, mesh
// pipelines with their cache, translucency, time stamps and Neon 250 scenes.
// Each ends the process with a line that says so rather than drawing nothing.

#include "drawing/drawing_errors.h"
#include "drawing/vk/vk_drawing.h"

namespace vesk {

namespace {

[[noreturn]] void not_built(const char* what) {
  std::string text = std::string("the Vulkan drawing cannot ") + what + " yet";
  renderer_fatal(text.c_str());
}

}  // namespace

void VkDrawing::begin_scene(const DisplayList&, const SceneTrace&) { not_built("draw scenes"); }
void VkDrawing::begin_viewport() { not_built("draw scenes"); }
void VkDrawing::begin_polytype(const PolytypeSetup&) { not_built("draw scenes"); }
void VkDrawing::draw_mesh(const GpuMesh&, const MeshSetup&) { not_built("draw scenes"); }
void VkDrawing::end_polytype() { not_built("draw scenes"); }
void VkDrawing::end_scene() { not_built("draw scenes"); }
void VkDrawing::begin_families() { not_built("draw scenes"); }

void VkDrawing::begin_translucent() { not_built("draw translucent meshes"); }
void VkDrawing::begin_collecting(unsigned, unsigned) { not_built("draw translucent meshes"); }
void VkDrawing::end_collecting() { not_built("draw translucent meshes"); }
void VkDrawing::request_count(unsigned, unsigned) { not_built("draw translucent meshes"); }
uint32_t VkDrawing::read_count(unsigned, unsigned) { not_built("draw translucent meshes"); }
void VkDrawing::blend_translucent(bool) { not_built("draw translucent meshes"); }
uint32_t VkDrawing::wait_count(unsigned, uint32_t) { not_built("draw translucent meshes"); }
void VkDrawing::forget_count(unsigned) { not_built("draw translucent meshes"); }
void VkDrawing::size_fragments(uint32_t) { not_built("draw translucent meshes"); }
uint32_t VkDrawing::fragment_capacity() { not_built("draw translucent meshes"); }

void VkDrawing::set_cache_folder(const std::string&) { not_built("make mesh pipelines"); }
void VkDrawing::set_mesh_program_list(const std::string&) { not_built("make mesh pipelines"); }
bool VkDrawing::has_mesh_program(uint64_t) { not_built("make mesh pipelines"); }
void VkDrawing::begin_preparing_programs() { not_built("make mesh pipelines"); }
void VkDrawing::prepare_mesh_program(uint64_t) { not_built("make mesh pipelines"); }
void VkDrawing::end_preparing_programs() { not_built("make mesh pipelines"); }
uint32_t VkDrawing::programs_read_back() { not_built("make mesh pipelines"); }
uint32_t VkDrawing::programs_compiled() { not_built("make mesh pipelines"); }

// No time stamps until the scenes make their query pool: make_stamp says so
// with 0, and no other stamp call can then be reached.
bool VkDrawing::tells_time() { return false; }
uint32_t VkDrawing::make_stamp() { return 0; }
bool VkDrawing::stamp_ready(uint32_t) { not_built("keep time stamps"); }
uint64_t VkDrawing::stamp_time(uint32_t) { not_built("keep time stamps"); }
void VkDrawing::forget_stamp(uint32_t, bool) { not_built("keep time stamps"); }

void VkDrawing::draw_pmx(const PmxScene&, unsigned) {
  print_error_once("the Neon 250 drawing is not available on Vulkan yet");
}
void VkDrawing::prepare_pmx_programs(const std::vector<uint64_t>&, std::function<void(unsigned, unsigned)>) {
  print_error_once("the Neon 250 drawing is not available on Vulkan yet");
}
void VkDrawing::set_pmx_program_list(const std::string&) {}

}  // namespace vesk
