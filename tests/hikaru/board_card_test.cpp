// The card reader on the whole board: VESK_CARD and VESK_CARD_FILE choose it
// and its card with their lines; the MIE record and the drive item come back
// byte for byte from a save state.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "board_fixture.h"
#include "common/files.h"
#include "io/card_file.h"
#include "io/drive838_13366.h"
#include "io/mie_board_device.h"
#include "save_state_fixture.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

// Sets only the variables given a non-null value, overwriting any value already set, but the
// destructor always unsets both. A case that names neither still leaves neither behind for the
// next case's board.
struct Env {
  const char* card;
  const char* file;
  Env(const char* c, const char* f) : card(c), file(f) {
    if (card) setenv("VESK_CARD", card, 1);
    if (file) setenv("VESK_CARD_FILE", file, 1);
  }
  ~Env() {
    unsetenv("VESK_CARD");
    unsetenv("VESK_CARD_FILE");
  }
};

// Null means no reader: either the board's MIE is not a MieBoardDevice, or the device was built
// without a card reader.
CardReader* reader_of(Hikaru& board) {
  auto* device = dynamic_cast<MieBoardDevice*>(board.mie.get());
  return device ? device->card_reader() : nullptr;
}

TEST(BoardCard, TheSwitchesChooseTheReaderAndItsCard) {
  TempDir dir;
  const std::string card = dir.file("player.card");
  // A card image formatted on track 0 with zeroed data, written to disk so the "with its card"
  // case can compare the loaded card byte for byte.
  CardImage image{};
  format_card_track(image, 0, std::array<uint8_t, kCardDataBytes>{});
  ASSERT_TRUE(replace_file(card, image));
  const std::string missing = dir.file("none.card");
  // The temp directory's own path is used as a card file name to reach the "is no regular file"
  // case, which is also the only case that writes to stderr.
  const std::string folder = dir.path().string();
  struct Case {
    const char* label;
    bool listed;
    const char* card;
    const char* file;
    bool reader;
    std::string out, err;
  };
  const std::string no_file =
      "MIE: card reader CRP-1231BR-10 (its replies), its card file in the saves folder\n";
  const Case cases[] = {
      {"listed", true, nullptr, nullptr, true, no_file, ""},
      {"not listed", false, nullptr, nullptr, false, "", ""},
      {"none", true, "none", nullptr, false, "MIE: card reader: none (VESK_CARD=none)\n", ""},
      {"reader asked", false, "reader", nullptr, true, no_file, ""},
      {"unknown value", true, "maybe", nullptr, true, no_file,
       "ERROR: MIE: VESK_CARD=maybe unknown, taken as the list says\n"},
      {"with its card", true, nullptr, card.c_str(), true,
       "MIE: card reader CRP-1231BR-10 (its replies), card file '" + card + "'\n", ""},
      {"card not found", true, nullptr, missing.c_str(), true,
       "MIE: card reader CRP-1231BR-10 (its replies), card file '" + missing +
           "' not found: the player has no card\n",
       ""},
      {"a folder named as the card file", true, nullptr, folder.c_str(), true,
       "MIE: card reader CRP-1231BR-10 (its replies), card file '" + folder +
           "' is no regular file: the player has no card\n",
       "card: file '" + folder + "' is no regular file\n"},
  };
  // Each case builds a fresh game and board, and its Env lives only for this iteration.
  for (const Case& c : cases) {
    auto game = board_game();
    if (c.listed) game->card_reader = "CRP-1231BR-10";
    Env env(c.card, c.file);
    // Both streams are captured around make_hikaru alone, because the reader and its card are
    // chosen and reported while the board is built.
    testing::internal::CaptureStdout();
    StderrCapture err;
    auto board = make_hikaru(*game, NetLinkSettings{});
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string errors = err.take();
    ASSERT_NE(board, nullptr) << c.label;
    CardReader* reader = reader_of(*board);
    EXPECT_EQ(reader != nullptr, c.reader) << c.label;
    if (!c.out.empty()) {
      EXPECT_NE(out.find(c.out), std::string::npos) << c.label << "\n" << out;
    }
    // This checks the converse of the expected line too: "card reader CRP" appears exactly when a
    // reader exists, so "none" and "not listed" print no reader line.
    EXPECT_EQ(out.find("card reader CRP") != std::string::npos, c.reader) << c.label;
    EXPECT_EQ(errors, c.err) << c.label;
    if (reader) {
      EXPECT_EQ(board->mie->mie().serial_device, reader) << c.label;
    }
    // This compares pointers, not text: only the "with its card" case stores card.c_str(). That
    // case alone expects the image to have been loaded, and reader is non-null there.
    if (c.file == card.c_str()) {
      EXPECT_EQ(reader->has_card, 1);
      EXPECT_EQ(reader->player_card, image);
    }
  }
}

