// The card reader's byte protocol: framing (short, bad, over-long frames),
// ACK and NAK, the enquiry by phase, resent replies, the commands, the read's
// result codes and the write with parity; and a Z80 program that drives it
// through the MIE's second serial port.

#include "io/card_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "io/mie.h"
#include "support/card_images.h"
#include "support/temp_dir.h"
#include "z80_program.h"

namespace vesk {
namespace {

using Frame = std::vector<uint8_t>;

// STX, LEN, the command, three unused bytes, the parameters, ETX, BCC.
Frame command_frame(uint8_t code, const std::string& parameters = "") {
  Frame f = {CardReader::kStx, uint8_t(6 + parameters.size()), code, 0, 0, 0};
  f.insert(f.end(), parameters.begin(), parameters.end());
  f.push_back(CardReader::kEtx);
  uint8_t bcc = 0;
  for (size_t k = 1; k < f.size(); ++k) bcc ^= f[k];
  f.push_back(bcc);
  return f;
}

Frame taken(CardReader& reader) {
  Frame out;
  while (reader.has_reply()) out.push_back(reader.next_reply());
  return out;
}

void send(CardReader& reader, const Frame& bytes) {
  for (uint8_t b : bytes) reader.receive(b);
}

struct Reply {
  uint8_t command = 0, status = 0, b = 0, c = 0;
  Frame data;
};

// The reply frame after an enquiry, checked for its framing.
Reply enquire(CardReader& reader, uint8_t byte = CardReader::kEnq) {
  reader.receive(byte);
  const Frame f = taken(reader);
  Reply r;
  EXPECT_GE(f.size(), 8u);
  if (f.size() < 8) return r;
  EXPECT_EQ(f[0], CardReader::kStx);
  EXPECT_EQ(f.size(), size_t(f[1]) + 2);
  EXPECT_EQ(f[f.size() - 2], CardReader::kEtx);
  uint8_t bcc = 0;
  for (size_t k = 1; k + 1 < f.size(); ++k) bcc ^= f[k];
  EXPECT_EQ(f.back(), bcc);
  r.command = f[2];
  r.status = f[3];
  r.b = f[4];
  r.c = f[5];
  r.data.assign(f.begin() + 6, f.end() - 2);
  return r;
}

// A command acknowledged and carried out.
Reply exchange(CardReader& reader, uint8_t code, const std::string& parameters = "") {
  send(reader, command_frame(code, parameters));
  EXPECT_EQ(taken(reader), Frame{CardReader::kAck}) << std::hex << int(code);
  return enquire(reader);
}

TEST(CardReader, FramingAcknowledgesGoodFramesAndRefusesBadOnes) {
  Frame bad_bcc = command_frame(0x20);
  bad_bcc.back() ^= 0x55;
  Frame no_etx = command_frame(0x20);
  no_etx[no_etx.size() - 2] = 0x04;
  no_etx.back() ^= 0x04 ^ CardReader::kEtx;  // BCC right for the bytes sent
  Frame len5 = {CardReader::kStx, 5, 0x20, 0, 0, CardReader::kEtx, 0};
  Frame len254 = command_frame(0x20, std::string(248, '0'));
  ASSERT_EQ(len254.size(), 256u);
  Frame len255 = command_frame(0x20, std::string(249, '0'));
  struct Case {
    const char* label;
    Frame bytes;
    Frame answer;
    std::string told;
  };
  const Case cases[] = {
      {"good", command_frame(0x20), {CardReader::kAck}, ""},
      {"bad BCC", bad_bcc, {CardReader::kNak}, "card: bad frame, BCC " + [&] {
         char t[4];
         std::snprintf(t, sizeof t, "%02x", bad_bcc.back());
         return std::string(t);
       }() + "\n"},
      {"no ETX", no_etx, {CardReader::kNak}, "card: bad frame, BCC " + [&] {
         char t[4];
         std::snprintf(t, sizeof t, "%02x", no_etx.back());
         return std::string(t);
       }() + "\n"},
      {"LEN 5 dropped at its second byte", len5, {}, ""},
      {"LEN 254 completes at 256 bytes", len254, {CardReader::kAck}, ""},
      {"LEN 255 over 256 bytes", len255, {}, "card: frame longer than 256 bytes dropped\n"},
      {"stray bytes", {0x41, 0x06, 0xFF}, {}, ""},
  };
  for (const Case& c : cases) {
    std::FILE* errors = std::tmpfile();
    CardReader reader("", nullptr, errors);
    taken(reader);
    send(reader, c.bytes);
    EXPECT_EQ(taken(reader), c.answer) << c.label;
    EXPECT_EQ(test::take_stream_text(errors), c.told) << c.label;
    EXPECT_EQ(reader.phase, c.answer == Frame{CardReader::kAck} ? 2 : 0) << c.label;
  }
  // Only the first framing error is told.
  std::FILE* errors = std::tmpfile();
  CardReader reader("", nullptr, errors);
  send(reader, bad_bcc);
  send(reader, bad_bcc);
  send(reader, len255);
  EXPECT_EQ(std::ftell(errors), long(std::string("card: bad frame, BCC xx\n").size()));
  std::fclose(errors);
}

TEST(CardReader, TheEnquiryAnswersByPhase) {
  CardReader reader("", nullptr);
  // Idle: the first reply (0x10, "0" "0") is sent, and sent again.
  Reply first = enquire(reader);
  EXPECT_EQ(first.command, 0x10);
  EXPECT_EQ(first.status, 0x60);  // not enabled, stock
  EXPECT_EQ(first.b, '0');
  EXPECT_EQ(first.c, '0');
  // Acknowledged: NAK sends nothing, ENQ carries it out.
  send(reader, command_frame(0xD0, "1"));
  EXPECT_EQ(taken(reader), Frame{CardReader::kAck});
  EXPECT_EQ(reader.phase, 2);
  reader.receive(CardReader::kNak);
  EXPECT_TRUE(taken(reader).empty());
  Reply enabled = enquire(reader);
  EXPECT_EQ(enabled.command, 0xD0);
  EXPECT_EQ(enabled.c, '0');
  EXPECT_EQ(enabled.status, 0xA0);
  EXPECT_EQ(reader.phase, 0);
  // Idle again: NAK and ENQ both resend it.
  EXPECT_EQ(enquire(reader, CardReader::kNak).command, 0xD0);
  EXPECT_EQ(enquire(reader).command, 0xD0);
}

TEST(CardReader, AResentReplyTellsThePresentStateWithBAndCReset) {
  CardReader reader("", nullptr);
  exchange(reader, 0xD0, "1");
  // A read of a track that fails gives B "1"; resent, B and C become "0".
  exchange(reader, 0xB0);
  reader.image[0] = 0x00;  // track 1 has lost its start marker
  Reply failed = exchange(reader, 0x33, "000");
  EXPECT_EQ(failed.b, '1');
  EXPECT_EQ(reader.position, 2);
  Reply again = enquire(reader);
  EXPECT_EQ(again.b, '0');
  EXPECT_EQ(again.c, '0');
  EXPECT_EQ(again.status, 0xA0 | 0x03);  // position 2's sensors
  // C "3" stays.
  reader.frame[5] = '3';
  reader.frame[4] = '7';
  Reply kept = enquire(reader);
  EXPECT_EQ(kept.c, '3');
  EXPECT_EQ(kept.b, '0');
}

TEST(CardReader, AReadWithoutACardWaitsUntilACommandEndsIt) {
  CardReader reader("", nullptr);
  exchange(reader, 0xD0, "1");
  Reply waiting = exchange(reader, 0x33, "006");
  EXPECT_EQ(waiting.c, '4');
  EXPECT_EQ(reader.phase, 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(enquire(reader).c, '4');
  // A frame taken while waiting: acknowledged, then carried out at the ENQ.
  struct Case {
    uint8_t code;
    uint8_t reply_command, c;
    uint8_t phase;
  };
  const Case cases[] = {{0x20, 0x33, '4', 3}, {0x33, 0x33, '4', 3}, {0x40, 0x40, '0', 0}};
  for (const Case& c : cases) {
    send(reader, command_frame(c.code, c.code == 0x33 ? "000" : ""));
    EXPECT_EQ(taken(reader), Frame{CardReader::kAck});
    Reply r = enquire(reader);
    EXPECT_EQ(r.command, c.reply_command) << std::hex << int(c.code);
    EXPECT_EQ(r.c, c.c) << std::hex << int(c.code);
    EXPECT_EQ(reader.phase, c.phase) << std::hex << int(c.code);
  }
  // The reset frame 0xFF ends the wait and sends nothing at the ENQ.
  exchange(reader, 0xD0, "0");
  exchange(reader, 0xD0, "1");
  exchange(reader, 0x33, "000");
  ASSERT_EQ(reader.phase, 3);
  send(reader, command_frame(0xFF));
  EXPECT_EQ(taken(reader), Frame{CardReader::kAck});
  reader.receive(CardReader::kEnq);
  EXPECT_TRUE(taken(reader).empty());
  EXPECT_EQ(reader.phase, 0);
  EXPECT_EQ(reader.enabled, 0);
  Reply fresh = enquire(reader);
  EXPECT_EQ(fresh.command, 0x10);
  EXPECT_EQ(fresh.status, 0x60);
}

TEST(CardReader, Commands) {
  struct Case {
    const char* label;
    uint8_t code;
    std::string parameters;
    bool enabled;
    uint8_t position;
    uint8_t reply_command, c, position_after;
  };
  const Case cases[] = {
      {"10 '0'", 0x10, "0", false, 0, 0x10, '0', 0},
      {"10 '1' no card", 0x10, "1", true, 0, 0x10, '0', 0},
      {"10 '1' ejects", 0x10, "1", true, 8, 0x10, '0', 1},
      {"10 '1' not enabled", 0x10, "1", false, 8, 0x10, '2', 8},
      {"10 '2'", 0x10, "2", true, 8, 0x10, '2', 8},
      {"10 without parameters", 0x10, "", true, 8, 0x10, '2', 8},
      {"1C '1' ejects as 10", 0x1C, "1", true, 8, 0x10, '0', 1},
      {"1C without parameters", 0x1C, "", true, 8, 0x10, '2', 8},
      {"E0 with parameters", 0xE0, "1", true, 8, 0x10, '0', 8},
      {"E0 without", 0xE0, "", true, 8, 0x10, '2', 8},
      {"20", 0x20, "", false, 0, 0x20, '0', 0},
      {"40", 0x40, "", false, 0, 0x40, '2', 0},
      {"7A 20", 0x7A, "\x14", false, 0, 0x7A, '0', 0},
      {"7A 21", 0x7A, "\x15", false, 0, 0x7A, '2', 0},
      {"7A 0", 0x7A, std::string(1, '\0'), false, 0, 0x7A, '2', 0},
      {"7C at 2", 0x7C, "", false, 2, 0x7C, '0', 2},
      {"7C at 1", 0x7C, "", false, 1, 0x7C, '2', 1},
      {"80 ejects", 0x80, "", true, 8, 0x80, '0', 1},
      {"80 no card", 0x80, "", true, 0, 0x80, '2', 0},
      {"80 not enabled", 0x80, "", false, 8, 0x80, '2', 8},
      {"A0 enabled", 0xA0, "", true, 0, 0xA0, '0', 0},
      {"A0 not enabled", 0xA0, "", false, 0, 0xA0, '2', 0},
      {"B0 at 0", 0xB0, "", false, 0, 0xB0, '0', 7},
      {"B0 at 9", 0xB0, "", false, 9, 0xB0, '0', 7},
      {"B0 at 8", 0xB0, "", false, 8, 0xB0, '2', 8},
      {"C1 '7'", 0xC1, "7", false, 0, 0xC1, '0', 0},
      {"C1 '0'", 0xC1, "0", false, 0, 0xC1, '2', 0},
      {"D0 on", 0xD0, "1", false, 0, 0xD0, '0', 0},
      {"D0 on again", 0xD0, "1", true, 0, 0xD0, '2', 0},
      {"D0 off", 0xD0, "0", true, 0, 0xD0, '0', 0},
      {"unknown", 0x99, "", false, 0, 0x99, '2', 0},
  };
  for (const Case& c : cases) {
    CardReader reader("", nullptr);
    reader.enabled = c.enabled;
    reader.position = c.position;
    const Reply r = exchange(reader, c.code, c.parameters);
    EXPECT_EQ(r.command, c.reply_command) << c.label;
    EXPECT_EQ(r.b, '0') << c.label;
    EXPECT_EQ(r.c, c.c) << c.label;
    EXPECT_EQ(reader.position, c.position_after) << c.label;
  }
  CardReader reader("", nullptr);
  exchange(reader, 0xC1, "7");
  EXPECT_EQ(reader.c1_digit, 7);
  reader.stock = 0;
  EXPECT_EQ(exchange(reader, 0xB0).c, '5');
  // An eject leaves the card waiting at the slot.
  reader.enabled = 1;
  reader.position = 8;
  exchange(reader, 0x80);
  EXPECT_EQ(reader.ejecting, 1);
  EXPECT_EQ(exchange(reader, 0x33, "000").c, '2');  // no read while ejecting
  EXPECT_EQ(exchange(reader, 0xA0).c, '2');
}

TEST(CardReader, TheReadJudgesEachSelectedTrack) {
  // Track 1 good, track 2 with a wrong check byte, track 3 with bad parity.
  CardImage image{};
  std::array<uint8_t, kCardDataBytes> data{};
  for (uint32_t k = 0; k < kCardDataBytes; ++k) data[k] = uint8_t(k % 3 == 0 ? 0x03 : 0x81);  // even parity
  format_card_track(image, 0, data);
  format_card_track(image, 1, data);
  image[72 + 71] ^= 1;
  std::array<uint8_t, kCardDataBytes> odd = data;
  odd[5] = 0x01;
  format_card_track(image, 2, odd);
  struct Case {
    std::string parameters;
    uint8_t b, c;
    size_t data_bytes;
    uint8_t position;
  };
  const Case cases[] = {
      {"000", '0', '0', 69, 8},   // track 1
      {"001", '1', '0', 0, 2},    // track 2 alone fails
      {"003", 'R', '0', 138, 2},  // tracks 1 and 2: 2 fails
      {"005", '1', '0', 0, 2},    // tracks 2 and 3: both fail, none good
      {"004", 'S', '0', 138, 2},  // tracks 1 and 3: 3 fails parity
      {"014", '0', '0', 138, 8},  // parity not checked: both good
      {"006", 'V', '0', 207, 2},
      {"106", 'V', '0', 207, 2},  // mode "1" read as "0"
      {"300", '0', '2', 0, 5},    // bad mode
      {"070", '0', '2', 0, 5},    // bad track code
      {"00", '0', '2', 0, 5},     // too few parameters
  };
  for (const Case& c : cases) {
    CardReader reader("", nullptr);
    reader.image = image;
    reader.position = 5;
    const Reply r = exchange(reader, 0x33, c.parameters);
    EXPECT_EQ(r.b, c.b) << c.parameters;
    EXPECT_EQ(r.c, c.c) << c.parameters;
    EXPECT_EQ(r.data.size(), c.data_bytes) << c.parameters;
    EXPECT_EQ(reader.position, c.position) << c.parameters;
    if (c.parameters == "000") {
      for (uint8_t b : r.data) ASSERT_EQ(b & 0x80, 0);  // parity stripped
    }
    if (c.parameters == "014") {
      EXPECT_EQ(r.data[1], 0x81);  // as stored
    }
  }
  // A track without its start marker reads as 69 zero bytes.
  CardReader reader("", nullptr);
  reader.image = image;
  reader.image[0] = 0;
  reader.position = 5;
  const Reply r = exchange(reader, 0x33, "016");  // parity not checked: track 3 good
  EXPECT_EQ(r.b, 'T');
  ASSERT_EQ(r.data.size(), 207u);
  for (size_t k = 0; k < 69; ++k) ASSERT_EQ(r.data[k], 0);
  EXPECT_EQ(r.data[69 + 1], 0x81);
}

TEST(CardReader, AnIssuedCardBecomesThePlayersWhenItGoesOut) {
  test::TempDir dir;
  const std::string path = dir.file("card.bin");
  CardReader reader(path, nullptr);
  EXPECT_EQ(reader.has_card, 0);
  exchange(reader, 0xD0, "1");
  EXPECT_EQ(exchange(reader, 0xB0).c, '0');
  EXPECT_EQ(reader.position, 7);
  const Reply r = exchange(reader, 0x33, "000");
  EXPECT_EQ(r.b, '0');
  EXPECT_EQ(r.data, Frame(69, 0));
  exchange(reader, 0x53, "000" + std::string("ABC"));
  // Still the cabinet's: nothing is kept while it is inside.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(reader.has_card, 0);
  EXPECT_EQ(reader.take_notices(), 0);
  exchange(reader, 0x80);
  EXPECT_EQ(reader.position, 1);
  // Out at the slot it is the player's new card, in the card file.
  EXPECT_EQ(reader.take_notices(), CardReader::kNoticeEjected | CardReader::kNoticeNewCard);
  EXPECT_EQ(reader.issued, 0);
  EXPECT_EQ(reader.has_card, 1);
  EXPECT_EQ(reader.player_card, reader.image);
  EXPECT_EQ(read_whole_file(path).value_or(Bytes{}), Bytes(reader.image.begin(), reader.image.end()));
  CardImage kept{};
  EXPECT_EQ(load_card(path, kept), 2);
  EXPECT_EQ(kept[1], 'A');
  // The player takes it and puts it in again: the same card is read.
  EXPECT_EQ(reader.insert_or_take(), CardReader::Hand::taken);
  EXPECT_EQ(reader.insert_or_take(), CardReader::Hand::inserted);
  EXPECT_EQ(exchange(reader, 0x33, "000").data[0], 'A');

  // Without a card file the new card is the player's for the session only.
  CardReader no_file("", nullptr);
  exchange(no_file, 0xD0, "1");
  exchange(no_file, 0xB0);
  exchange(no_file, 0x53, "010Q");  // written as given
  exchange(no_file, 0x10, "1");
  EXPECT_EQ(no_file.take_notices(), CardReader::kNoticeEjected);
  EXPECT_EQ(no_file.insert_or_take(), CardReader::Hand::taken);
  EXPECT_EQ(no_file.insert_or_take(), CardReader::Hand::inserted);
  EXPECT_EQ(no_file.image[1], 'Q');
}

// VESK_CARD_FILE naming a file that holds no card: the player has no card,
// and the card the game issues takes the name only once the file's bytes
// have moved aside, told to the player.
TEST(CardReader, AnIssuedCardMovesAFileThatHeldNoCardAside) {
  test::TempDir dir;
  const std::string path = dir.file("notes.txt");
  const std::string text(308, 'n');
  test::write_file(path, text);
  std::FILE* errors = std::tmpfile();
  test::StderrCapture err;
  CardReader reader(path, nullptr, errors);
  EXPECT_EQ(err.take(), "card: file '" + path + "' holds 308 bytes, 216 or 207 expected\n");
  EXPECT_EQ(reader.has_card, 0);
  exchange(reader, 0xD0, "1");
  exchange(reader, 0xB0);
  exchange(reader, 0x80);
  EXPECT_EQ(reader.take_notices(),
            CardReader::kNoticeEjected | CardReader::kNoticeNewCard | CardReader::kNoticeMovedAside);
  EXPECT_EQ(reader.file_moved_to, path + ".not-a-card");
  EXPECT_EQ(test::take_stream_text(errors),
            "card: '" + path + "' held no card: moved to '" + path + ".not-a-card'\n");
  EXPECT_EQ(read_whole_file(path + ".not-a-card").value_or(Bytes{}), Bytes(text.begin(), text.end()));
  EXPECT_EQ(read_whole_file(path).value_or(Bytes{}), Bytes(reader.image.begin(), reader.image.end()));
  EXPECT_EQ(reader.has_card, 1);
  // The card file now holds a card: the next save moves nothing.
  reader.insert_or_take();
  reader.insert_or_take();
  exchange(reader, 0x53, "011Z");
  EXPECT_EQ(reader.take_notices(), 0);
  EXPECT_EQ(test::names_holding(dir.path(), ".not-a-card").size(), 1u);
}

TEST(CardReader, ThePlayersHandInsertsTheCardAndTakesItWhenEjected) {
  test::TempDir dir;
  const std::string path = dir.file("card.bin");
  const CardImage card = test::distinct_card(3);
  ASSERT_TRUE(replace_file(path, card));
  const auto stamp = std::filesystem::last_write_time(path) - std::chrono::hours(1);
  std::filesystem::last_write_time(path, stamp);

  CardReader none("", nullptr);
  EXPECT_EQ(none.insert_or_take(), CardReader::Hand::no_card);
  EXPECT_EQ(none.position, 0);

  CardReader reader(path, nullptr);
  ASSERT_EQ(reader.has_card, 1);
  exchange(reader, 0xD0, "1");
  // The read waits for a card: "4" at every enquiry until one is in.
  EXPECT_EQ(exchange(reader, 0x33, "016").c, '4');
  EXPECT_EQ(enquire(reader).c, '4');
  EXPECT_EQ(reader.insert_or_take(), CardReader::Hand::inserted);
  EXPECT_EQ(reader.position, 7);
  EXPECT_EQ(reader.image, card);
  // The waiting read runs at the next enquiry.
  const Reply read = enquire(reader);
  EXPECT_EQ(read.command, 0x33);
  EXPECT_EQ(read.b, '0');
  EXPECT_EQ(read.c, '0');
  EXPECT_EQ(read.data, test::card_data_of(card));
  EXPECT_EQ(reader.position, 8);
  EXPECT_EQ(read.status & 0x1F, 0x18);  // the sensors of a card read
  // Inside, the hand finds nothing to take and no room for another card.
  EXPECT_EQ(reader.insert_or_take(), CardReader::Hand::card_in);
  EXPECT_EQ(reader.position, 8);
  // Ejected, the card waits at the slot (its front sensor) until taken.
  exchange(reader, 0x10, "1");
  EXPECT_EQ(reader.take_notices(), CardReader::kNoticeEjected);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(exchange(reader, 0x20).status & 0x1F, 0x01);
  EXPECT_EQ(reader.insert_or_take(), CardReader::Hand::taken);
  EXPECT_EQ(reader.position, 0);
  EXPECT_EQ(reader.ejecting, 0);
  EXPECT_EQ(exchange(reader, 0x20).status & 0x1F, 0x00);
  // The card went in and out unchanged: the card file was not written.
  EXPECT_EQ(std::filesystem::last_write_time(path), stamp);
  EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
  // A card left at the slot by a reset frame is still taken there.
  EXPECT_EQ(reader.insert_or_take(), CardReader::Hand::inserted);
  reader.position = 1;
  EXPECT_EQ(reader.insert_or_take(), CardReader::Hand::taken);
}

TEST(CardReader, ACardThatCannotBeWrittenIsToldAndTheExchangeGoesOn) {
  test::TempDir dir;
  const std::string path = dir.file("card.bin");
  const CardImage card = test::distinct_card(4);
  ASSERT_TRUE(replace_file(path, card));
  std::filesystem::create_directory(path + ".bak");  // no copy can be kept
  std::FILE* errors = std::tmpfile();
  CardReader reader(path, nullptr, errors);
  exchange(reader, 0xD0, "1");
  reader.insert_or_take();
  test::StderrCapture err;
  const Reply w = exchange(reader, 0x53, "011Z");
  err.take();
  EXPECT_EQ(w.c, '0');  // the game is not told: the card itself was written
  EXPECT_EQ(reader.take_notices(), CardReader::kNoticeNotSaved);
  EXPECT_EQ(read_whole_file(path).value_or(Bytes{}), Bytes(card.begin(), card.end()));
  EXPECT_EQ(test::take_stream_text(errors),
            "card: '" + path + "' not written: no copy of the card before could be kept\n");
  // The card in the player's hand is the one written.
  EXPECT_EQ(reader.player_card, reader.image);
  EXPECT_EQ(reader.player_card[72 + 1], 'Z');
}

TEST(CardReader, TheWriteAddsParityAndSavesAKeptCard) {
  test::TempDir dir;
  const std::string path = dir.file("card.bin");
  CardReader reader(path, nullptr);
  reader.position = 8;  // a card in, as a restored state has it
  // Tracks 2 and 3, parity added: 'A' (0x41, two 1s) stays, 'C' (0x43,
  // three) gets bit 7.
  const Reply w = exchange(reader, 0x53, "005AC");
  EXPECT_EQ(w.command, 0x53);
  EXPECT_EQ(w.c, '0');
  const Bytes saved = read_whole_file(path).value_or(Bytes{});
  ASSERT_EQ(saved.size(), 216u);
  CardImage image{};
  std::copy(saved.begin(), saved.end(), image.begin());
  EXPECT_TRUE(card_is_whole(image));
  EXPECT_EQ(image[72 + 1], 0x41);
  EXPECT_EQ(image[72 + 2], 0xC3);
  EXPECT_EQ(image[72 + 3], 0x00);  // zero once the data runs out
  EXPECT_EQ(image[144 + 1], 0x00);  // track 3 takes the data after track 2's 69
  EXPECT_EQ(image[0], 0x00);        // track 1 not selected: still blank
  // Read back with parity checked: the bytes as written, bit 7 cleared.
  const Reply r = exchange(reader, 0x33, "001");
  EXPECT_EQ(r.b, '0');
  EXPECT_EQ(r.data[0], 'A');
  EXPECT_EQ(r.data[1], 'C');

  struct Refusal {
    const char* label;
    std::string parameters;
    uint8_t position;
  };
  const Refusal refusals[] = {{"bit 7 with parity", "000\x80", 8}, {"variable length", "100A", 8},
                              {"bad track", "008A", 8},           {"too short", "00", 8},
                              {"no card", "000A", 1},             {"position 9", "000A", 9}};
  for (const Refusal& c : refusals) {
    CardReader other("", nullptr);
    other.position = c.position;
    EXPECT_EQ(exchange(other, 0x53, c.parameters).c, '2') << c.label;
    EXPECT_EQ(other.image, CardImage{}) << c.label;
  }
  // Unchanged bytes with "1".
  CardReader other("", nullptr);
  other.position = 2;
  EXPECT_EQ(exchange(other, 0x53, "010\xC3").c, '0');
  EXPECT_EQ(other.image[1], 0xC3);
}

TEST(CardReader, AStateFromBeforeTheInsertionTakesTheCardBackOut) {
  test::TempDir dir;
  const std::string path = dir.file("card.bin");
  const CardImage card = test::distinct_card(5);
  ASSERT_TRUE(replace_file(path, card));
  CardReader reader(path, nullptr);
  exchange(reader, 0xD0, "1");
  std::array<uint8_t, CardReader::kGroupBytes> before{};
  reader.save_group(before);
  ASSERT_EQ(reader.insert_or_take(), CardReader::Hand::inserted);
  ASSERT_TRUE(reader.check_group(before));
  reader.load_group(before);
  EXPECT_EQ(reader.position, 0);
  // The player still holds the card, and the card file is as it was.
  EXPECT_EQ(reader.has_card, 1);
  EXPECT_EQ(reader.player_card, card);
  EXPECT_EQ(read_whole_file(path).value_or(Bytes{}), Bytes(card.begin(), card.end()));
  EXPECT_EQ(reader.insert_or_take(), CardReader::Hand::inserted);
  // A state made where the player had no card does not take it away, and
  // one made where the player had one gives none.
  CardReader without("", nullptr);
  std::array<uint8_t, CardReader::kGroupBytes> empty{};
  without.save_group(empty);
  reader.position = 0;
  reader.load_group(empty);
  EXPECT_EQ(reader.has_card, 1);
  without.load_group(before);
  EXPECT_EQ(without.has_card, 0);
  EXPECT_EQ(without.insert_or_take(), CardReader::Hand::no_card);
}

TEST(CardReader, TheGroupSavesLoadsAndSavesTheSameBytes) {
  CardReader reader("", nullptr);
  exchange(reader, 0xD0, "1");
  exchange(reader, 0xB0);
  send(reader, command_frame(0x33, "000"));  // acknowledged, waiting for its ENQ
  EXPECT_EQ(taken(reader), Frame{CardReader::kAck});
  std::array<uint8_t, CardReader::kGroupBytes> first{}, second{};
  reader.save_group(first);
  CardReader other("", nullptr);
  ASSERT_TRUE(other.check_group(first));
  other.load_group(first);
  other.save_group(second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(enquire(other).data, enquire(reader).data);
  first[1] = 10;  // no such position
  test::StderrCapture err;
  EXPECT_FALSE(other.check_group(first));
  EXPECT_NE(err.take().find("card reader: card position 10"), std::string::npos);
}

// The MIE's second serial port, driven by a Z80 program: it sends a frame
// and an ENQ byte by byte (control 0x01, waiting for status bit 3) and
// gathers the answer (control 0x81 with data 0x81 returns the next byte).
struct PortHost final : MieHost {
  uint8_t read_port(unsigned) override { return 0xFF; }
  void write_port(unsigned, uint8_t) override {}
  uint8_t read_cycled(unsigned) override { return 0; }
  bool read_other(uint8_t, uint8_t&) override { return false; }
  bool write_other(uint8_t, uint8_t) override { return false; }
  bool read_sense(uint8_t&) override { return false; }
  void jvs_control(uint8_t) override {}
};

TEST(CardReader, AZ80ProgramTalksToItThroughTheMiesSecondSerialPort) {
  const Z80Program program = Z80Program::load("card_program");
  std::vector<uint8_t> rom(Mie::kRomBytes, 0xFF);
  std::copy(program.bytes.begin(), program.bytes.end(), rom.begin());
  std::vector<uint8_t> ram(Mie::kRamBytes, 0);
  PortHost host;
  Mie mie(host, rom, ram);
  CardReader reader("", nullptr);
  mie.serial_device = &reader;
  // The program sends the frame placed at 0x8000 (length first), then ENQ,
  // and keeps what comes back at 0x8100 (count at 0x80FF).
  const Frame enable = command_frame(0xD0, "1");
  ram[0] = uint8_t(enable.size());
  std::copy(enable.begin(), enable.end(), ram.begin() + 1);
  for (int k = 0; k < 200 && ram[0xFE] != 0x5A; ++k) mie.run(10'000);
  ASSERT_EQ(ram[0xFE], 0x5A) << "the program did not finish";
  const uint8_t n = ram[0xFF];
  const Frame answer(ram.begin() + 0x100, ram.begin() + 0x100 + n);
  ASSERT_EQ(answer.size(), 1u + 8u);
  EXPECT_EQ(answer[0], CardReader::kAck);
  EXPECT_EQ(answer[1], CardReader::kStx);
  EXPECT_EQ(answer[3], 0xD0);
  EXPECT_EQ(answer[4], 0xA0);  // enabled, stock
  EXPECT_EQ(answer[6], '0');
  EXPECT_EQ(reader.enabled, 1);
}

}  // namespace
}  // namespace vesk
