// A benchmark run by hand, not a test: the Renderer's time per frame for a
// scene of a few thousand triangles on the OpenGL drawing (Mesa's llvmpipe
// behind an EGL pbuffer) and on the Vulkan drawing (lavapipe, without the
// validation layers), side by side at scale 1 and 3, split by the profiler's
// phases. Each frame is waited for on the card (glFinish, the frame's fence).
// The reference in the same run is the Renderer over a drawing that draws
// nothing, which is what the Renderer itself costs on the thread.
//
// Then what the profiler costs: the same scene with the profiler off and on,
// taking turns so that the machine's drift falls on both alike. Over the
// drawing that draws nothing, where the Renderer's own work is all there is
// and the profiler's share is largest, two Renderers with it off and one
// with it on draw blocks of frames in turn; over the OpenGL and the Vulkan
// drawing, whose card time stamps the profiler then reads, whole runs take
// turns. The
// figures are medians; "off against off" is the same ratio between two
// runs with the profiler off: the noise the on/off ratio must stand out of.
//
//   renderer_bench [frames] [opaque]
//
// 60 measured frames a scale by default; "opaque" leaves the translucent
// meshes out, which shows what their collection and sorting cost.

#include <GL/glew.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "drawing/gl/gl_drawing.h"
#include "hikaru/renderer/hikaru_draw.h"
#include "hikaru/renderer/renderer.h"
#include "drawing/vk/vk_drawing.h"
#include "support/egl_context.h"
#include "support/lavapipe.h"
#include "support/recording_drawing.h"
#include "tests/hikaru/renderer/renderer_fixture.h"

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

struct Memories {
  std::vector<uint8_t> framebuffer;
  std::vector<uint8_t> bank0;
  std::vector<uint8_t> bank1;
};

// A Renderer drawing the scene frame after frame, as the front end has it
// draw the board's lists in turn.
class Lane {
 public:
  // `finish` waits for the card after each frame.
  Lane(std::unique_ptr<Drawing> drawing, unsigned scale, std::function<void()> finish, bool translucent,
       Memories& m, bool profile)
      : finish_(std::move(finish)) {
    RendererSettings settings;
    settings.profile = profile;
    // A recording drawing writes every call down: the calls are dropped after
    // each frame, so that its cost stays the same from the first to the last.
    recording_ = dynamic_cast<RecordingDrawing*>(drawing.get());
    renderer_ = std::make_unique<Renderer>(std::move(drawing), m.framebuffer, m.bank0, m.bank1, settings);
    renderer_->apply_options(scale, 0, 1);
    for (DisplayList& list : lists_) build_scene(list, translucent);
    words_.layers[0] = LayerSetup{0, 0, 639, 479, 8, 1, 1, 1};
    // Programs compiled and textures made before measuring.
    for (int i = 0; i < 8; ++i) frame();
  }

  void frame() {
    renderer_->set_filling(&lists_[number_ % 3]);
    renderer_->frame_ended();
    renderer_->take_frame(number_++, ScreenPlacement{}, words_);
    renderer_->draw_frame();
    finish_();
    if (recording_) recording_->clear();
  }

  // Milliseconds a frame over `frames` frames.
  double time(int frames) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < frames; ++i) frame();
    return std::chrono::duration<double>(Clock::now() - start).count() * 1e3 / frames;
  }

  const DrawingProfiler& profiler() const { return renderer_->profiler(); }

  // The Renderer goes, its profiler's table on standard error, or nowhere
  // when `quiet`.
  void end(bool quiet) {
    std::fflush(stderr);
    int saved = quiet ? dup(2) : -1;
    if (saved >= 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      close(null);
    }
    renderer_.reset();
    std::fflush(stderr);
    if (saved >= 0) {
      dup2(saved, 2);
      close(saved);
    }
  }

 private:
  std::function<void()> finish_;
  RecordingDrawing* recording_ = nullptr;
  std::unique_ptr<Renderer> renderer_;
  DisplayList lists_[3];
  FrameWords words_;
  uint32_t number_ = 0;
};

