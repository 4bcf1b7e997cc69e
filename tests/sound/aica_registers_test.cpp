// The AICA's registers: byte lanes, the monitor, interrupts and their level
// code, the FIQ, timers, DMA, unknown-register messages and the clock's epoch.

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "sound/aica.h"
#include "sound/sound_board.h"

namespace vesk {
namespace {

struct HostLog final : AicaHost {
  std::vector<std::string> calls;
  void set_fiq(bool level) override { calls.push_back(level ? "fiq 1" : "fiq 0"); }
  void hold_arm(bool held) override { calls.push_back(held ? "hold 1" : "hold 0"); }
  void set_interrupt(bool level) override { calls.push_back(level ? "int 1" : "int 0"); }
};

class AicaRegisters : public ::testing::Test {
 protected:
  AicaRegisters() : wave(0x800000, 0) {
    aica.host = &host;
    aica.wave = wave.data();
    aica.wave_size = uint32_t(wave.size());
    aica.view.bytes = wave.data();
    aica.reset(false);
    host.calls.clear();
  }
  void sample() {
    aica.view.mask = aica.mask();
    aica.make_sample();
    aica.advance();
  }
  std::vector<uint8_t> wave;
  HostLog host;
  Aica aica;
};

TEST_F(AicaRegisters, ResetHoldsTheArmThenLowersBothLines) {
  aica.reset(false);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"hold 1", "fiq 0", "int 0"}));
  EXPECT_EQ(aica.read_register(0x2C00, 2, true), 1u);  // the ARM reset bit
  EXPECT_EQ(aica.channels[5].envelope_level, 0x1FFFu);
  EXPECT_EQ(aica.channels[5].envelope_state, 3);
}

TEST_F(AicaRegisters, ByteLanesReadAndMergeTheLowHalfOfEachSlot) {
  aica.write_register(0x2004, 2, 0xABCD);
  EXPECT_EQ(aica.read_register(0x2004, 2, true), 0xABCDu);
  EXPECT_EQ(aica.read_register(0x2005, 1, true), 0xABu);
  EXPECT_EQ(aica.read_register(0x2004, 1, true), 0xCDu);
  EXPECT_EQ(aica.read_register(0x2006, 2, true), 0u);  // lanes 2 and 3 read 0
  aica.write_register(0x2006, 2, 0x1111);              // and ignore writes
  aica.write_register(0x2005, 1, 0x12);
  EXPECT_EQ(aica.read_register(0x2004, 4, true), 0x12CDu);
  aica.write_register(0x2004, 4, 0x5555AAAA);  // a word takes its low 16 bits
  EXPECT_EQ(aica.read_register(0x2004, 4, true), 0xAAAAu);
}

TEST_F(AicaRegisters, HighByteWriteOfKeyExecuteRunsThePassOverEveryChannel) {
  // Channel 3 plays; channel 0's byte write has bit 14 clear.
  aica.write_register(0x180, 2, 0x4000);
  aica.write_register(0x180 + 0x28, 2, 0);
  aica.write_register(0x180, 2, 0xC000);
  EXPECT_EQ(aica.channels[3].envelope_state, 0);
  EXPECT_EQ(aica.channels[3].envelope_level, 0x280u);
  EXPECT_EQ(aica.read_register(0x180, 2, true), 0x4000u);  // bit 15 not stored
  aica.write_register(0x000, 1, 0x34);
  aica.write_register(0x180, 2, 0x0000);  // channel 3's own bit 14 now clear, but no pass yet
  EXPECT_EQ(aica.channels[3].envelope_state, 0);
  aica.write_register(0x001, 1, 0x80);  // pass: everything with bit 14 clear releases
  EXPECT_EQ(aica.channels[3].envelope_state, 3);
  EXPECT_EQ(aica.read_register(0x000, 2, true), 0x0034u);
}

TEST_F(AicaRegisters, KeyOnOfAChannelNotInReleaseChangesNothing) {
  aica.write_register(0x000, 2, 0xC000);
  aica.channels[0].envelope_level = 0x100;
  aica.channels[0].envelope_state = 1;
  aica.write_register(0x000, 2, 0xC000);
  EXPECT_EQ(aica.channels[0].envelope_level, 0x100u);
  EXPECT_EQ(aica.channels[0].envelope_state, 1);
}

