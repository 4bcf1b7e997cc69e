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
#include <span>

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

// The items of one state file after its header, as the loader walks them.
// Every read is bounded by the file's end, which is known before the walk, so
// a count that claims more bytes than the file holds is refused before
// anything is allocated for it.
class StateItems {
 public:
  // end: the file's size in bytes; apply: false for the checking pass.
  StateItems(StateStream& stream, uint64_t end, bool apply) : stream_(&stream), end_(end), apply_(apply) {}

  bool apply() const { return apply_; }
  StateStream& stream() { return *stream_; }
  // Bytes between the read position and the end; 0 when the position is
  // unknown or past the end.
  uint64_t left() const;
  // The next item's count; 0 at the end.
  uint32_t peek() { return stream_->peek_item_size(); }
  // One item of exactly `size` bytes into `buffer`.
  bool read(void* buffer, uint32_t size);
  // A memory: read into it when applying; checked for its size and skipped
  // when checking.
  bool memory(std::span<uint8_t> memory);
  // Passes over the next item, whatever its size, when it lies within the file.
  bool skip();

 private:
  bool fits(uint32_t size) const;

  StateStream* stream_;
  uint64_t end_;
  bool apply_;
};

}  // namespace vesk
