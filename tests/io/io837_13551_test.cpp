// The 837-13551 board: the TMP90PH44's peripherals, interrupt acknowledge,
// pins, coins, the output latch, the line's queues and timing, reset, and
// wait-loop skipping against running every instruction. Programs are
// assembled by the outside assembler; the cabinet is a real MIE board.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/io837_13551.h"
#include "io/mie_board_device.h"
#include "support/temp_dir.h"
#include "tlcs90_assembler.h"

namespace vesk {
namespace {

constexpr uint64_t kUnits = Io837_13551::kUnitsPerState;

std::vector<uint8_t> assemble_rom(const std::string& body) {
  static std::map<std::string, std::vector<uint8_t>> assembled;
  if (auto it = assembled.find(body); it != assembled.end()) return it->second;
  test::TempDir dir;
  std::string errors;
  auto out = test::assemble_tlcs90(" .area CODE (ABS)\n .org 0\n" + body, dir.path().string(), errors);
  EXPECT_TRUE(out) << errors;
  if (!out) return std::vector<uint8_t>(0x4000, 0);
  return assembled[body] = std::vector<uint8_t>(out->image.begin(), out->image.begin() + 0x4000);
}

// Watchdog off, then a loop on itself.
const char* const kIdle =
    " ld sp,#0xffa0\n"
    " ld (0xffd2),#0\n"
    "idle: jr idle\n";

// Counts timer 1 interrupts into 0xFF00 and echoes each received byte;
// the main loop polls a RAM flag.
const char* const kEcho =
    " jp start\n"
    " .org 0x28\n"
    " push af\n ld a,(0xff00)\n inc a\n ld (0xff00),a\n pop af\n reti\n"
    " .org 0x60\n"
    " jp rx\n"
    " .org 0x68\n"
    " reti\n"
    "rx: push af\n ld a,(0xffe8)\n ld (0xff02),a\n ld (0xff03),#1\n pop af\n reti\n"
    "start: ld sp,#0xffa0\n"
    " ld (0xffd2),#0\n"
    " ld (0xffe9),#2\n"
    " ld (0xffe6),#0x29\n"
    " ld (0xffc7),#0x14\n"
    " ld (0xffc6),#0x00\n"
    " ld (0xffd5),#100\n"
    " ld (0xffd8),#0x08\n"
    " ld (0xfff5),#0x4c\n"
    " ld (0xfff4),#0x0c\n"
    " ld (0xffdc),#0x22\n"
    " ei\n"
    "main: ld a,(0xff03)\n"
    " or a,a\n"
    " jr z,main\n"
    " ld (0xff03),#0\n"
    " ld a,(0xff02)\n"
    " ld (0xffe8),a\n"
    " jr main\n";

class Io13551Test : public ::testing::Test {
 protected:
  Io13551Test() : ram_(32 * 1024, 0), mie_rom_(2048, 0) {
    mie_rom_[0] = 0xF3;  // DI; JR $
    mie_rom_[1] = 0x18;
    mie_rom_[2] = 0xFE;
    MieCallbacks callbacks;
    callbacks.poll_inputs = [this](CabinetInputs& in) {
      in = panel;
      panel.coins[0] = panel.coins[1] = 0;
    };
    cabinet_ = std::make_unique<MieBoardDevice>(ram_, mie_rom_, 200'000'000, MieBoardDevice::Imitation::io837_13551,
                                                std::move(callbacks));
  }
  Io837_13551& make(const std::string& program, bool skip = true) {
    rom_ = assemble_rom(program);
    board_ = std::make_unique<Io837_13551>(rom_, *cabinet_, skip);
    return *board_;
  }
  // Runs the chip's peripherals to a state count without the core.
  void advance(Io837_13551& b, uint64_t states) {
    b.cycles += states;
    b.chip.step_peripherals();
  }

