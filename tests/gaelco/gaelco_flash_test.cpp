// The flash memories as the master sees them: the four NAND chips on their
// ports, the NOR flash's command cycles and the shared 1 KB RAM, and the
// patch of the game's NAND settings record.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "gaelco/atvtrack.h"
#include "gaelco_fixture.h"
#include "nand_builder.h"

namespace vesk {
namespace {

constexpr uint32_t kData = 0x14000000, kCommand = 0x14100000, kAddress = 0x14200000;

// A revision 020419 board whose chip k holds byte (k << 6 | i % 64) at i.
std::unique_ptr<AtvTrack> nand_board() {
  std::array<std::vector<uint8_t>, 4> chips;
  for (unsigned k = 0; k < 4; ++k) {
    // Byte i holds k << 6 | i % 64: one 64-byte run copied over the chip.
    std::array<uint8_t, 64> run;
    for (size_t i = 0; i < run.size(); ++i) run[i] = uint8_t(k << 6 | i);
    static_assert(NandFlash::chip_bytes % 64 == 0);
    chips[k].resize(NandFlash::chip_bytes);
    for (size_t i = 0; i < chips[k].size(); i += run.size()) std::memcpy(chips[k].data() + i, run.data(), run.size());
  }
  auto board = std::make_unique<Ref020419>("test", std::vector<uint8_t>{}, NandFlash(std::move(chips)));
  board->build();
  board->reset();
  return board;
}

void cmd(AtvTrack& b, uint8_t c) { b.bus[0].write(kCommand, 4, c * 0x01010101u); }
void addr(AtvTrack& b, uint8_t a) { b.bus[0].write(kAddress, 4, a * 0x01010101u); }
uint64_t rd(AtvTrack& b, unsigned size) {
  uint64_t v = 0;
  EXPECT_TRUE(b.bus[0].read(kData, size, v));
  return v;
}
// Read command, column, and a three-byte page address.
void open_page(AtvTrack& b, uint8_t command, uint8_t column, uint32_t page) {
  cmd(b, command);
  addr(b, column);
  for (unsigned i = 0; i < 3; ++i) addr(b, uint8_t(page >> (8 * i)));
}
size_t at(uint32_t page, uint32_t byte) { return size_t{page} * NandFlash::page_bytes + byte; }
// What nand_board's four chips hold at an offset, as one bus word.
uint32_t lanes(size_t offset) {
  uint32_t v = 0;
  for (unsigned k = 0; k < 4; ++k) v |= uint32_t(k << 6 | (offset % 64)) << (8 * k);
  return v;
}

TEST(NandChips, CommandsAnswerOnTheDataPort) {
  auto board = nand_board();
  AtvTrack& b = *board;
  // ID: the maker code once, then the device code.
  cmd(b, 0x90);
  addr(b, 0);
  EXPECT_EQ(rd(b, 4), 0xECECECECu);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rd(b, 4), 0x73737373u);
  // Status after a reset command and after program confirm.
  cmd(b, 0xFF);
  EXPECT_EQ(rd(b, 4), 0xC0C0C0C0u);
  // Each chip answers its own lane; a byte read advances all four.
  open_page(b, 0x00, 5, 2);
  EXPECT_EQ(rd(b, 1), lanes(at(2, 5)) & 0xFF);
  EXPECT_EQ(rd(b, 4), lanes(at(2, 6)));
  // An 8-byte read is two cycles.
  EXPECT_EQ(rd(b, 8), lanes(at(2, 7)) | uint64_t{lanes(at(2, 8))} << 32);
  // The second half page starts at 256, the spare area at 512 (column & 15).
  open_page(b, 0x01, 4, 0);
  EXPECT_EQ(rd(b, 4) & 0xFF, (256 + 4) % 64);
  open_page(b, 0x50, 0x13, 0);
  EXPECT_EQ(rd(b, 4) & 0xFF, (512 + 3) % 64);
}

TEST(NandChips, PagesWrapAt528) {
  struct Case {
    uint8_t command;
    uint8_t column;
    uint32_t page;
    uint32_t reads;   // reads before the one checked
    size_t expected;  // image offset of the checked byte
  };
  const Case cases[] = {
      {0x00, 0, 3, 528, at(4, 0)},       // whole page: next page's start
      {0x01, 0, 3, 272, at(4, 0)},       // from 256
      {0x50, 0, 3, 16, at(4, 512)},      // spare to spare
      {0x50, 0, 32767, 16, at(0, 512)},  // the last page wraps to page 0
      {0x00, 0, 32767, 528, at(0, 0)},
  };
  for (const Case& c : cases) {
    auto board = nand_board();
    AtvTrack& b = *board;
    open_page(b, c.command, c.column, c.page);
    for (uint32_t i = 0; i < c.reads; ++i) rd(b, 1);
    const uint32_t expected = b.nand.chip[2].image[c.expected];
    b.nand.chip[2].image[c.expected] ^= 0x20;  // make the byte unique
    EXPECT_EQ((rd(b, 4) >> 16) & 0xFF, expected ^ 0x20) << "command " << int(c.command) << " page " << c.page;
  }
}

TEST(NandChips, EraseAndProgram) {
  auto board = nand_board();
  AtvTrack& b = *board;
  // Erase of the block holding row 0x45 (block 2), on all four chips.
  cmd(b, 0x60);
  addr(b, 0x45);
  addr(b, 0);
  addr(b, 0);
  cmd(b, 0xD0);
  EXPECT_EQ(rd(b, 4), 0xC0C0C0C0u);
  for (unsigned k = 0; k < 4; ++k) {
    const auto& image = b.nand.chip[k].image;
    EXPECT_EQ(image[2 * NandFlash::block_bytes - 1],
              uint8_t(k << 6 | ((2 * NandFlash::block_bytes - 1) % 64)));
    EXPECT_EQ(image[2 * NandFlash::block_bytes], 0xFF);
    EXPECT_EQ(image[3 * NandFlash::block_bytes - 1], 0xFF);
    EXPECT_EQ(image[3 * NandFlash::block_bytes], uint8_t(k << 6 | ((3 * NandFlash::block_bytes) % 64)));
  }
  std::set<std::pair<uint32_t, uint32_t>> erased = {{0, 2}, {1, 2}, {2, 2}, {3, 2}};
  EXPECT_EQ(b.nand.changed, erased);
  b.nand.changed.clear();
  // Programming ANDs: 0x0F over 0xF0 leaves 0; each chip its own lane.
  b.nand.chip[2].image[at(100, 7)] = 0xF0;
  cmd(b, 0x80);
  addr(b, 7);
  addr(b, 100);
  addr(b, 0);
  addr(b, 0);
  b.bus[0].write(kData, 4, 0xAA0F5533);
  cmd(b, 0x10);
  EXPECT_EQ(b.nand.chip[2].image[at(100, 7)], 0x00);
  EXPECT_EQ(b.nand.chip[0].image[at(100, 7)], uint8_t((0 << 6 | at(100, 7) % 64) & 0x33));
  EXPECT_EQ(b.nand.chip[3].image[at(100, 7)], uint8_t((3 << 6 | at(100, 7) % 64) & 0xAA));
  erased = {{0, 3}, {1, 3}, {2, 3}, {3, 3}};
  EXPECT_EQ(b.nand.changed, erased);
  // Without command 0x80 nothing is programmed.
  b.bus[0].write(kData, 4, 0);
  EXPECT_NE(b.nand.chip[3].image[at(100, 8)], 0);
  // Other addresses are not answered.
  uint64_t v = 0;
  EXPECT_FALSE(b.bus[0].read(kCommand, 4, v));
  EXPECT_FALSE(b.bus[0].write(0x14300000, 4, 0));
}

// ---- NOR flash ----

constexpr uint32_t kNor = 0x14000000;

TEST(NorFlash, CommandCycles) {
  struct Step {
    uint32_t offset;
    uint8_t b;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint32_t state;
    std::set<uint32_t> changed;
  };
  const Step unlock1{0x5555, 0xAA}, unlock2{0xAAAA, 0x55};
  const Case cases[] = {
      {"sector erase", {unlock1, unlock2, {0x5555, 0x80}, unlock1, unlock2, {0x230000, 0x30}}, 0, {0x23}},
      {"program", {unlock1, unlock2, {0x5555, 0xA0}, {0x120003, 0x0F}}, 0, {0x12}},
      {"unlock only", {unlock1, unlock2}, 2, {}},
      {"wrong address", {unlock1, {0xAAAB, 0x55}}, 0, {}},
      {"wrong byte", {unlock1, unlock2, {0x5555, 0x81}}, 0, {}},
      {"reset mid-way", {unlock1, unlock2, {0x5555, 0x80}, unlock1, {0x1234, 0xF0}}, 0, {}},
      {"erase needs 0x30", {unlock1, unlock2, {0x5555, 0x80}, unlock1, unlock2, {0x230000, 0x31}}, 0, {}},
      {"address bits above 16 ignored", {{0x3F5555, 0xAA}, {0x01AAAA, 0x55}}, 2, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> nor(AtvTrack::nor_bytes);
    for (size_t i = 0; i < nor.size(); ++i) nor[i] = uint8_t(0xF0 | (i & 0xF));
    auto board = test::make_gaelco(test::Revision::nor, {}, nor);
    AtvTrack& b = *board;
    for (const Step& s : c.steps) EXPECT_TRUE(b.bus[0].write(kNor + s.offset, 2, 0xFF00 | s.b)) << c.name;
    EXPECT_EQ(b.nor_state, c.state) << c.name;
    EXPECT_EQ(b.nor_changed, c.changed) << c.name;
    for (uint32_t sector : c.changed) {
      if (std::string(c.name) == "sector erase") {
        EXPECT_EQ(b.nor_flash[sector << 16], 0xFF);
        EXPECT_EQ(b.nor_flash[(sector << 16) + 0xFFFF], 0xFF);
        EXPECT_EQ(b.nor_flash[(sector << 16) - 1], 0xFF);  // 0xF0 | 0xF: the byte before is as it was
        EXPECT_EQ(b.nor_flash[(sector + 1) << 16], 0xF0);
      } else {
        EXPECT_EQ(b.nor_flash[0x120003], 0x03);  // 0xF3 AND 0x0F
        EXPECT_EQ(b.nor_flash[0x120004], 0xF4);  // one byte a write
      }
    }
  }
}

TEST(NorFlash, StateOutOfRangeReadsAsReset) {
  auto board = test::make_gaelco(test::Revision::nor);
  AtvTrack& b = *board;
  b.nor_state = 0xFFFFFFFF;  // as a damaged state could hold
  b.bus[0].write(kNor + 0x5555, 1, 0xAA);
  EXPECT_EQ(b.nor_state, 0u);
  b.bus[0].write(kNor + 0x5555, 1, 0xAA);
  EXPECT_EQ(b.nor_state, 1u);
}

TEST(NorFlash, SharedRamWindow) {
  auto board = test::make_gaelco(test::Revision::nor);
  AtvTrack& b = *board;
  EXPECT_TRUE(b.bus[0].write(0x10000010, 4, 0x11223344));
  EXPECT_EQ(b.boot_page[0x10], 0x44);
  EXPECT_EQ(b.boot_page[0x13], 0x11);
  uint64_t v = 0;
  EXPECT_TRUE(b.bus[0].read(0x100003FC, 4, v));
  EXPECT_TRUE(b.bus[0].read(0x10000012, 2, v));
  EXPECT_EQ(v, 0x1122u);
  // An access must end inside the first KB.
  EXPECT_FALSE(b.bus[0].read(0x100003FE, 4, v));
  EXPECT_FALSE(b.bus[0].write(0x100003FE, 4, 0));
}

// ---- The NAND settings record ----

using Block = NandFlash::Block;
const Block kDirA{2, 3, 4, 5}, kDirB{6, 7, 8, 9};
const Block kBk1A{10, 11, 12, 13}, kBk2A{14, 15, 16, 17};
const Block kBk1B{20, 21, 22, 23}, kBk2B{24, 25, 26, 27};

// Both directories valid, B the newer by sequence (A's 0x808 erased: B is
// chosen); every file with valid records in pages 3 and 7.
test::NandBuilder standard_nand() {
  test::NandBuilder n;
  n.block_map(31, 1, kDirA, kDirB);
  n.directory(kDirA, 1, kBk1A, kBk2A);
  n.directory(kDirB, 2, kBk1B, kBk2B);
  for (const Block& f : {kBk1A, kBk2A, kBk1B, kBk2B})
    for (uint32_t page : {3u, 7u})
      for (uint32_t copy : {0u, 1u}) n.record(f, page, copy, 0x5A);
  n.nand.changed.clear();
  return n;
}

TEST(NandSetting, PatchesTheNewestRecordWithItsSums) {
  struct Case {
    const char* name;
    std::function<void(test::NandBuilder&)> change;
    Block file;  // the file whose record is patched
    uint32_t page, copy;
  };
  const Case cases[] = {
      {"BK2 before BK1 at page 7 copy 1", [](test::NandBuilder&) {}, kBk2B, 7, 1},
      {"copy 1 before copy 0", [](test::NandBuilder& n) { n.record(kBk2B, 7, 1, 0x5A, false); }, kBk1B, 7, 1},
      {"page before copy and file",
       [](test::NandBuilder& n) {
         for (const Block& f : {kBk1B, kBk2B}) {
           n.record(f, 7, 1, 0x5A, false);
           n.record(f, 7, 0, 0x5A, false);
         }
       },
       kBk2B, 3, 1},
      {"B below A, A's 0x808 erased: A",
       [](test::NandBuilder& n) {
         n.put_u32(kDirB, 0x804, 0);
         n.put_u32(kDirB, 0x808, 0);
         n.seal_directory(kDirB);
       },
       kBk2A, 7, 1},
      {"B below A and A's 0x808 written: B",
       [](test::NandBuilder& n) {
         n.put_u32(kDirB, 0x804, uint32_t(-5));
         n.seal_directory(kDirB);
         n.put_u32(kDirA, 0x808, 7);
         n.seal_directory(kDirA);
       },
       kBk2B, 7, 1},
      {"chosen directory's sum fails: the other",
       [](test::NandBuilder& n) { n.seal_directory(kDirB, false); }, kBk2A, 7, 1},
      {"block map: copy 1 of page 31 bad, copy 0 used",
       [](test::NandBuilder& n) {
         n.block_map(31, 1, kDirA, kDirA, false);
         n.block_map(31, 0, kDirA, kDirA);
       },
       kBk2A, 7, 1},
      {"block map: page 30 after page 31",
       [](test::NandBuilder& n) {
         n.block_map(31, 1, kDirA, kDirB, false);
         n.block_map(30, 0, kDirB, kDirB);
         n.block_map(30, 1, kDirB, kDirA);
         n.put_u32(kDirA, 0x804, 5);
         n.seal_directory(kDirA);
       },
       // Page 30 copy 1 names B then A; its second (A, 5) is not below its
       // first (B, 2): the second.
       kBk2A, 7, 1},
  };
  for (const Case& c : cases) {
    for (uint32_t offset : {10u, 11u}) {
      test::NandBuilder n = standard_nand();
      c.change(n);
      n.nand.changed.clear();
      write_nand_setting(n.nand, offset, 2, 3, 5, 0);
      EXPECT_EQ(n.record_byte(c.file, c.page, c.copy, offset), (0x5A & ~0x1C) | (5 << 2)) << c.name;
      EXPECT_TRUE(n.record_sums_hold(c.file, c.page, c.copy)) << c.name << " offset " << offset;
      std::set<std::pair<uint32_t, uint32_t>> marked;
      for (uint32_t k = 0; k < 4; ++k) marked.insert({k, c.file[k]});
      EXPECT_EQ(n.nand.changed, marked) << c.name;
    }
  }
}

TEST(NandSetting, BrokenStructuresChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(test::NandBuilder&)> change;
    uint32_t offset = 10, shift = 0, bits = 8, value = 0x33, condition = 0;
  };
  const Case cases[] = {
      {"value already in place", [](test::NandBuilder&) {}, 10, 0, 8, 0x5A},
      {"field already in place", [](test::NandBuilder&) {}, 10, 3, 2, 3},
      {"condition not met", [](test::NandBuilder&) {}, 10, 0, 8, 0x33, 0x100 | 0x5B},
      {"offset 644", [](test::NandBuilder&) {}, 644},
      {"no bits", [](test::NandBuilder&) {}, 10, 0, 0},
      {"shift + bits above 8", [](test::NandBuilder&) {}, 10, 1, 8},
      {"no valid block map", [](test::NandBuilder& n) { n.block_map(31, 1, kDirA, kDirB, false); }},
      {"erased marker",
       [](test::NandBuilder& n) {
         n.put_u32({0, 0, 0, 0}, 2112 * 31 + 2048 + 8, 0xFFFFFFFF);
       }},
      {"map version", [](test::NandBuilder& n) { n.block_map(31, 1, kDirA, kDirB, true, 0x0101); }},
      {"directory block 1024",
       [](test::NandBuilder& n) {
         n.block_map(31, 1, kDirA, {6, 7, 1024, 9});
       }},
      {"chosen directory's 0x808 written",
       [](test::NandBuilder& n) {
         n.put_u32(kDirB, 0x808, 1);
         n.seal_directory(kDirB);
       }},
      {"both directory sums fail",
       [](test::NandBuilder& n) {
         n.seal_directory(kDirA, false);
         n.seal_directory(kDirB, false);
       }},
      {"file tag", [](test::NandBuilder& n) { n.directory(kDirB, 2, kBk1B, kBk2B, 0x10649); }},
      {"file block 1024",
       [](test::NandBuilder& n) {
         n.directory(kDirB, 2, {1024, 0, 0, 0}, {0, 1024, 0, 0});
       }},
      {"no valid record",
       [](test::NandBuilder& n) {
         for (const Block& f : {kBk1B, kBk2B})
           for (uint32_t page : {3u, 7u})
             for (uint32_t copy : {0u, 1u}) n.record(f, page, copy, 0x5A, false);
       }},
      {"complement wrong",
       [](test::NandBuilder& n) {
         for (const Block& f : {kBk1B, kBk2B})
           for (uint32_t page : {3u, 7u})
             for (uint32_t copy : {0u, 1u}) n.put_u16(f, 2112 * page + 1024 * copy + 646, 0);
       }},
  };
  for (const Case& c : cases) {
    test::NandBuilder n = standard_nand();
    c.change(n);
    n.nand.changed.clear();
    std::array<std::vector<uint8_t>, 4> before;
    for (unsigned k = 0; k < 4; ++k) before[k] = n.nand.chip[k].image;
    write_nand_setting(n.nand, c.offset, c.shift, c.bits, c.value, c.condition);
    for (unsigned k = 0; k < 4; ++k)
      EXPECT_TRUE(before[k] == n.nand.chip[k].image) << c.name << " chip " << k;
    EXPECT_TRUE(n.nand.changed.empty()) << c.name;
  }
  // A met condition writes.
  test::NandBuilder n = standard_nand();
  write_nand_setting(n.nand, 10, 0, 8, 0x33, 0x100 | 0x5A);
  EXPECT_EQ(n.record_byte(kBk2B, 7, 1, 10), 0x33);
  // A board without NAND.
  NandFlash none;
  write_nand_setting(none, 10, 0, 8, 0x33, 0);
  EXPECT_TRUE(none.changed.empty());
}

}  // namespace
}  // namespace vesk
