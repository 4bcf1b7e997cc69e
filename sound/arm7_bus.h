#pragma once

// What the ARM7 sound processor sees of its board: every access that is not
// served by the fast path into wave RAM (the AICA's registers, unmapped space,
// wave RAM before the board has given the processor its window).

#include <cstdint>

namespace vesk {

class Arm7Bus {
 public:
  virtual ~Arm7Bus();
  // Reads of 1, 2 or 4 bytes, little-endian; the processor has already
  // aligned halfword and word addresses. Register reads may have side effects.
  virtual uint32_t read8(uint32_t address) = 0;
  virtual uint32_t read16(uint32_t address) = 0;
  virtual uint32_t read32(uint32_t address) = 0;
  // Writes of the low 1, 2 or 4 bytes of `value`; unmapped space ignores them.
  virtual void write8(uint32_t address, uint32_t value) = 0;
  virtual void write16(uint32_t address, uint32_t value) = 0;
  virtual void write32(uint32_t address, uint32_t value) = 0;
  // Up to 8 bytes read without side effects (count 0 gives 0); unmapped space
  // gives all ones.
  virtual uint64_t peek(uint32_t address, uint32_t count) = 0;
};

}  // namespace vesk
