#pragma once

// The real Gaelco board and its drawing behind the front end's seams.

#include <memory>

#include "libretro/gaelco.h"

namespace vesk {

struct LibretroCore;

// The GaelcoGame of the core's game, with the core's saves folder and start
// volume; null after its own message when it cannot be built.
std::unique_ptr<GaelcoMachine> make_gaelco_board(LibretroCore& core);
// The drawing of the interface in use with the game's Neon 250 programs
// made ready; null when no drawing could be made.
std::unique_ptr<GaelcoDrawing> make_gaelco_drawing(LibretroCore& core);

}  // namespace vesk
