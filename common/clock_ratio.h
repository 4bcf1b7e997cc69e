#pragma once

// Counts of one clock turned into counts of another. A board counts time in
// one clock (the Hikaru board in SH-4 cycles) and derives every other clock
// from it by integer conversion: to = (from x to_hz + remainder) / from_hz,
// the part that is not yet a whole tick carried in the remainder for the next
// conversion, so that no clock drifts against the first over any run length.
// The remainders stay with their owners (they are part of the save states);
// a ratio carries the one it is handed.

#include <cstdint>

namespace vesk {

struct ClockRatio {
  uint64_t from_hz;
  uint64_t to_hz;

  // `count` ticks of the source clock in ticks of the target clock; the
  // remainder, always below from_hz, is carried in `remainder`. The product
  // must fit in 64 bits: at 200 MHz against 44,100 Hz a count may reach
  // 4 x 10^14 ticks.
  template <typename Remainder>
  constexpr uint64_t convert(uint64_t count, Remainder& remainder) const {
    const uint64_t x = count * to_hz + remainder;
    remainder = Remainder(x % from_hz);
    return x / from_hz;
  }
};

}  // namespace vesk
