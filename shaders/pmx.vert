// One corner of a Neon 250 triangle. The chip gives screen positions in its
// 640 x 480 space (y from the top) and 1/W, larger nearer; its depth buffer
// holds 1/W scaled into 0-1 and interpolated linearly across the screen,
// and it interpolates colours without perspective, texture coordinates with.

layout(location = 0) in vec3 a_position;  // x, y, 1/W
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;   // bytes B, G, R, A
layout(location = 3) in vec4 a_offset;  // bytes B, G, R, A; alpha is the vertex fog

#ifdef VULKAN
layout(push_constant) uniform Draw {
  float most_w;
  float lod_bias;
  int flags;
  float scale;
} u_draw;
#define u_most_w u_draw.most_w
#else
uniform float u_most_w;
#endif

layout(location = 0) noperspective out vec4 v_color;
layout(location = 1) noperspective out vec4 v_offset;
layout(location = 2) out vec2 v_uv;

void main() {
  // 1/W of 0 (infinitely far) still needs a finite w.
  float w = 1.0 / max(a_position.z, 1e-7);
  float depth = a_position.z / u_most_w;
  float x = a_position.x * 2.0 / 640.0 - 1.0;
  float y = 1.0 - a_position.y * 2.0 / 480.0;
#if defined(VULKAN) || defined(DEPTH_FROM_0)
  gl_Position = vec4(x * w, y * w, depth * w, w);
#else
  gl_Position = vec4(x * w, y * w, (2.0 * depth - 1.0) * w, w);
#endif
  v_uv = a_uv;
  v_color = a_color.bgra;
  v_offset = a_offset.bgra;
}
