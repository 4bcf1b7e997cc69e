/*
 * Plays the frontend's side of the libretro Vulkan handshake for tests. negotiate calls the core's
 * negotiation interface; under version 2 the device is made through wrapper by the caller's
 * make_device. interface fills the render interface, and every callback in it gets this host back
 * as its handle. The callbacks record into the public fields (images, waits, locks, faults) rather
 * than presenting anything. read_last_image then copies the last image set back through a
 * host-visible buffer on the core's device, so negotiate must succeed before interface or
 * read_last_image give usable handles.
 */
#include "tools/vesk-testfe/testfe_vk.h"

#include <utility>

#include "libretro/libretro_extra.h"

namespace vesk::testfe {

namespace {

// Each callback finds its host through the opaque handle, which negotiate and interface set to
// this.
VulkanHost& of(void* handle) { return *static_cast<VulkanHost*>(handle); }

}  // namespace

VkDevice VulkanHost::wrapper(VkPhysicalDevice card, void* opaque, const VkDeviceCreateInfo* description) {
  VulkanHost& host = of(opaque);
  // With no maker set, the core is answered VK_NULL_HANDLE, as if the device could not be made.
  return host.make_device ? host.make_device(card, *description) : VK_NULL_HANDLE;
}

bool VulkanHost::negotiate(const retro_hw_render_context_negotiation_interface* negotiation) {
  // Unknown interface types, a null pointer and an ignoring frontend all return before the core is
  // called, so device_made keeps its last value.
  if (ignore_negotiation || !negotiation ||
      negotiation->interface_type != RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN)
    return false;
  if (negotiation->interface_version == 2) {
    auto* v2 = reinterpret_cast<const retro_hw_render_context_negotiation_interface_vulkan_v2*>(negotiation);
    // Version 2 is handed wrapper with this as its opaque pointer, so the device is made by
    // make_device and not by the core.
    device_made = v2->create_device2(&made, instance, card, surface, get_instance_proc_addr, wrapper, this);
  } else if (negotiation->interface_version == 1) {
    auto* v1 = reinterpret_cast<const retro_hw_render_context_negotiation_interface_vulkan*>(negotiation);
    // Version 1 passes the frontend's extensions and optional features for the core to add to its
    // own; the nullptr and 0 are the layer list, left empty here.
    device_made = v1->create_device(&made, instance, card, surface, get_instance_proc_addr,
                                    required_extensions.data(), unsigned(required_extensions.size()), nullptr,
                                    0, required_features ? &*required_features : nullptr);
  } else {
    return false;
  }
  // Samplers need made.device, so they are only made once the core reports a device.
  if (device_made && make_frontend_samplers) make_samplers();
  return device_made;
}

void VulkanHost::make_samplers() {
  auto get_device_proc_addr =
      reinterpret_cast<PFN_vkGetDeviceProcAddr>(get_instance_proc_addr(instance, "vkGetDeviceProcAddr"));
  auto create = reinterpret_cast<PFN_vkCreateSampler>(get_device_proc_addr(made.device, "vkCreateSampler"));
  auto destroy =
      reinterpret_cast<PFN_vkDestroySampler>(get_device_proc_addr(made.device, "vkDestroySampler"));
  // One sampler per address mode, made with linear filtering and no LOD clamp so the validation
  // layers check the device's support for each mode.
  for (const VkSamplerAddressMode mode : kFrontendAddressModes) {
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = info.addressModeV = info.addressModeW = mode;
    info.maxLod = VK_LOD_CLAMP_NONE;
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    VkSampler sampler = VK_NULL_HANDLE;
    const VkResult result = create(made.device, &info, nullptr, &sampler);
    // Recorded before any destroy so that frontend_samplers lines up one to one with
    // kFrontendAddressModes; a failed create skips the destroy.
    frontend_samplers.push_back(result);
    if (result == VK_SUCCESS) destroy(made.device, sampler, nullptr);
  }
}

// Rebuilt from made on every call, so edits a test made to the struct returned earlier are
// overwritten by the next call.
retro_hw_render_interface_vulkan& VulkanHost::interface() {
  interface_.interface_type = RETRO_HW_RENDER_INTERFACE_VULKAN;
  interface_.interface_version = RETRO_HW_RENDER_INTERFACE_VULKAN_VERSION;
  interface_.handle = this;
  interface_.instance = instance;
  interface_.gpu = made.gpu;
  interface_.device = made.device;
  interface_.get_instance_proc_addr = get_instance_proc_addr;
  interface_.queue = made.queue;
  interface_.queue_index = made.queue_family_index;
  interface_.set_image = set_image;
  interface_.get_sync_index = get_sync_index;
  interface_.wait_sync_index = wait_sync_index;
  interface_.lock_queue = lock_queue;
  interface_.unlock_queue = unlock_queue;
  return interface_;
}

void VulkanHost::set_image(void* handle, const retro_vulkan_image* image, uint32_t semaphores,
                           const VkSemaphore*, uint32_t family) {
  VulkanHost& host = of(handle);
  // Neither semaphores nor a queue family transfer are honoured by this host, so each is recorded
  // as a fault; the image is still kept.
  if (semaphores != 0) host.faults.push_back("set_image with semaphores");
  if (family != VK_QUEUE_FAMILY_IGNORED) host.faults.push_back("set_image with a queue family");
  // Copied by value; read_last_image reads only the last one.
  host.images.push_back(*image);
}

uint32_t VulkanHost::get_sync_index(void* handle) { return of(handle).sync_index; }

// Only counted; nothing is waited on.
void VulkanHost::wait_sync_index(void* handle) { ++of(handle).waits; }

void VulkanHost::lock_queue(void* handle) {
  VulkanHost& host = of(handle);
  // A second lock without an unlock is a fault, yet the flag and the count still advance.
  if (host.locked) host.faults.push_back("the queue lock taken twice");
  host.locked = true;
  ++host.locks;
  // lock_changed runs after locked is set, so the callback sees the new state.
  if (host.lock_changed) host.lock_changed(true);
}

void VulkanHost::unlock_queue(void* handle) {
  VulkanHost& host = of(handle);
  // The flag is cleared even after the fault, so the next lock is judged afresh.
  if (!host.locked) host.faults.push_back("the queue unlocked while not locked");
  host.locked = false;
  if (host.lock_changed) host.lock_changed(false);
}

}  // namespace vesk::testfe

