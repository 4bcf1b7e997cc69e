#pragma once

// The scene state of VkDrawing: what one display list needs while it is drawn
// (its upload ranges and sets, the rendering flags, the bound-object caches),
// the mesh pipelines with their modules and cache, the time stamps and the
// translucent fragments. Everything a scene carves or takes belongs to the
// current frame and goes back with it.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "drawing/vk/pipeline_cache.h"
#include "drawing/vk/vk_drawing.h"
#include "drawing/display_list.h"

namespace vesk {

// The push-constant block of the meshes, as the shaders declare it.
struct MeshPush {
  uint32_t view = 0;
  uint32_t mv = 0;
  uint32_t mv2 = 0;
  uint32_t lightset = 0;
  float depth_scale = 1.0f;
  float alpha_ref = 0.0f;
  float weigh_by_alpha = 0.0f;
  uint32_t pattern = 0;
  uint32_t order = 0;
  uint32_t blend_mode = 0;
  float sort_scale = 1.0f;
  uint32_t snap = 0;
  float scale = 1.0f;
  float family = 0.0f;
};
static_assert(sizeof(MeshPush) == VkDrawing::kMeshPushBytes);
static_assert(offsetof(MeshPush, order) == 32 && offsetof(MeshPush, family) == 52);

// One viewport's record in the views buffer (std430).
struct ViewRecord {
  float projection[16];
  float fog[2];
  float cue[2];
  float fog_color[3];
  float pad0;
  float ambient[3];
  float pad1;
};
static_assert(sizeof(ViewRecord) == 112);

// One light of a lightset record (std430); four make a lightset's 640 bytes.
struct LightRecord {
  float position[3];
  float pad0;
  float direction[3];
  float pad1;
  float color[3];
  float ambient;
  float extents[2];
  float pad2[2];
  float spot[3];
  float pad3;
  float cone[2];
  float table[16];
  float pad4[2];
};
static_assert(sizeof(LightRecord) == 160);
static_assert(offsetof(LightRecord, table) == 88);

// The time-stamp queries: one pool, handed out from a free list.
inline constexpr uint32_t kStampQueries = 4096;

struct VkDrawing::SceneState {
  // Mesh modules: vertex, plain fragment, collecting fragment (only with the
  // primitive-ID path), two-family fragment, geometry (only with geometry
  // shaders).
  VkShaderModule vertex = VK_NULL_HANDLE;
  VkShaderModule fragment = VK_NULL_HANDLE;
  VkShaderModule collect_module = VK_NULL_HANDLE;
  VkShaderModule families = VK_NULL_HANDLE;
  VkShaderModule geometry = VK_NULL_HANDLE;

  // Pipelines by variant key x 8 + blend index, and the variant keys made.
  std::unordered_map<uint64_t, VkPipeline> pipelines;
  std::unordered_set<uint64_t> keys;
  std::unique_ptr<vk::PipelineCache> cache;
  uint64_t modules_hash = 0;
  uint32_t read_back = 0;
  uint32_t compiled = 0;
  bool preparing = false;
  std::FILE* program_list = nullptr;

  // The list being drawn, borrowed until end_scene.
  const DisplayList* list = nullptr;
  SceneTrace trace;
  vk::UploadRange vertices, indices, views, lightsets, modelviews;
  VkDescriptorSet list_set = VK_NULL_HANDLE;
  uint32_t identity = 0;
  std::vector<bool> views_written;
  std::vector<bool> lightsets_written;

  // What the open rendering has bound.
  VkPipeline bound_pipeline = VK_NULL_HANDLE;
  uint32_t bound_texture = 0;
  uint32_t bound_sampler = ~0u;
  uint32_t bound_viewport = ~0u;
  MeshPush push;

  // The rendering: open or not, the depth's state, its target (0 or 1 a
  // family's rendering, 2 the 3D picture with the main depth).
  bool rendering = false;
  bool depth_dirty = false;
  bool clear_pending = false;
  bool depth_kept = false;
  uint32_t target = 2;
  uint32_t translucent_left = 0;
  float alpha_ref = 0.0f;
  bool depth_bias = false;
  bool depth_write = true;
  uint32_t order = 0;
  bool collecting = false;
  VkDescriptorSet collect_set = VK_NULL_HANDLE;
  bool two_families = false;
  VkDescriptorSet family_sets[2] = {};

  VkQueryPool stamps = VK_NULL_HANDLE;
  std::vector<uint32_t> free_stamps;

  // Translucency: the submission that carries each list slot's count
  // copies (0 when none), the fragment buffer and the sort pass.
  uint64_t count_serials[3] = {};
  bool told_no_translucency = false;
  vk::Buffer fragments;
  uint32_t fragment_count = 0;
  vk::Pass sort_pass;
};

}  // namespace vesk