// Without VESK_CARD_FILE the player's card is the saves folder's "card";
// with it, the file it names stays the reader's.
TEST(BoardCard, ThePlayersCardFileIsTheSavesFoldersUnlessOneIsNamed) {
  TempDir dir;
  const std::string folder = dir.file("saves");
  const std::string named = dir.file("named.card");
  CardImage image{};
  // Track 1 carries data 1, 2, 3, so a match shows this file was loaded rather than an empty card.
  format_card_track(image, 1, std::array<uint8_t, kCardDataBytes>{1, 2, 3});
  ASSERT_TRUE(replace_file(folder + "/card", image));
  struct Case {
    const char* label;
    const char* file;  // VESK_CARD_FILE
    std::string saves;
    std::string card_file;
    uint8_t has_card;
    std::string line;
  };
  // An empty VESK_CARD_FILE counts as unset. A named file that does not exist keeps its name,
  // gives no card, and makes load_saves print no "card file:" line.
  const Case cases[] = {
      {"the saves folder's", nullptr, folder, folder + "/card", 1, "card file: '" + folder + "/card'\n"},
      {"an empty name is none", "", folder, folder + "/card", 1, "card file: '" + folder + "/card'\n"},
      {"one named", named.c_str(), folder, named, 0, ""},
      {"no saves folder", nullptr, "", "", 0,
       "card file: none: a card the game issues is kept until the game ends\n"},
      {"an empty saves folder", nullptr, dir.file("other"), dir.file("other") + "/card", 0,
       "card file: '" + dir.file("other") + "/card' not found: the player has no card\n"},
  };
  for (const Case& c : cases) {
    auto game = board_game();
    game->card_reader = "CRP-1231BR-10";
    Env env(nullptr, c.file);
    testing::internal::CaptureStdout();
    auto board = make_hikaru(*game, NetLinkSettings{});
    ASSERT_NE(board, nullptr) << c.label;
    // The "card file:" line comes from load_saves, not from construction, so it runs inside the
    // stdout capture.
    board->load_saves(c.saves);
    const std::string out = testing::internal::GetCapturedStdout();
    CardReader* reader = reader_of(*board);
    ASSERT_NE(reader, nullptr) << c.label;
    EXPECT_EQ(reader->card_file, c.card_file) << c.label;
    EXPECT_EQ(reader->has_card, c.has_card) << c.label;
    if (c.has_card) {
      EXPECT_EQ(reader->player_card, image) << c.label;
    }
    if (c.line.empty()) {
      EXPECT_EQ(out.find("card file:"), std::string::npos) << c.label << "\n" << out;
    } else {
      EXPECT_NE(out.find(c.line), std::string::npos) << c.label << "\n" << out;
    }
  }
}

