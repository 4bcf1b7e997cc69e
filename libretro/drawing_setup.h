#pragma once

// Making the picture side of a loaded game once the frontend's context
// exists: the drawing of the interface in use, with the game's programs made
// ready from its program lists, and the frame loop's Renderer on it.

#include <memory>

#include "libretro/screen.h"

namespace vesk {

struct LibretroCore;

// The Renderer of the core's Hikaru board on a new drawing whose programs
// were made ready; null when the board has no GPU of ours or no drawing
// could be made.
std::unique_ptr<FrameRenderer> make_hikaru_renderer(LibretroCore& core);

}  // namespace vesk
