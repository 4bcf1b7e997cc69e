/*
 * Builds a chain of picture-filter passes from a preset and draws it each frame through a
 * VkFilterHost. make copies each pass's scaling and sampling settings. It then has make_pass read,
 * reflect and validate the pass's two SPIR-V modules and build its set layout, pipeline layout and
 * pipeline, and it refuses presets needing over half a frame's descriptors. Each frame,
 * prepare_source gives the image the source picture goes into. run then resizes pass images
 * through size_passes when the window size changes, fills each pass's uniform blocks by member
 * name, writes a descriptor set and draws a four-vertex strip into the next image or, for the last
 * pass, the window.
 */
#include "filters/vk_picture_filter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <spirv-tools/libspirv.hpp>

#include "common/log.h"

namespace vesk {

namespace {

// Column-major identity written to each MVPMatrix member: the strip's corners are already given in
// clip space.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Format of the non-float pass images and of the last pass's pipeline attachment.
constexpr VkFormat kPictureFormat = VK_FORMAT_R8G8B8A8_UNORM;

// Preset wrap modes 1 to 3 pick edge clamping, repeat and mirrored repeat; 0 and any other value
// clamp to the transparent black border the samplers are made with.
VkSamplerAddressMode address_mode(uint32_t wrap_mode) {
  switch (wrap_mode) {
    case 1:
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case 2:
      return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case 3:
      return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    default:
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  }
}

// A uniform block's bytes: each named value that is a member and fits.
class BlockBytes {
 public:
  // Zero-filled to the block's size, so members that no name fills read 0. It keeps a reference to
  // block, which must outlive it.
  explicit BlockBytes(const FilterBlock& block) : block_(block), bytes_(size_t(block.size), 0) {}
  void put(const std::string& name, const void* value, size_t size) {
    auto found = block_.members.find(name);
    if (found == block_.members.end()) return;
    // A value running past the block is dropped: 8 bytes at offset 60 of a 64-byte block would
    // need 68.
    if (uint64_t(found->second) + size > bytes_.size()) return;
    std::memcpy(bytes_.data() + found->second, value, size);
  }
  void put2(const std::string& name, float a, float b) {
    const float v[2] = {a, b};
    put(name, v, sizeof v);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  const FilterBlock& block_;
  std::vector<uint8_t> bytes_;
};

}  // namespace

bool valid_filter_module(std::span<const uint32_t> words, uint32_t api_version, std::string& why) {
  // Validates against Vulkan 1.3 rules on a 1.3 card, 1.2 on a 1.2 card, and 1.1 below that.
  const spv_target_env env = api_version >= VK_MAKE_API_VERSION(0, 1, 3, 0)   ? SPV_ENV_VULKAN_1_3
                             : api_version >= VK_MAKE_API_VERSION(0, 1, 2, 0) ? SPV_ENV_VULKAN_1_2
                                                                              : SPV_ENV_VULKAN_1_1;
  spvtools::SpirvTools tools(env);
  why.clear();
  // Only the first message the validator reports is kept in why.
  tools.SetMessageConsumer([&why](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
    if (why.empty()) why = message;
  });
  const bool valid = tools.Validate(words.data(), words.size());
  // A failure that reported nothing still gets a reason to log.
  if (!valid && why.empty()) why = "refused";
  return valid;
}

void VkPictureFilter::load_functions() {
// Expands the entry-point list into one lookup per name, cast to that function's pointer type.
#define VESK_FILTER_VK_LOAD(name) name = reinterpret_cast<PFN_##name>(host->device_function(#name));
  VESK_FILTER_VK_FUNCTIONS(VESK_FILTER_VK_LOAD)
#undef VESK_FILTER_VK_LOAD
}

std::unique_ptr<VkPictureFilter> VkPictureFilter::make(VkFilterHost& host, const FilterPreset& preset,
                                                       const std::string& preset_path) {
  std::unique_ptr<VkPictureFilter> filter(new VkPictureFilter);
  filter->host = &host;
  filter->path = preset_path;
  filter->load_functions();
  filter->parameters = preset.parameters;
  // The source picture is read with linear filtering and clamped to the border.
  filter->source.filter_linear = true;
  filter->source.address_mode = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  filter->passes.resize(preset.passes.size());
  for (size_t i = 0; i < preset.passes.size(); ++i) {
    const FilterPreset::Pass& from = preset.passes[i];
    Pass& pass = filter->passes[i];
    pass.scale_type_x = from.scale_type_x;
    pass.scale_type_y = from.scale_type_y;
    pass.scale_x = from.scale_x;
    pass.scale_y = from.scale_y;
    // Only the last pass draws into the window; the others draw into images of their own.
    pass.last = i + 1 == preset.passes.size();
    pass.output.filter_linear = from.filter_linear;
    pass.output.float_framebuffer = from.float_framebuffer;
    pass.output.address_mode = address_mode(from.wrap_mode);
  }
  // Asked on every build: the card's answer is not kept.
  const VkFormatFeatureFlags wanted = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                                      VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
  // Float pass images must be sampled, filtered linearly and drawn into; 32-bit floats lacking any
  // of these fall back to 16-bit floats.
  if ((host.optimal_features(VK_FORMAT_R32G32B32A32_SFLOAT) & wanted) != wanted) {
    log_warning("filter: 32-bit floats cannot be filtered on this card: 16-bit floats instead\n");
    filter->float_format = VK_FORMAT_R16G16B16A16_SFLOAT;
  }
  // Every present takes one set a pass from the frame's pool, which runs
  // out only by ending the program: the passes may take half of each kind,
  // the drawing keeps the rest.
  const FilterDescriptorBudget budget = host.frame_descriptors();
  // Counted in 64 bits as passes are added: one set per pass, one uniform buffer per stage that
  // has a block, and one sampler per sampler binding.
  uint64_t uniform_buffers = 0, samplers = 0;
  for (size_t i = 0; i < preset.passes.size(); ++i) {
    Pass& pass = filter->passes[i];
    // A failed pass returns null, and the destructor then frees whatever this and the earlier
    // passes made.
    if (!filter->make_pass(pass, preset.passes[i])) return nullptr;
    uniform_buffers += (pass.vertex_block.binding != -1) + (pass.fragment_block.binding != -1);
    samplers += pass.sampler_bindings.size();
    // i + 1 is the number of sets so far: with 8 sets in the pool, a fifth pass (i = 4) exceeds
    // the 4 allowed.
    if (i + 1 > budget.sets / 2 || uniform_buffers > budget.uniform_buffers / 2 || samplers > budget.samplers / 2) {
      log_error(
          "filter: '%s' takes more than %u descriptor sets, %u uniform buffers or %u samplers a frame from "
          "pass %zu on: no filter\n",
          preset_path.c_str(), budget.sets / 2, budget.uniform_buffers / 2, budget.samplers / 2, i);
      return nullptr;
    }
  }
  log_info("filter: '%s', %zu passes\n", preset_path.c_str(), filter->passes.size());
  return filter;
}

// Each handle is destroyed only when it was made, so a filter whose build failed partway can be
// destroyed too.
VkPictureFilter::~VkPictureFilter() {
  const VkDevice device = host->device();
  for (Pass& pass : passes) {
    if (pass.pipeline) vkDestroyPipeline(device, pass.pipeline, nullptr);
    if (pass.pipeline_layout) vkDestroyPipelineLayout(device, pass.pipeline_layout, nullptr);
    if (pass.set_layout) vkDestroyDescriptorSetLayout(device, pass.set_layout, nullptr);
    if (pass.vertex_module) vkDestroyShaderModule(device, pass.vertex_module, nullptr);
    if (pass.fragment_module) vkDestroyShaderModule(device, pass.fragment_module, nullptr);
    pass.output.image.reset();
  }
  source.image.reset();
  for (auto& [key, made] : samplers) vkDestroySampler(device, made, nullptr);
}

VkShaderModule VkPictureFilter::make_module(std::span<const uint32_t> words, const std::string& name) {
  std::string why;
  // Validated before the card sees it, so a malformed module is refused with the validator's
  // reason instead of reaching the driver.
  if (!valid_filter_module(words, host->api_version(), why)) {
    log_error("filter: '%s' is not valid SPIR-V: %s\n", name.c_str(), why.c_str());
    return VK_NULL_HANDLE;
  }
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = words.size_bytes();
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  if (VkResult r = vkCreateShaderModule(host->device(), &info, nullptr, &module); r != VK_SUCCESS) {
    log_error("filter: the card refuses the module '%s' (%d)\n", name.c_str(), int(r));
    return VK_NULL_HANDLE;
  }
  return module;
}

bool VkPictureFilter::make_pass(Pass& pass, const FilterPreset::Pass& preset_pass) {
  const VkDevice device = host->device();
  const char* suffixes[2] = {".vert.spv", ".frag.spv"};
  // Vertex inputs come from the vertex stage only; each stage's constants are kept apart until the
  // specialization is built.
  std::map<std::string, uint32_t> inputs;
  std::map<std::string, uint32_t> constants[2];
  for (int stage = 0; stage < 2; ++stage) {
    const std::string name = preset_pass.path + suffixes[stage];
    std::optional<Bytes> bytes = read_filter_module(name);
    std::optional<ModuleReflection> reflection;
    // A missing, unreadable or oversized file and a module that fails reflection are both reported
    // as no SPIR-V.
    if (bytes) reflection = reflect_module(*bytes);
    if (!reflection) {
      log_error("filter: no SPIR-V '%s%s' (made from its GLSL when Vesk is built)\n",
                preset_pass.path.c_str(), suffixes[stage]);
      return false;
    }
    // Copied into words so the module is aligned for uint32_t; a trailing partial word is dropped,
    // as in reflect_module.
    std::vector<uint32_t> words(bytes->size() / 4);
    std::memcpy(words.data(), bytes->data(), words.size() * 4);
    const VkShaderModule module = make_module(words, name);
    if (!module) return false;
    (stage == 0 ? pass.vertex_module : pass.fragment_module) = module;
    (stage == 0 ? pass.vertex_block : pass.fragment_block) = reflection->block;
    // emplace keeps the first binding for a name, so a sampler named in both stages takes the
    // vertex stage's binding.
    for (const auto& [sampler, binding] : reflection->samplers) pass.sampler_bindings.emplace(sampler, binding);
    if (stage == 0) inputs = reflection->inputs;
    constants[stage] = reflection->constants;
  }

  // The set layout: blocks first, then the samplers in name order, each
  // binding number once.
  const VkPhysicalDeviceLimits& limits = host->limits();
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  std::set<uint64_t> taken;
  auto add = [&](int64_t binding, VkDescriptorType type, VkShaderStageFlags stages) {
    // A binding number used twice within the pass, by blocks or samplers, fails the pass.
    if (!taken.insert(uint64_t(binding)).second) {
      log_error("filter: '%s' has two things at binding %u\n", preset_pass.path.c_str(), unsigned(binding));
      return false;
    }
    bindings.push_back({uint32_t(binding), type, 1, stages, nullptr});
    return true;
  };
  const FilterBlock* blocks[2] = {&pass.vertex_block, &pass.fragment_block};
  const VkShaderStageFlags block_stages[2] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT};
  for (int stage = 0; stage < 2; ++stage) {
    const FilterBlock& block = *blocks[stage];
    if (block.binding == -1) continue;
    // A block larger than the range one uniform buffer can bind fails the pass here instead of at
    // draw time.
    if (block.size > limits.maxUniformBufferRange) {
      log_error("filter: '%s%s' has %llu bytes of uniforms, beyond the card's %u\n", preset_pass.path.c_str(),
                suffixes[stage], static_cast<unsigned long long>(block.size), limits.maxUniformBufferRange);
      return false;
    }
    if (!add(block.binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, block_stages[stage])) return false;
  }
  for (const auto& [name, binding] : pass.sampler_bindings) {
    // Samplers are visible to both stages, since the merged map no longer tells which stage
    // declared each one.
    if (!add(binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
             VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT)) {
      return false;
    }
  }
  VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  set_info.bindingCount = uint32_t(bindings.size());
  set_info.pBindings = bindings.data();
  VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layout_info.setLayoutCount = 1;
  // Points at set_layout before it exists; it is read only when the pipeline layout is made below,
  // after the set layout.
  layout_info.pSetLayouts = &pass.set_layout;
  if (VkResult r = vkCreateDescriptorSetLayout(device, &set_info, nullptr, &pass.set_layout); r != VK_SUCCESS) {
    log_error("filter: the card refuses the bindings of '%s' (%d)\n", preset_pass.path.c_str(), int(r));
    return false;
  }
  if (VkResult r = vkCreatePipelineLayout(device, &layout_info, nullptr, &pass.pipeline_layout); r != VK_SUCCESS) {
    log_error("filter: the card refuses the layout of '%s' (%d)\n", preset_pass.path.c_str(), int(r));
    return false;
  }

