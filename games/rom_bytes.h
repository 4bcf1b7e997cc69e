#pragma once

#include <cstddef>

#include "common/files.h"

namespace vesk {

// Reserves room for a large ROM image (address space only, nothing touched)
// and asks the system to back it with huge pages where it can: filling
// hundreds of megabytes one 4 KB page fault at a time costs more than
// copying the bytes.
void reserve_rom_bytes(Bytes& bytes, size_t size);

}  // namespace vesk
