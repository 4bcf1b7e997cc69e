// The devices on the master's port A, driven through the bus's port slots as
// the CPU drives them after each PDTRA write.

#include <gtest/gtest.h>

#include "gaelco_fixture.h"

namespace vesk::test {
namespace {

constexpr uint32_t kPctra = 0x80002C;
constexpr uint16_t kSel31 = 0xF800;  // the ADC and motor select
constexpr uint16_t kDeselect = 0x40, kClock = 0x20;

// PCTRA with the given pins as outputs.
uint32_t outputs(std::initializer_list<unsigned> pins) {
  uint32_t v = 0;
  for (unsigned p : pins) v |= 1u << (2 * p);
  return v;
}

class GaelcoPort : public ::testing::Test {
 protected:
  void SetUp() override { board = make_gaelco(Revision::nand); }
  void write(uint16_t v) { board->bus[0].write_port(v); }
  uint16_t read() { return board->bus[0].read_port(); }
  std::unique_ptr<AtvTrack> board;
};

// Switch byte k is read on bits 3-10 while bit 11 + k is low; a closed
// switch reads 0.
TEST_F(GaelcoPort, SwitchMatrix) {
  board->switches[0] = 0x01;
  board->switches[1] = 0x80;
  board->switches[2] = 0x10;
  board->switches[3] = 0x02;
  struct Case {
    uint16_t out;
    uint16_t expected;
  };
  static constexpr Case cases[] = {
      {0x7800, 0xFFFF},  // bits 11-14 all set: no byte chosen
      {0x7000, 0xFFF7},  // byte 0: bit 3
      {0x6800, 0xFBFF},  // byte 1: bit 10
      {0x5800, 0xFF7F},  // byte 2: bit 7
      {0x3800, 0xFFEF},  // byte 3: bit 4
      {0x0000, 0xFB67},  // all four at once
  };
  for (const Case& c : cases) {
    write(c.out);
    EXPECT_EQ(read(), c.expected) << std::hex << c.out;
  }
  // The slave's port has nothing on it.
  EXPECT_EQ(board->bus[1].read_port(), 0xFFFF);
}

// The serial ADC: four address bits on bit 3 at the rising clocks after the
// select, the channel from the third and fourth; its byte then goes out MSB
// first on bit 9 at counts 5-12 while bit 11 is low.
TEST_F(GaelcoPort, SerialAdc) {
  board->adc[0] = 0x11;
  board->adc[1] = 0x22;
  board->adc[2] = 0xA5;
  board->adc[3] = 0x44;
  for (unsigned channel = 0; channel < 4; ++channel) {
    write(kSel31 | kDeselect);
    EXPECT_EQ(board->adc_count, 0u);
    // Address bits 0-3: 1, 0, then the channel.
    const unsigned address = 1u | (channel << 2);
    auto clock = [&](unsigned bit) {
      write(uint16_t(kSel31 | (bit << 3)));
      write(uint16_t(kSel31 | (bit << 3) | kClock));
    };
    for (unsigned k = 0; k < 4; ++k) clock((address >> k) & 1);
    clock(0);  // the fifth edge latches the channel
    EXPECT_EQ(board->adc_latch, board->adc[channel]);
    uint32_t seen = 0;
    for (unsigned count = 5; count <= 12; ++count) {
      ASSERT_EQ(board->adc_count, count);
      write(0x7000);  // bit 11 low, switch byte 0 chosen
      seen = seen << 1 | ((read() >> 9) & 1);
      clock(0);
    }
    EXPECT_EQ(seen, board->adc[channel]) << "channel " << channel;
    // Past the byte bit 9 is the switches' again.
    write(0x7000);
    EXPECT_EQ(read() & 0x200, 0x200);
    board->switches[0] = 0x40;
    EXPECT_EQ(read() & 0x200, 0);
    board->switches[0] = 0;
  }
  // A clock held high does not count again.
  write(kSel31 | kDeselect);
  write(kSel31 | kClock);
  write(kSel31 | kClock);
  EXPECT_EQ(board->adc_count, 1u);
}

// The motor shift register: bit 4 shifts in on a falling clock while bit 6
// is set; a rising bit 7 loads the register named by the top two bits,
// only while pin 7 is an output.
TEST_F(GaelcoPort, MotorRegisters) {
  auto shift_in = [&](uint16_t word, uint16_t extra = 0) {
    for (int k = 10; k >= 0; --k) {
      const uint16_t data = uint16_t(((word >> k) & 1) << 4 | extra);
      write(kSel31 | kDeselect | kClock | data);
      write(kSel31 | kDeselect | data);
    }
  };
  auto strobe = [&](uint16_t extra) {
    write(kSel31 | kDeselect | extra);
    write(kSel31 | kDeselect | 0x80 | extra);
  };
  Sh4& m = board->master();
  m.write_onchip32(kPctra, outputs({4, 5, 6, 7, 8, 9, 10}));
  shift_in(uint16_t(2 << 9 | 0xC3));
  EXPECT_EQ(board->motor_shift, 2 << 9 | 0xC3);
  strobe(0);
  EXPECT_EQ(board->motor[2], 0xC3);
  // Bit 7 held high writes nothing more.
  shift_in(uint16_t(2 << 9 | 0x11), 0x80);
  EXPECT_EQ(board->motor_shift, 2 << 9 | 0x11);
  EXPECT_EQ(board->motor[2], 0xC3);
  strobe(0);
  EXPECT_EQ(board->motor[2], 0x11);
  // With pin 7 an input the strobe writes nothing.
  shift_in(uint16_t(3 << 9 | 0x5A));
  m.write_onchip32(kPctra, outputs({4, 5, 6, 8, 9, 10}));
  strobe(0);
  EXPECT_EQ(board->motor[3], 0);
  m.write_onchip32(kPctra, outputs({4, 5, 6, 7, 8, 9, 10}));
  strobe(0);
  EXPECT_EQ(board->motor[3], 0x5A);
  // Pins 8-10 latch when they are outputs.
  write(kSel31 | kDeselect | 0x500);
  EXPECT_EQ(board->out_pins, 0x500);
  m.write_onchip32(kPctra, outputs({4, 5, 6, 7, 8}));
  write(kSel31 | kDeselect | 0x200);
  EXPECT_EQ(board->out_pins, 0x400) << "pin 8 output, pins 9-10 kept";
  // Bit 1 set: the motor side is left alone.
  const uint16_t before = board->motor_shift;
  write(kSel31 | kDeselect | kClock | 2);
  write(kSel31 | kDeselect | 0x10 | 2);
  EXPECT_EQ(board->motor_shift, before);
}

// The kick sensor: sel 7, 11 or 13 restart it, sel 15 counts changes of
// bit 10, and sel 14 reads bits 9 (player 1) and 10 (player 2).
TEST_F(GaelcoPort, KickSensor) {
  board->kick_on = true;
  board->kick_active[0] = true;
  board->kick_active[1] = false;
  const uint8_t bytes[6] = {0x81, 0x42, 0x24, 0x18, 0x00, 0xFF};
  std::copy(bytes, bytes + 6, board->kick);
  write(0x6800);  // sel 13
  EXPECT_EQ(board->kick_count, 0u);
  auto tick = [&] { write(uint16_t(0x7800 | (board->kick_clock ? 0 : 0x400))); };
  auto sensed = [&] {
    write(0x7000);
    return (read() >> 9) & 3;
  };
  EXPECT_EQ(sensed(), 3u) << "count 0";
  tick();
  EXPECT_EQ(sensed(), 0u) << "count 1";
  tick();
  EXPECT_EQ(sensed(), 1u) << "count 2: player 1 kicked";
  for (uint32_t j = 0; j < 24; ++j) {
    tick();
    const unsigned p1 = (bytes[j / 8] >> (j & 7)) & 1, p2 = (bytes[3 + j / 8] >> (j & 7)) & 1;
    EXPECT_EQ(sensed(), p1 | p2 << 1) << "count " << j + 3;
  }
  tick();
  EXPECT_EQ(sensed(), 3u) << "count 27";
  // A write with bit 1 set or an unchanged bit 10 does not count.
  const uint32_t count = board->kick_count;
  write(uint16_t(0x7800 | (board->kick_clock ? 0 : 0x400) | 2));
  write(uint16_t(0x7800 | (board->kick_clock ? 0x400 : 0)));
  EXPECT_EQ(board->kick_count, count);
  write(0x3800);  // sel 7
  EXPECT_EQ(board->kick_count, 0u);
  // Off: sel 14 reads the switches alone.
  board->kick_on = false;
  write(0x7000);
  EXPECT_EQ(read() & 0x600, 0x600);
}

// The output latch takes the output pins on sel 15 while pins 11-15 are
// outputs and bit 1 is low.
TEST_F(GaelcoPort, OutputLatch) {
  Sh4& m = board->master();
  const uint32_t all = outputs({0, 2, 3, 11, 12, 13, 14, 15});
  struct Case {
    uint32_t pctra;
    uint16_t write, lamps;
  };
  static const Case cases[] = {
      {all, 0x7805, 0x7805},                            // pins 0 and 2 out, 1 kept
      {all, 0x7808, 0x7808},                            // pin 0 cleared, 3 set
      {all, 0x780A, 0x7808},                            // bit 1: not latched
      {all & ~outputs({14}), 0x7801, 0x7808},           // pin 14 an input
      {all & ~outputs({12}), 0x7801, 0x7808},           // pin 12 an input
      {all, 0x6801, 0x7808},                            // sel 13
      {outputs({11, 12, 13, 14, 15}), 0x7800, 0x7808},  // no low pins out: only 11-15
  };
  board->lamps = 0;
  for (const Case& c : cases) {
    m.write_onchip32(kPctra, c.pctra);
    write(c.write);
    EXPECT_EQ(board->lamps, c.lamps) << std::hex << c.write;
  }
}

// Bits 15-12 = 0111 with bit 8 set arm the slave release until reset,
// unless the write went to the kick sensor's restart or the ADC select.
TEST_F(GaelcoPort, SlaveReleaseArming) {
  struct Case {
    bool kick;
    uint16_t write;
    bool arms;
  };
  static constexpr Case cases[] = {
      {false, 0x7100, true},  {false, 0x7000, false}, {false, 0x7900, true}, {false, 0x7FFF, true},
      {false, 0x6100, false}, {true, 0x7900, true},   {true, 0x7100, true},  {false, 0xF100, false},
  };
  for (const Case& c : cases) {
    board->reset();
    board->kick_on = c.kick;
    write(c.write);
    EXPECT_EQ(board->slave_armed, c.arms) << std::hex << c.write;
    write(0);
    EXPECT_EQ(board->slave_armed, c.arms) << "kept";
  }
}

}  // namespace
}  // namespace vesk::test
