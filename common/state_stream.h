#pragma once

#include <cstdint>
#include <cstdio>

namespace vesk {

// A save-state file as a run of sized items: a little-endian u32 byte count,
// then the bytes. A reader refuses an item whose count is not what it expects,
// so a state made by another build is caught at its first changed item. The
// caller opens and closes the file and handles the header before the items.
struct StateStream {
  enum Mode : uint32_t { kWrite = 0, kRead = 1 };

  std::FILE* file = nullptr;  // not owned
  uint32_t mode = kWrite;

  bool write_item(const void* data, uint32_t size);
  bool read_item(void* buffer, uint32_t size);
  // The count of the next item without moving; 0 at the end or on any failure.
  uint32_t peek_item_size();
  bool skip_item();

  template <typename T>
  bool write_value(const T& value) {
    return write_item(&value, sizeof(T));
  }
  template <typename T>
  bool read_value(T& value) {
    return read_item(&value, sizeof(T));
  }
};

}  // namespace vesk
