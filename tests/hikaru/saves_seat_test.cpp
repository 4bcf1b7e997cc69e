// The games' settings blocks and the cabinet's seat: the check value, the
// seat write's refusals, and what load_saves writes for every link mode.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "hikaru/hikaru.h"
#include "hikaru/saves.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "tests/hikaru/board_fixture.h"

namespace vesk {
namespace {

// A settings image as a game leaves it: two equal copies, each checked.
Bytes settings_image(uint8_t link_byte) {
  Bytes image(128, 0);
  for (uint32_t c = 0; c < 2; ++c) {
    uint8_t* copy = image.data() + 64 * c;
    for (uint32_t i = 0; i < 62; ++i) copy[i] = uint8_t(i * 3);
    copy[9] = link_byte;
    const uint16_t check = settings_check(std::span<const uint8_t>(copy, 62));
    copy[62] = uint8_t(check);
    copy[63] = uint8_t(check >> 8);
  }
  return image;
}

TEST(SettingsCheck, SixtyTwoZeroBytesGive4291) {
  const uint8_t zeros[62] = {};
  EXPECT_EQ(settings_check(zeros), 0x4291);
  // One changed byte changes it (a check that ignored its input would not).
  uint8_t one[62] = {};
  one[61] = 1;
  EXPECT_NE(settings_check(one), 0x4291);
  EXPECT_TRUE(settings_copies_valid(settings_image(1)));
  EXPECT_FALSE(settings_copies_valid(Bytes(128, 0xFF)));  // an erased chip
  Bytes one_copy_off = settings_image(1);
  one_copy_off[64 + 5] ^= 1;
  EXPECT_FALSE(settings_copies_valid(one_copy_off));
}

TEST(WriteSeatSetting, RefusesFieldsOutsideTheDataAndChangesNothing) {
  struct Case {
    uint32_t position, shift, bits;
  } cases[] = {{62, 0, 8}, {61, 0, 0},         {9, 6, 4},         {9, 0, 9},
               {9, 8, 1},  {0xFFFFFFFF, 0, 8}, {9, 0xFFFFFFFF, 2}};
  for (const Case& c : cases) {
    Bytes image = settings_image(1);
    const Bytes before = image;
    EXPECT_FALSE(write_seat_setting(image, c.position, c.shift, c.bits, 3))
        << c.position << " " << c.shift << " " << c.bits;
    EXPECT_EQ(image, before);
  }
}

TEST(WriteSeatSetting, WritesTheFieldInBothCopiesWithTheirCheckValues) {
  Bytes zeroed(128, 0);
  ASSERT_TRUE(write_seat_setting(zeroed, 9, 0, 8, 2));
  EXPECT_EQ(zeroed[9], 2);
  EXPECT_EQ(zeroed[64 + 9], 2);
  EXPECT_EQ(zeroed[62], zeroed[64 + 62]);
  EXPECT_EQ(zeroed[63], zeroed[64 + 63]);
  EXPECT_TRUE(settings_copies_valid(zeroed));

  // A field of 4 bits from bit 2 keeps the byte's other bits; the value is
  // cut to the field.
  Bytes image(128, 0);
  image[20] = 0xFF;
  image[64 + 20] = 0x81;
  ASSERT_TRUE(write_seat_setting(image, 20, 2, 4, 0x35));
  EXPECT_EQ(image[20], 0xD7);       // 11 0101 11
  EXPECT_EQ(image[64 + 20], 0x95);  // 10 0101 01
}

// A ring cabinet links to itself: both sides of its cable come up. The link
// writes its lines before it raises its flags, so none of them can land in a
// capture begun after this.
// The guard only catches a link that never comes up: a busy machine under a
// sanitizer may take seconds.
void wait_for_ring(const Hikaru& board) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    const auto status = board.network_status();
    if (status[3] && status[4]) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(board.network_status(), (std::array<uint8_t, 5>{1, 1, 0, 1, 1}))
      << "the ring did not link within 30 s";
}

struct SeatCase {
  const char* name;
  int32_t mode;
  int32_t cabinet;
  uint32_t cabinets;
  Game::LinkSeat::Store store;
  bool mie_settings;  // the MIE's EEPROM holds a game's settings (else erased)
  uint8_t link_byte;  // its byte 9
  bool folder;
  bool letter;  // the game names its seats A, B, ...
  // Expected:
  uint8_t byte9;
  int seat;  // the MIE's seat byte, -1 for "unchanged"
  const char* out;
  const char* err;
  bool armed;
};

class Seat : public ::testing::TestWithParam<SeatCase> {};

TEST_P(Seat, LoadSavesWritesTheLinkAndTheSeat) {
  const SeatCase& c = GetParam();
  unsetenv("VESK_MIE_EEPROM");
  auto game = test::board_game();
  game->title = "Seat game";
  game->link.cabinets = c.cabinets;
  game->link.store = c.store;
  game->link.byte = 0x1E;
  game->link.first = 1;
  game->link.letter = c.letter;
  game->mie_eeprom = c.mie_settings ? settings_image(c.link_byte) : Bytes(128, 0xFF);
  NetLinkSettings link;
  link.mode = c.mode;
  link.cabinet = c.cabinet;
  // A ring cabinet listens on a free port and, with no next cabinet named,
  // links to itself on 127.0.0.1.
  link.port = test::free_port();
  auto board = make_hikaru(*game, link);
  ASSERT_TRUE(board);
  if (board->network_status()[1]) ASSERT_NO_FATAL_FAILURE(wait_for_ring(*board));
  const Bytes image_before(board->mie->eeprom().image().begin(), board->mie->eeprom().image().end());

  test::TempDir dir;
  const std::string folder = c.folder ? dir.file("saves") : "";
  test::StderrCapture err;
  ::testing::internal::CaptureStdout();
  board->load_saves(folder);
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  const std::string errors = err.take();

  const std::string first_line = folder.empty() ? "saves: none\n" : "saves: '" + folder + "'\n";
  const std::string new_cabinet = "mie_eeprom: the settings of a new cabinet\n";
  ASSERT_EQ(out.substr(0, first_line.size() + new_cabinet.size()), first_line + new_cabinet);
  out.erase(0, first_line.size() + new_cabinet.size());
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(errors, c.err);
  EXPECT_EQ(board->seat_check_armed, c.armed);

  const auto image = board->mie->eeprom().image();
  EXPECT_EQ(image[9], c.byte9);
  EXPECT_EQ(image[64 + 9], c.byte9);
  if (c.seat < 0) {
    EXPECT_EQ(image[0x1E], image_before[0x1E]);
  } else {
    EXPECT_EQ(image[0x1E], c.seat);
  }
  // A game's settings stay checked; an erased chip stays erased.
  if (c.mie_settings) {
    EXPECT_TRUE(settings_copies_valid(image));
  } else {
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xFF; }));
  }
}