TEST_F(AicaRegisters, MonitorShowsTheLevelAndClearsLoopEndOnlyThroughItsHighByte) {
  aica.write_register(0x280C, 2, 5 << 8);
  aica.channels[5].envelope_level = 0x123;
  aica.channels[5].envelope_state = 2;
  aica.channels[5].loop_end = 1;
  EXPECT_EQ(aica.read_register(0x2810, 2, false), 0x8000u | (2u << 13) | 0x123u);
  EXPECT_EQ(aica.read_register(0x2812, 2, false), 0u);
  aica.read_register(0x2810, 1, true);  // the low byte does not hold the flag
  EXPECT_TRUE(aica.channels[5].loop_end);
  aica.read_register(0x2811, 1, true);
  EXPECT_FALSE(aica.channels[5].loop_end);
  aica.channels[5].loop_end = 1;
  aica.read_register(0x2810, 2, true);
  EXPECT_FALSE(aica.channels[5].loop_end);
  // Monitor select: the filter value and its state.
  aica.write_register(0x280C, 2, 0x4000 | 5 << 8);
  aica.channels[5].filter_value = 0x1ABC;
  aica.channels[5].filter_state = 1;
  EXPECT_EQ(aica.read_register(0x2810, 2, false), (1u << 13) | 0x1ABCu);
  aica.channels[5].position = 0x12345;
  EXPECT_EQ(aica.read_register(0x2814, 2, false), 0x2345u);
}

TEST_F(AicaRegisters, LevelCodeComesFromTheLowestPendingSourceCappedAtBitSeven) {
  aica.write_register(0x28A8, 2, 0x40);  // level 0 bit 6
  aica.write_register(0x28AC, 2, 0x80);  // level 1 bit 7
  aica.write_register(0x28B0, 2, 0xC0);  // level 2 bits 6, 7
  aica.write_register(0x289C, 2, 0x540);
  aica.raise_interrupt(0x100);
  aica.raise_interrupt(0x40);
  EXPECT_EQ(aica.read_register(0x2D00, 2, true), 5u);  // bit 6: levels 0 and 2
  aica.write_register(0x28A4, 2, 0x140);
  aica.write_register(0x2D04, 2, 1);
  aica.raise_interrupt(0x400);
  EXPECT_EQ(aica.read_register(0x2D00, 2, true), 6u);  // bit 10 shares bit 7's levels
}

TEST_F(AicaRegisters, FiqFallsOnlyThroughTheAcknowledgeRegister) {
  aica.write_register(0x289C, 2, 0x60);
  aica.raise_interrupt(0x40);
  aica.raise_interrupt(0x20);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"fiq 1"}));
  aica.write_register(0x28A4, 2, 0x60);  // clearing pending bits does not lower it
  EXPECT_TRUE(aica.fiq_raised);
  aica.raise_interrupt(0x40);
  aica.write_register(0x2D04, 1, 1);
  EXPECT_EQ(host.calls.back(), "fiq 0");
  EXPECT_EQ(aica.read_register(0x2D04, 2, true), 0u);
  // Still pending: it rises at the next enable write.
  aica.write_register(0x289C, 2, 0x60);
  EXPECT_EQ(host.calls.back(), "fiq 1");
}

TEST_F(AicaRegisters, SoftwareInterruptOfTheArmPendingRegisterReachesBothSides) {
  aica.write_register(0x289C, 2, 0x20);
  aica.write_register(0x28B4, 2, 0x20);
  aica.write_register(0x28A0, 2, 0x20);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"fiq 1", "int 1"}));
  aica.write_register(0x28BC, 2, 0x20);
  EXPECT_EQ(host.calls.back(), "int 0");
  host.calls.clear();
  aica.write_register(0x28A4, 2, 0x20);
  aica.write_register(0x2D04, 2, 1);
  host.calls.clear();
  aica.write_register(0x28B8, 2, 0x20);  // only the main board
  EXPECT_EQ(host.calls, (std::vector<std::string>{"int 1"}));
  EXPECT_EQ(aica.read_register(0x28B8, 2, true), 0x20u);
  EXPECT_EQ(aica.read_register(0x28A0, 2, true) & 0x20, 0u);
}

