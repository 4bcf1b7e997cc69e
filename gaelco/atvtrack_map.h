#pragma once

// The address maps of the Gaelco board's two SH-4s, one table of ranges per
// revision and CPU: the slow read and write paths and the page tables are
// both derived from the rows.

#include <array>
#include <cstdint>
#include <span>

#include "board/address_map.h"

namespace vesk {

// What serves a range of a Gaelco CPU's view.
enum class GaelcoUnit : uint8_t {
  boot_page,    // the 4 KB RAM at address 0
  sdram,        // the CPU's own SDRAM
  cache_ram,    // the CPU's own 8 KB cache RAM
  video_ram,    // the slave's and the pmx1's 32 MB
  rom,          // the 64 MB program image
  nor,          // the 4 MB NOR flash
  control,      // the master's control register and link word
  sound,        // the master's 64-byte sound block (written only)
  pmx1_window,  // the slave's window on the pmx1's registers
  board,        // the revision's own ports (read_board / write_board)
};

using GaelcoRange = AddressRange<GaelcoUnit>;

// A read-only memory whose writes are the revision's to answer (the NOR
// flash's command cycles).
inline constexpr uint8_t kWritesToBoard = 128;

// The four maps: revision 020419 and 010131, master and slave.
std::span<const GaelcoRange> gaelco_map(bool nor_revision, unsigned cpu);

}  // namespace vesk
