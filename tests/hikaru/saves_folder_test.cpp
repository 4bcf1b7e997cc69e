// The saves folder: the kept memories read only at their exact sizes, the
// game's MIE image for a new cabinet, writing back through replace_file, the
// environment's paths, and the clock file with its number checked.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/files.h"
#include "hikaru/hikaru.h"
#include "hikaru/saves.h"
#include "support/temp_dir.h"
#include "tests/hikaru/board_fixture.h"

namespace vesk {
namespace {

using test::StderrCapture;
using test::TempDir;

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SavesFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VESK_MIE_EEPROM");
    unsetenv("VESK_CLOCK_FILE");
    unsetenv("VESK_DUMPS");
  }
  void TearDown() override {
    unsetenv("VESK_MIE_EEPROM");
    unsetenv("VESK_CLOCK_FILE");
  }

  // Runs load_saves and gives what it printed on standard output and error.
  std::pair<std::string, std::string> load(Hikaru& board, const std::string& folder) {
    StderrCapture err;
    ::testing::internal::CaptureStdout();
    board.load_saves(folder);
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    return {out, err.take()};
  }

  TempDir dir;
};

TEST_F(SavesFolder, EmptyFolderReadsAndWritesNothing) {
  test::TestBoard board;
  const auto [out, err] = load(*board, "");
  EXPECT_EQ(out, "saves: none\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(board->save_path("nvram"), "");
  EXPECT_EQ(board->save_path("clock"), "");
  board->write_saves();
  for (const char* name : {"main_eeprom", "nvram", "mie_eeprom"}) EXPECT_FALSE(std::filesystem::exists(name));
}

TEST_F(SavesFolder, FilesOfExactSizeLoadOthersAreRefused) {
  test::TestBoard board;
  const std::string folder = dir.file("saves");
  // main_eeprom exact, nvram one byte too long, mie_eeprom one byte short.
  test::write_file(folder + "/main_eeprom", std::string(128, '\x5A'));
  test::write_file(folder + "/nvram", std::string(65537, '\x11'));
  test::write_file(folder + "/mie_eeprom", std::string(127, '\x22'));
  board->backup_ram.span()[0] = 0x77;
  board->mie->eeprom().image()[0] = 0x66;

  const auto [out, err] = load(*board, folder);
  EXPECT_EQ(out, "saves: '" + folder + "'\nmain_eeprom: '" + folder + "/main_eeprom' loaded\n");
  EXPECT_EQ(err, "ERROR: '" + folder + "/nvram' is not 65536 bytes long: not loaded\n" + "ERROR: '" + folder +
                     "/nvram' moved aside to '" + folder +
                     "/nvram.bad': a new one is written when the game ends\n" + "ERROR: '" + folder +
                     "/mie_eeprom' is not 128 bytes long: not loaded\n" + "ERROR: '" + folder +
                     "/mie_eeprom' moved aside to '" + folder +
                     "/mie_eeprom.bad': a new one is written when the game ends\n");
  EXPECT_EQ(board->eeprom.image()[127], 0x5A);
  EXPECT_EQ(board->backup_ram.span()[0], 0x77);      // kept what it held
  EXPECT_EQ(board->mie->eeprom().image()[0], 0x66);  // likewise
}

// A refused save is the player's data: the fresh image written at exit must
// not destroy it. It is moved aside, and a second refusal never overwrites
// the first one kept.
TEST_F(SavesFolder, ARefusedSaveIsKeptAsideNotDestroyedAtExit) {
  const std::string folder = dir.file("saves");
  for (int round = 0; round < 2; ++round) {
    test::TestBoard board;
    const std::string old_data = std::string(65537, char('A' + round));
    test::write_file(folder + "/nvram", old_data);
    load(*board, folder);
    board->write_saves();
    EXPECT_EQ(text_of(folder + "/nvram").size(), 65536u);
    const std::string kept = folder + (round == 0 ? "/nvram.bad" : "/nvram.bad-2");
    EXPECT_EQ(text_of(kept), old_data) << round;
  }
  EXPECT_EQ(text_of(folder + "/nvram.bad"), std::string(65537, 'A'));
}

// A refused save that cannot be moved aside (here its name leaves no room
// for the ".bad" ending) is kept where it is and not written over at exit.
TEST_F(SavesFolder, ARefusedSaveThatCannotBeMovedIsNotWrittenOver) {
  test::TestBoard board;
  const std::string folder = dir.file("saves");
  const std::string mie = dir.file(std::string(253, 'm'));  // 255 bytes at most in a name
  setenv("VESK_MIE_EEPROM", mie.c_str(), 1);
  test::write_file(mie, "too short");
  const auto [out, err] = load(*board, folder);
  EXPECT_EQ(err, "ERROR: '" + mie + "' is not 128 bytes long: not loaded\n" + "ERROR: '" + mie +
                     "' cannot be moved aside: it is kept and not written\n");
  board->write_saves();
  EXPECT_EQ(text_of(mie), "too short");
  EXPECT_EQ(text_of(folder + "/nvram").size(), 65536u);  // the others are written
}

// A FIFO in the place of a saved memory or the clock file must not block the
// board: no writer ever comes. The saved memory gets a message that names
// the cause (not "not N bytes long") and is moved aside as well.
TEST_F(SavesFolder, APipeInTheFoldersPlaceIsRefusedWithoutWaiting) {
  test::TestBoard board;
  const std::string folder = dir.file("saves");
  std::filesystem::create_directories(folder);
  test::make_fifo(folder + "/nvram");
  test::make_fifo(folder + "/clock");
  std::pair<std::string, std::string> printed;
  EXPECT_TRUE(test::returns_without_waiting(folder + "/nvram", [&] { printed = load(*board, folder); }));
  EXPECT_EQ(printed.second, "ERROR: '" + folder +
                                "/nvram' cannot be read (it is no regular file): not loaded\n" + "ERROR: '" +
                                folder + "/nvram' moved aside to '" + folder +
                                "/nvram.bad': a new one is written when the game ends\n");
  EXPECT_EQ(std::filesystem::status(folder + "/nvram.bad").type(), std::filesystem::file_type::fifo);
  std::string out;
  EXPECT_TRUE(test::returns_without_waiting(folder + "/clock", [&] {
    ::testing::internal::CaptureStdout();
    board->set_aica_clock(0);
    out = ::testing::internal::GetCapturedStdout();
  }));
  EXPECT_EQ(out, "AICA: clock file '" + folder + "/clock' not found: the time of the host\n");
}

// The fixed temporary name of old ("nvram.new") planted as a link to a file
// outside the folder: the save must not write through it.
TEST_F(SavesFolder, APlantedLinkAtTheTemporaryNameIsNotWrittenThrough) {
  test::TestBoard board;
  const std::string folder = dir.file("saves");
  test::write_file(dir.file("victim"), "someone else's file");
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(dir.file("victim"), folder + "/nvram.new");
  load(*board, folder);
  board->backup_ram.span()[9] = 0x99;
  board->write_saves();
  EXPECT_EQ(text_of(dir.file("victim")), "someone else's file");
  EXPECT_EQ(uint8_t(text_of(folder + "/nvram")[9]), 0x99);
}

TEST_F(SavesFolder, NewCabinetTakesTheGamesMieImageAndAFileWinsLater) {
  auto game = test::board_game();
  game->mie_eeprom = Bytes(128, 0x3C);
  test::TestBoard board(std::move(game));
  const std::string folder = dir.file("saves");

  auto [out, err] = load(*board, folder);
  EXPECT_EQ(out, "saves: '" + folder + "'\nmie_eeprom: the settings of a new cabinet\n");
  EXPECT_EQ(board->mie->eeprom().image()[5], 0x3C);

  test::write_file(folder + "/mie_eeprom", std::string(128, '\x01'));
  std::tie(out, err) = load(*board, folder);
  EXPECT_EQ(out, "saves: '" + folder + "'\nmie_eeprom: '" + folder + "/mie_eeprom' loaded\n");
  EXPECT_EQ(board->mie->eeprom().image()[5], 0x01);
}

TEST_F(SavesFolder, EnvironmentNamesTheMieEepromAndClockFilesAnEmptyValueDoesNot) {
  test::TestBoard board;
  board->saves_folder = "/somewhere";
  setenv("VESK_MIE_EEPROM", "", 1);
  setenv("VESK_CLOCK_FILE", "", 1);
  EXPECT_EQ(board->save_path("mie_eeprom"), "/somewhere/mie_eeprom");
  EXPECT_EQ(board->save_path("clock"), "/somewhere/clock");
  setenv("VESK_MIE_EEPROM", "/elsewhere/mie.bin", 1);
  setenv("VESK_CLOCK_FILE", "/elsewhere/clock.txt", 1);
  EXPECT_EQ(board->save_path("mie_eeprom"), "/elsewhere/mie.bin");
  EXPECT_EQ(board->save_path("clock"), "/elsewhere/clock.txt");
  EXPECT_EQ(board->save_path("nvram"), "/somewhere/nvram");  // no variable of its own
  board->saves_folder.clear();
  EXPECT_EQ(board->save_path("nvram"), "");
  EXPECT_EQ(board->save_path("mie_eeprom"), "/elsewhere/mie.bin");
}

TEST_F(SavesFolder, WriteSavesReplacesEachFileWhole) {
  test::TestBoard board;
  const std::string folder = dir.file("deeper/saves");  // folders are made
  load(*board, folder);
  board->eeprom.image()[3] = 0xA1;
  board->backup_ram.span()[65535] = 0xB2;
  board->mie->eeprom().image()[127] = 0xC3;
  board->write_saves();
  const std::string main = text_of(folder + "/main_eeprom");
  const std::string nvram = text_of(folder + "/nvram");
  const std::string mie = text_of(folder + "/mie_eeprom");
  ASSERT_EQ(main.size(), 128u);
  ASSERT_EQ(nvram.size(), 65536u);
  ASSERT_EQ(mie.size(), 128u);
  EXPECT_EQ(uint8_t(main[3]), 0xA1);
  EXPECT_EQ(uint8_t(nvram[65535]), 0xB2);
  EXPECT_EQ(uint8_t(mie[127]), 0xC3);
  EXPECT_TRUE(test::names_holding(folder, ".new").empty());
  EXPECT_FALSE(std::filesystem::exists(folder + "/clock"));  // the clock file is not written here

  // A file that cannot be replaced (a folder stands in its name) is told and
  // the others are still written.
  std::filesystem::remove(folder + "/main_eeprom");
  std::filesystem::create_directories(folder + "/main_eeprom/x");
  board->backup_ram.span()[0] = 0x44;
  StderrCapture err;
  board->write_saves();
  EXPECT_EQ(err.take(), "ERROR: cannot write '" + folder + "/main_eeprom'\n");
  EXPECT_EQ(uint8_t(text_of(folder + "/nvram")[0]), 0x44);
}

TEST_F(SavesFolder, TheRoundTripKeepsEveryByte) {
  const std::string folder = dir.file("saves");
  {
    test::TestBoard board;
    load(*board, folder);
    for (size_t i = 0; i < board->backup_ram.size(); ++i) board->backup_ram.span()[i] = uint8_t(i * 7 + 1);
    board->eeprom.image()[0] = 0x12;
    board->write_saves();
  }
  test::TestBoard again;
  load(*again, folder);
  for (size_t i = 0; i < again->backup_ram.size(); i += 4099)
    EXPECT_EQ(again->backup_ram.span()[i], uint8_t(i * 7 + 1));
  EXPECT_EQ(again->eeprom.image()[0], 0x12);
}

TEST_F(SavesFolder, TheMainEepromProgrammedThroughPortAReachesItsFile) {
  // The master's port A: chip select bit 4, clock bit 3, data in bit 2; bit
  // 0 (the slave's NMI) stays high. The chip is organised as 128 bytes.
  test::TestBoard board;
  const std::string folder = dir.file("saves");
  load(*board, folder);
  auto lines = [&](bool select, bool clock, bool data) {
    board->master_bus.write_port(uint16_t(1 | select << 4 | clock << 3 | data << 2));
  };
  auto send = [&](uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      const bool bit = (bits >> i) & 1;
      lines(true, false, bit);
      lines(true, true, bit);
      lines(true, false, bit);
    }
  };
  auto command = [&](uint32_t bits, int count) {
    lines(true, false, false);
    send(bits, count);
    lines(false, false, false);
  };
  command(0b1'00'1100000, 10);           // EWEN
  command(0b1'01'0000101'10100111, 18);  // WRITE byte 5 = 0xA7
  EXPECT_EQ(board->eeprom.image()[5], 0xA7);
  board->write_saves();
  const std::string main = text_of(folder + "/main_eeprom");
  ASSERT_EQ(main.size(), 128u);
  EXPECT_EQ(uint8_t(main[5]), 0xA7);
  EXPECT_EQ(uint8_t(main[4]), board->eeprom.image()[4]);
}

TEST_F(SavesFolder, MemoryDumpsTellAFileTheyCannotWrite) {
  // The dumps go to the working folder, named by the set and the region.
  test::TestBoard board;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::filesystem::create_directories("testset-bram.bin/x");  // a folder stands in one dump's name
  setenv("VESK_DUMPS", "1", 1);
  test::StderrCapture err;
  board->write_saves();
  const std::string errors = err.take();
  unsetenv("VESK_DUMPS");
  std::filesystem::current_path(previous);
  EXPECT_EQ(errors, "ERROR: cannot write 'testset-bram.bin'\n");
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "testset-mie.bin"), kMieRamBytes);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "testset-ram-m.bin"), kHikaruRamBytes);
}

