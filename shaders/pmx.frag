// One pixel of a Neon 250 triangle: texel over vertex colour by the shading
// code, the offset colour, fog. NATIVE keeps a pixel only when its chip
// pixel's centre is covered. LIST keeps the fragment in its pixel's list for
// the sort pass instead of writing it.

#ifdef LIST
// The depth test runs first, against the depth the other draws left.
layout(early_fragment_tests) in;
#endif

#ifdef NATIVE
layout(location = 0) noperspective in vec4 q_color;
layout(location = 1) noperspective in vec4 q_offset;
layout(location = 2) in vec2 q_uv;
layout(location = 3) flat in vec2 q_corner0;
layout(location = 4) flat in vec2 q_corner1;
layout(location = 5) flat in vec2 q_corner2;
#else
layout(location = 0) noperspective in vec4 v_color;
layout(location = 1) noperspective in vec4 v_offset;
layout(location = 2) in vec2 v_uv;
#endif

#ifdef VULKAN
layout(push_constant) uniform Draw {
  float most_w;
  float lod_bias;
  int flags;
  float scale;
  float fog_density;
  uint fog_color;
  uint fog_vertex_color;
#ifdef LIST
  uint order;
  uint mode;
#endif
} u_draw;
#define u_lod_bias u_draw.lod_bias
#define u_flags u_draw.flags
#define u_scale u_draw.scale
#define u_fog_density u_draw.fog_density
#define u_order u_draw.order
#define u_mode u_draw.mode
// Colour words hold red in bits 16-23, green in 8-15, blue in 0-7.
#define FOG_COLOR (unpackUnorm4x8(u_draw.fog_color).zyx)
#define FOG_VERTEX_COLOR (unpackUnorm4x8(u_draw.fog_vertex_color).zyx)
layout(set = 0, binding = 0) uniform sampler2D u_texture;
layout(set = 0, binding = 1) uniform sampler2D u_fog;
#else
uniform float u_lod_bias;
uniform int u_flags;
uniform float u_fog_density;
uniform vec3 u_fog_color;
uniform vec3 u_fog_vertex_color;
#ifdef NATIVE
uniform float u_scale;
#endif
#ifdef LIST
uniform uint u_order;
uniform uint u_mode;
#endif
#define FOG_COLOR u_fog_color
#define FOG_VERTEX_COLOR u_fog_vertex_color
uniform sampler2D u_texture;
uniform sampler2D u_fog;
#endif

#ifdef LIST
// A kept fragment, 16 bytes: colour as RGBA8 (red in bits 0-7), window depth,
// the pixel's previous fragment (index + 1, 0 ends the list), and its rank in
// the chip's order << 6 | source code | destination code << 3.
struct node_t {
  uint color;
  float depth;
  uint next;
  uint order;
};
#ifdef VULKAN
layout(std430, set = 1, binding = 0) buffer nodes_t { node_t u_nodes[]; };
layout(r32ui, set = 1, binding = 1) uniform coherent uimage2D u_heads;
layout(std430, set = 1, binding = 2) buffer count_t { uint u_count; };
#else
layout(std430, binding = 0) buffer nodes_t { node_t u_nodes[]; };
layout(r32ui, binding = 0) uniform coherent uimage2D u_heads;
layout(std430, binding = 1) buffer count_t { uint u_count; };
#endif
#endif

layout(location = 0) out vec4 o_color;

#ifdef NATIVE
float cross2(vec2 a, vec2 b) { return a.x * b.y - a.y * b.x; }

// Whether the point lies on the inner side of the edge a -> b; a point on the
// edge belongs to the edges that run upwards, or rightwards when flat.
bool holds(vec2 a, vec2 b, vec2 point, float area) {
  float e = cross2(b - a, point - a);
  if (area < 0.0) e = -e;
  if (e != 0.0) return e > 0.0;
  vec2 d = area > 0.0 ? b - a : a - b;
  return d.y < 0.0 || (d.y == 0.0 && d.x > 0.0);
}

bool in_triangle(vec2 p) {
  float area = cross2(q_corner1 - q_corner0, q_corner2 - q_corner0);
  return area != 0.0 && holds(q_corner0, q_corner1, p, area) && holds(q_corner1, q_corner2, p, area) &&
         holds(q_corner2, q_corner0, p, area);
}
#endif

