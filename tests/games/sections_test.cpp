/*
 * Tests how ROM sections are built. Interleaver and interleaved_size lay files out in pairs of
 * units. assemble_sections turns a JSON array of sections into Game sections through the ROM
 * search and checks type, "amnt", "optional" and an EPROM size rule. load_rom loads and CRC-checks
 * one file entry, and read_rom_file reads one entry's fields. The Assembly fixture points the
 * search at a temporary directory and captures stdout and stderr, so tests compare printed lines
 * exactly.
 */
#include "games/sections.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "games/archive_fixtures.h"
#include "games/game.h"
#include "games/rom_load.h"
#include "games/rom_search.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// CRC-32 seeded with 0 over the whole buffer; the same form that list entries' "crc" strings are
// compared against.
uint32_t crc_of(const Bytes& bytes) { return crc32(0, bytes.data(), bytes.size()); }

// Eight upper-case hex digits, zero-padded, matching the form the error messages print.
std::string hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Consecutive byte values that wrap modulo 256 through the uint8_t cast; seq(0x10, 3) gives 10 11
// 12.
Bytes seq(uint8_t first, size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(first + i);
  return bytes;
}

// ---- Interleaving, as a table ----

struct InterleaveCase {
  // The unit is the number of bytes taken from one file before switching to its partner; image is
  // the expected result of take().
  const char* label;
  size_t unit;
  std::vector<Bytes> files;
  Bytes image;
};

// Files pair up by position: even then odd. Each pair fills twice the longer file's size, in
// groups of one unit from the even file and then one unit from the odd. Only whole units are
// copied and the rest stays zero. For example, {1,2,3} and {4,5,6} at unit 2 give 1 2 4 5 0 0, and
// a lone file gets a zero partner.
TEST(Interleaver, Table) {
  const Bytes a = {0xA0, 0xA1, 0xA2, 0xA3}, b = {0xB0, 0xB1, 0xB2, 0xB3};
  const Bytes c = {0xC0, 0xC1, 0xC2, 0xC3}, d = {0xD0, 0xD1, 0xD2, 0xD3};
  const InterleaveCase cases[] = {
      {"two files, unit 2", 2, {a, b}, {0xA0, 0xA1, 0xB0, 0xB1, 0xA2, 0xA3, 0xB2, 0xB3}},
      {"two files, unit 1", 1, {a, b}, {0xA0, 0xB0, 0xA1, 0xB1, 0xA2, 0xB2, 0xA3, 0xB3}},
      {"two files, unit 4", 4, {a, b}, {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3}},
      {"four files: the second pair fills the second half",
       2,
       {a, b, c, d},
       {0xA0, 0xA1, 0xB0, 0xB1, 0xA2, 0xA3, 0xB2, 0xB3, 0xC0, 0xC1, 0xD0, 0xD1, 0xC2, 0xC3, 0xD2, 0xD3}},
      // The third file starts a pair alone: its units take the first unit of
      // each group, the second stays zero, and the image is 16 bytes long.
      {"three files, unit 2",
       2,
       {a, b, c},
       {0xA0, 0xA1, 0xB0, 0xB1, 0xA2, 0xA3, 0xB2, 0xB3, 0xC0, 0xC1, 0, 0, 0xC2, 0xC3, 0, 0}},
      {"a tail shorter than a unit is not copied", 2, {{1, 2, 3}, {4, 5, 6}}, {1, 2, 4, 5, 0, 0}},
      // A pair whose even file is the longer: the next pair starts after it
      // and overwrites none of its groups.
      {"pair of unequal files, then a third", 1, {{1, 2, 3}, {4}, {9}}, {1, 4, 2, 0, 3, 0, 9, 0}},
      {"pair whose odd file is the longer", 1, {{1}, {4, 5}, {9}}, {1, 4, 0, 5, 9, 0}},
      {"files shorter than a unit give zeros", 8, {{1, 2}, {3, 4}}, {0, 0, 0, 0}},
      {"one file alone", 1, {{7, 8}}, {7, 0, 8, 0}},
      {"unit 8",
       8,
       {seq(0x10, 16), seq(0x40, 16)},
       [] {
         // Builds the unit-8 image: for each of the two groups, eight bytes of the first file from
         // 0x10 + 8g, then eight of the second from 0x40 + 8g.
         Bytes image;
         for (int g = 0; g < 2; ++g) {
           Bytes x = seq(uint8_t(0x10 + 8 * g), 8), y = seq(uint8_t(0x40 + 8 * g), 8);
           image.insert(image.end(), x.begin(), x.end());
           image.insert(image.end(), y.begin(), y.end());
         }
         return image;
       }()},
  };
  // Each case checks that interleaved_size, given only the sizes, agrees with the length of what
  // take() returns. Files are added in list order because pairing follows position.
  for (const InterleaveCase& c : cases) {
    Interleaver interleaver(c.unit);
    std::vector<size_t> sizes;
    for (const Bytes& file : c.files) {
      interleaver.add(file);
      sizes.push_back(file.size());
    }
    EXPECT_EQ(interleaved_size(sizes), c.image.size()) << c.label;
    EXPECT_EQ(interleaver.take(), c.image) << c.label;
  }
}

