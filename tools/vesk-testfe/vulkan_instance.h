#pragma once

// vesk-testfe's own Vulkan, for its --vulkan mode: the system's loader
// (libvulkan.so.1, so the ICD chosen by VK_ICD_FILENAMES, lavapipe in the
// tests), an instance with the validation layers when they are installed,
// the first card, and the device maker a frontend hands the core (it adds
// VK_KHR_swapchain when the card offers it). Every validation message is
// printed as an "ERROR: " line and counted.

#include <vulkan/vulkan.h>

#include <string>
#include <vector>

namespace vesk::testfe {

class VulkanHost;

class VulkanInstance {
 public:
  VulkanInstance() = default;
  ~VulkanInstance();
  VulkanInstance(const VulkanInstance&) = delete;
  VulkanInstance& operator=(const VulkanInstance&) = delete;

  // False with `error` set when there is no loader, instance or card.
  bool make(std::string& error);
  // make(), then the host given this loader, instance, card and device
  // maker, as a frontend hands them over.
  bool make_for(VulkanHost& host, std::string& error);
  PFN_vkGetInstanceProcAddr get_instance_proc_addr() const { return get_instance_proc_addr_; }
  VkInstance instance() const { return instance_; }
  VkPhysicalDevice card() const { return card_; }
  bool validating() const { return messenger_ != VK_NULL_HANDLE; }
  VkDevice make_device(VkPhysicalDevice card, const VkDeviceCreateInfo& description);
  // Destroys the devices made (once the core's context is gone).
  void destroy_devices();

  unsigned messages = 0;

 private:
  static VKAPI_ATTR VkBool32 VKAPI_CALL message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                VkDebugUtilsMessageTypeFlagsEXT types,
                                                const VkDebugUtilsMessengerCallbackDataEXT* data, void* self);

  void* library_ = nullptr;
  PFN_vkGetInstanceProcAddr get_instance_proc_addr_ = nullptr;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  VkPhysicalDevice card_ = VK_NULL_HANDLE;
  std::vector<VkDevice> devices_;
};

}  // namespace vesk::testfe
