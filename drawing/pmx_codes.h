#pragma once

// What both drawings make of a Neon 250 draw alike: the flags word the
// fragment stage reads, the sampler key, whether an image's levels fit its
// size, which images are sent, and the sizes of the fragment lists.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "drawing/pmx_scene.h"

namespace vesk {

// Bit 0 textured, 1 use alpha, 2 ignore texture alpha, 3 add the offset
// colour, 4-5 shading, 6-7 fog.
inline uint32_t pmx_draw_flags(const PmxDraw& d) {
  return (d.image != 0 ? 1u : 0u) | (d.use_alpha & 1u) << 1 | (d.ignore_texture_alpha & 1u) << 2 |
         (d.offset & 1u) << 3 | (d.shading & 3u) << 4 | (d.fog & 3u) << 6;
}

// The sampler key of a draw: anisotropy << 6 | wrap u | wrap v << 2 |
// filter << 4 | mipmapped << 5.
inline uint32_t pmx_sampler_key(const PmxDraw& d, unsigned anisotropy) {
  return anisotropy << 6 | (d.wrap_u & 3u) | (d.wrap_v & 3u) << 2 | (d.filter & 1u) << 4 |
         (d.mipmapped & 1u) << 5;
}

// Whether the image's sizes are ones every card takes (at most 16384, no
// more levels than down to 1 x 1) and its levels hold the texels they ask for.
inline bool pmx_image_is_whole(const PmxImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) return false;
  size_t most_levels = 1;
  while ((std::max(image.width, image.height) >> most_levels) != 0) ++most_levels;
  if (image.levels.empty() || image.levels.size() > most_levels) return false;
  for (size_t i = 0; i < image.levels.size(); ++i) {
    const size_t w = std::max<size_t>(image.width >> i, 1), h = std::max<size_t>(image.height >> i, 1);
    if (image.levels[i].size() < w * h * 4) return false;
  }
  return true;
}

// Whether a drawing makes a texture of a scene's image: not when the same
// scene drops its key (no draw can name it), and not when its levels do not
// fit its size (told once, as an error).
bool pmx_image_to_send(const PmxScene& scene, const PmxImage& image);

// The fragments reserved for the first listed scene of a picture of w x h.
constexpr int64_t pmx_first_node_capacity(int64_t width, int64_t height) {
  return width * height > 2457600 ? width * height : 2457600;
}

// Lists need every triangle's rank to fit the 26 bits a fragment gives it.
constexpr size_t kPmxMostListedVertices = 3 * (size_t(1) << 26) - 1;

}  // namespace vesk
