#pragma once

// The mesh instruction's signed 11-bit depth-bias field, stored as a float in
// each mesh. Its low ten bits scale the mesh's depth a little towards the
// viewer; its sign bit (0x400 of the truncated value, set for every negative
// bias) puts the mesh into the second depth family, which the drawings keep
// in a depth buffer of its own while a viewport holds both families.

#include <cstdint>

namespace vesk {

// Each step of the low ten bits brings the depth this much nearer.
inline constexpr float kDepthBiasStep = 8.544922e-5f;

inline int32_t depth_bias_bits(float bias) { return static_cast<int32_t>(bias); }

inline bool depth_bias_flagged(float bias) { return (depth_bias_bits(bias) & 0x400) != 0; }

// What a drawing multiplies the depth by for a polygon type with the depth
// bias on.
inline float depth_bias_scale(float bias) {
  return 1.0f - static_cast<float>(depth_bias_bits(bias) & 0x3FF) * kDepthBiasStep;
}

}  // namespace vesk
