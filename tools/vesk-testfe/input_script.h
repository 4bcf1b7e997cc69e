#pragma once

// The input script of vesk-testfe --input: one change a line, held until a
// later line changes it again.
//   FRAME PORT BUTTON 0|1   BUTTON: a joypad id of libretro (0-15) or its
//                           name (B Y SELECT START UP DOWN LEFT RIGHT A X L R
//                           L2 R2 L3 R3)
//   FRAME PORT AXIS VALUE   AXIS: LX LY RX RY (the analog sticks), VALUE
//                           -32768 to 32767
// Frames count from 0; empty lines and lines starting with '#' are skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::testfe {

struct InputScript {
  struct Change {
    unsigned frame, port, device, index, id;
    int16_t value;
  };
  std::vector<Change> changes;  // by frame, in file order within a frame

  // What a read of (port, device, index, id) gives in `frame`.
  int16_t value(unsigned frame, unsigned port, unsigned device, unsigned index, unsigned id) const;
};

// The script, or none with `error` telling the line at fault.
std::optional<InputScript> parse_input_script(std::string_view text, std::string& error);

}  // namespace vesk::testfe
