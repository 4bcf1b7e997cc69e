#pragma once

// The Vulkan form of a filter preset: for each pass two shader modules read
// from SPIR-V files beside its GLSL file, a set layout, a pipeline layout and
// a pipeline built from what the modules declare, an output picture and its
// four vertices; for the whole filter the source picture, the parameters and
// the samplers the passes share. Built by the Vulkan drawing when a preset is
// set and run by its present, on the thread that drives the drawing.
//
// A preset is outside input: a missing, invalid or clashing module, a module
// or pipeline the card refuses, a uniform block beyond the card's range or a
// pass size beyond its images leaves no filter and one "ERROR: filter: "
// line, never an abort. Every module passes the SPIR-V validator before the
// driver sees it.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "filters/filter_preset.h"
#include "filters/spirv_reflection.h"
#include "filters/vk_filter_host.h"

namespace vesk {

// The window rectangle (y from the window's top) a present fills, the window
// image and the frame number.
struct VkFilterFrame {
  FilterImage* window = nullptr;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frame = 0;
};

class VkPictureFilter {
 public:
  struct Picture {
    std::shared_ptr<FilterImage> image;
    float width = 0;
    float height = 0;
    float texture_width = 0;
    float texture_height = 0;
    bool filter_linear = false;
    bool float_framebuffer = false;
    VkSamplerAddressMode address_mode = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  };
  struct Pass {
    VkShaderModule vertex_module = VK_NULL_HANDLE;
    VkShaderModule fragment_module = VK_NULL_HANDLE;
    FilterBlock vertex_block;
    FilterBlock fragment_block;
    std::map<std::string, uint32_t> sampler_bindings;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    int32_t scale_type_x = kScaleSource;
    int32_t scale_type_y = kScaleSource;
    float scale_x = 1;
    float scale_y = 1;
    bool last = false;
    Picture output;
    std::array<float, 16> vertices{};
  };

  // Builds the filter of an accepted preset: modules, layouts and pipelines.
  // Null with a line printed when a pass cannot be built.
  static std::unique_ptr<VkPictureFilter> make(VkFilterHost& host, const FilterPreset& preset,
                                               const std::string& preset_path);
  // Destroys every object at once: no frame in flight may use them.
  ~VkPictureFilter();
  VkPictureFilter(const VkPictureFilter&) = delete;
  VkPictureFilter& operator=(const VkPictureFilter&) = delete;

  // Step one of a present: the source picture, made when it is not 640 x 480
  // of 1024 x 512 yet. The drawing then shrinks its finished picture into it.
  FilterImage& prepare_source();
  // The passes, sized again when the rectangle changed, recorded into the
  // frame's command buffer; the last draws into the window rectangle, upside
  // down. False with a line when a pass size is beyond the card's images or a
  // sampler cannot be made: the filter must then be dropped.
  bool run(const VkFilterFrame& frame);

  bool make_pass(Pass& pass, const FilterPreset::Pass& preset_pass);
  void make_picture(Picture& picture, uint32_t width, uint32_t height);
  // The sampler for (filter, address mode); null when the card refuses one.
  VkSampler sampler(bool filter, VkSamplerAddressMode mode);

  VkFilterHost* host = nullptr;
  std::string path;
  std::vector<Pass> passes;
  std::vector<FilterPreset::Parameter> parameters;
  Picture source;
  int32_t source_width = 0;
  int32_t source_height = 0;
  uint32_t window_width = 0;
  uint32_t window_height = 0;
  VkFormat float_format = VK_FORMAT_R32G32B32A32_SFLOAT;
  std::map<std::pair<uint8_t, VkSamplerAddressMode>, VkSampler> samplers;

 private:
  VkPictureFilter() = default;
  bool size_passes(const VkFilterFrame& frame);
  void load_functions();
  VkShaderModule make_module(std::span<const uint32_t> words, const std::string& name);

#define VESK_FILTER_VK_FUNCTIONS(X)                                                                          \
  X(vkCreateShaderModule)                                                                                    \
  X(vkDestroyShaderModule)                                                                                   \
  X(vkCreateDescriptorSetLayout)                                                                             \
  X(vkDestroyDescriptorSetLayout) X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout)                       \
      X(vkCreateGraphicsPipelines) X(vkDestroyPipeline) X(vkCreateSampler) X(vkDestroySampler)               \
          X(vkUpdateDescriptorSets) X(vkCmdBindPipeline) X(vkCmdBindDescriptorSets) X(vkCmdBindVertexBuffers) \
              X(vkCmdDraw) X(vkCmdSetViewport)
#define VESK_FILTER_VK_MEMBER(name) PFN_##name name = nullptr;
  VESK_FILTER_VK_FUNCTIONS(VESK_FILTER_VK_MEMBER)
#undef VESK_FILTER_VK_MEMBER
};

// Whether the words are a valid SPIR-V module for the Vulkan version; the
// validator's first message in `why` when not.
bool valid_filter_module(std::span<const uint32_t> words, uint32_t api_version, std::string& why);

}  // namespace vesk
