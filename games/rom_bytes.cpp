#include "games/rom_bytes.h"

#include <sys/mman.h>

#include <cstdint>

namespace vesk {

void reserve_rom_bytes(Bytes& bytes, size_t size) {
  bytes.reserve(size);
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHugePage = 2 << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(bytes.data());
  if (bytes.capacity() < 2 * kHugePage) return;
  uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (start + bytes.capacity()) & ~(kHugePage - 1);
  // Only a hint: where the system refuses, the pages come one by one.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace vesk