// ---- Section assembly through the ROM search ----

class Assembly : public ::testing::Test {
 protected:
  Assembly() {
    search_.content_folder = (dir_.path() / "roms").string();
    search_.system_folder = (dir_.path() / "sys" / "vesk").string();
    game_.name = "game";
    game_.title = "game";
  }

  // A ROM file of the game's own set, beside the content.
  void place(const std::string& name, const Bytes& bytes) {
    // The game's own folder beside the content, the first place the search tries for a file with
    // no set.
    test::put_file(fs::path(search_.content_folder) / "game" / name, bytes);
  }

  // Assembles the sections of a JSON array text; stdout and stderr kept.
  bool assemble(const std::string& sections_text) {
    json_error_t error;
    json_t* sections = json_loads(sections_text.c_str(), 0, &error);
    EXPECT_NE(sections, nullptr) << error.text << " in " << sections_text;
    // Stderr is captured for the whole assembly, so error lines can be compared whole.
    test::StderrCapture err;
    ::testing::internal::CaptureStdout();
    bool ok = assemble_sections(sections, search_, game_);
    // Flushes buffered printf output into the capture before it is collected; without it, lines
    // could be missing from out_.
    std::fflush(stdout);
    out_ = ::testing::internal::GetCapturedStdout();
    err_ = err.take();
    json_decref(sections);
    return ok;
  }

  test::TempDir dir_;
  RomSearch search_;
  Game game_;
  std::string out_, err_;
};

// Builds one file entry, leaving out "crc" when none is given; file_json("a.bin", 8) gives
// {"name": "a.bin", "size": 8}.
std::string file_json(const std::string& name, size_t size, const std::string& crc = "") {
  std::string text = "{\"name\": \"" + name + "\", \"size\": " + std::to_string(size);
  if (!crc.empty()) text += ", \"crc\": \"" + crc + "\"";
  return text + "}";
}

