// The card file in temporary folders: the 216- and 207-byte forms and other
// sizes, the whole-card test, and saving with the copy of the previous whole
// card (never from a damaged image, nothing for an equal one, and a file that
// holds no card moved aside, never written over).

#include "io/card_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/files.h"
#include "io/card_reader.h"
#include "support/card_images.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::StderrCapture;
using test::TempDir;

void write_bytes(const std::string& path, std::span<const uint8_t> bytes) {
  ASSERT_TRUE(replace_file(path, bytes));
}

Bytes read_bytes(const std::string& path) { return read_whole_file(path).value_or(Bytes{}); }

TEST(CardFile, WholeTracksAreBlankOrMarkedAndChecked) {
  struct Case {
    const char* label;
    void (*change)(CardImage&);
    bool whole;
  };
  const Case cases[] = {
      {"formatted", [](CardImage&) {}, true},
      {"all blank", [](CardImage& c) { c.fill(0); }, true},
      {"track 2 blank", [](CardImage& c) { std::fill_n(c.begin() + 72, 72, 0); }, true},
      {"wrong check byte of track 2", [](CardImage& c) { c[72 + 71] ^= 1; }, false},
      {"track 3 end marker wrong", [](CardImage& c) { c[144 + 70] = 0xFE; }, false},
      {"track 1 start marker wrong", [](CardImage& c) { c[0] = 0x7F; }, false},
      {"blank track with one byte", [](CardImage& c) { std::fill_n(c.begin(), 72, 0), c[10] = 1; }, false},
  };
  for (const Case& c : cases) {
    CardImage image = test::distinct_card(5);
    c.change(image);
    EXPECT_EQ(card_is_whole(image), c.whole) << c.label;
  }
  // The check byte is the NOT of the XOR of the data bytes.
  const uint8_t data[3] = {0x0F, 0xF0, 0x01};
  EXPECT_EQ(card_check_byte(data), uint8_t(~(0x0F ^ 0xF0 ^ 0x01)));
}

TEST(CardFile, LoadsBothFormsAndRefusesOtherSizes) {
  TempDir dir;
  const CardImage card = test::distinct_card(9);
  // The older form: the three tracks' data bytes only.
  const Bytes old_form = test::card_data_of(card);
  ASSERT_EQ(old_form.size(), 207u);
  CardImage damaged = card;
  damaged[72 + 71] ^= 0x40;  // track 2's check byte

  struct Case {
    const char* label;
    Bytes file;  // empty: no file
    int result;
    std::string told;
  };
  const std::string path = dir.file("player.card");
  const Case cases[] = {
      {"216 bytes", Bytes(card.begin(), card.end()), 2, ""},
      {"207 bytes", old_form, 2, ""},
      {"damaged track 2", Bytes(damaged.begin(), damaged.end()), 1, ""},
      {"300 bytes", Bytes(300, 0), 0, "card: file '" + path + "' holds 300 bytes, 216 or 207 expected\n"},
      {"217 bytes", Bytes(217, 0), 0, "card: file '" + path + "' holds 217 bytes, 216 or 207 expected\n"},
      {"12 bytes", Bytes(12, 0), 0, "card: file '" + path + "' holds 12 bytes, 216 or 207 expected\n"},
      {"missing", Bytes{}, 0, ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path);
    if (!c.file.empty()) write_bytes(path, c.file);
    CardImage image{};
    image[5] = 0x77;  // stays when nothing loads
    StderrCapture err;
    EXPECT_EQ(load_card(path, image), c.result) << c.label;
    EXPECT_EQ(err.take(), c.told) << c.label;
    if (c.result == 2) {
      EXPECT_EQ(image, card) << c.label;
    }
    if (c.result == 0) {
      EXPECT_EQ(image[5], 0x77) << c.label;
    }
  }
}

TEST(CardFile, SavingKeepsTheLastWholeCardAsTheCopy) {
  TempDir dir;
  const std::string path = dir.file("player.card");
  const std::string bak = path + ".bak";
  const CardImage first = test::distinct_card(1), second = test::distinct_card(2);

  // No file yet: written, no copy.
  save_card(path, first, stderr);
  EXPECT_EQ(read_bytes(path), Bytes(first.begin(), first.end()));
  EXPECT_FALSE(std::filesystem::exists(bak));
  // An equal image writes nothing and makes no copy.
  const auto stamp = std::filesystem::last_write_time(path);
  std::filesystem::last_write_time(path, stamp - std::chrono::hours(1));
  save_card(path, first, stderr);
  EXPECT_EQ(std::filesystem::last_write_time(path), stamp - std::chrono::hours(1));
  EXPECT_FALSE(std::filesystem::exists(bak));
  // Another card: the whole one before becomes the copy.
  save_card(path, second, stderr);
  EXPECT_EQ(read_bytes(path), Bytes(second.begin(), second.end()));
  EXPECT_EQ(read_bytes(bak), Bytes(first.begin(), first.end()));
}

