/*
 * Lists the ROM files of a game's entry that the search cannot find, then names the archives a
 * user is asked for. missing_roms describes each file element with read_rom_file and looks it up
 * with find_rom, the same description and look-up that load_rom uses. archives_to_provide then
 * maps those files through archive_for and drops repeats.
 */
#include "games/rom_missing.h"

#include <jansson.h>

#include <algorithm>
#include <optional>
#include <string>

#include "games/rom_load.h"

namespace vesk {

std::vector<RomFile> missing_roms(json_t* list, RomSearch& search, std::string_view set_name) {
  std::vector<RomFile> missing;
  json_t* entry = find_game(list, set_name);
  if (!entry) return missing;
  json_t* sections = json_object_get(entry, "sections");
  if (!json_is_array(sections)) return missing;
  json_t* parent = json_object_get(entry, "parent");
  // The parent's set is given to every file as its parent_set; a missing or non-string "parent"
  // gives an empty one.
  const std::string parent_set = json_is_string(parent) ? json_string_value(parent) : "";
  const std::string game_set(set_name);

  for (size_t s = 0; s < json_array_size(sections); ++s) {
    json_t* section = json_array_get(sections, s);
    // Only a JSON true marks a section optional; false, a missing key or any other value counts as
    // required.
    if (json_is_true(json_object_get(section, "optional"))) continue;
    json_t* type = json_object_get(section, "type");
    const bool alternative =
        json_is_string(type) && std::string_view(json_string_value(type)) == "alternative";
    json_t* data = json_object_get(section, "data");

    std::vector<RomFile> section_missing;
    bool any_found = false;
    // A missing or non-array "data" has size 0, so the section adds nothing.
    for (size_t i = 0; i < json_array_size(data); ++i) {
      std::optional<RomFile> file = read_rom_file(json_array_get(data, i), parent_set);
      if (!file) {
        section_missing.push_back(RomFile{"?", 0, std::nullopt, "", ""});
      } else if (find_rom(search, game_set, *file)) {
        any_found = true;
      } else {
        section_missing.push_back(std::move(*file));
      }
    }

    // Every unfound file of a plain section is needed. In an alternative section one found file is
    // enough, so with alternatives A and B both missing only A is listed.
    if (!alternative) {
      for (RomFile& file : section_missing) missing.push_back(std::move(file));
    } else if (!any_found && json_array_size(data) > 0) {
      // The first alternative stands for the section, whether or not it read.
      std::optional<RomFile> first = read_rom_file(json_array_get(data, 0), parent_set);
      missing.push_back(first ? std::move(*first) : RomFile{"?", 0, std::nullopt, "", ""});
    }
  }
  return missing;
}

std::string archive_for(const RomFile& file, std::string_view game_set) {
  return (file.set.empty() ? std::string(game_set) : file.set) + ".zip";
}

std::vector<std::string> archives_to_provide(const std::vector<RomFile>& missing, std::string_view game_set) {
  std::vector<std::string> archives;
  for (const RomFile& file : missing) {
    std::string archive = archive_for(file, game_set);
    if (std::find(archives.begin(), archives.end(), archive) == archives.end())
      archives.push_back(std::move(archive));
  }
  // The list is never empty: with nothing missing, the game's own archive is still named.
  if (archives.empty()) archives.push_back(std::string(game_set) + ".zip");
  return archives;
}

}  // namespace vesk
