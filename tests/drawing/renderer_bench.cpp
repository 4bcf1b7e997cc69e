// A benchmark run by hand, not a test: the Renderer's time per frame for a
// scene of a few thousand triangles on the OpenGL drawing (Mesa's llvmpipe
// behind an EGL pbuffer) and on the Vulkan drawing (lavapipe, without the
// validation layers), side by side at scale 1 and 3, split by the profiler's
// phases. Each frame is waited for on the card (glFinish, the frame's fence).
// The reference in the same run is the Renderer over a drawing that draws
// nothing, which is what the Renderer itself costs on the thread.
//
//   renderer_bench [frames] [opaque]
//
// 60 measured frames a scale by default; "opaque" leaves the translucent
// meshes out, which shows what their collection and sorting cost.

#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "drawing/gl/gl_drawing.h"
#include "drawing/hikaru_draw.h"
#include "drawing/renderer.h"
#include "drawing/vk/vk_drawing.h"
#include "support/egl_context.h"
#include "support/lavapipe.h"
#include "support/recording_drawing.h"
#include "tests/drawing/renderer_fixture.h"

namespace vesk::test {
namespace {

using Clock = std::chrono::steady_clock;

// 48 opaque lit and textured meshes of 64 triangles, 8 punch-through meshes
// of 32, 8 background quads and 8 translucent meshes of 32: 3,600 triangles
// over 16 textures, in two viewport groups.
void build_scene(DisplayList& list, bool translucent) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  auto mesh = [&](unsigned group, unsigned type, uint32_t triangles, uint32_t texture, float depth) {
    MeshState state;
    state.viewport = plain_viewport(group);
    state.material = material((1u << 19) | (1u << 16), type == 6 ? (1u << 16) : 0);
    state.material.diffuse[0] = 200;
    state.material.diffuse[1] = 180;
    state.material.diffuse[2] = 160;
    state.texhead = texhead(
        1u << 16, (1u << 16) | (1u << 19) | (1u << 22) | (1u << 23) | (1u << 29) | ((texture % 2) << 26),
        slot_word(0xC0 + (texture / 8) * 4, 0x80 + (texture % 8) * 4, texture % 2));
    state.lightset.mask = 0b11100;  // lights 0 and 1 on
    for (GpuLight& light : state.lightset.lights) {
      light.direction[2] = -1;
      light.attenuation[0] = light.attenuation[1] = 1;
      light.colour[0] = light.colour[1] = light.colour[2] = 0x200;
      light.flags = GpuLight::kDirectionSet | GpuLight::kColourSet;
    }
    GpuMesh& m = add_mesh(list, group, type, state, 0);
    m.first_index = list.index_count;
    m.triangles = triangles;
    float cx = unit(rng) * depth * 0.8f, cy = unit(rng) * depth * 0.6f;
    for (uint32_t t = 0; t < triangles; ++t) {
      uint32_t corners[3];
      for (int c = 0; c < 3; ++c) {
        GpuVertex v{};
        // Triangles of a few hundred pixels, as a game's models are made of.
        v.position[0] = cx + unit(rng) * depth * 0.06f;
        v.position[1] = cy + unit(rng) * depth * 0.06f;
        v.position[2] = -depth;
        v.normal[2] = 1;
        v.diffuse[0] = v.diffuse[1] = v.diffuse[2] = 220;
        v.diffuse[3] = type == 6 ? 128 : 255;
        v.texcoord[0] = (unit(rng) + 1) / 2;
        v.texcoord[1] = (unit(rng) + 1) / 2;
        corners[c] = list.add_vertex(v);
      }
      list.add_triangle(corners[0], corners[1], corners[2]);
    }
  };
  for (int i = 0; i < 8; ++i) mesh(0, 5, 2, i, 90);
  for (int i = 0; i < 48; ++i) mesh(i % 2, 1, 64, i % 16, 5 + i % 20);
  for (int i = 0; i < 8; ++i) mesh(1, 4, 32, 8 + i, 8 + i);
  if (translucent)
    for (int i = 0; i < 8; ++i) mesh(0, 6, 32, i, 4 + i);
}

struct Run {
  double ms_per_frame = 0;
  std::vector<double> phase_ms;  // thread time per frame by phase
  std::vector<double> card_ms;   // card time per frame by phase (empty: none)
};

// `finish` waits for the card after each frame.
Run run(std::unique_ptr<Drawing> drawing, unsigned scale, int frames, const std::function<void()>& finish,
        bool translucent, std::vector<uint8_t>& framebuffer, std::vector<uint8_t>& bank0,
        std::vector<uint8_t>& bank1) {
  RendererSettings settings;
  settings.profile = 1;
  Renderer renderer(std::move(drawing), framebuffer, bank0, bank1, settings);
  renderer.apply_options(scale, 0, 1);
  DisplayList lists[3];
  for (DisplayList& list : lists) build_scene(list, translucent);
  FrameWords words;
  words.layers[0] = LayerSetup{0, 0, 639, 479, 8, 1, 1, 1};
  uint32_t number = 0;
  auto frame = [&] {
    renderer.set_filling(&lists[number % 3]);
    renderer.frame_ended();
    renderer.take_frame(number++, ScreenPlacement{}, words);
    renderer.draw_frame();
    finish();
  };
  // Programs compiled and textures made before measuring.
  for (int i = 0; i < 8; ++i) frame();
  const DrawingProfiler& p = renderer.profiler();
  std::vector<DrawingProfiler::Statistics> before;
  for (uint32_t i = 0; i < DrawingProfiler::kPhases; ++i) before.push_back(p.statistics(i));
  uint64_t cpu_before = p.cpu_frames(), card_before = p.card_frames();
  Clock::time_point start = Clock::now();
  for (int i = 0; i < frames; ++i) frame();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  frame();  // closes the last measured frame in the profiler
  Run result;
  result.ms_per_frame = seconds * 1e3 / frames;
  double cpu_frames = double(p.cpu_frames() - cpu_before),
         card_frames = double(p.card_frames() - card_before);
  for (uint32_t i = 0; i < DrawingProfiler::kPhases; ++i) {
    result.phase_ms.push_back((p.statistics(i).cpu_total - before[i].cpu_total) / 1e6 / cpu_frames);
    if (card_frames > 0) {
      result.card_ms.push_back((p.statistics(i).card_total - before[i].card_total) / 1e6 / card_frames);
    }
  }
  return result;
}

}  // namespace
}  // namespace vesk::test