using Store = Game::LinkSeat::Store;
const SeatCase kSeatCases[] = {
    {"none_unlinks", 0, 1, 4, Store::mie, true, 1, true, false, 0, -1,
     "network board: none, the cabinet set back to NO LINK\n", "", false},
    {"none_already_unlinked", 0, 1, 4, Store::mie, true, 0, true, false, 0, -1, "", "", false},
    {"none_blank_chip", 0, 1, 4, Store::mie, false, 0, true, false, 0xFF, -1, "", "", false},
    {"loop_is_cabinet_one", 1, 3, 4, Store::mie, true, 0, true, false, 1, 1,
     "network board: cabinet 1 of the link, the master\n"
     "network board: seat 1\n",
     "", false},
    {"ring_slave", 2, 3, 4, Store::mie, true, 0, true, false, 2, 3,
     "network board: cabinet 3 of the link, the slave\n"
     "network board: seat 3\n",
     "", false},
    {"ring_seat_letter", 2, 2, 4, Store::mie, true, 0, true, true, 2, 2,
     "network board: cabinet 2 of the link, the slave\n"
     "network board: seat B\n",
     "", false},
    {"loop_seat_letter", 1, 5, 4, Store::mie, true, 0, true, true, 1, 1,
     "network board: cabinet 1 of the link, the master\n"
     "network board: seat A\n",
     "", false},
    {"ring_no_cabinet", 2, 0, 4, Store::mie, true, 1, true, false, 1, -1, "", "", false},
    {"ring_negative_cabinet", 2, -2, 4, Store::mie, true, 1, true, false, 1, -1, "", "", false},
    {"ring_cabinet_too_high", 2, 5, 4, Store::mie, true, 0, true, false, 2, -1,
     "network board: cabinet 5 of the link, the slave\n",
     "ERROR: network board: Seat game links 4 cabinets at most: cabinet 5 keeps the seat it had\n", false},
    {"ring_blank_chip_waits", 2, 2, 4, Store::mie, false, 0, true, false, 0xFF, -1,
     "network board: the MIE's EEPROM holds no settings yet: cabinet 2 is not written into it\n"
     "network board: the seat waits for the settings the game makes at its first power-on\n",
     "", true},
    {"no_seat_setting", 2, 2, 2, Store::none, true, 0, true, false, 2, -1,
     "network board: cabinet 2 of the link, the slave\n", "", false},
    {"game_does_not_link", 2, 2, 0, Store::mie, true, 1, true, false, 1, -1, "", "", false},
    {"backup_waits", 1, 1, 4, Store::backup, true, 0, true, false, 1, -1,
     "network board: cabinet 1 of the link, the master\n"
     "network board: the seat waits for the settings the game makes at its first power-on\n",
     "", true},
    {"backup_without_folder", 2, 2, 4, Store::backup, true, 0, false, false, 2, -1,
     "network board: cabinet 2 of the link, the slave\n",
     "ERROR: network board: no save folder to keep the seat of cabinet 2 in\n", false},
};