namespace vesk::testfe {

std::vector<uint8_t> VulkanHost::read_last_image(unsigned width, unsigned height) {
  // Nothing is read without an image, a device or a nonzero area; the caller gets an empty vector.
  if (images.empty() || made.device == VK_NULL_HANDLE || width == 0 || height == 0) return {};
  const retro_vulkan_image& handed = images.back();
  const VkImage image = handed.create_info.image;
  const VkDevice device = made.device;
  // Every function is looked up through the instance, as this code links no loader of its own.
  auto get_device_proc_addr =
      reinterpret_cast<PFN_vkGetDeviceProcAddr>(get_instance_proc_addr(instance, "vkGetDeviceProcAddr"));
  auto memory_properties = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
      get_instance_proc_addr(instance, "vkGetPhysicalDeviceMemoryProperties"));
#define VESK_DEVICE_FUNCTION(name) \
  auto name = reinterpret_cast<PFN_##name>(get_device_proc_addr(device, #name))
  VESK_DEVICE_FUNCTION(vkCreateCommandPool);
  VESK_DEVICE_FUNCTION(vkDestroyCommandPool);
  VESK_DEVICE_FUNCTION(vkAllocateCommandBuffers);
  VESK_DEVICE_FUNCTION(vkBeginCommandBuffer);
  VESK_DEVICE_FUNCTION(vkEndCommandBuffer);
  VESK_DEVICE_FUNCTION(vkCmdPipelineBarrier);
  VESK_DEVICE_FUNCTION(vkCmdCopyImageToBuffer);
  VESK_DEVICE_FUNCTION(vkQueueSubmit);
  VESK_DEVICE_FUNCTION(vkQueueWaitIdle);
  VESK_DEVICE_FUNCTION(vkCreateBuffer);
  VESK_DEVICE_FUNCTION(vkDestroyBuffer);
  VESK_DEVICE_FUNCTION(vkGetBufferMemoryRequirements);
  VESK_DEVICE_FUNCTION(vkAllocateMemory);
  VESK_DEVICE_FUNCTION(vkFreeMemory);
  VESK_DEVICE_FUNCTION(vkBindBufferMemory);
  VESK_DEVICE_FUNCTION(vkMapMemory);
#undef VESK_DEVICE_FUNCTION

