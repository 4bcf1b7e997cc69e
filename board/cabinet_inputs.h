#pragma once

// One frame of the cabinet's controls, as the front end builds it from the
// frontend's pads and the boards read it (the Hikaru board through
// HikaruPanel::poll when its MIE samples the cabinet, the Gaelco frame from a
// copy). The layout is fixed: the MIE's board reads the fields by offset.

#include <cstddef>
#include <cstdint>

namespace vesk {

struct CabinetInputs {
  uint8_t reserved[8] = {};  // never written: always zero
  uint8_t system = 0;        // 0x80: TEST held; every other bit 0
  uint8_t pad0 = 0;
  // Player 1 and player 2 switch words: 0x8000 START, 0x4000 SERVICE,
  // 0x2000 UP, 0x1000 DOWN, 0x0800 LEFT, 0x0400 RIGHT, 0x0200 PUSH1 down to
  // 0x0001 PUSH10. A set bit is a switch held.
  uint16_t players[2] = {};
  // Analog channels 0 to 7; 0x8000 when no control drives a channel.
  uint16_t analog[8] = {0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000};
  uint8_t pad1[2] = {};
  // Coin pulses of slots 1 and 2 since the last hand-over: 0 or 1.
  uint32_t coins[2] = {};
};

static_assert(offsetof(CabinetInputs, system) == 8);
static_assert(offsetof(CabinetInputs, players) == 10);
static_assert(offsetof(CabinetInputs, analog) == 14);
static_assert(offsetof(CabinetInputs, coins) == 32);
static_assert(sizeof(CabinetInputs) == 40);

}  // namespace vesk
