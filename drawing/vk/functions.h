#pragma once

// The Vulkan entry points the drawing calls, each looked up through the
// frontend's vkGetInstanceProcAddr (and the device's vkGetDeviceProcAddr):
// nothing is linked against a Vulkan loader, so a frontend that wraps or
// replaces entry points (a debugging layer, a test) sees every call.

#include <vulkan/vulkan.h>

// Looked up with no instance.
#define VESK_VK_GLOBAL_FUNCTIONS(X)         \
  X(vkCreateInstance)                       \
  X(vkEnumerateInstanceExtensionProperties) \
  X(vkEnumerateInstanceLayerProperties)     \
  X(vkEnumerateInstanceVersion)

// Looked up on the frontend's instance.
#define VESK_VK_INSTANCE_FUNCTIONS(X)          \
  X(vkDestroyInstance)                         \
  X(vkEnumeratePhysicalDevices)                \
  X(vkGetPhysicalDeviceProperties)             \
  X(vkGetPhysicalDeviceFeatures)               \
  X(vkGetPhysicalDeviceFeatures2)              \
  X(vkGetPhysicalDeviceQueueFamilyProperties)  \
  X(vkGetPhysicalDeviceMemoryProperties)       \
  X(vkGetPhysicalDeviceFormatProperties)       \
  X(vkEnumerateDeviceExtensionProperties)      \
  X(vkCreateDevice)                            \
  X(vkGetDeviceProcAddr)                       \
  X(vkDestroySurfaceKHR)                       \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)      \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)      \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR) \
  X(vkCreateDebugUtilsMessengerEXT)            \
  X(vkDestroyDebugUtilsMessengerEXT)

// Looked up on the device the context made.
#define VESK_VK_DEVICE_FUNCTIONS(X) \
  X(vkDestroyDevice)                \
  X(vkGetDeviceQueue)               \
  X(vkDeviceWaitIdle)               \
  X(vkQueueWaitIdle)                \
  X(vkCreateCommandPool)            \
  X(vkDestroyCommandPool)           \
  X(vkResetCommandPool)             \
  X(vkAllocateCommandBuffers)       \
  X(vkBeginCommandBuffer)           \
  X(vkEndCommandBuffer)             \
  X(vkCreateFence)                  \
  X(vkDestroyFence)                 \
  X(vkWaitForFences)                \
  X(vkResetFences)                  \
  X(vkCreateSemaphore)              \
  X(vkDestroySemaphore)             \
  X(vkAllocateMemory)               \
  X(vkFreeMemory)                   \
  X(vkMapMemory)                    \
  X(vkCreateImage)                  \
  X(vkDestroyImage)                 \
  X(vkGetImageMemoryRequirements)   \
  X(vkBindImageMemory)              \
  X(vkCreateImageView)              \
  X(vkDestroyImageView)             \
  X(vkCreateBuffer)                 \
  X(vkDestroyBuffer)                \
  X(vkGetBufferMemoryRequirements)  \
  X(vkBindBufferMemory)             \
  X(vkCreateSwapchainKHR)           \
  X(vkDestroySwapchainKHR)          \
  X(vkGetSwapchainImagesKHR)        \
  X(vkAcquireNextImageKHR)          \
  X(vkQueuePresentKHR)              \
  X(vkCmdClearColorImage)           \
  X(vkCmdClearAttachments)          \
  X(vkCmdCopyImage)                 \
  X(vkCreateShaderModule)           \
  X(vkDestroyShaderModule)          \
  X(vkCreatePipelineLayout)         \
  X(vkDestroyPipelineLayout)        \
  X(vkCreateGraphicsPipelines)      \
  X(vkDestroyPipeline)              \
  X(vkCreateDescriptorSetLayout)    \
  X(vkDestroyDescriptorSetLayout)   \
  X(vkCreateDescriptorPool)         \
  X(vkDestroyDescriptorPool)        \
  X(vkResetDescriptorPool)          \
  X(vkAllocateDescriptorSets)       \
  X(vkUpdateDescriptorSets)         \
  X(vkCreateSampler)                \
  X(vkDestroySampler)               \
  X(vkCmdBindPipeline)              \
  X(vkCmdBindDescriptorSets)        \
  X(vkCmdPushConstants)             \
  X(vkCmdSetViewport)               \
  X(vkCmdSetScissor)                \
  X(vkCmdDraw)                      \
  X(vkCmdCopyImageToBuffer)         \
  X(vkCmdCopyBufferToImage)         \
  X(vkCmdBlitImage)                 \
  X(vkCmdBindVertexBuffers)         \
  X(vkCmdBindIndexBuffer)           \
  X(vkCmdDrawIndexed)               \
  X(vkFreeDescriptorSets)           \
  X(vkCmdFillBuffer)                \
  X(vkCmdCopyBuffer)                \
  X(vkCreateQueryPool)              \
  X(vkDestroyQueryPool)             \
  X(vkGetQueryPoolResults)          \
  X(vkCreatePipelineCache)          \
  X(vkDestroyPipelineCache)         \
  X(vkGetPipelineCacheData)         \
  X(vkMergePipelineCaches)

// Core names of Vulkan 1.2 and 1.3 with the extension name a card of an older
// version offers them under.
#define VESK_VK_DEVICE_FALLBACK_FUNCTIONS(X)               \
  X(vkQueueSubmit2, vkQueueSubmit2KHR)                     \
  X(vkCmdPipelineBarrier2, vkCmdPipelineBarrier2KHR)       \
  X(vkCmdBeginRendering, vkCmdBeginRenderingKHR)           \
  X(vkCmdEndRendering, vkCmdEndRenderingKHR)               \
  X(vkCmdSetCullMode, vkCmdSetCullModeEXT)                 \
  X(vkCmdSetFrontFace, vkCmdSetFrontFaceEXT)               \
  X(vkCmdSetDepthTestEnable, vkCmdSetDepthTestEnableEXT)   \
  X(vkCmdSetDepthWriteEnable, vkCmdSetDepthWriteEnableEXT) \
  X(vkCmdSetDepthCompareOp, vkCmdSetDepthCompareOpEXT)     \
  X(vkResetQueryPool, vkResetQueryPoolEXT)                 \
  X(vkCmdWriteTimestamp2, vkCmdWriteTimestamp2KHR)

namespace vesk::vk {

#define VESK_VK_MEMBER(name, ...) PFN_##name name = nullptr;

// The instance-level table; an entry the frontend does not give stays null.
struct InstanceFunctions {
  VESK_VK_GLOBAL_FUNCTIONS(VESK_VK_MEMBER)
  VESK_VK_INSTANCE_FUNCTIONS(VESK_VK_MEMBER)
};

// The device-level table; an entry the driver does not give stays null.
struct DeviceFunctions {
  VESK_VK_DEVICE_FUNCTIONS(VESK_VK_MEMBER)
  VESK_VK_DEVICE_FALLBACK_FUNCTIONS(VESK_VK_MEMBER)
};

#undef VESK_VK_MEMBER

// Fills the tables. The device table falls back to the extension names.
void load_instance_functions(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance,
                             InstanceFunctions& table);
void load_device_functions(PFN_vkGetDeviceProcAddr get_device_proc_addr, VkDevice device,
                           DeviceFunctions& table);

}  // namespace vesk::vk