INSTANTIATE_TEST_SUITE_P(Modes, Seat, ::testing::ValuesIn(kSeatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A game linking 8 cabinets whose seat is 4 bits from bit 2 of byte 0x13 of
// the backup RAM's settings block.
std::unique_ptr<Game> backup_seat_game() {
  auto game = test::board_game();
  game->link.cabinets = 8;
  game->link.store = Game::LinkSeat::Store::backup;
  game->link.byte = 0x13;
  game->link.shift = 2;
  game->link.bits = 4;
  game->link.first = 1;
  return game;
}

// Cabinet 6 of a ring.
std::unique_ptr<Hikaru> ring_cabinet_6(const Game& game) {
  NetLinkSettings link;
  link.mode = 2;
  link.cabinet = 6;
  link.port = test::free_port();
  return make_hikaru(game, link);
}

// The settings block a game makes: `len` bytes from `seed`, its copy after
// it, and at 0x3FC its length and check value.
void make_backup_settings(std::span<uint8_t> ram, uint32_t len, uint8_t seed) {
  for (uint32_t i = 0; i < len; ++i) ram[0x400 + i] = ram[0x400 + len + i] = uint8_t(seed ^ i);
  const uint32_t w = (len << 16) | settings_check(ram.subspan(0x400, len));
  std::memcpy(&ram[0x3FC], &w, 4);
}

TEST(StoreSeat, BackupRamSettingsBlockTakesTheSeatInBothCopies) {
  auto game = backup_seat_game();
  auto board = ring_cabinet_6(*game);
  ASSERT_TRUE(board);
  ASSERT_NO_FATAL_FAILURE(wait_for_ring(*board));
  EXPECT_FALSE(board->store_seat());  // no settings yet

  const uint32_t len = 0x40;
  auto ram = board->backup_ram.span();
  make_backup_settings(ram, len, 0xA5);

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(board->store_seat());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "network board: seat 6\n");
  const uint8_t expected = uint8_t(((0xA5 ^ 0x13) & ~0x3C) | (6 << 2));
  EXPECT_EQ(ram[0x400 + 0x13], expected);
  EXPECT_EQ(ram[0x400 + len + 0x13], expected);
  uint32_t after;
  std::memcpy(&after, &ram[0x3FC], 4);
  EXPECT_EQ(after >> 16, len);
  EXPECT_EQ(after & 0xFFFF, settings_check(ram.subspan(0x400, len)));

  // Seats named by letters: the sixth is F.
  game->link.letter = true;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(board->store_seat());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "network board: seat F\n");

  // A seat byte beyond the block is refused, and no seat is told.
  game->link.byte = len;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(board->store_seat());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// The seat check at the frame end: a board whose seat waits for the
// settings the game makes at its first power-on writes the seat at the first
// frame end that finds them, asks to be switched off and on, and says so once.
TEST(SeatCheck, TheFirstFrameEndWithSettingsWritesTheSeatAndAsksForARestart) {
  auto game = backup_seat_game();
  auto board = ring_cabinet_6(*game);
  ASSERT_TRUE(board);
  ASSERT_NO_FATAL_FAILURE(wait_for_ring(*board));
  test::TempDir dir;
  ::testing::internal::CaptureStdout();
  board->load_saves(dir.file("saves"));
  board->reset();
  const std::string loaded = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(board->seat_check_armed) << loaded;

  // No settings yet, then settings whose copies differ: nothing happens.
  board->run_frame();
  EXPECT_FALSE(board->restart_asked());
  const uint32_t len = 0x40;
  auto ram = board->backup_ram.span();
  make_backup_settings(ram, len, 0x5A);
  ram[0x400 + len + 1] ^= 1;
  board->run_frame();
  EXPECT_FALSE(board->restart_asked());
  EXPECT_TRUE(board->seat_check_armed);

  // The game has made its settings: the next frame end takes the seat.
  ram[0x400 + len + 1] ^= 1;
  ::testing::internal::CaptureStdout();
  board->run_frame();
  board->run_frame();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(board->restart_asked());
  EXPECT_FALSE(board->seat_check_armed);
  EXPECT_EQ(out, "network board: seat 6\nnetwork board: the cabinet in its seat, switched off and on\n");
  const uint8_t expected = uint8_t(((0x5A ^ 0x13) & ~0x3C) | (6 << 2));
  EXPECT_EQ(ram[0x400 + 0x13], expected);
  EXPECT_EQ(ram[0x400 + len + 0x13], expected);
}

}  // namespace
}  // namespace vesk
