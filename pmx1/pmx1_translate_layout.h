/*
 * Displacements from the core's address in rbx to the fields that generated code reads and writes,
 * taken with offsetof so they follow the layout of Pmx1Core and Pmx1Registers. Thread 0's words
 * lie inside regs, so each is regs plus its offset within Pmx1Registers.
 */
#pragma once

// Where generated code finds the core's fields: displacements from the core's
// address (rbx), fixed by the layout of Pmx1Core and Pmx1Registers.

#include <cstddef>
#include <cstdint>

#include "pmx1/pmx1_core.h"

namespace vesk::pmx1_layout {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
inline constexpr int32_t regs = static_cast<int32_t>(offsetof(Pmx1Core, regs));
// A block's changed-word and bail-out tails write these exit fields before jumping to the
// dispatcher's exit.
inline constexpr int32_t exit_block = static_cast<int32_t>(offsetof(Pmx1Core, exit_block));
inline constexpr int32_t exit_op = static_cast<int32_t>(offsetof(Pmx1Core, exit_op));
inline constexpr int32_t exit_kind = static_cast<int32_t>(offsetof(Pmx1Core, exit_kind));
inline constexpr int32_t exit_changed = static_cast<int32_t>(offsetof(Pmx1Core, exit_changed));
// A byte per implicit register number; a zero byte sends the inline write to the handler.
inline constexpr int32_t plain_store = static_cast<int32_t>(offsetof(Pmx1Core, plain_store));
#pragma GCC diagnostic pop

inline constexpr int32_t field(size_t offset) { return regs + static_cast<int32_t>(offset); }

// Thread 0's words.
inline constexpr int32_t nzcv = field(offsetof(Pmx1Registers, nzcv));
inline constexpr int32_t branch_countdown = field(offsetof(Pmx1Registers, branch_countdown));
inline constexpr int32_t branch_target = field(offsetof(Pmx1Registers, branch_target));
inline constexpr int32_t pc = field(offsetof(Pmx1Registers, pc));
inline constexpr int32_t fifo_count = field(offsetof(Pmx1Registers, fifo_count));
inline constexpr int32_t fifo_read = field(offsetof(Pmx1Registers, fifo_read));
inline constexpr int32_t fifo = field(offsetof(Pmx1Registers, fifo));
inline constexpr int32_t read_latch = field(offsetof(Pmx1Registers, read_latch));
inline constexpr int32_t implicit = field(offsetof(Pmx1Registers, implicit));
inline constexpr int32_t window = implicit + 4 * 647;

// Register `index` (0-31) of bank 1-4.
inline constexpr int32_t bank(uint32_t b, uint32_t index) {
  // Four bytes per register, 32 per bank: bank 3, index 5 gives 4 x (64 + 5) = 276 bytes into the
  // bank array.
  return field(offsetof(Pmx1Registers, bank)) + static_cast<int32_t>(4 * (32 * (b - 1) + (index & 31)));
}

}  // namespace vesk::pmx1_layout
