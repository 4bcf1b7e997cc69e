// The whole read of every built-in game: the list refreshed into a system
// folder, the ROM files made beside the content with the names and sizes the
// list gives (sparse, all zero), then read_game with a ROM search.

#include <gtest/gtest.h>
#include <jansson.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "games/builtin_games.h"
#include "games/game.h"
#include "games/rom_search.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

struct ExpectedSection {
  std::string name;
  size_t size;
};

// Makes every file of the entry's sections under `content/<set>/` (a file's
// own "set", else the game's) and gives the sections that the read should
// produce, with their sizes.
std::vector<ExpectedSection> make_files(json_t* entry, const fs::path& content) {
  std::vector<ExpectedSection> expected;
  const std::string game_set = json_string_value(json_object_get(entry, "name"));
  json_t* sections = json_object_get(entry, "sections");
  for (size_t s = 0; s < json_array_size(sections); ++s) {
    json_t* section = json_array_get(sections, s);
    std::string type = json_string_value(json_object_get(section, "type"));
    json_t* data = json_object_get(section, "data");
    size_t size = 0;
    for (size_t f = 0; f < json_array_size(data); ++f) {
      json_t* file = json_array_get(data, f);
      const char* set = json_string_value(json_object_get(file, "set"));
      fs::path path = content / (set ? set : game_set) / json_string_value(json_object_get(file, "name"));
      auto file_size = static_cast<size_t>(json_integer_value(json_object_get(file, "size")));
      if (!fs::exists(path)) {
        fs::create_directories(path.parent_path());
        test::write_file(path, "");
        fs::resize_file(path, file_size);  // sparse: costs no disk
      }
      size = type == "alternative" ? file_size : size + file_size;
    }
    expected.push_back({json_string_value(json_object_get(section, "name")), size});
  }
  return expected;
}

// One test per entry, so that CTest spreads the reads (about 2.2 GB of images
// in all) over its jobs.
class ReadBuiltInGame : public ::testing::TestWithParam<const char*> {};

TEST_P(ReadBuiltInGame, ReadsWithItsSectionsFromFilesOfTheListedNamesAndSizes) {
  const std::string name = GetParam();
  test::TempDir dir;
  fs::path system = dir.path() / "system";
  fs::path content = dir.path() / "content";
  JsonRef list = load_game_list(system.string());
  ASSERT_NE(list, nullptr);
  json_t* entry = find_game(list.get(), name);
  ASSERT_NE(entry, nullptr);
  std::vector<ExpectedSection> expected = make_files(entry, content);
  RomSearch search = make_rom_search((content / (name + ".zip")).string(), system.string().c_str());
  test::StderrCapture capture;
  std::optional<Game> game = read_game(list.get(), search, name);
  EXPECT_EQ(capture.take(), "");
  ASSERT_TRUE(game.has_value());
  EXPECT_EQ(game->name, name);
  ASSERT_EQ(game->sections.size(), expected.size());
  for (size_t s = 0; s < expected.size(); ++s) {
    EXPECT_EQ(game->sections[s].name, expected[s].name);
    EXPECT_EQ(game->sections[s].bytes.size(), expected[s].size) << expected[s].name;
  }
  if (name == "bootrom") {
    // The board's own ROMs only: the MIE's and the BOOTROM, and no ROM board.
    EXPECT_EQ(game->sections.size(), 2u);
    EXPECT_EQ(game->find_section("mie").size(), 2048u);
    EXPECT_FALSE(game->find_section("bootrom").empty());
    EXPECT_FALSE(game->rom_board.has_value());
    EXPECT_TRUE(game->find_section("eprom").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, ReadBuiltInGame,
                         ::testing::Values("bootrom", "airtrix", "airtrixo", "braveff", "pharrier", "swracer",
                                           "sgnascar", "sgnascaro", "von4", "atvtrack", "atvtracka", "gfootbal",
                                           "smashdrv", "smashdrvb", "smashdrvs"),
                         [](const auto& info) { return std::string(info.param); });

TEST(ReadGame, AGameWithAMissingRequiredFileGivesNothing) {
  test::TempDir dir;
  fs::path system = dir.path() / "system";
  fs::path content = dir.path() / "content";
  JsonRef list = load_game_list(system.string());
  ASSERT_NE(list, nullptr);
  json_t* entry = find_game(list.get(), "bootrom");
  ASSERT_NE(entry, nullptr);
  make_files(entry, content);
  fs::remove(content / "mie" / "315-6146.bin");
  RomSearch search = make_rom_search((content / "bootrom.zip").string(), system.string().c_str());
  EXPECT_FALSE(read_game(list.get(), search, "bootrom").has_value());
}

TEST(ReadGame, AFaultyDescriptionLooksForNoFile) {
  // The description is checked before any ROM is looked for: no search folder
  // exists, and the one message is the description's.
  JsonRef list = read_game_list(
      R"({"version": 2, "roms": [{"name": "g", "mach": "hikaru", "title": "", "sections": [{"name": "s"}]}]})",
      "list.json");
  ASSERT_NE(list, nullptr);
  RomSearch search = make_rom_search("/nonexistent/g.zip", "/nonexistent");
  test::StderrCapture capture;
  EXPECT_FALSE(read_game(list.get(), search, "g").has_value());
  EXPECT_EQ(capture.take(), "ERROR: game 'g': \"title\" is not 1 to 48 printable ASCII characters\n");
  EXPECT_TRUE(search.archives.empty());
}

}  // namespace
}  // namespace vesk
