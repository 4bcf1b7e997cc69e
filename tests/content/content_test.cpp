// Content loading as the core and vesk-runner share it: which set a content
// path names, what a load gives for a known, unknown or incomplete set, and
// where a game's saves go.

#include "content/content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "hikaru/boot_fixture.h"
#include "hikaru/hikaru.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

struct SetNameCase {
  const char* path;
  const char* set;
};

TEST(ContentSetName, IsTheFileNameWithoutItsLastExtensionLowerCased) {
  const SetNameCase cases[] = {
      {"/any/folder/PHARRIER.ZIP", "pharrier"},
      {"airtrix.7z", "airtrix"},
      {"roms/pharrier.tar.zip", "pharrier.tar"},  // only the last extension goes
      {"roms/SgNascarO.bin", "sgnascaro"},        // whatever the extension
      {"roms/bootrom", "bootrom"},                // a set's folder
      {"roms/bootrom/", "bootrom"},
      {"roms/BootRom//", "bootrom"},
      {"noextension", "noextension"},
      {"/roms.d/swracer", "swracer"},  // a dot in a folder name is no extension
  };
  for (const SetNameCase& c : cases) EXPECT_EQ(content_set_name(c.path), c.set) << c.path;
}

TEST(ContentLoad, ReadsTheGameWithItsSectionsFromTheSetsBesideTheContent) {
  test::BootromSets sets(test::SetForm::zip);
  // The content names the set by its file; the sets "hikaru" and "mie" are
  // found beside it.
  const Content content = load_content((sets.roms / "BOOTROM.ZIP").string(), sets.system.string());
  ASSERT_EQ(content.outcome, ContentOutcome::loaded);
  EXPECT_EQ(content.set_name, "bootrom");
  ASSERT_TRUE(content.game.has_value());
  EXPECT_EQ(content.game->name, "bootrom");
  EXPECT_FALSE(content.game->sections.empty());
  EXPECT_NE(content.list, nullptr);
  EXPECT_TRUE(content.missing.empty());
  EXPECT_EQ(machine_family(*content.game), MachineFamily::hikaru);
  // The list was refreshed in the system folder.
  EXPECT_TRUE(std::filesystem::exists(sets.system / "vesk" / "vesk-games.json"));

  testing::internal::CaptureStdout();
  std::unique_ptr<Hikaru> board = build_hikaru(*content.game);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(board, nullptr);
}

TEST(ContentLoad, AnUnknownSetIsToldApartFromMissingFiles) {
  test::TempDir dir;
  const Content unknown = load_content(dir.file("pharrier.tar.zip"), dir.file("system"));
  EXPECT_EQ(unknown.outcome, ContentOutcome::unknown_set);
  EXPECT_EQ(unknown.set_name, "pharrier.tar");
  EXPECT_FALSE(unknown.game.has_value());

  // A known set with none of its files: every missing file with the set that
  // holds it.
  const Content missing = load_content(dir.file("bootrom.zip"), dir.file("system"));
  EXPECT_EQ(missing.outcome, ContentOutcome::files_missing);
  EXPECT_FALSE(missing.game.has_value());
  auto holds = [&](const char* name, const char* set) {
    return std::any_of(missing.missing.begin(), missing.missing.end(),
                       [&](const RomFile& f) { return f.name == name && f.set == set; });
  };
  EXPECT_TRUE(holds("hikaru_0.96.bin", "hikaru"));
  EXPECT_TRUE(holds("315-6146.bin", "mie"));
}

TEST(ContentLoad, AnUnreadableGameListRefusesTheLoad) {
  test::TempDir dir;
  // "<system>/vesk" is a file: the list can be neither written nor read.
  test::write_file(dir.path() / "system" / "vesk", "not a folder");
  test::StderrCapture err;
  const Content content = load_content(dir.file("bootrom.zip"), dir.file("system"));
  const std::string told = err.take();
  EXPECT_EQ(content.outcome, ContentOutcome::no_game_list);
  EXPECT_EQ(content.list, nullptr);
  EXPECT_NE(told.find("ERROR: "), std::string::npos) << told;
}

TEST(ContentSavesFolder, LiesUnderVeskUnlessTheSaveFolderIsNamedSo) {
  EXPECT_EQ(saves_folder_of("/saves", "airtrix"), "/saves/vesk/airtrix");
  EXPECT_EQ(saves_folder_of("/saves/", "airtrix"), "/saves/vesk/airtrix");
  EXPECT_EQ(saves_folder_of("/saves/VESK", "airtrix"), "/saves/VESK/airtrix");
  EXPECT_EQ(saves_folder_of("/saves/Vesk/", "airtrix"), "/saves/Vesk/airtrix");
  EXPECT_EQ(saves_folder_of("/saves/veskish", "airtrix"), "/saves/veskish/vesk/airtrix");
}

}  // namespace
}  // namespace vesk
