// The final picture scaled into a window rectangle: each window pixel is the
// area-weighted mean of the picture pixels it covers. u_rect = (x, y) where
// the rectangle starts in the window, (sx, sy) the picture pixels that one
// window pixel covers each way. A window a whole number of times smaller
// averages whole blocks; one of the picture's own size copies it.

#ifdef VULKAN
layout(set = 0, binding = 0) uniform sampler2D u_picture;
layout(push_constant) uniform Present {
  vec4 u_rect;
  float u_window_h;
};
#else
uniform sampler2D u_picture;
uniform vec4 u_rect;
#endif

layout(location = 0) out vec4 fragColor;

void main() {
  vec2 p = gl_FragCoord.xy;
#ifdef VULKAN
  // y counted from the bottom as on OpenGL; a picture as target passes 0,
  // its bottom line being first already.
  if (u_window_h > 0.0) p.y = u_window_h - p.y;
#endif
  vec2 from = (p - 0.5 - u_rect.xy) * u_rect.zw;
  vec2 to = from + u_rect.zw;
  ivec2 last = textureSize(u_picture, 0) - 1;
  vec3 sum = vec3(0.0);
  for (int j = int(floor(from.y)); j < int(ceil(to.y)); ++j) {
    float wy = min(to.y, float(j + 1)) - max(from.y, float(j));
    for (int i = int(floor(from.x)); i < int(ceil(to.x)); ++i) {
      float wx = min(to.x, float(i + 1)) - max(from.x, float(i));
      // Pixels outside the picture repeat its edge.
      sum += texelFetch(u_picture, clamp(ivec2(i, j), ivec2(0), last), 0).rgb * (wx * wy);
    }
  }
  fragColor = vec4(sum / (u_rect.z * u_rect.w), 1.0);
}
