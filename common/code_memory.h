#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

// Executable memory for translated code.
//
// Generated code calls the program's own functions with E8 rel32, which only
// reaches 2 GB either way, so each translator places its buffer near the
// program's code: from an anchor (the address of alloc_code_memory rounded
// down to 64 MB) it tries anchor + k * 64 MB, then anchor - k * 64 MB, for
// k = 1 to 23 (while k * 64 MB stays below 0x60000000), and only then takes
// memory anywhere. A buffer elsewhere still works; its calls take the
// 12-byte form.

constexpr uintptr_t kCodePlacementStep = 0x4000000;    // 64 MB
constexpr uintptr_t kCodePlacementReach = 0x60000000;  // the search stays within this distance

// Asks the system for `size` bytes, readable, writable and executable,
// committed at once, at exactly `address` (nullptr: anywhere). Memory that is
// already mapped is never replaced. Returns nullptr when the system refuses
// or cannot give that address.
void* alloc_code_memory(void* address, size_t size);

// Gives back memory of alloc_code_memory (the same size).
void free_code_memory(void* memory, size_t size);

// The anchor of the placement search: alloc_code_memory's own address rounded
// down to a multiple of 64 MB.
uintptr_t code_placement_anchor();

// The owner of one block of executable memory; released when it goes.
class CodeMemory {
 public:
  CodeMemory() = default;
  ~CodeMemory();
  CodeMemory(CodeMemory&& other) noexcept;
  CodeMemory& operator=(CodeMemory&& other) noexcept;
  CodeMemory(const CodeMemory&) = delete;
  CodeMemory& operator=(const CodeMemory&) = delete;

  // Exactly at `address` (nullptr: anywhere); empty when that fails.
  static CodeMemory at(void* address, size_t size);
  // The placement search above with this anchor; empty when even "anywhere"
  // fails. The anchor is a parameter so the search can be tried from other
  // starting points; translators use near_code.
  static CodeMemory near_anchor(uintptr_t anchor, size_t size);
  // The placement search from code_placement_anchor().
  static CodeMemory near_code(size_t size);

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  CodeMemory(void* data, size_t size) : data_(static_cast<uint8_t*>(data)), size_(data ? size : 0) {}
  void release();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vesk