TEST_F(AicaRegisters, ResetBitReleasesAndHoldsTheArm) {
  aica.write_register(0x2C00, 2, 0x0100);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"hold 0"}));
  EXPECT_EQ(aica.read_register(0x2C00, 2, true), 0x0100u);
  aica.write_register(0x2C00, 2, 0x0100);  // no change, no call
  aica.write_register(0x2C00, 1, 1);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"hold 0", "hold 1"}));
}

TEST_F(AicaRegisters, TimerWithPrescaleZeroOverflowsTwoSamplesAfterCountFE) {
  aica.write_register(0x289C, 2, 0x40);
  aica.write_register(0x2890, 2, 0x00FE);
  sample();
  EXPECT_EQ(aica.read_register(0x2890, 2, true), 0xFFu);
  EXPECT_FALSE(aica.fiq_raised);
  sample();
  EXPECT_TRUE(aica.fiq_raised);
  EXPECT_EQ(aica.read_register(0x2890, 2, true), 0u);
  EXPECT_EQ(aica.read_register(0x28A0, 2, true) & 0x40, 0x40u);
}

TEST_F(AicaRegisters, TimerPrescaleCountsSamplesPerTick) {
  // Timer C at prescale 3 (8 samples a tick) from 0xFF: the 8th sample overflows.
  aica.write_register(0x2898, 2, 0x03FF);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(aica.main_pending & 0x100, 0) << i;
    sample();
  }
  EXPECT_EQ(aica.main_pending & 0x100, 0x100);
  EXPECT_EQ(aica.read_register(0x2898, 2, true), 0x0300u);
}

TEST_F(AicaRegisters, OneSampleInterruptNeedsAnEnable) {
  sample();
  EXPECT_EQ(aica.main_pending, 0);
  aica.write_register(0x28B4, 2, 0x400);
  sample();
  EXPECT_EQ(aica.main_pending, 0x400);
  EXPECT_TRUE(aica.main_line);
}

TEST_F(AicaRegisters, DmaCopiesBothWaysThroughRegistersAndTheGateGivesZeros) {
  // Wave RAM 0x10000 -> registers 0x2000.. (four halfwords, wave address step 4).
  for (int k = 0; k < 4; ++k) {
    wave[0x10000 + 4 * k] = uint8_t(0x10 + k);
    wave[0x10001 + 4 * k] = uint8_t(0xA0 + k);
  }
  aica.write_register(0x2880, 2, 0);
  aica.write_register(0x2884, 2, 0x0000);
  aica.write_register(0x2880, 2, (0x10000 >> 7) & 0xFE00);
  aica.write_register(0x2888, 2, 0x2000);
  aica.write_register(0x28B4, 2, 0x10);
  aica.write_register(0x288C, 2, 8 | 1);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(aica.read_register(0x2000 + 4 * k, 2, false), 0xA010u + 0x101 * k) << k;
  EXPECT_EQ(aica.read_register(0x288C, 2, false) & 1, 0u);
  EXPECT_EQ(aica.main_pending & 0x10, 0x10);
  // Registers back into wave RAM at 0x20000.
  aica.write_register(0x2880, 2, (0x20000 >> 7) & 0xFE00);
  aica.write_register(0x288C, 2, 0x8000 | 4 | 1);
  EXPECT_EQ(wave[0x20000], 0x10);
  EXPECT_EQ(wave[0x20001], 0xA0);
  EXPECT_EQ(wave[0x20004], 0x11);
  EXPECT_EQ(wave[0x20008], 0x00);  // L = 4 bytes: two halfwords
  // The gate writes zeros.
  aica.write_register(0x2888, 2, 0x8000 | 0x2000);
  aica.write_register(0x288C, 2, 4 | 1);
  EXPECT_EQ(aica.read_register(0x2000, 2, false), 0u);
  EXPECT_EQ(aica.read_register(0x2008, 2, false), 0xA212u);
}

