// The scene builder's speed, run by hand:
//
//   pmx_scene_bench [rounds]
//
// 1. A scene of 1,000 tiles naming 20,000 triangles (strips of six, each
//    strip in two tiles, a fifth of them translucent and ordered on the
//    processor) with 50 textures of 64 x 64, built warm (every image cached,
//    the page stamps unchanged) and cold (every image decoded again). The
//    reference, measured in the same run, is one read of every word the
//    scene's strips and textures hold.
// 2. The translucent order of 1,000, 4,000 and 8,192 triangles that overlap
//    heavily, against the stable sort by depth alone (its first step).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "pmx_scene_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using vesk::PmxTriangle;
using vesk::test::SceneRig;
using vesk::test::StripRef;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The 3,334 strips of six triangles each name 20,004 triangles, just past the 20,000 that main
// checks for.
constexpr uint32_t tiles = 1000, strips_count = 3334, textures = 50;
// Each texture is 64 x 64 texels of two bytes, 8,192 bytes, laid back to back from texture_base,
// so the 50 take 409,600 bytes.
constexpr uint32_t texture_base = 0x300000, texture_bytes = 64 * 64 * 2;

// Fills every texture with random bytes, writes each strip once, then gives every tile its own
// opaque and translucent lists built from the per-tile entries gathered here.
void write_scene(SceneRig& rig, std::mt19937& random) {
  std::uniform_real_distribution<float> x(0, 600), y(0, 440), w(0.1f, 2.0f);
  std::vector<std::vector<uint32_t>> opaque(tiles), translucent(tiles);
  for (uint32_t t = 0; t < textures; ++t) {
    for (uint32_t i = 0; i < texture_bytes; ++i)
      rig.vram[texture_base + t * texture_bytes + i] = uint8_t(random());
  }
  for (uint32_t s = 0; s < strips_count; ++s) {
    const float x0 = x(random), y0 = y(random), depth = w(random);
    // Strip s uses texture s % 50, so each texture is named by about 67 strips; the texture word
    // holds the address over 32.
    const uint32_t texture = (texture_base + (s % textures) * texture_bytes) / 32;
    const uint32_t shading = 3u << 3 | 3;  // 64 x 64
    std::vector<vesk::test::Corner> corners;
    const StripRef ref = rig.strip(vesk::test::poly_textured | vesk::test::poly_gouraud, shading, texture,
                                   {{x0, y0, depth, 0, 0},
                                    {x0 + 8, y0, depth, 1, 0},
                                    {x0, y0 + 8, depth, 0, 1},
                                    {x0 + 8, y0 + 8, depth, 1, 1},
                                    {x0 + 16, y0, depth, 0, 0},
                                    {x0 + 16, y0 + 8, depth, 1, 0},
                                    {x0 + 24, y0, depth, 0, 1},
                                    {x0 + 24, y0 + 8, depth, 1, 1}});
    // Every fifth strip (s = 0, 5, 10, ...) goes to the translucent lists, a fifth of them.
    auto& lists = s % 5 == 0 ? translucent : opaque;
    lists[s % tiles].push_back(SceneRig::entry(ref, 0x3F));
    // The second tile wraps at 1,000: strip 999 lands in tiles 999 and 0.
    lists[(s + 1) % tiles].push_back(SceneRig::entry(ref, 0x3F));
  }
  for (uint32_t t = 0; t < tiles; ++t) {
    // Only the last tile carries bit 31; t << 2 stays below 0x7FFC for every t under 1,000, so the
    // mask keeps it whole.
    const uint32_t control = (t + 1 == tiles ? 0x80000000u : 0) | (t << 2 & 0x7FFC);
    rig.tile(control, opaque[t].empty() ? SceneRig::empty : rig.list(opaque[t]),
             translucent[t].empty() ? SceneRig::empty : rig.list(translucent[t]));
  }
}

// The reference: every word the strips and textures hold, read once.
uint64_t read_words(const SceneRig& rig) {
  uint64_t sum = 0;
  const uint32_t* p = reinterpret_cast<const uint32_t*>(rig.vram.data() + SceneRig::param_base);
  // next_strip is taken as a count of 32-bit words from param_base, so only the words the strips
  // hold are summed.
  const uint32_t n = rig.next_strip;
  for (uint32_t i = 0; i < n; ++i) sum += p[i];
  const uint32_t* t = reinterpret_cast<const uint32_t*>(rig.vram.data() + texture_base);
  for (uint32_t i = 0; i < textures * texture_bytes / 4; ++i) sum += t[i];
  return sum;
}