TEST(CardFile, AWholeCardOfEitherFormIsCopiedBeforeItIsReplaced) {
  TempDir dir;
  const std::string path = dir.file("player.card");
  const std::string bak = path + ".bak";
  const CardImage before = test::distinct_card(2);
  CardImage damaged = test::distinct_card(3);
  damaged[144 + 71] ^= 1;
  struct Case {
    const char* label;
    Bytes old;
    bool copied;
  };
  const Case cases[] = {
      {"whole, 216 bytes", Bytes(before.begin(), before.end()), true},
      {"the older form", Bytes(207, 0x41), true},  // 207 bytes always widen to a whole card
      {"damaged", Bytes(damaged.begin(), damaged.end()), false},
      {"300 bytes", Bytes(300, 0), false},
      {"12 bytes", Bytes(12, 0x41), false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(bak);
    write_bytes(path, c.old);
    const CardImage card = test::distinct_card(4);
    EXPECT_TRUE(save_card(path, card, stderr)) << c.label;
    EXPECT_EQ(read_bytes(path), Bytes(card.begin(), card.end())) << c.label;
    // The copy is the file as it was, in its own form.
    EXPECT_EQ(read_bytes(bak), c.copied ? c.old : Bytes{}) << c.label;
    EXPECT_EQ(std::filesystem::exists(bak), c.copied) << c.label;
  }
}

// A card file that holds no card (a text file named by mistake, any other
// size) is never written over: its bytes move aside under a fresh name, told,
// and the card takes the name. An empty file holds nothing to keep.
TEST(CardFile, AFileThatHoldsNoCardIsMovedAsideBeforeTheCardIsWritten) {
  const std::string text(308, 't');
  struct Case {
    const char* label;
    Bytes old;
    int earlier;        // names "<path>.not-a-card", "-2", ... already taken
    const char* aside;  // the fresh name's ending; null: nothing moved
  };
  const Case cases[] = {
      {"308 bytes of text", Bytes(text.begin(), text.end()), 0, ".not-a-card"},
      {"300 zero bytes", Bytes(300, 0), 0, ".not-a-card"},
      {"12 bytes", Bytes(12, 0x41), 0, ".not-a-card"},
      {"one byte", Bytes(1, 0x0A), 0, ".not-a-card"},
      {"217 bytes", Bytes(217, 0xFF), 0, ".not-a-card"},
      {"1 MB", Bytes(1 << 20, 0x55), 0, ".not-a-card"},
      {"an earlier file moved aside", Bytes(308, 0x22), 1, ".not-a-card-2"},
      {"two earlier files moved aside", Bytes(308, 0x22), 2, ".not-a-card-3"},
      {"empty", Bytes{}, 0, nullptr},
  };
  const CardImage card = test::distinct_card(11);
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("player.card");
    std::filesystem::remove(path);
    if (c.old.empty()) {
      test::write_file(path, "");
    } else {
      write_bytes(path, c.old);
    }
    for (int n = 1; n <= c.earlier; ++n)
      test::write_file(path + ".not-a-card" + (n == 1 ? "" : "-" + std::to_string(n)), "earlier");
    std::FILE* messages = std::tmpfile();
    std::string moved_to;
    EXPECT_TRUE(save_card(path, card, messages, &moved_to)) << c.label;
    const std::string aside = c.aside ? path + c.aside : "";
    EXPECT_EQ(test::take_stream_text(messages),
              c.aside ? "card: '" + path + "' held no card: moved to '" + aside + "'\n" : "")
        << c.label;
    EXPECT_EQ(moved_to, aside) << c.label;
    EXPECT_EQ(read_bytes(path), Bytes(card.begin(), card.end())) << c.label;
    if (c.aside) {
      EXPECT_EQ(read_bytes(aside), c.old) << c.label;
    }
    // The earlier files stay as they were; no copy of a card is made.
    for (int n = 1; n <= c.earlier; ++n) {
      const std::string name = path + ".not-a-card" + (n == 1 ? "" : "-" + std::to_string(n));
      EXPECT_EQ(read_bytes(name), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'})) << c.label;
    }
    EXPECT_EQ(test::names_holding(dir.path(), ".not-a-card").size(), size_t(c.earlier + (c.aside ? 1 : 0)))
        << c.label;
    EXPECT_FALSE(std::filesystem::exists(path + ".bak")) << c.label;
  }
}

// When no fresh name is left for it, the file that holds no card stays where
// it is and the card is not written.
TEST(CardFile, AFileThatHoldsNoCardAndCannotBeMovedIsNotWrittenOver) {
  TempDir dir;
  const std::string path = dir.file("player.card");
  const std::string text = "notes, not a card\n";
  test::write_file(path, text);
  for (int n = 1; n <= 1000; ++n)
    test::write_file(path + ".not-a-card" + (n == 1 ? "" : "-" + std::to_string(n)), "");
  std::FILE* messages = std::tmpfile();
  std::string moved_to;
  EXPECT_FALSE(save_card(path, test::distinct_card(12), messages, &moved_to));
  EXPECT_EQ(test::take_stream_text(messages),
            "card: '" + path + "' not written: it holds no card and cannot be moved aside\n");
  EXPECT_EQ(moved_to, "");
  EXPECT_EQ(read_bytes(path), Bytes(text.begin(), text.end()));
  EXPECT_TRUE(test::names_holding(dir.path(), ".new").empty());
}

TEST(CardFile, ACardWhoseCopyCannotBeKeptIsNotReplaced) {
  TempDir dir;
  const std::string path = dir.file("player.card");
  const CardImage before = test::distinct_card(5), card = test::distinct_card(6);
  write_bytes(path, before);
  // A folder where the copy should go: no copy can be written there, as root too.
  std::filesystem::create_directory(path + ".bak");
  std::FILE* messages = std::tmpfile();
  test::StderrCapture err;
  EXPECT_FALSE(save_card(path, card, messages));
  err.take();
  EXPECT_EQ(test::take_stream_text(messages),
            "card: '" + path + "' not written: no copy of the card before could be kept\n");
  EXPECT_EQ(read_bytes(path), Bytes(before.begin(), before.end()));
  EXPECT_TRUE(std::filesystem::is_directory(path + ".bak"));
  EXPECT_TRUE(test::names_holding(dir.path(), ".new").empty());

  // A card file whose folder cannot be made (its parent is a regular file).
  const std::string beneath = dir.file("player.card") + "/card";
  StderrCapture told;
  EXPECT_FALSE(save_card(beneath, card, stderr));
  EXPECT_NE(told.take().find("card: '" + beneath + "' not written\n"), std::string::npos);
  EXPECT_EQ(read_bytes(path), Bytes(before.begin(), before.end()));
}

// What the name holds is not a card file that can be read: it is told as
// such, never taken for a missing card, and never replaced (a card there
// could not be copied first; a device or a folder is not the player's card).
TEST(CardFile, ANameThatHoldsNoReadableFileIsToldAndNeverReplaced) {
  TempDir dir;
  const std::string folder = dir.file("folder.card");
  std::filesystem::create_directory(folder);
  const std::string fifo = dir.file("fifo.card");
  test::make_fifo(fifo);
  // Reading /proc/self/mem at 0 fails with EIO, as root too: a regular file
  // that cannot be read, reached through a link.
  const std::string unreadable = dir.file("unreadable.card");
  std::filesystem::create_symlink("/proc/self/mem", unreadable);
  struct Case {
    std::string path;
    ReadFault fault;
    std::string told;
    std::string refused;
  };
  const Case cases[] = {
      {folder, ReadFault::not_regular, "is no regular file", "not written: it is no regular file"},
      {fifo, ReadFault::not_regular, "is no regular file", "not written: it is no regular file"},
      {"/dev/zero", ReadFault::not_regular, "is no regular file", "not written: it is no regular file"},
      {unreadable, ReadFault::unreadable, "cannot be read",
       "not written: it cannot be read, so no copy of it can be kept"},
  };
  for (const Case& c : cases) {
    CardImage image{};
    image[5] = 0x77;
    ReadFault fault = ReadFault::none;
    StderrCapture err;
    EXPECT_EQ(load_card(c.path, image, &fault), 0) << c.path;
    EXPECT_EQ(err.take(), "card: file '" + c.path + "' " + c.told + "\n") << c.path;
    EXPECT_EQ(fault, c.fault) << c.path;
    EXPECT_EQ(image[5], 0x77) << c.path;
    // Only /dev/zero is outside the test's folder: it is saved over only
    // once the check is known to hold for the others.
    if (c.path == "/dev/zero" && ::testing::Test::HasFailure()) continue;
    std::FILE* messages = std::tmpfile();
    EXPECT_FALSE(save_card(c.path, test::distinct_card(7), messages)) << c.path;
    EXPECT_EQ(test::take_stream_text(messages), "card: '" + c.path + "' " + c.refused + "\n");
    EXPECT_FALSE(std::filesystem::exists(c.path + ".bak")) << c.path;
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_symlink(unreadable));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));
  EXPECT_TRUE(test::names_holding(dir.path(), ".new").empty());
}

