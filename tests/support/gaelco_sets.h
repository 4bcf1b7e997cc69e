#pragma once

// Homebrew Gaelco sets of both shapes, with the listed file names and sizes:
// "atvtrack" (four blank NAND chips and an FPGA configuration that holds the
// boot program) and "smashdrv" (a blank NOR flash and the program spread
// over the "sdra" and "sdrb" units). The FPGA's bit map and permutations are
// worked backwards here from the board's boot-program gathering.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vesk::test {

// The configuration of `size` bytes whose boot program is `boot` (1 KB).
inline std::vector<uint8_t> fpga_holding(const std::vector<uint8_t>& boot, size_t size) {
  constexpr uint8_t p0[16] = {3, 5, 7, 9, 1, 15, 11, 13, 4, 12, 14, 6, 2, 10, 0, 8};
  constexpr uint8_t p1[16] = {13, 5, 7, 11, 9, 1, 3, 15, 2, 14, 12, 10, 8, 4, 0, 6};
  uint8_t halves[2][512] = {};
  for (uint32_t k = 0; k < 256; ++k) {
    const uint32_t word = uint32_t(boot[4 * k]) | uint32_t(boot[4 * k + 1]) << 8 |
                          uint32_t(boot[4 * k + 2]) << 16 | uint32_t(boot[4 * k + 3]) << 24;
    const uint16_t out[2] = {uint16_t(word >> 16), uint16_t(word)};
    for (unsigned h = 0; h < 2; ++h) {
      uint16_t w = 0;
      for (unsigned j = 0; j < 16; ++j) w |= uint16_t(((out[h] >> (h == 0 ? p0[j] : p1[j])) & 1) << j);
      halves[h][2 * k] = uint8_t(w);
      halves[h][2 * k + 1] = uint8_t(w >> 8);
    }
  }
  std::vector<uint8_t> fpga(size);
  std::mt19937 random(7);
  for (auto& b : fpga) b = uint8_t(random());  // bits the boot program does not use
  for (unsigned h = 0; h < 2; ++h) {
    for (uint32_t i = 0; i < 4096; ++i) {
      const uint32_t b = ((i & 0xF007) | ((i >> 7) & 0x18) | ((4 * i) & 0xFE0)) ^ 0xFC0;
      const uint32_t s = (b >> 6) * 616 + (b & 0x1F) + ((i & 8) ? 63 : 0) + 8921 + h * 77616;
      const uint8_t bit = (halves[h][i >> 3] >> (i & 7)) & 1;
      fpga[s >> 3] = uint8_t((fpga[s >> 3] & ~(1 << (s & 7))) | bit << (s & 7));
    }
  }
  return fpga;
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The set's folder under `roms`, made with `program` (the 1 KB program of
// that revision) as its boot program or program image.
inline std::filesystem::path write_gaelco_set(const std::filesystem::path& roms, const std::string& set,
                                              const std::vector<uint8_t>& program) {
  const std::filesystem::path folder = roms / set;
  if (set == "smashdrv") {
    write_bytes(folder / "prg_world.ic23", std::vector<uint8_t>(4194304, 0xFF));
    std::vector<uint8_t> sdra(16777216, 0xFF), sdrb(16777216, 0xFF);
    // Program image unit k of sdra at 4k, of sdrb at 4k + 2.
    for (size_t k = 0; 4 * k + 3 < program.size(); ++k) {
      sdra[2 * k] = program[4 * k];
      sdra[2 * k + 1] = program[4 * k + 1];
      sdrb[2 * k] = program[4 * k + 2];
      sdrb[2 * k + 1] = program[4 * k + 3];
    }
    write_bytes(folder / "sdra.ic15", sdra);
    write_bytes(folder / "sdrb.ic14", sdrb);
    write_bytes(folder / "sdrc.ic20", std::vector<uint8_t>(16777216, 0xFF));
  } else {
    for (const char* chip : {"15.bin", "20.bin", "14.bin", "19.bin"})
      write_bytes(folder / chip, std::vector<uint8_t>(17301504, 0xFF));
    write_bytes(folder / "epc1pc8.ic23", fpga_holding(program, 130817));
  }
  return folder;
}

}  // namespace vesk::test
