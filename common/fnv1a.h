#pragma once

// 64-bit FNV-1a: a quick hash over bytes, for names and fingerprints that
// must stay the same from run to run (the pipeline cache file's name, the
// display lists' fingerprints). Not for anything an adversary controls.

#include <cstddef>
#include <cstdint>

namespace vesk {

inline constexpr uint64_t kFnv1aBasis = 0xcbf29ce484222325ull;

// Continues the hash over the bytes; start with kFnv1aBasis.
inline uint64_t fnv1a(uint64_t hash, const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace vesk
