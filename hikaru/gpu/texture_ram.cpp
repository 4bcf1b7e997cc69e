/*
 * Turns one SH-4 store into texture RAM writes, either bytes at their offset or two byte-swapped
 * halfwords placed at their interleaved texels.
 */
#include "hikaru/gpu/texture_ram.h"

#include "common/bounded_memory.h"

namespace vesk {

void store_texture_ram(std::span<uint8_t> bank, uint32_t offset, unsigned size, uint64_t value, bool plain) {
  if (plain) {
    bounded_write(bank, offset, size, value);
    return;
  }
  if (size != 4) memory_error("a write to the texture RAM that is not 32 bits wide", offset, size);
  const uint16_t low = uint16_t(value);
  const uint16_t high = uint16_t(value >> 16);
  // For example, a store at offset 4 covers halfwords 2 and 3, which land on texels 2048 and 2049
  // at bytes 4096 and 4098.
  bounded_write(bank, uint64_t{interleaved_texel(offset / 2)} * 2, 2, uint16_t((low >> 8) | (low << 8)));
  bounded_write(bank, uint64_t{interleaved_texel((offset + 2) / 2)} * 2, 2,
                uint16_t((high >> 8) | (high << 8)));
}

}  // namespace vesk