TEST_F(Assembly, TypesTable) {
  const Bytes a = test::rom_bytes(8, 1), b = test::rom_bytes(8, 2), big = test::rom_bytes(16, 3);
  place("a.bin", a);
  place("b.bin", b);
  place("big.bin", big);
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  // The expected interleave comes from Interleaver(2) itself, so "amnt" 2 must give the same bytes
  // as a unit of 2.
  Interleaver pair(2);
  pair.add(a);
  pair.add(b);
  const Bytes interleaved = pair.take();

  struct Case {
    const char* label;
    std::string section;
    std::optional<Bytes> image;  // none: the section is not found
  };
  const std::string fa = file_json("a.bin", 8), fb = file_json("b.bin", 8), gone = file_json("gone.bin", 8);
  // A case with no image must make assemble_sections fail. An alternative whose members declare
  // different sizes fails even with a file present. A seven-digit CRC-32 makes its member invalid,
  // so the next one is taken. "amnt" is accepted only as the integer 2, and "type" only in lower
  // case.
  const Case cases[] = {
      {"alternative takes the first present",
       R"({"name":"s","type":"alternative","data":[)" + gone + "," + fb + "," + fa + "]}", b},
      {"alternative with differing declared sizes",
       R"({"name":"s","type":"alternative","data":[)" + fa + "," + file_json("big.bin", 16) + "]}",
       std::nullopt},
      {"alternative of nothing present", R"({"name":"s","type":"alternative","data":[)" + gone + "]}",
       std::nullopt},
      {"alternative: seven-digit CRC-32 skipped",
       R"({"name":"s","type":"alternative","data":[)" + file_json("a.bin", 8, hex8(crc_of(a)).substr(1)) +
           "," + fb + "]}",
       b},
      {"interleave", R"({"name":"s","type":"interleave","amnt":2,"data":[)" + fa + "," + fb + "]}",
       interleaved},
      {"interleave with amnt 3",
       R"({"name":"s","type":"interleave","amnt":3,"data":[)" + fa + "," + fb + "]}", std::nullopt},
      {"interleave with amnt 2.0",
       R"({"name":"s","type":"interleave","amnt":2.0,"data":[)" + fa + "," + fb + "]}", std::nullopt},
      {"interleave without amnt", R"({"name":"s","type":"interleave","data":[)" + fa + "," + fb + "]}",
       std::nullopt},
      {"interleave with a file missing",
       R"({"name":"s","type":"interleave","amnt":1,"data":[)" + fa + "," + gone + "]}", std::nullopt},
      {"type in another case", R"({"name":"s","type":"Interleave","amnt":2,"data":[)" + fa + "," + fb + "]}",
       std::nullopt},
      {"concatenate", R"({"name":"s","type":"concatenate","data":[)" + fa + "," + fb + "]}", ab},
      {"concatenate with a file missing",
       R"({"name":"s","type":"concatenate","data":[)" + fa + "," + gone + "]}", std::nullopt},
      {"empty data", R"({"name":"s","type":"concatenate","data":[]})", std::nullopt},
      {"no name", R"({"type":"concatenate","data":[)" + fa + "]}", std::nullopt},
      {"unknown type", R"({"name":"s","type":"mirror","data":[)" + fa + "]}", std::nullopt},
  };
  for (const Case& c : cases) {
    // The fixture's game is shared by all cases, so each starts with no sections.
    game_.sections.clear();
    bool ok = assemble("[" + c.section + "]");
    EXPECT_EQ(ok, c.image.has_value()) << c.label;
    EXPECT_EQ(out_, "") << c.label;  // a required section prints nothing here
    if (c.image) {
      ASSERT_EQ(game_.sections.size(), 1u) << c.label;
      EXPECT_EQ(game_.sections[0].name, "s") << c.label;
      EXPECT_EQ(game_.sections[0].bytes, *c.image) << c.label;
    }
  }
}

