#pragma once

// A block of emulated memory that costs nothing until it is touched. The
// board holds about 300 MB of such memories; a game touches a fraction of
// them. Clearing hands the pages back instead of writing zeros, so a reset
// does not commit what the game never used.
//
// The memory is a shared memory object (memfd) mapped once here: the SH-4's
// translated code maps the same object a second time into its own address
// range (Sh4FastMemory), so both see the same bytes without a copy. Where the
// system has no memory objects it is a private anonymous mapping, which
// nothing else can map.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vesk {

class ZeroMemory {
 public:
  explicit ZeroMemory(size_t size);
  ~ZeroMemory();
  ZeroMemory(const ZeroMemory&) = delete;
  ZeroMemory& operator=(const ZeroMemory&) = delete;

  // Every byte 0 again.
  void clear();

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  std::span<uint8_t> span() { return {data_, size_}; }
  std::span<const uint8_t> span() const { return {data_, size_}; }
  operator std::span<uint8_t>() { return span(); }
  operator std::span<const uint8_t>() const { return span(); }
  uint8_t& operator[](size_t i) { return data_[i]; }
  uint8_t operator[](size_t i) const { return data_[i]; }

  // The memory object behind `size` bytes at `host` and their offset in it,
  // when they lie wholly inside one living ZeroMemory that has one.
  struct Backing {
    int fd = -1;
    uint64_t offset = 0;
  };
  static bool backing(const uint8_t* host, size_t size, Backing& out);

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;  // the memory object, or -1 (a private mapping)
};

}  // namespace vesk
