// Meshes and vertices: the command processor receives vertices one
// instruction at a time and passes them through a ring of three slots; a push
// may complete a triangle with the two vertices before it, as a strip or as a
// fan. A mesh is a run of triangles with one state, opened by the first
// vertex instruction after a state change.

#include <bit>
#include <cmath>
#include <cstring>

#include "hikaru/gpu/gpu.h"

namespace vesk {

namespace {

// Word 0 of a vertex instruction.
constexpr uint32_t kWinding = 0x1;
// Bit 1 makes the push a fan, so the first vertex stays while the other two turn over; without it
// the ring turns as a strip.
constexpr uint32_t kFan = 0x2;
// Bit 23 adds a reversed copy of each triangle, with negated normals.
constexpr uint32_t kTwoSided = 1u << 23;

// Bits 9-11: 0 adds a vertex only, 7 also completes a triangle; callers reject any other value.
uint32_t triangle_bits(uint32_t w0) { return (w0 >> 9) & 7; }

}  // namespace

void Gpu::open_mesh(uint32_t pc) {
  // Meshes do not nest; close_mesh must come between two opens.
  if (mesh_) fail("a mesh is open already", pc);
  DisplayList& list = current_list();
  list.reserve();
  const uint32_t polytype = cp_.polytype & 7;
  GpuMesh& mesh = list.open_mesh(cp_.active_viewport.depth_function & 7, polytype);

  GpuLightTable table;
  for (unsigned t = 0; t < 4; ++t) {
    for (unsigned e = 0; e < 8; ++e) {
      // Each 32-bit table entry gives two 16-bit points, high half first, so 0x12345678 gives
      // 0x1234 then 0x5678.
      table.points[t][2 * e] = uint16_t(cp_.light_tables[t][e] >> 16);
      table.points[t][2 * e + 1] = uint16_t(cp_.light_tables[t][e]);
    }
  }
  GpuModelview second;
  std::memcpy(second.m, cp_.second, sizeof second.m);

  // The mesh records the list's state records and indices as they are at opening, so later state
  // changes need a new mesh.
  mesh.first_index = list.index_count;
  mesh.open_address = pc;
  mesh.viewport = list.add_viewport(cp_.active_viewport);
  mesh.material = list.add_material(cp_.material);
  mesh.texhead = list.add_texhead(cp_.texhead);
  mesh.lightset = list.add_lightset(cp_.lightset, table);
  mesh.modelview = list.add_modelview(modelview_in_force());
  mesh.second_modelview = list.add_second_modelview(second);
  mesh.instances = 1;
  mesh.depth_bias = float(cp_.depth_bias);
  mesh.pattern = cp_.pattern;
  mesh.alpha = cp_.polyalpha;
  mesh.polygon_type = polytype;
  mesh_ = &mesh;

  // The ring's vertices go on into this mesh with its material's colours.
  if (cp_.ring_count > 3) cp_.ring_count = 3;
  for (unsigned i = 3 - cp_.ring_count; i < 3; ++i) {
    RingSlot& slot = cp_.ring[cp_.ring_order[i]];
    const GpuMaterial& m = cp_.material;
    std::memcpy(slot.vertex.diffuse, m.diffuse, 3);
    std::memcpy(slot.vertex.specular, m.specular, 4);
    std::memcpy(slot.vertex.ambient, m.ambient, 3);
    for (unsigned k = 0; k < 3; ++k) slot.vertex.material_colour[k] = float(m.unknown[k]) / 255.0f;
    // Minus one means not yet in the current list, so a reused ring vertex is added again,
    // carrying the new material's colours.
    slot.index = -1;
    slot.back = -1;
  }
  cp_.ring_triangles = 0;
}

void Gpu::close_mesh(uint32_t pc) {
  if (!mesh_) fail("no mesh is open", pc);
  // A mesh's triangle count includes the back faces of two-sided triangles.
  mesh_->triangles = cp_.ring_triangles;
  mesh_->close_address = pc;
  mesh_ = nullptr;
}

void Gpu::forget_list_indices() {
  for (RingSlot& slot : cp_.ring) {
    slot.index = -1;
    slot.back = -1;
  }
}

// Builds the back copy of a slot's vertex with negated normals; it is added to the list once and
// cached in back until the slot changes.
uint32_t Gpu::emit_vertex(unsigned slot_number) {
  RingSlot& slot = cp_.ring[slot_number];
  if (slot.back == -1) {
    GpuVertex back = slot.vertex;
    for (float& n : back.normal) n = -n;
    slot.back = int32_t(current_list().add_vertex(back));
  }
  return uint32_t(slot.back);
}

void Gpu::set_texcoords(unsigned slot_number, uint32_t w0, int16_t u16, int16_t v16, bool pan) {
  RingSlot& slot = cp_.ring[slot_number];
  const uint32_t format = cp_.texhead.word_2c1;
  // Coordinates come in sixteenths of a texel unless bit 14 of the format word says whole texels.
  float u = float(u16) / 16.0f, v = float(v16) / 16.0f;
  if (format & (1u << 14)) {
    u *= 16.0f;
    v *= 16.0f;
  }
  // Bits 18-19 pick a panning entry; entry 0 and the calls with pan false add no offset.
  const uint32_t p = (w0 >> 18) & 3;
  if (pan && p != 0) {
    u += float(cp_.panning[p][0]) / 16.0f;
    v += float(cp_.panning[p][1]) / 16.0f;
  }
  // Coordinates come in texels; I4 textures are addressed in half texels.
  const int k = ((format >> 26) & 7) == 2 ? 1 : 0;
  // Dividing by 16 shifted by the size exponent normalises to the texture; for example u16 256 is
  // 16 texels, and with exponent 2 (64 wide) it gives 0.25.
  slot.vertex.texcoord[0] = std::ldexp(u, -(4 + int((format >> 16) & 7) + k));
  slot.vertex.texcoord[1] = std::ldexp(v, -(4 + int((format >> 19) & 7) + k));
  // The vertex has changed, so its cached list indices no longer apply.
  slot.index = -1;
  slot.back = -1;
}

void Gpu::new_vertex(uint32_t w0, const float position[3], const float* normal, const int16_t* texcoord) {
  const uint32_t bits = triangle_bits(w0);
  if (bits != 0 && bits != 7) fail("triangle bits not known", w0);
  uint8_t* order = cp_.ring_order;
  // With order {0,1,2}, a strip gives {1,2,0} and writes slot 0, while a fan gives {0,2,1} and
  // writes slot 1.
  if (w0 & kFan) {
    std::swap(order[1], order[2]);  // the oldest stays
  } else {
    const uint8_t oldest = order[0];
    order[0] = order[1];
    order[1] = order[2];
    order[2] = oldest;
  }
  RingSlot& slot = cp_.ring[order[2]];
  slot.word = 0;
  // Only a full push keeps the old vertex as a base; other pushes clear it so no normal or
  // texcoord carries over.
  if (!(normal && texcoord)) slot.vertex = GpuVertex{};
  GpuVertex& v = slot.vertex;
  std::memcpy(v.position, position, sizeof v.position);
  const GpuMaterial& m = cp_.material;
  std::memcpy(v.diffuse, m.diffuse, 3);
  std::memcpy(v.specular, m.specular, 4);
  std::memcpy(v.ambient, m.ambient, 3);
  for (unsigned k = 0; k < 3; ++k) v.material_colour[k] = float(m.unknown[k]) / 255.0f;
  // Vertex alpha is the top byte scaled by the polygon alpha; 0x80 with alpha 1.0 stores 128, and
  // the result is clamped to 0-255.
  const float alpha = float(w0 >> 24) / 255.0f * cp_.polyalpha;
  v.diffuse[3] = alpha < 0 ? 0 : alpha > 1 ? 255 : uint8_t(alpha * 255.0f);
  ++cp_.ring_count;
  if (normal) std::memcpy(v.normal, normal, sizeof v.normal);
  // Edge bit 0 is bit 12, bit 6 is bit 13 inverted and bit 7 is bit 14 inverted.
  v.edge = uint8_t(((w0 >> 12) & 1) | ((~w0 >> 13) & 1) << 6 | ((~w0 >> 14) & 1) << 7);
  if (texcoord) set_texcoords(order[2], w0, texcoord[0], texcoord[1], true);
  slot.index = -1;
  slot.back = -1;
  emit_triangles(w0);
}

void Gpu::emit_triangles(uint32_t w0) {
  // A triangle needs bits 9-11 all set and at least three pushed vertices.
  if (triangle_bits(w0) != 7 || cp_.ring_count < 3) return;
  const unsigned o = cp_.ring_order[0], m = cp_.ring_order[1], n = cp_.ring_order[2];
  cp_.ring[n].word = w0;
  const GpuVertex& vo = cp_.ring[o].vertex;
  const GpuVertex& vm = cp_.ring[m].vertex;
  const GpuVertex& vn = cp_.ring[n].vertex;
  // Only when all three edge bytes match is a triangle with a zero or NaN cross-product area
  // dropped.
  if (vo.edge == vm.edge && vo.edge == vn.edge) {
    float a[3], b[3];
    for (unsigned k = 0; k < 3; ++k) {
      a[k] = vm.position[k] - vo.position[k];
      b[k] = vn.position[k] - vo.position[k];
    }
    const float cx = a[1] * b[2] - a[2] * b[1], cy = a[2] * b[0] - a[0] * b[2],
                cz = a[0] * b[1] - a[1] * b[0];
    const float area = cx * cx + cy * cy + cz * cz;
    if (area == 0 || std::isnan(area)) return;
  }
  DisplayList& list = current_list();
  // The oldest vertex leads, and the winding bit swaps the other two.
  const unsigned front[3] = {o, (w0 & kWinding) ? n : m, (w0 & kWinding) ? m : n};
  uint32_t index[3];
  for (unsigned i = 0; i < 3; ++i) {
    RingSlot& slot = cp_.ring[front[i]];
    // Indices are cached per slot, so a vertex shared by successive triangles is added to the list
    // only once.
    if (slot.index == -1) slot.index = int32_t(list.add_vertex(slot.vertex));
    index[i] = uint32_t(slot.index);
  }
  list.add_triangle(index[0], index[1], index[2]);
  ++cp_.ring_triangles;
  if (w0 & kTwoSided) {
    // Taking front order 0, 2, 1 reverses the winding for the back face.
    const uint32_t a = emit_vertex(front[0]);
    const uint32_t b = emit_vertex(front[2]);
    const uint32_t c = emit_vertex(front[1]);
    list.add_triangle(a, b, c);
    ++cp_.ring_triangles;
  }
}

// ---- The vertex instructions ----

void Gpu::op_push_position_s(const uint32_t* w) {
  float position[3], normal[3];
  for (unsigned k = 0; k < 3; ++k) {
    const int32_t word = int32_t(w[1 + k]);
    // The position is the top 22 bits, signed, times precision / 64; the normal is the low 10 bits
    // sign-extended, over 256, so 0x3FF gives -1/256.
    position[k] = float(word >> 10) * cp_.precision / 64.0f;
    normal[k] = float(int32_t(uint32_t(word) << 22) >> 22) / 256.0f;
  }
  new_vertex(w[0], position, normal, nullptr);
}

void Gpu::op_push_position_d(const uint32_t* w) {
  const float position[3] = {gpu_float(w[1]), gpu_float(w[2]), gpu_float(w[3])};
  new_vertex(w[0], position, nullptr, nullptr);
}

void Gpu::op_push_all(const uint32_t* w) {
  const float position[3] = {gpu_float(w[1]), gpu_float(w[2]), gpu_float(w[3])};
  // U is the low half of word 4 and V the high half.
  const int16_t texcoord[2] = {int16_t(w[4] & 0xFFFF), int16_t(w[4] >> 16)};
  const float normal[3] = {gpu_float(w[5]), gpu_float(w[6]), gpu_float(w[7])};
  new_vertex(w[0], position, normal, texcoord);
}

void Gpu::op_push_texcoords_1(const uint32_t* w) {
  const uint32_t bits = triangle_bits(w[0]);
  if (bits != 0 && bits != 7) fail("triangle bits not known", w[0]);
  // Replaces the texcoords of the newest vertex, then may complete a triangle like a push.
  set_texcoords(cp_.ring_order[2], w[0], int16_t(w[1] & 0xFFFF), int16_t(w[1] >> 16), true);
  emit_triangles(w[0]);
}

void Gpu::op_push_texcoords_3(const uint32_t* w) {
  // A number past 0xFFFF skips the texture change, but the texcoords are still set.
  const uint32_t index = cp_.texhead_base + (w[0] >> 16);
  // Another texture splits the mesh: the triangles before stay with the old.
  if (index <= 0xFFFF && !same_record(texheads_[index], cp_.texhead)) {
    if (mesh_) close_mesh(cp_.pc);
    cp_.texhead = texheads_[index];
    open_mesh(cp_.pc);
  }
  // With fewer than three vertices the texcoords are dropped.
  if (cp_.ring_count < 3) return;
  for (unsigned i = 0; i < 3; ++i) {
    const uint32_t word = w[1 + i];
    // Word 1 goes to the newest vertex and word 3 to the oldest, without panning.
    set_texcoords(cp_.ring_order[2 - i], w[0], int16_t(word & 0xFFFF), int16_t(word >> 16), false);
  }
}

}  // namespace vesk
