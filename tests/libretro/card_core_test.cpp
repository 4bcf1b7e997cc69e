// The player's card through the whole core: vesk-testfe runs the test BOOTROM
// with a MIE ROM of our own (card_session_rom.asm) that asks the card reader
// for a card, reads it, writes its track 2 and ejects it, or issues a new card
// from the stock; the input script presses the card button (R2, which the
// BIOS's default pad leaves free) at given frames. What the program saw is in
// the MIE's shared RAM, read from the state saved at the end; the card file
// and its copy are read from the disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/files.h"
#include "io/card_file.h"
#include "support/card_images.h"
#include "support/rom_sets.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Track 2 as the program writes it: (k * 37 + 0x11) mod 256.
std::array<uint8_t, kCardDataBytes> written_track() {
  std::array<uint8_t, kCardDataBytes> data{};
  for (uint32_t k = 0; k < kCardDataBytes; ++k) data[k] = uint8_t(k * 37 + 0x11);
  return data;
}

Bytes bytes_of(const CardImage& image) { return Bytes(image.begin(), image.end()); }

// What the program kept behind its marker (card_session_rom.asm).
struct Session {
  bool found = false;
  uint8_t stage = 0;
  uint16_t waits = 0;
  uint8_t read_b = 0, read_c = 0, read_count = 0;
  Bytes read_data;
  uint8_t write_c = 0, eject_c = 0;
  uint8_t last_status = 0;
  uint16_t slot_polls = 0;
};

Session session_in(const std::string& state) {
  Session s;
  const Bytes bytes = read_whole_file(state).value_or(Bytes{});
  const std::string marker = "CRD!";
  const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  if (at == bytes.end() || bytes.end() - at < 0x100) return s;
  const uint8_t* r = &*at;
  s.found = true;
  s.stage = r[4];
  s.waits = uint16_t(r[5] | r[6] << 8);
  s.read_b = r[8];
  s.read_c = r[9];
  s.read_count = r[10];
  s.read_data.assign(r + 0x10, r + 0x10 + s.read_count);
  s.write_c = r[0xE1];
  s.eject_c = r[0xE3];
  s.last_status = r[0xE8];
  s.slot_polls = uint16_t(r[0xE9] | r[0xEA] << 8);
  return s;
}

// The on-screen messages of a run, in order.
std::vector<std::string> messages_in(const std::string& output) {
  std::vector<std::string> shown;
  size_t at = 0;
  const std::string prefix = "message (180 frames): ";
  while ((at = output.find(prefix, at)) != std::string::npos) {
    at += prefix.size();
    const size_t end = output.find('\n', at);
    shown.push_back(output.substr(at, end - at));
  }
  return shown;
}

const std::string kEjected = "card ejected: take it with \"Insert / take card\"";

struct CardThroughTheCore : ::testing::Test {
  test::TempDir dir;
  fs::path roms = dir.path() / "roms";
  std::string saves = dir.file("saves");
  std::string state = dir.file("end.state");

