#pragma once

// The bounded accessors through which every memory map of the Hikaru board
// reads and writes its memories: little-endian values of 1 to 8 bytes at an
// offset that must lie wholly inside the memory. An access past a memory's end
// is a fault of the emulation (a map that sends an offset it should not), so it
// stops the process instead of touching the bytes after the memory.

#include <cstdint>
#include <span>

namespace vesk {

// Stops the process through fatal_error with "<text> (<size> bytes at <address>)",
// the address in eight hexadecimal digits.
[[noreturn]] void memory_error(const char* text, uint32_t address, unsigned size);

// The little-endian value of `size` bytes (1 to 8) at `offset`, zero-extended.
// Past the end: memory_error("a read past the end of a memory", offset, size).
uint64_t bounded_read(std::span<const uint8_t> memory, uint64_t offset, unsigned size);

// Stores the low `size` bytes (1 to 8) of `value` little-endian at `offset`.
// Past the end: memory_error("a write past the end of a memory", offset, size).
void bounded_write(std::span<uint8_t> memory, uint64_t offset, unsigned size, uint64_t value);

}  // namespace vesk
