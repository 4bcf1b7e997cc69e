#pragma once

// A game loaded from its content path the way the front end loads it: the
// game list from the system folder, the ROM search over the content's folder
// and "<system>/vesk", the game read and its sections assembled, and the
// missing files told when it cannot be read.

#include <memory>
#include <optional>
#include <string>

#include "games/game.h"

namespace vesk {

// The set name of a content path: its file name without ".zip" or ".7z",
// lower-cased.
std::string content_set_name(const std::string& content_path);

// The game of the content, or nothing after "ERROR: " lines on standard
// error (the list unreadable, the set unknown, the missing files one a line).
std::optional<Game> load_content(const std::string& content_path, const std::string& system_folder);

// The saves folder of a game: "<save>/vesk/<set>", or "<save>/<set>" when the
// save folder is itself named vesk (in any case).
std::string saves_folder_of(const std::string& save_folder, const std::string& set_name);

}  // namespace vesk
