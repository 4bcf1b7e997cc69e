#pragma once

// Building ROM section images out of their files. The assembly itself,
// `assemble_sections`, is declared with the game's reading in games/game.h.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/files.h"
#include "games/rom_bytes.h"

namespace vesk {

// Interleaves files pairwise in units of `unit` bytes: in each group of two
// units the even file of a pair gives the first and the odd file the second;
// each pair's image follows the previous pair's (after twice the size of the
// pair's longer file). A tail shorter than a unit is not copied; room
// that no file fills stays zero.
class Interleaver final {
 public:
  explicit Interleaver(size_t unit) : unit_(unit) {}

  // Room for an image of this size, reserved ahead so that the image is not
  // moved while it grows.
  void reserve(size_t size) { reserve_rom_bytes(image_, size); }

  void add(std::span<const uint8_t> file);

  Bytes take() { return std::move(image_); }

 private:
  size_t unit_;
  Bytes image_;
  size_t position_ = 0;   // where the current pair starts
  size_t count_ = 0;      // files added so far
  size_t even_size_ = 0;  // size of the current pair's even file
};

// The size of the image that interleaving files of these sizes makes.
size_t interleaved_size(std::span<const size_t> file_sizes);

}  // namespace vesk