// The table fog of 1/W: 8 octaves of z from 1 to 256, 16 linear steps each,
// a texel a step holding the fog at its start and its end.
float table_fog(float inv_w) {
  float z = clamp(inv_w * u_fog_density, 1.0, 255.9999);
  // z = m * 2^e with m in [0.5, 1): the octave is e - 1, exactly.
  int e;
  float m = frexp(z, e);
  float step = m * 32.0 - 16.0;
  vec2 ends = texelFetch(u_fog, ivec2((e - 1) * 16 + int(step), 0), 0).rg;
  return mix(ends.x, ends.y, fract(step));
}

#ifdef LIST
// Whether blending the fragment with these codes leaves every colour below
// as it is, so that it need not be kept.
bool keeps_below(vec4 c, uint mode) {
  uint s = mode & 7u, d = mode >> 3;
  bool adds_nothing = s == 0u || s == 7u || (s == 4u && c.a == 0.0) || (s == 5u && c.a == 1.0);
  bool keeps_whole = d == 1u || d == 6u || (d == 4u && c.a == 1.0) || (d == 5u && c.a == 0.0);
  for (int i = 0; i < 3; ++i) {
    bool added = !(adds_nothing || c[i] == 0.0);
    bool kept = keeps_whole || (d == 2u && c[i] == 1.0) || (d == 3u && c[i] == 0.0);
    if (added || !kept) return false;
  }
  return true;
}
#endif

void main() {
#ifdef NATIVE
  vec4 color_in = q_color, offset = q_offset;
  vec2 uv = q_uv;
  vec4 dx_color = dFdx(q_color), dy_color = dFdy(q_color);
  vec4 dx_offset = dFdx(q_offset), dy_offset = dFdy(q_offset);
  vec2 dx_uv = dFdx(q_uv), dy_uv = dFdy(q_uv);
  vec2 at = gl_FragCoord.xy / u_scale;
  vec2 centre = floor(at) + 0.5;
  if (!in_triangle(centre)) discard;
  if (!in_triangle(at)) {
    vec2 d = (centre - at) * u_scale;
    color_in += dx_color * d.x + dy_color * d.y;
    offset += dx_offset * d.x + dy_offset * d.y;
    uv += dx_uv * d.x + dy_uv * d.y;
  }
#else
  vec4 color_in = v_color, offset = v_offset;
  vec2 uv = v_uv;
#endif

  vec4 color = color_in;
  if ((u_flags & 2) == 0) color.a = 1.0;
  if ((u_flags & 1) != 0) {
#ifdef NATIVE
    // The level from the derivatives taken before any pixel moved.
    float bias = exp2(u_lod_bias);
    vec4 texel = textureGrad(u_texture, uv, dx_uv * bias, dy_uv * bias);
#else
    vec4 texel = texture(u_texture, uv, u_lod_bias);
#endif
    if ((u_flags & 4) != 0) texel.a = 1.0;
    int shading = (u_flags >> 4) & 3;
    if (shading == 0) {
      color = texel;
    } else if (shading == 1) {
      color = vec4(texel.rgb * color.rgb, texel.a);
    } else if (shading == 2) {
      color.rgb = mix(color.rgb, texel.rgb, texel.a);
    } else {
      color *= texel;
    }
  }
  if ((u_flags & 8) != 0) color.rgb = min(color.rgb + offset.rgb, vec3(1.0));

  int fog = (u_flags >> 6) & 3;
  if (fog == 0) {
    color.rgb = mix(color.rgb, FOG_COLOR, table_fog(gl_FragCoord.w));
  } else if (fog == 1) {
    color.rgb = mix(color.rgb, FOG_VERTEX_COLOR, offset.a);
  } else if (fog == 3) {
    color = vec4(FOG_COLOR, table_fog(gl_FragCoord.w));
  }

#ifdef LIST
  uint bits = packUnorm4x8(color);
  if (keeps_below(unpackUnorm4x8(bits), u_mode)) return;
  uint n = atomicAdd(u_count, 1u);
  // A full buffer drops the fragment; the count still tells how many there were.
  if (n < uint(u_nodes.length())) {
    u_nodes[n].color = bits;
    u_nodes[n].depth = gl_FragCoord.z;
    u_nodes[n].next = imageAtomicExchange(u_heads, ivec2(gl_FragCoord.xy), n + 1u);
    u_nodes[n].order = ((u_order + uint(gl_PrimitiveID)) << 6) | u_mode;
  }
#else
  o_color = color;
#endif
}
