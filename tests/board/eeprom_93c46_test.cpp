#include "board/eeprom_93c46.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <string>

namespace vesk {
namespace {

constexpr uint32_t kBusyTime = 800000;  // 4 ms at 200 MHz

// Drives the chip's lines from a script, as a program bit-banging its port:
//   S  select rises (clock low)       s  select falls (clock low)
//   0  1  a data bit clocked in (clock low with the data, then high)
//   r  one clock with data in low, the data-out line after it appended to the result
//   o  the data-out line appended without a clock
//   b  the programming cycle counted down to its end
// Spaces separate groups and mean nothing.
std::string run_script(Eeprom93c46& chip, bool organisation, const std::string& script) {
  std::string out;
  bool select = false;
  for (char c : script) {
    switch (c) {
      case 'S':
      case 's':
        select = c == 'S';
        chip.set_lines(select, false, false, organisation);
        break;
      case '0':
      case '1':
      case 'r':
        chip.set_lines(select, false, c == '1', organisation);
        chip.set_lines(select, true, c == '1', organisation);
        if (c == 'r') out += chip.output() ? '1' : '0';
        break;
      case 'o':
        out += chip.output() ? '1' : '0';
        break;
      case 'b':
        chip.count_down(chip.busy_time());
        break;
      case ' ':
        break;
      default:
        ADD_FAILURE() << "bad script character " << c;
    }
  }
  return out;
}

std::string bits(uint32_t value, int count) {
  std::string s;
  for (int i = count - 1; i >= 0; --i) s += (value >> i) & 1 ? '1' : '0';
  return s;
}

std::array<uint8_t, 128> pattern() {
  std::array<uint8_t, 128> image;
  for (unsigned i = 0; i < 128; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  return image;
}

const std::string kEwen8 = "S 1 00 1100000 s ";  // EWEN with 7 address bits
const std::string kEwen16 = "S 1 00 110000 s ";  // EWEN with 6 address bits

struct ScriptCase {
  const char* name;
  bool organisation;
  std::string script;
  std::string output;                                     // what the 'r' and 'o' steps gave
  std::function<void(std::array<uint8_t, 128>&)> change;  // applied to the starting pattern
  Eeprom93c46::State final_state;
  uint32_t busy;
};

const ScriptCase kScripts[] = {
    {"ReadBytesStreamWithoutANewCommand", false, "S 1 10 0000100 o rrrrrrrr rrrrrrrr s",
     "0" + bits(pattern()[4], 8) + bits(pattern()[5], 8), nullptr, Eeprom93c46::kIdle, 0},
    {"ReadWordsInSixteenBitOrganisation", true, "S 1 10 000010 o " + std::string(32, 'r'),
     "0" + bits(pattern()[4] << 8 | pattern()[5], 16) + bits(pattern()[6] << 8 | pattern()[7], 16), nullptr,
     Eeprom93c46::kReading, 0},
    {"ReadPastTheLastByteWrapsToByteZero", false, "S 1 10 1111111 rrrrrrrr rrrrrrrr",
     bits(pattern()[127], 8) + bits(pattern()[0], 8), nullptr, Eeprom93c46::kReading, 0},
    {"WriteWithoutEwenLeavesTheImage", false, "S 1 01 0000011 01011010 o s o", "11", nullptr,
     Eeprom93c46::kIdle, 0},
    {"WriteAfterEwenStartsProgrammingWhenSelectFalls", false, kEwen8 + "S 1 01 0000011 01011010 o s", "1",
     [](auto& image) { image[3] = 0x5A; }, Eeprom93c46::kIdle, kBusyTime},
    {"WriteOfAWord", true, kEwen16 + "S 1 01 000011 0001001000110100 s", "",
     [](auto& image) { image[6] = 0x12, image[7] = 0x34; }, Eeprom93c46::kIdle, kBusyTime},
    {"EraseOfAByte", false, kEwen8 + "S 1 11 0000011 s", "", [](auto& image) { image[3] = 0xFF; },
     Eeprom93c46::kIdle, kBusyTime},
    {"EraseOfAWordClearsBothBytes", true, kEwen16 + "S 1 11 000001 s", "",
     [](auto& image) { image[2] = image[3] = 0xFF; }, Eeprom93c46::kIdle, kBusyTime},
    {"EraseWithoutEwenDoesNothing", false, "S 1 11 0000011 o s", "1", nullptr, Eeprom93c46::kIdle, 0},
    {"EraseAll", false, kEwen8 + "S 1 00 1000000 s", "", [](auto& image) { image.fill(0xFF); },
     Eeprom93c46::kIdle, kBusyTime},
    {"EraseAllWithoutEwenDoesNothing", false, "S 1 00 1000000 s", "", nullptr, Eeprom93c46::kIdle, 0},
    {"WriteAllBytes", false, kEwen8 + "S 1 00 0100000 00010010 s", "", [](auto& image) { image.fill(0x12); },
     Eeprom93c46::kIdle, kBusyTime},
    {"WriteAllWords", true, kEwen16 + "S 1 00 010000 0001001000110100 s", "",
     [](auto& image) {
       for (unsigned i = 0; i < 128; i += 2) image[i] = 0x12, image[i + 1] = 0x34;
     },
     Eeprom93c46::kIdle, kBusyTime},
    {"EwdsDisablesWritingAgain", false, kEwen8 + "S 1 00 0000000 s S 1 01 0000011 01011010 s", "", nullptr,
     Eeprom93c46::kIdle, 0},
    {"SelectDroppedMidCommandWritesNothing", false, kEwen8 + "S 1 01 0000011 0101 s", "", nullptr,
     Eeprom93c46::kIdle, 0},
    {"SelectDroppedInTheAddressReturnsToIdle", false, "S 1 10 000 s o S o", "11", nullptr,
     Eeprom93c46::kSelected, 0},
    // After EWEN the chip is idle with select high: a second command without a
    // new select is not heard.
    {"ASecondCommandNeedsANewSelect", false, "S 1 00 1100000 1 01 0000011 01011010 s", "", nullptr,
     Eeprom93c46::kIdle, 0},
    // While selected the data-out line tells busy (0) and ready (1); a start bit
    // given while busy is ignored, so the command that follows is read whole.
    {"BusyThenReadyOnDataOutAndStartBitsIgnoredWhileBusy", false,
     kEwen8 + "S 1 01 0000011 01011010 s S o 1 o b o 1 10 0000011 rrrrrrrr s", "001" + bits(0x5A, 8),
     [](auto& image) { image[3] = 0x5A; }, Eeprom93c46::kIdle, 0},
    {"LeadingZerosBeforeTheStartBitAreIgnored", false, "S 0 0 0 1 10 0000001 rrrrrrrr", bits(pattern()[1], 8),
     nullptr, Eeprom93c46::kReading, 0},
    {"DataOutIsHighWhileTakingData", false, kEwen8 + "S 1 01 0000011 0101 o 1010 o", "11",
     [](auto& image) { image[3] = 0x5A; }, Eeprom93c46::kProgramming, 0},
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class EepromScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(EepromScript, Runs) {
  const ScriptCase& c = GetParam();
  Eeprom93c46 chip(kBusyTime);
  auto start = pattern();
  std::copy(start.begin(), start.end(), chip.image().begin());
  EXPECT_EQ(run_script(chip, c.organisation, c.script), c.output);
  auto expected = pattern();
  if (c.change) c.change(expected);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), chip.image().begin()));
  EXPECT_EQ(chip.state(), c.final_state);
  EXPECT_EQ(chip.busy(), c.busy);
}

INSTANTIATE_TEST_SUITE_P(Protocol, EepromScript, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Eeprom93c46, ProgrammingTakesFourMillisecondsOfTheOwnersClock) {
  EXPECT_EQ(Eeprom93c46::busy_time_at(200'000'000), 800'000u);
  EXPECT_EQ(Eeprom93c46::busy_time_at(16'000'000), 64'000u);
  EXPECT_EQ(Eeprom93c46::busy_time_at(133'000'001), 532'000u);
  EXPECT_EQ(Eeprom93c46::busy_time_at(4'294'967'295u), 17'179'869u);  // no overflow on the way
}

TEST(Eeprom93c46, BuiltErasedIdleAndWriteDisabled) {
  Eeprom93c46 chip(64000);
  for (uint8_t b : chip.image()) ASSERT_EQ(b, 0xFF);
  EXPECT_EQ(chip.busy_time(), 64000u);
  EXPECT_EQ(chip.state(), Eeprom93c46::kIdle);
  EXPECT_FALSE(chip.write_enabled());
  EXPECT_TRUE(chip.output());
}

TEST(Eeprom93c46, The257thReadClockGivesTheAddressedByteAgain) {
  // bit_count is 8 bits wide: after 32 bytes the stream is back at the start.
  Eeprom93c46 chip(kBusyTime);
  auto start = pattern();
  std::copy(start.begin(), start.end(), chip.image().begin());
  std::string out = run_script(chip, false, "S 1 10 0000101 " + std::string(264, 'r'));
  std::string expected;
  for (unsigned i = 0; i < 32; ++i) expected += bits(pattern()[5 + i], 8);
  expected += bits(pattern()[5], 8);
  EXPECT_EQ(out, expected);
}

TEST(Eeprom93c46, ProgrammingCycleCountsDownAndStopsAtZero) {
  Eeprom93c46 chip(1000);
  run_script(chip, false, kEwen8 + "S 1 11 0000000 s");
  EXPECT_EQ(chip.busy(), 1000u);
  chip.count_down(600);
  EXPECT_EQ(chip.busy(), 400u);
  run_script(chip, false, "S");
  EXPECT_FALSE(chip.output());
  chip.count_down(600);
  EXPECT_EQ(chip.busy(), 0u);
  EXPECT_TRUE(chip.output());
}

TEST(Eeprom93c46, ResetReturnsToIdleKeepingTheImage) {
  Eeprom93c46 chip(kBusyTime);
  run_script(chip, false, kEwen8 + "S 1 01 0000011 01011010 s b S 1 10 0000011 r");
  ASSERT_EQ(chip.state(), Eeprom93c46::kReading);
  chip.reset();
  EXPECT_EQ(chip.state(), Eeprom93c46::kIdle);
  EXPECT_EQ(chip.busy(), 0u);
  EXPECT_FALSE(chip.write_enabled());
  EXPECT_TRUE(chip.output());
  EXPECT_EQ(chip.image()[3], 0x5A);
  EXPECT_EQ(chip.busy_time(), kBusyTime);
}

TEST(Eeprom93c46Record, LaysOutTheFieldsAtTheirOffsets) {
  Eeprom93c46 chip(kBusyTime);
  auto start = pattern();
  std::copy(start.begin(), start.end(), chip.image().begin());
  // EWEN, WRITE and select down (busy), then a READ of byte 9 two bits in.
  run_script(chip, false, kEwen8 + "S 1 01 0000011 01011010 s");
  chip.count_down(100);
  Eeprom93c46::Record record;
  chip.save_record(record);
  EXPECT_EQ(record[3], 0x5A);
  EXPECT_EQ(record[0], pattern()[0]);
  EXPECT_EQ(record[128] | record[129] << 8 | record[130] << 16 | record[131] << 24, int(kBusyTime - 100));
  EXPECT_EQ(record[145], 1);  // write enabled
  EXPECT_EQ(record[148], 1);  // data out
  EXPECT_EQ(record[149] | record[150] | record[151], 0);

  chip.count_down(kBusyTime);
  run_script(chip, false, "S 1 10 0001001 rr");
  chip.save_record(record);
  EXPECT_EQ(record[140], Eeprom93c46::kReading);
  EXPECT_EQ(record[141], 1);  // select
  EXPECT_EQ(record[142], 1);  // clock high after the last edge
  EXPECT_EQ(record[144], 0);  // organisation
  EXPECT_EQ(record[146], 2);  // bits given
  EXPECT_EQ(record[147], 2);  // READ
  EXPECT_EQ(record[138] | record[139] << 8, 9);
  uint32_t shift_out = record[132] | record[133] << 8 | record[134] << 16 | uint32_t(record[135]) << 24;
  EXPECT_EQ(shift_out, (uint32_t(pattern()[9]) << 25) | 1u);
}

TEST(Eeprom93c46Record, RoundTripContinuesMidCommandAndSavesTheSameBytes) {
  Eeprom93c46 chip(kBusyTime);
  auto start = pattern();
  std::copy(start.begin(), start.end(), chip.image().begin());
  run_script(chip, true, kEwen16 + "S 1 10 000011 rrrrr");
  Eeprom93c46::Record record;
  chip.save_record(record);

  Eeprom93c46 copy(kBusyTime);
  ASSERT_TRUE(copy.load_record(record));
  Eeprom93c46::Record again;
  copy.save_record(again);
  EXPECT_EQ(again, record);
  // Both chips go on with the same stream of bits.
  EXPECT_EQ(run_script(copy, true, std::string(40, 'r')), run_script(chip, true, std::string(40, 'r')));
  EXPECT_TRUE(copy.write_enabled());
}

TEST(Eeprom93c46Record, AnyLineSequenceLeavesARecordThatChecksAndCarriesTheWholeChip) {
  // Random lines biased towards whole commands: at every step the record
  // passes its own check, and a chip loaded from it behaves as the original
  // from then on.
  std::mt19937 random(1234);
  Eeprom93c46 chip(50);
  uint8_t image_seed = 0;
  for (uint8_t& b : chip.image()) b = image_seed += 37;
  bool select = false, clock = false, organisation = false;
  for (int round = 0; round < 200; ++round) {
    for (int step = 0; step < 100; ++step) {
      uint32_t r = random();
      if (r % 23 == 0) select = !select;
      if (r % 97 == 0) organisation = !organisation;
      clock = !clock;
      chip.set_lines(select, clock, (r >> 8) & 1, organisation);
      if (r % 13 == 0) chip.count_down(r % 40);
    }
    Eeprom93c46::Record record;
    chip.save_record(record);
    ASSERT_TRUE(Eeprom93c46::check_record(record)) << round;
    Eeprom93c46 copy(50);
    ASSERT_TRUE(copy.load_record(record));
    for (int step = 0; step < 60; ++step) {
      uint32_t r = random();
      bool s = select ^ (r % 29 == 0), c = (r >> 4) & 1, d = (r >> 8) & 1;
      chip.set_lines(s, c, d, organisation);
      copy.set_lines(s, c, d, organisation);
      ASSERT_EQ(copy.output(), chip.output()) << round << " " << step;
      ASSERT_EQ(copy.state(), chip.state());
    }
    Eeprom93c46::Record a, b;
    chip.save_record(a);
    copy.save_record(b);
    ASSERT_EQ(a, b) << round;
  }
}

TEST(Eeprom93c46Record, FlagBytesLoadAsNotZero) {
  Eeprom93c46 chip(kBusyTime);
  Eeprom93c46::Record record;
  chip.save_record(record);
  record[141] = 7;     // select
  record[145] = 0x80;  // write enabled
  record[148] = 0;     // data out
  ASSERT_TRUE(chip.load_record(record));
  Eeprom93c46::Record again;
  chip.save_record(again);
  EXPECT_EQ(again[141], 1);
  EXPECT_EQ(again[145], 1);
  EXPECT_EQ(again[148], 0);
}

TEST(Eeprom93c46Record, OutOfRangeFieldsAreRefusedAndChangeNothing) {
  struct Bad {
    uint32_t offset;
    uint8_t value;
  };
  // state 6, opcode 4, address 128 (two bytes, little-endian).
  const Bad bad[] = {{140, 6}, {140, 0xFF}, {147, 4}, {139, 1}, {138, 0x80}};
  for (const Bad& b : bad) {
    Eeprom93c46 source(kBusyTime);
    Eeprom93c46::Record record;
    source.save_record(record);
    record[5] = 0x42;
    record[b.offset] = b.value;
    EXPECT_FALSE(Eeprom93c46::check_record(record)) << b.offset;
    Eeprom93c46 chip(kBusyTime);
    EXPECT_FALSE(chip.load_record(record)) << b.offset;
    EXPECT_EQ(chip.image()[5], 0xFF) << b.offset;
  }
}

}  // namespace
}  // namespace vesk
