#include "common/bounded_memory.h"

#include <bit>
#include <cstring>

#include "common/log.h"

namespace vesk {

// The board's memories are little-endian and so is every host it runs on; the
// accessors copy bytes as they are.
static_assert(std::endian::native == std::endian::little);

void memory_error(const char* text, uint32_t address, unsigned size) {
  fatal_error("%s (%u bytes at %08X)", text, size, address);
}

uint64_t bounded_read(std::span<const uint8_t> memory, uint64_t offset, unsigned size) {
  // A value is at most 8 bytes; a wider size could not be returned whole.
  if (size > 8) memory_error("a read wider than 8 bytes", static_cast<uint32_t>(offset), size);
  // offset + size in 64 bits cannot wrap: offsets come from 32-bit addresses.
  if (offset > memory.size() || size > memory.size() - offset)
    memory_error("a read past the end of a memory", static_cast<uint32_t>(offset), size);
  uint64_t value = 0;
  std::memcpy(&value, memory.data() + offset, size);
  return value;
}

void bounded_write(std::span<uint8_t> memory, uint64_t offset, unsigned size, uint64_t value) {
  if (size > 8) memory_error("a write wider than 8 bytes", static_cast<uint32_t>(offset), size);
  if (offset > memory.size() || size > memory.size() - offset)
    memory_error("a write past the end of a memory", static_cast<uint32_t>(offset), size);
  std::memcpy(memory.data() + offset, &value, size);
}

}  // namespace vesk
