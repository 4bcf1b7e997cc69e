// The whole-picture pass after a viewport's collection (after
// fragment_lists.glsl): each pixel's listed fragments blended over the colour
// below, farthest first and, at one depth, in the order they were sent. At
// most KEPT fragments are held at a time; a longer list is walked again for
// the next KEPT after the last one blended (the result is the same for any
// KEPT).

#define KEPT 8

#ifdef VULKAN
layout(set = LISTS_SET, binding = 2) uniform sampler2D u_below;
#else
uniform sampler2D u_below;
#endif

layout(location = 0) out vec4 fragColor;

// (depth a, order a) comes before (depth b, order b).
bool comes_before(float da, uint oa, float db, uint ob) { return da > db || (da == db && oa < ob); }

void main() {
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  uint head = imageLoad(u_heads, pixel).r;
  if (head == 0u) discard;  // no fragment: the pixel keeps its colour

  // The colour below, held as 0-255; each result is rounded before the next
  // and nothing is fused or reordered.
  precise vec4 colour = floor(texelFetch(u_below, pixel, 0) * 255.0 + 0.5);
  float last_depth = 2.0;
  uint last_order = 0u;
  for (;;) {
    uint kept[KEPT];
    float kept_depth[KEPT];
    uint kept_order[KEPT];
    int count = 0;
    bool more = false;
    for (uint i = head; i != 0u; i = u_nodes[i - 1u].next) {
      float depth = u_nodes[i - 1u].depth;
      uint order = u_nodes[i - 1u].order;
      if (!comes_before(last_depth, last_order, depth, order)) continue;  // blended already
      int at;
      if (count < KEPT) {
        at = count++;
      } else {
        more = true;
        if (!comes_before(depth, order, kept_depth[KEPT - 1], kept_order[KEPT - 1])) continue;
        at = KEPT - 1;
      }
      // Moved into place.
      while (at > 0 && comes_before(depth, order, kept_depth[at - 1], kept_order[at - 1])) {
        kept[at] = kept[at - 1];
        kept_depth[at] = kept_depth[at - 1];
        kept_order[at] = kept_order[at - 1];
        --at;
      }
      kept[at] = i - 1u;
      kept_depth[at] = depth;
      kept_order[at] = order;
    }
    for (int k = 0; k < count; ++k) {
      vec4 src = u_nodes[kept[k]].color;
      uint mode = u_nodes[kept[k]].mode;
      precise float through = colour.a * (1.0 - src.a);
      if (mode == 1u) {
        colour = vec4(src.rgb * colour.rgb, 0.0);
      } else if (mode == 2u) {
        colour = vec4(src.rgb * 255.0 + colour.rgb, through);
      } else {
        colour = vec4(src.rgb * 255.0 + colour.rgb * (1.0 - src.a), through);
      }
      colour = floor(clamp(colour, 0.0, 255.0) + 0.5);
    }
    if (!more) break;
    last_depth = kept_depth[KEPT - 1];
    last_order = kept_order[KEPT - 1];
  }
  fragColor = colour / 255.0;
}
