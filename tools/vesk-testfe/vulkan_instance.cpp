/*
 * Owns a Vulkan loader, an instance and the devices made on it, for tests. make loads libvulkan at
 * run time, turns on the validation layer with synchronization checks when the loader lists it,
 * creates the instance and takes the first physical device. make_device is the device maker handed
 * to VulkanHost: it adds the swapchain extension when offered and remembers each device. The
 * destructor uses that list to destroy the devices before the instance and the loader. make_for
 * wires all of this into a host, and validation messages are printed and counted in messages.
 */
#include "tools/vesk-testfe/vulkan_instance.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "tools/vesk-testfe/testfe_vk.h"

namespace vesk::testfe {

namespace {

constexpr const char* kValidation = "VK_LAYER_KHRONOS_validation";

}  // namespace

// Looks name up through the instance into a local of the same name; instance_ and
// get_instance_proc_addr_ must already be set.
#define VESK_INSTANCE_FUNCTION(name) \
  auto name = reinterpret_cast<PFN_##name>(get_instance_proc_addr_(instance_, #name))

VulkanInstance::~VulkanInstance() {
  // Devices go before their instance, and the instance before the library whose code destroys it
  // is unloaded.
  destroy_devices();
  if (instance_ != VK_NULL_HANDLE) {
    if (messenger_ != VK_NULL_HANDLE) {
      VESK_INSTANCE_FUNCTION(vkDestroyDebugUtilsMessengerEXT);
      vkDestroyDebugUtilsMessengerEXT(instance_, messenger_, nullptr);
    }
    VESK_INSTANCE_FUNCTION(vkDestroyInstance);
    vkDestroyInstance(instance_, nullptr);
  }
  if (library_) dlclose(library_);
}

VKAPI_ATTR VkBool32 VKAPI_CALL VulkanInstance::message(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                       VkDebugUtilsMessageTypeFlagsEXT,
                                                       const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                       void* self) {
  // Counts each message the messenger lets through (validation warnings and errors) and returns
  // VK_FALSE so the call that raised it goes on.
  ++static_cast<VulkanInstance*>(self)->messages;
  std::fprintf(stderr, "ERROR: vulkan validation: %s\n", data->pMessage ? data->pMessage : "");
  return VK_FALSE;
}

bool VulkanInstance::make(std::string& error) {
  // RTLD_LOCAL keeps the loader's symbols out of the global namespace; everything else is reached
  // through vkGetInstanceProcAddr.
  library_ = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    error = "no Vulkan loader (libvulkan.so.1)";
    return false;
  }
  get_instance_proc_addr_ =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library_, "vkGetInstanceProcAddr"));
  if (!get_instance_proc_addr_) {
    error = "the Vulkan loader has no vkGetInstanceProcAddr";
    return false;
  }
  auto enumerate_layers = reinterpret_cast<PFN_vkEnumerateInstanceLayerProperties>(
      get_instance_proc_addr_(VK_NULL_HANDLE, "vkEnumerateInstanceLayerProperties"));
  auto create_instance =
      reinterpret_cast<PFN_vkCreateInstance>(get_instance_proc_addr_(VK_NULL_HANDLE, "vkCreateInstance"));
  uint32_t count = 0;
  // The first call gets the count and the second fills the list; the resize keeps only what the
  // second call wrote.
  enumerate_layers(&count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  enumerate_layers(&count, layers.data());
  layers.resize(count);
  bool validation = false;
  // Validation is enabled only when the layer is listed; otherwise the instance is made without
  // layers or the messenger.
  for (const VkLayerProperties& layer : layers) validation |= std::strcmp(layer.layerName, kValidation) == 0;

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "vesk-testfe";
  app.apiVersion = VK_API_VERSION_1_3;
  VkDebugUtilsMessengerCreateInfoEXT messenger{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  messenger.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  messenger.pfnUserCallback = message;
  messenger.pUserData = this;
  // Synchronization validation as well as the usual checks.
  const VkValidationFeatureEnableEXT enables[] = {
      VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
  VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
  features.enabledValidationFeatureCount = 1;
  features.pEnabledValidationFeatures = enables;
  // Chaining the messenger's description into the instance's pNext also reports messages raised
  // during vkCreateInstance itself.
  features.pNext = &messenger;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  const char* layer_names[] = {kValidation};
  // A frontend's instance has the surface extension its swapchain needs.
  auto enumerate_extensions = reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(
      get_instance_proc_addr_(VK_NULL_HANDLE, "vkEnumerateInstanceExtensionProperties"));
  uint32_t extension_count = 0;
  enumerate_extensions(nullptr, &extension_count, nullptr);
  std::vector<VkExtensionProperties> offered(extension_count);
  enumerate_extensions(nullptr, &extension_count, offered.data());
  offered.resize(extension_count);
  std::vector<const char*> extensions;
  for (const VkExtensionProperties& e : offered) {
    // The surface extension is asked for only when offered, so instance creation does not fail on
    // a loader without it.
    if (std::strcmp(e.extensionName, VK_KHR_SURFACE_EXTENSION_NAME) == 0)
      extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
  }
  if (validation) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  info.enabledExtensionCount = uint32_t(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  if (validation) {
    info.pNext = &features;
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = layer_names;
  }
  if (VkResult r = create_instance(&info, nullptr, &instance_); r != VK_SUCCESS) {
    error = "no Vulkan instance (" + std::to_string(r) + ")";
    // Reset so that the destructor does not destroy an instance that was never made.
    instance_ = VK_NULL_HANDLE;
    return false;
  }
  if (validation) {
    VESK_INSTANCE_FUNCTION(vkCreateDebugUtilsMessengerEXT);
    vkCreateDebugUtilsMessengerEXT(instance_, &messenger, nullptr, &messenger_);
  }
  VESK_INSTANCE_FUNCTION(vkEnumeratePhysicalDevices);
  // Asks for at most one card; VK_INCOMPLETE only means more exist, so the first one listed is
  // taken.
  uint32_t cards = 1;
  VkResult r = vkEnumeratePhysicalDevices(instance_, &cards, &card_);
  if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || cards == 0) {
    error = "no Vulkan card";
    return false;
  }
  return true;
}

VkDevice VulkanInstance::make_device(VkPhysicalDevice card, const VkDeviceCreateInfo& description) {
  VESK_INSTANCE_FUNCTION(vkEnumerateDeviceExtensionProperties);
  VESK_INSTANCE_FUNCTION(vkCreateDevice);
  uint32_t count = 0;
  vkEnumerateDeviceExtensionProperties(card, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> offered(count);
  vkEnumerateDeviceExtensionProperties(card, nullptr, &count, offered.data());
  // A copy of the core's list, so the core's description is left untouched.
  std::vector<const char*> extensions(
      description.ppEnabledExtensionNames,
      description.ppEnabledExtensionNames + description.enabledExtensionCount);
  bool has = false, offers = false;
  for (const char* name : extensions) has |= std::strcmp(name, VK_KHR_SWAPCHAIN_EXTENSION_NAME) == 0;
  for (const VkExtensionProperties& e : offered)
    offers |= std::strcmp(e.extensionName, VK_KHR_SWAPCHAIN_EXTENSION_NAME) == 0;
  // Added only when offered and not already asked for: a core asking for 2 extensions without
  // swapchain gets 3.
  if (offers && !has) extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  // A shallow copy: queues, features and pNext pass as the core gave them, and only the extension
  // list is replaced; extensions lives until vkCreateDevice returns.
  VkDeviceCreateInfo info = description;
  info.enabledExtensionCount = uint32_t(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  VkDevice device = VK_NULL_HANDLE;
  if (vkCreateDevice(card, &info, nullptr, &device) != VK_SUCCESS) return VK_NULL_HANDLE;
  // Recorded so that destroy_devices destroys it before the instance goes.
  devices_.push_back(device);
  return device;
}

void VulkanInstance::destroy_devices() {
  if (devices_.empty()) return;
  VESK_INSTANCE_FUNCTION(vkGetDeviceProcAddr);
  for (VkDevice device : devices_) {
    // vkDestroyDevice is looked up through each device itself.
    auto destroy = reinterpret_cast<PFN_vkDestroyDevice>(vkGetDeviceProcAddr(device, "vkDestroyDevice"));
    destroy(device, nullptr);
  }
  devices_.clear();
}

#undef VESK_INSTANCE_FUNCTION

bool VulkanInstance::make_for(VulkanHost& host, std::string& error) {
  if (!make(error)) return false;
  host.get_instance_proc_addr = get_instance_proc_addr();
  host.instance = instance();
  host.card = card();
  // The lambda captures this, so this instance must outlive every use of the host's make_device.
  host.make_device = [this](VkPhysicalDevice card, const VkDeviceCreateInfo& description) {
    return make_device(card, description);
  };
  return true;
}

}  // namespace vesk::testfe