// ---- The clock file ----

TEST(ClockFile, NumbersAreReadWithTheirRange) {
  struct Case {
    const char* text;
    std::optional<int32_t> seconds;
  } cases[] = {
      {"-3600\n", -3600},
      {"  42\n", 42},
      {"+5", 5},
      {"12abc", 12},
      {"2147483647\n", 2147483647},
      {"-2147483648\n", INT32_MIN},
      {"2147483648\n", std::nullopt},
      {"-2147483649\n", std::nullopt},
      {"99999999999999999999999999999999999999999\n", std::nullopt},
      {"abc\n", std::nullopt},
      {"-\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_clock_seconds(c.text), c.seconds) << c.text;
}

class ClockFileBoard : public SavesFolder {};

TEST_F(ClockFileBoard, AnHourBehindTheHost) {
  test::TestBoard board;
  const std::string folder = dir.file("saves");
  test::write_file(folder + "/clock", "-3600\n");
  load(*board, folder);
  // The host's time read before and after: the clock took it in between,
  // however long a busy machine held the test up.
  ::testing::internal::CaptureStdout();
  const int64_t before = rtc_now();
  board->set_aica_clock(0);
  const int64_t after = rtc_now();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "AICA: clock file '" + folder + "/clock': -3600 s ahead of the host\n");
  const int64_t clock = board->sound[0]->clock_seconds();
  EXPECT_GE(clock, before - 3600);
  EXPECT_LE(clock, after - 3600);
}

TEST_F(ClockFileBoard, NoNumberOrNoneInRangeGivesTheHostsTime) {
  test::TestBoard board;
  const std::string folder = dir.file("saves");
  load(*board, folder);
  for (const char* text : {"none\n", "4294967296000\n"}) {
    test::write_file(folder + "/clock", text);
    ::testing::internal::CaptureStdout();
    const uint32_t before = rtc_now();
    board->set_aica_clock(0);
    const uint32_t after = rtc_now();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "AICA: clock file '" + folder + "/clock' not found: the time of the host\n")
        << text;
    EXPECT_GE(board->sound[0]->clock_seconds(), before) << text;
    EXPECT_LE(board->sound[0]->clock_seconds(), after) << text;
  }
}

