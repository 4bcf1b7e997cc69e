#pragma once

// The plain records that the Drawing operations take and give. None of them
// refers to a drawing's internals: handles are numbers the drawing made.

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace vesk {

// A texture made by make_texture; 0 means no texture. OpenGL: the texture
// name; Vulkan: the index of the drawing's texture record.
using HostTexture = uint32_t;
// A sampler made by make_sampler. OpenGL: the sampler name; Vulkan: its record.
using HostSampler = uint32_t;

// The texel layouts of make_texture, all 16-bit little-endian.
enum class TexelFormat : uint8_t {
  argb1555 = 0,   // red bits 0-4, green 5-9, blue 10-14, alpha bit 15
  argb4444 = 1,   // red bits 0-3, green 4-7, blue 8-11, alpha 12-15
  lum_alpha = 2,  // luminance in the low byte, alpha in the high byte
};

// One mip level, read in place from the caller's memory (the GPU's texture
// RAM): the level's rows start skip_rows rows and skip_texels texels into a
// memory of row_length texels a row whose first texel is `texels`.
struct TextureLevel {
  const void* texels = nullptr;
  uint32_t row_length = 0;
  uint32_t skip_texels = 0;
  uint32_t skip_rows = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct SamplerSetup {
  uint8_t wrap_u = 0;  // 2 mirrored repeat, 1 repeat, any other clamp to edge
  uint8_t wrap_v = 0;
  // 0 nearest, 1 linear, 2 linear magnification with linear filtering
  // between linear mip levels.
  uint8_t filter = 0;
  float lod_bias = 0;
};

// The texels of a 640 x 480 2D layer, 640 a row.
enum class LayerTexels : uint8_t {
  argb1555 = 0,     // as TexelFormat::argb1555; 614,400 bytes
  argb2101010 = 1,  // red bits 0-9, green 10-19, blue 20-29, alpha 30-31; 1,228,800 bytes
};

// How compose makes the final picture; each value reaches the compose
// shader's uniform of the same name with "u_" in front.
struct Compose {
  uint8_t front = 0;  // source of the front picture: 0 the list picture, 1 layer 1, 2 layer 2
  uint8_t back = 0;   // coded as front
  float factor = 0;
  uint8_t layer1 = 0;  // the layer is shown
  uint8_t layer2 = 0;
  float mult_f = 0;
  float mult_b = 0;
  float mult_1 = 0;
  float mult_2 = 0;
  uint8_t keyed_1 = 0;
  uint8_t keyed_2 = 0;
  uint8_t keyed_3d = 0;
  uint8_t above_1 = 0;
  uint8_t above_2 = 0;
  uint8_t invert_f = 0;
  uint8_t invert_b = 0;
  float clear[4] = {0, 0, 0, 0};
};

// The composed picture for the frontend's hand-over (scale·640 × scale·480).
// OpenGL: the name of the final framebuffer; Vulkan: image id 1.
struct FinalPicture {
  uint32_t id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Where present puts the final picture, y counted from the window's top.
struct WindowRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct LoadingBar {
  int32_t x = 0;
  int32_t y = 0;  // from the window's top
  int32_t width = 0;
  int32_t height = 0;
  float grey = 0;  // 0 black to 1 white
};

// The part of a loading bar inside a window of that size (y from the top),
// or an empty rectangle. A negative corner lies past the window, as the
// unsigned value it stands for would; a negative width or height covers
// nothing. Both drawings cut their bars with it.
inline WindowRect loading_bar_area(const LoadingBar& bar, uint32_t window_width, uint32_t window_height) {
  const int64_t w = window_width, h = window_height;
  const int64_t x0 = bar.x < 0 ? w : std::min<int64_t>(bar.x, w);
  const int64_t y0 = bar.y < 0 ? h : std::min<int64_t>(bar.y, h);
  const int64_t x1 = std::min<int64_t>(int64_t{bar.x} + bar.width, w);
  const int64_t y1 = std::min<int64_t>(int64_t{bar.y} + bar.height, h);
  if (x1 <= x0 || y1 <= y0) return {};
  return {int32_t(x0), int32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)};
}

// What begin_scene takes beside the list.
struct SceneTrace {
  std::FILE* trace_stream = nullptr;  // set: "\tHR: " lines of what is uploaded
  uint8_t no_ambient = 0;             // the viewports' ambient colour taken as zero
  uint8_t no_diffuse = 0;             // the lights' colours taken as zero
};

}  // namespace vesk
