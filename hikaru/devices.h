#pragma once

// Every interface through which the Hikaru board reaches the devices it owns:
// the GPU, the two sound boards, the MIE board with its I/O board and the
// drive board, and the network board with its runner and cable.

#include "hikaru/gpu_device.h"
#include "hikaru/mie_device.h"
#include "hikaru/net_device.h"
#include "hikaru/sound_device.h"