int main(int argc, char** argv) {
  using namespace vesk;
  using namespace vesk::test;
  int frames = argc > 1 ? std::atoi(argv[1]) : 60;
  if (frames <= 0) frames = 60;
  const bool translucent = !(argc > 2 && std::string(argv[2]) == "opaque");
  if (!EglContext::get()) {
    std::fprintf(stderr, "ERROR: no OpenGL context: %s\n", EglContext::failure().c_str());
    return 1;
  }
  std::vector<uint8_t> framebuffer(8u << 20), bank0(kBankBytes), bank1(kBankBytes);
  std::mt19937 rng(7);
  for (auto* bank : {&bank0, &bank1})
    for (uint8_t& b : *bank) b = uint8_t(rng());
  for (size_t i = 0; i < framebuffer.size(); i += 4) framebuffer[i + 3] = uint8_t(i >> 14);

  DisplayList scene;
  build_scene(scene, translucent);
  uint32_t triangles = 0, meshes = 0;
  for (auto& row : scene.mesh_counts)
    for (uint32_t n : row) meshes += n;
  triangles = scene.index_count / 3;
  std::printf("renderer benchmark: %u meshes, %u triangles a frame, %d frames a run, %s\n", meshes, triangles,
              frames, reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  Run reference = run(
      std::make_unique<RecordingDrawing>(), 1, frames, [] {}, translucent, framebuffer, bank0, bank1);
  std::printf("reference (a drawing that draws nothing): %.3f ms a frame\n", reference.ms_per_frame);

  Lavapipe vulkan(false);
  std::string error;
  std::unique_ptr<vk::Context> context = vk::Context::create(
      Lavapipe::get_instance_proc_addr(), vulkan.instance(), VK_NULL_HANDLE, VK_NULL_HANDLE,
      [&](VkPhysicalDevice card, const VkDeviceCreateInfo& description) {
        return vulkan.make_device(card, description);
      },
      error);
  if (!context) std::fprintf(stderr, "ERROR: no Vulkan context: %s\n", error.c_str());
  auto vk_finish = [&] {
    vk::Frame& frame = context->frame();
    context->submit(frame);
    context->wait_frame(frame);
    context->next_frame();
  };

  for (unsigned scale : {1u, 3u}) {
    Run gl = run(
        std::make_unique<GlDrawing>(), scale, frames, [] { glFinish(); }, translucent, framebuffer, bank0,
        bank1);
    Run vk;
    if (context) {
      vk = run(std::make_unique<VkDrawing>(*context), scale, frames, vk_finish, translucent, framebuffer,
               bank0, bank1);
      context->wait_idle();
    }
    std::printf(
        "\nscale %u: OpenGL %.3f ms a frame (%.1f x the reference), Vulkan %.3f ms a frame (%.1f x)\n", scale,
        gl.ms_per_frame, gl.ms_per_frame / reference.ms_per_frame, vk.ms_per_frame,
        vk.ms_per_frame / reference.ms_per_frame);
    std::printf("  %-34s %9s %9s %9s %9s\n", "phase", "GL thread", "GL card", "VK thread", "VK card");
    for (uint32_t i = 0; i < DrawingProfiler::kPhases; ++i) {
      auto at = [i](const std::vector<double>& v) { return i < v.size() ? v[i] : 0.0; };
      if (at(gl.phase_ms) == 0 && at(gl.card_ms) == 0 && at(vk.phase_ms) == 0 && at(vk.card_ms) == 0)
        continue;
      std::printf("  %-34s %9.3f %9.3f %9.3f %9.3f\n", DrawingProfiler::phase_name(i), at(gl.phase_ms),
                  at(gl.card_ms), at(vk.phase_ms), at(vk.card_ms));
    }
  }
  return 0;
}
