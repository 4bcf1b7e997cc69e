// The drive board on the whole board: a homebrew "drive_rom" turns the
// cabinet's wheel into a centring force that the front end reads through
// Board::drive_torque, and its lamps port reaches the player words; without
// a 64 KB ROM, or with VESK_DRIVE=imitation, the wheel has no force.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "board_fixture.h"
#include "common/files.h"
#include "io/drive838_13366.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

Bytes drive_program() {
  const std::string path = std::string(VESK_Z80_PROGRAMS) + "/drive_rom.bin";
  Bytes bytes = read_whole_file(path).value_or(Bytes{});
  EXPECT_FALSE(bytes.empty()) << path;
  bytes.resize(Drive838_13366Board::kRomBytes, 0xFF);
  return bytes;
}

struct WheelPanel final : HikaruPanel {
  CabinetInputs next;
  void poll(CabinetInputs& inputs) override { inputs = next; }
};

std::unique_ptr<Game> drive_game(size_t rom_bytes) {
  auto game = board_game();
  game->drive_first_output = 9;
  Game::Control wheel;
  wheel.id = "wheel";
  wheel.kind = Game::Control::Kind::analog;
  wheel.channel = 2;
  wheel.role = Game::Role::steer;
  game->controls.push_back(wheel);
  Bytes rom = drive_program();
  rom.resize(rom_bytes, 0xFF);
  add_section(*game, "drive_rom", rom);
  return game;
}

TEST(BoardDrive, TheFrontEndsForceFollowsTheProgramsTorque) {
  auto game = drive_game(Drive838_13366Board::kRomBytes);
  testing::internal::CaptureStdout();
  auto board = make_hikaru(*game, NetLinkSettings{});
  EXPECT_NE(testing::internal::GetCapturedStdout().find("drive board: its program run (drive_rom)\n"),
            std::string::npos);
  ASSERT_NE(board, nullptr);
  WheelPanel panel;
  board->panel = &panel;
  board->reset();
  EXPECT_EQ(board->drive_torque(), 0);  // no force at power-on
  struct Case {
    uint16_t wheel;
    int32_t force;
  };
  // The program answers the position p with the torque -p; the front end
  // sees 128 - torque, clamped to -63..63.
  const Case cases[] = {{0xA000, 0xA0 - 128}, {0x6000, 0x60 - 128}, {0x8000, 0}, {0xF000, 63}, {0x1000, -63}};
  for (const Case& c : cases) {
    panel.next.analog[2] = c.wheel;
    board->poll_inputs(panel.next);  // the MIE's program would poll; the test's MIE ROM does not
    board->run_frame();
    board->run_frame();
    EXPECT_EQ(board->drive_torque(), c.force) << std::hex << c.wheel;
  }
}

TEST(BoardDrive, TheLampsPortShowsInThePlayerWords) {
  auto game = drive_game(Drive838_13366Board::kRomBytes);
  auto board = make_hikaru(*game, NetLinkSettings{});
  ASSERT_NE(board, nullptr);
  WheelPanel panel;
  panel.next.players[0] = 0xFFFF;
  panel.next.players[1] = 0x0000;
  board->panel = &panel;
  board->reset();
  CabinetInputs inputs{};
  board->poll_inputs(inputs);
  // Nothing written to port 0x29 yet: its 0 shows as 1s.
  EXPECT_EQ(inputs.players[0], 0xFFFF);
  EXPECT_EQ(inputs.players[1], 0x00F0);
  // The program copies the command byte (0xFF: no output on) to port 0x29.
  board->run_frame();
  board->poll_inputs(inputs);
  EXPECT_EQ(inputs.players[0], 0xFF0F);
  EXPECT_EQ(inputs.players[1], 0x0000);
}

TEST(BoardDrive, WithoutItsRomOrWhenAskedTheWheelHasNoForce) {
  struct Case {
    const char* label;
    size_t rom_bytes;
    const char* env;
  };
  const Case cases[] = {{"short rom", 32'768, nullptr}, {"imitation asked", 65'536, "imitation"}};
  for (const Case& c : cases) {
    auto game = drive_game(c.rom_bytes);
    if (c.env) setenv("VESK_DRIVE", c.env, 1);
    testing::internal::CaptureStdout();
    auto board = make_hikaru(*game, NetLinkSettings{});
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("VESK_DRIVE");
    ASSERT_NE(board, nullptr) << c.label;
    EXPECT_NE(out.find("drive board: its imitation\n"), std::string::npos) << c.label;
    WheelPanel panel;
    panel.next.analog[2] = 0xF000;
    panel.next.players[0] = 0xFFFF;
    board->panel = &panel;
    board->reset();
    board->run_frame();
    EXPECT_EQ(board->drive_torque(), 0) << c.label;
    CabinetInputs inputs{};
    board->poll_inputs(inputs);
    EXPECT_EQ(inputs.players[0], 0xFFFF) << c.label;  // no lamps from a stand-in
  }
}

// VESK_DRIVE's one value is "imitation": any other is told once as unknown,
// and the board runs its program as the list says.
TEST(BoardDrive, AnUnknownVeskDriveIsToldAndTheProgramRuns) {
  auto game = drive_game(Drive838_13366Board::kRomBytes);
  setenv("VESK_DRIVE", "none", 1);
  testing::internal::CaptureStdout();
  StderrCapture err;
  auto board = make_hikaru(*game, NetLinkSettings{});
  const std::string errors = err.take();
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("VESK_DRIVE");
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(errors, "ERROR: MIE: VESK_DRIVE=none unknown, taken as the list says\n");
  EXPECT_NE(out.find("drive board: its program run (drive_rom)\n"), std::string::npos);
  ASSERT_NE(board->drive, nullptr);
  EXPECT_TRUE(board->drive->runs_program());
}

}  // namespace
}  // namespace vesk::test
