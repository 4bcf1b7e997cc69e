#pragma once

// Executable memory out of call reach of the program, for tests of the
// translators' far calls (the 12-byte form a rel32 cannot replace).

#include <cstddef>
#include <cstdint>

#include "common/code_memory.h"

namespace vesk::test {

// `size` bytes at least 8 GB from the placement anchor, so that no rel32 of
// the buffer reaches the program's code: tried in 4 GB steps through the
// whole 47-bit user address space above and below it. Empty only when none
// of those places is free, which a 64-bit process cannot meet.
inline CodeMemory far_code_memory(size_t size) {
  const uintptr_t anchor = code_placement_anchor();
  const uintptr_t user_end = uintptr_t{1} << 47;
  for (uintptr_t distance = uintptr_t{2} << 32; distance < user_end; distance += uintptr_t{1} << 32) {
    if (anchor + distance <= user_end - size) {
      if (CodeMemory memory = CodeMemory::at(reinterpret_cast<void*>(anchor + distance), size)) return memory;
    }
    if (distance < anchor) {
      if (CodeMemory memory = CodeMemory::at(reinterpret_cast<void*>(anchor - distance), size)) return memory;
    }
  }
  return CodeMemory();
}

}  // namespace vesk::test
