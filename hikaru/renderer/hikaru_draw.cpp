/*
 * Decodes the texture slot, format, sampler, combiner and blending words into the values the
 * drawings use: where a texture and its mip levels sit in the two texture-RAM banks, the host
 * texel format and sampler settings it needs, and which lists and layers the combiner keeps or
 * blends. It also expands 4-bit texels and layer words into 16-bit texels and sizes the fragment
 * capacity. Each function reads only its arguments and the memory it is handed, and sampler_words
 * decodes exactly the key that sampler_key packs.
 */
#include "hikaru/renderer/hikaru_draw.h"

#include <algorithm>

#include "common/byte_order.h"

namespace vesk {

// Bits 31-24 are the row slot, bits 23-16 the column slot and bit 12 the bank. A valid slot needs
// a row slot of at least 0xC0 and a column slot of at least 0x80, giving 64 rows of 128 columns.
// Example: 0xC1821000 gives bank 1, row 1, column 2 and index 130.
TextureSlot texture_slot(uint32_t slot_word) {
  TextureSlot slot;
  uint32_t row_slot = slot_word >> 24;
  uint32_t column_slot = (slot_word >> 16) & 0xFF;
  // Bit 23 is the column slot's top bit: a valid slot always has it.
  slot.valid = (slot_word & 0x800000) != 0 && row_slot >= 0xC0;
  if (!slot.valid) return slot;
  slot.bank = (slot_word >> 12) & 1;
  slot.row = row_slot - 0xC0;
  slot.column = column_slot - 0x80;
  slot.index = slot.row * 128 + slot.column;
  return slot;
}

TextureRects texture_rects(uint32_t format_word, const TextureSlot& slot, bool single_level) {
  uint32_t width_exponent = (format_word >> 16) & 7;
  uint32_t height_exponent = (format_word >> 19) & 7;
  TextureRects rects;
  // The width and height exponents are bits 16-18 and 19-21. A full chain has the smaller exponent
  // plus five levels, so exponents 3 and 2 give 7 levels.
  rects.count = single_level ? 1 : std::min(width_exponent, height_exponent) + 5;
  // Slot cells are 16 texels square, so the first level starts at column*16, row*16.
  TexelRect level{slot.bank, slot.column * 16, slot.row * 16, texture_width(format_word),
                  texture_height(format_word)};
  for (uint32_t k = 0; k < rects.count; ++k) {
    rects.levels[k] = level;
    // Each next level lies in the other bank, halfway from the previous level to the bank's far
    // edge: from x = 0 the levels start at kBankWidth/2, then 3*kBankWidth/4, and so on. Sizes
    // halve but never drop below 1.
    level.bank ^= 1;
    level.x += (kBankWidth - level.x) / 2;
    level.y += (kBankHeight - level.y) / 2;
    level.width = std::max(level.width / 2, 1u);
    level.height = std::max(level.height / 2, 1u);
  }
  return rects;
}

// Texel formats 1 and 2 share a host format; 3 and any value above 4 have none and give -1.
int host_texel_format(uint32_t texel_format) {
  switch (texel_format) {
    case 0:
      return 0;
    case 1:
    case 2:
      return 1;
    case 4:
      return 2;
    default:
      return -1;
  }
}

// Each little-endian 16-bit word holds four 4-bit texels, which become a 2x2 block: the high two
// nibbles go on the top row and the low two on the row below, so the output is twice as wide and
// twice as tall. Multiplying a nibble by 0x1111 copies it into all four nibbles, so 0x3 becomes
// 0x3333 and 0xF becomes 0xFFFF.
std::vector<uint16_t> expand_i4(const uint8_t* bank, const TexelRect& level) {
  uint32_t out_width = level.width * 2;
  std::vector<uint16_t> out(size_t{out_width} * level.height * 2);
  for (uint32_t y = 0; y < level.height; ++y) {
    const uint8_t* row = bank + (size_t{level.y + y} * kBankWidth + level.x) * 2;
    uint16_t* top = out.data() + size_t{y} * 2 * out_width;
    uint16_t* bottom = top + out_width;
    for (uint32_t x = 0; x < level.width; ++x) {
      uint16_t word = load_le16(row + x * 2);
      top[2 * x] = static_cast<uint16_t>((word >> 12) * 0x1111);
      top[2 * x + 1] = static_cast<uint16_t>(((word >> 8) & 0xF) * 0x1111);
      bottom[2 * x] = static_cast<uint16_t>(((word >> 4) & 0xF) * 0x1111);
      bottom[2 * x + 1] = static_cast<uint16_t>((word & 0xF) * 0x1111);
    }
  }
  return out;
}

// Key bits 0-3 are format bits 24, 22, 25 and 23, key bits 4-5 are bias-word bits 16-17, and key
// bits 6-13 are bias-word bits 20-27.
uint32_t sampler_key(uint32_t bias_word, uint32_t format_word) {
  return ((format_word >> 24) & 1) | (((format_word >> 22) & 1) << 1) | (((format_word >> 25) & 1) << 2) |
         (((format_word >> 23) & 1) << 3) | (((bias_word >> 16) & 3) << 4) |
         (((bias_word >> 20) & 0xFF) << 6);
}

SamplerWords sampler_words(uint32_t key) {
  SamplerWords words;
  // Key bit 0 (or bit 2 for v) forces wrap mode 2, whatever bit 1 (or bit 3) says.
  words.wrap_u = (key & 1) ? 2 : static_cast<uint8_t>((key >> 1) & 1);
  words.wrap_v = (key & 4) ? 2 : static_cast<uint8_t>((key >> 3) & 1);
  uint32_t mode = (key >> 4) & 3;
  // Filter mode 0 gives 0, mode 2 gives 1, and modes 1 and 3 give 2.
  words.filter = mode == 0 ? 0 : mode == 2 ? 1 : 2;
  // The 8-bit field is signed and counts eighths, offset by -0.5: 0x10 gives 1.5 and 0xF8 gives
  // -1.5.
  words.lod_bias = static_cast<float>(static_cast<int8_t>((key >> 6) & 0xFF)) * 0.125f - 0.5f;
  return words;
}

uint32_t texture_mode(uint32_t format_word) {
  // The table is indexed by the format word's top three bits: 1, 2, 4 and 5 give modes 1 to 4, and
  // the rest give 0.
  static constexpr uint32_t kModes[8] = {0, 1, 2, 0, 3, 4, 0, 0};
  return kModes[format_word >> 29];
}

ListKeep list_keep(uint32_t combiner_word, uint32_t blending_word) {
  ListKeep result;
  // A combiner field whose bit 1 is clear names a list. Keep comes from the front field when it is
  // a list, else from the back field, and otherwise stays at its default.
  bool front_is_list = (combiner_word & (1u << 17)) == 0;
  bool back_is_list = (combiner_word & (1u << 25)) == 0;
  if (front_is_list) {
    result.keep = (combiner_word >> 16) & 3;
  } else if (back_is_list) {
    result.keep = (combiner_word >> 24) & 3;
  }
  result.rate = (blending_word >> 16) & 0xFF;
  // A blend source is set only when the blending word's bit 24 is on, the rate is nonzero and both
  // fields are lists.
  if ((blending_word & (1u << 24)) && result.rate != 0 && front_is_list && back_is_list) {
    result.blend_from = static_cast<int32_t>((combiner_word >> 24) & 3);
  }
  return result;
}

namespace {

// Fields 0 and 1 give source 0, field 2 gives source 1 and field 3 gives source 2, matching
// combiner_names_layer's field value of layer + 2.
uint8_t source(uint32_t field) {
  if ((field & 2) == 0) return 0;
  return field == 2 ? 1 : 2;
}

}  // namespace

uint8_t compose_front(uint32_t combiner_word) { return source((combiner_word >> 16) & 3); }
uint8_t compose_back(uint32_t combiner_word) { return source((combiner_word >> 24) & 3); }

bool combiner_names_layer(uint32_t combiner_word, unsigned layer) {
  uint32_t named = layer + 2;
  return ((combiner_word >> 16) & 3) == named || ((combiner_word >> 24) & 3) == named;
}

// Each 32-bit word holds two texels, with the high half on the left. Source rows are kLayerWidth
// words apart, and the first kLayerWidth/2 words of each row fill that row's kLayerWidth texels.
void layer16_from_words(std::span<const uint32_t> words, std::span<uint16_t> texels) {
  for (uint32_t y = 0; y < kLayerHeight; ++y) {
    const uint32_t* in = words.data() + size_t{y} * kLayerWidth;
    uint16_t* out = texels.data() + size_t{y} * kLayerWidth;
    for (uint32_t x = 0; x < kLayerWidth / 2; ++x) {
      out[2 * x] = static_cast<uint16_t>(in[x] >> 16);
      out[2 * x + 1] = static_cast<uint16_t>(in[x]);
    }
  }
}

uint32_t grown_fragment_capacity(uint32_t card, uint32_t now, uint32_t needed) {
  // Once doubling would pass card, the capacity jumps straight to card. Otherwise it is the larger
  // of double and needed, capped at card, computed in 64 bits so that doubling cannot wrap. With
  // card 1000: now 300 and needed 700 give 700, while now 600 gives 1000.
  if (card / 2 < now) return card;
  uint64_t doubled = uint64_t{now} * 2;
  uint64_t wanted = std::max<uint64_t>(doubled, needed);
  return static_cast<uint32_t>(std::min<uint64_t>(wanted, card));
}

uint32_t initial_fragment_capacity(uint32_t scale) {
  // The result is never below 1,228,800: scales 0 to 2 give that floor, and scale 3 gives
  // 2,764,800.
  return std::max<uint32_t>(scale * scale * 307'200, 1'228'800);
}

}  // namespace vesk
