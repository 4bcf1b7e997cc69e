// The 837-13551 running our own program on the whole board: the homebrew MIE
// program uploaded by the SH-4 addresses it over the JVS line in the frame
// loop's lock step, and the cabinet's buttons, test switch and coins reach
// the replies through the board's pins.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "common/files.h"
#include "io/io837_13551.h"
#include "io/mie.h"
#include "board_programs.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

using Panel = ScriptedPanel;

class BoardIo13551 : public ::testing::Test {
 protected:
  BoardIo13551() { build(); }
  void build() {
    game_ = board_game();
    game_->io = "837-13551";
    for (Game::Section& s : game_->sections)
      if (s.name == "mie") s.bytes = board_program("mie_rom");
    add_section(*game_, "io_rom", board_program("io13551_rom"));
    board_ = make_hikaru(*game_, NetLinkSettings{});
    board_->panel = &panel_;
    board_->reset();
  }
  void sh4_write(uint16_t mie_address, uint8_t value) {
    ASSERT_TRUE(board_->mie->write(0, 0x00820000 + 2u * mie_address, 2, value));
  }
  uint8_t shared(uint16_t mie_address) const { return board_->mie_ram.span()[mie_address - 0x8000u]; }
  void start_mie_program() {
    board_->run_frame();
    ASSERT_TRUE(board_->mie->write(0, 0x01000000, 2, 0x100));
    Bytes code = board_program("mie_program");
    // The line at 115,200 baud, the rate of the board's serial port (640
    // states a byte): divisor 8, in the program's "ld a,1" (3E 01) after
    // "ld a,0x80; out (0x13),a".
    EXPECT_EQ(code[4], 0x3E);
    EXPECT_EQ(code[5], 0x01);
    code[5] = 8;
    for (size_t i = 0; i < code.size(); ++i) sh4_write(uint16_t(0x8000 + i), code[i]);
    sh4_write(0xBFFF, 0x5A);
    ASSERT_TRUE(board_->mie->write(0, 0x01000000, 2, 0x000));
  }
  std::vector<uint8_t> reply(size_t n) const {
    std::vector<uint8_t> got;
    for (uint16_t a = 0; a < n; ++a) got.push_back(shared(uint16_t(0x9100 + a)));
    return got;
  }

  std::unique_ptr<Game> game_;
  std::unique_ptr<Hikaru> board_;
  Panel panel_;
};

