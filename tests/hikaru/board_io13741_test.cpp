// The 837-13741 running its program in the board's frame loop: our MIE
// program addresses it over the JVS line and asks for its switches and
// coins, and our program on the board's own controller answers on its timer
// tick, carrying the cabinet's buttons, test switch and coins as the
// imitated board does (the bits the board has); its outputs are the board's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "common/files.h"
#include "io/io837_13741.h"
#include "io/mie.h"
#include "io/mie_board_device.h"
#include "board_programs.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

using Panel = ScriptedPanel;

std::unique_ptr<Game> io13741_game(size_t rom_bytes) {
  auto game = board_game();
  game->io = "837-13741";
  for (Game::Section& s : game->sections) {
    if (s.name == "mie") s.bytes = board_program("mie_rom");
  }
  Bytes rom = board_program("io13741_rom");
  rom.resize(rom_bytes, 0xFF);
  add_section(*game, "io_rom", rom);
  return game;
}

class BoardIo13741 : public ::testing::Test {
 protected:
  void build(size_t rom_bytes = Io837_13741::kRomBytes) {
    game_ = io13741_game(rom_bytes);
    testing::internal::CaptureStdout();
    board_ = make_hikaru(*game_, NetLinkSettings{});
    out_ = testing::internal::GetCapturedStdout();
    ASSERT_NE(board_, nullptr);
    board_->panel = &panel_;
    board_->reset();
  }
  void sh4_write(uint16_t mie_address, uint8_t value) {
    ASSERT_TRUE(board_->mie->write(0, 0x00820000 + 2u * mie_address, 2, value));
  }
  uint8_t shared(uint16_t mie_address) const { return board_->mie_ram.span()[mie_address - 0x8000u]; }
  void upload() {
    board_->run_frame();
    const Bytes code = board_program("mie_program");
    for (size_t i = 0; i < code.size(); ++i) sh4_write(uint16_t(0x8000 + i), code[i]);
    sh4_write(0xBFFF, 0x5A);
  }

  std::unique_ptr<Game> game_;
  std::unique_ptr<Hikaru> board_;
  std::string out_;
  Panel panel_;
};

TEST_F(BoardIo13741, ItsProgramAnswersTheMieOverTheLine) {
  build();
  EXPECT_NE(out_.find("I/O board 837-13741: its program run (io_rom)\n"), std::string::npos);
  ASSERT_NE(board_->mie->io_line_board(), nullptr);
  upload();
  for (int i = 0; i < 3; ++i) board_->run_frame();
  // Address 1 given: E0 00 03 01 01 05 kept from the node on.
  EXPECT_EQ(shared(0x9000), 0x00);
  EXPECT_EQ(shared(0x9001), 0x03);
  EXPECT_EQ(shared(0x9002), 0x01);
  EXPECT_EQ(shared(0x9003), 0x01);
  EXPECT_EQ(shared(0x9004), 0x05);
  const uint8_t replies = shared(0x9200);
  EXPECT_GT(replies, 0);

  // START of player 1, the test switch and a coin in slot 1; player 2's
  // bits 3-0 have no pins on this board.
  panel_.next.system = 0x80;
  panel_.next.players[0] = 0x8000;
  panel_.next.players[1] = 0x02F1;
  panel_.next.coins[0] = 1;
  for (int i = 0; i < 4; ++i) board_->run_frame();
  EXPECT_NE(shared(0x9200), replies);
  const std::vector<uint8_t> expected = {0x00, 0x0D, 0x01, 0x01, 0x80, 0x80, 0x00, 0x02,
                                         0xF0, 0x01, 0x00, 0x01, 0x00, 0x00};
  std::vector<uint8_t> got;
  for (uint16_t a = 0; a < expected.size(); ++a) got.push_back(shared(uint16_t(0x9100 + a)));
  EXPECT_EQ(got, expected);
}

TEST_F(BoardIo13741, ItsStateComesBackByteForByte) {
  build();
  upload();
  for (int i = 0; i < 3; ++i) board_->run_frame();
  TempDir dir;
  ASSERT_TRUE(board_->save_state(dir.file("1.state")));
  board_->run_frame();
  ASSERT_TRUE(board_->load_state(dir.file("1.state")));
  ASSERT_TRUE(board_->save_state(dir.file("2.state")));
  EXPECT_EQ(read_whole_file(dir.file("1.state")), read_whole_file(dir.file("2.state")));
  const uint8_t count = shared(0x9200);
  board_->run_frame();
  EXPECT_NE(shared(0x9200), count);  // the two MIEs still talk
}

TEST_F(BoardIo13741, ItsOutputsAreTheBoards) {
  build();
  auto* device = dynamic_cast<MieBoardDevice*>(board_->mie.get());
  ASSERT_NE(device, nullptr);
  auto* io = dynamic_cast<Io837_13741*>(device->io_line_board());
  ASSERT_NE(io, nullptr);
  io->chip.out(0x03, 0xFB);
  io->chip.out(0x08, 0xC7);  // ports 3-5 outputs
  const std::span<const uint8_t> out = board_->outputs();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], 0x80 | 0x03);  // port 3 bit 2, and port 4 bits 0-1 (latch 0)
}

TEST_F(BoardIo13741, AnotherSizeOrVeskIoTakesTheImitation) {
  build(32'768);
  EXPECT_NE(out_.find("I/O board 837-13741: its imitation\n"), std::string::npos);
  EXPECT_EQ(board_->mie->io_line_board(), nullptr);
  setenv("VESK_IO", "imitation", 1);
  build();
  unsetenv("VESK_IO");
  EXPECT_NE(out_.find("I/O board 837-13741: its imitation\n"), std::string::npos);
  EXPECT_EQ(board_->mie->io_line_board(), nullptr);
}

}  // namespace
}  // namespace vesk::test
