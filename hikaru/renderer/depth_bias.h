#pragma once

// The mesh instruction's signed 11-bit depth-bias field, stored as a float in
// each mesh. Its low ten bits scale the mesh's depth a little towards the
// viewer; its sign bit (0x400 of the truncated value, set for every negative
// bias) puts the mesh into the second depth family, which the drawings keep
// in a depth buffer of its own while a viewport holds both families.

#include <cstdint>
#include <limits>

namespace vesk {

// Each step of the low ten bits brings the depth this much nearer.
inline constexpr float kDepthBiasStep = 8.544922e-5f;

// The bias truncated toward zero. The float comes from game data: NaN gives
// 0 and values outside the 32-bit integers saturate (a plain conversion of
// them is undefined), as the drawings convert the same float.
inline int32_t depth_bias_bits(float bias) {
  if (!(bias == bias)) return 0;
  if (bias >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (bias <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(bias);
}

inline bool depth_bias_flagged(float bias) { return (depth_bias_bits(bias) & 0x400) != 0; }

// What a drawing multiplies the depth by for a polygon type with the depth
// bias on.
inline float depth_bias_scale(float bias) {
  return 1.0f - static_cast<float>(depth_bias_bits(bias) & 0x3FF) * kDepthBiasStep;
}

}  // namespace vesk