  std::vector<uint8_t> ram_, mie_rom_, rom_;
  std::unique_ptr<MieBoardDevice> cabinet_;
  std::unique_ptr<Io837_13551> board_;
  CabinetInputs panel{};
};

TEST_F(Io13551Test, TimersRequestAtTheirMatch) {
  struct Case {
    const char* name;
    uint8_t mode_register;  // 0xFFD8 or 0xFFD9
    uint8_t mode;
    uint8_t timer_register;
    uint8_t value;
    uint8_t run;
    uint16_t request;
    uint64_t states;
  };
  const Case cases[] = {
      {"timer 1, 4 states, 10", 0xD8, 0x04, 0xD5, 10, 0x22, 0x20, 40},
      {"timer 1, 64 states, 0 is 256", 0xD8, 0x08, 0xD5, 0, 0x22, 0x20, 64 * 256},
      {"timer 3, 1024 states, 2", 0xD9, 0x0C, 0xD7, 2, 0x28, 0x80, 2048},
  };
  for (const Case& c : cases) {
    Io837_13551& b = make(kIdle);
    b.chip.write(0xFFD2, 0);  // watchdog off
    b.chip.write(0xFF00 | c.mode_register, c.mode);
    b.chip.write(0xFF00 | c.timer_register, c.value);
    b.chip.write(0xFFDC, c.run);
    EXPECT_EQ(b.chip.next_event, b.cycles + c.states) << c.name;
    advance(b, c.states - 1);
    EXPECT_EQ(b.chip.requests & c.request, 0) << c.name;
    advance(b, 1);
    EXPECT_EQ(b.chip.requests & c.request, c.request) << c.name;
    // It restarts: the next match one period later.
    EXPECT_EQ(b.chip.next_event, b.cycles + c.states) << c.name;
  }
}

TEST_F(Io13551Test, TimerStoppedClearsItsCounter) {
  Io837_13551& b = make(kIdle);
  b.chip.write(0xFFD2, 0);
  b.chip.write(0xFFD8, 0x04);
  b.chip.write(0xFFD5, 10);
  b.chip.write(0xFFDC, 0x22);
  advance(b, 20);
  EXPECT_EQ(b.chip.timer[1], 5);
  b.chip.write(0xFFDC, 0x20);  // timer 1 stops
  EXPECT_EQ(b.chip.timer[1], 0);
}

TEST_F(Io13551Test, WatchdogOverflowsAndIsCleared) {
  struct Case {
    uint8_t mode;
    uint64_t period;
  };
  for (const Case& c : {Case{0x80, 1u << 13}, Case{0xA0, 1u << 15}, Case{0xE0, 1u << 19}}) {
    Io837_13551& b = make(kIdle);
    b.chip.special(0xFFD2) = c.mode;
    b.chip.compute_next_event();
    advance(b, c.period / 2);
    b.chip.write(0xFFD3, 0x4E);  // cleared halfway
    advance(b, c.period - 1);
    EXPECT_EQ(b.chip.requests & 0x10, 0) << int(c.mode);
    advance(b, 1);
    EXPECT_EQ(b.chip.requests & 0x10, 0x10) << int(c.mode);
  }
}

TEST_F(Io13551Test, SerialByteGoesOnTheLineAfter640States) {
  Io837_13551& b = make(kIdle);
  b.chip.write(0xFFE9, 2);
  b.chip.write(0xFFE6, 0x09);
  b.chip.write(0xFFC7, 0x10);  // port 3 bit 4 an output, driven low
  b.chip.write(0xFFC6, 0x00);
  b.cycles = 100;
  b.chip.write(0xFFE8, 0x5A);
  advance(b, 639);
  EXPECT_EQ(b.to_count, 0u);
  advance(b, 1);
  ASSERT_EQ(b.to_count, 1u);
  EXPECT_EQ(b.to_mie[0].value, 0x5A);
  EXPECT_EQ(b.to_mie[0].due, 740 * kUnits);
  EXPECT_EQ(b.chip.requests & 0x2000, 0x2000);
  // With the driver's enable high the byte is lost.
  b.chip.write(0xFFC6, 0x10);
  b.chip.write(0xFFE8, 0x33);
  advance(b, 640);
  EXPECT_EQ(b.to_count, 1u);
}

TEST_F(Io13551Test, ConverterReadsAnalogByPort5) {
  panel.analog[1] = 0x1234;
  panel.analog[5] = 0xABCD;
  Io837_13551& b = make(kIdle);
  b.load_inputs();
  b.chip.write(0xFFEF, 0xF7);
  b.chip.write(0xFFCA, 0x40);
  EXPECT_EQ(b.chip.read(0xFFF1), 0x12);
  b.chip.write(0xFFCA, 0x00);
  EXPECT_EQ(b.chip.read(0xFFF1), 0xAB);
}

TEST_F(Io13551Test, AcknowledgeOrder) {
  Io837_13551& b = make(kIdle);
  b.chip.requests = 0x10 | 0x20 | 0x80 | 0x1000 | 0x2000;
  EXPECT_EQ(b.chip.acknowledge(false), 0);
  // Without enables only the watchdog is taken.
  EXPECT_EQ(b.chip.acknowledge(true), 0x20);
  EXPECT_EQ(b.chip.acknowledge(true), 0);
  b.chip.special(0xFFF5) = 0x4D;
  b.chip.special(0xFFF4) = 0x0C;
  for (uint16_t v : {0x28, 0x38, 0x60, 0x68}) EXPECT_EQ(b.chip.acknowledge(true), v);
  EXPECT_EQ(b.chip.requests, 0);
  // The serial pair needs both registers' bits.
  b.chip.requests = 0x1000;
  b.chip.special(0xFFF4) = 0x08;
  EXPECT_EQ(b.chip.acknowledge(true), 0);
}

TEST_F(Io13551Test, SwitchTable) {
  struct Case {
    const char* name;
    uint8_t system;
    uint16_t p1, p2;
    unsigned port;
    uint8_t pins;
  };
  const Case cases[] = {
      {"nothing", 0, 0, 0, 2, 0xFF},
      {"player 1 start", 0, 0x8000, 0, 2, 0xFE},
      {"player 1 bits 10 11 13 12", 0, 0x3C00, 0, 2, 0xE1},
      {"player 1 bits 9 8 7", 0, 0x0380, 0, 2, 0x1F},
      {"player 1 bits 6 5 4 3 14", 0, 0x4078, 0, 1, 0xE0},
      {"test switch", 0x80, 0, 0, 1, 0xDF},
      {"player 2 start", 0, 0, 0x8000, 0, 0xFE},
      {"player 2 bit 14", 0, 0, 0x4000, 4, 0xEF},
      {"service switch", 0x40, 0, 0, 4, 0xDF},
      {"ports 6 and 7", 0xFF, 0xFFFF, 0xFFFF, 6, 0x0F},
  };
  for (const Case& c : cases) {
    panel.system = c.system;
    panel.players[0] = c.p1;
    panel.players[1] = c.p2;
    Io837_13551& b = make(kIdle);
    EXPECT_EQ(b.pins[c.port], c.pins) << c.name;
  }
}

TEST_F(Io13551Test, CoinIsALowPulseThenAsLongHigh) {
  Io837_13551& b = make(kIdle);
  b.add_coin(0);
  b.add_coin(0);
  const uint64_t step = 0x1000;
  std::vector<std::pair<uint64_t, bool>> changes;  // (state, low)
  bool low = false;
  for (uint64_t t = step; t < 5 * Io837_13551::kCoinStates; t += step) {
    b.run_until(t * kUnits);
    const bool now_low = !(b.read_port(1) & 0x40);
    if (now_low != low) changes.emplace_back(b.cycles, now_low);
    low = now_low;
  }
  // Two pulses: low, high, low, high. Each edge is seen within one call of
  // its state.
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_TRUE(changes[0].second);
  const uint64_t width = changes[1].first - changes[0].first;
  const uint64_t gap = changes[2].first - changes[1].first;
  EXPECT_NEAR(double(width), double(Io837_13551::kCoinStates), double(step + 16));
  EXPECT_GE(gap + step + 16, Io837_13551::kCoinStates);
}

TEST_F(Io13551Test, OutputLatchFromPorts6And7) {
  Io837_13551& b = make(kIdle);
  struct Case {
    uint8_t d6, d7, control;
    uint8_t latch;
  };
  const Case cases[] = {
      {0x0F, 0x0F, 0xEE, 0x00},  // outputs all high
      {0x00, 0x00, 0xEE, 0xFC},  // outputs all low
      {0x0D, 0x0F, 0xEE, 0x80},  // port 6 bit 1 low
      {0x0F, 0x07, 0xEE, 0x04},  // port 7 bit 3 low
      {0x00, 0x00, 0x00, 0x00},  // inputs: nothing driven
      {0x00, 0x00, 0x24, 0x50},  // only port 6 bit 2 and port 7 bit 1 as outputs
  };
  for (const Case& c : cases) {
    b.chip.write(0xFFCB, c.d6);
    b.chip.write(0xFFCC, c.d7);
    b.chip.write(0xFFCD, c.control);
    EXPECT_EQ(b.outputs()[0], c.latch) << std::hex << int(c.d6) << " " << int(c.d7) << " " << int(c.control);
    EXPECT_EQ(b.outputs()[1] | b.outputs()[2] | b.outputs()[3], 0);
  }
}

TEST_F(Io13551Test, LevelEntryMakesTheMieSense8E) {
  Io837_13551& b = make(kIdle);
  Mie& mie = cabinet_->mie();
  mie.line = &b;
  b.run_until(100 * kUnits);
  b.chip.write(0xFFC7, 0x04);  // port 3 bit 2 an output
  b.chip.write(0xFFC6, 0x00);  // driven low
  ASSERT_EQ(b.to_count, 1u);
  EXPECT_EQ(mie.in(0x91), 0x8C);
  b.deliver(mie, b.now() - 1);
  EXPECT_EQ(mie.in(0x91), 0x8C);  // not yet due
  b.deliver(mie, b.now());
  EXPECT_EQ(mie.in(0x91), 0x8E);
  EXPECT_EQ(b.next_due(), IoLineBoard::kNothingDue);
}

TEST_F(Io13551Test, MieByteIsReadable544StatesAfterItStarts) {
  Io837_13551& b = make(kEcho);
  b.run_until(2000 * kUnits);  // set up, in its loop
  const uint64_t sent = b.now() - 100 * kUnits;
  b.set_mie_time(sent - 500);
  b.from_mie(0x42, 500);
  b.run_until(sent + 543 * kUnits);
  EXPECT_EQ(b.chip.rx_pending, 0);
  b.run_until(sent + 545 * kUnits);
  EXPECT_EQ(b.chip.rx_pending, 1);
  EXPECT_EQ(b.chip.rx_byte, 0x42);
  b.run_until(sent + 700 * kUnits);
  EXPECT_EQ(b.chip.ram[0xFF02 - Tmp90ph44::kRamStart], 0x42);  // the program took it
  // A second byte while one is pending sets the overrun bit.
  b.chip.rx_pending = 1;
  b.set_mie_time(b.now());
  b.from_mie(0x43, 0);
  b.run_until(b.now() + 600 * kUnits);
  EXPECT_EQ(b.chip.rx_errors & 0x10, 0x10);
}

TEST_F(Io13551Test, ResetKeepsTheCoreRegisters) {
  Io837_13551& b = make(kEcho);
  b.run_until(5000 * kUnits);
  const Tlcs90Registers before = b.cpu.s;
  b.reset();
  EXPECT_EQ(b.cpu.s.pc, 0);
  EXPECT_FALSE(b.cpu.iff());
  EXPECT_EQ(b.cpu.s.sp, before.sp);
  EXPECT_EQ(b.cpu.s.r[6], before.r[6]);
  EXPECT_EQ(b.chip.special(0xFFD2), 0x80);
  EXPECT_EQ(b.chip.special(0xFFC6), 0xFF);
  EXPECT_EQ(b.to_count, 0u);
}

using Io13551DeathTest = Io13551Test;

TEST_F(Io13551DeathTest, FatalModesAndOverflows) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Io837_13551& b = make(kIdle);
  b.chip.write(0xFFE9, 2);
  b.chip.write(0xFFE6, 0x09);
  b.chip.write(0xFFE8, 1);
  EXPECT_DEATH(b.chip.write(0xFFE8, 2), "TMP90PH44: byte written while one is being sent: 02, which is not known");
  EXPECT_DEATH(b.chip.read(0xFFF0), "TMP90PH44: A/D mode 00, which is not known");
  EXPECT_DEATH(
      {
        b.chip.write(0xFFE9, 1);
        advance(b, 640);
      },
      "TMP90PH44: serial mode 19, which is not known");
  EXPECT_DEATH(
      {
        b.chip.write(0xFFD8, 0x00);
        b.chip.write(0xFFDC, 0x21);
        advance(b, 1);
      },
      "TMP90PH44: timer clock 00, which is not known");
  EXPECT_DEATH(
      {
        b.chip.write(0xFFD8, 0x14);
        b.chip.write(0xFFDC, 0x21);
        advance(b, 1);
      },
      "TMP90PH44: timer mode 14, which is not known");
  b.run_until(1000 * kUnits);
  b.set_mie_time(0);
  EXPECT_DEATH(b.from_mie(1, 0), "837-13551: a byte of the MIE due where the chip has been: the chip too far ahead");
  EXPECT_DEATH(
      {
        for (int i = 0; i < 17; ++i) b.from_mie(1, 1'000'000);
      },
      "837-13551: more bytes from the MIE than the line holds");
  EXPECT_DEATH(
      {
        for (int i = 0; i < 17; ++i) {
          b.chip.write(0xFFC7, 0x04);
          b.chip.write(0xFFC6, i & 1 ? 0x04 : 0x00);
        }
      },
      "837-13551: more for the MIE than the line holds");
}

// Runs two boards, skipping on and off, through the same calls and bytes.
TEST_F(Io13551Test, SkippingGivesTheSameBoardAtEveryReturn) {
  rom_ = assemble_rom(kEcho);
  Io837_13551 on(rom_, *cabinet_, true), off(rom_, *cabinet_, false);
  uint64_t t = 0;
  for (int call = 0; call < 400; ++call) {
    t += 589'824 - (call % 7) * 40'000;  // up to 1,024 MIE cycles
    if (call % 150 == 10) {
      for (Io837_13551* b : {&on, &off}) {
        b->set_mie_time(t);
        b->from_mie(static_cast<uint8_t>(call), 1000);
      }
    }
    on.run_until(t);
    off.run_until(t);
    ASSERT_EQ(on.cycles, off.cycles) << call;
    ASSERT_TRUE(on.cpu.s == off.cpu.s) << call;
    ASSERT_EQ(on.chip.ram, off.chip.ram) << call;
    ASSERT_EQ(on.to_count, off.to_count) << call;
    for (uint32_t i = 0; i < on.to_count; ++i) {
      ASSERT_EQ(on.to_mie[i].due, off.to_mie[i].due);
      ASSERT_EQ(on.to_mie[i].value, off.to_mie[i].value);
    }
    for (Io837_13551* b : {&on, &off}) b->deliver(cabinet_->mie(), b->now());
  }
  // A byte ends a loop and its echo makes the next attempt fail (A differs),
  // which refuses the loop for 0x8000 states; the rest is skipped.
  EXPECT_GT(on.states_skipped, on.cycles / 4) << t;
  EXPECT_EQ(off.states_skipped, 0u);
  EXPECT_GT(on.chip.ram[0xFF00 - Tmp90ph44::kRamStart], 10);  // the timer's interrupts ran
}

TEST_F(Io13551Test, RefusedLoopWaits0x8000States) {
  // A loop that clears the watchdog each turn touches the hardware.
  Io837_13551& b = make(" ld sp,#0xffa0\nwd: ld (0xffd3),#0x4e\n jr wd\n");
  std::vector<uint64_t> refusal_starts;
  uint64_t until = 0;
  for (uint64_t t = 100; t < 0x30000; t += 100) {
    b.run_until(t * kUnits);
    const auto& r = b.refusals[0x0003 & 15];
    if (r.target == 0x0003 && r.until != until) {
      until = r.until;
      refusal_starts.push_back(until - Io837_13551::kRefusalStates);
    }
  }
  ASSERT_GE(refusal_starts.size(), 2u);
  for (size_t i = 1; i < refusal_starts.size(); ++i)
    EXPECT_GE(refusal_starts[i], refusal_starts[i - 1] + Io837_13551::kRefusalStates);
  EXPECT_EQ(b.states_skipped, 0u);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

TEST_F(Io13551Test, SaveLoadSaveIsByteIdenticalAndGoesOnTheSame) {
  rom_ = assemble_rom(kEcho);
  Io837_13551 a(rom_, *cabinet_, true), b(rom_, *cabinet_, true);
  a.run_until(3000 * kUnits);
  a.set_mie_time(a.now());
  a.from_mie(0x77, 0);
  a.run_until(3300 * kUnits);  // the byte on its way in, the reply not yet sent
  std::vector<uint8_t> first(Io837_13551::kStateBytes), second(Io837_13551::kStateBytes);
  a.save_state(first);
  ASSERT_TRUE(b.check_state(first));
  b.load_state(first);
  b.save_state(second);
  EXPECT_EQ(first, second);
  // Both go on alike: the echo reaches the line at the same time.
  for (uint64_t t = 3400; t < 20000; t += 700) {
    a.run_until(t * kUnits);
    b.run_until(t * kUnits);
    ASSERT_TRUE(a.cpu.s == b.cpu.s) << t;
    ASSERT_EQ(a.cycles, b.cycles);
    ASSERT_EQ(a.to_count, b.to_count);
  }
  ASSERT_EQ(a.to_count, 2u);  // the level entry of the set-up, then the echo
  EXPECT_EQ(a.to_mie[1].value, 0x77);
  EXPECT_EQ(a.to_mie[1].due, b.to_mie[1].due);
}

TEST_F(Io13551Test, BrokenGroupsAreRefused) {
  Io837_13551& b = make(kEcho);
  b.run_until(1000 * kUnits);
  std::vector<uint8_t> group(Io837_13551::kStateBytes);
  b.save_state(group);
  const Tlcs90Registers kept = b.cpu.s;
  struct Case {
    const char* name;
    size_t offset;
    uint8_t value;
  };
  // Offsets in the walk's order: the core (26), RAM (512), registers (64),
  // two times (16), timers (4), watchdog (4), then the transmitter.
  const size_t tx = 26 + 512 + 64 + 16 + 4 + 4;
  const size_t from = tx + 4 + 4 + 2 + 16;
  const Case cases[] = {
      {"halted 2", 24, 2},
      {"transmitter beyond a byte", tx + 1, 0x7F},
      {"17 bytes from the MIE", from, 17},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> broken = group;
    broken[c.offset] = c.value;
    EXPECT_FALSE(b.check_state(broken)) << c.name;
    b.load_state(broken);
    EXPECT_TRUE(b.cpu.s == kept) << c.name;
  }
  EXPECT_FALSE(b.check_state(std::span<const uint8_t>(group).first(100)));
}

}  // namespace
}  // namespace vesk
