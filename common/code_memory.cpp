#include "common/code_memory.h"

#include <sys/mman.h>

#include <utility>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace vesk {

void* alloc_code_memory(void* address, size_t size) {
  if (size == 0) return nullptr;
  // MAP_FIXED_NOREPLACE fails with EEXIST where something is mapped already;
  // kernels older than 4.17 ignore the flag and treat the address as a hint,
  // so the address that comes back is checked as well. MAP_FIXED would
  // silently replace whatever lives there.
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | (address ? MAP_FIXED_NOREPLACE : 0);
  void* memory = mmap(address, size, PROT_READ | PROT_WRITE | PROT_EXEC, flags, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  if (address && memory != address) {
    munmap(memory, size);
    return nullptr;
  }
  return memory;
}

void free_code_memory(void* memory, size_t size) {
  if (memory) munmap(memory, size);
}

uintptr_t code_placement_anchor() {
  return reinterpret_cast<uintptr_t>(&alloc_code_memory) & ~(kCodePlacementStep - 1);
}

CodeMemory::~CodeMemory() { release(); }

CodeMemory::CodeMemory(CodeMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

CodeMemory& CodeMemory::operator=(CodeMemory&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void CodeMemory::release() {
  free_code_memory(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

CodeMemory CodeMemory::at(void* address, size_t size) { return CodeMemory(alloc_code_memory(address, size), size); }

CodeMemory CodeMemory::near_anchor(uintptr_t anchor, size_t size) {
  for (uintptr_t distance = kCodePlacementStep; distance < kCodePlacementReach; distance += kCodePlacementStep) {
    // Above the anchor first; below it only while the address stays above 0.
    if (distance <= UINTPTR_MAX - anchor) {
      if (void* memory = alloc_code_memory(reinterpret_cast<void*>(anchor + distance), size)) {
        return CodeMemory(memory, size);
      }
    }
    if (distance < anchor) {
      if (void* memory = alloc_code_memory(reinterpret_cast<void*>(anchor - distance), size)) {
        return CodeMemory(memory, size);
      }
    }
  }
  return CodeMemory(alloc_code_memory(nullptr, size), size);
}

CodeMemory CodeMemory::near_code(size_t size) { return near_anchor(code_placement_anchor(), size); }

}  // namespace vesk
