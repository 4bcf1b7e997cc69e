// The 837-13741 running its program: its uPD71054 timer (the one
// configuration that runs, unsupported words told once), the input and
// output bit tables, coin pulses in chip cycles, the line's 800,000-unit
// delay both ways, and its group of the MIE record.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "io/io837_13741.h"
#include "support/temp_dir.h"
#include "z80_program.h"

namespace vesk {
namespace {

struct Cabinet final : JvsInputs {
  uint8_t system_byte = 0;
  uint16_t players[2] = {};
  uint16_t analogs[8] = {};
  uint8_t system() override { return system_byte; }
  uint16_t player(unsigned p) override { return p < 2 ? players[p] : 0; }
  uint16_t analog(unsigned c) override { return c < 8 ? analogs[c] : 0x8000; }
};

std::vector<uint8_t> io_rom() {
  std::vector<uint8_t> rom = Z80Program::load("io13741_rom").bytes;
  rom.resize(Io837_13741::kRomBytes, 0xFF);
  return rom;
}

// A ROM that only waits (JR $), so that tests drive the ports themselves.
std::vector<uint8_t> idle_rom() {
  std::vector<uint8_t> rom(Io837_13741::kRomBytes, 0xFF);
  rom[0] = 0x18;
  rom[1] = 0xFE;
  return rom;
}

TEST(Io837_13741, TheTimerTicksEvery4096CyclesInItsOneConfiguration) {
  Cabinet cabinet;
  Io837_13741 board(cabinet, idle_rom());
  test::StderrCapture err;
  board.write_other(0xA3, 0x34);  // counter 0: low then high byte, mode 2
  board.write_other(0xA0, 0x10);
  board.write_other(0xA0, 0x00);
  EXPECT_EQ(board.timer_expiry, Io837_13741::kTimerOff);
  board.write_other(0xA3, 0xB6);  // counter 2: mode 3
  board.write_other(0xA2, 0x00);
  EXPECT_EQ(board.timer_expiry, Io837_13741::kTimerOff);  // only its low byte so far
  board.write_other(0xA2, 0x01);
  EXPECT_EQ(board.timer_period(), 4'096u);
  EXPECT_EQ(board.timer_expiry, 4'096u);
  // Its ticks raise the chip's timer input.
  board.run_until(4'000 * 576);  // the chip may end a few cycles past it
  EXPECT_FALSE(board.chip.timer_request);
  board.run_until(4'100 * 576);
  EXPECT_TRUE(board.chip.timer_request);
  EXPECT_EQ(board.timer_expiry, 8'192u);
  EXPECT_EQ(err.take(), "");
  EXPECT_FALSE(board.write_other(0xA4, 0));  // not the counter chip's

  struct Case {
    const char* label;
    uint8_t control;
    bool told, stops;
  };
  const Case cases[] = {
      {"read-back", 0xC0, true, false},       {"latch counter 0", 0x04, true, true},
      {"counter 0 in mode 3", 0x36, true, true}, {"counter 2 in mode 2", 0xB4, true, true},
      {"counter 0 in BCD", 0x35, true, true},  {"counter 0 low byte only", 0x14, true, true},
      {"counter 1 in mode 0", 0x70, false, false}, {"counter 0 again, mode 6", 0x3C, false, true},
  };
  for (const Case& c : cases) {
    Io837_13741 b(cabinet, idle_rom());
    for (auto [port, value] : {std::pair{0xA3, 0x34}, {0xA0, 0x10}, {0xA0, 0x00}, {0xA3, 0xB6}, {0xA2, 0x00},
                               {0xA2, 0x01}}) {
      b.write_other(uint8_t(port), uint8_t(value));
    }
    test::StderrCapture told;
    b.write_other(0xA3, c.control);
    EXPECT_EQ(b.timer_unsupported, c.told ? 1 : 0) << c.label;
    const bool running = b.timer_expiry != Io837_13741::kTimerOff;
    b.write_other(0xA3, 0xC0);  // unsupported: told now unless it was before, once either way
    EXPECT_EQ(told.take(), "ERROR: 837-13741: the D71054 set in a way that is not run\n") << c.label;
    EXPECT_EQ(running, !c.stops) << c.label;
    if (c.stops) {
      EXPECT_EQ(b.timer_expiry, Io837_13741::kTimerOff) << c.label;
    }
  }
  // A reset lets it be told again.
  Io837_13741 b(cabinet, idle_rom());
  {
    test::StderrCapture told;
    b.write_other(0xA3, 0xC0);
    b.write_other(0xA3, 0xC0);
    EXPECT_EQ(told.take(), "ERROR: 837-13741: the D71054 set in a way that is not run\n");
  }
  b.reset();
  test::StderrCapture told;
  b.write_other(0xA3, 0xC0);
  EXPECT_EQ(told.take(), "ERROR: 837-13741: the D71054 set in a way that is not run\n");
}

TEST(Io837_13741, TheCabinetReachesItsPortsBitByBit) {
  struct Case {
    const char* label;
    uint8_t system;
    uint16_t p1, p2;
    std::array<uint8_t, 8> ports;
  };
  const Case cases[] = {
      {"nothing", 0x00, 0, 0, {0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"test", 0x80, 0, 0, {0xB3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"service", 0x40, 0, 0, {0x73, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"p1 start", 0, 0x8000, 0, {0xF3, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"p1 bit 8", 0, 0x0100, 0, {0xF3, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"p2 bit 14", 0, 0, 0x4000, {0xF3, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"p1 bits 7-4", 0, 0x00F0, 0, {0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF}},
      {"p2 bits 7-4", 0, 0, 0x00F0, {0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF}},
      {"p1 bit 7, p2 bit 4", 0, 0x0080, 0x0010, {0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7E, 0xFF}},
      {"p1 bit 5, p2 bit 6", 0, 0x0020, 0x0040, {0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDB, 0xFF}},
      {"low bits unseen", 0, 0x000F, 0x000F, {0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    Cabinet cabinet;
    cabinet.system_byte = c.system;
    cabinet.players[0] = c.p1;
    cabinet.players[1] = c.p2;
    Io837_13741 board(cabinet, idle_rom());
    for (unsigned port = 0; port < 8; ++port) EXPECT_EQ(board.read_port(port), c.ports[port]) << c.label << " port " << port;
  }
  Cabinet cabinet;
  cabinet.analogs[3] = 0xABCD;
  Io837_13741 board(cabinet, idle_rom());
  EXPECT_EQ(board.read_cycled(3), 0xAB);
  uint8_t sense = 0;
  EXPECT_TRUE(board.read_sense(sense));
  EXPECT_EQ(sense, 0xFF);
}

TEST(Io837_13741, OutputsAreItsOutputPortsDrivenLow) {
  struct Case {
    const char* label;
    uint8_t direction;
    uint8_t latch3, latch4, latch5;
    std::array<uint8_t, 4> outputs;
  };
  const Case cases[] = {
      {"all inputs", 0xFF, 0x00, 0x00, 0x00, {0, 0, 0, 0}},
      {"port 3 bit 2 low", 0x00, 0xFB, 0xFF, 0xFF, {0x80, 0, 0, 0}},
      {"port 3 bits 0-1 unused", 0x00, 0xFC, 0xFF, 0xFF, {0, 0, 0, 0}},
      {"port 3 bit 7 low", 0x00, 0x7F, 0xFF, 0xFF, {0x04, 0, 0, 0}},
      {"port 4 all low", 0x00, 0xFF, 0x00, 0xFF, {0x03, 0xFC, 0, 0}},
      {"port 5 bit 7 low", 0x00, 0xFF, 0xFF, 0x7F, {0, 0, 0x04, 0}},
      {"port 5 an input", 0x20, 0xFF, 0xFF, 0x00, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Cabinet cabinet;
    Io837_13741 board(cabinet, idle_rom());
    board.chip.out(0x03, c.latch3);
    board.chip.out(0x04, c.latch4);
    board.chip.out(0x05, c.latch5);
    board.chip.out(0x08, c.direction);
    const std::span<const uint8_t> out = board.outputs();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()),
              std::vector<uint8_t>(c.outputs.begin(), c.outputs.end()))
        << c.label;
  }
}

TEST(Io837_13741, ACoinIsAPulseOf800000CyclesWithAPauseAfterIt) {
  Cabinet cabinet;
  Io837_13741 board(cabinet, idle_rom());
  board.add_coin(1);
  board.add_coin(1);
  struct Step {
    uint64_t cycle;
    bool low;
  };
  // Slot 1 is port 0 bit 5; the pulse starts at the first poll.
  const Step steps[] = {{0, true},          {799'000, true},    {800'500, false}, {1'599'000, false},
                        {1'600'500, true},  {2'399'000, true},  {2'401'500, false}, {3'300'000, false}};
  for (const Step& s : steps) {
    board.run_until(s.cycle * 576);
    board.load_inputs();
    EXPECT_EQ((board.read_port(0) & 0x20) == 0, s.low) << s.cycle;
    EXPECT_EQ(board.read_port(0) & 0x10, 0x10) << s.cycle;
  }
}

TEST(Io837_13741, BytesTakeTheirLineTimeBothWays) {
  Cabinet cabinet;
  Io837_13741 board(cabinet, idle_rom());
  std::vector<uint8_t> ram(Mie::kRamBytes), rom(Mie::kRomBytes);
  struct NoHost final : MieHost {
    uint8_t read_port(unsigned) override { return 0xFF; }
    void write_port(unsigned, uint8_t) override {}
    uint8_t read_cycled(unsigned) override { return 0; }
    bool read_other(uint8_t, uint8_t&) override { return false; }
    bool write_other(uint8_t, uint8_t) override { return false; }
    bool read_sense(uint8_t&) override { return false; }
    void jvs_control(uint8_t) override {}
  } host;
  Mie main(host, rom, ram);
  // The chip sends at its line time t (a piece beginning at 10,000 plus
  // 5,000 into it): the main MIE has it at t + 800,000, not before.
  board.chip_base = 10'000;
  board.chip_line.from_mie(0x42, 5'000);
  board.jvs_control(0x02);  // the sense level, at once
  EXPECT_EQ(board.next_due(), board.chip.units_run + 10'000);
  board.deliver(main, 10'000);
  EXPECT_EQ(main.line_level, 1);
  EXPECT_EQ(board.next_due(), 815'000u);
  board.deliver(main, 814'999);
  EXPECT_EQ(main.rx_count, 0u);
  board.deliver(main, 815'000);
  EXPECT_EQ(main.rx_count, 1u);
  EXPECT_EQ(main.rx_ring[0], 0x42);
  EXPECT_EQ(board.next_due(), IoLineBoard::kNothingDue);
  // The other way: the MIE starts a byte at its time; the chip's ring has
  // it 800,000 units later.
  board.set_mie_time(576 * 1'000);
  board.from_mie(0x99, 0);
  board.run_until(576 * 1'000 + 800'000 - 576 * 30);
  EXPECT_EQ(board.chip.rx_count, 0u);
  board.run_until(576 * 1'000 + 800'000 + 576);
  EXPECT_EQ(board.chip.rx_count, 1u);
  EXPECT_EQ(board.chip.rx_ring[0], 0x99);
}

TEST(Io837_13741, TheGroupSavesLoadsAndSavesTheSameBytes) {
  Cabinet cabinet;
  cabinet.players[0] = 0x8000;
  Io837_13741 board(cabinet, io_rom());
  board.add_coin(0);
  board.set_mie_time(0);
  board.from_mie(0xE0, 0);
  board.run_until(576 * 50'000);
  EXPECT_EQ(board.ram[0x102] | board.ram[0x103] << 8, 50'000 / 4'096);  // the program's ticks at 0x8102
  std::array<uint8_t, Io837_13741::kGroupBytes> first{}, second{}, third{}, fourth{};
  board.save_group(first);
  Io837_13741 other(cabinet, io_rom());
  ASSERT_TRUE(other.check_group(first));
  other.load_group(first);
  other.save_group(second);
  EXPECT_EQ(first, second);
  board.run_until(576 * 90'000);
  other.run_until(576 * 90'000);
  board.save_group(third);
  other.save_group(fourth);
  EXPECT_EQ(third, fourth);
}

// A damaged group is refused with its line, and loading it anyway leaves the
// board as it was: the whole group saved before and after is the same.
TEST(Io837_13741, ADamagedGroupIsRefusedAndChangesNothing) {
  using Group = std::array<uint8_t, Io837_13741::kGroupBytes>;
  Cabinet cabinet;
  Io837_13741 board(cabinet, io_rom());
  board.add_coin(1);
  board.set_mie_time(0);
  board.from_mie(0xE0, 0);
  board.run_until(576 * 30'000);
  Group good{};
  board.save_group(good);
  // Offsets of the chip's flags (after the Z80, the RAM and the latches).
  constexpr uint32_t kFlags = 40 + Mie::kRamBytes + 8;
  struct Case {
    const char* what;
    uint32_t offset;
    uint8_t value;
    const char* line;
  };
  const Case cases[] = {
      {"the Z80's interrupt mode", 30, 3, "837-13741: Z80 interrupt mode 3 out of range"},
      {"the hold", kFlags + 5, 2, "837-13741: hold 2 out of range"},
      {"the cycled input's index", kFlags + 6, 9, "837-13741: cycled input 9 out of range"},
      {"the timer request", kFlags + 7, 2, "837-13741: timer request 2 out of range"},
  };
  // The other board, further on, so that a load that went through would show.
  Io837_13741 other(cabinet, io_rom());
  other.run_until(576 * 70'000);
  Group before{}, after{};
  other.save_group(before);
  ASSERT_NE(before, good);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Group bad = good;
    bad[c.offset] = c.value;
    test::StderrCapture err;
    EXPECT_FALSE(other.check_group(bad));
    other.load_group(bad);
    const std::string told = err.take();
    EXPECT_NE(told.find(c.line), std::string::npos) << told;
    other.save_group(after);
    EXPECT_EQ(after, before);
  }
  // The good group still loads.
  other.load_group(good);
  other.save_group(after);
  EXPECT_EQ(after, good);
}

}  // namespace
}  // namespace vesk
