#pragma once

// A memory map written once: a table of named address ranges, each saying
// what serves it. The board keeps one table per SH-4 view and one for the
// MEMCTL bus; the slow read and write paths, the page tables and the trace
// lines are all derived from its rows, so an address is decided in one place.
//
// The rows of a table are in ascending order and do not overlap; tables are
// constexpr and checked with ranges_in_order at compile time, so a row put in
// the wrong place fails the build.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace vesk {

// What serves a range.
enum class Serve : uint8_t {
  memory,  // a memory at (address & mask); its whole 4 KB pages go into the page tables
  mirror,  // a memory seen again at (address & mask), through the slow path only
  device,  // a call of the device that the row names
};

// Access sizes as a set: bit n set for an access of n bytes.
constexpr uint16_t access_sizes(std::initializer_list<unsigned> sizes) {
  uint16_t set = 0;
  for (const unsigned size : sizes) set = uint16_t(set | (1u << size));
  return set;
}
inline constexpr uint16_t kAnySize = access_sizes({1, 2, 4, 8});
inline constexpr uint16_t kNarrowerThan8 = access_sizes({1, 2, 4});
inline constexpr uint16_t k2Or4 = access_sizes({2, 4});
inline constexpr uint16_t kOnly4 = access_sizes({4});

constexpr bool takes_size(uint16_t sizes, unsigned size) { return size < 16 && ((sizes >> size) & 1) != 0; }

// Properties of a row.
enum RangeFlag : uint8_t {
  kReadOnly = 1,        // memory: writes are answered and dropped
  kWriteOnly = 2,       // memory: reads are unanswered
  kSharedCode = 4,      // memory another master writes too: its pages are watched for code
  kWatched = 8,         // memory whose written pages the renderer learns of
  kQuiet = 16,          // reading changes nothing: the idle-loop analyser may poll it
  kCpuCode = 32,        // a CPU's RAM: a write through this map drops code translated from it
  kTextureLayout = 64,  // texture RAM: writes take the layout the GPU selects
};

// One row. `Unit` names the memories and devices of the table's board.
template <typename Unit>
struct AddressRange {
  uint32_t first;
  uint32_t last;
  Serve serve;
  Unit unit;
  uint8_t index = 0;          // which of two alike units (a texture bank, a sound board)
  uint32_t mask = 0;          // memory and mirror: the address bits that are the offset
  uint16_t sizes = kAnySize;  // the access sizes the unit takes; others are unanswered
  uint8_t flags = 0;
  // The unit's name on the trace lines of reads and of writes; none when null.
  const char* read_trace = nullptr;
  const char* write_trace = nullptr;
};

template <typename Unit, size_t N>
constexpr bool ranges_in_order(const std::array<AddressRange<Unit>, N>& rows) {
  for (size_t i = 0; i < N; ++i) {
    if (rows[i].first > rows[i].last) return false;
    if (i + 1 < N && rows[i].last >= rows[i + 1].first) return false;
  }
  return true;
}

// The row that holds the address, or null when none does.
template <typename Unit, size_t N>
const AddressRange<Unit>* find_range(const std::array<AddressRange<Unit>, N>& rows, uint32_t address) {
  const auto after =
      std::upper_bound(rows.begin(), rows.end(), address,
                       [](uint32_t a, const AddressRange<Unit>& row) { return a < row.first; });
  if (after == rows.begin()) return nullptr;
  const AddressRange<Unit>& row = *(after - 1);
  return address <= row.last ? &row : nullptr;
}

// The 4 KB pages lying wholly inside a row: [first, end).
template <typename Unit>
constexpr uint32_t first_whole_page(const AddressRange<Unit>& row) {
  return uint32_t((uint64_t{row.first} + 0xFFF) >> 12);
}
template <typename Unit>
constexpr uint32_t end_whole_page(const AddressRange<Unit>& row) {
  return uint32_t((uint64_t{row.last} + 1) >> 12);
}

}  // namespace vesk
