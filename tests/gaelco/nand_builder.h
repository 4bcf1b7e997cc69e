#pragma once

// A small synthetic NAND file system as the game keeps it: the block map in
// logical block 0, two directory copies, and the files "BK1" and "BK2" with
// 644-byte settings records, each structure with its sums made right.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gaelco/gaelco_flash.h"

namespace vesk::test {

struct NandBuilder {
  using Block = NandFlash::Block;
  NandFlash nand{std::array<std::vector<uint8_t>, 4>{}};

  void put_u32(const Block& b, uint32_t at, uint32_t v) {
    for (uint32_t i = 0; i < 4; ++i) nand.write_u8(b, at + i, uint8_t(v >> (8 * i)));
  }
  void put_u16(const Block& b, uint32_t at, uint16_t v) { nand.write_u16(b, at, v); }

  // A block map copy at (page, copy) naming directories a and b.
  void block_map(uint32_t page, uint32_t copy, const Block& a, const Block& b, bool valid = true,
                 uint16_t version = 0x0100) {
    const Block zero{0, 0, 0, 0};
    const uint32_t start = 2112 * page + 1024 * copy;
    for (uint32_t k = 0; k < 4; ++k) {
      put_u16(zero, start + 2 * k, a[k]);
      put_u16(zero, start + 8 + 2 * k, b[k]);
    }
    put_u16(zero, start + 16, version);
    uint32_t sum = 0;
    for (uint32_t w = 0; w < 136; ++w) sum += nand.read_u32(zero, start + 4 * w);
    put_u32(zero, 2112 * page + 2048 + 8 * copy, 1);  // marker
    put_u32(zero, 2112 * page + 2048 + 8 * copy + 4, valid ? sum : sum + 1);
  }

  // A directory with its sequence number and the two files.
  void directory(const Block& d, int32_t sequence, const Block& bk1, const Block& bk2,
                 uint32_t tag = 0x10648) {
    auto entry = [&](uint32_t e, const char* name, const Block& f) {
      for (uint32_t k = 0; k < 4; ++k) put_u16(d, e * 32 + 2 * k, f[k]);
      put_u32(d, e * 32 + 8, tag);
      for (uint32_t i = 0; i <= std::char_traits<char>::length(name); ++i)
        nand.write_u8(d, e * 32 + 12 + i, uint8_t(name[i]));
    };
    entry(3, "BK1", bk1);
    entry(5, "BK2", bk2);
    put_u32(d, 0x804, uint32_t(sequence));
    seal_directory(d);
  }
  void seal_directory(const Block& d, bool valid = true) {
    uint32_t sum = 0;
    for (uint32_t at = 0; at <= 2044; at += 4) sum += nand.read_u32(d, at);
    for (uint32_t at = 2112; at <= 10300; at += 4) sum += nand.read_u32(d, at);
    put_u32(d, 2048, valid ? sum : sum + 1);
  }

  // A settings record at (page, copy) of a file, every byte `fill` but the
  // first, which tells the records apart.
  void record(const Block& f, uint32_t page, uint32_t copy, uint8_t fill, bool valid = true) {
    const uint32_t at = 2112 * page + 1024 * copy;
    for (uint32_t i = 0; i < 644; ++i) nand.write_u8(f, at + i, i == 0 ? uint8_t(page * 2 + copy) : fill);
    uint16_t sum = 0;
    for (uint32_t w = 0; w < 322; ++w) sum = uint16_t(sum + nand.read_u16(f, at + 2 * w));
    put_u16(f, at + 644, valid ? sum : uint16_t(sum + 1));
    put_u16(f, at + 646, uint16_t(~sum));
  }
  uint8_t record_byte(const Block& f, uint32_t page, uint32_t copy, uint32_t offset) const {
    return nand.read_u8(f, 2112 * page + 1024 * copy + offset);
  }
  bool record_sums_hold(const Block& f, uint32_t page, uint32_t copy) const {
    const uint32_t at = 2112 * page + 1024 * copy;
    uint16_t sum = 0;
    for (uint32_t w = 0; w < 322; ++w) sum = uint16_t(sum + nand.read_u16(f, at + 2 * w));
    return nand.read_u16(f, at + 644) == sum && nand.read_u16(f, at + 646) == uint16_t(~sum);
  }
};

}  // namespace vesk::test
