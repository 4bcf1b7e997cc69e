#include "common/zero_memory.h"

#include <sys/mman.h>

#include <cstring>

#include "common/log.h"

namespace vesk {

ZeroMemory::ZeroMemory(size_t size) : size_(size) {
  if (size == 0) return;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) fatal_error("board: out of memory for a memory of %zu bytes", size);
  data_ = static_cast<uint8_t*>(p);
}

ZeroMemory::~ZeroMemory() {
  if (data_) munmap(data_, size_);
}

void ZeroMemory::clear() {
  if (!data_) return;
  // A private anonymous mapping reads zeros again after MADV_DONTNEED; should
  // the kernel refuse, the bytes are cleared by hand.
  if (madvise(data_, size_, MADV_DONTNEED) != 0) std::memset(data_, 0, size_);
}

}  // namespace vesk
