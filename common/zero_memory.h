#pragma once

// A block of emulated memory that costs nothing until it is touched: an
// anonymous private mapping, whose pages the kernel backs with the shared zero
// page until the first write. The board holds about 300 MB of such memories;
// a game touches a fraction of them. Clearing hands the pages back instead of
// writing zeros, so a reset does not commit what the game never used.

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

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vesk