Run run(std::unique_ptr<Drawing> drawing, unsigned scale, int frames, const std::function<void()>& finish,
        bool translucent, Memories& m, bool profile = true, bool quiet = false) {
  Lane lane(std::move(drawing), scale, finish, translucent, m, profile);
  const DrawingProfiler& p = lane.profiler();
  std::vector<DrawingProfiler::Statistics> before;
  for (uint32_t i = 0; i < DrawingProfiler::kPhases; ++i) before.push_back(p.statistics(i));
  uint64_t cpu_before = p.cpu_frames(), card_before = p.card_frames();
  Run result;
  result.ms_per_frame = lane.time(frames);
  lane.frame();  // closes the last measured frame in the profiler
  if (profile) {
    double cpu_frames = double(p.cpu_frames() - cpu_before),
           card_frames = double(p.card_frames() - card_before);
    for (uint32_t i = 0; i < DrawingProfiler::kPhases; ++i) {
      result.phase_ms.push_back((p.statistics(i).cpu_total - before[i].cpu_total) / 1e6 / cpu_frames);
      if (card_frames > 0) {
        result.card_ms.push_back((p.statistics(i).card_total - before[i].card_total) / 1e6 / card_frames);
      }
    }
  }
  lane.end(quiet);
  return result;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print_cost(const char* name, double off_ms, double on_ms, double on_ratio, double off_ratio) {
  std::printf("  %-44s off %8.4f ms, on %8.4f ms a frame: on / off = %.4f (off against off: %.4f)\n", name,
              off_ms, on_ms, on_ratio, off_ratio);
}

// Over the drawing that draws nothing: three Renderers side by side, two
// with the profiler off and one with it on, each drawing `frames` frames in
// turn, `blocks` times; the ratios are the medians of the blocks' ratios.
void profiler_cost_beside(int blocks, int frames, bool translucent, Memories& m) {
  Lane off_a(
      std::make_unique<RecordingDrawing>(), 1, [] {}, translucent, m, false);
  Lane off_b(
      std::make_unique<RecordingDrawing>(), 1, [] {}, translucent, m, false);
  Lane on(
      std::make_unique<RecordingDrawing>(), 1, [] {}, translucent, m, true);
  Lane* lanes[3] = {&off_a, &off_b, &on};
  std::vector<double> ms[3], on_ratio, off_ratio;
  for (int b = 0; b < blocks; ++b) {
    double block[3];
    // Which goes first turns round, so that none always follows another.
    for (int k = 0; k < 3; ++k) {
      int lane = (b + k) % 3;
      block[lane] = lanes[lane]->time(frames);
      ms[lane].push_back(block[lane]);
    }
    on_ratio.push_back(block[2] / block[0]);
    off_ratio.push_back(block[1] / block[0]);
  }
  char name[64];
  std::snprintf(name, sizeof name, "drawing that draws nothing (%d x %d)", blocks, frames);
  print_cost(name, median(ms[0]), median(ms[2]), median(on_ratio), median(off_ratio));
  for (Lane* lane : lanes) lane->end(true);
}

// Over a drawing on the card, one Renderer at a time (two OpenGL drawings
// would share the context's bindings): off and on in `rounds` runs each,
// taking turns; "off against off" compares the later half of the off runs
// with the first. `make` makes the drawing, `finish` waits for the card after
// a frame and `done` after a run.
void profiler_cost_in_turn(const char* drawing, int rounds, int frames, bool translucent, Memories& m,
                           const std::function<std::unique_ptr<Drawing>()>& make,
                           const std::function<void()>& finish, const std::function<void()>& done) {
  std::vector<double> off, on;
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      bool profile = (r + k) % 2 == 1;
      Run result = run(make(), 1, frames, finish, translucent, m, profile, true);
      done();
      (profile ? on : off).push_back(result.ms_per_frame);
    }
  }
  std::vector<double> first(off.begin(), off.begin() + rounds / 2),
      second(off.begin() + rounds / 2, off.end());
  char name[64];
  std::snprintf(name, sizeof name, "%s, card time stamps (%d x %d)", drawing, rounds, frames);
  print_cost(name, median(off), median(on), median(on) / median(off), median(second) / median(first));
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
  Memories m{std::vector<uint8_t>(8u << 20), std::vector<uint8_t>(kBankBytes),
             std::vector<uint8_t>(kBankBytes)};
  std::mt19937 rng(7);
  for (auto* bank : {&m.bank0, &m.bank1})
    for (uint8_t& b : *bank) b = uint8_t(rng());
  for (size_t i = 0; i < m.framebuffer.size(); i += 4) m.framebuffer[i + 3] = uint8_t(i >> 14);

  DisplayList scene;
  build_scene(scene, translucent);
  uint32_t triangles = 0, meshes = 0;
  for (auto& row : scene.mesh_counts)
    for (uint32_t n : row) meshes += n;
  triangles = scene.index_count / 3;
  std::printf("renderer benchmark: %u meshes, %u triangles a frame, %d frames a run, %s\n", meshes, triangles,
              frames, reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  Run reference = run(
      std::make_unique<RecordingDrawing>(), 1, frames, [] {}, translucent, m);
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
        std::make_unique<GlDrawing>(), scale, frames, [] { glFinish(); }, translucent, m);
    Run vk;
    if (context) {
      vk = run(std::make_unique<VkDrawing>(*context), scale, frames, vk_finish, translucent, m);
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

  std::printf("\nthe profiler's cost, scale 1, median of the rounds:\n");
  profiler_cost_beside(301, 100, translucent, m);
  profiler_cost_in_turn(
      "OpenGL drawing", 8, frames, translucent, m, [] { return std::make_unique<GlDrawing>(); },
      [] { glFinish(); }, [] {});
  if (context) {
    profiler_cost_in_turn(
        "Vulkan drawing", 8, frames, translucent, m, [&] { return std::make_unique<VkDrawing>(*context); },
        vk_finish, [&] { context->wait_idle(); });
  }
  return 0;
}