  // Counted at four bytes a texel: 640x480 gives 1228800 bytes.
  const VkDeviceSize bytes = VkDeviceSize(width) * height * 4;
  VkBufferCreateInfo buffer_info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  buffer_info.size = bytes;
  buffer_info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  if (vkCreateBuffer(device, &buffer_info, nullptr, &buffer) != VK_SUCCESS) return {};
  VkMemoryRequirements needs;
  vkGetBufferMemoryRequirements(device, buffer, &needs);
  VkPhysicalDeviceMemoryProperties memory{};
  memory_properties(made.gpu, &memory);
  const VkMemoryPropertyFlags wanted =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  uint32_t type = 0;
  // Takes the first memory type the buffer allows that is both host visible and coherent, so no
  // invalidate is needed before reading the mapping; with no match, type ends at memoryTypeCount
  // and nothing is allocated.
  while (type < memory.memoryTypeCount &&
         !((needs.memoryTypeBits >> type & 1) && (memory.memoryTypes[type].propertyFlags & wanted) == wanted))
    ++type;
  VkDeviceMemory bound = VK_NULL_HANDLE;
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = type;
  std::vector<uint8_t> pixels;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool_info.queueFamilyIndex = made.queue_family_index;
  // Each step runs only if the one before it succeeded; on any failure pixels stays empty and the
  // cleanup below frees whatever was made.
  if (type < memory.memoryTypeCount && vkAllocateMemory(device, &allocate, nullptr, &bound) == VK_SUCCESS &&
      vkBindBufferMemory(device, buffer, bound, 0) == VK_SUCCESS &&
      vkCreateCommandPool(device, &pool_info, nullptr, &pool) == VK_SUCCESS) {
    VkCommandBufferAllocateInfo command_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    command_info.commandPool = pool;
    command_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    command_info.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    vkAllocateCommandBuffers(device, &command_info, &commands);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(commands, &begin);
    // Whatever the core wrote before handing the image over is done first;
    // the image goes back to the layout it was handed over in.
    VkImageMemoryBarrier to_source{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    to_source.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    to_source.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    // The old layout is the one the core declared in set_image, so the image's contents survive
    // the transition.
    to_source.oldLayout = handed.image_layout;
    to_source.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    to_source.srcQueueFamilyIndex = to_source.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_source.image = image;
    to_source.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &to_source);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // Copies from offset 0,0 with bufferRowLength 0, so rows land tightly packed at width*4 bytes.
    region.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    // Starts as a copy of the first barrier, so image, range and queue indices carry over and only
    // access and layouts are swapped.
    VkImageMemoryBarrier back = to_source;
    back.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    back.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    back.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    back.newLayout = handed.image_layout;
    VkBufferMemoryBarrier to_host{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
    to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    to_host.srcQueueFamilyIndex = to_host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_host.buffer = buffer;
    to_host.size = VK_WHOLE_SIZE;
    // One barrier both makes the copy visible to the host read and returns the image to its
    // handed-over layout for the core's next use.
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                         &to_host, 1, &back);
    vkEndCommandBuffer(commands);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    void* mapped = nullptr;
    // Waiting for the queue to go idle takes the place of a fence; freeing the memory below also
    // unmaps it.
    if (vkQueueSubmit(made.queue, 1, &submit, VK_NULL_HANDLE) == VK_SUCCESS &&
        vkQueueWaitIdle(made.queue) == VK_SUCCESS &&
        vkMapMemory(device, bound, 0, bytes, 0, &mapped) == VK_SUCCESS) {
      const auto* texels = static_cast<const uint8_t*>(mapped);
      pixels.assign(texels, texels + bytes);
      // Four bytes a texel in the handed format's order; RGBA for the tests.
      const VkFormat format = handed.create_info.format;
      if (format == VK_FORMAT_B8G8R8A8_UNORM || format == VK_FORMAT_B8G8R8A8_SRGB) {
        // Swaps bytes 0 and 2 of each texel, turning B,G,R,A into R,G,B,A; other formats are
        // returned as stored.
        for (size_t k = 0; k < pixels.size(); k += 4) std::swap(pixels[k], pixels[k + 2]);
      }
    }
  }
  // Destroying the pool also frees the command buffer; the buffer always exists by this point,
  // while the pool and the memory exist only if they were made.
  if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, pool, nullptr);
  vkDestroyBuffer(device, buffer, nullptr);
  if (bound != VK_NULL_HANDLE) vkFreeMemory(device, bound, nullptr);
  return pixels;
}

}  // namespace vesk::testfe
