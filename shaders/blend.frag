// The board's blend of two 3D buffers: the picture just drawn and a kept one,
// mixed at a rate in 256ths with integer arithmetic, each product losing its
// fraction before the sum, as the board's blender does.

#ifdef VULKAN
layout(set = 0, binding = 0) uniform sampler2D u_drawn;
layout(set = 0, binding = 1) uniform sampler2D u_kept;
layout(push_constant) uniform Rate {
  int u_rate;
};
#else
uniform sampler2D u_drawn;
uniform sampler2D u_kept;
uniform int u_rate;
#endif

layout(location = 0) out vec4 fragColor;

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec4 drawn = ivec4(floor(texelFetch(u_drawn, p, 0) * 255.0 + 0.5));
  ivec4 kept = ivec4(floor(texelFetch(u_kept, p, 0) * 255.0 + 0.5));
  // From 0x80 up the kept buffer counts one more, so 0xFF keeps it whole
  // (256) and 0 keeps the drawn buffer whole.
  int k = u_rate + (u_rate >> 7);
  ivec4 result = ((kept * k) >> 8) + ((drawn * (256 - k)) >> 8);
  fragColor = vec4(result) / 255.0;
}