TEST(CardFile, ADamagedImageIsNeverWritten) {
  TempDir dir;
  const std::string path = dir.file("player.card");
  const CardImage good = test::distinct_card(6);
  save_card(path, good, stderr);
  CardImage bad = good;
  bad[144 + 70] = 0x00;  // track 3: a start marker but a wrong end marker
  std::FILE* messages = std::tmpfile();
  save_card(path, bad, messages);
  EXPECT_EQ(test::take_stream_text(messages),
            "card: '" + path + "' not written: a track is neither blank nor whole\n");
  EXPECT_EQ(read_bytes(path), Bytes(good.begin(), good.end()));
  EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
}

TEST(CardFile, AnOldFormCardIsSavedIn216BytesAndItsCopyKept) {
  TempDir dir;
  const std::string path = dir.file("player.card");
  const CardImage card = test::distinct_card(8);
  Bytes old_form;
  for (unsigned track = 0; track < 3; ++track)
    old_form.insert(old_form.end(), card.begin() + track * 72 + 1, card.begin() + track * 72 + 70);
  const CardImage earlier = test::distinct_card(9);
  write_bytes(path + ".bak", earlier);
  write_bytes(path, old_form);
  CardImage image{};
  ASSERT_EQ(load_card(path, image), 2);
  // The same card again: written in 216 bytes, the copy of the card before
  // it left alone.
  EXPECT_TRUE(save_card(path, image, stderr));
  EXPECT_EQ(read_bytes(path), Bytes(card.begin(), card.end()));
  EXPECT_EQ(read_bytes(path + ".bak"), Bytes(earlier.begin(), earlier.end()));
  // Another card over the older form: the older form is the copy.
  write_bytes(path, old_form);
  const CardImage next = test::distinct_card(10);
  EXPECT_TRUE(save_card(path, next, stderr));
  EXPECT_EQ(read_bytes(path), Bytes(next.begin(), next.end()));
  EXPECT_EQ(read_bytes(path + ".bak"), old_form);
}

