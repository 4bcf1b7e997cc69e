#pragma once

// The Neon 250's state inside the Vulkan drawing: its pipelines by variant
// key, the modules they are made of, its images and samplers by key with the
// descriptor sets that pair them (cached across scenes in pools that free
// sets one by one), the fog table, its own float depth of 1/W, and the
// fragment lists of translucent draws with the count read back to size them.
// Made on the first scene or warm-up; released with the drawing.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <unordered_map>
#include <vector>

#include "drawing/pmx_scene.h"
#include "drawing/vk/context.h"
#include "drawing/vk/vk_drawing.h"

namespace vesk {

// The key of a Neon 250 pipeline: bit 0 fixed-function blending (a blended
// draw that is not listed), bits 1-3 the source code and 4-6 the destination
// code (only with bit 0), bit 7 native 2D, bit 8 listed. Depth compare and
// depth writes are dynamic state; everything else of a draw is push
// constants and sets.
struct PmxVariant {
  static constexpr uint32_t kBlend = 1u, kNative = 1u << 7, kListed = 1u << 8;

  static uint32_t key(const PmxDraw& draw, bool listed) {
    uint32_t k = 0;
    if (draw.blend && !listed)
      k = kBlend | (draw.source_blend & 7u) << 1 | (draw.destination_blend & 7u) << 4;
    if (draw.native) k |= kNative;
    if (listed) k |= kListed;
    return k;
  }
  // A draw with the key's codes: what the warm-up makes pipelines from.
  static PmxDraw draw(uint32_t key) {
    PmxDraw d{};
    d.blend = key & 1u;
    d.source_blend = uint8_t(key >> 1 & 7u);
    d.destination_blend = uint8_t(key >> 4 & 7u);
    d.native = uint8_t(key >> 7 & 1u);
    return d;
  }
};

// The push-constant block of the Neon 250's modules (vertex and fragment
// stages); the vertex module declares the first four members, the fragment
// modules without lists the first seven.
struct PmxPush {
  float most_w = 1.0f;
  float lod_bias = 0.0f;
  uint32_t flags = 0;
  float scale = 1.0f;
  float fog_density = 0.0f;
  uint32_t fog_color = 0;
  uint32_t fog_vertex_color = 0;
  uint32_t order = 0;
  uint32_t mode = 0;
};
static_assert(sizeof(PmxPush) == 36);
static_assert(offsetof(PmxPush, fog_color) == 20 && offsetof(PmxPush, mode) == 32);

struct VkDrawing::Pmx {
  struct Pool {
    VkDescriptorPool pool = VK_NULL_HANDLE;
    uint32_t free = 0;
  };
  struct FreedSet {
    VkDescriptorSet set = VK_NULL_HANDLE;
    uint32_t pool = 0;
    uint64_t draw = 0;
  };

  // Makes the set layouts, the fog image and sampler, the pipeline layout,
  // the modules (the native and listed ones, the sort pass and the list
  // buffers only with geometry shaders) and chooses the depth format.
  Pmx(vk::Context& context, VkPipelineCache cache, uint32_t* read_back, uint32_t* compiled,
      std::FILE** program_list);
  ~Pmx();
  Pmx(const Pmx&) = delete;
  Pmx& operator=(const Pmx&) = delete;

  // The pipeline of a draw's key, made on a miss with the drawing's pipeline
  // cache; a new key goes to the program list unless warming.
  VkPipeline pipeline(const PmxDraw& draw, VkFormat depth_format, bool listed);
  // The sampler of a sampler key, made on a miss and given the next number.
  VkSampler sampler(uint32_t key, const PmxDraw& draw, unsigned anisotropy);
  // Set 0 of an image (key 0: the placeholder) and a sampler, made on a miss.
  VkDescriptorSet image_set(uint32_t image_key, const vk::Image& image, VkSampler sampler);
  // Frees the sets whose draw number is more than 2 below draws_done.
  void free_old_sets();
  // Moves every set of an image key to freed_sets.
  void retire_sets(uint32_t image_key);

  vk::Context* context = nullptr;
  const vk::DeviceFunctions* functions = nullptr;
  VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
  uint32_t* read_back_count = nullptr;
  uint32_t* compiled_count = nullptr;
  std::FILE** program_list = nullptr;
  bool warming = false;

  VkDescriptorSetLayout images_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout lists_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkShaderModule vertex_module = VK_NULL_HANDLE;
  VkShaderModule fragment_module = VK_NULL_HANDLE;
  VkShaderModule geometry_module = VK_NULL_HANDLE;
  VkShaderModule native_fragment_module = VK_NULL_HANDLE;
  bool lists = false;
  VkShaderModule list_fragment_module = VK_NULL_HANDLE;
  VkShaderModule native_list_fragment_module = VK_NULL_HANDLE;
  vk::Pass sort_pass;
  vk::Buffer nodes;
  vk::Buffer count;
  vk::Buffer count_readback;  // two u32 slots, host-visible
  uint64_t node_capacity = 0;
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
  vk::Image depth;

  std::unordered_map<uint32_t, VkPipeline> pipelines;
  std::unordered_map<uint32_t, VkSampler> samplers;
  std::unordered_map<uint32_t, vk::Image> images;
  vk::Image fog_image;
  VkSampler fog_sampler = VK_NULL_HANDLE;
  uint8_t fog_table[256] = {};
  bool fog_loaded = false;
  std::unordered_map<VkSampler, uint32_t> sampler_numbers;
  std::unordered_map<uint64_t, VkDescriptorSet> sets;
  std::vector<Pool> pools;
  std::deque<FreedSet> freed_sets;
  std::unordered_map<VkDescriptorSet, uint32_t> set_pools;
  uint64_t draws_done = 0;
};

// Each descriptor pool of the Neon 250 holds this many sets of two combined
// image samplers.
inline constexpr uint32_t kPmxSetsPerPool = 1024;

}  // namespace vesk
