// Building the board: the refusals of make_hikaru with their exact messages,
// the clock switch, the main EEPROM's image, and the Board operations that
// read the board's fields.

#include <gtest/gtest.h>

#include <cstdlib>

#include "board_fixture.h"
#include "sh4/sh4.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::add_section;
using test::board_game;

// One way to spoil an otherwise valid game: a label for the failure report, the change to apply,
// and the exact text make_hikaru must write to stderr.
struct Refusal {
  const char* label;
  void (*change)(Game&);
  std::string message;
};

// Every section with this name becomes size zero bytes; if the game has no section of that name,
// the game is left as it was.
void replace_section(Game& game, const std::string& name, size_t size) {
  for (auto& s : game.sections)
    if (s.name == name) s.bytes.assign(size, 0);
}

TEST(MakeHikaru, RefusesWithTheExactMessageAndNoBoard) {
  // The BOOTROM sizes one byte on either side of 2,097,152 show that its size must be exact. "no
  // bootrom" pops the last section and "no mie rom" erases the first, so these cases expect
  // board_game to list the MIE ROM first and the BOOTROM last.
  const Refusal cases[] = {
      {"bootrom one byte short", [](Game& g) { replace_section(g, "bootrom", 2'097'151); },
       "ERROR: 'testset' has no BOOTROM of 2 MB\n"},
      {"bootrom one byte long", [](Game& g) { replace_section(g, "bootrom", 2'097'153); },
       "ERROR: 'testset' has no BOOTROM of 2 MB\n"},
      {"no bootrom", [](Game& g) { g.sections.pop_back(); }, "ERROR: 'testset' has no BOOTROM of 2 MB\n"},
      {"eprom without rom board", [](Game& g) { add_section(g, "eprom", Bytes(16, 0)); },
       "ERROR: the list does not tell the ROM board of 'testset'\n"},
      {"rom board without eprom", [](Game& g) { g.rom_board = RomBoardConfig{2}; },
       "ERROR: 'testset' has a ROM board and no EPROM\n"},
      {"mie rom of 4096", [](Game& g) { replace_section(g, "mie", 4096); },
       "ERROR: the ROM of the MIE of 'testset' has 4096 bytes, not 2048\n"},
      {"no mie rom", [](Game& g) { g.sections.erase(g.sections.begin()); },
       "ERROR: the ROM of the MIE of 'testset' has 0 bytes, not 2048\n"},
      {"unknown io board", [](Game& g) { g.io = "837-99999"; },
       "ERROR: the I/O board 837-99999 of 'testset' is not known\n"},
      // The BOOTROM is checked first, whatever else is wrong.
      {"bootrom before mie", [](Game& g) { replace_section(g, "mie", 1), replace_section(g, "bootrom", 1); },
       "ERROR: 'testset' has no BOOTROM of 2 MB\n"},
  };
  for (const Refusal& c : cases) {
    // A fresh game for each case, so one case's change never carries into the next.
    auto game = board_game();
    c.change(*game);
    // The capture opens after the change and closes right after make_hikaru, so only the build's
    // output is compared. A refusal must both print its one line and return null.
    test::StderrCapture err;
    auto board = make_hikaru(*game, NetLinkSettings{});
    EXPECT_EQ(board, nullptr) << c.label;
    EXPECT_EQ(err.take(), c.message) << c.label;
  }
}

TEST(MakeHikaru, BuildsForEitherKnownIoBoardAndWithAndWithoutRomBoard) {
  // These are the two I/O boards that build; any other name is refused with the message above.
  for (const char* io : {"837-13551", "837-13741"}) {
    auto game = board_game();
    game->io = io;
    EXPECT_NE(make_hikaru(*game, NetLinkSettings{}), nullptr) << io;
  }
  auto game = board_game();
  // The board reports the 4 MB from RomBoardConfig, not the 1 KB size of the EPROM section.
  game->rom_board = RomBoardConfig{4};
  add_section(*game, "eprom", Bytes(1024, 0x11));
  auto board = make_hikaru(*game, NetLinkSettings{});
  ASSERT_NE(board, nullptr);
  EXPECT_TRUE(board->rom_board.present());
  EXPECT_EQ(board->rom_board.eprom_mb(), 4u);
}

