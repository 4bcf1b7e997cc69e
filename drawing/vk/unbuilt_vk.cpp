// The operations of VkDrawing that are not built yet: Neon 250 scenes, which
// say so once rather than drawing nothing.

#include "drawing/drawing_errors.h"
#include "drawing/vk/vk_drawing.h"

namespace vesk {

void VkDrawing::draw_pmx(const PmxScene&, unsigned) {
  print_error_once("the Neon 250 drawing is not available on Vulkan yet");
}
void VkDrawing::prepare_pmx_programs(const std::vector<uint64_t>&, std::function<void(unsigned, unsigned)>) {
  print_error_once("the Neon 250 drawing is not available on Vulkan yet");
}
void VkDrawing::set_pmx_program_list(const std::string&) {}

}  // namespace vesk
