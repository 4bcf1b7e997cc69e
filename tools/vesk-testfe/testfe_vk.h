#pragma once

// vesk-testfe's Vulkan half: the frontend's side of the context negotiation
// and of the render interface. It makes the core's device through the
// negotiation interface the core gave (version 2 with a device-making
// wrapper, version 1 with the frontend's required extensions and features),
// or calls nothing when told to ignore it, as a frontend that does not know
// the interface would. The instance, card, surface and device maker are the
// caller's (in the tests: lavapipe with the validation layers).

#include <libretro.h>
#include <libretro_vulkan.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::testfe {

// The address modes of the frontend's samplers.
inline constexpr VkSamplerAddressMode kFrontendAddressModes[] = {
    VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
    VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
    VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE};

class VulkanHost {
 public:
  using DeviceMaker = std::function<VkDevice(VkPhysicalDevice card, const VkDeviceCreateInfo& description)>;

  PFN_vkGetInstanceProcAddr get_instance_proc_addr = nullptr;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice card = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  // Version 2's wrapper: makes the device after adding what the frontend needs.
  DeviceMaker make_device;
  // Version 1: what the frontend requires of the device the core makes.
  std::vector<const char*> required_extensions{"VK_KHR_swapchain"};
  std::optional<VkPhysicalDeviceFeatures> required_features;
  // A frontend that takes the negotiation interface but never calls it.
  bool ignore_negotiation = false;
  // Told when the queue lock is taken (true) and given back (false).
  std::function<void(bool locked)> lock_changed;
  // Read the picture of every valid frame back (the last image set, in the
  // shader-read layout it is handed over in).
  bool read_pictures = false;
  // A frontend's own filter chain samples the core's picture in every
  // address mode, mirror clamp to edge among them, and makes its samplers
  // on the core's device as soon as it is made: one of each is made there
  // and destroyed again, so that the validation layers judge the device.
  bool make_frontend_samplers = true;

  // Calls the core's negotiation interface of that version; the core's
  // answer, or false when ignoring it or the version is unknown.
  bool negotiate(const retro_hw_render_context_negotiation_interface* negotiation);
  // The render interface handed over at the context reset, filled from the
  // device made (a test may change it before handing it over).
  retro_hw_render_interface_vulkan& interface();
  // The last image set, width x height from its top left, as RGBA8 rows
  // from the top; empty when there is none or it cannot be read.
  std::vector<uint8_t> read_last_image(unsigned width, unsigned height);
  const retro_hw_render_interface* render_interface() {
    return reinterpret_cast<const retro_hw_render_interface*>(&interface());
  }

  // What the core did.
  bool device_made = false;
  retro_vulkan_context made{};
  uint32_t sync_index = 0;  // what get_sync_index answers
  unsigned waits = 0;
  std::vector<retro_vulkan_image> images;  // set_image, in order
  unsigned locks = 0;
  bool locked = false;
  // What making each of the frontend's samplers gave, in the order of
  // kFrontendAddressModes.
  std::vector<VkResult> frontend_samplers;
  // Misuses of the interface (a lock taken twice, an unlock without a lock,
  // semaphores or a queue family where none may be), for the test to check.
  std::vector<std::string> faults;

 private:
  void make_samplers();
  static VkDevice wrapper(VkPhysicalDevice card, void* opaque, const VkDeviceCreateInfo* description);
  static void set_image(void* handle, const retro_vulkan_image* image, uint32_t semaphores,
                        const VkSemaphore*, uint32_t family);
  static uint32_t get_sync_index(void* handle);
  static void wait_sync_index(void* handle);
  static void lock_queue(void* handle);
  static void unlock_queue(void* handle);

  retro_hw_render_interface_vulkan interface_{};
};

}  // namespace vesk::testfe
