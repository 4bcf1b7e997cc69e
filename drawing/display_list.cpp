/*
 * Backs the display list's reader views with growable vectors. Every append first grows its store
 * when needed, then repoints the matching view, because growth may move the store. Table appends
 * return the existing index when the record equals, byte for byte, the record they compare with.
 * Meshes, vertices and indices are always appended. clear zeroes the counts but keeps every
 * store's entries and capacity. reserve grows each table ahead of its next append, so that append
 * does not move it. The describe functions write debug text into static buffers.
 */
#include "drawing/display_list.h"

#include <algorithm>
#include <cstdio>

#include "common/log.h"

namespace vesk {
namespace {

// Grows a store that holds fewer than `needed` entries to the largest of the
// needed size, twice its size and 64, so that a run of appends moves it
// rarely and never within one mesh.
template <typename T>
void grow(std::vector<T>& store, size_t needed) {
  // Sizes are compared, not capacities: the entries beyond a table's count already exist. resize
  // value-initialises the new ones, so they start as zero bytes.
  if (store.size() >= needed) return;
  // Example: a store of 64 entries needing 65 grows to max(65, 128, 64) = 128; an empty store
  // needing 1 grows to 64.
  store.resize(std::max({needed, store.size() * 2, size_t{DisplayList::kMinimumEntries}}));
}

}  // namespace

DisplayList::DisplayList() {
  reserve();
  // Each of the 8 x 8 mesh arrays starts with 64 entries. Vertices get room for 256 and indices
  // for 768 without reallocating.
  for (auto& row : mesh_store_) {
    for (auto& store : row) grow(store, kMinimumEntries);
  }
  vertex_store_.reserve(kMinimumEntries * 4);
  index_store_.reserve(kMinimumEntries * 12);
  refresh_views();
}

void DisplayList::reserve() {
  grow(viewport_store_, viewport_count + 1);
  grow(modelview_store_, modelview_count + 2);
  grow(material_store_, material_count + 1);
  grow(texhead_store_, texhead_count + 1);
  grow(lightset_store_, lightset_count + 1);
  // The light table store is kept at least as long as the lightset store, so one index is valid in
  // both.
  if (light_table_store_.size() < lightset_store_.size()) light_table_store_.resize(lightset_store_.size());
  refresh_views();
}

void DisplayList::clear() {
  viewport_count = 0;
  modelview_count = 0;
  material_count = 0;
  texhead_count = 0;
  lightset_count = 0;
  // Only the counts drop to zero; the mesh stores keep their entries for reuse.
  for (auto& row : mesh_counts) std::fill(std::begin(row), std::end(row), 0u);
  mesh_sequence = 0;
  // Resetting to -1 keeps the next modelview appends from comparing against an index left over
  // from the previous frame.
  last_modelview = -1;
  last_second_modelview = -1;
  // Vector clear keeps capacity, so refilling the next frame reallocates only past the largest
  // frame so far.
  vertex_store_.clear();
  index_store_.clear();
  refresh_views();
}

void DisplayList::refresh_views() {
  viewports = viewport_store_.data();
  modelviews = modelview_store_.data();
  materials = material_store_.data();
  texheads = texhead_store_.data();
  lightsets = lightset_store_.data();
  light_tables = light_table_store_.data();
  for (unsigned g = 0; g < kGroups; ++g) {
    for (unsigned p = 0; p < kPolytypes; ++p) meshes[g][p] = mesh_store_[g][p].data();
  }
  vertices = vertex_store_.data();
  // Vertex and index counts come from the vectors' sizes. The table counts are kept separately,
  // because table stores are sized ahead of their counts.
  vertex_count = static_cast<uint32_t>(vertex_store_.size());
  indices = index_store_.data();
  index_count = static_cast<uint32_t>(index_store_.size());
}

namespace {

template <typename T>
uint32_t add_unless_last(std::vector<T>& store, uint32_t& count, const T& record) {
  // Only the last record is compared: appending A, A, B returns 0, 0, 1 with count 2, while A, B,
  // A returns 0, 1, 2.
  if (count > 0 && same_record(store[count - 1], record)) return count - 1;
  grow(store, count + 1);
  store[count] = record;
  return count++;
}

}  // namespace

uint32_t DisplayList::add_viewport(const GpuViewport& viewport) {
  const uint32_t index = add_unless_last(viewport_store_, viewport_count, viewport);
  viewports = viewport_store_.data();
  return index;
}

uint32_t DisplayList::add_material(const GpuMaterial& material) {
  const uint32_t index = add_unless_last(material_store_, material_count, material);
  materials = material_store_.data();
  return index;
}

uint32_t DisplayList::add_texhead(const GpuTexhead& texhead) {
  const uint32_t index = add_unless_last(texhead_store_, texhead_count, texhead);
  texheads = texhead_store_.data();
  return index;
}

uint32_t DisplayList::add_lightset(const GpuLightset& lightset, const GpuLightTable& table) {
  // Both records at the same index must match. An equal lightset with a different table is
  // appended again.
  if (lightset_count > 0 && same_record(lightset_store_[lightset_count - 1], lightset) &&
      same_record(light_table_store_[lightset_count - 1], table)) {
    return lightset_count - 1;
  }
  grow(lightset_store_, lightset_count + 1);
  if (light_table_store_.size() < lightset_store_.size()) light_table_store_.resize(lightset_store_.size());
  lightset_store_[lightset_count] = lightset;
  light_table_store_[lightset_count] = table;
  lightsets = lightset_store_.data();
  light_tables = light_table_store_.data();
  return lightset_count++;
}

uint32_t DisplayList::add_modelview(const GpuModelview& modelview) {
  // The comparison uses the remembered index, not the table's last entry, because second
  // modelviews share this table. Example: modelview M gets 0, second modelview S gets 1, and M
  // again returns 0.
  if (last_modelview >= 0 && static_cast<uint32_t>(last_modelview) < modelview_count &&
      same_record(modelview_store_[last_modelview], modelview)) {
    return static_cast<uint32_t>(last_modelview);
  }
  grow(modelview_store_, modelview_count + 1);
  modelview_store_[modelview_count] = modelview;
  modelviews = modelview_store_.data();
  last_modelview = static_cast<int32_t>(modelview_count);
  return modelview_count++;
}

uint32_t DisplayList::add_second_modelview(const GpuModelview& modelview) {
  if (last_second_modelview >= 0 && static_cast<uint32_t>(last_second_modelview) < modelview_count &&
      same_record(modelview_store_[last_second_modelview], modelview)) {
    return static_cast<uint32_t>(last_second_modelview);
  }
  grow(modelview_store_, modelview_count + 1);
  modelview_store_[modelview_count] = modelview;
  modelviews = modelview_store_.data();
  last_second_modelview = static_cast<int32_t>(modelview_count);
  return modelview_count++;
}

GpuMesh& DisplayList::open_mesh(unsigned group, unsigned polytype) {
  // Masking with 7 keeps group and polytype inside the 8 x 8 arrays: group 9 lands in group 1.
  auto& store = mesh_store_[group & 7][polytype & 7];
  uint32_t& count = mesh_counts[group & 7][polytype & 7];
  grow(store, count + 1);
  // grow may move this array's store, so its view is repointed and earlier references into it go
  // stale.
  meshes[group & 7][polytype & 7] = store.data();
  GpuMesh& mesh = store[count++];
  // The mesh is zeroed before its number is set. Numbers run across all 64 arrays, giving the
  // global order of opening.
  mesh = GpuMesh{};
  mesh.sequence = mesh_sequence++;
  return mesh;
}

uint32_t DisplayList::add_vertex(const GpuVertex& vertex) {
  // push_back may reallocate, so the view and count are refreshed on each append. The returned
  // index is the count minus one.
  vertex_store_.push_back(vertex);
  vertices = vertex_store_.data();
  vertex_count = static_cast<uint32_t>(vertex_store_.size());
  return vertex_count - 1;
}

void DisplayList::add_triangle(uint32_t a, uint32_t b, uint32_t c) {
  // Indices are stored as given, three per triangle, so index_count is three times the triangles
  // added.
  index_store_.insert(index_store_.end(), {a, b, c});
  indices = index_store_.data();
  index_count = static_cast<uint32_t>(index_store_.size());
}

// ---- Debug texts of the records ----

namespace {
// Formats 3, 5, 6 and 7 carry placeholder names. Every name is eight characters wide, so the
// columns of the text line up.
const char* const kFormatNames[8] = {"ABGR1555", "ABGR4444", "I4      ", "???3??? ",
                                     "LA8     ", "???5??? ", "???6??? ", "???7??? "};
}  // namespace

const char* GpuViewport::describe() const {
  static char text[512];
  std::snprintf(text, sizeof text,
                "clip=(%6.3f %6.3f %6.3f %6.3f %6.3f %6.3f) offs=(%6.3f %6.3f) depth=(%u %6.3f %6.3f) "
                "dq=(behind=%u type=%u unk=%u mask=%02X%02X%02X%02X P=%g Q=%g)",
                clip[0], clip[1], clip[2], clip[3], clip[4], clip[5], offset[0], offset[1], depth_function,
                depth_range[1], depth_range[0], depth_queue_behind, depth_queue_type, depth_queue_unknown,
                depth_queue_colour[3], depth_queue_colour[2], depth_queue_colour[1], depth_queue_colour[0],
                depth_queue_p, depth_queue_q);
  return text;
}

const char* GpuTexhead::describe() const {
  static char text[512];
  const uint32_t column = (slot >> 16) & 0xFF, row = (slot >> 24) & 0xFF;
  uint32_t px = 0, py = 0;
  // Bit 23 is also the top bit of the column, so a valid slot has a column of 0x80 or more. An
  // invalid slot is logged and shown at position 0,0.
  if (!(slot & (1u << 23)) || row < 0xC0) {
    log_error("GPU: invalid slot %X,%X\n", column, row);
  } else {
    // Example: column 0x82 and row 0xC1 give px 0x20 and py 0x10. The offset is then (0x10 * 2048
    // + 0x20) * 2 = 0x10040 bytes, at two bytes per texel and 2048 texels per row.
    px = (column - 0x80) * 16;
    py = (row - 0xC0) * 16;
  }
  std::snprintf(
      text, sizeof text,
      "[bank=%X slot=(%2X,%2X) pos=(%3X,%3X) -> offs=%08X] [size=%3ux%3u format=%s] 0C1=%08X 2C1=%08X "
      "mode=%u",
      (slot >> 12) & 1, column, row, px, py, (py * 2048 + px) * 2, width(), height(), kFormatNames[format()],
      word_0c1, word_2c1, word_2c1 >> 29);
  return text;
}

const char* describe_lights(const GpuLightset& lightset) {
  static char text[2048];
  size_t n = 0;
  text[0] = 0;
  for (unsigned i = 0; i < 4; ++i) {
    // Light i is off when mask bit i + 1 is set. With mask 0x05, bit 0 means committed and bit 2
    // skips light 1.
    if (lightset.mask & (2u << i)) continue;  // off
    const GpuLight& l = lightset.lights[i];
    const int written = std::snprintf(
        text + n, sizeof text - n,
        "%u (%+10.3f %+10.3f) dir=%u (%+10.3f %+10.3f %+10.3f) pos=%u (%+10.3f %+10.3f %+10.3f) [%u %03X "
        "%03X %03X] "
        "spot=%u (%+10.3f %+10.3f %+10.3f) cone=%u (%.3f %.3f)\n",
        (l.flags >> 5) & 3, l.attenuation[0], l.attenuation[1], (l.flags >> 4) & 1, l.direction[0],
        l.direction[1], l.direction[2], (l.flags >> 3) & 1, l.position[0], l.position[1], l.position[2],
        (l.flags >> 7) & 0xF, l.colour[0], l.colour[1], l.colour[2], (l.flags >> 12) & 1, l.spot[0],
        l.spot[1], l.spot[2], (l.flags >> 13) & 1, l.cone[0], l.cone[1]);
    // A write error or truncation stops the loop and keeps the lines already written. snprintf has
    // terminated the text at the cut.
    if (written < 0 || size_t(written) >= sizeof text - n) break;
    n += size_t(written);
  }
  return text;
}

}  // namespace vesk
