// The final picture: the front and back sources mixed by a factor, the clear
// colour where the 3D holds nothing, and the two 2D layers below or above
// the 3D, each keyed by its alpha bit. Layer 1 always ends above layer 2.

#ifdef VULKAN
layout(set = 0, binding = 0) uniform sampler2D u_front;
layout(set = 0, binding = 1) uniform sampler2D u_back;
layout(set = 0, binding = 2) uniform sampler2D u_layer1;
layout(set = 0, binding = 3) uniform sampler2D u_layer2;
layout(push_constant) uniform Compose {
  float u_factor;
  float u_mult_f;
  float u_mult_b;
  float u_mult_1;
  float u_mult_2;
  float u_keyed_1;
  float u_keyed_2;
  float u_keyed_3d;
  float u_above_1;
  float u_above_2;
  int u_invert_f;
  int u_invert_b;
  vec4 u_clear;
};
#else
uniform sampler2D u_front;
uniform sampler2D u_back;
uniform sampler2D u_layer1;
uniform sampler2D u_layer2;
uniform float u_factor;
uniform float u_mult_f;
uniform float u_mult_b;
uniform float u_mult_1;
uniform float u_mult_2;
uniform float u_keyed_1;
uniform float u_keyed_2;
uniform float u_keyed_3d;
uniform float u_above_1;
uniform float u_above_2;
uniform int u_invert_f;
uniform int u_invert_b;
uniform vec4 u_clear;
#endif

layout(location = 0) in vec2 p_texcoords;
layout(location = 0) out vec4 fragColor;

void main() {
  vec2 t = p_texcoords;
  vec2 flipped = vec2(t.s, 1.0 - t.t);

  vec4 F = texture(u_front, u_invert_f != 0 ? flipped : t) * u_mult_f;
  vec4 B = texture(u_back, u_invert_b != 0 ? flipped : t) * u_mult_b;
  // Layers are stored top row first, so they are always read flipped.
  vec4 L1 = texture(u_layer1, flipped);
  vec4 L2 = texture(u_layer2, flipped);

  float on1 = u_mult_1 > 0.0 ? 1.0 : 0.0;
  float on2 = u_mult_2 > 0.0 ? 1.0 : 0.0;
  // The key is the alpha bit: any alpha that is not zero covers.
  float cover1 = u_keyed_1 > 0.0 ? (L1.a >= 0.1 ? 1.0 : 0.0) : 1.0;
  float cover2 = u_keyed_2 > 0.0 ? (L2.a >= 0.1 ? 1.0 : 0.0) : 1.0;

  // A source read flipped is a layer used as a blender input: it lets
  // nothing through.
  if (u_invert_f != 0) F.a = 0.0;
  if (u_invert_b != 0) B.a = 0.0;

  // C.a is what the 3D picture lets through.
  vec4 C = mix(F, B, u_factor);
  // The clear colour shows where the 3D holds nothing and covers what is
  // below when its alpha is set.
  C.rgb += C.a * u_clear.rgb;
  C.a *= 1.0 - u_clear.a;

  float cover3d = u_keyed_3d > 0.0 ? (C.a >= 0.999 ? 0.0 : 1.0) : 1.0;

  vec3 below = C.rgb;
  below = mix(below, L2.rgb * u_mult_2, cover2 * on2 * (1.0 - u_above_2));
  below = mix(below, L1.rgb * u_mult_1, cover1 * on1 * (1.0 - u_above_1));
  C.rgb = mix(below, C.rgb, cover3d);

  C.rgb = mix(C.rgb, L2.rgb * u_mult_2, cover2 * on2 * u_above_2);
  C.rgb = mix(C.rgb, L1.rgb * u_mult_1, cover1 * on1 * u_above_1);
  fragColor = C;
}
