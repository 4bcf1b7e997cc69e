#include "games/rom_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "common/crc32.h"
#include "games/archive_fixtures.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

uint32_t crc_of(const Bytes& bytes) { return crc32(0, bytes.data(), bytes.size()); }

// Builds folders and archives of ROM files; archives are made with the real
// tools once everything is placed.
class SetBuilder {
 public:
  explicit SetBuilder(fs::path staging) : staging_(std::move(staging)) {}

  void file(const std::string& folder, const std::string& name, const Bytes& bytes) {
    test::put_file(fs::path(folder) / name, bytes);
  }
  void member(const std::string& archive, const std::string& name, const Bytes& bytes) {
    archives_[archive].emplace_back(name, bytes);
  }
  void make() {
    int n = 0;
    for (const auto& [path, members] : archives_) {
      fs::path stage = staging_ / std::to_string(n++);
      std::string names;
      for (const auto& [name, bytes] : members) {
        test::put_file(stage / name, bytes);
        names += " '" + name + "'";
      }
      fs::create_directories(fs::path(path).parent_path());
      bool zip = path.ends_with(".zip");
      std::string command = zip ? "zip -q -X '" + path + "'" + names : "7z a -bd '" + path + "'" + names;
      ASSERT_TRUE(test::run_in(stage, command)) << command;
    }
    archives_.clear();
  }

 private:
  fs::path staging_;
  std::map<std::string, std::vector<std::pair<std::string, Bytes>>> archives_;
};

// The places of a file whose entry names the set "shared", of a game "game"
// whose parent is "parentset", in the order the search must try them.
enum class Kind { folder, zip, seven_zip, loose };
struct Place {
  Kind kind;
  bool in_system;   // the system folder, else the content folder
  const char* set;  // folder or archive name without extension
};
const Place kOrder[] = {
    {Kind::folder, false, "game"},        {Kind::zip, false, "game"},
    {Kind::seven_zip, false, "game"},     {Kind::zip, true, "shared"},
    {Kind::seven_zip, true, "shared"},    {Kind::folder, true, "shared"},
    {Kind::zip, false, "shared"},         {Kind::seven_zip, false, "shared"},
    {Kind::folder, false, "shared"},      {Kind::zip, true, "parentset"},
    {Kind::seven_zip, true, "parentset"}, {Kind::folder, true, "parentset"},
    {Kind::zip, false, "parentset"},      {Kind::seven_zip, false, "parentset"},
    {Kind::folder, false, "parentset"},   {Kind::loose, false, "game"},
    {Kind::loose, true, "shared"},        {Kind::loose, false, "shared"},
    {Kind::loose, true, "parentset"},     {Kind::loose, false, "parentset"},
};

class RomSearchTest : public ::testing::Test {
 protected:
  RomSearchTest() {
    search_.content_folder = (dir_.path() / "roms").string();
    search_.system_folder = (dir_.path() / "sys" / "vesk").string();
    fs::create_directories(search_.content_folder);
    fs::create_directories(search_.system_folder);
  }

  std::string base(const Place& place) const {
    return (place.in_system ? search_.system_folder : search_.content_folder) + "/" + place.set;
  }

  test::TempDir dir_;
  RomSearch search_;
  SetBuilder builder_{dir_.path() / "staging"};
};

