/*
 * Tests missing_roms, which finds one set's entry in a version 2 list and returns a RomFile record
 * for each required file the ROM search cannot find, plus archive_for and archives_to_provide,
 * which name the zip archives to supply for such records. The fixture points a RomSearch at a
 * "roms" content folder and a "sys/vesk" system folder inside a temporary directory. Each test
 * parses its list with list(), places files with put_file, then compares results. Results are
 * compared as "name/set" strings.
 */
#include "games/rom_missing.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "games/archive_fixtures.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Zero-padded upper-case hex; the ninth char holds the terminator, so 0x1A gives "0000001A".
std::string hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Owns the parsed list in list_ and frees it on destruction; each test calls list() once before
// asking for missing files.
class MissingRoms : public ::testing::Test {
 protected:
  MissingRoms() {
    search_.content_folder = (dir_.path() / "roms").string();
    search_.system_folder = (dir_.path() / "sys" / "vesk").string();
  }
  ~MissingRoms() override { json_decref(list_); }

  // Wraps the given records in the document shape missing_roms reads: a "version" of 2 and a
  // "roms" array.
  void list(const std::string& roms) {
    json_error_t error;
    list_ = json_loads(("{\"version\": 2, \"roms\": [" + roms + "]}").c_str(), 0, &error);
    ASSERT_NE(list_, nullptr) << error.text;
  }

  // "name/set" of each record, for comparing whole results.
  std::vector<std::string> missing(const std::string& set) {
    std::vector<std::string> out;
    // A record with no set ends in a bare slash, e.g. "m2.ic/".
    for (const RomFile& file : missing_roms(list_, search_, set)) out.push_back(file.name + "/" + file.set);
    return out;
  }

  test::TempDir dir_;
  RomSearch search_;
  json_t* list_ = nullptr;
};

using Names = std::vector<std::string>;

// With none of the three present, an alternative section reports only its first file, not all
// three.
TEST_F(MissingRoms, AlternativeSectionStandsForItselfWithItsFirstFile) {
  list(R"({"name":"g","mach":"hikaru","sections":[{"name":"bios","type":"alternative","data":[
          {"name":"bios0.ic1","size":16,"set":"hikaru"},{"name":"bios1.ic1","size":16,"set":"hikaru"},
          {"name":"bios2.ic1","size":16,"set":"hikaru"}]}]})");
  EXPECT_EQ(missing("g"), (Names{"bios0.ic1/hikaru"}));
  // Any one of the three present: nothing is missing.
  test::put_file(fs::path(search_.system_folder) / "hikaru" / "bios2.ic1", test::rom_bytes(16, 1));
  EXPECT_EQ(missing("g"), Names{});
}

// Builds eight interleaved entries m0.ic to m7.ic and places every one except m2.ic and m5.ic.
TEST_F(MissingRoms, RequiredSectionsReportEachMissingFileInOrder) {
  std::string files;
  for (int i = 0; i < 8; ++i) {
    if (i) files += ",";
    files += R"({"name":"m)" + std::to_string(i) + R"(.ic","size":8})";
    if (i != 2 && i != 5)
      test::put_file(fs::path(search_.content_folder) / "g" / ("m" + std::to_string(i) + ".ic"),
                     test::rom_bytes(8, uint32_t(i)));
  }
  // The sections cover each case at once: a gappy interleave, an optional section, one file listed
  // by two sections, and an alternative with no files.
  list(R"({"name":"g","mach":"hikaru","sections":[
          {"name":"mask","type":"interleave","amnt":2,"data":[)" +
       files + R"(]},
          {"name":"io","type":"concatenate","optional":true,"data":[{"name":"io.ic1","size":4,"set":"io"}]},
          {"name":"x","type":"concatenate","data":[{"name":"twice.bin","size":4}]},
          {"name":"y","type":"concatenate","data":[{"name":"twice.bin","size":4}]},
          {"name":"z","type":"alternative","data":[]}]})");
  // Two of the interleaved files, then the file listed in two sections twice;
  // the optional section and the empty alternative add nothing.
  EXPECT_EQ(missing("g"), (Names{"m2.ic/", "m5.ic/", "twice.bin/", "twice.bin/"}));
}

