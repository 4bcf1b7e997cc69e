#pragma once

// Whole-board save states of the Hikaru board: a 32-byte header ("vesk state
// 00000010\n" and 12 zero bytes), then the items of a StateStream.
//
// A state file comes from outside (downloaded, or made by another build), so
// loading walks it twice: a first pass reads and checks every item (sizes
// bounded by the bytes left, records of devices checked by their owners,
// indices and enumerations in range) and changes nothing; only a file that
// passes all of it resets the board and is read again into it. A refused
// file leaves the running game, its backup RAM and its EEPROMs as they were.

#include <array>
#include <cstdint>

#include "common/state_stream.h"

namespace vesk {

inline constexpr uint32_t kStateVersion = 16;
inline constexpr uint32_t kStateHeaderBytes = 32;
// The optional items, told apart by their sizes.
inline constexpr uint32_t kStateSchedulerBytes = 136;
inline constexpr uint32_t kStateNetBytes = 197'288;  // the network board's image and 16 bytes
inline constexpr uint32_t kStateSilenceBytes = 16;

// The header that this build writes: the text, then zero bytes.
std::array<uint8_t, kStateHeaderBytes> state_header();

}  // namespace vesk