// An optional section that is not found prints a line to stdout and is left out; without a name it
// is called "?". Nothing goes to stderr, and the required section after it is still built.
TEST_F(Assembly, OptionalSectionPrintsItsLineAndIsLeftOut) {
  const Bytes a = test::rom_bytes(8, 4);
  place("a.bin", a);
  ASSERT_TRUE(assemble(R"([{"name":"io","type":"concatenate","optional":true,"data":[)" +
                       file_json("gone", 8) +
                       R"(]}, {"type":"concatenate","optional":true,"data":[]},
                          {"name":"main","type":"concatenate","data":[)" +
                       file_json("a.bin", 8) + "]}]"));
  EXPECT_EQ(out_, "Section io left out: not found\nSection ? left out: not found\n");
  EXPECT_EQ(err_, "");
  EXPECT_TRUE(game_.find_section("io").empty());
  // find_section gives a view of the bytes; it is copied into Bytes to compare with the placed
  // file.
  EXPECT_EQ(Bytes(game_.find_section("main").begin(), game_.find_section("main").end()), a);
  // "optional" must be JSON true.
  EXPECT_FALSE(assemble(R"([{"name":"io","type":"concatenate","optional":"true","data":[)" +
                        file_json("gone", 8) + "]}]"));
  // The string "true" does not make a section optional, so the missing file fails the assembly and
  // no left-out line is printed.
  EXPECT_EQ(out_, "");
}

// With a ROM board set, every file of a section named "eprom" must declare 4 MB (4 << 20). One 2
// MB entry refuses the whole list before any file is searched, so the archive cache stays empty.
TEST_F(Assembly, EpromRuleComesBeforeAnyFileIsLookedFor) {
  game_.rom_board = RomBoardConfig{4};
  const std::string two_mb = file_json("ep.ic1", 2 << 20);
  EXPECT_FALSE(assemble(R"([{"name":"eprom","type":"interleave","amnt":2,"data":[)" +
                        file_json("ep.ic0", 4 << 20) + "," + two_mb + "]}]"));
  EXPECT_EQ(err_, "ERROR: game 'game': an EPROM is not 4 MB\n");
  EXPECT_TRUE(search_.archives.empty());  // nothing was searched
  EXPECT_TRUE(game_.sections.empty());
  // Even an optional "eprom" section is refused this way.
  EXPECT_FALSE(
      assemble(R"([{"name":"eprom","type":"concatenate","optional":true,"data":[)" + two_mb + "]}]"));
  EXPECT_EQ(err_, "ERROR: game 'game': an EPROM is not 4 MB\n");
  EXPECT_EQ(out_, "");

  // Other names, and games without a ROM board, have no such rule.
  const Bytes small = test::rom_bytes(16, 5);
  place("small.bin", small);
  EXPECT_TRUE(
      assemble(R"([{"name":"maskrom","type":"concatenate","data":[)" + file_json("small.bin", 16) + "]}]"));
  // Without a ROM board the EPROM rule is gone, so a 16-byte "eprom" section assembles.
  game_.rom_board.reset();
  game_.sections.clear();
  EXPECT_TRUE(
      assemble(R"([{"name":"eprom","type":"concatenate","data":[)" + file_json("small.bin", 16) + "]}]"));
  EXPECT_EQ(err_, "");
  ASSERT_EQ(game_.sections.size(), 1u);
}

// ---- Loading one file and its CRC check ----

class LoadRom : public Assembly {
 protected:
  // Parses one file entry and loads it for the fixture's game, keeping what load_rom prints to
  // stderr.
  std::optional<Bytes> load(const std::string& element_text) {
    json_error_t error;
    json_t* element = json_loads(element_text.c_str(), 0, &error);
    EXPECT_NE(element, nullptr) << error.text;
    test::StderrCapture err;
    std::optional<Bytes> bytes = load_rom(element, search_, game_);
    err_ = err.take();
    json_decref(element);
    return bytes;
  }
};

// A loose file of the right size but another CRC-32 is still loaded. The mismatch is reported with
// the file's path, its own CRC and the listed one.
TEST_F(LoadRom, PlainFileWithAnotherCrcIsReportedAndStillUsed) {
  Bytes bytes = test::rom_bytes(256, 6);
  place("mpr-1.ic1", bytes);
  Bytes listed = bytes;
  // Changing one bit of the last byte gives the listed CRC-32 that differs from the file's.
  listed.back() ^= 1;  // the listed dump differs in its last byte only
  std::optional<Bytes> loaded = load(file_json("mpr-1.ic1", 256, hex8(crc_of(listed))));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, bytes);
  const std::string path = search_.content_folder + "/game/mpr-1.ic1";
  EXPECT_EQ(err_, "ERROR: '" + path + "': CRC " + hex8(crc_of(bytes)) + ", not MAME's " +
                      hex8(crc_of(listed)) + ": another dump of the chip\n");
  // Lower-case digits in the list read the same; the message prints upper case.
  std::string lower = hex8(crc_of(listed));
  // The listed CRC-32 is lower-cased to show that digits are read without regard to case.
  for (char& c : lower) c = char(std::tolower(c));
  ASSERT_TRUE(load(file_json("mpr-1.ic1", 256, lower)).has_value());
  EXPECT_NE(err_.find(hex8(crc_of(listed))), std::string::npos);

  // The right CRC-32, or none at all: quiet.
  EXPECT_EQ(load(file_json("mpr-1.ic1", 256, hex8(crc_of(bytes)))), bytes);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(load(file_json("mpr-1.ic1", 256)), bytes);
  EXPECT_EQ(err_, "");
}

// In an archive, a member whose CRC-32 differs is passed over rather than loaded and reported.
// With no CRC-32 it is matched by folded name, so MPR1.IC1 finds mpr-1.ic1.
TEST_F(LoadRom, ArchiveMemberWithAnotherCrcIsNotTakenAndNothingIsPrinted) {
  Bytes bytes = test::rom_bytes(256, 7);
  fs::path stage = dir_.path() / "stage";
  test::put_file(stage / "mpr-1.ic1", bytes);
  fs::create_directories(search_.content_folder);
  ASSERT_TRUE(test::run_in(stage, "zip -q '" + search_.content_folder + "/game.zip' mpr-1.ic1"));
  EXPECT_FALSE(load(file_json("mpr-1.ic1", 256, "12345678")).has_value());
  EXPECT_EQ(err_, "");
  EXPECT_EQ(load(file_json("mpr-1.ic1", 256, hex8(crc_of(bytes)))), bytes);
  EXPECT_EQ(load(file_json("MPR1.IC1", 256)), bytes);  // no CRC-32: by name
  EXPECT_EQ(err_, "");
}