// Four invalid entries: a zero size, a seven-digit CRC-32, a bare string, and an alternative
// member without a name. Each becomes a "?" record with every other field empty.
TEST_F(MissingRoms, InvalidEntriesAreQuestionMarks) {
  list(R"({"name":"g","mach":"hikaru","sections":[{"name":"s","type":"concatenate","data":[
          {"name":"zero.bin","size":0,"set":"bios"},{"name":"bad.bin","size":4,"crc":"1234567"},"text"]},
          {"name":"t","type":"alternative","data":[{"size":4},{"name":"b.bin","size":4}]}]})");
  std::vector<RomFile> result = missing_roms(list_, search_, "g");
  ASSERT_EQ(result.size(), 4u);
  for (const RomFile& file : result) {
    EXPECT_EQ(file.name, "?");
    EXPECT_EQ(file.size, 0);
    EXPECT_FALSE(file.crc.has_value());
    EXPECT_EQ(file.set, "");
    EXPECT_EQ(file.parent_set, "");
  }
}

// rom.ic1 is found under another name by its CRC-32, and p.bin inside the parent's 7z in the
// system folder. Only gone.bin, of set "bios", is missing.
TEST_F(MissingRoms, FilesFoundAnywhereTheSearchLooksAreNotReported) {
  const Bytes loose = test::rom_bytes(32, 9);
  const Bytes in_parent = test::rom_bytes(32, 10);
  test::put_file(fs::path(search_.content_folder) / "g" / "renamed.bin", loose);
  fs::path stage = dir_.path() / "stage";
  test::put_file(stage / "p.bin", in_parent);
  fs::create_directories(search_.system_folder);
  // The archive is named after the parent set "par", so it is found only through the entry's
  // "parent".
  ASSERT_TRUE(test::run_in(stage, "7z a -bd '" + search_.system_folder + "/par.7z' p.bin"));
  list(
      R"({"name":"par","mach":"hikaru","sections":[{"name":"s","type":"concatenate","data":[{"name":"p.bin","size":32}]}]},
          {"name":"g","mach":"hikaru","parent":"par","sections":[{"name":"s","type":"concatenate","data":[
           {"name":"rom.ic1","size":32,"crc":")" +
      hex8(crc32(0, loose.data(), loose.size())) + R"("},
           {"name":"p.bin","size":32},
           {"name":"gone.bin","size":32,"set":"bios"}]}]})");
  EXPECT_EQ(missing("g"), (Names{"gone.bin/bios"}));
  // The parent's set was opened once and kept for the rest of the load.
  EXPECT_NE(search_.archives.at(search_.system_folder + "/par.7z"), nullptr);
}

// An unknown set, an entry with no "sections", and a "sections" that is an object rather than an
// array all give an empty result.
TEST_F(MissingRoms, NothingForUnknownSetsOrEntriesWithoutSections) {
  list(R"({"name":"g","mach":"hikaru"}, {"name":"h","mach":"hikaru","sections":{}},
          {"name":"k","mach":"hikaru","sections":[{"name":"s","type":"concatenate","optional":"yes",
           "data":[{"name":"a","size":1}]}]})");
  EXPECT_EQ(missing("nope"), Names{});
  EXPECT_EQ(missing("g"), Names{});
  EXPECT_EQ(missing("h"), Names{});
  // "optional" other than JSON true counts as required.
  EXPECT_EQ(missing("k"), (Names{"a/"}));
}

// A record's own set names its archive. A record with no set, including an invalid "?" one, falls
// back to the game's archive. archives_to_provide lists each archive once, in first-seen order,
// and always names the game's archive even for an empty list.
TEST(ArchivesToProvide, OwnSetOrTheGameSetOnceEach) {
  std::vector<RomFile> missing = {{"a.ic1", 4, std::nullopt, "hikaru", ""},
                                  {"?", 0, std::nullopt, "", ""},
                                  {"b.ic2", 4, std::nullopt, "hikaru", "parent"},
                                  {"c.ic3", 4, std::nullopt, "", "parent"}};
  EXPECT_EQ(archive_for(missing[0], "airtrixo"), "hikaru.zip");
  EXPECT_EQ(archive_for(missing[1], "airtrixo"), "airtrixo.zip");  // the parent set is never named
  EXPECT_EQ(archive_for(missing[3], "airtrixo"), "airtrixo.zip");
  // Records 1 and 3 both map to airtrixo.zip, listed once; record 2 repeats hikaru.zip.
  EXPECT_EQ(archives_to_provide(missing, "airtrixo"), (Names{"hikaru.zip", "airtrixo.zip"}));
  EXPECT_EQ(archives_to_provide({}, "airtrixo"), (Names{"airtrixo.zip"}));
}

}  // namespace
}  // namespace vesk