  // The sets with the card program in the MIE's ROM; mode 0 reads the
  // player's card, 1 issues one (the ROM's last byte).
  void write_sets(uint8_t mode) {
    fs::remove_all(roms);
    const auto written =
        test::write_builtin_sets("bootrom", roms, test::SetForm::folder, [mode](const test::SetFile& f) {
          if (f.name == "hikaru_0.96.bin") return read_whole_file(VESK_TEST_BIOS).value_or(Bytes{});
          if (f.name != "315-6146.bin") return Bytes{};
          Bytes rom = read_whole_file(VESK_Z80_PROGRAMS "/card_session_rom.bin").value_or(Bytes{});
          if (rom.size() == 2048) rom.back() = mode;
          return rom;
        });
    ASSERT_FALSE(written.empty());
    fs::create_directories(roms / "bootrom");
  }
  // Runs the core for `frames` with the card button pressed for one frame at
  // each of `presses`; VESK_CARD_FILE names `card_file` (unset when empty).
  // The state at the end (some 100 MB: seconds to write) only when asked for.
  std::string run(const std::vector<unsigned>& presses, unsigned frames, const std::string& card_file,
                  bool keep_state = false) {
    {
      std::ofstream script(dir.file("input.txt"));
      for (unsigned frame : presses) script << frame << " 0 R2 1\n" << frame + 1 << " 0 R2 0\n";
    }
    fs::remove(state);
    const std::string env = "VESK_CARD=reader " + (card_file.empty() ? std::string("VESK_CARD_FILE= ")
                                                                     : "VESK_CARD_FILE='" + card_file + "' ");
    const test::CommandRun r =
        test::run_command(env + "'" VESK_TESTFE "' --gl --frames " + std::to_string(frames) + " --system '" +
                          dir.file("system") + "' --save '" + saves + "' --input '" + dir.file("input.txt") +
                          "' " + (keep_state ? "--save-state '" + state + "' " : std::string()) +
                          "'" VESK_CORE "' '" + (roms / "bootrom").string() + "' 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }
};

TEST_F(CardThroughTheCore, TheGameReadsThePlayersCardWritesItAndItWaitsAtTheSlotUntilTaken) {
  write_sets(0);
  const std::string file = dir.file("player.card");
  const CardImage card = test::distinct_card(1);
  ASSERT_TRUE(replace_file(file, card));
  // In at 10 (the read waiting since the start runs), a second press at 15
  // while the program pauses with the card inside, taken at 35 after the
  // eject (about frame 23).
  const std::string out = run({10, 15, 35}, 40, file, true);
  EXPECT_EQ(messages_in(out),
            (std::vector<std::string>{"card inserted", "the card is in the reader", kEjected, "card taken"}))
      << out;
  const Session s = session_in(state);
  ASSERT_TRUE(s.found) << "the program's results are not in the state";
  EXPECT_EQ(s.stage, 6);     // the slot empty: the program went on
  EXPECT_GT(s.waits, 100u);  // about 50 "no card" answers a frame until frame 10
  EXPECT_EQ(s.read_b, '0');
  EXPECT_EQ(s.read_c, '0');
  EXPECT_EQ(s.read_data, test::card_data_of(card));
  EXPECT_EQ(s.write_c, '0');
  EXPECT_EQ(s.eject_c, '0');
  EXPECT_EQ(s.last_status & 0x1F, 0);
  // Asked about the slot some 20 times a frame while the card waited there,
  // from the eject to the second press.
  EXPECT_GT(s.slot_polls, 100u);
  // The card file holds the card written, its copy the card before.
  CardImage expected = card;
  format_card_track(expected, 1, written_track());
  EXPECT_EQ(read_whole_file(file).value_or(Bytes{}), bytes_of(expected));
  EXPECT_EQ(read_whole_file(file + ".bak").value_or(Bytes{}), bytes_of(card));
}

TEST_F(CardThroughTheCore, ADamagedCardFileGivesItsCopyWhichTheGameReadsAndWrites) {
  write_sets(0);
  const std::string file = dir.file("player.card");
  const CardImage copy = test::distinct_card(2);
  CardImage damaged = test::distinct_card(3);
  damaged[72 + 71] ^= 0x10;  // track 2's check byte
  ASSERT_TRUE(replace_file(file, damaged));
  ASSERT_TRUE(replace_file(file + ".bak", copy));
  const std::string out = run({10}, 40, file);
  EXPECT_NE(out.find("card: '" + file + "' holds no whole card: its copy '" + file + ".bak' taken"),
            std::string::npos)
      << out;
  // Nobody takes the ejected card.
  EXPECT_EQ(messages_in(out), (std::vector<std::string>{"card inserted", kEjected})) << out;
  // The copy's card (tracks 1 and 3) with the new track 2; the damaged card
  // made no copy.
  CardImage expected = copy;
  format_card_track(expected, 1, written_track());
  EXPECT_EQ(read_whole_file(file).value_or(Bytes{}), bytes_of(expected));
  EXPECT_EQ(read_whole_file(file + ".bak").value_or(Bytes{}), bytes_of(copy));
}

TEST_F(CardThroughTheCore, ANewCardTheGameIssuesIsKeptInTheSavesFolderForTheNextRun) {
  write_sets(1);
  const std::string file = saves + "/vesk/bootrom/card";
  // A press before the card is issued (at about frame 13) finds no card.
  std::string out = run({3, 30}, 35, "");
  EXPECT_NE(out.find("its card file in the saves folder"), std::string::npos) << out;
  EXPECT_NE(out.find("card file: '" + file + "' not found: the player has no card"), std::string::npos)
      << out;
  EXPECT_EQ(messages_in(out),
            (std::vector<std::string>{"no card file: no card to insert",
                                      "the new card is kept in '" + file + "'", kEjected, "card taken"}))
      << out;
  // The issued card: track 1 formatted empty, track 2 blank, track 3 written.
  CardImage issued{};
  format_card_track(issued, 0, std::array<uint8_t, kCardDataBytes>{});
  format_card_track(issued, 2, written_track());
  CardImage loaded{};
  EXPECT_EQ(load_card(file, loaded), 2);
  EXPECT_EQ(loaded, issued);
  EXPECT_FALSE(fs::exists(file + ".bak"));

  // The next run has it. Its copy cannot be made there (a folder where it
  // should go), so the card written (track 2 now) is not kept: told, the
  // game goes on to the eject, and the card file stays the issued card.
  write_sets(0);
  fs::create_directory(file + ".bak");
  out = run({10}, 40, "");
  EXPECT_NE(out.find("log 1: [Vesk] card file: '" + file + "'\n"), std::string::npos) << out;
  EXPECT_NE(out.find("card: '" + file + "' not written: no copy of the card before could be kept"),
            std::string::npos)
      << out;
  const std::string unsaved = "the card could not be written to '" + file + "' (see the log)";
  // Told for the write and again for the eject, which writes the card too
  // (in one frame's news when both fall in it).
  const std::vector<std::string> shown = messages_in(out);
  ASSERT_GE(shown.size(), 3u) << out;
  EXPECT_EQ(shown.front(), "card inserted");
  EXPECT_EQ(shown.back(), kEjected);
  for (size_t k = 1; k + 1 < shown.size(); ++k) EXPECT_EQ(shown[k], unsaved) << out;
  EXPECT_EQ(read_whole_file(file).value_or(Bytes{}), bytes_of(issued));
  EXPECT_TRUE(fs::is_directory(file + ".bak"));
}

// VESK_CARD_FILE naming a file that holds no card (a text file): the player
// has no card, and the card the game issues takes the name only after the
// text has moved aside under a fresh name, told in the log and on the screen.
TEST_F(CardThroughTheCore, ANewCardNeverWritesOverAFileThatHeldNoCard) {
  write_sets(1);
  const std::string file = dir.file("notes.txt");
  const std::string text(308, 'x');
  test::write_file(file, text);
  const std::string out = run({30}, 35, file);
  EXPECT_NE(out.find("card: file '" + file + "' holds 308 bytes, 216 or 207 expected\n"), std::string::npos)
      << out;
  const std::string aside = file + ".not-a-card";
  EXPECT_NE(out.find("card: '" + file + "' held no card: moved to '" + aside + "'\n"), std::string::npos)
      << out;
  EXPECT_EQ(messages_in(out),
            (std::vector<std::string>{"'" + file + "' held no card: it is now '" + aside + "'",
                                      "the new card is kept in '" + file + "'", kEjected, "card taken"}))
      << out;
  EXPECT_EQ(read_whole_file(aside).value_or(Bytes{}), Bytes(text.begin(), text.end()));
  CardImage loaded{};
  EXPECT_EQ(load_card(file, loaded), 2);
  EXPECT_FALSE(fs::exists(file + ".bak"));
}

// Everything the core tells reaches the frontend's log: a run whose card
// file holds no card writes nothing on standard output or standard error but
// the test frontend's own lines, and the log names the file's size.
TEST_F(CardThroughTheCore, WhatTheCoreTellsGoesOnlyToTheFrontendsLog) {
  write_sets(0);
  const std::string file = dir.file("card");
  test::write_file(file, std::string(100, 'c'));
  const std::string out = run({}, 3, file);
  EXPECT_NE(out.find("log 2: [Vesk] card: file '" + file + "' holds 100 bytes, 216 or 207 expected\n"),
            std::string::npos)
      << out;
  size_t lines = 0;
  for (size_t at = 0; at < out.size(); ++lines) {
    const size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    const bool own = line.starts_with("log ") || line.starts_with("message (") || line.starts_with("frame ");
    EXPECT_TRUE(own) << "not a line of vesk-testfe's: '" << line << "'";
    at = end + 1;
  }
  EXPECT_GT(lines, 3u);  // the log's lines and a line for each frame
}

}  // namespace
}  // namespace vesk
