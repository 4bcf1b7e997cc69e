/*
 * Turns a content path into a lower-cased set name, loads the game list from the system folder,
 * checks that the set is in it, then reads the game through a ROM search built from the content
 * path and the system folder. When the game cannot be read, each missing ROM is printed on its own
 * "ERROR: " line before a final one. saves_folder_of works on its own and places a set's saves
 * under a "vesk" folder.
 */
#include "tools/vesk-runner/content.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "games/rom_missing.h"
#include "games/rom_search.h"

namespace vesk {

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

}  // namespace

std::string content_set_name(const std::string& content_path) {
  std::filesystem::path path(content_path);
  // A path with a final '/' has an empty file name, so "roms/abc/" falls back to "roms/abc" and
  // the set is "abc".
  if (!path.has_filename()) path = path.parent_path();  // a folder given with a final '/'
  std::string name = path.filename().string();
  const std::string low = lower(name);
  // The test runs on the lowered name, so "ABC.ZIP" gives "abc"; the strict size test leaves a
  // name that is only ".zip" whole.
  for (const char* extension : {".zip", ".7z"}) {
    const std::string e = extension;
    if (low.size() > e.size() && low.compare(low.size() - e.size(), e.size(), e) == 0)
      return low.substr(0, low.size() - e.size());
  }
  return low;
}

std::optional<Game> load_content(const std::string& content_path, const std::string& system_folder) {
  const std::string set = content_set_name(content_path);
  JsonRef list = load_game_list(system_folder);
  if (!list) return std::nullopt;
  if (!find_game(list.get(), set)) {
    std::fprintf(stderr, "ERROR: '%s' is not a known game\n", set.c_str());
    return std::nullopt;
  }
  // Final slashes are trimmed for the ROM search, but a lone "/" is kept.
  std::string content = content_path;
  while (content.size() > 1 && content.back() == '/') content.pop_back();
  RomSearch search = make_rom_search(content, system_folder.c_str());
  std::optional<Game> game = read_game(list.get(), search, set);
  if (game) return game;
  // An empty set on a missing file means it belongs to the set being loaded.
  for (const RomFile& file : missing_roms(list.get(), search, set)) {
    std::fprintf(stderr, "ERROR: '%s' needs %s (%lld bytes) of the set %s\n", set.c_str(), file.name.c_str(),
                 (long long)file.size, file.set.empty() ? set.c_str() : file.set.c_str());
  }
  std::fprintf(stderr, "ERROR: '%s' cannot be loaded\n", set.c_str());
  return std::nullopt;
}

std::string saves_folder_of(const std::string& save_folder, const std::string& set_name) {
  const std::filesystem::path save(save_folder);
  std::filesystem::path base = save.has_filename() ? save : save.parent_path();
  // "/saves/VESK" gives "/saves/VESK/abc", while "/saves" gives "/saves/vesk/abc".
  if (lower(base.filename().string()) == "vesk") return (base / set_name).string();
  return (base / "vesk" / set_name).string();
}

}  // namespace vesk
