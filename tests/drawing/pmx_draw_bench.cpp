// A benchmark run by hand, not a test: milliseconds per Neon 250 scene of a
// few thousand triangles on the OpenGL drawing (llvmpipe) and on the Vulkan
// drawing (lavapipe, without the validation layers), its translucent half
// kept in per-pixel lists and sorted, against the same scene blended
// unlisted; Vulkan's time as a ratio to OpenGL's of the same run. On
// Vulkan a scene is one frame: recorded, submitted, the next frame begun
// (which waits for the frame before last), as a frontend runs.

#include <chrono>
#include <cstdio>
#include <random>

#include "drawing/gl/gl_drawing.h"
#include "drawing/pmx_scene.h"
#include "drawing/vk/context.h"
#include "drawing/vk/vk_drawing.h"
#include "support/egl_context.h"
#include "support/lavapipe.h"

namespace {

using vesk::PmxDraw;
using vesk::PmxScene;
using vesk::PmxVertex;

// Opaque triangles first, then translucent ones, in draws of 60 triangles.
void build(PmxScene& scene, unsigned triangles, bool listed) {
  std::mt19937 rng(250);
  std::uniform_real_distribution<float> x(0, 640), y(0, 480), size(-60, 60), depth(0.05f, 1.0f);
  for (unsigned t = 0; t < triangles; ++t) {
    const float cx = x(rng), cy = y(rng), w = depth(rng);
    const uint32_t colour = (t < triangles / 2 ? 0xFF000000u : 0x80000000u) | (rng() & 0xFFFFFF);
    for (int k = 0; k < 3; ++k)
      scene.vertices.push_back(PmxVertex{cx + size(rng), cy + size(rng), w, 0, 0, colour, 0});
  }
  for (unsigned first = 0; first < triangles; first += 60) {
    PmxDraw d{};
    d.first = first * 3;
    d.count = std::min(60u, triangles - first) * 3;
    d.fog = 2;
    d.use_alpha = 1;
    const bool translucent = first >= triangles / 2;
    d.depth_compare = 6;
    d.depth_write = translucent ? 0 : 1;
    d.blend = translucent;
    d.source_blend = translucent ? 4 : 1;
    d.destination_blend = translucent ? 5 : 0;
    d.list = translucent && listed;
    scene.draws.push_back(d);
  }
}

double ms_per_scene(vesk::GlDrawing& drawing, const PmxScene& scene, unsigned rounds) {
  drawing.draw_pmx(scene, 1);  // programs, storage
  glFinish();
  const auto start = std::chrono::steady_clock::now();
  for (unsigned i = 0; i < rounds; ++i) drawing.draw_pmx(scene, 1);
  glFinish();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
}

double ms_per_scene(vesk::vk::Context& context, vesk::VkDrawing& drawing, const PmxScene& scene,
                    unsigned rounds) {
  auto frame = [&] {
    drawing.draw_pmx(scene, 1);
    context.submit(context.frame());
    context.next_frame();
  };
  frame();  // pipelines, storage
  context.wait_idle();
  const auto start = std::chrono::steady_clock::now();
  for (unsigned i = 0; i < rounds; ++i) frame();
  context.wait_idle();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
}

}  // namespace

int main() {
  if (!vesk::test::EglContext::get()) {
    std::fprintf(stderr, "ERROR: no OpenGL context: %s\n", vesk::test::EglContext::failure().c_str());
    return 1;
  }
  const unsigned triangles = 4000, rounds = 20;
  PmxScene unlisted, listed;
  build(unlisted, triangles, false);
  build(listed, triangles, true);

  vesk::GlDrawing gl;
  const double gl_plain = ms_per_scene(gl, unlisted, rounds);
  const double gl_sorted = gl.can_list_fragments() ? ms_per_scene(gl, listed, rounds) : 0;

  vesk::test::Lavapipe vulkan(false);
  std::string error;
  auto context = vesk::vk::Context::create(
      vesk::test::Lavapipe::get_instance_proc_addr(), vulkan.instance(), VK_NULL_HANDLE, VK_NULL_HANDLE,
      [&vulkan](VkPhysicalDevice card, const VkDeviceCreateInfo& description) {
        return vulkan.make_device(card, description);
      },
      error);
  if (!context) {
    std::fprintf(stderr, "ERROR: no Vulkan context: %s\n", error.c_str());
    return 1;
  }
  double vk_plain = 0, vk_sorted = 0;
  bool vk_lists = false;
  {
    vesk::VkDrawing drawing(*context);
    vk_lists = drawing.can_list_fragments();
    vk_plain = ms_per_scene(*context, drawing, unlisted, rounds);
    if (vk_lists) vk_sorted = ms_per_scene(*context, drawing, listed, rounds);
  }
  context.reset();
  vulkan.destroy_devices();

  std::printf("%u triangles, half translucent, %u scenes each, both drawings in this run\n", triangles,
              rounds);
  std::printf("%-28s %10s %10s %10s\n", "", "OpenGL", "Vulkan", "Vk / GL");
  std::printf("%-28s %7.2f ms %7.2f ms %9.2fx\n", "unlisted", gl_plain, vk_plain, vk_plain / gl_plain);
  if (gl_sorted > 0 && vk_lists) {
    std::printf("%-28s %7.2f ms %7.2f ms %9.2fx\n", "translucent half listed", gl_sorted, vk_sorted,
                vk_sorted / gl_sorted);
    std::printf("listed / unlisted: OpenGL %.2fx, Vulkan %.2fx\n", gl_sorted / gl_plain,
                vk_sorted / vk_plain);
  } else {
    std::printf("no fragment lists on one of the two\n");
  }
  return 0;
}
