#pragma once

// A game loaded from its content path, as both the libretro core and
// vesk-runner load it: the game list refreshed in the system folder and read,
// the set named by the content's file name, the ROM search over the content's
// folder and "<system>/vesk", the game read with its sections, and, when that
// fails, the files that no folder or archive holds. Nothing here prints beyond
// the game list's and the game reader's own "ERROR: " lines: each caller tells
// a refusal in its own words.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games/game.h"
#include "games/rom_search.h"

namespace vesk {

class Hikaru;

// The set name of a content path: its file name with the last extension only
// removed ("pharrier.tar.zip" names "pharrier.tar"), each byte lower-cased. A
// folder given with final slashes is named by its own name.
std::string content_set_name(std::string_view content_path);

enum class ContentOutcome {
  loaded,         // `game` holds the game with its sections
  no_game_list,   // the game list could not be read (its own lines told why)
  unknown_set,    // the list has no entry of that set name
  files_missing,  // the game could not be read: `missing` names the files not found
};

struct Content {
  ContentOutcome outcome = ContentOutcome::no_game_list;
  std::string set_name;
  JsonRef list;  // the game list, kept for as long as the game is loaded
  std::optional<Game> game;
  // Each missing file with the set that holds it (empty: the game's own set).
  // May be empty when the game failed for another reason (a bad entry).
  std::vector<RomFile> missing;
  // Archives found under a set's name that cannot be read: path and reason.
  std::vector<std::pair<std::string, std::string>> unreadable;
};

// Loads the content at `content_path` (a set's file or folder; final slashes
// allowed) with the game list of `system_folder`.
Content load_content(std::string_view content_path, const std::string& system_folder);

// The board family a game's machine ("mach") names.
enum class MachineFamily { hikaru, gaelco, unknown };
MachineFamily machine_family(const Game& game);

// The Hikaru board of a game with the link settings the front end always
// gives (no link, port 13404, seat 1; the board's VESK_NETBD switches apply
// over them). Null after the board's own "ERROR: " line.
std::unique_ptr<Hikaru> build_hikaru(const Game& game);

// The saves folder of a game: "<save>/vesk/<set>", or "<save>/<set>" when the
// save folder is itself named vesk (in any case).
std::string saves_folder_of(const std::string& save_folder, const std::string& set_name);

}  // namespace vesk
