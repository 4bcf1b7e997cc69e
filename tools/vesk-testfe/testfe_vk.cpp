#include "tools/vesk-testfe/testfe_vk.h"

#include "libretro/libretro_extra.h"

namespace vesk::testfe {

namespace {

VulkanHost& of(void* handle) { return *static_cast<VulkanHost*>(handle); }

}  // namespace

VkDevice VulkanHost::wrapper(VkPhysicalDevice card, void* opaque, const VkDeviceCreateInfo* description) {
  VulkanHost& host = of(opaque);
  return host.make_device ? host.make_device(card, *description) : VK_NULL_HANDLE;
}

bool VulkanHost::negotiate(const retro_hw_render_context_negotiation_interface* negotiation) {
  if (ignore_negotiation || !negotiation ||
      negotiation->interface_type != RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN)
    return false;
  if (negotiation->interface_version == 2) {
    auto* v2 = reinterpret_cast<const retro_hw_render_context_negotiation_interface_vulkan_v2*>(negotiation);
    device_made = v2->create_device2(&made, instance, card, surface, get_instance_proc_addr, wrapper, this);
  } else if (negotiation->interface_version == 1) {
    auto* v1 = reinterpret_cast<const retro_hw_render_context_negotiation_interface_vulkan*>(negotiation);
    device_made = v1->create_device(&made, instance, card, surface, get_instance_proc_addr,
                                    required_extensions.data(), unsigned(required_extensions.size()), nullptr,
                                    0, required_features ? &*required_features : nullptr);
  } else {
    return false;
  }
  return device_made;
}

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
  if (semaphores != 0) host.faults.push_back("set_image with semaphores");
  if (family != VK_QUEUE_FAMILY_IGNORED) host.faults.push_back("set_image with a queue family");
  host.images.push_back(*image);
}

uint32_t VulkanHost::get_sync_index(void* handle) { return of(handle).sync_index; }

void VulkanHost::wait_sync_index(void* handle) { ++of(handle).waits; }

void VulkanHost::lock_queue(void* handle) {
  VulkanHost& host = of(handle);
  if (host.locked) host.faults.push_back("the queue lock taken twice");
  host.locked = true;
  ++host.locks;
  if (host.lock_changed) host.lock_changed(true);
}

void VulkanHost::unlock_queue(void* handle) {
  VulkanHost& host = of(handle);
  if (!host.locked) host.faults.push_back("the queue unlocked while not locked");
  host.locked = false;
  if (host.lock_changed) host.lock_changed(false);
}

}  // namespace vesk::testfe
