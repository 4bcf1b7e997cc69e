// A benchmark run by hand, not a test: the warm-up of mesh programs on the
// OpenGL drawing, compiled against read back from the program binary cache,
// as a ratio within one run.

#include <chrono>
#include <cstdio>
#include <vector>

#include "drawing/gl/gl_drawing.h"
#include "support/egl_context.h"
#include "support/temp_dir.h"

namespace {

using vesk::GlDrawing;
using vesk::MeshVariant;

// Lit, textured and fogged variants of the kind a game list holds.
std::vector<uint64_t> keys(unsigned count) {
  std::vector<uint64_t> out;
  for (unsigned i = 0; out.size() < count; ++i) {
    MeshVariant v;
    v.has_texture = i & 1;
    v.has_lighting = true;
    v.shading_mode = i % 3;
    v.tex_mode = (i / 3) % 5;
    v.lights[0] = {true, (i / 15) % 4, (i / 60) % 5};
    v.has_fog = (i / 300) & 1;
    out.push_back(v.key());
  }
  return out;
}

double warm_up(const std::string& folder, const std::vector<uint64_t>& list, unsigned& read_back) {
  GlDrawing drawing;
  drawing.set_cache_folder(folder);
  const auto start = std::chrono::steady_clock::now();
  drawing.begin_preparing_programs();
  for (uint64_t key : list) drawing.prepare_mesh_program(key);
  drawing.end_preparing_programs();
  glFinish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  read_back = drawing.programs_read_back();
  return seconds;
}

}  // namespace

int main() {
  if (!vesk::test::EglContext::get()) {
    std::fprintf(stderr, "ERROR: no OpenGL context: %s\n", vesk::test::EglContext::failure().c_str());
    return 1;
  }
  const std::vector<uint64_t> list = keys(60);
  vesk::test::TempDir dir;
  unsigned read_back = 0;
  const double compiled = warm_up(dir.path().string(), list, read_back);
  std::printf("%zu programs compiled: %.3f s (%u read back)\n", list.size(), compiled, read_back);
  const double cached = warm_up(dir.path().string(), list, read_back);
  std::printf("%zu programs from the cache: %.3f s (%u read back), %.1f x faster than compiling\n",
              list.size(), cached, read_back, compiled / cached);
  return 0;
}