TEST_F(ClockFileBoard, SettingBoardZerosClockWritesHowFarAheadItRuns) {
  test::TestBoard board;
  const std::string folder = dir.file("saves");
  load(*board, folder);
  const std::string path = folder + "/clock";
  // Write enable, then the high half: the clock runs 0x10000 x 2 s ahead of
  // its old value, which was the host's time.
  const uint32_t before = board->sound[0]->clock_seconds();
  ASSERT_TRUE(board->memctl_devices.write_sound(0, 0x0C710008, 1, 1));
  ASSERT_TRUE(board->memctl_devices.write_sound(0, 0x0C710000, 2, (before >> 16) + 2));
  const auto text = read_whole_file(path);
  ASSERT_TRUE(text.has_value());
  const std::optional<int32_t> ahead = parse_clock_seconds(std::string(text->begin(), text->end()));
  ASSERT_TRUE(ahead.has_value());
  EXPECT_NEAR(*ahead, 0x20000, 2);
  EXPECT_EQ(text->back(), '\n');
  // The write closed the clock: the low half does not change it, nor the file.
  std::filesystem::remove(path);
  ASSERT_TRUE(board->memctl_devices.write_sound(0, 0x0C710004, 2, 0x1234));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Board 1's clock has no file.
  ASSERT_TRUE(board->memctl_devices.write_sound(1, 0x0D710008, 1, 1));
  ASSERT_TRUE(board->memctl_devices.write_sound(1, 0x0D710004, 2, 0x1234));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ClockFileBoard, TheSumWrapsAsThirtyTwoBits) {
  test::TestBoard board;
  const std::string path = dir.file("clock.txt");
  setenv("VESK_CLOCK_FILE", path.c_str(), 1);
  test::write_file(path, "2147483647\n");
  ::testing::internal::CaptureStdout();
  const uint32_t host = rtc_now();
  board->set_aica_clock(0);
  const uint32_t later = rtc_now();
  ::testing::internal::GetCapturedStdout();
  // The host's count is above 2^31 (after 2032) or not: either way the sum is
  // taken modulo 2^32, at a moment between the two reads of the host's time.
  const uint32_t expected = host + 2147483647u;
  EXPECT_LE(board->sound[0]->clock_seconds() - expected, later - host);
}

TEST_F(ClockFileBoard, BoardOneRunsOnTheHostsTime) {
  test::TestBoard board;
  const std::string path = dir.file("clock.txt");
  setenv("VESK_CLOCK_FILE", path.c_str(), 1);
  test::write_file(path, "-100000\n");
  ::testing::internal::CaptureStdout();
  const uint32_t before = rtc_now();
  board->set_aica_clock(1);
  const uint32_t after = rtc_now();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_GE(board->sound[1]->clock_seconds(), before);
  EXPECT_LE(board->sound[1]->clock_seconds(), after);
}

}  // namespace
}  // namespace vesk