TEST(MakeHikaru, PrintsTheBootromNameAndTheEepromLine) {
  auto game = board_game();
  // The name printed at build is the text given to idle_bootrom. With no "eeprom" section, the
  // EEPROM line reports a blank image.
  for (auto& s : game->sections)
    if (s.name == "bootrom") s.bytes = test::idle_bootrom("HIKARU TEST BIOS");
  testing::internal::CaptureStdout();
  auto board = make_hikaru(*game, NetLinkSettings{});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("HIKARU TEST BIOS\n"), std::string::npos) << out;
  EXPECT_NE(out.find("main board EEPROM: no image, blank\n"), std::string::npos) << out;
}

TEST(MakeHikaru, TheEepromSectionFillsTheImageFromItsStart) {
  struct Case {
    size_t size;
    size_t filled;
  };
  // A 64-byte image fills bytes 0 to 63 and leaves the rest at 0xFF. A 200-byte image fills only
  // the 128 bytes the image holds; byte 127 reads 128 and the last 72 bytes are dropped.
  for (const Case c : {Case{64, 64}, Case{200, 128}}) {
    auto game = board_game();
    Bytes image(c.size);
    // Byte i holds i + 1, which is at most 128 among the filled bytes. No filled byte can
    // therefore be 0 or 0xFF, and a blank byte is never mistaken for a filled one.
    for (size_t i = 0; i < c.size; ++i) image[i] = uint8_t(i + 1);
    add_section(*game, "eeprom", image);
    testing::internal::CaptureStdout();
    auto board = make_hikaru(*game, NetLinkSettings{});
    EXPECT_NE(testing::internal::GetCapturedStdout().find("main board EEPROM: 93c46 image loaded\n"),
              std::string::npos);
    const auto got = board->eeprom.image();
    for (size_t i = 0; i < 128; ++i)
      EXPECT_EQ(got[i], i < c.filled ? uint8_t(i + 1) : 0xFF) << c.size << " byte " << i;
  }
}

