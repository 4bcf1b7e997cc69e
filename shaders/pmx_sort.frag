// The sort pass after a run of listed Neon 250 draws: each pixel's kept
// fragments blended over the colour below, farthest first, equal depths in
// the chip's order, in 8-bit steps as the chip's colour buffer holds them.
// Sixteen slots that every fragment walks down; longer lists take further
// passes over the whole list, from where the last pass ended.

struct node_t {
  uint color;
  float depth;
  uint next;
  uint order;
};
#ifdef VULKAN
layout(std430, set = 0, binding = 0) readonly buffer nodes_t { node_t u_nodes[]; };
layout(r32ui, set = 0, binding = 1) uniform readonly uimage2D u_heads;
layout(set = 0, binding = 2) uniform sampler2D u_below;
#else
layout(std430, binding = 0) readonly buffer nodes_t { node_t u_nodes[]; };
layout(r32ui, binding = 0) uniform readonly uimage2D u_heads;
uniform sampler2D u_below;
#endif

layout(location = 0) out vec4 o_color;

const int KEPT = 16;

// Fragment a comes before b: farther (smaller depth), or at the same depth
// earlier in the chip's order.
bool before(float da, uint oa, float db, uint ob) { return da < db || (da == db && oa < ob); }

vec3 factor(uint code, vec3 other, float alpha) {
  if (code == 1u || code == 6u) return vec3(1.0);  // the destination alpha is always one
  if (code == 2u) return other;
  if (code == 3u) return vec3(1.0) - other;
  if (code == 4u) return vec3(alpha);
  if (code == 5u) return vec3(1.0 - alpha);
  return vec3(0.0);
}

void main() {
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  uint head = imageLoad(u_heads, pixel).r;
  if (head == 0u) discard;
  vec3 colour = floor(texelFetch(u_below, pixel, 0).rgb * 255.0 + 0.5);

  float threshold_depth = -1.0;
  uint threshold_order = 0u;
  for (;;) {
    float depths[KEPT];
    uint orders[KEPT];
    uint colors[KEPT];
    int num = 0;
    for (uint i = head; i != 0u; i = u_nodes[i - 1u].next) {
      float d = u_nodes[i - 1u].depth;
      uint o = u_nodes[i - 1u].order;
      if (!before(threshold_depth, threshold_order, d, o)) continue;
      uint c = u_nodes[i - 1u].color;
      int filled = min(num, KEPT);
      ++num;
      for (int k = 0; k < KEPT; ++k) {
        if (k == filled) {
          depths[k] = d;
          orders[k] = o;
          colors[k] = c;
          break;
        }
        if (before(d, o, depths[k], orders[k])) {
          float td = depths[k];
          uint to = orders[k], tc = colors[k];
          depths[k] = d;
          orders[k] = o;
          colors[k] = c;
          d = td;
          o = to;
          c = tc;
        }
      }
    }
    int blended = min(num, KEPT);
    for (int k = 0; k < blended; ++k) {
      vec4 src = unpackUnorm4x8(colors[k]);
      uint mode = orders[k] & 63u;
      vec3 below = colour / 255.0;
      precise vec3 sum = src.rgb * factor(mode & 7u, below, src.a) + below * factor(mode >> 3, src.rgb, src.a);
      colour = floor(clamp(sum, 0.0, 1.0) * 255.0 + 0.5);
    }
    if (num <= KEPT) break;
    threshold_depth = depths[KEPT - 1];
    threshold_order = orders[KEPT - 1];
  }
  o_color = vec4(colour / 255.0, 1.0);
}