// The lines written to a log so far, from its start.
std::vector<std::string> lines_of(std::FILE* log) {
  std::fflush(log);
  std::rewind(log);
  std::vector<std::string> lines;
  char line[256];
  while (std::fgets(line, sizeof line, log)) lines.emplace_back(line);
  std::fseek(log, 0, SEEK_END);
  return lines;
}

TEST_F(AicaRegisters, UnknownRegisterMessagesStopAfterSixtyFourUntilAReset) {
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  aica.log = log;
  EXPECT_EQ(aica.read_register(0x2E00, 2, false), 0u);  // without side effects: no line
  EXPECT_TRUE(lines_of(log).empty());
  for (int i = 0; i < 70; ++i) EXPECT_EQ(aica.read_register(0x2E00 + 4 * (i % 3), 2, true), 0u);
  std::vector<std::string> lines = lines_of(log);
  ASSERT_EQ(lines.size(), 64u);
  EXPECT_EQ(lines[0], "aica: unknown register R offset 2E00 size 2 value 00000000\n");
  EXPECT_EQ(lines[63], "aica: unknown register R offset 2E00 size 2 value 00000000\n");  // 63 = 3 x 21
  // A reset starts the count again: the next unknown access is told, and
  // the write changes nothing.
  aica.reset(false);
  aica.write_register(0x5001, 1, 7);
  EXPECT_EQ(aica.read_register(0x5000, 2, false), 0u);
  lines = lines_of(log);
  ASSERT_EQ(lines.size(), 65u);
  EXPECT_EQ(lines[64], "aica: unknown register W offset 5001 size 1 value 00000007\n");
  std::fclose(log);
}

TEST_F(AicaRegisters, DspAreaSplitsValuesIntoTwoHalves) {
  aica.write_register(0x4004, 2, 0x8001);            // TEMP[0] bits 8-23
  aica.write_register(0x4000, 2, 0x00FF);            // bits 0-7
  EXPECT_EQ(aica.dsp.temp[0], int32_t(0xFF8001FF));  // sign-extended from bit 23
  EXPECT_EQ(aica.read_register(0x4000, 2, false), 0xFFu);
  EXPECT_EQ(aica.read_register(0x4004, 2, false), 0x8001u);
  aica.write_register(0x4005, 1, 0x7F);  // merge into the high half's lane 1
  EXPECT_EQ(aica.dsp.temp[0], 0x7F01FF);
  aica.write_register(0x4580 + 4 * 3, 2, 0xBEEF);
  EXPECT_EQ(uint16_t(aica.dsp.efreg[3]), 0xBEEF);
  aica.dsp.exts[1] = -2;
  EXPECT_EQ(aica.read_register(0x45C4, 2, false), 0xFFFEu);
}

TEST(RtcNow, CountsFromNineteenSixtyFour) {
  std::tm t{};
  t.tm_year = 124;
  t.tm_yday = 60;  // 1 March 2024
  EXPECT_EQ(rtc_seconds(t), 1'898'640'000u);
  t = std::tm{};
  t.tm_year = 64;
  t.tm_yday = 0;
  t.tm_hour = 1;
  EXPECT_EQ(rtc_seconds(t), 3600u);
  // Under TZ=UTC the host's clock gives the same count as its calendar.
  setenv("TZ", "UTC", 1);
  tzset();
  // The host's time read before and after: the clock's count lies between,
  // however long a busy machine held the test up.
  const std::time_t now = std::time(nullptr);
  const uint32_t got = rtc_now();
  const std::time_t later = std::time(nullptr);
  std::tm utc{}, utc_later{};
  gmtime_r(&now, &utc);
  gmtime_r(&later, &utc_later);
  EXPECT_GE(got, rtc_seconds(utc));
  EXPECT_LE(got, rtc_seconds(utc_later));
  EXPECT_EQ(uint32_t(now + 2192 * 86400LL), rtc_seconds(utc));
}

}  // namespace
}  // namespace vesk
