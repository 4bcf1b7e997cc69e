// VkDrawing's scenes: one display list uploaded per scene into the frame's
// upload space and drawn mesh by mesh into the 3D picture inside dynamic
// renderings, the two depth families of a viewport kept apart, mesh
// pipelines made per variant (specialization constants over one set of
// modules) and the card's time stamps.

#include "drawing/vk/scene_vk.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <vector>

#include "drawing/drawing_errors.h"
#include "drawing/vk/pass.h"
#include "drawing/vk/spirv_modules.h"

namespace vesk {

namespace {

// 32 stipple patterns of 4 x 4 pixels, bit 0 the top left pixel; the
// OpenGL drawing uses the same table.
constexpr uint16_t kStipple[32] = {
    0xFFFF, 0xFBFE, 0xFAFA, 0x7ADA, 0x5A5A, 0x5258, 0x5050, 0x1040, 0x0000, 0x0401, 0x0505,
    0x8525, 0xA5A5, 0xADA7, 0xAFAF, 0xEFBF, 0xFFFF, 0xFDF7, 0xF5F5, 0xE5B5, 0xA5A5, 0xA4A1,
    0xA0A0, 0x8020, 0x0000, 0x0208, 0x0A0A, 0x1A4A, 0x5A5A, 0x5B5E, 0x5F5F, 0x7FDF,
};

// One step of the depth bias: the single-precision float nearest 0.0875 / 1024.
const float kDepthBiasStep = std::bit_cast<float>(0x38B33333u);

// begin_scene appends this matrix after the list's modelviews. Meshes without a valid modelview
// use it, and the trace prints it for them.
constexpr float kIdentityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Rows of (source colour, destination colour, source alpha, destination
// alpha): replace, alpha blend (depth-cued meshes), then blend modes 0-3.
constexpr VkBlendFactor kBlendTable[6][4] = {
    {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO},
    {VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ZERO,
     VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
    {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ZERO,
     VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
    {VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO},
    {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
    {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ZERO,
     VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
};

// A float from game data as an integer, toward zero; NaN gives 0 and the
// rest saturates, where a plain conversion would be undefined.
int32_t trunc_int(float value) {
  // Only NaN compares unequal to itself.
  if (!(value == value)) return 0;
  // 2147483648.0f is exactly 2^31, and INT32_MAX is not representable as a float, hence >= and <=.
  // For example 3e9f gives INT32_MAX and -2.7f gives -2.
  if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(value);
}

// Makes a shader module from SPIR-V words. codeSize is in bytes, so size_bytes is used rather than
// the word count. Any result other than success goes to vk::fail.
VkShaderModule make_module(vk::Context& context, std::span<const uint32_t> words) {
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = words.size_bytes();
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  if (VkResult r = context.device_functions.vkCreateShaderModule(context.device, &info, nullptr, &module);
      r != VK_SUCCESS) {
    vk::fail("a mesh shader", r);
  }
  return module;
}

// Views the same words as bytes without copying, so the result is valid only as long as the words
// are.
std::span<const uint8_t> bytes_of(std::span<const uint32_t> words) {
  return {reinterpret_cast<const uint8_t*>(words.data()), words.size_bytes()};
}

}  // namespace

// --- Construction ---

void VkDrawing::make_scene_state() {
  // Every scene function below dereferences mesh_state_ without a check, so this must run before
  // any of them.
  mesh_state_ = std::make_unique<SceneState>();
  SceneState& s = *mesh_state_;
  using vk::spirv_module;
  // There are three fragment modules (plain, two families, collecting); make_mesh_pipeline picks
  // one per variant.
  s.vertex = make_module(context_, spirv_module("mesh.vert"));
  s.fragment = make_module(context_, spirv_module("mesh.frag"));
  s.families = make_module(context_, spirv_module("mesh.frag two families"));
  // The collecting module exists only on primitive_id_path. It is copied into a vector because on
  // tessellation_path its words are patched before the module is made.
  if (context_.primitive_id_path) {
    std::span<const uint32_t> collecting = spirv_module("mesh.frag collecting");
    std::vector<uint32_t> words(collecting.begin(), collecting.end());
    if (context_.tessellation_path) vk::patch_geometry_to_tessellation(words);
    s.collect_module = make_module(context_, words);
  }
  // Without geometry shaders s.geometry stays null, and native 2D variants are never made.
  if (context_.geometry_shaders) s.geometry = make_module(context_, spirv_module("mesh.geom"));
  // The cache file is named after the modules that make the pipelines; the
  // collecting module is left out, as it is patched on some cards.
  const std::span<const uint8_t> hashed[] = {
      bytes_of(spirv_module("mesh.vert")), bytes_of(spirv_module("mesh.frag")),
      bytes_of(spirv_module("mesh.geom")), bytes_of(spirv_module("mesh.frag two families"))};
  // An FNV-1a hash of the four modules, which set_cache_folder passes to the cache. mesh.geom is
  // hashed even on cards that never make that module.
  s.modules_hash = vk::fnv1a(hashed);
  s.cache = std::make_unique<vk::PipelineCache>(context_);

  const VkDescriptorType sort_bindings[] = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                            VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                            VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER};
  // The sort pass exists only on primitive_id_path; destroy_scene_state checks its pipeline before
  // destroying it.
  if (context_.primitive_id_path) {
    s.sort_pass = vk::make_pass_pipeline(context_, spirv_module("picture.vert"), spirv_module("sort.frag"),
                                         sort_bindings, 0, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false);
  }
}

// Pipelines are destroyed before the cache they were made with. The cache is saved only when at
// least one pipeline was compiled rather than read back.
void VkDrawing::destroy_scene_state() {
  SceneState& s = *mesh_state_;
  const vk::DeviceFunctions& d = context_.device_functions;
  VkDevice device = context_.device;
  if (s.compiled > 0) s.cache->save();
  for (auto& [key, pipeline] : s.pipelines) d.vkDestroyPipeline(device, pipeline, nullptr);
  s.pipelines.clear();
  s.cache.reset();
  // Null modules, collecting or geometry on cards without them, are skipped.
  for (VkShaderModule module : {s.vertex, s.fragment, s.collect_module, s.families, s.geometry}) {
    if (module != VK_NULL_HANDLE) d.vkDestroyShaderModule(device, module, nullptr);
  }
  if (s.fragments.buffer != VK_NULL_HANDLE) context_.free_buffer(s.fragments);
  if (s.sort_pass.pipeline != VK_NULL_HANDLE) vk::destroy_pass(context_, s.sort_pass);
  if (s.stamps != VK_NULL_HANDLE) d.vkDestroyQueryPool(device, s.stamps, nullptr);
  if (s.program_list) std::fclose(s.program_list);
  mesh_state_.reset();
}

// --- Mesh pipelines ---

VkPipeline VkDrawing::mesh_pipeline(const MeshVariant& variant, uint8_t blend_index) {
  // Collecting pipelines write no colour, so every blend index shares entry 0 for their key.
  if (variant.collect) blend_index = 0;
  const uint64_t key = variant.key();
  // Eight map slots per variant key, one per blend index: key 5 with blend index 2 gives map key
  // 42.
  const uint64_t map_key = key * 8 + blend_index;
  auto found = mesh_state_->pipelines.find(map_key);
  if (found != mesh_state_->pipelines.end()) return found->second;
  return make_mesh_pipeline(variant, blend_index, key, map_key);
}

// Builds one pipeline, counts it as read back or compiled, caches it under map_key, and lists a
// new variant key in the program list.
VkPipeline VkDrawing::make_mesh_pipeline(const MeshVariant& v, uint8_t blend_index, uint64_t key,
                                         uint64_t map_key) {
  SceneState& s = *mesh_state_;
  // Constant i has id i at byte offset 4 i, so the array index is the shader's constant id.
  int32_t constants[22] = {};
  constants[0] = context_.depth_clip_control ? 1 : 0;
  constants[1] = v.has_texture;
  constants[2] = v.has_lighting;
  constants[3] = int32_t(v.shading_mode);
  constants[4] = v.alpha_mode;
  constants[5] = int32_t(v.tex_mode);
  // Four lights: ids 6-9 say enabled, 10-13 the type and 14-17 the attenuation type.
  for (unsigned i = 0; i < 4; ++i) {
    constants[6 + i] = v.lights[i].enabled;
    constants[10 + i] = int32_t(v.lights[i].type);
    constants[14 + i] = int32_t(v.lights[i].att_type);
  }
  constants[18] = v.has_fog;
  constants[19] = v.has_cue;
  constants[20] = v.has_pattern;
  constants[21] = v.native_2d;
  VkSpecializationMapEntry entries[22];
  for (uint32_t i = 0; i < 22; ++i) entries[i] = {i, 4 * i, 4};
  VkSpecializationInfo specialization{22, entries, sizeof constants, constants};

  VkPipelineShaderStageCreateInfo stages[3] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = s.vertex;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  // Collect takes precedence over families; a variant with neither uses the plain fragment module.
  stages[1].module = v.collect ? s.collect_module : v.families ? s.families : s.fragment;
  stages[2].stage = VK_SHADER_STAGE_GEOMETRY_BIT;
  stages[2].module = s.geometry;
  // The geometry stage is included only for native 2D. Otherwise stages[2] is filled but cut off
  // by stageCount 2.
  const uint32_t stage_count = v.native_2d ? 3 : 2;
  for (auto& stage : stages) {
    stage.pName = "main";
    stage.pSpecializationInfo = &specialization;
  }
  // A module this card lacks is fatal instead of reaching Vulkan as null. prepare_mesh_program
  // skips such variants first.
  if (stages[1].module == VK_NULL_HANDLE || (v.native_2d && s.geometry == VK_NULL_HANDLE)) {
    renderer_fatal("a mesh pipeline needs shaders this card does not have");
  }

  // The list's vertices as they are: 56 bytes each.
  const VkVertexInputBindingDescription binding{0, sizeof(GpuVertex), VK_VERTEX_INPUT_RATE_VERTEX};
  // Location 7 reads the alpha byte of diffuse again as one normalised channel; location 8 reads
  // the edge byte.
  const VkVertexInputAttributeDescription attributes[9] = {
      {0, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(GpuVertex, position)},
      {1, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(GpuVertex, normal)},
      {2, 0, VK_FORMAT_R8G8B8A8_UNORM, offsetof(GpuVertex, diffuse)},
      {3, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(GpuVertex, material_colour)},
      {4, 0, VK_FORMAT_R8G8B8A8_UNORM, offsetof(GpuVertex, specular)},
      {5, 0, VK_FORMAT_R8G8B8A8_UNORM, offsetof(GpuVertex, ambient)},
      {6, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(GpuVertex, texcoord)},
      {7, 0, VK_FORMAT_R8_UNORM, offsetof(GpuVertex, diffuse) + 3},
      {8, 0, VK_FORMAT_R8_UNORM, offsetof(GpuVertex, edge)},
  };
  // The stride and every offset above depend on this 56-byte layout.
  static_assert(sizeof(GpuVertex) == 56);
  VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  input.vertexBindingDescriptionCount = 1;
  input.pVertexBindingDescriptions = &binding;
  input.vertexAttributeDescriptionCount = 9;
  input.pVertexAttributeDescriptions = attributes;
  VkPipelineInputAssemblyStateCreateInfo assembly{
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

  VkPipelineViewportDepthClipControlCreateInfoEXT clip_control{
      VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_DEPTH_CLIP_CONTROL_CREATE_INFO_EXT};
  clip_control.negativeOneToOne = VK_TRUE;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  if (context_.depth_clip_control) viewport.pNext = &clip_control;

  // Cull mode and front face here are overridden by dynamic state, which bind_scene and draw_mesh
  // set.
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_BACK_BIT;
  raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  // Depth test, write and compare are also dynamic; these values only fill the required struct.
  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  depth.depthTestEnable = VK_TRUE;
  depth.depthWriteEnable = VK_TRUE;
  depth.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;

  // blend_index 0-5 picks a kBlendTable row; any larger index falls back to row 0, replace.
  const VkBlendFactor* row = kBlendTable[blend_index < 6 ? blend_index : 0];
  VkPipelineColorBlendAttachmentState blends[2] = {};
  blends[0].blendEnable = VK_TRUE;
  blends[0].srcColorBlendFactor = row[0];
  blends[0].dstColorBlendFactor = row[1];
  blends[0].colorBlendOp = VK_BLEND_OP_ADD;
  blends[0].srcAlphaBlendFactor = row[2];
  blends[0].dstAlphaBlendFactor = row[3];
  blends[0].alphaBlendOp = VK_BLEND_OP_ADD;
  // Collecting pipelines write no colour channel at all.
  blends[0].colorWriteMask = v.collect ? 0
                                       : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                             VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  // The eye output is written as it is where the card can blend attachments
  // apart; elsewhere it must share the colour's state.
  if (context_.independent_blend) {
    // blends[1] was zero-initialised, so blending stays off on the eye output and only its R and G
    // channels, the two of R32G32_SFLOAT, are written.
    blends[1].colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT;
  } else {
    blends[1] = blends[0];
  }
  // Only two-family pipelines that are not collecting have the second output; all others have one
  // attachment.
  const bool two = v.families && !v.collect;
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blend.attachmentCount = two ? 2 : 1;
  blend.pAttachments = blends;

  // Everything a mesh changes between draws is dynamic, so the number of pipelines depends only on
  // variant and blend index.
  const VkDynamicState dynamic_states[7] = {
      VK_DYNAMIC_STATE_VIEWPORT,          VK_DYNAMIC_STATE_SCISSOR,
      VK_DYNAMIC_STATE_CULL_MODE,         VK_DYNAMIC_STATE_FRONT_FACE,
      VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE, VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
      VK_DYNAMIC_STATE_DEPTH_COMPARE_OP,
  };
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 7;
  dynamic.pDynamicStates = dynamic_states;

  const VkFormat colour_formats[2] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R32G32_SFLOAT};
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = two ? 2 : 1;
  rendering.pColorAttachmentFormats = colour_formats;
  rendering.depthAttachmentFormat = context_.depth_format;

  VkPipelineCreationFeedback feedback{};
  VkPipelineCreationFeedback stage_feedback[3] = {};
  VkPipelineCreationFeedbackCreateInfo feedback_info{
      VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO};
  feedback_info.pPipelineCreationFeedback = &feedback;
  feedback_info.pipelineStageCreationFeedbackCount = stage_count;
  feedback_info.pPipelineStageCreationFeedbacks = stage_feedback;
  // Feedback is chained only where supported; without it every pipeline counts as compiled.
  if (context_.pipeline_creation_feedback) rendering.pNext = &feedback_info;

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.pNext = &rendering;
  info.stageCount = stage_count;
  info.pStages = stages;
  info.pVertexInputState = &input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = mesh_layout_;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (VkResult r = context_.device_functions.vkCreateGraphicsPipelines(context_.device, s.cache->handle(), 1,
                                                                       &info, nullptr, &pipeline);
      r != VK_SUCCESS) {
    vk::fail("a mesh pipeline", r);
  }
  const bool hit = context_.pipeline_creation_feedback &&
                   (feedback.flags & VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT) &&
                   (feedback.flags & VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT);
  // These counts feed programs_read_back and programs_compiled. The compiled count also decides
  // whether destroy_scene_state saves the cache.
  ++(hit ? s.read_back : s.compiled);

  s.pipelines.emplace(map_key, pipeline);
  // keys holds variant keys without the blend index, so each variant is listed once however many
  // blends it is made with. Pipelines made while preparing are not listed.
  if (s.keys.insert(key).second && !s.preparing) append_mesh_program(s.program_list, key);
  return pipeline;
}

void VkDrawing::set_cache_folder(const std::string& folder) {
  // An empty folder leaves the cache without a folder.
  if (folder.empty()) return;
  mesh_state_->cache->set_folder(folder, mesh_state_->modules_hash);
}

void VkDrawing::set_mesh_program_list(const std::string& path) {
  // open_mesh_program_list receives the current file and returns the one to keep.
  mesh_state_->program_list = open_mesh_program_list(mesh_state_->program_list, path);
}

// Only variants made earlier by this drawing are known; the blend index plays no part.
bool VkDrawing::has_mesh_program(uint64_t key) { return mesh_state_->keys.count(key) != 0; }

// Preparing needs no batch setup; each prepare_mesh_program call stands alone.
void VkDrawing::begin_preparing_programs() {}

void VkDrawing::prepare_mesh_program(uint64_t key) {
  // A key that from_key cannot decode is ignored.
  auto v = MeshVariant::from_key(key);
  if (!v) return;
  // Variants this card cannot make are skipped before make_mesh_pipeline's fatal check.
  if (v->collect && !context_.primitive_id_path) return;
  if (v->native_2d && !context_.geometry_shaders) return;
  if (mesh_state_->keys.count(key)) return;
  // preparing keeps the new key off the program list while the pipeline is made.
  mesh_state_->preparing = true;
  // Depth-cued variants are made with blend index 1, the alpha-blend row, and others with 0,
  // replace. Other blends are made when a scene first uses them.
  mesh_pipeline(*v, v->has_cue ? 1 : 0);
  mesh_state_->preparing = false;
}

void VkDrawing::end_preparing_programs() {}
uint32_t VkDrawing::programs_read_back() { return mesh_state_->read_back; }
uint32_t VkDrawing::programs_compiled() { return mesh_state_->compiled; }

// --- Renderings ---

void VkDrawing::trace(const char* format, ...) {
  // Trace lines go only to the scene's trace stream; each starts with a tab and "HR: " and ends
  // with a newline.
  std::FILE* stream = mesh_state_->trace.trace_stream;
  if (!stream) return;
  std::fputs("\tHR: ", stream);
  va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
  std::fputc('\n', stream);
}

// Starts the main rendering on scene_ and depth_; a colour clear always clears depth as well.
void VkDrawing::begin_rendering(bool clear_colour, bool clear_depth) {
  SceneState& s = *mesh_state_;
  VkCommandBuffer commands = context_.command_buffer();
  context_.change_layout(commands, scene_, vk::kColourAttachment);
  context_.change_layout(commands, depth_, vk::kDepthAttachment);
  // Depth is stored only when it must outlive this rendering: while translucent groups remain or
  // two families are in use.
  const bool keep = s.translucent_left > 0 || s.two_families;
  VkRenderingAttachmentInfo colour{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  colour.imageView = scene_.view;
  colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  colour.loadOp = clear_colour ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  colour.clearValue.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  depth.imageView = depth_.view;
  depth.imageLayout = depth_.layout;
  depth.loadOp = clear_colour || clear_depth ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  depth.storeOp = keep ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // 1.0 is the far end for the mesh pipelines' less-or-equal test.
  depth.clearValue.depthStencil = {1.0f, 0};
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, {width(), height()}};
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &colour;
  info.pDepthAttachment = &depth;
  context_.device_functions.vkCmdBeginRendering(commands, &info);
  // end_rendering reads depth_kept, and a depth that was not stored becomes dirty.
  s.depth_kept = keep;
  // A cleared depth satisfies any pending clear.
  if (clear_colour || clear_depth) s.depth_dirty = s.clear_pending = false;
  s.rendering = true;
  // The collect set is bound as set 3 only while collecting.
  bind_scene(commands, s.collecting ? s.collect_set : VK_NULL_HANDLE);
  // Target 2 is the main rendering, 0 and 1 the families; draw_mesh compares against it.
  s.target = 2;
}

void VkDrawing::end_rendering() {
  SceneState& s = *mesh_state_;
  // Does nothing when no rendering is open, so callers may end unconditionally.
  if (!s.rendering) return;
  context_.device_functions.vkCmdEndRendering(context_.command_buffer());
  s.rendering = false;
  // With DONT_CARE the depth contents are undefined after the rendering, so the next viewport must
  // clear it.
  if (!s.depth_kept) s.depth_dirty = true;
}

// Runs at the start of each rendering: sets dynamic state to its defaults, binds the buffers and
// sets 0-2, plus set 3 when given.
void VkDrawing::bind_scene(VkCommandBuffer commands, VkDescriptorSet lists) {
  SceneState& s = *mesh_state_;
  const vk::DeviceFunctions& d = context_.device_functions;
  const VkViewport viewport{0, 0, float(width()), float(height()), 0, 1};
  const VkRect2D scissor{{0, 0}, {width(), height()}};
  d.vkCmdSetViewport(commands, 0, 1, &viewport);
  d.vkCmdSetScissor(commands, 0, 1, &scissor);
  d.vkCmdSetCullMode(commands, VK_CULL_MODE_BACK_BIT);
  d.vkCmdSetFrontFace(commands, VK_FRONT_FACE_CLOCKWISE);
  // Collecting turns the depth test and depth writes off.
  d.vkCmdSetDepthTestEnable(commands, !s.collecting);
  d.vkCmdSetDepthWriteEnable(commands, s.depth_write && !s.collecting);
  d.vkCmdSetDepthCompareOp(commands, VK_COMPARE_OP_LESS_OR_EQUAL);
  d.vkCmdBindVertexBuffers(commands, 0, 1, &s.vertices.buffer, &s.vertices.offset);
  d.vkCmdBindIndexBuffer(commands, s.indices.buffer, s.indices.offset, VK_INDEX_TYPE_UINT32);
  // Sets 1 and 2 start as the fallback texture and sampler.
  const VkDescriptorSet sets[4] = {s.list_set, fallback_texture_set_.set, fallback_sampler_set_.set, lists};
  d.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, mesh_layout_, 0,
                            lists != VK_NULL_HANDLE ? 4 : 3, sets, 0, nullptr);
  // The caches are reset so the next draw_mesh rebinds its pipeline, sampler and viewport state.
  // ~0u matches no sampler or viewport index, and texture 0 already matches the fallback set just
  // bound.
  s.bound_pipeline = VK_NULL_HANDLE;
  s.bound_texture = 0;
  s.bound_sampler = ~0u;
  s.bound_viewport = ~0u;
}

// Applies a pending depth clear just before the next mesh that draws depth.
void VkDrawing::clear_depth() {
  SceneState& s = *mesh_state_;
  if (!s.clear_pending) return;
  // Inside the main rendering the depth is cleared in place, except on portability-subset devices.
  // Otherwise the rendering restarts with a depth clear and the colour loaded.
  if (s.rendering && s.target == 2 && !context_.portability_subset) {
    VkClearAttachment clear{VK_IMAGE_ASPECT_DEPTH_BIT, 0, {}};
    clear.clearValue.depthStencil = {1.0f, 0};
    const VkClearRect rect{{{0, 0}, {width(), height()}}, 0, 1};
    context_.device_functions.vkCmdClearAttachments(context_.command_buffer(), 1, &clear, 1, &rect);
    s.depth_dirty = s.clear_pending = false;
    return;
  }
  end_rendering();
  // begin_rendering(false, true) clears depth_dirty and clear_pending itself.
  begin_rendering(false, true);
}

// --- Scenes ---

void VkDrawing::begin_scene(const DisplayList& list, const SceneTrace& trace) {
  // The list is kept until end_scene, and draw_mesh and write_view read it.
  SceneState& s = *mesh_state_;
  s.list = &list;
  s.trace = trace;
  // Storage-buffer offsets follow minStorageBufferOffsetAlignment, and are never below 16.
  const VkDeviceSize buffers =
      std::max<VkDeviceSize>(16, context_.properties.limits.minStorageBufferOffsetAlignment);
  // At least one viewport, light set, vertex and index are uploaded, so no buffer or descriptor
  // range is empty.
  const uint32_t views = std::max(list.viewport_count, 1u), lightsets = std::max(list.lightset_count, 1u);
  s.vertices = context_.upload(VkDeviceSize(std::max(list.vertex_count, 1u)) * sizeof(GpuVertex), 16);
  s.indices = context_.upload(VkDeviceSize(std::max(list.index_count, 1u)) * 4, 16);
  // One 64-byte matrix per modelview plus the identity: with 3 modelviews that is 256 bytes, with
  // the identity at index 3, offset 192.
  s.modelviews = context_.upload(VkDeviceSize(list.modelview_count + 1) * 64, buffers);
  s.views = context_.upload(VkDeviceSize(views) * sizeof(ViewRecord), buffers);
  s.lightsets = context_.upload(VkDeviceSize(lightsets) * 4 * sizeof(LightRecord), buffers);
  if (list.vertex_count)
    std::memcpy(s.vertices.host, list.vertices, size_t(list.vertex_count) * sizeof(GpuVertex));
  if (list.index_count) std::memcpy(s.indices.host, list.indices, size_t(list.index_count) * 4);
  if (list.modelview_count)
    std::memcpy(s.modelviews.host, list.modelviews, size_t(list.modelview_count) * 64);
  std::memcpy(static_cast<uint8_t*>(s.modelviews.host) + size_t(list.modelview_count) * 64, kIdentityMatrix, 64);
  s.identity = list.modelview_count;
  // Views and light sets are written by draw_mesh the first time a mesh uses each.
  s.views_written.assign(list.viewport_count, false);
  s.lightsets_written.assign(list.lightset_count, false);

  // A per-frame set whose three storage-buffer ranges match the uploads above.
  s.list_set = context_.frame_set(list_layout_);
  const VkDescriptorBufferInfo buffer_infos[3] = {
      {s.views.buffer, s.views.offset, VkDeviceSize(views) * sizeof(ViewRecord)},
      {s.modelviews.buffer, s.modelviews.offset, VkDeviceSize(list.modelview_count + 1) * 64},
      {s.lightsets.buffer, s.lightsets.offset, VkDeviceSize(lightsets) * 4 * sizeof(LightRecord)},
  };
  VkWriteDescriptorSet writes[3];
  for (uint32_t i = 0; i < 3; ++i) {
    writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[i].dstSet = s.list_set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[i].pBufferInfo = &buffer_infos[i];
  }
  context_.device_functions.vkUpdateDescriptorSets(context_.device, 3, writes, 0, nullptr);

  s.collecting = false;
  s.two_families = false;
  s.depth_write = true;
  s.order = 0;
  s.translucent_left = 0;
  // Counts the groups with a nonzero count in column 6 of mesh_counts; while that count is above
  // zero, begin_rendering stores depth.
  for (unsigned group = 0; group < DisplayList::kGroups; ++group) {
    if (list.mesh_counts[group][6] != 0) ++s.translucent_left;
  }
  // Reset per scene so no push member carries over from the previous scene.
  s.push = MeshPush{};
  s.push.scale = float(scale_);
  // The scene opens with colour and depth cleared.
  begin_rendering(true, false);
}

void VkDrawing::begin_viewport() {
  SceneState& s = *mesh_state_;
  s.two_families = false;
  // A depth drawn into during an earlier viewport is cleared by clear_depth before the next mesh
  // that draws depth. A viewport with no such mesh costs no clear.
  if (s.depth_dirty) s.clear_pending = true;
}

void VkDrawing::begin_polytype(const PolytypeSetup& setup) {
  SceneState& s = *mesh_state_;
  // Kept for the push constants of every following mesh.
  s.alpha_ref = setup.alpha_ref;
  s.depth_bias = setup.depth_bias != 0;
  s.depth_write = setup.depth_write != 0;
  // Outside a rendering, bind_scene applies depth_write when the next rendering begins.
  if (s.rendering) {
    context_.device_functions.vkCmdSetDepthWriteEnable(context_.command_buffer(),
                                                       s.depth_write && !s.collecting);
  }
}

void VkDrawing::end_polytype() {}

void VkDrawing::end_scene() {
  // The list must not be read after this, so the pointer is dropped.
  end_rendering();
  mesh_state_->list = nullptr;
}

// Clears both eye images and the second depth through an empty rendering's load ops. It then
// writes one set per family, which begin_family binds as set 3.
void VkDrawing::begin_families() {
  SceneState& s = *mesh_state_;
  end_rendering();
  VkCommandBuffer commands = context_.command_buffer();
  context_.change_layout(commands, eyes_[0], vk::kColourAttachment);
  context_.change_layout(commands, eyes_[1], vk::kColourAttachment);
  context_.change_layout(commands, second_depth_, vk::kDepthAttachment);
  VkRenderingAttachmentInfo eyes[2] = {{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO},
                                       {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO}};
  for (unsigned f = 0; f < 2; ++f) {
    eyes[f].imageView = eyes_[f].view;
    eyes[f].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    eyes[f].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    eyes[f].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  }
  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  depth.imageView = second_depth_.view;
  depth.imageLayout = second_depth_.layout;
  depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  depth.clearValue.depthStencil = {1.0f, 0};
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, {width(), height()}};
  info.layerCount = 1;
  info.colorAttachmentCount = 2;
  info.pColorAttachments = eyes;
  info.pDepthAttachment = &depth;
  context_.device_functions.vkCmdBeginRendering(commands, &info);
  // No draws: opening and closing the rendering is enough for the clears.
  context_.device_functions.vkCmdEndRendering(commands);

  // Family f's set reads the other family's eye image at binding 4. The
  // other bindings are not read by the two-family module, but some drivers
  // (lavapipe) touch every descriptor of a bound set, so they are filled with
  // harmless ones: the counters as buffers, the heads, the solid depth.
  const VkDescriptorBufferInfo buffer{counters_.buffer, 0, 4};
  const VkDescriptorImageInfo heads{VK_NULL_HANDLE, heads_.view, VK_IMAGE_LAYOUT_GENERAL};
  const VkDescriptorImageInfo solid{point_sampler_, solid_depth_.view,
                                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  for (unsigned f = 0; f < 2; ++f) {
    s.family_sets[f] = context_.frame_set(fragments_layout_);
    const VkDescriptorImageInfo eye{point_sampler_, eyes_[1 - f].view,
                                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet writes[6];
    for (uint32_t i = 0; i < 6; ++i) {
      writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      writes[i].dstSet = s.family_sets[f];
      writes[i].dstBinding = i;
      writes[i].descriptorCount = 1;
      writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    }
    writes[0].descriptorType = writes[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[0].pBufferInfo = writes[2].pBufferInfo = &buffer;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[1].pImageInfo = &heads;
    writes[3].pImageInfo = writes[5].pImageInfo = &solid;
    writes[4].pImageInfo = &eye;
    context_.device_functions.vkUpdateDescriptorSets(context_.device, 6, writes, 0, nullptr);
  }
  s.two_families = true;
  // No rendering is open now, so the next family mesh finds none and begins its family.
  s.target = 2;
}

// Family 0 draws with depth_ and family 1 with second_depth_. Both write scene_ and their own eye
// image and sample the other family's eye.
void VkDrawing::begin_family(unsigned family) {
  SceneState& s = *mesh_state_;
  end_rendering();
  VkCommandBuffer commands = context_.command_buffer();
  vk::Image& depth_image = family == 0 ? depth_ : second_depth_;
  context_.change_layout(commands, scene_, vk::kColourAttachment);
  context_.change_layout(commands, eyes_[family], vk::kColourAttachment);
  context_.change_layout(commands, eyes_[1 - family], vk::kSampledByFragments);
  context_.change_layout(commands, depth_image, vk::kDepthAttachment);
  VkRenderingAttachmentInfo colours[2] = {{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO},
                                          {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO}};
  colours[0].imageView = scene_.view;
  colours[1].imageView = eyes_[family].view;
  for (auto& colour : colours) {
    colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  }
  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  depth.imageView = depth_image.view;
  depth.imageLayout = depth_image.layout;
  // Everything is loaded and stored so the families build on each other across switches.
  depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, {width(), height()}};
  info.layerCount = 1;
  info.colorAttachmentCount = 2;
  info.pColorAttachments = colours;
  info.pDepthAttachment = &depth;
  context_.device_functions.vkCmdBeginRendering(commands, &info);
  s.rendering = true;
  // Keeps end_rendering from marking the depth dirty.
  s.depth_kept = true;
  bind_scene(commands, s.family_sets[family]);
  s.target = family;
}

// --- Meshes ---

bool VkDrawing::write_view(uint32_t index) {
  SceneState& s = *mesh_state_;
  const GpuViewport& vp = s.list->viewports[index];
  const float c0 = vp.clip[0], c1 = vp.clip[1], c2 = vp.clip[2], c3 = vp.clip[3];
  const float fx = vp.clip[4], n = vp.clip[5], fy = vp.f2;
  // fx and n must be finite, and n zero or positive.
  if (!std::isfinite(fx) || !std::isfinite(n) || !(n >= 0)) {
    print_error_once("non-positive viewport clipping planes: %s", vp.describe());
    return false;
  }
  // Written as "must be below" so that a NaN fails too.
  if (!(c0 < c1) || !(c2 < c3) || !(n < std::fabs(fx))) {
    print_error_once("inverted viewport clipping planes: %s", vp.describe());
    return false;
  }
  if (s.trace.trace_stream) trace("vp  = %s", vp.describe());
  ViewRecord view{};
  const float cx = vp.offset[0], cy = vp.offset[1];
  // Frustum over a 640 x 480 screen centred at (cx, cy). With cx 320, cy 240 and fx = fy = n, a =
  // b = 1 gives l = -320, r = 320, bt = -240, t = 240, so m[0] = n / 320.
  const float a = n / fx, b = n / fy;
  const float l = -cx * a, r = (640 - cx) * a, bt = (cy - 480) * b, t = cy * b;
  const float kFar = 100000.0f;
  float* m = view.projection;
  // A column-major frustum matrix with the far plane fixed at 100000; the unset entries stay zero
  // from view{}.
  m[0] = 2 * n / (r - l);
  m[5] = 2 * n / (t - bt);
  m[8] = (r + l) / (r - l);
  m[9] = (t + bt) / (t - bt);
  m[10] = -(kFar + n) / (kFar - n);
  m[11] = -1;
  m[14] = -(2 * kFar * n) / (kFar - n);
  // cue holds n / Q and P. fog is filled only when both are positive and stays zero otherwise.
  const float P = vp.depth_queue_p, Q = vp.depth_queue_q;
  view.cue[0] = n / Q;
  view.cue[1] = P;
  if (P > 0 && Q > 0) {
    view.fog[0] = n / Q - 1 / P;
    view.fog[1] = P;
  }
  for (unsigned i = 0; i < 3; ++i) {
    view.fog_color[i] = vp.depth_queue_colour[i] / 255.0f;
    // The no_ambient trace flag zeroes the ambient colour.
    view.ambient[i] = s.trace.no_ambient ? 0.0f : vp.ambient[i] / 255.0f;
  }
  std::memcpy(static_cast<uint8_t*>(s.views.host) + size_t(index) * sizeof(ViewRecord), &view, sizeof view);
  s.views_written[index] = true;
  return true;
}

void VkDrawing::write_lightset(uint32_t index) {
  SceneState& s = *mesh_state_;
  // The set is marked first, so it is written at most once per scene.
  s.lightsets_written[index] = true;
  const GpuLightset& set = s.list->lightsets[index];
  const GpuLightTable& table = s.list->light_tables[index];
  if (s.trace.trace_stream) {
    trace("lightset [%u] mask=%X = %s", index, (set.mask >> 1) & 0xF, describe_lights(set));
  }
  LightRecord lights[4] = {};
  for (unsigned i = 0; i < 4; ++i) {
    // A set bit 1 + i turns light i off and leaves its record zero: mask 0x04 turns light 1 off.
    if (set.mask >> (1 + i) & 1) continue;  // off
    const GpuLight& light = set.lights[i];
    LightRecord& l = lights[i];
    std::copy_n(light.position, 3, l.position);
    std::copy_n(light.direction, 3, l.direction);
    for (unsigned k = 0; k < 3; ++k) l.color[k] = s.trace.no_diffuse ? 0.0f : light.colour[k] / 255.0f;
    // Four bits at 7-10, in sixteenths: 8 gives 0.5.
    l.ambient = float((light.flags >> 7) & 0xF) * 0.0625f;
    std::copy_n(light.attenuation, 2, l.extents);
    std::copy_n(light.spot, 3, l.spot);
    std::copy_n(light.cone, 2, l.cone);
    // Each light's 16 table points are scaled by 1/1024.
    for (unsigned k = 0; k < 16; ++k) l.table[k] = table.points[i][k] / 1024.0f;
  }
  // Four records per set, at index * sizeof lights.
  std::memcpy(static_cast<uint8_t*>(s.lightsets.host) + size_t(index) * sizeof lights, lights, sizeof lights);
}

// Draws one mesh. It first picks or starts the right rendering and checks the mesh against its
// list. It binds the pipeline, scissor, front face, texture and sampler only on change, and writes
// the view and light set on first use. Then it pushes constants and draws once per instance.
void VkDrawing::draw_mesh(const GpuMesh& mesh, const MeshSetup& setup) {
  SceneState& s = *mesh_state_;
  const MeshVariant& v = setup.variant;
  // The bias also carries the family bit, bit 10.
  const int32_t n = trunc_int(mesh.depth_bias);
  // Native 2D needs the geometry stage: without it such meshes are not drawn
  // (the renderer draws them otherwise when can_draw_native says no).
  if (v.native_2d && !context_.geometry_shaders) return;
  if (v.collect) {
    // Collect meshes are drawn only while collecting and leave the rendering and the depth state
    // alone.
    if (!s.collecting) return;
  } else {
    clear_depth();
    if (v.families) {
      // Bit 10 picks the family: a bias of 1029 (1024 + 5) gives family 1.
      const unsigned family = unsigned(n >> 10 & 1);
      if (!s.rendering || s.target != family) begin_family(family);
    } else if (!s.rendering) {
      begin_rendering(false, false);
    } else if (s.target != 2) {
      end_rendering();
      begin_rendering(false, false);
    }
    // Every mesh that draws depth marks it dirty, so the next viewport clears it.
    s.depth_dirty = true;
  }
  const DisplayList& list = *s.list;
  if (mesh.viewport >= list.viewport_count || (v.has_lighting && mesh.lightset >= list.lightset_count)) {
    print_error_once("a mesh outside its list: vp %u, ls %u", mesh.viewport, mesh.lightset);
    return;
  }
  // Indices past the list's would be read from whatever follows them in the
  // frame's upload space.
  if (uint64_t(mesh.first_index) + uint64_t(mesh.triangles) * 3 > list.index_count) {
    print_error_once("a mesh outside its list: indices %u + %u x 3", mesh.first_index, mesh.triangles);
    return;
  }
  VkCommandBuffer commands = context_.command_buffer();
  const vk::DeviceFunctions& d = context_.device_functions;
  VkPipeline pipeline = mesh_pipeline(v, setup.blend_index);
  if (pipeline != s.bound_pipeline) {
    d.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    s.bound_pipeline = pipeline;
  }

  const GpuViewport& vp = list.viewports[mesh.viewport];
  // Scissor and front face follow the viewport, so they are set only when it changes.
  if (mesh.viewport != s.bound_viewport) {
    s.bound_viewport = mesh.viewport;
    const int64_t sc = scale_;
    // The rectangle comes from the clip planes and is scaled: a 0..640 by 0..480 viewport at scale
    // 2 gives 1280 x 960 at (0, 0). y is measured down from 480.
    const int64_t w = int64_t(trunc_int(vp.clip[1] - vp.clip[0])) * sc;
    const int64_t h = int64_t(trunc_int(vp.clip[3] - vp.clip[2])) * sc;
    // A negative width or height leaves the previous scissor in place.
    if (w >= 0 && h >= 0) {
      const int64_t x = int64_t(trunc_int(vp.clip[0])) * sc, y = (480 - int64_t(trunc_int(vp.clip[3]))) * sc;
      // Clipped at 0 with the cut part taken off the size; each value is then clamped to int32.
      const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
      auto clamp_int = [](int64_t value) {
        return std::min<int64_t>(value, std::numeric_limits<int32_t>::max());
      };
      const VkRect2D scissor{{int32_t(clamp_int(x0)), int32_t(clamp_int(y0))},
                             {uint32_t(clamp_int(std::max<int64_t>(x + w - x0, 0))),
                              uint32_t(clamp_int(std::max<int64_t>(y + h - y0, 0)))}};
      d.vkCmdSetScissor(commands, 0, 1, &scissor);
    }
    const float near = vp.clip[5];
    // Counter-clockwise when exactly one of n/fy and n/fx is negative, that is, one axis is
    // mirrored.
    d.vkCmdSetFrontFace(commands, (near / vp.f2) * (near / vp.clip[4]) < 0 ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                                                           : VK_FRONT_FACE_CLOCKWISE);
  }
  // bound_viewport is already set, so a view that fails to write only skips this mesh; later
  // meshes on it try write_view again.
  if (!s.views_written[mesh.viewport] && !write_view(mesh.viewport)) return;

  if (v.has_texture) {
    if (setup.texture != s.bound_texture) {
      VkDescriptorSet set = texture_set(setup.texture);
      // A texture with no set falls back to fallback_texture_set_.
      if (set == VK_NULL_HANDLE) set = fallback_texture_set_.set;
      d.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, mesh_layout_, 1, 1, &set, 0,
                                nullptr);
      s.bound_texture = setup.texture;
    }
    // Texture 0 keeps whatever sampler is bound.
    if (setup.texture != 0 && setup.sampler != s.bound_sampler) {
      VkDescriptorSet set = sampler_set(setup.sampler);
      if (set == VK_NULL_HANDLE) set = fallback_sampler_set_.set;
      d.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, mesh_layout_, 2, 1, &set, 0,
                                nullptr);
      s.bound_sampler = setup.sampler;
    }
  }
  if (v.has_lighting && !s.lightsets_written[mesh.lightset]) write_lightset(mesh.lightset);

  MeshPush& p = s.push;
  // Without depth bias the bias is 0, so both scales are 1.
  const int32_t bias = s.depth_bias ? n : 0;
  p.view = mesh.viewport;
  p.lightset = v.has_lighting ? mesh.lightset : 0;
  // Only the low 10 bits count, in steps of kDepthBiasStep: a bias of 100 gives 1 - 100 steps.
  p.depth_scale = s.depth_bias ? 1.0f - float(bias & 0x3FF) * kDepthBiasStep : 1.0f;
  // The whole bias counts here: 1024 gives 1 - 1/64.
  p.sort_scale = s.depth_bias ? 1.0f - float(bias) * (1.0f / 65536.0f) : 1.0f;
  p.alpha_ref = s.alpha_ref;
  p.weigh_by_alpha = setup.weigh_by_alpha ? 1.0f : 0.0f;
  // The low five bits pick one of the 32 patterns.
  p.pattern = kStipple[mesh.pattern & 0x1F];
  p.blend_mode = setup.blend_mode;
  p.snap = setup.snap ? 1 : 0;
  p.scale = float(scale_);
  // 0 without two families; otherwise -1 when bit 10 of bias is set and 1 when it is clear.
  p.family = !s.two_families ? 0.0f : (bias >> 10 & 1) ? -1.0f : 1.0f;

  const uint32_t count = list.modelview_count;
  // Each instance takes the next modelview: modelview 4 with 3 instances uses 4, 5 and 6.
  for (uint32_t i = 0; i < mesh.instances; ++i) {
    uint32_t m;
    if (mesh.modelview == ~0u) {
      print_error_once("attempting to draw with no modelview!");
      m = s.identity;
    } else {
      m = mesh.modelview + i;
      if (m >= count) {
        print_error_once("a modelview outside its list: %u", m);
        m = s.identity;
      }
    }
    p.mv = m;
    // Without a valid second modelview, the instance's own is used.
    p.mv2 = mesh.second_modelview < count ? mesh.second_modelview : m;
    p.order = s.order;
    // Collecting meshes advance the order by their triangle count per instance, so each instance's
    // triangles get their own range.
    if (v.collect) s.order += mesh.triangles;
    if (s.trace.trace_stream) {
      const float* f = m == s.identity ? kIdentityMatrix : &list.modelviews[m].m[0][0];
      char text[512];
      std::snprintf(text, sizeof text, "|%f %f %f %f| |%f %f %f %f| |%f %f %f %f| |%f %f %f %f|", f[0], f[1],
                    f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12], f[13], f[14], f[15]);
      trace("mv  = [%u+%u] %s", mesh.modelview, i, text);
    }
    d.vkCmdPushConstants(commands, mesh_layout_, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                         sizeof p, &p);
    // Indexed from first_index with vertex offset 0.
    d.vkCmdDrawIndexed(commands, mesh.triangles * 3, 1, mesh.first_index, 0, 0);
  }
}

// --- Time stamps ---

bool VkDrawing::tells_time() { return context_.timestamp_valid_bits != 0 && context_.host_query_reset; }

// Returns a stamp id, index + 1, or 0 when every query is taken. The pool is made on first use
// with all its queries reset.
uint32_t VkDrawing::make_stamp() {
  SceneState& s = *mesh_state_;
  const vk::DeviceFunctions& d = context_.device_functions;
  if (s.stamps == VK_NULL_HANDLE) {
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = kStampQueries;
    if (VkResult r = d.vkCreateQueryPool(context_.device, &info, nullptr, &s.stamps); r != VK_SUCCESS) {
      vk::fail("the stamps", r);
    }
    d.vkResetQueryPool(context_.device, s.stamps, 0, kStampQueries);
    s.free_stamps.resize(kStampQueries);
    // Filled in descending order so that pop_back hands out index 0 first.
    for (uint32_t i = 0; i < kStampQueries; ++i) s.free_stamps[i] = kStampQueries - 1 - i;
  }
  if (s.free_stamps.empty()) return 0;
  const uint32_t index = s.free_stamps.back();
  s.free_stamps.pop_back();
  // At the all-commands stage the stamp is written once all earlier commands are complete.
  d.vkCmdWriteTimestamp2(context_.command_buffer(), VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, s.stamps, index);
  return index + 1;
}

// Without the wait flag, a query not yet available returns VK_NOT_READY, so success means the
// stamp is ready.
bool VkDrawing::stamp_ready(uint32_t id) {
  if (id == 0 || mesh_state_->stamps == VK_NULL_HANDLE) return false;
  uint64_t value = 0;
  return context_.device_functions.vkGetQueryPoolResults(context_.device, mesh_state_->stamps, id - 1, 1,
                                                         sizeof value, &value, sizeof value,
                                                         VK_QUERY_RESULT_64_BIT) == VK_SUCCESS;
}

uint64_t VkDrawing::stamp_time(uint32_t id) {
  if (id == 0 || mesh_state_->stamps == VK_NULL_HANDLE) return 0;
  uint64_t value = 0;
  if (context_.device_functions.vkGetQueryPoolResults(context_.device, mesh_state_->stamps, id - 1, 1,
                                                      sizeof value, &value, sizeof value,
                                                      VK_QUERY_RESULT_64_BIT) != VK_SUCCESS) {
    return 0;
  }
  const uint32_t bits = context_.timestamp_valid_bits;
  // Bits beyond timestamp_valid_bits are masked off. Ticks times timestampPeriod gives
  // nanoseconds: 1000 ticks at 52.08 give 52080.
  if (bits < 64) value &= (uint64_t(1) << bits) - 1;
  return uint64_t(double(value) * double(context_.properties.limits.timestampPeriod));
}

void VkDrawing::forget_stamp(uint32_t id, bool reuse) {
  if (id == 0 || mesh_state_->stamps == VK_NULL_HANDLE) return;
  const uint32_t index = id - 1;
  // With reuse the query is reset at once and returned to the free list; otherwise both wait for
  // context_.defer.
  if (reuse) {
    context_.device_functions.vkResetQueryPool(context_.device, mesh_state_->stamps, index, 1);
    mesh_state_->free_stamps.push_back(index);
    return;
  }
  context_.defer([this, index] {
    context_.device_functions.vkResetQueryPool(context_.device, mesh_state_->stamps, index, 1);
    mesh_state_->free_stamps.push_back(index);
  });
}

}  // namespace vesk
