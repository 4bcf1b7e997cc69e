#pragma once

// Reading one file of a ROM section: its description in the game list, then
// its bytes from wherever the ROM search finds it.

#include <optional>
#include <string>

#include "common/files.h"
#include "games/game.h"
#include "games/rom_search.h"

namespace vesk {

// One file element of a section's "data": a string "name", an integer "size"
// above 0, an optional "crc" of eight hexadecimal digits (a "crc" that is not
// a string counts as absent) and an optional string "set". Nothing when the
// element does not read.
std::optional<RomFile> read_rom_file(json_t* element, const std::string& parent_set);

// The bytes of one file element (exactly its size), found for `game`'s set,
// the file's own set or the game's parent's set. A plain file whose CRC-32
// differs from the list's is reported on standard error and still used;
// archive members are checked by the archive readers against their stored
// CRC-32. Nothing (silently) when the element does not read or the file is
// not found or not readable.
std::optional<Bytes> load_rom(json_t* element, RomSearch& search, const Game& game);

}  // namespace vesk
