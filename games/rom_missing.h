#pragma once

// The files a user has to provide when a game could not be read.

#include <string>
#include <string_view>
#include <vector>

#include "games/game.h"
#include "games/rom_search.h"

namespace vesk {

// The ROM files of the set's entry that the search cannot find, in list order
// (sections in order, files in order). Optional sections are passed over; an
// alternative section in which no file is found stands for itself with its
// first file. A file element that does not read is reported as name "?",
// size 0, no CRC-32 and no sets. Reads no ROM bytes (only the loose pass may
// read candidates for their checksum). Empty for a set the list does not hold
// or an entry without "sections".
std::vector<RomFile> missing_roms(json_t* list, RomSearch& search, std::string_view set_name);

// The archive in which MAME keeps a missing file: its own set, or the game's
// set when it names none, with ".zip".
std::string archive_for(const RomFile& file, std::string_view game_set);

// The archives a user has to provide for the missing files, each once, in
// the order of the files; only the game's own archive when none is listed.
std::vector<std::string> archives_to_provide(const std::vector<RomFile>& missing, std::string_view game_set);

}  // namespace vesk