// Corners fall in a 200-unit square with sides up to 120, so most triangles overlap many others.
std::vector<PmxTriangle> overlapping(uint32_t n, std::mt19937& random) {
  std::uniform_real_distribution<float> at(200, 400), size(20, 120), w(0.1f, 4.0f);
  std::vector<PmxTriangle> out(n);
  for (PmxTriangle& t : out) {
    // Resetting to a default triangle leaves every field the loop does not set at zero.
    t = PmxTriangle{};
    const float x = at(random), y = at(random) - 100, s = size(random);
    t.corner[0] = {x, y, w(random), 0, 0, 0, 0};
    t.corner[1] = {x + s, y + s / 3, w(random), 0, 0, 0, 0};
    t.corner[2] = {x + s / 4, y + s, w(random), 0, 0, 0, 0};
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 20 rounds; a non-numeric or non-positive argument gives 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  // A fixed seed makes every run build the same scene and triangles.
  std::mt19937 random(20261215);
  SceneRig rig;
  write_scene(rig, random);
  // With every page unchanged and one constant stamp, a render with a cached image reuses it
  // without hashing.
  rig.builder.unchanged_since = [](uint32_t, uint32_t, uint64_t) { return true; };
  rig.builder.stamp = [](uint32_t, uint32_t) { return uint64_t(1); };

  // This untimed render decodes all 50 images, so the first timed warm render finds them cached.
  rig.render();  // the first scene fills the cache
  const size_t triangles = rig.builder.triangles.size(), draws = rig.builder.scene.draws.size();
  double warm = 0, cold = 0, reference = 0;
  // Summing results into sink and returning on it keeps the timed work from being optimized away.
  uint64_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    Clock::time_point t = Clock::now();
    sink += read_words(rig);
    reference += seconds_since(t);

    t = Clock::now();
    rig.render();
    warm += seconds_since(t);

    // Emptying the builder's cache forces the next render to decode every image; the scene lists
    // are cleared because they collect until the scene is taken.
    rig.builder.images.clear();
    rig.builder.scene.images.clear();
    rig.builder.scene.dropped_images.clear();
    t = Clock::now();
    rig.render();
    cold += seconds_since(t);
  }
  // After the last cold render scene.images holds exactly the images that render made, so anything
  // but 50 means images were lost or shared wrongly.
  if (rig.builder.scene.images.size() != textures || triangles < 20000) {
    std::fprintf(stderr, "ERROR: %zu triangles, %zu images\n", triangles, rig.builder.scene.images.size());
    return 1;
  }
  std::printf("scene: %zu triangles, %zu draws, %u textures, %u tiles\n", triangles, draws, textures, tiles);
  std::printf("  warm %.3f ms, cold %.3f ms, reference %.3f ms: warm %.1fx, cold %.1fx the reference\n",
              warm * 1e3 / rounds, cold * 1e3 / rounds, reference * 1e3 / rounds, warm / reference,
              cold / reference);

  for (uint32_t n : {1000u, 4000u, 8192u}) {
    const std::vector<PmxTriangle> input = overlapping(n, random);
    // The 8,192-triangle case runs once, the smaller ones three times.
    const int sort_rounds = n > 4000 ? 1 : 3;
    double ordered = 0, stable = 0;
    for (int r = 0; r < sort_rounds; ++r) {
      // A fresh copy each round, so the stable sort never starts from already sorted input.
      std::vector<PmxTriangle> copy = input;
      Clock::time_point t = Clock::now();
      std::stable_sort(copy.begin(), copy.end(), [](const PmxTriangle& a, const PmxTriangle& b) {
        return a.corner[0].inv_w + a.corner[1].inv_w + a.corner[2].inv_w <
               b.corner[0].inv_w + b.corner[1].inv_w + b.corner[2].inv_w;
      });
      stable += seconds_since(t);
      sink += copy[0].polygon;
      // Restores the same unsorted triangles before each timed sort_pass.
      rig.builder.triangles = input;
      t = Clock::now();
      rig.builder.sort_pass(0);
      ordered += seconds_since(t);
    }
    std::printf("sort_pass %u triangles: %.2f ms, stable sort alone %.3f ms: %.0fx\n", n,
                ordered * 1e3 / sort_rounds, stable * 1e3 / sort_rounds, ordered / stable);
  }
  return sink == 42 ? 2 : 0;
}
