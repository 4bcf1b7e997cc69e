/*
 * Tests how the ROM board maps bank addresses into EPROM and mask-ROM data, and what it reads
 * where no data lies: a repeating DEADBEEF pattern where no ROM decodes, and zero past the data.
 * Each board is built from the fixture's two buffers, whose words reveal the position read.
 * Unpopulated sockets go to a report callback once per bank and set a told-bank bit. That mask,
 * with the board's constants, is written by save_record, restored by load_record and checked by
 * check_record.
 */
#include "hikaru/rom_board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vesk {
namespace {

constexpr uint32_t kMiB = 1 << 20;

// ROM data whose aligned 32-bit word at position p holds p | tag << 28, so a
// read shows which position it reached.
std::vector<uint8_t> numbered(uint32_t bytes, uint32_t tag) {
  std::vector<uint8_t> data(bytes);
  // Bytes past the last whole word stay zero; with bytes = 6 only p = 0 is written.
  for (uint32_t p = 0; p + 4 <= bytes; p += 4) {
    // Positions up to 32 MiB fit below bit 28, so the tag in the top four bits never overlaps
    // them.
    uint32_t word = p | tag << 28;
    std::memcpy(data.data() + p, &word, 4);
  }
  return data;
}

// Tests resize or replace the buffers before calling make, because a board's spans point into the
// vectors' own storage.
class RomBoardTest : public ::testing::Test {
 protected:
  // Every report text the board gives is kept in reports for the tests to compare.
  RomBoard make(bool present, uint32_t eprom_mb) {
    return RomBoard(present, eprom_mb, eprom, maskrom,
                    [this](std::string_view text) { reports.emplace_back(text); });
  }

