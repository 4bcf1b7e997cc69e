// The Neon 250's objects on Vulkan that outlive a scene: set layouts, the
// pipeline layout, modules, pipelines by variant key (made through the
// drawing's pipeline cache, their keys appended to the pmx program list),
// samplers by key, the descriptor sets pairing an image with a sampler, and
// the warm-up that makes a list of pipelines ahead of the first scene.

#include <algorithm>
#include <cstring>

#include "drawing/vk/pass.h"
#include "drawing/vk/pmx_vk.h"
#include "drawing/vk/scene_vk.h"
#include "drawing/vk/spirv_modules.h"

namespace vesk {

namespace {

using vk::kIdentity;
// Every descriptor binding below is read by the fragment stage only.
constexpr VkShaderStageFlags kFragment = VK_SHADER_STAGE_FRAGMENT_BIT;

// Indexed by bits 1 to 3 of a pipeline key. Entries 2 and 3 are the destination colour here, where
// the destination table has the source colour.
constexpr VkBlendFactor kSourceFactors[8] = {VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
                                             VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
                                             VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                             VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA};
// Indexed by bits 4 to 6 of a pipeline key; for example, key >> 4 & 7 = 5 gives one minus source
// alpha.
constexpr VkBlendFactor kDestinationFactors[8] = {
    VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
    VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA};

// Builds a module from the SPIR-V words stored under name; a failure ends the process through
// vk::fail.
VkShaderModule make_module(vk::Context& context, std::string_view name) {
  std::span<const uint32_t> words = vk::spirv_module(name);
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = words.size_bytes();
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  if (VkResult r = context.device_functions.vkCreateShaderModule(context.device, &info, nullptr, &module);
      r != VK_SUCCESS) {
    vk::fail("a shader", r);
  }
  return module;
}

// failure names the object in the message vk::fail gives on error.
VkDescriptorSetLayout make_set_layout(vk::Context& context, std::span<const VkDescriptorSetLayoutBinding> b,
                                      const char* failure) {
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = uint32_t(b.size());
  info.pBindings = b.data();
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  if (VkResult r =
          context.device_functions.vkCreateDescriptorSetLayout(context.device, &info, nullptr, &layout);
      r != VK_SUCCESS) {
    vk::fail(failure, r);
  }
  return layout;
}

// The chip's wrap codes: 2 clamp, 1 mirror, anything else repeat.
VkSamplerAddressMode address_mode(unsigned code) {
  // For example, code 2 gives clamp, 1 mirrored repeat, and 0 or 3 repeat.
  return code == 2   ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE
         : code == 1 ? VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT
                     : VK_SAMPLER_ADDRESS_MODE_REPEAT;
}

}  // namespace

// Makes the objects every pipeline shares. Set 0 holds a texture and the fog table; set 1 holds
// two storage buffers and a storage image. The extra modules, the sort pass and the count buffers
// for lists are made only on cards with geometry shaders. The counters and the program list are
// held by pointer and written by pipeline.
VkDrawing::Pmx::Pmx(vk::Context& c, VkPipelineCache cache, uint32_t* read_back, uint32_t* compiled,
                    std::FILE** list)
    : context(&c),
      functions(&c.device_functions),
      pipeline_cache(cache),
      read_back_count(read_back),
      compiled_count(compiled),
      program_list(list) {
  const vk::DeviceFunctions& d = *functions;
  const VkDescriptorSetLayoutBinding image_bindings[] = {
      {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kFragment, nullptr},
      {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kFragment, nullptr},
  };
  // Binding 0 takes the draw's texture and binding 1 the fog table, as image_set writes them.
  images_layout = make_set_layout(c, image_bindings, "the images of the Neon 250");

  // The fog table: 128 texels of two 8-bit channels.
  fog_image = c.make_image(VK_FORMAT_R8G8_UNORM, 128, 1, 1,
                           VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, kIdentity, false);
  // The fog table is read texel by texel: nearest, no levels. Its sampler is
  // the one a draw of sampler key 64 (anisotropy 1, repeat, nearest, no
  // levels) would get, so the two share it.
  PmxDraw nearest{};
  // sampler reads samplers, context and functions, all of which the member initialisers above have
  // already set.
  fog_sampler = sampler(64, nearest, 1);

  const VkDescriptorSetLayoutBinding list_bindings[] = {
      {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, kFragment, nullptr},
      {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, kFragment, nullptr},
      {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, kFragment, nullptr},
  };
  lists_layout = make_set_layout(c, list_bindings, "the lists of the Neon 250");
  const VkDescriptorSetLayout set_layouts[] = {images_layout, lists_layout};
  // One push range of sizeof(PmxPush) bytes at offset 0, seen by both the vertex and fragment
  // stages.
  const VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT | kFragment, 0, sizeof(PmxPush)};
  VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layout_info.setLayoutCount = 2;
  layout_info.pSetLayouts = set_layouts;
  layout_info.pushConstantRangeCount = 1;
  layout_info.pPushConstantRanges = &push;
  if (VkResult r = d.vkCreatePipelineLayout(c.device, &layout_info, nullptr, &layout); r != VK_SUCCESS) {
    vk::fail("the layout of the Neon 250", r);
  }

