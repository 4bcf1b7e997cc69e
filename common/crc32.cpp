#include "common/crc32.h"

#include <array>

#include "common/byte_order.h"

namespace vesk {

namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// Table 0 is the classic byte table; table k advances a byte through k more
// zero bytes, so eight bytes can be folded in one step (slicing by 8). Built
// by the compiler: the tables are constant data, no start-up work.
constexpr CrcTables make_tables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr CrcTables kTables = make_tables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][255] == 0x2D02EF8Du);

}  // namespace

uint32_t crc32(uint32_t previous, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  const auto& T = kTables;
  uint32_t c = ~previous;
  while (length >= 8) {
    uint32_t a = c ^ load_le32(p);
    uint32_t b = load_le32(p + 4);
    // Byte j of the eight meets table 7 - j.
    c = T[7][a & 0xFF] ^ T[6][(a >> 8) & 0xFF] ^ T[5][(a >> 16) & 0xFF] ^ T[4][a >> 24] ^
        T[3][b & 0xFF] ^ T[2][(b >> 8) & 0xFF] ^ T[1][(b >> 16) & 0xFF] ^ T[0][b >> 24];
    p += 8;
    length -= 8;
  }
  while (length--) c = (c >> 8) ^ T[0][(c ^ *p++) & 0xFF];
  return ~c;
}

}  // namespace vesk
