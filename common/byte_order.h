#pragma once

#include <cstdint>
#include <bit>
#include <cstring>

namespace vesk {

// Little-endian loads and stores at any alignment. Every file format the
// system reads or writes (save states, WAV, zip, ELF) and every emulated bus
// is little-endian, as is the x86-64 host, so these are plain copies.
static_assert(std::endian::native == std::endian::little);

template <typename T>
inline T load_le(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <typename T>
inline void store_le(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

inline uint16_t load_le16(const uint8_t* p) { return load_le<uint16_t>(p); }
inline uint32_t load_le32(const uint8_t* p) { return load_le<uint32_t>(p); }
inline uint64_t load_le64(const uint8_t* p) { return load_le<uint64_t>(p); }
inline void store_le16(uint8_t* p, uint16_t value) { store_le(p, value); }
inline void store_le32(uint8_t* p, uint32_t value) { store_le(p, value); }
inline void store_le64(uint8_t* p, uint64_t value) { store_le(p, value); }

}  // namespace vesk
