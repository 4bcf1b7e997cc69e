#pragma once

// How the Hikaru GPU's words turn into drawing values: where a texture's mip
// levels lie in texture RAM, how 4-bit intensity texels are widened, which
// sampler a texhead asks for, which list picture is kept and blended, how a
// 16-bit layer is read from framebuffer words, and how the fragment storage
// grows. Plain functions of the words, shared by the Renderer and its tests.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk {

// A texture bank is 2048 x 1024 16-bit texels (4 MB).
inline constexpr uint32_t kBankWidth = 2048;
inline constexpr uint32_t kBankHeight = 1024;
inline constexpr uint32_t kBankBytes = kBankWidth * kBankHeight * 2;

// A texture's largest side is 16 << 7 texels, which takes 7 + 5 levels.
inline constexpr uint32_t kMaxTextureLevels = 12;

// One mip level's rectangle in texture RAM, in texels of its bank.
struct TexelRect {
  uint32_t bank = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const TexelRect&) const = default;
};

struct TextureRects {
  uint32_t count = 0;
  std::array<TexelRect, kMaxTextureLevels> levels{};
};

// The texhead's slot word: bit 23 marks a valid slot, bits 24-31 the row slot
// (0xC0-0xFF), bits 16-23 the column slot (0x80-0xFF), bit 12 the bank.
struct TextureSlot {
  bool valid = false;
  uint32_t bank = 0;
  uint32_t row = 0;     // 0-63, 16 texels each
  uint32_t column = 0;  // 0-127, 16 texels each
  uint32_t index = 0;   // row x 128 + column
};
TextureSlot texture_slot(uint32_t slot_word);

// The texhead's format word (2C1): width 16 << bits 16-18, height 16 << bits
// 19-21, texel format bits 26-28, texture mode bits 29-31.
inline uint32_t texture_width(uint32_t format_word) { return 16u << ((format_word >> 16) & 7); }
inline uint32_t texture_height(uint32_t format_word) { return 16u << ((format_word >> 19) & 7); }
inline uint32_t texture_texel_format(uint32_t format_word) { return (format_word >> 26) & 7; }

// The levels of a texture at a valid slot: level 0 at the slot in its bank;
// each further level in the other bank, halfway from the level before to the
// bank's far corner, half as large (at least 1 texel), as IDMA places them.
// The level count is the smaller exponent + 5, or 1 when single_level.
TextureRects texture_rects(uint32_t format_word, const TextureSlot& slot, bool single_level);

// The drawing's texel format (0 1-5-5-5, 1 4-4-4-4, 2 8-bit luminance and
// alpha) for a texhead's texel format, or -1 for the formats that make no
// texture (3, 5, 6, 7). 4-bit intensity (2) is drawn as 4-4-4-4 once widened.
int host_texel_format(uint32_t texel_format);

// Widens one level of 4-bit intensity texels: each 16-bit word of the
// width x height rectangle (read as nibbles a, b, c, d from the highest down)
// becomes the 2 x 2 block a b / c d of 4-4-4-4 texels v x 0x1111. The result
// has 2 width x 2 height texels, rows packed.
std::vector<uint16_t> expand_i4(const uint8_t* bank, const TexelRect& level);

// The 14-bit key of a texhead's sampler: bit 0 = 2C1 bit 24, bit 1 = 2C1 bit
// 22, bit 2 = 2C1 bit 25, bit 3 = 2C1 bit 23, bits 4-5 = 0C1 bits 16-17,
// bits 6-13 = 0C1 bits 20-27. Equal keys share one host sampler.
uint32_t sampler_key(uint32_t bias_word, uint32_t format_word);

// The sampler a key asks for, in the drawing's terms: wrap 2 mirrored (the
// mirror bit), else 1 repeat or 0 clamp; filter 0 nearest (bias mode 0),
// 1 linear (mode 2), else 2 linear with mip blending; the signed bias byte in
// eighths of a level, less half a level.
struct SamplerWords {
  uint8_t wrap_u = 0;
  uint8_t wrap_v = 0;
  uint8_t filter = 0;
  float lod_bias = 0.0f;
};
SamplerWords sampler_words(uint32_t key);

// The texture mode of the mesh programs from the texhead's mode (2C1 bits
// 29-31).
uint32_t texture_mode(uint32_t format_word);

// What a list does with its picture, from the frame's combiner word (781) and
// blending word (181): the kept picture that takes it, the kept picture it is
// blended with (-1 for none) and the rate.
struct ListKeep {
  uint32_t keep = 0;
  int32_t blend_from = -1;
  uint32_t rate = 0;
};
ListKeep list_keep(uint32_t combiner_word, uint32_t blending_word);

// A picture source named by the combiner word: 0 the list picture, 1 layer 1,
// 2 layer 2. `front` from bits 16-17, `back` from bits 24-25.
uint8_t compose_front(uint32_t combiner_word);
uint8_t compose_back(uint32_t combiner_word);
// Whether the combiner word names layer k (0 layer 1, 1 layer 2) as a source.
bool combiner_names_layer(uint32_t combiner_word, unsigned layer);

// A 2D layer is 640 x 480; framebuffer RAM rows are 4096 bytes apart and a
// layer row of 32-bit texels takes 2560 of them.
inline constexpr uint32_t kLayerWidth = 640;
inline constexpr uint32_t kLayerHeight = 480;
inline constexpr uint32_t kFramebufferStride = 4096;
inline constexpr uint32_t kLayerRowBytes = kLayerWidth * 4;
// The end of a layer's last row, from its first byte.
inline constexpr uint64_t kLayerSpan = uint64_t{kFramebufferStride} * (kLayerHeight - 1) + kLayerRowBytes;

// A 16-bit layer: the first 320 words of each row of 32-bit framebuffer
// words give 640 texels, each word its high half first and its low half
// second. `words` holds 640 x 480 words, `texels` takes 640 x 480.
void layer16_from_words(std::span<const uint32_t> words, std::span<uint16_t> texels);

// The fragment storage after a list needed `needed` fragments: straight to
// the card's capacity once half of it is passed, else at least double,
// never above the card's. The storage grew when the result is above `now`.
uint32_t grown_fragment_capacity(uint32_t card, uint32_t now, uint32_t needed);

// The fragment storage a picture scale starts with: one fragment a pixel of
// the scaled 640 x 480 picture (307,200 x scale x scale), at least four a
// pixel at scale 1 (1,228,800).
uint32_t initial_fragment_capacity(uint32_t scale);

}  // namespace vesk