TEST_F(BoardIo13551, TheProgramAnswersTheMieOverTheLine) {
  IoLineBoard* line = board_->mie->io_line_board();
  ASSERT_NE(line, nullptr);
  start_mie_program();
  for (int i = 0; i < 3; ++i) board_->run_frame();
  // The address reply: node 0, length 3, status 1, report 1.
  EXPECT_EQ(shared(0x9000), 0x00);
  EXPECT_EQ(shared(0x9001), 0x03);
  EXPECT_EQ(shared(0x9002), 0x01);
  EXPECT_EQ(shared(0x9003), 0x01);
  EXPECT_EQ(shared(0x9004), 0x05);  // checksum
  // Once addressed, the board drives the sense line low.
  EXPECT_EQ(board_->mie->mie().in(0x91), 0x8E);

  // The line's byte times bound the exchanges: a poll of 9 bytes at the
  // MIE's divisor 1 (100,000 units a byte) and a reply of 16 bytes at 640
  // states a byte (800,000 units) take at least 13.7 million units.
  const uint8_t before = shared(0x9200);
  const uint64_t t0 = line->now();
  for (int i = 0; i < 4; ++i) board_->run_frame();
  const unsigned exchanges = uint8_t(shared(0x9200) - before);
  const uint64_t elapsed = line->now() - t0;
  EXPECT_GT(exchanges, 0u);
  EXPECT_LE(uint64_t(exchanges) * (9 * 100'000 + 16 * 800'000), elapsed + 16 * 800'000);

  // START of player 1, button bit 9 of player 2, the test switch, a coin.
  panel_.next.system = 0x80;
  panel_.next.players[0] = 0x8000;
  panel_.next.players[1] = 0x0200;
  panel_.next.coins[0] = 1;
  for (int i = 0; i < 3; ++i) board_->run_frame();
  const std::vector<uint8_t> expected = {0x00, 0x0D, 0x01, 0x01, 0x80, 0x80, 0x00, 0x02,
                                         0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(reply(expected.size()), expected);
  // Released: the coin stays counted.
  panel_.next = CabinetInputs{};
  for (int i = 0; i < 8; ++i) board_->run_frame();
  const std::vector<uint8_t> released = {0x00, 0x0D, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(reply(released.size()), released);

  // Saved in the middle of the exchanges, run on, loaded: a second save is
  // the same file, and the two boards go on talking.
  TempDir dir;
  const std::string first = (dir.path() / "first.state").string();
  const std::string second = (dir.path() / "second.state").string();
  ASSERT_TRUE(board_->save_state(first));
  const uint64_t saved_at = line->now();
  board_->run_frame();
  ASSERT_TRUE(board_->load_state(first));
  EXPECT_EQ(line->now(), saved_at);
  ASSERT_TRUE(board_->save_state(second));
  EXPECT_EQ(read_whole_file(first), read_whole_file(second));
  const uint8_t count = shared(0x9200);
  board_->run_frame();
  EXPECT_NE(shared(0x9200), count);

  // The whole board reset: the MIE and the board start their time again
  // together, and the program answers the next upload.
  board_->reset();
  EXPECT_EQ(line->now(), 0u);
  for (uint16_t a = 0x9000; a < 0x9210; ++a) board_->mie_ram.span()[a - 0x8000] = 0;
  start_mie_program();
  for (int i = 0; i < 3; ++i) board_->run_frame();
  EXPECT_EQ(shared(0x9001), 0x03);
  EXPECT_GT(shared(0x9200), 0);
}

// Which I/O board answers: the program only from a 16 KB image that holds
// one, on the 837-13551, unless VESK_IO asks for the imitation; any other
// value of VESK_IO is told once as unknown and the list's board taken.
TEST(BoardIoChoice, ProgramOnlyFromARealImage) {
  struct Case {
    const char* name;
    const char* io;
    size_t size;
    bool blank;
    const char* choice;
    bool runs;
    const char* error;
  };
  const Case cases[] = {
      {"the program", "837-13551", 16384, false, nullptr, true, ""},
      {"asked for the imitation", "837-13551", 16384, false, "imitation", false, ""},
      {"an unknown value", "837-13551", 16384, false, "imitaton", true,
       "ERROR: MIE: VESK_IO=imitaton unknown, taken as the list says\n"},
      {"an unknown value, no program to run", "837-13551", 8192, false, "program", false,
       "ERROR: MIE: VESK_IO=program unknown, taken as the list says\n"},
      {"a blank image", "837-13551", 16384, true, nullptr, false, ""},
      {"another size", "837-13551", 8192, false, nullptr, false, ""},
  };
  const Bytes rom = board_program("io13551_rom");
  for (const Case& c : cases) {
    if (c.choice)
      setenv("VESK_IO", c.choice, 1);
    else
      unsetenv("VESK_IO");
    auto game = board_game();
    game->io = c.io;
    Bytes image = c.blank ? Bytes(c.size, 0) : Bytes(rom.begin(), rom.begin() + std::min(rom.size(), c.size));
    add_section(*game, "io_rom", image);
    testing::internal::CaptureStdout();
    StderrCapture err;
    auto board = make_hikaru(*game, NetLinkSettings{});
    const std::string errors = err.take();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(board, nullptr) << c.name;
    EXPECT_EQ(board->mie->io_line_board() != nullptr, c.runs) << c.name;
    EXPECT_EQ(errors, c.error) << c.name;
    EXPECT_NE(out.find(c.runs ? "I/O board 837-13551: its program run (io_rom)\n"
                              : "I/O board 837-13551: its imitation\n"),
              std::string::npos)
        << c.name;
  }
  unsetenv("VESK_IO");
}

// The board's wait-loop skipping (VESK_TURNS) changes nothing the MIE or
// the board's program can see: after each frame both boards agree.
TEST_F(BoardIo13551, SkippingOnAndOffGiveTheSameExchanges) {
  std::unique_ptr<Hikaru> boards[2];
  for (int skip = 0; skip < 2; ++skip) {
    setenv("VESK_TURNS", skip ? "1" : "0", 1);
    build();
    start_mie_program();
    boards[skip] = std::move(board_);
  }
  unsetenv("VESK_TURNS");
  auto* off = static_cast<Io837_13551*>(boards[0]->mie->io_line_board());
  auto* on = static_cast<Io837_13551*>(boards[1]->mie->io_line_board());
  ASSERT_FALSE(off->skip_enabled);
  ASSERT_TRUE(on->skip_enabled);
  for (int frame = 0; frame < 6; ++frame) {
    for (auto& b : boards) b->run_frame();
    ASSERT_EQ(on->cycles, off->cycles) << frame;
    ASSERT_TRUE(on->cpu.s == off->cpu.s) << frame;
    ASSERT_EQ(on->chip.ram, off->chip.ram) << frame;
    ASSERT_TRUE(std::equal(boards[0]->mie_ram.span().begin(), boards[0]->mie_ram.span().end(),
                           boards[1]->mie_ram.span().begin()))
        << frame;
  }
  EXPECT_GT(on->states_skipped, 0u);
  EXPECT_GT(boards[1]->mie_ram.span()[0x1200], 0);  // they exchanged
}

}  // namespace
}  // namespace vesk::test