TEST(CardFile, TheReaderTakesTheCopyWhenTheFileIsNotWhole) {
  TempDir dir;
  const std::string path = dir.file("player.card");
  const CardImage good = test::distinct_card(10);
  CardImage damaged = good;
  damaged[72 + 71] ^= 1;
  struct Case {
    const char* label;
    bool file, copy;
    const CardImage* file_image;
    uint8_t has_card;
    const CardImage* expected;
    std::string told;
  };
  const CardImage blank{};
  const std::string taken = ": its copy '" + path + ".bak' taken\n";
  const Case cases[] = {
      {"whole file", true, true, &good, 1, &good, ""},
      {"damaged file, whole copy", true, true, &damaged, 1, &good,
       "card: '" + path + "' holds no whole card" + taken},
      {"damaged file, no copy", true, false, &damaged, 1, &damaged, ""},
      {"no file, whole copy", false, true, nullptr, 1, &good, "card: '" + path + "' not found" + taken},
      {"neither", false, false, nullptr, 0, &blank, ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".bak");
    if (c.file) write_bytes(path, *c.file_image);
    if (c.copy) write_bytes(path + ".bak", good);
    StderrCapture err;
    CardReader reader(path, nullptr);
    EXPECT_EQ(err.take(), c.told) << c.label;
    EXPECT_EQ(reader.has_card, c.has_card) << c.label;
    EXPECT_EQ(reader.player_card, *c.expected) << c.label;
    EXPECT_EQ(reader.position, 0) << c.label;  // the card stays out of the reader
  }
}

}  // namespace
}  // namespace vesk
