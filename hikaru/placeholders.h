#pragma once

// Scaffolding, not emulation: the stand-ins of the devices the Hikaru board
// owns and that are not built yet (the sound boards in sound/, the MIE and
// drive boards in io/, the network board in net/). Each sits behind the
// device's own interface, does what the device does right after a reset and
// then nothing more, and keeps a save record of the device's exact size, so
// that the board runs, boots its program and saves its state. Each device's
// own implementation replaces its stand-in in Hikaru::build_sound, build_mie
// or build_net (placeholders.cpp) and nowhere else; the GPU is built there
// too, in Hikaru::build_gpu.

#include "io/placeholder_mie.h"
#include "net/network_board.h"
#include "sound/placeholder_sound.h"
