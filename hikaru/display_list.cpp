/*
 * Records one frame's display list: viewports, modelviews, materials, texture heads, light sets
 * with their tables, meshes per group and polytype, and vertices and triangle indices. Each record
 * kind lives in a vector whose used length is a separate count, and the public raw pointers are
 * re-read from the vectors after every call that may resize them. The add functions return the
 * index of the record, reusing the previous one when it is equal. clear() resets the counts but
 * keeps the storage for the next frame.
 */
#include "hikaru/display_list.h"

#include <algorithm>

namespace vesk {
namespace {

// Grows a store that holds fewer than `needed` entries to the largest of the
// needed size, twice its size and 64, so that a run of appends moves it
// rarely and never within one mesh.
template <typename T>
void grow(std::vector<T>& store, size_t needed) {
  // Example: a store of 64 entries asked for 65 grows to max(65, 128, 64) = 128; an empty one
  // asked for 1 grows to 64.
  if (store.size() >= needed) return;
  store.resize(std::max({needed, store.size() * 2, size_t{DisplayList::kMinimumEntries}}));
}

}  // namespace

DisplayList::DisplayList() {
  // Gives every record store at least 64 entries, the mesh stores too; vertices and indices get
  // capacity only, since they grow by push_back.
  reserve();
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
  // The light tables are indexed alongside the light sets, so their store must never be shorter.
  if (light_table_store_.size() < lightset_store_.size()) light_table_store_.resize(lightset_store_.size());
  refresh_views();
}

// Only counts drop to zero; the stores keep their size, so a new frame writes over old entries
// without reallocating.
void DisplayList::clear() {
  viewport_count = 0;
  modelview_count = 0;
  material_count = 0;
  texhead_count = 0;
  lightset_count = 0;
  for (auto& row : mesh_counts) std::fill(std::begin(row), std::end(row), 0u);
  mesh_sequence = 0;
  // -1 means no modelview to match, so the first one after clear is always appended.
  last_modelview = -1;
  last_second_modelview = -1;
  vertex_store_.clear();
  index_store_.clear();
  refresh_views();
}

// Every pointer must be refreshed after any growth, because a resized vector may have moved its
// data.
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
  vertex_count = static_cast<uint32_t>(vertex_store_.size());
  indices = index_store_.data();
  index_count = static_cast<uint32_t>(index_store_.size());
}

namespace {

template <typename T>
uint32_t add_unless_last(std::vector<T>& store, uint32_t& count, const T& record) {
  // Compares only with the last record, so a record equal to an earlier, non-last one is stored
  // again.
  if (count > 0 && same_record(store[count - 1], record)) return count - 1;
  grow(store, count + 1);
  store[count] = record;
  return count++;
}

}  // namespace

uint32_t DisplayList::add_viewport(const GpuViewport& viewport) {
  const uint32_t index = add_unless_last(viewport_store_, viewport_count, viewport);
  // The pointer is reset because grow may have moved the store.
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
  // Matches the modelview this function added last, not the last entry, so second modelviews added
  // between them do not break the reuse; the index must also lie below the current count.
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
  // Group and polytype are masked to their low three bits before indexing.
  auto& store = mesh_store_[group & 7][polytype & 7];
  uint32_t& count = mesh_counts[group & 7][polytype & 7];
  grow(store, count + 1);
  meshes[group & 7][polytype & 7] = store.data();
  GpuMesh& mesh = store[count++];
  // The slot may hold a mesh from a previous frame, so it is reset. The sequence number is shared
  // by all groups and keeps the order meshes were opened in.
  mesh = GpuMesh{};
  mesh.sequence = mesh_sequence++;
  return mesh;
}

uint32_t DisplayList::add_vertex(const GpuVertex& vertex) {
  vertex_store_.push_back(vertex);
  vertices = vertex_store_.data();
  vertex_count = static_cast<uint32_t>(vertex_store_.size());
  return vertex_count - 1;
}

void DisplayList::add_triangle(uint32_t a, uint32_t b, uint32_t c) {
  index_store_.insert(index_store_.end(), {a, b, c});
  indices = index_store_.data();
  index_count = static_cast<uint32_t>(index_store_.size());
}

}  // namespace vesk