TEST_F(RomSearchTest, SearchOrderWithDecoysAtEveryEarlierPlace) {
  const Bytes real = test::rom_bytes(4096, 42);
  const Bytes other = test::rom_bytes(4096, 43);  // same size, another CRC-32
  const Bytes longer = test::rom_bytes(4097, 44);
  const RomFile file{"MPR-1.IC1", 4096, crc_of(real), "shared", "parentset"};

  // The four archives every place copies: the file, or a decoy, in a zip and
  // in a 7z. The zip finds its member by CRC-32 whatever its name (the decoy
  // has the name and another CRC-32); the 7z lists no CRC-32, so its member
  // is found by base name (the decoy has the name and another size).
  const fs::path library = dir_.path() / "library";
  builder_.member((library / "real.zip").string(), "readme.txt", other);
  builder_.member((library / "real.zip").string(), "renamed.bin", real);
  builder_.member((library / "decoy.zip").string(), "readme.txt", other);
  builder_.member((library / "decoy.zip").string(), "MPR-1.IC1", other);
  builder_.member((library / "real.7z").string(), "a.txt", other);
  builder_.member((library / "real.7z").string(), "sub/mpr1.ic1", real);
  builder_.member((library / "decoy.7z").string(), "a.txt", other);
  builder_.member((library / "decoy.7z").string(), "MPR-1.IC1", longer);
  builder_.make();

  for (size_t k = 0; k < std::size(kOrder); ++k) {
    test::TempDir dir;
    RomSearch search;
    search.content_folder = (dir.path() / "roms").string();
    search.system_folder = (dir.path() / "sys" / "vesk").string();
    fs::create_directories(search.content_folder);
    fs::create_directories(search.system_folder);
    auto base_of = [&](const Place& p) {
      return (p.in_system ? search.system_folder : search.content_folder) + "/" + p.set;
    };
    // Every place before k holds only a decoy; k and every later place hold
    // the file in the form that place finds it by.
    RomSource expected;
    for (size_t i = 0; i < std::size(kOrder); ++i) {
      const Place& p = kOrder[i];
      const std::string b = base_of(p);
      const bool real_here = i >= k;
      switch (p.kind) {
        case Kind::folder:  // a name that folds alike, or a decoy of that name one byte longer
          test::put_file(fs::path(b) / (real_here ? "mpr1.Ic1" : "mpr1.ic1"), real_here ? real : longer);
          if (i == k) expected = RomSource{b + "/mpr1.Ic1", nullptr, 0};
          break;
        case Kind::zip:
          fs::copy_file(library / (real_here ? "real.zip" : "decoy.zip"), b + ".zip");
          if (i == k) expected = RomSource{b + ".zip", nullptr, 1};
          break;
        case Kind::seven_zip:
          fs::copy_file(library / (real_here ? "real.7z" : "decoy.7z"), b + ".7z");
          if (i == k) expected = RomSource{b + ".7z", nullptr, 1};
          break;
        case Kind::loose:  // another name: only the checksum can find it
          test::put_file(fs::path(b) / "other.bin", real_here ? real : other);
          if (i == k) expected = RomSource{b + "/other.bin", nullptr, 0};
          break;
      }
    }
    std::optional<RomSource> found = find_rom(search, "game", file);
    ASSERT_TRUE(found.has_value()) << "place " << k;
    EXPECT_EQ(found->path, expected.path) << "place " << k;
    if (kOrder[k].kind == Kind::zip || kOrder[k].kind == Kind::seven_zip) {
      ASSERT_NE(found->archive, nullptr) << "place " << k;
      EXPECT_EQ(found->archive->members()[found->member].size, 4096u);
      EXPECT_EQ(found->archive->read(found->member), real) << "place " << k;
    } else {
      EXPECT_EQ(found->archive, nullptr) << "place " << k;
    }
  }
}

TEST_F(RomSearchTest, FileWithoutSetsIsLookedForOnlyBesideTheContent) {
  const Bytes real = test::rom_bytes(100, 1);
  // In the system folder under the game's name: never looked at.
  builder_.file(search_.system_folder + "/game", "a.bin", real);
  builder_.member(search_.system_folder + "/game.zip", "a.bin", real);
  builder_.make();
  RomFile file{"a.bin", 100, crc_of(real), "", ""};
  EXPECT_FALSE(find_rom(search_, "game", file).has_value());
  EXPECT_EQ(search_.archives.count(search_.system_folder + "/game.zip"), 0u);

  // Without a content folder nothing but named sets can be found.
  search_.content_folder.clear();
  builder_.file(search_.system_folder + "/bios", "a.bin", real);
  EXPECT_FALSE(find_rom(search_, "game", file).has_value());
  file.set = "bios";
  std::optional<RomSource> found = find_rom(search_, "game", file);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, search_.system_folder + "/bios/a.bin");
}

