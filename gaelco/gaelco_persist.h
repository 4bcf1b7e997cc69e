#pragma once

// What the Gaelco board keeps: the flash it changed, as "VEVOROR1" images in
// kept.bin between sessions, and the whole board in save states. The state's
// items are listed once (walk_gaelco_state) and walked by the writer and the
// loader alike.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vesk {

class AtvTrack;

inline constexpr uint32_t gaelco_state_version = 16;
inline constexpr uint32_t gaelco_state_header_bytes = 32;
inline constexpr char gaelco_flash_magic[9] = "VEVOROR1";
inline constexpr uint32_t nor_sector_bytes = 65536;
inline constexpr uint32_t nor_record_bytes = 8 + nor_sector_bytes;
inline constexpr uint32_t nand_record_bytes = 8 + 32 * 528;
// The largest images a board can make: every NAND block of the four chips,
// or every NOR sector.
inline constexpr uint64_t largest_nand_image = 8 + uint64_t{4 * 1024} * nand_record_bytes;  // 69,238,792
inline constexpr uint64_t largest_nor_image = 8 + uint64_t{64} * nor_record_bytes;          // 4,194,824

// "vesk state %08X\n" with the version, zero-padded to 32 bytes.
std::array<uint8_t, gaelco_state_header_bytes> gaelco_state_header();

// Writes a whole state: the header, then the items in order, stopping at the
// first failure. False on any failure (nothing told).
bool write_gaelco_state(AtvTrack& board, std::FILE* file);
// The items alone, after a header written by the caller.
bool write_gaelco_items(AtvTrack& board, std::FILE* file);

}  // namespace vesk
