// The MIE on the whole board: our MIE ROM lets the SH-4 hold the MIE, a
// program uploaded into the shared RAM through the SH-4's window addresses
// the imitated I/O board over the JVS line and keeps its replies there, and
// the cabinet's buttons and coins reach those replies through the frame loop.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "common/files.h"
#include "io/mie.h"
#include "board_programs.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

using Panel = ScriptedPanel;

class BoardMie : public ::testing::Test {
 protected:
  BoardMie() {
    game_ = board_game();
    for (Game::Section& s : game_->sections) {
      if (s.name == "mie") s.bytes = board_program("mie_rom");
    }
    board_ = make_hikaru(*game_, NetLinkSettings{});
    board_->panel = &panel_;
    board_->reset();
  }
  // The SH-4's view: one byte in each 16-bit slot of the MIE's memory.
  void sh4_write(uint16_t mie_address, uint8_t value) {
    ASSERT_TRUE(board_->mie->write(0, 0x00820000 + 2u * mie_address, 2, value));
  }
  uint8_t shared(uint16_t mie_address) const { return board_->mie_ram.span()[mie_address - 0x8000u]; }

  std::unique_ptr<Game> game_;
  std::unique_ptr<Hikaru> board_;
  Panel panel_;
};

TEST_F(BoardMie, AnUploadedProgramReadsButtonsAndCoinsOverTheJvsLine) {
  board_->run_frame();  // the ROM enables the hold and waits
  uint64_t status = 0;
  ASSERT_TRUE(board_->mie->write(0, 0x01000000, 2, 0x100));
  ASSERT_TRUE(board_->mie->read(0, 0x01000000, 2, status));
  EXPECT_EQ(status, 0x600u);
  const uint16_t pc = board_->mie->mie().z80.pc;
  const Bytes code = board_program("mie_program");
  for (size_t i = 0; i < code.size(); ++i) sh4_write(uint16_t(0x8000 + i), code[i]);
  sh4_write(0xBFFF, 0x5A);
  board_->run_frame();
  EXPECT_EQ(board_->mie->mie().z80.pc, pc);  // held: its Z80 did not move
  ASSERT_TRUE(board_->mie->write(0, 0x01000000, 2, 0x000));
  board_->run_frame();

  // Address 1 given: E0 00 03 01 01 05 kept from the node on.
  EXPECT_EQ(shared(0x9000), 0x00);
  EXPECT_EQ(shared(0x9001), 0x03);
  EXPECT_EQ(shared(0x9002), 0x01);
  EXPECT_EQ(shared(0x9003), 0x01);
  const uint8_t replies = shared(0x9200);
  EXPECT_GT(replies, 0);

  // START of player 1, the test switch and a coin in slot 1.
  panel_.next.system = 0x80;
  panel_.next.players[0] = 0x8000;
  panel_.next.players[1] = 0x0201;
  panel_.next.coins[0] = 1;
  for (int i = 0; i < 2; ++i) board_->run_frame();
  EXPECT_NE(shared(0x9200), replies);
  // node, length, status, report, system, player 1, player 2, report, coins.
  const std::vector<uint8_t> expected = {0x00, 0x0D, 0x01, 0x01, 0x80, 0x80, 0x00, 0x02, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00};
  std::vector<uint8_t> got;
  for (uint16_t a = 0; a < expected.size(); ++a) got.push_back(shared(uint16_t(0x9100 + a)));
  EXPECT_EQ(got, expected);
  EXPECT_GT(panel_.polls, 0u);

  // Saved, run on, loaded: the MIE goes on from where it was, and a second
  // save is the same file.
  TempDir dir;
  const std::string first = (dir.path() / "first.state").string();
  const std::string second = (dir.path() / "second.state").string();
  ASSERT_TRUE(board_->save_state(first));
  const std::vector<uint8_t> kept(board_->mie_ram.span().begin(), board_->mie_ram.span().end());
  board_->run_frame();
  ASSERT_TRUE(board_->load_state(first));
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), board_->mie_ram.span().begin()));
  ASSERT_TRUE(board_->save_state(second));
  EXPECT_EQ(read_whole_file(first), read_whole_file(second));
  const uint8_t count = shared(0x9200);
  board_->run_frame();
  EXPECT_NE(shared(0x9200), count);  // it still talks to its I/O board
}

// VESK_MIE_TRACE_START: the Z80 address where the MIE's trace starts, in
// hexadecimal with or without "0x"; anything else is told once, naming the
// switch and the value taken (0, the start of the program).
TEST(BoardMieTrace, TheStartIsAHexadecimalAddressAndAnythingElseIsTold) {
  TempDir dir;
  setenv("VESK_MIE_TRACE", dir.file("mie.txt").c_str(), 1);
  struct Case {
    const char* value;  // nullptr: unset
    uint16_t start;
    std::string told;
  };
  const std::string unknown = "ERROR: VESK_MIE_TRACE_START=";
  const std::string taken = ": not a hexadecimal number from 0 to FFFF; taken as 0\n";
  const Case cases[] = {
      {nullptr, 0, ""},
      {"1A2B", 0x1A2B, ""},
      {"0x1a2b", 0x1A2B, ""},
      {"0XfFfF", 0xFFFF, ""},
      {"0", 0, ""},
      {"zzzz", 0, unknown + "zzzz" + taken},
      {"zzzz", 0, ""},  // built again: told already
      {"12345", 0, unknown + "12345" + taken},
      {"1A2Bg", 0, unknown + "1A2Bg" + taken},
      {"0x", 0, unknown + "0x" + taken},
      {"", 0, unknown + taken},
  };
  for (const Case& c : cases) {
    if (c.value) {
      setenv("VESK_MIE_TRACE_START", c.value, 1);
    } else {
      unsetenv("VESK_MIE_TRACE_START");
    }
    auto game = board_game();
    testing::internal::CaptureStdout();
    StderrCapture err;
    auto board = make_hikaru(*game, NetLinkSettings{});
    testing::internal::GetCapturedStdout();
    const std::string errors = err.take();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(errors, c.told) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(board->mie->mie().trace_start, c.start) << (c.value ? c.value : "(unset)");
    EXPECT_TRUE(board->mie->mie().trace_armed);
  }
  unsetenv("VESK_MIE_TRACE_START");
  unsetenv("VESK_MIE_TRACE");
}

}  // namespace
}  // namespace vesk::test
