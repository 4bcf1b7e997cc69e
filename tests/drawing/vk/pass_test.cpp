// A full-picture pass bound with its images and drawn into a rectangle of
// a picture: bind_pass's descriptor writes and begin_drawing's viewport and
// scissor, checked on the picture read back.

#include <cstdint>
#include <vector>

#include "drawing/vk/context_fixture.h"
#include "pass_frag.h"
#include "pass_vert.h"

namespace vesk::vk {
namespace {

class PassTest : public ContextFixture {
 protected:
  void SetUp() override {
    ContextFixture::SetUp();
    if (HasFatalFailure()) return;
    const DeviceFunctions& d = context->device_functions;
    VkDevice device = context->device;
    VkDescriptorSetLayoutBinding bindings[2];
    for (uint32_t i = 0; i < 2; ++i) {
      bindings[i] = {i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    }
    VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    set_info.bindingCount = 2;
    set_info.pBindings = bindings;
    ASSERT_EQ(d.vkCreateDescriptorSetLayout(device, &set_info, nullptr, &pass.set_layout), VK_SUCCESS);
    VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layout_info.setLayoutCount = 1;
    layout_info.pSetLayouts = &pass.set_layout;
    ASSERT_EQ(d.vkCreatePipelineLayout(device, &layout_info, nullptr, &pass.layout), VK_SUCCESS);

    VkShaderModule modules[2];
    const std::pair<const uint32_t*, size_t> code[2] = {{pass_vert, sizeof pass_vert},
                                                        {pass_frag, sizeof pass_frag}};
    for (int i = 0; i < 2; ++i) {
      VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      info.codeSize = code[i].second;
      info.pCode = code[i].first;
      ASSERT_EQ(d.vkCreateShaderModule(device, &info, nullptr, &modules[i]), VK_SUCCESS);
    }
    VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                                 {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = modules[0];
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = modules[1];
    stages[1].pName = "main";
    VkPipelineVertexInputStateCreateInfo vertices{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo assembly{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = 0xF;
    VkPipelineColorBlendStateCreateInfo blending{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blending.attachmentCount = 1;
    blending.pAttachments = &blend;
    VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;
    VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachmentFormats = &format;
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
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
    ASSERT_EQ(d.vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pass.pipeline),
              VK_SUCCESS);
    for (VkShaderModule m : modules) d.vkDestroyShaderModule(device, m, nullptr);

    VkSamplerCreateInfo sampler_info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    sampler_info.magFilter = VK_FILTER_NEAREST;
    sampler_info.minFilter = VK_FILTER_NEAREST;
    ASSERT_EQ(d.vkCreateSampler(device, &sampler_info, nullptr, &sampler), VK_SUCCESS);
  }

  void TearDown() override {
    if (context) {
      context->wait_idle();
      const DeviceFunctions& d = context->device_functions;
      d.vkDestroySampler(context->device, sampler, nullptr);
      d.vkDestroyPipeline(context->device, pass.pipeline, nullptr);
      d.vkDestroyPipelineLayout(context->device, pass.layout, nullptr);
      d.vkDestroyDescriptorSetLayout(context->device, pass.set_layout, nullptr);
    }
    ContextFixture::TearDown();
  }

  Image picture(uint32_t width, uint32_t height, VkClearColorValue colour) {
    Image image = context->make_image(VK_FORMAT_R8G8B8A8_UNORM, width, height, 1,
                                      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                          VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                      kIdentity, true);
    context->clear_image(context->command_buffer(), image, colour);
    return image;
  }

  Pass pass;
  VkSampler sampler = VK_NULL_HANDLE;
};

TEST_F(PassTest, DrawsTheSumOfItsImagesInsideTheRectangleOnly) {
  constexpr uint32_t kWidth = 6, kHeight = 5;
  Image first = picture(kWidth, kHeight, {{1.0f, 0.0f, 0.0f, 0.0f}});
  Image second = picture(kWidth, kHeight, {{0.0f, 0.0f, 1.0f, 1.0f}});
  Image target = picture(kWidth, kHeight, {{0.0f, 1.0f, 0.0f, 1.0f}});
  VkCommandBuffer commands = context->command_buffer();
  context->change_layout(commands, first, kSampledByFragments);
  context->change_layout(commands, second, kSampledByFragments);
  const VkRect2D area{{1, 2}, {3, 2}};
  context->begin_drawing(commands, target, area);
  Image* images[] = {&first, &second};
  context->bind_pass(commands, pass, images, sampler);
  EXPECT_EQ(context->frame().sets_used, 1u) << "one set of the frame";
  context->device_functions.vkCmdDraw(commands, 3, 1, 0, 0);
  context->end_rendering(commands);
  std::vector<uint32_t> pixels = read_back(target);

  // Expected: inside the rectangle red + blue (alpha 1); outside the green
  // the target was cleared to, kept by the load.
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
      EXPECT_EQ(pixels[y * kWidth + x], inside ? 0xFFFF00FFu : 0xFF00FF00u) << x << "," << y;
    }
  }
  for (Image* image : {&first, &second, &target}) context->free_image(*image);
}

}  // namespace
}  // namespace vesk::vk