// The first seven entries are invalid: a size of zero, negative or fractional, no name, or a "crc"
// that is not eight hex digits. The last two are valid but of the wrong size. Each gives nothing
// and prints nothing.
TEST_F(LoadRom, InvalidEntriesAndWrongSizesGiveNothing) {
  place("a.bin", test::rom_bytes(10, 8));
  const char* entries[] = {
      R"({"name":"a.bin","size":0})",
      R"({"name":"a.bin","size":-10})",
      R"({"name":"a.bin","size":10.0})",
      R"({"size":10})",
      R"({"name":"a.bin","size":10,"crc":"1234567"})",
      R"({"name":"a.bin","size":10,"crc":"123456789"})",
      R"({"name":"a.bin","size":10,"crc":"1234567G"})",
      R"({"name":"a.bin","size":9})",
      R"({"name":"a.bin","size":11})",
  };
  for (const char* entry : entries) {
    EXPECT_FALSE(load(entry).has_value()) << entry;
    EXPECT_EQ(err_, "") << entry;
  }
  // Invalid entries are refused before anything is searched; the wrong sizes
  // were searched (and the archives beside the content tried).
  EXPECT_EQ(search_.archives.size(), 2u);
  // A "crc" that is not a string counts as absent.
  EXPECT_TRUE(load(R"({"name":"a.bin","size":10,"crc":12345678})").has_value());
}

// A zip member found by its listed size that then gives other bytes (its
// sizes lie) is refused with a line that names the archive, the member and
// the cause, not with the game's refusal alone.
TEST_F(LoadRom, AnArchiveMemberThatLiesIsToldByNameAndCause) {
  // A stored (-0) zip keeps the member's bytes unchanged, so only its size fields need changing.
  fs::path stage = dir_.path() / "stage";
  test::put_file(stage / "bootrom.ic1", test::rom_bytes(4000, 9));
  ASSERT_TRUE(test::run_in(stage, "zip -q -0 t.zip bootrom.ic1"));
  // Writes 5000 over the uncompressed size: at offset 22 in the local file header and at offset 24
  // in the central directory entry. The listing then claims 5000 bytes while only 4000 are stored.
  const std::string lie = R"py(python3 -c "
import struct
d=bytearray(open('t.zip','rb').read())
for sig,field in ((b'PK\x03\x04',22),(b'PK\x01\x02',24)): struct.pack_into('<I',d,d.find(sig)+field,5000)
open('t.zip','wb').write(d)")py";
  ASSERT_TRUE(test::run_in(stage, lie));
  fs::create_directories(search_.content_folder);
  fs::copy_file(stage / "t.zip", fs::path(search_.content_folder) / "game.zip");
  // The entry declares 5000 bytes, so the member is chosen by its claimed size and fails only when
  // read.
  EXPECT_FALSE(load(file_json("bootrom.ic1", 5000)).has_value());
  EXPECT_EQ(
      err_,
      "ERROR: '" + search_.content_folder +
          "/game.zip': member 'bootrom.ic1' cannot be read: its data is damaged (ZIP uncompressed data is "
          "wrong size (read 4000, expected 5000))\n");
}

// A file of a negative (or zero) size is a fault of the list that the
// refusal names with its value.
TEST_F(Assembly, AFileOfNoBytesIsToldWithItsSize) {
  // A negative and a zero size both fail, and the refusal names the game, the section, the file
  // and the size as written in the list.
  for (const char* size : {"-5", "0"}) {
    EXPECT_FALSE(
        assemble(std::string(R"([{"name":"prg","type":"concatenate","data":[{"name":"p.ic1","size":)") +
                 size + "}]}]"));
    EXPECT_EQ(err_, std::string("ERROR: game 'game': section 'prg': file 'p.ic1' has the size ") + size +
                        ": not a number of bytes\n");
  }
}

// The "crc" string is read as hex in mixed case, and parent_set comes from the argument, not the
// entry. A "set" that is not a string reads as empty, and an absent "crc" leaves crc empty.
TEST(ReadRomFile, Fields) {
  json_t* element = json_loads(R"({"name":"x.ic1","size":1024,"crc":"0a0B0c0D","set":"bios"})", 0, nullptr);
  std::optional<RomFile> file = read_rom_file(element, "parent");
  json_decref(element);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->name, "x.ic1");
  EXPECT_EQ(file->size, 1024);
  EXPECT_EQ(file->crc, 0x0A0B0C0Du);
  EXPECT_EQ(file->set, "bios");
  EXPECT_EQ(file->parent_set, "parent");
  element = json_loads(R"({"name":"x.ic1","size":1,"set":7})", 0, nullptr);
  file = read_rom_file(element, "");
  json_decref(element);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->set, "");
  EXPECT_FALSE(file->crc.has_value());
}

}  // namespace
}  // namespace vesk
