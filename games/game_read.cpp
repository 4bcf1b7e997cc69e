// A game list entry turned into a `Game`: every key read and checked in a
// fixed order; the first fault ends the read after one message.

#include "games/game.h"

#include <jansson.h>

#include "games/game_read_util.h"

namespace vesk {

namespace {

// Longest accepted title in bytes; read_title's message prints this same constant, so the limit
// and the text shown cannot differ.
constexpr size_t kTitleMax = 48;

// An absent title keeps the set name that read_game_description put there, and check_and_merge
// never copies a parent's title, so a clone shows only its own. A non-string or empty value fails,
// and every byte must lie between space and tilde, so multi-byte UTF-8 text is refused.
bool read_title(json_t* entry, Game& game) {
  json_t* value = json_object_get(entry, "title");
  if (!value) return true;
  std::optional<std::string_view> title = string_of(value);
  bool ok = title && !title->empty() && title->size() <= kTitleMax;
  // The ok guard comes first so the empty optional of a non-string title is never dereferenced.
  for (size_t i = 0; ok && i < title->size(); ++i) {
    unsigned char c = static_cast<unsigned char>((*title)[i]);
    ok = c >= 0x20 && c <= 0x7E;
  }
  if (!ok) {
    game_error(game.name, "\"title\" is not 1 to %zu printable ASCII characters\n", kTitleMax);
    return false;
  }
  game.title = *title;
  return true;
}

// Controls are appended in list order and the read stops at the first bad one. The message counts
// from 1, so element 0 is reported as control 1.
bool read_controls(json_t* entry, Game& game) {
  json_t* controls = json_object_get(entry, "controls");
  if (!controls) return true;
  if (!json_is_array(controls)) {
    game_error(game.name, "\"controls\" is not a list\n");
    return false;
  }
  for (size_t i = 0; i < json_array_size(controls); ++i) {
    std::optional<Game::Control> control = read_control(json_array_get(controls, i));
    if (!control) {
      game_error(game.name, "control %zu is not valid\n", i + 1);
      return false;
    }
    game.controls.push_back(std::move(*control));
  }
  return true;
}

bool read_outputs(json_t* entry, Game& game) {
  json_t* outputs = json_object_get(entry, "outputs");
  if (!outputs) return true;
  if (!json_is_array(outputs)) {
    game_error(game.name, "\"outputs\" is not a list\n");
    return false;
  }
  for (size_t i = 0; i < json_array_size(outputs); ++i) {
    std::optional<Game::Output> output = read_output(json_array_get(outputs, i));
    if (!output) {
      game_error(game.name, "output %zu is not valid\n", i + 1);
      return false;
    }
    game.outputs.push_back(std::move(*output));
  }
  return true;
}

// Absence is not tested here: a missing key reaches read_switch_list as null.
bool read_grounded(json_t* entry, Game& game) {
  if (read_switch_list(json_object_get(entry, "grounded"), game.grounded, &game.grounded_ports)) return true;
  game_error(game.name, "\"grounded\" is not a list of switches\n");
  return false;
}

// Cabinets are numbered from 1 and get the whole entry; no message is added here on failure, so
// any message comes from read_cabinet.
bool read_cabinets(json_t* entry, Game& game) {
  json_t* cabinets = json_object_get(entry, "cabinets");
  if (!cabinets) return true;
  if (!json_is_array(cabinets)) {
    game_error(game.name, "\"cabinets\" is not a list\n");
    return false;
  }
  for (size_t i = 0; i < json_array_size(cabinets); ++i) {
    if (!read_cabinet(json_array_get(cabinets, i), i + 1, entry, game)) return false;
  }
  return true;
}

}  // namespace

// Works on the merged list, so a clone sees the keys copied from its parent, except title and
// sections, which a clone must give itself. A set not in the list, or without a non-empty
// "sections" array, gives nothing and no message.
std::optional<Game> read_game_description(json_t* list, std::string_view set_name) {
  json_t* entry = find_game(list, set_name);
  if (!entry) return std::nullopt;
  json_t* sections = json_object_get(entry, "sections");
  if (!json_is_array(sections) || json_array_size(sections) == 0) return std::nullopt;

  Game game;
  game.name = set_name;
  game.title = game.name;
  game.mach = string_of(json_object_get(entry, "mach")).value_or("");
  game.parent = string_of(json_object_get(entry, "parent")).value_or("");
  // "io" of another type counts as absent.
  game.io = string_of(json_object_get(entry, "io")).value_or("837-13551");

  // Cabinets are read after the game's own controls, which they change, and
  // before the sound parts, which may name them.
  bool ok = read_title(entry, game) && read_controls(entry, game) && read_outputs(entry, game) &&
            check_ids(game) && read_grounded(entry, game) && read_cabinets(entry, game) &&
            check_board_fit(game) && read_sound_options(entry, game) && read_sound_parts(entry, game) &&
            read_drive_board(entry, game) && read_card_reader(entry, game) && read_link(entry, game) &&
            read_rom_board(entry, game);
  // The && chain stops at the first failing step, so no later step runs on a game an earlier one
  // refused.
  if (!ok) return std::nullopt;
  return game;
}

// find_game is called again for the same set and gives the same entry, since nothing here changes
// the list.
std::optional<Game> read_game(json_t* list, RomSearch& search, std::string_view set_name) {
  std::optional<Game> game = read_game_description(list, set_name);
  if (!game) return std::nullopt;
  // The whole description is read and checked before any ROM file is looked for.
  if (!assemble_sections(json_object_get(find_game(list, set_name), "sections"), search, *game)) return std::nullopt;
  return game;
}

}  // namespace vesk
