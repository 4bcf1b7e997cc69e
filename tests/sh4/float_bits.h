#pragma once

// A float's or a double's bits, as the FPU tests compare results.

#include <bit>
#include <cstdint>

namespace vesk::test {

inline uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
inline uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

}  // namespace vesk::test
