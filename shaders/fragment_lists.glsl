// The translucent fragment lists shared by the mesh fragment stage and the
// sort pass: one buffer of 32-byte fragments, a per-pixel head (index + 1
// of the pixel's last fragment, 0 when none) and the count of fragments
// appended, which goes on counting past the buffer's end. The 4.1 build
// peels translucent layers instead and has none of them.

#ifndef PEELING
struct node_t {
  vec4 color;   // clamped to 0-1
  float depth;  // the sort depth
  uint next;    // index + 1 of the pixel's previous fragment; 0 ends the list
  uint order;   // the mesh's order + its primitive
  uint mode;    // the blend mode, 0-3
};

#ifdef VULKAN
// LISTS_SET: the set the lists are bound in (defined when compiled).
layout(std430, set = LISTS_SET, binding = 0) buffer nodes_t {
  node_t u_nodes[];
};
layout(set = LISTS_SET, binding = 1, r32ui) uniform coherent uimage2D u_heads;
#else
layout(std430, binding = 0) buffer nodes_t {
  node_t u_nodes[];
};
layout(binding = 0, r32ui) uniform coherent uimage2D u_heads;
#endif
#endif
