/*
 * Turns a content path into a set name and a loaded game, and picks the board family and saves
 * folder for that game. load_content strips final slashes, names the set and reads the game list
 * from the system folder. It then stops at the first failure: a missing list, a set name the list
 * lacks, or a game that cannot be read. For an unreadable game, one RomSearch supplies both the
 * missing files and the unreadable archives.
 */
#include "content/content.h"

#include <cctype>
#include <filesystem>

#include "games/rom_missing.h"
#include "hikaru/hikaru.h"

namespace vesk {

namespace {

std::string lower(std::string text) {
  // Each byte goes through unsigned char so that bytes above 127 never reach tolower as negative
  // values.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string_view without_final_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string content_set_name(std::string_view content_path) {
  const std::string_view path = without_final_slashes(content_path);
  const size_t slash = path.rfind('/');
  // Example: "roms/PHARRIER.zip/" is trimmed to "roms/PHARRIER.zip", named "PHARRIER.zip", cut at
  // its last dot and lower-cased to "pharrier". A name whose only dot is its first byte, such as
  // ".zip", becomes empty.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return lower(std::string(name));
}

Content load_content(std::string_view content_path, const std::string& system_folder) {
  Content content;
  const std::string_view path = without_final_slashes(content_path);
  content.set_name = content_set_name(path);
  content.list = load_game_list(system_folder);
  // Returning here leaves outcome at its default, no_game_list.
  if (!content.list) return content;
  if (!find_game(content.list.get(), content.set_name)) {
    content.outcome = ContentOutcome::unknown_set;
    return content;
  }
  // The same search serves read_game and missing_roms, and its unreadable list is copied only
  // after both have used it.
  RomSearch search = make_rom_search(path, system_folder.c_str());
  content.game = read_game(content.list.get(), search, content.set_name);
  if (content.game) {
    content.outcome = ContentOutcome::loaded;
    return content;
  }
  content.outcome = ContentOutcome::files_missing;
  content.missing = missing_roms(content.list.get(), search, content.set_name);
  content.unreadable.assign(search.unreadable.begin(), search.unreadable.end());
  return content;
}

MachineFamily machine_family(const Game& game) {
  if (game.mach == "hikaru") return MachineFamily::hikaru;
  if (game.mach == "atvtrack" || game.mach == "smashdrv") return MachineFamily::gaelco;
  return MachineFamily::unknown;
}

std::unique_ptr<Hikaru> build_hikaru(const Game& game) {
  NetLinkSettings link;
  link.mode = 0;
  link.port = 13404;
  link.cabinet = 1;
  return make_hikaru(game, link);
}

std::string saves_folder_of(const std::string& save_folder, const std::string& set_name) {
  const std::filesystem::path save(save_folder);
  // A path ending in a slash has no filename, so "/saves/VESK/" gives the base "/saves/VESK". Its
  // name lower-cases to "vesk", so the result is "/saves/VESK/pharrier".
  std::filesystem::path base = save.has_filename() ? save : save.parent_path();
  if (lower(base.filename().string()) == "vesk") return (base / set_name).string();
  return (base / "vesk" / set_name).string();
}

}  // namespace vesk