  // One specialization for both stages: each SpecId once, 4 bytes apiece,
  // the parameter of the constant's name or 0.0.
  std::vector<VkSpecializationMapEntry> entries;
  std::vector<float> values;
  std::set<uint32_t> ids;
  for (const auto& stage_constants : constants) {
    for (const auto& [name, id] : stage_constants) {
      // Each SpecId is taken once, vertex stage first and then by name; Vulkan ignores map entries
      // for ids a stage does not use. Vertex {A:0, B:1} and fragment {B:1, C:2} give ids 0, 1, 2
      // at offsets 0, 4, 8.
      if (!ids.insert(id).second) continue;
      float value = 0.0f;
      // A constant whose name matches no parameter gets 0.0; the value is passed as a float's
      // bits, whatever type the constant declares.
      for (const FilterPreset::Parameter& parameter : parameters) {
        if (parameter.name == name) {
          value = parameter.value;
          break;
        }
      }
      entries.push_back({id, uint32_t(4 * entries.size()), 4});
      values.push_back(value);
    }
  }
  VkSpecializationInfo specialization{uint32_t(entries.size()), entries.data(), values.size() * 4, values.data()};

  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = pass.vertex_module;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = pass.fragment_module;
  for (auto& stage : stages) {
    stage.pName = "main";
    stage.pSpecializationInfo = &specialization;
  }
  // One binding of 16-byte vertices: x, y at offset 0 and u, v at offset 8, as laid out in
  // pass.vertices.
  const VkVertexInputBindingDescription vertex_binding{0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
  std::vector<VkVertexInputAttributeDescription> attributes;
  // Only the attributes the vertex module declares by these names are fed, at the locations it
  // gave them.
  if (auto found = inputs.find("VertexCoord"); found != inputs.end()) {
    attributes.push_back({found->second, 0, VK_FORMAT_R32G32_SFLOAT, 0});
  }
  if (auto found = inputs.find("TexCoord"); found != inputs.end()) {
    attributes.push_back({found->second, 0, VK_FORMAT_R32G32_SFLOAT, 8});
  }
  VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertex_input.vertexBindingDescriptionCount = 1;
  vertex_input.pVertexBindingDescriptions = &vertex_binding;
  vertex_input.vertexAttributeDescriptionCount = uint32_t(attributes.size());
  vertex_input.pVertexAttributeDescriptions = attributes.data();
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState attachment{};
  attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT;
  // Passes before the last leave alpha unwritten, so their images keep the alpha 1 they were
  // cleared to.
  if (pass.last) attachment.colorWriteMask |= VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blending{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blending.attachmentCount = 1;
  blending.pAttachments = &attachment;
  // Viewport and scissor are set per draw by begin_rendering and, for the last pass, by the
  // flipped viewport.
  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  // Must match the image the pass renders into; make_picture chooses the format the same way for
  // pass images.
  const VkFormat format = !pass.last && pass.output.float_framebuffer ? float_format : kPictureFormat;
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &format;
  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  // Dynamic rendering: no render pass object, only the attachment format.
  info.pNext = &rendering;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blending;
  info.pDynamicState = &dynamic;
  info.layout = pass.pipeline_layout;
  if (VkResult r = vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pass.pipeline);
      r != VK_SUCCESS) {
    // Reset so the destructor does not destroy a handle that was never made.
    pass.pipeline = VK_NULL_HANDLE;
    log_error("filter: the card refuses the pipeline of '%s' (%d)\n", preset_pass.path.c_str(), int(r));
    return false;
  }
  return true;
}

void VkPictureFilter::make_picture(Picture& picture, uint32_t width, uint32_t height) {
  // The old image may still be read by the frame being recorded.
  if (picture.image) host->defer([old = std::move(picture.image)] {});
  picture.image = host->make_image(picture.float_framebuffer ? float_format : kPictureFormat, width, height);
  // New images start opaque black, so a pass that draws over less than the whole image leaves
  // black around its picture.
  host->clear_image(host->command_buffer(), *picture.image, VkClearColorValue{{0, 0, 0, 1}});
}

VkSampler VkPictureFilter::sampler(bool filter, VkSamplerAddressMode mode) {
  // made refers into the cache entry, created empty on first use, so a sampler made here is kept
  // for each later call with the same filter and mode.
  VkSampler& made = samplers[{uint8_t(filter), mode}];
  if (made) return made;
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = info.minFilter = filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = info.addressModeV = info.addressModeW = mode;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  if (VkResult r = vkCreateSampler(host->device(), &info, nullptr, &made); r != VK_SUCCESS) {
    made = VK_NULL_HANDLE;
    // The failed entry is removed so a later call tries again instead of returning a null sampler
    // from the cache.
    samplers.erase({uint8_t(filter), mode});
    log_error("filter: the card refuses a sampler of '%s' (%d)\n", path.c_str(), int(r));
    return VK_NULL_HANDLE;
  }
  return made;
}

FilterImage& VkPictureFilter::prepare_source() {
  // The source is a 640x480 picture in a 1024x512 image; it is remade only when missing or when
  // its size differs.
  if (source_width != 640 || source_height != 480 || !source.image) {
    source_width = 640;
    source_height = 480;
    source.width = 640;
    source.height = 480;
    source.texture_width = 1024;
    source.texture_height = 512;
    make_picture(source, 1024, 512);
    // Zeroing the window size makes the next run call size_passes again, since the pass sizes and
    // texture coordinates follow from the source.
    window_width = window_height = 0;
  }
  return *source.image;
}

bool VkPictureFilter::size_passes(const VkFilterFrame& frame) {
  window_width = frame.width;
  window_height = frame.height;
  const VkPhysicalDeviceLimits& limits = host->limits();
  // A pass image must fit the card's largest image and its largest viewport in each direction.
  const double largest = std::min({double(limits.maxImageDimension2D), double(limits.maxViewportDimensions[0]),
                                   double(limits.maxViewportDimensions[1])});
  // Each pass's size is worked from the window and the previous picture's size, so the pictures
  // are sized in pass order starting from the source.
  const Picture* previous = &source;
  for (size_t i = 0; i < passes.size(); ++i) {
    Pass& pass = passes[i];
    const float width = filter_pass_size(pass.scale_type_x, pass.scale_x, frame.width, previous->width);
    const float height = filter_pass_size(pass.scale_type_y, pass.scale_y, frame.height, previous->height);
    pass.output.width = width;
    pass.output.height = height;
    if (!pass.last) {
      // Below one pixel (a negative or zero scale, NaN) or beyond the card's
      // largest image the pass cannot be drawn. The size is checked before
      // its power-of-two side is worked out, and the side again: a side can
      // outgrow a limit that is not a power of two.
      const bool drawable =
          width >= 1 && height >= 1 && double(width) <= largest && double(height) <= largest;
      const float texture_width = drawable ? float(filter_texture_side(width)) : 0.0f;
      const float texture_height = drawable ? float(filter_texture_side(height)) : 0.0f;
      if (!drawable || double(texture_width) > largest || double(texture_height) > largest) {
        log_error(
            "filter: pass %zu of '%s' would be %g x %g pixels, outside 1 to %g: the filter is "
            "dropped\n",
            i, path.c_str(), double(width), double(height), largest);
        // Zeroed so the next run tries sizing again instead of drawing with stale passes.
        window_width = window_height = 0;
        return false;
      }
      // An image is remade only when its power-of-two sides change; otherwise it is only cleared.
      if (!pass.output.image || texture_width != pass.output.texture_width ||
          texture_height != pass.output.texture_height) {
        pass.output.texture_width = texture_width;
        pass.output.texture_height = texture_height;
        make_picture(pass.output, uint32_t(texture_width), uint32_t(texture_height));
      } else {
        host->clear_image(host->command_buffer(), *pass.output.image, VkClearColorValue{{0, 0, 0, 1}});
      }
    }
    // The fraction of the previous image that holds its picture: for the source, 640/1024 = 0.625
    // and 480/512 = 0.9375.
    const float u = previous->width / previous->texture_width;
    const float v = previous->height / previous->texture_height;
    // A strip over the whole target with corners (-1,-1), (-1,1), (1,-1), (1,1), each carrying the
    // texture coordinate of the matching corner of the used part.
    pass.vertices = {-1, -1, 0, 0, -1, 1, 0, v, 1, -1, u, 0, 1, 1, u, v};
    previous = &pass.output;
  }
  return true;
}

bool VkPictureFilter::run(const VkFilterFrame& frame) {
  // Sizing runs only when the window size changes or was zeroed to force it.
  if (frame.width != window_width || frame.height != window_height) {
    if (!size_passes(frame)) return false;
  }
  const VkCommandBuffer commands = host->command_buffer();
  // At least 4 bytes, so uploads stay aligned for the floats and ints they hold even when the card
  // asks for less.
  const VkDeviceSize uniform_alignment = std::max<VkDeviceSize>(host->limits().minUniformBufferOffsetAlignment, 4);
  const Picture* input = &source;
  for (size_t i = 0; i < passes.size(); ++i) {
    Pass& pass = passes[i];
    // The last pass always samples its input linearly; other passes use the setting of the picture
    // they read.
    const bool linear = pass.last || input->filter_linear;

    // The blocks' bytes, both stages alike.
    BlockBytes block_bytes[2] = {BlockBytes(pass.vertex_block), BlockBytes(pass.fragment_block)};
    for (BlockBytes& b : block_bytes) {
      b.put2("InputSize", input->width, input->height);
      b.put2("TextureSize", input->texture_width, input->texture_height);
      b.put2("OutputSize", float(frame.width), float(frame.height));
      // FrameCount is the frame number cut to 32 bits; FrameDirection is always 1.
      const int32_t frame_count = int32_t(frame.frame), direction = 1;
      b.put("FrameCount", &frame_count, 4);
      b.put("FrameDirection", &direction, 4);
      b.put("MVPMatrix", kIdentity, sizeof kIdentity);
      // Each parameter lands in any member of its name as a 4-byte float.
      for (const FilterPreset::Parameter& parameter : parameters) b.put(parameter.name, &parameter.value, 4);
      if (i >= 1) {
        b.put2("OrigInputSize", source.width, source.height);
        b.put2("OrigTextureSize", source.texture_width, source.texture_height);
        // For n from 1 to i, the PassN sizes come from the source when n is 1 and otherwise from
        // passes[n - 2].output: in the third pass (i = 2), Pass1 is the source and Pass2 the first
        // pass's output.
        for (size_t n = 1; n <= i; ++n) {
          const Picture& read = n == 1 ? source : passes[n - 2].output;
          const std::string name = "Pass" + std::to_string(n);
          b.put2(name + "TextureSize", read.texture_width, read.texture_height);
          b.put2(name + "InputSize", read.width, read.height);
        }
      }
    }

    const VkDescriptorSet set = host->frame_set(pass.set_layout);
    std::vector<VkDescriptorBufferInfo> buffer_infos;
    std::vector<VkDescriptorImageInfo> image_infos;
    // Reserved so the pointers taken with back() stay valid: at most two blocks, and one image per
    // sampler binding, are pushed.
    buffer_infos.reserve(2);
    image_infos.reserve(pass.sampler_bindings.size());
    std::vector<VkWriteDescriptorSet> writes;
    const FilterBlock* blocks[2] = {&pass.vertex_block, &pass.fragment_block};
    for (int stage = 0; stage < 2; ++stage) {
      if (blocks[stage]->binding == -1) continue;
      const std::vector<uint8_t>& bytes = block_bytes[stage].bytes();
      // At least 16 bytes, zero-filled first, so a block of size 0 still gets a range to bind.
      const VkDeviceSize range = std::max<VkDeviceSize>(16, bytes.size());
      FilterUpload space = host->upload_space(range, uniform_alignment);
      std::memset(space.host, 0, range);
      if (!bytes.empty()) std::memcpy(space.host, bytes.data(), bytes.size());
      buffer_infos.push_back({space.buffer, space.offset, range});
      VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      write.dstSet = set;
      write.dstBinding = uint32_t(blocks[stage]->binding);
      write.descriptorCount = 1;
      write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      write.pBufferInfo = &buffer_infos.back();
      writes.push_back(write);
    }
    for (const auto& [name, binding] : pass.sampler_bindings) {
      const Picture* picture = input;
      bool filter = linear;
      // OrigTexture in any pass after the first reads the source, with the source's own filtering.
      if (i >= 1 && name == "OrigTexture") {
        picture = &source;
        filter = source.filter_linear;
      } else if (i >= 1 && name.size() > 11 && name.compare(0, 4, "Pass") == 0 &&
                 name.compare(name.size() - 7, 7, "Texture") == 0) {
        const std::string digits = name.substr(4, name.size() - 11);
        // Fewer than ten digits keeps the number within stoul's range; n must be from 1 to i, or
        // the sampler reads the input.
        if (!digits.empty() && digits.size() < 10 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          const size_t n = std::stoul(digits);
          if (n >= 1 && n <= i) {
            // PassNTexture reads passes[n - 1].output; when that is this pass's input, it keeps
            // the input's linear choice.
            picture = &passes[n - 1].output;
            filter = picture == input ? linear : picture->filter_linear;
          }
        }
      }
      // The image is moved to the shader-read layout before the draw that samples it is recorded.
      host->to_shader_read(commands, *picture->image);
      const VkSampler made = sampler(filter, picture->address_mode);
      // A sampler the card refuses fails the whole frame.
      if (!made) return false;
      image_infos.push_back({made, picture->image->view(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
      VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      write.dstSet = set;
      write.dstBinding = binding;
      write.descriptorCount = 1;
      write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      write.pImageInfo = &image_infos.back();
      writes.push_back(write);
    }
    vkUpdateDescriptorSets(host->device(), uint32_t(writes.size()), writes.data(), 0, nullptr);

    if (pass.last) {
      // The last pass draws straight into the window image over the frame's rectangle.
      host->begin_rendering(commands, *frame.window, frame.x, frame.y, frame.width, frame.height);
      // Upside down into the window image: the pictures' first row is their bottom one.
      const VkViewport flipped{float(frame.x), float(frame.y) + float(frame.height), float(frame.width),
                               -float(frame.height), 0.0f, 1.0f};
      // The negative height, allowed from Vulkan 1.1, flips the picture: with y 0 and height 480
      // the viewport starts at 480 and runs up.
      vkCmdSetViewport(commands, 0, 1, &flipped);
    } else {
      // Pass images are drawn over their picture size from the top-left corner, not over the whole
      // power-of-two image.
      host->begin_rendering(commands, *pass.output.image, 0, 0, uint32_t(pass.output.width),
                            uint32_t(pass.output.height));
    }
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pass.pipeline);
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pass.pipeline_layout, 0, 1, &set, 0, nullptr);
    // The strip's 16 floats are uploaded again for every draw, into the frame's upload space.
    FilterUpload vertices = host->upload_space(sizeof pass.vertices, 16);
    std::memcpy(vertices.host, pass.vertices.data(), sizeof pass.vertices);
    vkCmdBindVertexBuffers(commands, 0, 1, &vertices.buffer, &vertices.offset);
    vkCmdDraw(commands, 4, 1, 0, 0);
    host->end_rendering(commands);
    // The next pass reads this pass's output.
    input = &pass.output;
  }
  return true;
}

}  // namespace vesk
