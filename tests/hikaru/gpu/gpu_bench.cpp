// The command processor's speed on a long triangle strip, the common case of
// a game's list: one 32-byte "push all" instruction per vertex, each making a
// triangle.
//
//   hikaru_gpu_bench [vertices] [rounds]
//
// The reference, measured in the same run, is the least work the list asks
// for: reading each instruction's words and appending a vertex and three
// indices to growing arrays, with no dispatch, ring or mesh state. The ratio
// is what the command processor costs above moving the data.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cp_assembler.h"
#include "gpu_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int vertices = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  vesk::test::GpuRig rig;
  vesk::test::CpAssembler p;
  p.polytype(1, 255).material_colour(0, 0x00804020).texhead_format(2, 2, 0);
  for (int i = 0; i < vertices; ++i) {
    const float x = float(i / 2), y = float(i % 2);
    p.push_all(x, y, 1.0f, int16_t(i), int16_t(i * 3), 0, 0, 1, i >= 2 ? vesk::test::vtx::kTriangle : 0);
  }
  p.kill();

  // Warm-up round: the list's stores grow to their size once.
  double cp_seconds = 0;
  uint64_t instructions = 0;
  for (int round = 0; round <= rounds; ++round) {
    rig->rotate_lists();
    rig->rotate_lists();
    rig->rotate_lists();
    rig.start(p);
    const Clock::time_point t = Clock::now();
    const vesk::HikaruGpu::CpRun run = rig.run(0xFFFFFFFF);
    if (round > 0) {
      cp_seconds += seconds_since(t);
      instructions += run.executed;
    }
  }
  const vesk::DisplayList& list = rig.list();
  if (list.vertex_count != uint32_t(vertices) || list.index_count != 3u * uint32_t(vertices - 2)) {
    std::fprintf(stderr, "ERROR: the list holds %u vertices and %u indices\n", list.vertex_count,
                 list.index_count);
    return 1;
  }

  // The reference over the same words in command RAM.
  std::vector<vesk::GpuVertex> out_vertices;
  std::vector<uint32_t> out_indices;
  double reference_seconds = 0;
  const uint8_t* words = rig.command_ram.data() + 16;  // past the three state instructions (4 + 8 + 4 bytes)
  for (int round = 0; round <= rounds; ++round) {
    out_vertices.clear();
    out_indices.clear();
    const Clock::time_point t = Clock::now();
    for (int i = 0; i < vertices; ++i) {
      uint32_t w[8];
      std::memcpy(w, words + 32 * size_t(i), 32);
      vesk::GpuVertex v{};
      std::memcpy(v.position, &w[1], 12);
      std::memcpy(v.normal, &w[5], 12);
      v.texcoord[0] = float(int16_t(w[4])) / 1024.0f;
      v.texcoord[1] = float(int16_t(w[4] >> 16)) / 1024.0f;
      out_vertices.push_back(v);
      if (i >= 2) out_indices.insert(out_indices.end(), {uint32_t(i - 2), uint32_t(i - 1), uint32_t(i)});
    }
    if (round > 0) reference_seconds += seconds_since(t);
  }
  if (out_vertices.size() != size_t(vertices)) return 1;

  const double per_vertex_ns = cp_seconds / rounds / vertices * 1e9;
  const double reference_ns = reference_seconds / rounds / vertices * 1e9;
  std::printf("command processor: %.1f M instructions/s, %.1f ns a strip vertex\n",
              instructions / cp_seconds / 1e6, per_vertex_ns);
  std::printf("reference (read the words, append a vertex and its indices): %.1f ns a vertex\n",
              reference_ns);
  std::printf("ratio: %.2f x the reference\n", per_vertex_ns / reference_ns);
  return 0;
}
