// A benchmark run by hand, not a test: milliseconds per Neon 250 scene of a
// few thousand triangles on the OpenGL drawing, its translucent half kept in
// per-pixel lists and sorted, against the same scene blended unlisted, as a
// ratio within one run.

#include <chrono>
#include <cstdio>
#include <random>

#include "drawing/gl/gl_drawing.h"
#include "drawing/pmx_scene.h"
#include "support/egl_context.h"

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

}  // namespace

int main() {
  if (!vesk::test::EglContext::get()) {
    std::fprintf(stderr, "ERROR: no OpenGL context: %s\n", vesk::test::EglContext::failure().c_str());
    return 1;
  }
  vesk::GlDrawing drawing;
  const unsigned triangles = 4000, rounds = 20;
  PmxScene unlisted, listed;
  build(unlisted, triangles, false);
  build(listed, triangles, true);
  const double plain = ms_per_scene(drawing, unlisted, rounds);
  std::printf("%u triangles, half translucent, unlisted: %.2f ms a scene\n", triangles, plain);
  if (!drawing.can_list_fragments()) {
    std::printf("no fragment lists on this context\n");
    return 0;
  }
  const double sorted = ms_per_scene(drawing, listed, rounds);
  std::printf("the same, translucent half listed and sorted: %.2f ms a scene, %.2f x the unlisted time\n",
              sorted, sorted / plain);
  return 0;
}
