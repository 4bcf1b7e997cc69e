/*
 * Builds the graphics pipelines for full-picture passes and tears them down again.
 * make_pass_pipeline creates its objects in a fixed order: a descriptor set layout from the given
 * descriptor types, a pipeline layout over that set and the push range, two temporary shader
 * modules, and then the pipeline itself. destroy_pass releases the same three objects that the
 * Pass record keeps. patch_geometry_to_tessellation is separate from both: it rewrites SPIR-V
 * words in place, so it has to run on a module's words before those words reach
 * make_pass_pipeline.
 */
#include "drawing/vk/pass.h"

#include <vector>

namespace vesk::vk {

namespace {

constexpr uint32_t kOpCapability = 17;
constexpr uint32_t kCapabilityGeometry = 2;
constexpr uint32_t kCapabilityTessellation = 3;
constexpr size_t kSpirvHeaderWords = 5;

// codeSize is a byte count while pCode points to 32-bit words; size_bytes of a uint32_t span is
// always a multiple of 4, as Vulkan requires.
VkShaderModule make_module(Context& context, std::span<const uint32_t> code) {
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = code.size_bytes();
  info.pCode = code.data();
  VkShaderModule module = VK_NULL_HANDLE;
  if (VkResult r = context.device_functions.vkCreateShaderModule(context.device, &info, nullptr, &module);
      r != VK_SUCCESS) {
    fail("a shader", r);
  }
  return module;
}

}  // namespace

Pass make_pass_pipeline(Context& context, std::span<const uint32_t> vertex,
                        std::span<const uint32_t> fragment, std::span<const VkDescriptorType> bindings,
                        uint32_t push_size, VkPrimitiveTopology topology, bool blend) {
  const DeviceFunctions& d = context.device_functions;
  VkDevice device = context.device;
  Pass pass;

  // Binding numbers are the positions in bindings, and each binding holds one descriptor:
  // {COMBINED_IMAGE_SAMPLER, STORAGE_BUFFER} gives a sampler at binding 0 and a storage buffer at
  // binding 1 of set 0.
  std::vector<VkDescriptorSetLayoutBinding> layout_bindings(bindings.size());
  for (size_t i = 0; i < bindings.size(); ++i) {
    layout_bindings[i] = {static_cast<uint32_t>(i), bindings[i], 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  }
  VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  set_info.bindingCount = static_cast<uint32_t>(layout_bindings.size());
  set_info.pBindings = layout_bindings.data();
  if (VkResult r = d.vkCreateDescriptorSetLayout(device, &set_info, nullptr, &pass.set_layout);
      r != VK_SUCCESS) {
    fail("the images of a pass", r);
  }

  VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, push_size};
  VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &pass.set_layout;
  // A push range of size 0 is not allowed in Vulkan, so the range is declared only when push_size
  // is nonzero; with a count of 0 the pointer is ignored.
  layout_info.pushConstantRangeCount = push_size != 0 ? 1 : 0;
  layout_info.pPushConstantRanges = &push;
  if (VkResult r = d.vkCreatePipelineLayout(device, &layout_info, nullptr, &pass.layout); r != VK_SUCCESS) {
    fail("the layout of a pass", r);
  }

  // Both modules are made before the pipeline and destroyed right after it is created, since a
  // finished pipeline no longer needs them.
  VkShaderModule modules[2] = {make_module(context, vertex), make_module(context, fragment)};
  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = modules[0];
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = modules[1];
  stages[1].pName = "main";

  // The vertex input state is left empty, with no bindings or attributes, so the vertices come
  // only from the draw's vertex count.
  VkPipelineVertexInputStateCreateInfo vertices{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo assembly{
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = topology;
  // The counts are 1 but the pointers stay null because viewport and scissor are dynamic; every
  // draw with this pipeline must set them with vkCmdSetViewport and vkCmdSetScissor first.
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // With culling off, the front face setting has no effect, so triangles of either winding are
  // drawn.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState attachment{};
  attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                              VK_COLOR_COMPONENT_A_BIT;
  // Example: a source colour of 1 with alpha 0.25 over a destination colour of 0 gives 0.25·1 +
  // 0.75·0 = 0.25. The alpha channel is blended the same way, 0.25·0.25 + 0.75·dstA.
  if (blend) {
    attachment.blendEnable = VK_TRUE;
    attachment.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    attachment.colorBlendOp = VK_BLEND_OP_ADD;
    attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    attachment.alphaBlendOp = VK_BLEND_OP_ADD;
  }
  VkPipelineColorBlendStateCreateInfo blending{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blending.attachmentCount = 1;
  blending.pAttachments = &attachment;
  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  // The attachment that the pass renders into at draw time must have this format; the window image
  // from Context::window_image is made in R8G8B8A8_UNORM.
  const VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &format;

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  // The rendering info on pNext stands in for a render pass, so renderPass stays null and the
  // pipeline can only be used inside vkCmdBeginRendering.
  info.pNext = &rendering;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertices;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blending;
  info.pDynamicState = &dynamic;
  info.layout = pass.layout;
  if (VkResult r = d.vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pass.pipeline);
      r != VK_SUCCESS) {
    fail("a pipeline", r);
  }
  for (VkShaderModule module : modules) d.vkDestroyShaderModule(device, module, nullptr);
  return pass;
}

// Each handle is checked against null, so a partly built or already destroyed pass can be passed
// in. The pipeline goes first, then the layouts it was built on.
void destroy_pass(Context& context, Pass& pass) {
  const DeviceFunctions& d = context.device_functions;
  if (pass.pipeline != VK_NULL_HANDLE) d.vkDestroyPipeline(context.device, pass.pipeline, nullptr);
  if (pass.layout != VK_NULL_HANDLE) d.vkDestroyPipelineLayout(context.device, pass.layout, nullptr);
  if (pass.set_layout != VK_NULL_HANDLE) {
    d.vkDestroyDescriptorSetLayout(context.device, pass.set_layout, nullptr);
  }
  pass = Pass{};
}

// Example: the word 0x00020011 has a count of 2 in its high half and opcode 17 in its low half; if
// the next word is 2, it becomes 3. Only two-word OpCapability instructions are touched.
void patch_geometry_to_tessellation(std::span<uint32_t> words) {
  size_t at = kSpirvHeaderWords;
  while (at < words.size()) {
    uint32_t count = words[at] >> 16;
    uint32_t opcode = words[at] & 0xFFFF;
    // A count of 0 would leave at unchanged and loop forever, and a count that runs past the end
    // would read outside the span, so the walk stops in both cases and leaves the rest unpatched.
    if (count == 0 || at + count > words.size()) break;
    if (opcode == kOpCapability && count == 2 && words[at + 1] == kCapabilityGeometry) {
      words[at + 1] = kCapabilityTessellation;
    }
    at += count;
  }
}

}  // namespace vesk::vk