TEST_F(RomSearchTest, ParentEqualToOwnSetIsNotSearchedTwiceAndArchivesOpenOnce) {
  const Bytes real = test::rom_bytes(64, 2);
  builder_.member(search_.content_folder + "/airtrix.zip", "x.bin", test::rom_bytes(10, 3));
  builder_.make();
  RomFile file{"mask.ic1", 64, crc_of(real), "airtrix", "airtrix"};
  EXPECT_FALSE(find_rom(search_, "airtrixo", file).has_value());
  // Every path tried as an archive has one entry: the own set beside the
  // content, then airtrix in both places, and nothing else.
  std::vector<std::string> tried;
  for (const auto& [path, archive] : search_.archives) tried.push_back(path);
  const std::string c = search_.content_folder, v = search_.system_folder;
  std::vector<std::string> expected = {c + "/airtrix.7z",   c + "/airtrix.zip", c + "/airtrixo.7z",
                                       c + "/airtrixo.zip", v + "/airtrix.7z",  v + "/airtrix.zip"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tried, expected);
  Archive* opened = search_.archives.at(c + "/airtrix.zip").get();
  ASSERT_NE(opened, nullptr);

  // A later look-up uses the same archive object: it is not opened again,
  // even after the file is gone.
  fs::remove(c + "/airtrix.zip");
  RomFile member{"x.bin", 10, std::nullopt, "airtrix", ""};
  std::optional<RomSource> found = find_rom(search_, "airtrixo", member);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->archive, opened);
  EXPECT_EQ(found->member, 0u);
}

TEST_F(RomSearchTest, OwnSetNamedLikeTheGameIsSearchedAgainAfterTheSystemFolder) {
  const Bytes real = test::rom_bytes(64, 4);
  builder_.member(search_.system_folder + "/game.7z", "a.bin", real);
  builder_.member(search_.content_folder + "/game.zip", "a.bin", real);
  builder_.make();
  // Beside the content comes first (step 1-2), before the system folder.
  std::optional<RomSource> found = find_rom(search_, "game", RomFile{"a.bin", 64, std::nullopt, "game", ""});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, search_.content_folder + "/game.zip");
}

TEST_F(RomSearchTest, PathThatIsNoArchiveIsRememberedAndTheFolderStillServes) {
  const Bytes real = test::rom_bytes(32, 5);
  test::write_file(search_.content_folder + "/pharrier.zip", "not an archive, just text");
  builder_.file(search_.content_folder + "/pharrier", "p.bin", real);
  RomFile file{"p.bin", 32, crc_of(real), "", ""};
  std::optional<RomSource> found = find_rom(search_, "pharrier", file);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, search_.content_folder + "/pharrier/p.bin");
  // The folder comes before the archives, so look for something only an
  // archive could hold: the bad path is then tried once and remembered.
  RomFile absent{"q.bin", 32, std::nullopt, "", ""};
  EXPECT_FALSE(find_rom(search_, "pharrier", absent).has_value());
  ASSERT_EQ(search_.archives.count(search_.content_folder + "/pharrier.zip"), 1u);
  EXPECT_EQ(search_.archives.at(search_.content_folder + "/pharrier.zip"), nullptr);
}

TEST_F(RomSearchTest, FolderMatchesNeedARegularFileOfTheExactSize) {
  const std::string folder = search_.content_folder + "/game";
  const Bytes real = test::rom_bytes(50, 6);
  RomFile file{"A.bin", 50, std::nullopt, "", ""};
  // A folder of the file's name, and files one byte off, are passed over.
  fs::create_directories(folder + "/A.bin");
  builder_.file(folder, "a.BIN", test::rom_bytes(49, 7));
  builder_.file(folder, "-a.bin", test::rom_bytes(51, 8));
  EXPECT_FALSE(find_in_folder(search_, folder, file, false).has_value());
  builder_.file(folder, "a-.bin", real);  // folds to a.bin
  std::optional<RomSource> found = find_in_folder(search_, folder, file, false);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, folder + "/a-.bin");
  // A link to a regular file counts.
  fs::remove(folder + "/a-.bin");
  builder_.file(dir_.path().string(), "target.bin", real);
  fs::create_symlink(dir_.path() / "target.bin", folder + "/A-.BIN");
  found = find_in_folder(search_, folder, file, false);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, folder + "/A-.BIN");
  // The exact path comes before any listing.
  builder_.file(folder + "/A.bin-dir", "x", {});
  fs::remove_all(folder + "/A.bin");
  builder_.file(folder, "A.bin", real);
  found = find_in_folder(search_, folder, file, false);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, folder + "/A.bin");
}