TEST(BoardCard, TheReaderAndTheDriveBoardComeBackByteForByteFromAState) {
  TempDir dir;
  auto game = board_game();
  game->card_reader = "CRP-1231BR-10";
  game->drive_first_output = 15;
  Bytes rom = read_whole_file(std::string(VESK_Z80_PROGRAMS) + "/drive_rom.bin").value_or(Bytes{});
  ASSERT_FALSE(rom.empty());
  // The ROM is padded with 0xFF up to the drive board's full size.
  rom.resize(Drive838_13366Board::kRomBytes, 0xFF);
  add_section(*game, "drive_rom", rom);
  auto first = make_hikaru(*game, NetLinkSettings{});
  ASSERT_NE(first, nullptr);
  first->reset();
  first->run_frame();
  // The reader in the middle of an exchange: an enabled reader with an
  // issued card, a read acknowledged and waiting for its enquiry.
  CardReader* reader = reader_of(*first);
  ASSERT_NE(reader, nullptr);
  auto send = [&](std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) reader->receive(b);
  };
  // Each frame is 0x02, a length byte, a command byte, three zeros, any payload, then 0x03,
  // followed by a checksum. The checksum is the XOR of every byte from the length through 0x03;
  // for example, the first is 0x07^0xD0^'1'^0x03. The third frame sends no trailing 0x05, which
  // leaves the reader mid-exchange.
  send({0x02, 0x07, 0xD0, 0, 0, 0, '1', 0x03, 0x07 ^ 0xD0 ^ '1' ^ 0x03, 0x05});
  send({0x02, 0x06, 0xB0, 0, 0, 0, 0x03, 0x06 ^ 0xB0 ^ 0x03, 0x05});
  send({0x02, 0x09, 0x33, 0, 0, 0, '0', '0', '0', 0x03, 0x09 ^ 0x33 ^ '0' ^ '0' ^ '0' ^ 0x03});
  // These mid-exchange values are what the state must carry across.
  ASSERT_EQ(reader->phase, 2);
  ASSERT_EQ(reader->position, 7);
  ASSERT_TRUE(first->save_state(dir.file("1.state")));

  auto second = make_hikaru(*game, NetLinkSettings{});
  second->reset();
  ASSERT_TRUE(second->load_state(dir.file("1.state")));
  ASSERT_TRUE(second->save_state(dir.file("2.state")));
  // Matching files show the whole state round trips, not just the reader's fields.
  EXPECT_TRUE(same_files(dir.file("1.state"), dir.file("2.state")));
  // A state of a board without the reader is refused.
  auto plain_game = board_game();
  plain_game->drive_first_output = 15;
  add_section(*plain_game, "drive_rom", rom);
  auto plain = make_hikaru(*plain_game, NetLinkSettings{});
  plain->reset();
  // This board has no reader, so its state must be refused by a board that has one.
  ASSERT_TRUE(plain->save_state(dir.file("plain.state")));
  {
    StderrCapture err;
    EXPECT_FALSE(second->load_state(dir.file("plain.state")));
    EXPECT_NE(err.take().find("MIE record: card reader 0 out of range"), std::string::npos);
  }
  // After the refused load, the reader still holds the values from the earlier successful load.
  CardReader* restored = reader_of(*second);
  EXPECT_EQ(restored->phase, 2);
  EXPECT_EQ(restored->position, 7);
  // The MIE with its reader goes on alike. (The drive board's Z80 may not:
  // the main board keeps no remainder of its 8 MHz conversion in a state.)
  first->run_frame();
  second->run_frame();
  ASSERT_TRUE(first->save_state(dir.file("3.state")));
  ASSERT_TRUE(second->save_state(dir.file("4.state")));
  const Bytes a = read_whole_file(dir.file("3.state")).value_or(Bytes{});
  const Bytes b = read_whole_file(dir.file("4.state")).value_or(Bytes{});
  // state_items parses the raw bytes as text to find each item's offset and size.
  const std::string text_a(a.begin(), a.end()), text_b(b.begin(), b.end());
  const std::vector<StateItem> items = state_items(text_a);
  ASSERT_EQ(items.size(), state_items(text_b).size());
  for (const StateItem& item : items) {
    // Only items of the MIE record's size are compared, since the drive board's items may differ.
    // Each comparison spans the item's size plus four bytes from its offset.
    if (item.size != MieBoard::kRecordBytes) continue;
    EXPECT_TRUE(std::equal(a.begin() + item.offset, a.begin() + item.offset + 4 + item.size, b.begin() + item.offset))
        << "the MIE record";
  }
}

}  // namespace
}  // namespace vesk::test
