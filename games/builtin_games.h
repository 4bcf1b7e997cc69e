#pragma once

#include <string_view>

namespace vesk {

// The built-in game list: the JSON text (format version 2) that is written to
// <system>/vesk/vesk-games.json byte for byte whenever the file differs from it.
// Tab-indented ASCII with LF line ends and a final newline; the entries of
// "roms" are in lookup order (the first entry of a name wins).
std::string_view builtin_game_list();

}  // namespace vesk