  vertex_module = make_module(c, "pmx.vert");
  fragment_module = make_module(c, "pmx.frag");
  // Without geometry shaders these modules stay null: pipeline then drops native, and listed
  // pipelines cannot be made.
  if (c.geometry_shaders) {
    geometry_module = make_module(c, "pmx.geom");
    native_fragment_module = make_module(c, "pmx.frag native");
    list_fragment_module = make_module(c, "pmx.frag list");
    native_list_fragment_module = make_module(c, "pmx.frag native list");
    const VkDescriptorType sort_bindings[] = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                              VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                              VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER};
    sort_pass = vk::make_pass_pipeline(c, vk::spirv_module("picture.vert"), vk::spirv_module("pmx_sort.frag"),
                                       sort_bindings, 0, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false);
    // The count buffer is 4 bytes on the device and can be copied to and from; its host copy is 8
    // bytes and starts zeroed.
    count = c.make_buffer(4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                 VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    count_readback = c.make_host_buffer(8, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    std::memset(count_readback.host, 0, 8);
    lists = true;
  }

  // depth_format becomes 32-bit float only when the card supports it as an optimally tiled depth
  // attachment. Otherwise it keeps its initial value, and prepare_pmx_programs then falls back to
  // the context's depth format.
  VkFormatProperties d32{};
  c.instance_functions.vkGetPhysicalDeviceFormatProperties(c.card, VK_FORMAT_D32_SFLOAT, &d32);
  if (d32.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) {
    depth_format = VK_FORMAT_D32_SFLOAT;
  }
}

// Waits for the device first, so no submitted work still uses these objects. Modules, the sort
// pass, buffers and the depth image are checked because they may never have been made; the
// pipeline layout and set layouts go last.
VkDrawing::Pmx::~Pmx() {
  context->wait_idle();
  const vk::DeviceFunctions& d = *functions;
  VkDevice device = context->device;
  for (Pool& pool : pools) d.vkDestroyDescriptorPool(device, pool.pool, nullptr);
  for (auto& [key, image] : images) context->free_image(image);
  context->free_image(fog_image);
  for (auto& [key, pipeline] : pipelines) d.vkDestroyPipeline(device, pipeline, nullptr);
  for (auto& [key, made] : samplers) d.vkDestroySampler(device, made, nullptr);
  for (VkShaderModule module : {vertex_module, fragment_module, geometry_module, native_fragment_module,
                                list_fragment_module, native_list_fragment_module}) {
    if (module != VK_NULL_HANDLE) d.vkDestroyShaderModule(device, module, nullptr);
  }
  if (sort_pass.pipeline != VK_NULL_HANDLE) vk::destroy_pass(*context, sort_pass);
  for (vk::Buffer* buffer : {&nodes, &count, &count_readback}) {
    if (buffer->buffer != VK_NULL_HANDLE) context->free_buffer(*buffer);
  }
  if (depth.image != VK_NULL_HANDLE) context->free_image(depth);
  d.vkDestroyPipelineLayout(device, layout, nullptr);
  d.vkDestroyDescriptorSetLayout(device, images_layout, nullptr);
  d.vkDestroyDescriptorSetLayout(device, lists_layout, nullptr);
}

VkPipeline VkDrawing::Pmx::pipeline(const PmxDraw& draw, VkFormat depth_format, bool listed) {
  // The key is the only cache index: any two draws with the same key, listed flag included, share
  // one pipeline.
  uint32_t key = PmxVariant::key(draw, listed);
  // A card without geometry shaders draws native 2D as ordinary triangles.
  if (geometry_module == VK_NULL_HANDLE) key &= ~PmxVariant::kNative;
  auto found = pipelines.find(key);
  if (found != pipelines.end()) return found->second;
  const bool native = key & PmxVariant::kNative;

  VkPipelineShaderStageCreateInfo stages[3] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertex_module;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  // Four fragment modules, chosen by listed and native; on a card without geometry shaders only
  // fragment_module exists.
  stages[1].module = listed ? (native ? native_list_fragment_module : list_fragment_module)
                            : (native ? native_fragment_module : fragment_module);
  stages[2].stage = VK_SHADER_STAGE_GEOMETRY_BIT;
  stages[2].module = geometry_module;
  for (auto& stage : stages) stage.pName = "main";
  // Native adds the geometry stage; otherwise stages[2] is filled in but not passed.
  const uint32_t stage_count = native ? 3 : 2;
  // For example, a listed draw on a card without geometry shaders finds list_fragment_module null
  // and ends the process here.
  if (stages[1].module == VK_NULL_HANDLE || (native && geometry_module == VK_NULL_HANDLE)) {
    vk::fail("a pipeline of the Neon 250", VK_ERROR_FEATURE_NOT_PRESENT);
  }

  const VkVertexInputBindingDescription binding{0, sizeof(PmxVertex), VK_VERTEX_INPUT_RATE_VERTEX};
  // Position is three floats at x and texture coordinates two floats at u; colour and offset are
  // four 8-bit values each, read as 0 to 1.
  const VkVertexInputAttributeDescription attributes[4] = {
      {0, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(PmxVertex, x)},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(PmxVertex, u)},
      {2, 0, VK_FORMAT_R8G8B8A8_UNORM, offsetof(PmxVertex, color)},
      {3, 0, VK_FORMAT_R8G8B8A8_UNORM, offsetof(PmxVertex, offset)},
  };
  VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  input.vertexBindingDescriptionCount = 1;
  input.pVertexBindingDescriptions = &binding;
  input.vertexAttributeDescriptionCount = 4;
  input.pVertexAttributeDescriptions = attributes;
  VkPipelineInputAssemblyStateCreateInfo assembly{
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // Viewport and scissor are dynamic, so only their counts are fixed here.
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
  VkPipelineDepthStencilStateCreateInfo depth_state{
      VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  depth_state.depthTestEnable = VK_TRUE;
  depth_state.depthWriteEnable = VK_TRUE;
  // Depth write and compare op are dynamic too, so the write flag and ALWAYS set here are replaced
  // by what each draw sets.
  depth_state.depthCompareOp = VK_COMPARE_OP_ALWAYS;

  // The alpha of the 3D picture stays one after its clear: a destination
  // alpha is always one.
  VkPipelineColorBlendAttachmentState attachment{};
  // A listed pipeline writes no colour at all; any other pipeline writes red, green and blue but
  // never alpha.
  attachment.colorWriteMask =
      listed ? 0 : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT;
  // Blending takes its colour factors from the key; the alpha factors, zero for the source and one
  // for the destination, leave the destination alpha as it is.
  if (key & PmxVariant::kBlend) {
    attachment.blendEnable = VK_TRUE;
    attachment.srcColorBlendFactor = kSourceFactors[key >> 1 & 7];
    attachment.dstColorBlendFactor = kDestinationFactors[key >> 4 & 7];
    attachment.colorBlendOp = VK_BLEND_OP_ADD;
    attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    attachment.alphaBlendOp = VK_BLEND_OP_ADD;
  }
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blend.attachmentCount = 1;
  blend.pAttachments = &attachment;

  const VkDynamicState dynamic_states[4] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                            VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
                                            VK_DYNAMIC_STATE_DEPTH_COMPARE_OP};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 4;
  dynamic.pDynamicStates = dynamic_states;

  // Made for dynamic rendering into one RGBA8 colour attachment and the given depth format.
  const VkFormat colour_format = VK_FORMAT_R8G8B8A8_UNORM;
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &colour_format;
  rendering.depthAttachmentFormat = depth_format;

  VkPipelineCreationFeedback feedback{};
  VkPipelineCreationFeedback stage_feedback[3] = {};
  VkPipelineCreationFeedbackCreateInfo feedback_info{
      VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO};
  feedback_info.pPipelineCreationFeedback = &feedback;
  feedback_info.pipelineStageCreationFeedbackCount = stage_count;
  feedback_info.pPipelineStageCreationFeedbacks = stage_feedback;
  // Feedback is chained only where the context supports it; without it, every pipeline made counts
  // as compiled.
  if (context->pipeline_creation_feedback) rendering.pNext = &feedback_info;

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.pNext = &rendering;
  info.stageCount = stage_count;
  info.pStages = stages;
  info.pVertexInputState = &input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth_state;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = layout;
  VkPipeline made = VK_NULL_HANDLE;
  if (VkResult r =
          functions->vkCreateGraphicsPipelines(context->device, pipeline_cache, 1, &info, nullptr, &made);
      r != VK_SUCCESS) {
    vk::fail("a pipeline of the Neon 250", r);
  }
  // A pipeline counts as read back only when the feedback is valid and reports a hit in the
  // application's pipeline cache.
  const bool hit = context->pipeline_creation_feedback &&
                   (feedback.flags & VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT) &&
                   (feedback.flags & VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT);
  ++*(hit ? read_back_count : compiled_count);

  pipelines.emplace(key, made);
  // Outside warm-up, each new key is appended to the program list as 16 hex digits per line and
  // flushed at once; with no file open, nothing is written.
  if (!warming && *program_list) {
    std::fprintf(*program_list, "%016llx\n", static_cast<unsigned long long>(key));
    std::fflush(*program_list);
  }
  return made;
}

// Samplers are cached by the caller's key alone, so that key must stand for the filter, wrap and
// mipmap values used here.
VkSampler VkDrawing::Pmx::sampler(uint32_t key, const PmxDraw& draw, unsigned anisotropy) {
  auto found = samplers.find(key);
  if (found != samplers.end()) return found->second;
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = info.minFilter = draw.filter == 1 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  // Mip levels are chosen, never blended.
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = address_mode(draw.wrap_u);
  info.addressModeV = address_mode(draw.wrap_v);
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  const float a = std::min(float(anisotropy), context->max_anisotropy);
  // Anisotropy is clamped to the card's maximum and used only when it is above 1 and the texture
  // is mipmapped. maxLod 1000 leaves all mip levels open, while 0 keeps level 0 only.
  info.anisotropyEnable = a > 1.0f && draw.mipmapped ? VK_TRUE : VK_FALSE;
  info.maxAnisotropy = std::max(a, 1.0f);
  info.minLod = 0.0f;
  info.maxLod = draw.mipmapped ? 1000.0f : 0.0f;
  VkSampler made = VK_NULL_HANDLE;
  if (VkResult r = functions->vkCreateSampler(context->device, &info, nullptr, &made); r != VK_SUCCESS) {
    vk::fail("a sampler of the Neon 250", r);
  }
  samplers.emplace(key, made);
  // Each sampler gets a number from 1 upward in the order made, which image_set uses in place of
  // the handle.
  sampler_numbers[made] = uint32_t(samplers.size());
  return made;
}

// Returns the set pairing image and sampler, made once per image key and sampler. with must have
// come from sampler, or the at lookup throws.
VkDescriptorSet VkDrawing::Pmx::image_set(uint32_t image_key, const vk::Image& image, VkSampler with) {
  // Example: image key 5 with sampler number 2 gives 0x0000000500000002.
  const uint64_t set_key = uint64_t(image_key) << 32 | sampler_numbers.at(with);
  auto found = sets.find(set_key);
  if (found != sets.end()) return found->second;
  const vk::DeviceFunctions& d = *functions;
  // The first pool with a free set is used. When none has one, a new pool of kPmxSetsPerPool sets,
  // with two image descriptors per set, is added.
  uint32_t index = 0;
  while (index < pools.size() && pools[index].free == 0) ++index;
  if (index == pools.size()) {
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2 * kPmxSetsPerPool};
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // This flag lets free_old_sets free sets one at a time.
    info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    info.maxSets = kPmxSetsPerPool;
    info.poolSizeCount = 1;
    info.pPoolSizes = &size;
    Pool pool{VK_NULL_HANDLE, kPmxSetsPerPool};
    if (VkResult r = d.vkCreateDescriptorPool(context->device, &info, nullptr, &pool.pool); r != VK_SUCCESS) {
      vk::fail("the sets of the Neon 250", r);
    }
    pools.push_back(pool);
  }
  VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  allocate.descriptorPool = pools[index].pool;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &images_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (VkResult r = d.vkAllocateDescriptorSets(context->device, &allocate, &set); r != VK_SUCCESS) {
    vk::fail("a set of the Neon 250", r);
  }
  // free counts the sets left in the pool; free_old_sets gives them back.
  --pools[index].free;
  const VkDescriptorImageInfo texture{with, image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  const VkDescriptorImageInfo fog{fog_sampler, fog_image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet writes[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET},
                                    {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
  for (uint32_t i = 0; i < 2; ++i) {
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[i].pImageInfo = i == 0 ? &texture : &fog;
  }
  d.vkUpdateDescriptorSets(context->device, 2, writes, 0, nullptr);
  sets.emplace(set_key, set);
  // The pool index is kept so the set can later be freed into its own pool.
  set_pools.emplace(set, index);
  return set;
}

// Frees retired sets whose draw is old enough, in the order they were retired; the queue's draw
// numbers never decrease, so the front is always the oldest.
void VkDrawing::Pmx::free_old_sets() {
  // A set retired in draw n may be in use by the frames of draws n and n - 1
  // still in flight; from draw n + 3 on neither can be.
  while (!freed_sets.empty() && freed_sets.front().draw + 2 < draws_done) {
    const FreedSet& f = freed_sets.front();
    functions->vkFreeDescriptorSets(context->device, pools[f.pool].pool, 1, &f.set);
    ++pools[f.pool].free;
    freed_sets.pop_front();
  }
}

// Takes every set of image_key, under any sampler, out of the lookup at once, so later image_set
// calls make new sets. The old sets are only queued with the current draw count for free_old_sets.
void VkDrawing::Pmx::retire_sets(uint32_t image_key) {
  for (auto it = sets.begin(); it != sets.end();) {
    if (uint32_t(it->first >> 32) != image_key) {
      ++it;
      continue;
    }
    auto pool = set_pools.find(it->second);
    freed_sets.push_back({it->second, pool->second, draws_done});
    set_pools.erase(pool);
    it = sets.erase(it);
  }
}

// --- The drawing's operations ---

void VkDrawing::make_pmx() {
  // The Pmx holds the counters' addresses and the address of pmx_program_list_, so a list opened
  // later by set_pmx_program_list is still seen.
  pmx_ = std::make_shared<Pmx>(context_, mesh_state_->cache->handle(), &mesh_state_->read_back,
                               &mesh_state_->compiled, &pmx_program_list_);
}

// Makes the Pmx and warms the pipelines of the base variants and of the given keys, reporting
// progress; it does nothing once the Pmx exists.
void VkDrawing::prepare_pmx_programs(const std::vector<uint64_t>& given,
                                     std::function<void(unsigned done, unsigned total)> progress) {
  if (pmx_) return;
  const bool native = can_draw_native(), lists = can_list_fragments();
  // Base keys are 0, then listed, native and both, each only where the card can draw it.
  std::vector<uint64_t> keys{0};
  if (lists) keys.push_back(PmxVariant::kListed);
  if (native) keys.push_back(PmxVariant::kNative);
  if (native && lists) keys.push_back(PmxVariant::kNative | PmxVariant::kListed);
  for (uint64_t key : given) {
    // Bits above 8 belong to no variant.
    if (key >> 9) continue;
    if ((key & PmxVariant::kNative) && !native) continue;
    if ((key & PmxVariant::kListed) && !lists) continue;
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(key);
  }
  // One step more than the keys, for making the Pmx. For example, 4 base keys and 2 new given keys
  // give 7, reported as 0, then 1 after make_pmx, then up to 7.
  const unsigned total = unsigned(keys.size()) + 1;
  if (progress) progress(0, total);
  make_pmx();
  if (progress) progress(1, total);
  const VkFormat depth =
      pmx_->depth_format != VK_FORMAT_UNDEFINED ? pmx_->depth_format : context_.depth_format;
  // While warming is set, the keys made are not appended to the program list.
  pmx_->warming = true;
  unsigned done = 1;
  for (uint64_t key : keys) {
    const uint32_t k = uint32_t(key);
    pmx_->pipeline(PmxVariant::draw(k), depth, k & PmxVariant::kListed);
    if (progress) progress(++done, total);
  }
  pmx_->warming = false;
}

void VkDrawing::set_pmx_program_list(const std::string& path) {
  // 20 characters; the array's 21st byte is its terminating zero, which is never written.
  static constexpr char kHeader[] = "vesk pmx programs 1\n";
  bool appending = false;
  if (std::FILE* existing = std::fopen(path.c_str(), "rb")) {
    char line[sizeof kHeader] = {};
    const size_t got = std::fread(line, 1, sizeof kHeader - 1, existing);
    // An existing file is appended to only when its first 20 bytes are the header; a missing file,
    // a shorter one, or one with other contents is rewritten from scratch.
    appending = got == sizeof kHeader - 1 && std::memcmp(line, kHeader, got) == 0;
    std::fclose(existing);
  }
  // Any list already open is closed first. If opening then fails, the pointer stays null and
  // pipeline writes nothing.
  if (pmx_program_list_) std::fclose(pmx_program_list_);
  if (appending) {
    pmx_program_list_ = std::fopen(path.c_str(), "ab");
    return;
  }
  pmx_program_list_ = std::fopen(path.c_str(), "wb");
  if (pmx_program_list_) {
    std::fwrite(kHeader, 1, sizeof kHeader - 1, pmx_program_list_);
    std::fflush(pmx_program_list_);
  }
}

}  // namespace vesk