TEST_F(RomSearchTest, LoosePassNeedsACrcAndReadsEachCandidateOnce) {
  const std::string folder = search_.content_folder + "/game";
  const Bytes real = test::rom_bytes(80, 9);
  builder_.file(folder, "renamed.bin", real);
  builder_.file(folder, "decoy.bin", test::rom_bytes(80, 10));
  RomFile without_crc{"rom.ic1", 80, std::nullopt, "", ""};
  EXPECT_FALSE(find_rom(search_, "game", without_crc).has_value());
  EXPECT_TRUE(search_.file_crcs.empty());

  RomFile with_crc{"rom.ic1", 80, crc_of(real), "", ""};
  std::optional<RomSource> found = find_rom(search_, "game", with_crc);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, folder + "/renamed.bin");
  ASSERT_EQ(search_.file_crcs.count(folder + "/renamed.bin"), 1u);
  EXPECT_EQ(search_.file_crcs.at(folder + "/renamed.bin"), crc_of(real));

  // The checksum is remembered: changing the file does not change the answer.
  test::put_file(folder + "/renamed.bin", test::rom_bytes(80, 11));
  found = find_rom(search_, "game", with_crc);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, folder + "/renamed.bin");
}

TEST_F(RomSearchTest, ArchiveMemberMatching) {
  const Bytes a = test::rom_bytes(300, 12), b = test::rom_bytes(300, 13);
  const std::string zip = search_.content_folder + "/set.zip";
  builder_.member(zip, "one/EPR-23565A.IC29", a);
  builder_.member(zip, "two/epr23565a.ic29", b);
  builder_.make();
  struct Case {
    const char* label;
    RomFile file;
    std::optional<uint64_t> member;
  };
  const Case cases[] = {
      {"name without CRC-32: first that folds alike", {"epr23565a.ic29", 300, std::nullopt, "", ""}, 0},
      {"CRC-32 of the second: names ignored", {"whatever.bin", 300, crc_of(b), "", ""}, 1},
      {"name matches but CRC-32 differs", {"epr23565a.ic29", 300, 0x12345678u, "", ""}, std::nullopt},
      {"size differs", {"epr23565a.ic29", 299, std::nullopt, "", ""}, std::nullopt},
      {"name with a folder is compared whole",
       {"one/epr23565a.ic29", 300, std::nullopt, "", ""},
       std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<RomSource> found = open_archive(search_, zip, c.file);
    ASSERT_EQ(found.has_value(), c.member.has_value()) << c.label;
    if (found) {
      EXPECT_EQ(found->member, *c.member) << c.label;
    }
  }
}

TEST_F(RomSearchTest, BackslashMemberNamesMatchByBaseName) {
  const Bytes a = test::rom_bytes(40, 14);
  fs::path stage = dir_.path() / "bs";
  test::put_file(stage / "sub\\file.bin", a);
  ASSERT_TRUE(test::run_in(stage, "zip -q ../bs.zip 'sub\\file.bin' && 7z a -bd ../bs.7z 'sub\\file.bin'"));
  for (const char* archive : {"bs.zip", "bs.7z"}) {
    std::string path = (dir_.path() / archive).string();
    std::optional<RomSource> found =
        open_archive(search_, path, RomFile{"FILE.bin", 40, std::nullopt, "", ""});
    ASSERT_TRUE(found.has_value()) << archive;
    EXPECT_EQ(found->archive->members()[found->member].name, "sub\\file.bin") << archive;
    EXPECT_EQ(found->archive->read(found->member), a) << archive;
  }
}

TEST(FoldName, DropsDashesAndLowersAsciiOnly) {
  EXPECT_EQ(fold_name("MPR-23549.IC37"), "mpr23549.ic37");
  EXPECT_EQ(fold_name("mpr23549.ic37"), fold_name("MPR-23549.IC37"));
  EXPECT_NE(fold_name("mpr_23549.ic37"), fold_name("mpr23549.ic37"));
  EXPECT_EQ(fold_name("\xC3\x89-A"),
            "\xC3\x89"
            "a");  // bytes above 0x7F stay
  EXPECT_EQ(fold_name("--"), "");
}

TEST(MakeRomSearch, FoldersFromTheContentPathAndSystemDirectory) {
  RomSearch a = make_rom_search("/roms/airtrixo.zip", "/sys");
  EXPECT_EQ(a.content_folder, "/roms");
  EXPECT_EQ(a.system_folder, "/sys/vesk");
  RomSearch b = make_rom_search("airtrixo.zip", nullptr);
  EXPECT_EQ(b.content_folder, "");
  EXPECT_EQ(b.system_folder, "./vesk");
  RomSearch c = make_rom_search("/airtrixo.zip", "");
  EXPECT_EQ(c.content_folder, "/");
  EXPECT_EQ(c.system_folder, "./vesk");
}

}  // namespace
}  // namespace vesk