  std::vector<uint8_t> eprom = numbered(32 * kMiB, 0x1);
  std::vector<uint8_t> maskrom = numbered(20 * kMiB, 0x2);
  std::vector<std::string> reports;
};

TEST_F(RomBoardTest, EpromBanksFollowTheStrideOfTheEpromSize) {
  struct Case {
    uint32_t eprom_mb, address, position;
  };
  // With 2 MB EPROMs each bank is a 4 MiB block: 0x11000000 is bank 1 at 4 MiB and 0x10400000
  // repeats bank 0. With 4 MB the block is 8 MiB: 0x10400000 is 4 MiB in and 0x10800000 repeats.
  const Case cases[] = {
      {2, 0x10000000, 0},        {2, 0x10000100, 0x100},
      {2, 0x11000000, 4 * kMiB},  // bank 1 starts 4 MB in
      {2, 0x10400000, 0},         // wraps every 4 MB
      {2, 0x10C00010, 0x10},     {2, 0x13FFFFFC, 16 * kMiB - 4},
      {4, 0x11000000, 8 * kMiB}, {4, 0x10800000, 0},
      {4, 0x10400000, 4 * kMiB}, {4, 0x13FFFFFC, 32 * kMiB - 4},
  };
  for (const Case& c : cases) {
    RomBoard board = make(true, c.eprom_mb);
    // The expected word is the position with the EPROM tag 1 on top.
    EXPECT_EQ(board.read(c.address, 4), c.position | 0x10000000u)
        << c.eprom_mb << " " << std::hex << c.address;
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(RomBoardTest, MaskRomBanksAre16MbApart) {
  RomBoard board = make(true, 2);
  EXPECT_EQ(board.read(0x20000010, 4), 0x20000010u);
  // Bank 1 at 0x21000000 starts 16 MiB in. A 2-byte read at 0x11 takes bytes 1 and 2 of the
  // little-endian word, and an 8-byte read puts the next word in the high half.
  EXPECT_EQ(board.read(0x21000010, 4), (16 * kMiB + 0x10) | 0x20000000u);
  EXPECT_EQ(board.read(0x21000011, 2), ((16 * kMiB + 0x10) | 0x20000000u) >> 8 & 0xFFFF);
  EXPECT_EQ(board.read(0x21000010, 8),
            (uint64_t{(16 * kMiB + 0x14) | 0x20000000u} << 32) | ((16 * kMiB + 0x10) | 0x20000000u));
}

TEST_F(RomBoardTest, BanksWithoutRomReadTheDeadbeefPattern) {
  struct Case {
    bool present;
    uint32_t address;
    unsigned size;
    uint64_t value;
  };
  // Each width takes the pattern's low bytes, whatever the address: 1 byte gives EF, 3 bytes give
  // ADBEEF.
  const Case cases[] = {
      {true, 0x30000000, 2, 0xBEEF},
      {true, 0x30000000, 8, 0xDEADBEEFDEADBEEFull},
      {true, 0x14000000, 4, 0xDEADBEEF},
      {true, 0x1F000010, 1, 0xEF},
      {true, 0x3FFFFFFF, 3, 0xADBEEF},
      {false, 0x10000000, 4, 0xDEADBEEF},
      {false, 0x20000000, 8, 0xDEADBEEFDEADBEEFull},
  };
  for (const Case& c : cases) {
    RomBoard board = make(c.present, 4);
    EXPECT_EQ(board.read(c.address, c.size), c.value) << std::hex << c.address;
    // No ROM there means no span.
    EXPECT_TRUE(board.span(c.address).empty());
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(RomBoardTest, OnlyEpromSizesOfTwoOrFourMakeARomBoard) {
  // An EPROM size of 3 makes no board, so reads fall back to the pattern.
  RomBoard board = make(true, 3);
  EXPECT_FALSE(board.present());
  EXPECT_EQ(board.read(0x10000000, 4), 0xDEADBEEFu);
  EXPECT_TRUE(make(true, 2).present());
  EXPECT_FALSE(make(false, 2).present());
}

TEST_F(RomBoardTest, AReadRunningOverTheEndOfTheDataGivesZeroUntold) {
  // Bank 1 then holds 6 bytes: a 2-byte read at offset 4 fits, while a 4-byte read runs over and
  // gives zero with no report.
  maskrom.resize(16 * kMiB + 6);
  RomBoard board = make(true, 2);
  EXPECT_EQ(board.read(0x21000004, 2), maskrom[16 * kMiB + 4] | maskrom[16 * kMiB + 5] << 8);
  EXPECT_EQ(board.read(0x21000004, 4), 0u);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(board.told(), 0u);
}

TEST_F(RomBoardTest, UnpopulatedSocketsReadZeroAndAreToldOncePerBank) {
  // At 2 MB EPROMs, 8 MiB covers banks 0x10 and 0x11 only. The 20 MiB of mask ROM ends inside bank
  // 0x21.
  eprom.resize(8 * kMiB);
  RomBoard board = make(true, 2);
  EXPECT_EQ(board.read(0x25000010, 4), 0u);
  EXPECT_EQ(board.read(0x25FFFFF0, 2), 0u);
  EXPECT_EQ(board.read(0x26000000, 1), 0u);
  EXPECT_EQ(board.read(0x12000000, 8), 0u);  // EPROM bank 2 with 8 MB of data at 2 MB EPROMs
  EXPECT_EQ(board.read(0x11000000, 4), 4 * kMiB | 0x10000000u);
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "ROMBD unpopulated socket: bank 25 reads as zero (first R32 25000010)",
                         "ROMBD unpopulated socket: bank 26 reads as zero (first R8 26000000)",
                         "ROMBD unpopulated socket: bank 12 reads as zero (first R64 12000000)",
                     }));
  // The told bit is the bank minus 0x10: 0x25 gives bit 0x15 and 0x12 gives bit 2.
  EXPECT_EQ(board.told(), (uint64_t{1} << 0x15) | (uint64_t{1} << 0x16) | (uint64_t{1} << 2));
}

TEST_F(RomBoardTest, SpansRunToTheEndOfTheStrideBlockOrOfTheData) {
  eprom.resize(6 * kMiB);
  RomBoard board = make(true, 2);
  // 0x10100000 is 1 MiB into the 4 MiB block, so 3 MiB remain.
  std::span<const uint8_t> s = board.span(0x10100000);
  EXPECT_EQ(s.data(), eprom.data() + kMiB);
  EXPECT_EQ(s.size(), 3 * kMiB);                                  // to the end of bank 0's 4 MB block
  EXPECT_EQ(board.span(0x10500000).data(), eprom.data() + kMiB);  // the repeat
  EXPECT_EQ(board.span(0x11000000).size(), 2 * kMiB);             // to the end of the data
  EXPECT_TRUE(board.span(0x11200000).empty());                    // at the data's end
  EXPECT_TRUE(board.span(0x12000000).empty());
  EXPECT_EQ(board.span(0x21000010).size(), 4 * kMiB - 0x10);
  // Bank 0's span stops at its 16 MiB end though the data goes on.
  EXPECT_EQ(board.span(0x20FFFFF0).size(), 0x10u);  // not into the next bank's data
  EXPECT_TRUE(board.span(0x22000000).empty());
  EXPECT_TRUE(reports.empty());

  // At 4 MB EPROMs the block is 8 MiB, so 0x11000004 spans 8 MiB - 4.
  eprom = numbered(32 * kMiB, 1);
  RomBoard big = make(true, 4);
  EXPECT_EQ(big.span(0x11000004).size(), 8 * kMiB - 4);
  EXPECT_EQ(big.span(0x11800004).data(), eprom.data() + 8 * kMiB + 4);
}

TEST_F(RomBoardTest, RecordLaysOutTheConstantsAndTheToldBanks) {
  maskrom.resize(kMiB);
  RomBoard board = make(true, 4);
  board.read(0x2F000000, 4);
  RomBoard::Record record;
  board.save_record(record);
  // Little-endian words hold the present flag, the first EPROM bank (offset 4), the last mask-ROM
  // bank (offset 16) and the EPROM size (offset 24). Bytes 28 to 39 stay zero and the told mask
  // sits at 40.
  const uint8_t expected_head[28] = {1, 0, 0,    0, 0x10, 0, 0, 0, 0x13, 0, 0, 0, 0x20, 0,
                                     0, 0, 0x2F, 0, 0,    0, 0, 0, 0,    0, 4, 0, 0,    0};
  EXPECT_EQ(std::memcmp(record.data(), expected_head, 28), 0);
  for (unsigned i = 28; i < 40; ++i) EXPECT_EQ(record[i], 0) << i;
  uint64_t told;
  std::memcpy(&told, record.data() + 40, 8);
  // Reading 0x2F000000 past the 1 MiB mask ROM sets bit 0x1F.
  EXPECT_EQ(told, uint64_t{1} << 0x1F);

  RomBoard none = make(false, 0);
  none.save_record(record);
  EXPECT_EQ(record, RomBoard::Record{});
}

TEST_F(RomBoardTest, RecordRoundTripRestoresTheToldBanks) {
  maskrom.resize(kMiB);
  RomBoard board = make(true, 2);
  board.read(0x23000000, 4);
  RomBoard::Record record;
  board.save_record(record);

  RomBoard other = make(true, 2);
  ASSERT_TRUE(other.load_record(record));
  EXPECT_EQ(other.told(), board.told());
  // The loaded mask holds bank 0x23, so this read adds no second report.
  other.read(0x23000004, 4);  // already told
  EXPECT_EQ(reports.size(), 1u);
  RomBoard::Record again;
  other.save_record(again);
  EXPECT_EQ(again, record);
}

TEST_F(RomBoardTest, RecordsOfAnotherRomBoardAreRefused) {
  RomBoard board = make(true, 2);
  RomBoard::Record good;
  board.save_record(good);
  // Reserved bytes are not looked at.
  RomBoard::Record reserved = good;
  reserved[20] = 0x55;
  reserved[30] = 0xAA;
  EXPECT_TRUE(board.check_record(reserved));

  struct Bad {
    uint32_t offset;
    uint8_t value;
  };
  // Offset 44 sets bit 32 (bank 0x30) and value 0x10 at 40 sets bit 4 (bank 0x14), both outside
  // the board's sockets.
  const Bad bad[] = {
      {0, 0},      // not present
      {24, 4},     // another EPROM size
      {4, 0x11},   // another first EPROM bank
      {16, 0x3F},  // another last mask-ROM bank
      {44, 1},     // bank 0x30 told: no socket there
      {40, 0x10},  // bank 0x14 told
      {1, 1},
  };
  for (const Bad& b : bad) {
    RomBoard::Record record = good;
    record[b.offset] = b.value;
    EXPECT_FALSE(board.check_record(record)) << b.offset;
    EXPECT_FALSE(board.load_record(record)) << b.offset;
    // A refused record leaves the told mask as it was.
    EXPECT_EQ(board.told(), 0u);
  }
  RomBoard none = make(false, 0);
  EXPECT_FALSE(none.check_record(good));
}

}  // namespace
}  // namespace vesk