TEST(HikaruClock, ComesFromVeskSh4MhzWithin1To200) {
  struct Case {
    const char* value;
    uint32_t hz;
  };
  // Only 1 to 200 are taken as megahertz. Zero, values over 200, non-numbers and an unset variable
  // all give the 200 MHz default.
  const Case cases[] = {{"100", 100'000'000},  {"1", 1'000'000},      {"200", 200'000'000},
                        {"0", 200'000'000},    {"201", 200'000'000},  {"250", 200'000'000},
                        {"fast", 200'000'000}, {nullptr, 200'000'000}};
  for (const Case& c : cases) {
    if (c.value) {
      setenv("VESK_SH4_MHZ", c.value, 1);
    } else {
      unsetenv("VESK_SH4_MHZ");
    }
    EXPECT_EQ(hikaru_sh4_clock(), c.hz) << (c.value ? c.value : "unset");
  }
  // The variable is set only around make_hikaru and removed before the checks. The board keeps the
  // clock it was built with, and later tests see the default.
  setenv("VESK_SH4_MHZ", "100", 1);
  auto game = board_game();
  auto board = make_hikaru(*game, NetLinkSettings{});
  unsetenv("VESK_SH4_MHZ");
  EXPECT_EQ(board->sh4_clock, 100'000'000u);
  // The main EEPROM's programming time follows the clock: 4 ms.
  EXPECT_EQ(board->eeprom.busy_time(), 400'000u);
  // This is the same 16,666,666 as the default-clock board in BoardOperations, so the frame period
  // does not follow the SH-4 clock.
  EXPECT_EQ(board->frame_period(), 16'666'666u);
}

TEST(BoardOperations, ReadTheBoardsFields) {
  auto game = board_game();
  auto board = make_hikaru(*game, NetLinkSettings{});
  // The addresses match, so the board refers to the caller's Game rather than a copy, and that
  // Game must outlive the board.
  EXPECT_EQ(&board->game(), game.get());
  EXPECT_TRUE(board->spare_bytes().empty());
  EXPECT_EQ(board->drive_torque(), std::nullopt);
  EXPECT_EQ(board->network_status(), (std::array<uint8_t, 5>{0, 0, 0, 0, 0}));
  EXPECT_FALSE(board->restart_asked());
  EXPECT_EQ(board->frame_period(), 16'666'666u);
  EXPECT_EQ(board->outputs().size(), 4u);
  // Both sound boards exist for every game.
  EXPECT_TRUE(board->sound_samples(1).empty());
}

TEST(BoardOperations, DriveTorqueComesFromTheDriveBoardsByte) {
  auto game = board_game();
  // Setting drive_first_output is what gives this board a drive board; without it, drive_torque is
  // empty, as the test above shows.
  game->drive_first_output = 9;
  auto board = make_hikaru(*game, NetLinkSettings{});
  ASSERT_NE(board->drive, nullptr);
  EXPECT_EQ(board->drive_torque(), 0);  // a board at rest holds 0x80
}

TEST(BoardOperations, TheDestructorPrintsNothingWithoutStatistics) {
  // The board reads VESK_STATS when it is built. The next test sets the variable only around
  // make_hikaru and still gets the report when the board is destroyed.
  unsetenv("VESK_STATS");
  auto game = board_game();
  auto board = make_hikaru(*game, NetLinkSettings{});
  board->reset();
  board->run_frame();
  test::StderrCapture err;
  // This is the unique_ptr's reset, which destroys the board inside the capture, unlike
  // board->reset() above.
  board.reset();
  EXPECT_EQ(err.take(), "");
}

TEST(BoardOperations, WithStatisticsTheDestructorTellsEachCpuAndTheSlices) {
  setenv("VESK_STATS", "1", 1);
  auto game = board_game();
  auto board = make_hikaru(*game, NetLinkSettings{});
  unsetenv("VESK_STATS");
  board->reset();
  board->run_frame();
  test::StderrCapture err;
  board.reset();
  const std::string text = err.take();
  EXPECT_NE(text.find("sh4 M: "), std::string::npos) << text;
  EXPECT_NE(text.find("sh4 S: "), std::string::npos) << text;
  // One run_frame after a reset makes exactly 528 slices, so the count in this line is fixed.
  EXPECT_NE(text.find("board: 528 slices: master SH-4 "), std::string::npos) << text;
}

// Each CPU's own 32 MB of RAM at 0x0C000000 is its RAM window, which
// translated code reaches without the page tables: a store through it lands
// in that CPU's RAM, as one through the page tables does.
TEST(BoardMemory, EachCpuHasItsOwnRamAsItsRamWindow) {
  auto game = board_game();
  auto board = make_hikaru(*game, NetLinkSettings{});
  board->reset();
  for (uint32_t i = 0; i < 2; ++i) {
    Sh4& c = board->cpu(i);
    ASSERT_TRUE(c.has_memory_window()) << "CPU " << i;
    EXPECT_EQ(c.window_first, 0x0C000000u);
    EXPECT_EQ(c.window_mask, kHikaruRamBytes - 1);
    // CPU 0's window is the master's RAM and CPU 1's the slave's. 0xAC123000 is the P2 address
    // (0xA0000000 + 0x0C123000) of RAM offset 0x123000, so its page entry, 0xAC123, must point at
    // the same host byte as the window.
    EXPECT_EQ(c.window_host, (i == 0 ? board->master_ram : board->slave_ram).data());
    // The window agrees with the page tables in a P2 view.
    EXPECT_EQ(c.read_pages[(0xAC123000u >> 12)], c.window_host + 0x123000);
  }
}

TEST(BoardMemory, UntouchedMemoryIsNotCommitted) {
  // Building and resetting the board commits next to nothing of its ~300 MB.
  auto resident_kb = [] {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long size = 0, resident = 0;
    if (f) {
      // The second field of statm is the resident size in pages, counted here as 4 KB each. A
      // failed open or read gives 0.
      if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
      std::fclose(f);
    }
    return resident * 4;
  };
  const unsigned long before = resident_kb();
  auto game = board_game();
  auto board = make_hikaru(*game, NetLinkSettings{});
  board->reset();
  const unsigned long after = resident_kb();
  // The build and reset together may add less than 64 MB (65,536 KB) of resident memory.
  EXPECT_LT(after - before, 64ul * 1024) << "KB resident after a build and a reset";
}

}  // namespace
}  // namespace vesk
