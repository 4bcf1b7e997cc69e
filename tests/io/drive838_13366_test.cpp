// The drive board: its timer's NMI period, the torque the amplifier takes,
// the serial input of the wheel's position, the wait-loop skipping (two
// turns, never past a ninth written address or a port, the same state on
// and off) and its 8,264-byte item.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "io/drive838_13366.h"
#include "z80_program.h"

namespace vesk {
namespace {

using Item = std::array<uint8_t, Drive838_13366::kRecordBytes>;

std::vector<uint8_t> drive_rom() {
  std::vector<uint8_t> rom = Z80Program::load("drive_rom").bytes;
  rom.resize(Drive838_13366Board::kRomBytes, 0xFF);
  return rom;
}

Item item_of(const Drive838_13366Board& board) {
  Item item{};
  board.save_record(item);
  return item;
}

TEST(DriveBoard, TheTimerRaisesTheNmiEvery65536Cycles) {
  // Channel 0: timer, prescaler 16, constant 0 (256); channel 1: counter
  // of 16 of its outputs.
  Drive838_13366Board board(drive_rom(), false);
  board.out(0x10, 0x07);
  board.out(0x10, 0x00);
  EXPECT_EQ(board.timer_event, 0u);  // channel 1 not loaded yet
  board.out(0x11, 0x47);
  board.out(0x11, 0x10);
  EXPECT_EQ(board.timer_period(), 65'536u);
  EXPECT_EQ(board.timer_event, 65'536u);
  // A control word for a channel with bit 1 (reset) drops its constant.
  board.out(0x11, 0x43);
  EXPECT_EQ(board.timer_event, 0u);
  // A write with bit 0 clear is a vector, not a control word.
  board.out(0x11, 0x44);
  EXPECT_EQ(board.ctc_control[1], 0x43);

  struct Case {
    uint8_t control0, constant0, constant1;
    uint64_t period;
  };
  const Case cases[] = {
      {0x07, 0x00, 0x10, 65'536}, {0x27, 0x01, 0x01, 256}, {0x07, 0x02, 0x00, 2 * 16 * 256}, {0x47, 0x10, 0x10, 0}};
  for (const Case& c : cases) {
    Drive838_13366Board b(drive_rom(), false);
    b.out(0x10, c.control0);
    b.out(0x10, c.constant0);
    b.out(0x11, 0x47);
    b.out(0x11, c.constant1);
    EXPECT_EQ(b.timer_period(), c.period) << int(c.control0) << " " << int(c.constant0);
  }
}

TEST(DriveBoard, TheProgramTakesOneNmiPerPeriod) {
  Drive838_13366Board board(drive_rom(), false);
  board.set_steering(0x80);
  board.run_until(3 * 65'536 + 1'000);
  EXPECT_EQ(board.ram[0], 3);  // NMIs counted by the program
  board.run_until(4 * 65'536 - 200);
  EXPECT_EQ(board.ram[0], 3);
  board.run_until(4 * 65'536 + 1'000);
  EXPECT_EQ(board.ram[0], 4);
}

TEST(DriveBoard, TheAmplifierTakesTheTorqueOnlyWhileEnabled) {
  struct Step {
    uint8_t port_2e, value, torque;
  };
  const Step steps[] = {{0xFE, 0x30, 0x30}, {0x08, 0x50, 0x30}, {0x00, 0x50, 0x80}, {0xFE, 0x10, 0x10},
                        {0xFF, 0x20, 0x80}, {0xFE, 0xC0, 0xC0}, {0x0C, 0x00, 0xC0}, {0xF7, 0x00, 0x80}};
  Drive838_13366Board board(drive_rom(), false);
  EXPECT_EQ(board.torque(), 0x80);  // no force at power-on
  for (const Step& s : steps) {
    board.out(0x2E, s.port_2e);
    board.out(0x2A, s.value);
    EXPECT_EQ(board.torque(), s.torque) << std::hex << int(s.port_2e) << " " << int(s.value);
  }
  board.reset();
  EXPECT_EQ(board.torque(), 0x80);
  EXPECT_EQ(board.command, 0xFF);
}

TEST(DriveBoard, TheSerialInputShiftsOutMostSignificantBitFirst) {
  struct Case {
    uint8_t start_port, read_port;
    uint8_t expected;
  };
  const Case cases[] = {{0x25, 0x24, 0xA5}, {0x25, 0x27, 0xA5}, {0x26, 0x25, 0x80}, {0x24, 0x26, 0x00},
                        {0x27, 0x24, 0x00}};
  for (const Case& c : cases) {
    Drive838_13366Board board(drive_rom(), false);
    board.set_steering(0xA5);
    board.out(c.start_port, 0);
    uint8_t byte = 0;
    for (int k = 0; k < 8; ++k) {
      const uint8_t bit = board.in(c.read_port);
      ASSERT_LE(bit, 1);
      byte = uint8_t(byte << 1 | bit);
    }
    EXPECT_EQ(byte, c.expected) << std::hex << int(c.start_port);
    EXPECT_EQ(board.in(c.read_port), 0) << "a ninth read";
  }
  Drive838_13366Board board(drive_rom(), false);
  board.set_input_port(0x5A);
  EXPECT_EQ(board.in(0x28), 0x5A);
  EXPECT_EQ(board.in(0x2C), 0);
  EXPECT_EQ(board.in(0x40), 0xFF);
}

TEST(DriveBoard, ItsProgramTurnsTheWheelIntoACentringForce) {
  struct Case {
    uint8_t steering, torque;
  };
  const Case cases[] = {{0x80, 0x80}, {0xA0, 0x60}, {0x60, 0xA0}, {0x00, 0x00}, {0xFF, 0x01}};
  for (bool skip : {false, true}) {
    Drive838_13366Board board(drive_rom(), skip);
    uint64_t t = 0;
    for (const Case& c : cases) {
      board.set_steering(c.steering);
      board.set_input_port(uint8_t(~c.steering));
      t += 65'536;
      board.run_until(t + 2'000);
      EXPECT_EQ(board.ram[2], c.steering) << "skip " << skip;
      EXPECT_EQ(board.torque(), c.torque) << "skip " << skip << " steering " << int(c.steering);
      EXPECT_EQ(board.player_nibbles(), uint8_t(~c.steering));
    }
  }
}

TEST(DriveBoard, SkippingWaitLoopsLeavesTheSameBoardAsRunningThem) {
  // Each run stops at many points between NMIs: the state must be the same
  // whether the idle loop's turns ran or were passed over.
  Drive838_13366Board plain(drive_rom(), false);
  Drive838_13366Board skipping(drive_rom(), true);
  uint64_t t = 0;
  for (int k = 0; k < 400; ++k) {
    t += 997 + uint64_t(k) * 131;
    plain.set_steering(uint8_t(k * 7));
    skipping.set_steering(uint8_t(k * 7));
    plain.run_until(t);
    skipping.run_until(t);
    ASSERT_EQ(item_of(plain), item_of(skipping)) << "at " << t;
  }
  EXPECT_EQ(plain.cycles_skipped, 0u);
  EXPECT_GT(skipping.cycles_skipped, t / 2);  // most of the time is waiting
}

TEST(DriveBoard, OnlyLoopsThatWriteAtMostEightAddressesAndNoPortAreSkipped) {
  const Z80Program program = Z80Program::load("drive_rom");
  struct Case {
    const char* label;
    bool skipped;
  };
  const Case cases[] = {{"eight", true}, {"nine", false}, {"polling", false}, {"idle", true}};
  for (const Case& c : cases) {
    Drive838_13366Board plain(drive_rom(), false);
    Drive838_13366Board skipping(drive_rom(), true);
    for (Drive838_13366Board* b : {&plain, &skipping}) {
      b->z80.pc = program.at(c.label);
      b->z80.sp = 0;
      b->ram[0x20] = 0x11;  // written back to 0 by the first turn
      b->run_until(100'000);
    }
    EXPECT_EQ(skipping.cycles_skipped > 0, c.skipped) << c.label;
    EXPECT_EQ(item_of(plain), item_of(skipping)) << c.label;
  }
}

TEST(DriveBoard, ALoopIsSkippedOnlyAfterTwoEqualTurns) {
  // The idle loop: LD HL,nn / INC (HL) / DEC (HL) / JR, four instructions
  // of 44 cycles, watched from its first instruction. Its first turn
  // changes HL and F, so the watch starts again; the next turn is noted and
  // the one after it, equal, records the loop.
  const Z80Program program = Z80Program::load("drive_rom");
  Drive838_13366Board board(drive_rom(), true);
  board.z80.pc = program.at("idle");
  board.z80.save_registers(board.loop_start);
  board.loop_start_time = board.drive_time;
  board.history_index = 0;
  for (int k = 1; k <= 12; ++k) {
    board.run_until(board.drive_time + 1);  // one instruction
    EXPECT_EQ(board.confirmed, k >= 8) << k;
    EXPECT_EQ(board.loop_recorded, k == 12) << k;
  }
  EXPECT_EQ(board.loop_cycles, 44u);
  EXPECT_EQ(board.loop_length, 4u);
  EXPECT_EQ(board.log_count, 1u);  // the one byte it writes and puts back
  EXPECT_EQ(board.cycles_skipped, 0u);
  // 100 turns: passed over up to the JR that reaches the target, which runs.
  const uint64_t target = board.drive_time + 44 * 100;
  board.run_until(target);
  EXPECT_EQ(board.drive_time, target);
  EXPECT_EQ(board.cycles_skipped, 44u * 100 - 12);
}

TEST(DriveBoard, TheItemSavesLoadsAndSavesTheSameBytes) {
  Drive838_13366Board board(drive_rom(), true);
  board.set_steering(0x9C);
  board.run_until(5 * 65'536 + 1'000);
  const Item first = item_of(board);
  EXPECT_EQ(first[Drive838_13366Board::kItemRam], 5);  // the NMI count at 0xE000
  Drive838_13366Board other(drive_rom(), true);
  other.set_steering(0x9C);  // the main board writes it before every run
  ASSERT_TRUE(other.check_record(first));
  other.load_record(first);
  EXPECT_EQ(item_of(other), first);
  // Both go on alike.
  board.run_until(9 * 65'536);
  other.run_until(9 * 65'536);
  EXPECT_EQ(item_of(other), item_of(board));
}

// A damaged item is refused with its line, and loading it anyway leaves the
// board as it was: the whole item saved before and after is the same.
TEST(DriveBoard, ADamagedItemIsRefusedAndChangesNothing) {
  Drive838_13366Board board(drive_rom(), true);
  board.set_steering(0x9C);
  board.run_until(3 * 65'536 + 777);
  const Item good = item_of(board);
  struct Case {
    const char* what;
    uint32_t offset;
    uint8_t value;
    const char* line;
  };
  constexpr uint32_t kPorts = Drive838_13366Board::kItemPorts;
  const Case cases[] = {
      {"the Z80's interrupt mode", 30, 3, "drive board: Z80 interrupt mode 3 out of range"},
      {"a time constant expected on a third channel", kPorts + 4, 4, "drive board: timer channel flags"},
      {"a third channel loaded", kPorts + 5, 7, "drive board: timer channel flags"},
      {"nine serial bits", kPorts + 9, 9, "drive board: serial bits 9 out of range"},
  };
  // The other board, further on, so that a load that went through would show.
  Drive838_13366Board other(drive_rom(), true);
  other.set_steering(0x40);
  other.run_until(2 * 65'536 + 5);
  const Item before = item_of(other);
  ASSERT_NE(before, good);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Item bad = good;
    bad[c.offset] = c.value;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(other.check_record(bad));
    other.load_record(bad);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find(c.line), std::string::npos) << told;
    EXPECT_EQ(item_of(other), before);
  }
  // The good item still loads.
  other.load_record(good);
  EXPECT_EQ(item_of(other), good);
}

}  // namespace
}  // namespace vesk
