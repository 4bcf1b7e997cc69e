// Texture RAM: the SH-4's plain and bit-interleaved stores, and the GPU's
// texture transfers (IDMA) with their mip levels, skips and warnings.

#include <gtest/gtest.h>

#include <cstring>

#include "gpu_fixture.h"
#include "hikaru/gpu/texture_ram.h"

namespace vesk {
namespace {

using test::GpuRig;
using test::TexelsWritten;

// Reads texel (x, y) of a bank as a raw host-order halfword, with rows of 2048 texels of two bytes
// each; for example (1, 1) is read from bytes 4098 and 4099.
uint16_t texel(std::span<const uint8_t> bank, uint32_t x, uint32_t y) {
  uint16_t v;
  std::memcpy(&v, &bank[(y * 2048 + x) * 2], 2);
  return v;
}

// ---- Stores ----

struct InterleavedCase {
  // The halfword's number within the bank, that is its byte offset over two, as the interleaved
  // store sees it.
  uint32_t n;  // halfword number
  // The texel it must land on; the test expects the row-major index y * 2048 + x.
  uint32_t x, y;
};

// Worked cases: n = 3 sets bits 0 and 1, so x = 1 and y = 1, index 2049; n = 1 << 20 sets only bit
// 20, which becomes x bit 10, so x = 1024; all 21 bits set give the last texel (2047, 1023).
TEST(TextureRamStore, InterleavedHalfwordsLandOnTheirTexels) {
  // x from the even bits 0-18 and bit 20, y from the odd bits 1-19.
  const InterleavedCase cases[] = {
      {0, 0, 0},           {1, 1, 0},          {2, 0, 1},           {3, 1, 1},
      {1u << 18, 512, 0},  {1u << 19, 0, 512}, {1u << 20, 1024, 0}, {0x1FFFFF, 2047, 1023},
      {0x155555, 2047, 0}, {0x0AAAAA, 0, 1023}};
  // The hex stream puts the failing halfword number in the message.
  for (const InterleavedCase& c : cases)
    EXPECT_EQ(interleaved_texel(c.n), c.y * 2048 + c.x) << std::hex << c.n;
}

TEST(TextureRamStore, InterleavedStoreSwapsTheBytesOfEachTexel) {
  // Four megabytes hold one bank of 2048 x 1024 two-byte texels.
  std::vector<uint8_t> bank(4 << 20);
  // Byte offset 0 is halfword 0, texel (0, 0); the word's low halfword goes to the first texel
  // with its two bytes swapped, so 0xCCDD reads back as 0xDDCC.
  store_texture_ram(bank, 0, 4, 0xAABBCCDD, false);
  EXPECT_EQ(texel(bank, 0, 0), 0xDDCC);
  EXPECT_EQ(texel(bank, 1, 0), 0xBBAA);
  // Offset 4 is halfword 2, and bit 1 is a y bit, so this word lands one row down at (0, 1) and
  // (1, 1), not beside the first word.
  store_texture_ram(bank, 4, 4, 0x11223344, false);
  EXPECT_EQ(texel(bank, 0, 1), 0x4433);
  EXPECT_EQ(texel(bank, 1, 1), 0x2211);
  // The last word: offset 0x3FFFFC is halfword 0x1FFFFE, with every bit set but bit 0, hence x =
  // 2046 and y = 1023.
  store_texture_ram(bank, 0x3FFFFC, 4, 0x01020304, false);
  EXPECT_EQ(texel(bank, 2046, 1023), 0x0403);
  EXPECT_EQ(texel(bank, 2047, 1023), 0x0201);
}

TEST(TextureRamStore, PlainStoreKeepsTheBytesWhereTheyAre) {
  std::vector<uint8_t> bank(4 << 20);
  // Plain stores use the byte offset straight into the rows: offset 6 is texel 3 of row 0.
  store_texture_ram(bank, 6, 2, 0xABCD, true);
  EXPECT_EQ(texel(bank, 3, 0), 0xABCD);
  // An eight-byte plain store fills texels 4 to 7, its lowest halfword at the lowest texel.
  store_texture_ram(bank, 8, 8, 0x1122334455667788, true);
  EXPECT_EQ(texel(bank, 4, 0), 0x7788);
  EXPECT_EQ(texel(bank, 7, 0), 0x1122);
}

TEST(TextureRamStoreDeath, InterleavedStoresAreWordsOnlyAndPlainOnesStayInTheBank) {
  std::vector<uint8_t> bank(4 << 20);
  // A two-byte store is refused on the interleaved path, even at offset 0.
  EXPECT_DEATH(store_texture_ram(bank, 0, 2, 0, false),
               "FATAL: a write to the texture RAM that is not 32 bits wide \\(2 bytes at 00000000\\)");
  // 0x3FFFFE plus 4 bytes ends two bytes past the 4 MB bank, so the plain path stops there.
  EXPECT_DEATH(store_texture_ram(bank, 0x3FFFFE, 4, 0, true), "FATAL: a write past the end of a memory");
}

// ---- IDMA ----

// One IDMA entry at command RAM offset 0x1000; the transfer is started with
// `entries` entries.
void idma_entry(GpuRig& rig, uint32_t index, uint32_t source, uint32_t count, uint32_t head, uint32_t bank) {
  const uint32_t words[4] = {source, count, head, bank};
  // Each entry is four 32-bit words, 16 bytes, copied in host order; entry i starts at byte 0x1000
  // + 16 * i.
  std::memcpy(&rig.command_ram[0x1000 + 16 * index], words, 16);
}

void idma_start(GpuRig& rig, uint32_t entries) {
  // Register 0x0C holds the table's address: 0x48001000 is command RAM offset 0x1000, where
  // idma_entry puts entry 0, and it advances by 16 for each entry taken.
  rig.write32(0x1500000C, 0x48001000);
  // Register 0x10 holds the number of entries; register 0x14 is set to 1 to start and reads back 0
  // once the transfer has ended.
  rig.write32(0x15000010, entries);
  rig.write32(0x15000014, 1);
}

uint32_t head(unsigned column, unsigned row, unsigned wexp, unsigned hexp, unsigned format = 0) {
  // Worked number: head(0x80, 0xC0, 4, 4) is 0x80 | 0xC000 | 0x40000 | 0x200000 = 0x0024C080, the
  // third word in the first IDMA test's log.
  return column | row << 8 | wexp << 16 | hexp << 19 | format << 26;
}

void fill_source(std::span<uint8_t> memory, uint32_t offset, uint32_t texels) {
  for (uint32_t i = 0; i < texels; ++i) {
    // Texel i holds i * 7 + 1 cut to 16 bits, so neighbouring texels differ and the first ones are
    // nonzero, which tells a copied texel from untouched RAM.
    const uint16_t v = uint16_t(i * 7 + 1);
    std::memcpy(&memory[offset + i * 2], &v, 2);
  }
}

// Texel (x, y) of a bank as the transfer stores it: the two halves of each
// 32-bit word exchanged.
uint16_t stored(std::span<const uint8_t> bank, uint32_t x, uint32_t y) {
  uint16_t v;
  // XOR 2 on the byte offset picks the other halfword of the same word: texel (0, 0) is read from
  // bytes 2 and 3, texel (1, 0) from bytes 0 and 1.
  std::memcpy(&v, &bank[((y * 2048 + x) * 2) ^ 2], 2);
  return v;
}

TEST(Idma, OneLevelIntoItsBankWithTheHalvesOfEachWordSwapped) {
  GpuRig rig(true);
  // Source 0x40010000 addresses slave RAM offset 0x10000, so the texels are laid there.
  fill_source(rig.slave_ram, 0x10000, 256 * 256);
  // Exponent 4 gives 256 x 256 texels (16 << 4), and the count of 0x20000 bytes is exactly one
  // such level, so there is no second level and no size error.
  idma_entry(rig, 0, 0x40010000, 256 * 256 * 2, head(0x80, 0xC0, 4, 4), 1);
  idma_start(rig, 1);
  rig->idma_step();
  ASSERT_EQ(rig.texels.size(), 1u);
  // Slot column 0x80 and row 0xC0 give position (0, 0), in bank 1 as the entry's fourth word
  // names.
  EXPECT_EQ(rig.texels[0], (TexelsWritten{1, 0, 0, 256, 256}));
  for (uint32_t y : {0u, 1u, 255u}) {
    for (uint32_t x : {0u, 1u, 2u, 255u})
      EXPECT_EQ(stored(rig.texture_ram[1], x, y), uint16_t((y * 256 + x) * 7 + 1));
  }
  // Word-swapped: texel 0 sits in the upper half of the first word.
  EXPECT_EQ(texel(rig.texture_ram[1], 1, 0), 1);
  // Texel 256 of row 0 lies just past the level's width and stays zero, as does bank 0, which the
  // entry did not name.
  EXPECT_EQ(texel(rig.texture_ram[1], 256, 0), 0);
  EXPECT_EQ(texel(rig.texture_ram[0], 0, 0), 0);
  // The transfer ended: busy clear, pending bit 0, the table moved on.
  EXPECT_FALSE(rig->idma_pending());
  EXPECT_EQ(rig.read32(0x15000014), 0u);
  EXPECT_EQ(rig.read32(0x15000088), 1u);
  // The table address moved on by one 16-byte entry, from 0x48001000 to 0x48001010.
  EXPECT_EQ(rig->registers().a[0x0C / 4], 0x48001010u);
  EXPECT_EQ(rig.interrupts, 1u);
  EXPECT_EQ(rig.messages.take(), "");
  EXPECT_EQ(
      rig.idma_log.take(),
      "GPU IDMA 40010000 00020000 0024C080 00000001 : [bank=1 slot=(80,C0) pos=(  0,  0) -> offs=00000000] "
      "[size=256x256 format=ABGR1555] 0C1=00000000 2C1=00240000 mode=0\n");
}

TEST(Idma, ALargerCountGoesOnWithTheNextLevelInTheOtherBank) {
  GpuRig rig;
  // 0x28000 bytes: one 256 x 256 level and one 128 x 128 level.
  const uint32_t bytes = (256 * 256 + 128 * 128) * 2;
  // Source 0x48100000 is command RAM offset 0x100000, so command RAM can feed a transfer too.
  fill_source(rig.command_ram, 0x100000, bytes / 2);
  idma_entry(rig, 0, 0x48100000, bytes, head(0x80, 0xC0, 4, 4), 0);
  idma_start(rig, 1);
  rig->idma_step();
  ASSERT_EQ(rig.texels.size(), 2u);
  // The second level goes to the other bank, bank 1 since the entry named bank 0, at half the size
  // and at (1024, 512).
  EXPECT_EQ(rig.texels[1], (TexelsWritten{1, 1024, 512, 128, 128}));
  // Its first texel is source texel 65536, the one right after the first level.
  EXPECT_EQ(stored(rig.texture_ram[1], 1024, 512), uint16_t(256 * 256 * 7 + 1));
  EXPECT_EQ(stored(rig.texture_ram[1], 1024 + 127, 512 + 127), uint16_t((256 * 256 + 128 * 128 - 1) * 7 + 1));
  EXPECT_EQ(rig.messages.take(), "");
}

// A 16 x 16 texture at the last column slot: its levels go to 2032, 2040,
// 2044, 2046 and 2047; the last one's rectangle starts on the even column.
TEST(Idma, LevelsDownToOneTexelAlternateBanksAndRoundToEvenColumns) {
  GpuRig rig;
  // Exponent 0 is 16 x 16; column 0xFF is 127 slots past 0x80, and 127 * 16 = 2032.
  idma_entry(rig, 0, 0x40000000, 0x10000, head(0xFF, 0xC0, 0, 0), 0);
  idma_start(rig, 1);
  rig->idma_step();
  // Each level's row halves the remaining distance (0, 512, 768, 896, 960) and its column moves
  // right by half the previous width; the one-texel level at 2047 is written as a 2 x 1 rectangle
  // from 2046.
  const std::vector<TexelsWritten> expect = {{0, 2032, 0, 16, 16},
                                             {1, 2040, 512, 8, 8},
                                             {0, 2044, 768, 4, 4},
                                             {1, 2046, 896, 2, 2},
                                             {0, 2046, 960, 2, 1}};
  // Worked size: 256 + 64 + 16 + 4 + 1 = 341 texels, 682 bytes, far below the count of 65536
  // bytes.
  EXPECT_EQ(rig.texels, expect);
  // Five levels (the exponent 0 + 5) copied less than the count.
  EXPECT_EQ(rig.messages.take(), "ERROR: GPU IDMA: requested vs. copied sizes mismatch: 65536 vs 682\n");
}

// A non-square texture: the larger exponent + 5 levels, the smaller side
// held at one texel once it gets there.
TEST(Idma, NonSquareTexturesRunToOneTexelOnTheirLargerSide) {
  GpuRig rig;
  // Width exponent 2 and height exponent 0 give 64 x 16; the 1 MB count is more than all levels
  // need.
  idma_entry(rig, 0, 0x40000000, 0x100000, head(0x80, 0xC0, 2, 0), 0);
  idma_start(rig, 1);
  rig->idma_step();
  ASSERT_EQ(rig.texels.size(), 7u);
  // Seven levels: the larger exponent, 2, plus 5.
  const uint32_t w[7] = {64, 32, 16, 8, 4, 2, 1};
  const uint32_t h[7] = {16, 8, 4, 2, 1, 1, 1};
  for (unsigned i = 0; i < 7; ++i) {
    EXPECT_EQ(rig.texels[i].height, h[i]) << i;
    // Widths below 2 are written as 2, as with the last level of the 16 x 16 test.
    EXPECT_EQ(rig.texels[i].width, std::max(w[i], 2u)) << i;
    // Banks alternate, starting from the named bank 0.
    EXPECT_EQ(rig.texels[i].bank, i & 1) << i;
  }
}

TEST(Idma, AZeroCountLeavesTheEntryInPlace) {
  GpuRig rig;
  // An entry with a count of 0 is not taken: the step neither copies nor advances the table.
  idma_entry(rig, 0, 0x40000000, 0, head(0x80, 0xC0, 0, 0), 0);
  idma_start(rig, 2);
  rig->idma_step();
  rig->idma_step();
  EXPECT_TRUE(rig.texels.empty());
  EXPECT_EQ(rig->registers().a[0x0C / 4], 0x48001000u);
  EXPECT_EQ(rig->registers().idma_remaining, 2u);
  // Once the game fills it in, the entry is taken.
  idma_entry(rig, 0, 0x40000000, 512, head(0x80, 0xC0, 0, 0), 0);
  idma_entry(rig, 1, 0x40000000, 512, head(0x81, 0xC0, 0, 0), 0);
  rig->idma_step();
  EXPECT_EQ(rig->registers().idma_remaining, 1u);
  // Register 0x88 stays 0 while entries remain and reads 1 once the last one is done.
  EXPECT_EQ(rig.read32(0x15000088), 0u);
  rig->idma_step();
  EXPECT_EQ(rig.texels.size(), 2u);
  EXPECT_EQ(rig.read32(0x15000088), 1u);
}

TEST(Idma, NothingRunsWhileTheGpuIsHeld) {
  GpuRig rig;
  idma_entry(rig, 0, 0x40000000, 512, head(0x80, 0xC0, 0, 0), 0);
  idma_start(rig, 1);
  // While held, the started transfer waits; the first step after release runs it.
  rig->set_held(true, false);
  rig->idma_step();
  EXPECT_TRUE(rig.texels.empty());
  rig->set_held(false, false);
  rig->idma_step();
  EXPECT_EQ(rig.texels.size(), 1u);
}

// One table entry and what a single step must make of it.
struct WarnCase {
  const char* name;
  uint32_t source, count, head, bank;
  size_t levels;  // rectangles written
  // The exact text the step reports, each line ending in a newline.
  const char* messages;
};

class IdmaWarnings : public ::testing::TestWithParam<WarnCase> {};

TEST_P(IdmaWarnings, WarnAndSkipOrGoOn) {
  const WarnCase& c = GetParam();
  GpuRig rig;
  idma_entry(rig, 0, c.source, c.count, c.head, c.bank);
  idma_start(rig, 1);
  rig->idma_step();
  // levels is 1 where the error still lets the level be written and 0 where the entry is skipped.
  EXPECT_EQ(rig.texels.size(), c.levels);
  EXPECT_EQ(rig.messages.take(), c.messages);
  // Skipped or not, the entry is done.
  EXPECT_FALSE(rig->idma_pending());
}

// Bit 31 of the head, a bank above 1, format 3 and slot (C1, E1) are reported and the level still
// written; column 0x7F and source 0x0C000000 skip the entry; a 64-texel width at column 2032
// (0x7F0) would pass 2048, so nothing is written and the count mismatch follows.
INSTANTIATE_TEST_SUITE_P(
    Table, IdmaWarnings,
    ::testing::Values(
        WarnCase{"unhandled_bits", 0x40000000, 512, head(0x80, 0xC0, 0, 0) | 0x80000000, 0, 1,
                 "ERROR: GPU IDMA: unhandled bits in texture entry: 40000000 00000200 8000C080 00000000\n"},
        WarnCase{"bank_above_1", 0x40000000, 512, head(0x80, 0xC0, 0, 0), 2, 1,
                 "ERROR: GPU IDMA: unhandled bits in texture entry: 40000000 00000200 0000C080 00000002\n"},
        WarnCase{
            "unknown_format", 0x40000000, 512, head(0x80, 0xC0, 0, 0, 3), 0, 1,
            "ERROR: GPU IDMA: unknown texhead format: [bank=0 slot=(80,C0) pos=(  0,  0) -> offs=00000000] "
            "[size= 16x 16 format=???3??? ] 0C1=00000000 2C1=0C000000 mode=0\n"},
        WarnCase{"slot_column", 0x40000000, 512, head(0x7F, 0xC0, 0, 0), 0, 0,
                 "ERROR: GPU IDMA: unknown texhead slot, skipping: [bank=0 slot=(7F,C0) pos=(  0,  0) -> "
                 "offs=00000000] [size= 16x 16 format=ABGR1555] 0C1=00000000 2C1=00000000 mode=0\n"},
        WarnCase{"address", 0x0C000000, 512, head(0x80, 0xC0, 0, 0), 0, 0,
                 "ERROR: GPU IDMA: unknown texhead address, skipping: [bank=0 slot=(80,C0) pos=(  0,  0) -> "
                 "offs=00000000] [size= 16x 16 format=ABGR1555] 0C1=00000000 2C1=00000000 mode=0\n"},
        WarnCase{"mipmap_slot", 0x40000000, 512, head(0xC1, 0xE1, 0, 0), 0, 1,
                 "ERROR: GPU IDMA: mipmap texhead slot: [bank=0 slot=(C1,E1) pos=(410,210) -> offs=00210820] "
                 "[size= 16x 16 format=ABGR1555] 0C1=00000000 2C1=00000000 mode=0\n"},
        WarnCase{
            "out_of_bounds", 0x40000000, 512 * 512, head(0xFF, 0xC0, 2, 0), 0, 0,
            "ERROR: GPU IDMA: out-of-bounds transfer: [bank=0 slot=(FF,C0) pos=(7F0,  0) -> offs=00000FE0] "
            "[size= 64x 16 format=ABGR1555] 0C1=00000000 2C1=00020000 mode=0\n"
            "ERROR: GPU IDMA: requested vs. copied sizes mismatch: 262144 vs 0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Idma, TheSourceOffsetWrapsWithItsMemory) {
  GpuRig rig;
  // 0x41FFFE00 + 512 bytes: the first level fills the last 512 bytes of slave
  // RAM; the next level starts over at offset 0.
  const uint16_t first = 0x1234, wrapped = 0x5678;
  // Slave RAM is 32 MB, so offset 0x1FFFE00 leaves exactly 512 bytes, one 16 x 16 level.
  std::memcpy(&rig.slave_ram[0x1FFFE00], &first, 2);
  std::memcpy(&rig.slave_ram[0], &wrapped, 2);
  // The 128 bytes more are the 8 x 8 second level, read from offset 0 after the wrap and written
  // to bank 1 at (1024, 512).
  idma_entry(rig, 0, 0x41FFFE00, 512 + 128, head(0x80, 0xC0, 0, 0), 0);
  idma_start(rig, 1);
  rig->idma_step();
  EXPECT_EQ(stored(rig.texture_ram[0], 0, 0), first);
  EXPECT_EQ(stored(rig.texture_ram[1], 1024, 512), wrapped);
  EXPECT_EQ(rig.messages.take(), "");
}

TEST(IdmaDeath, TheTableMustLieInCommandRamAndLevelsInTheirSource) {
  {
    GpuRig rig;
    // 0x40001000 points into slave RAM, not command RAM, so the step stops at once.
    rig.write32(0x1500000C, 0x40001000);
    rig.write32(0x15000010, 1);
    rig.write32(0x15000014, 1);
    EXPECT_DEATH(rig->idma_step(),
                 "FATAL: antarctic: texture transfer table out of the command RAM \\(40001000\\)");
  }
  {
    GpuRig rig;
    // Command RAM offset 0x3FFFF8 leaves 8 bytes, fewer than one 16-byte entry.
    rig.write32(0x1500000C, 0x483FFFF8);
    rig.write32(0x15000010, 1);
    rig.write32(0x15000014, 1);
    EXPECT_DEATH(rig->idma_step(), "texture transfer table out of the command RAM");
  }
  {
    GpuRig rig;
    // 0x41FFFF00 leaves 256 bytes of slave RAM, half of the 512-byte level; unlike the wrap test,
    // one level itself would cross the end.
    idma_entry(rig, 0, 0x41FFFF00, 512, head(0x80, 0xC0, 0, 0), 0);
    idma_start(rig, 1);
    EXPECT_DEATH(rig->idma_step(),
                 "FATAL: antarctic: texture transfer past the end of its memory \\(41FFFF00\\)");
  }
}

}  // namespace
}  // namespace vesk
